/*
 * Hangs named arrays on seven kinds of engine object and copies, streams and frees them along with
 * their owner. Each object's extension memory holds one VpUserDataList, and a shared set of
 * helpers does the work on that list. The per-class functions generated at the end only find the
 * list, through the class's entry in classOffsets, and pass it on. VpUserDataPluginAttach fills
 * those offsets, so it has to run before a per-class function is used. Arrays are addressed by
 * slot index, and removing one empties its slot without moving the others, so indices hold in
 * memory, in copies and in the stream.
 */
#include "vpusrdat.h"

#include <cstring>

#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "plcore/vxpayload.h"
#include "vpgeometry.h"
#include "vplight.h"
#include "vpmaterial.h"
#include "vpworld.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxtexture.h"

namespace {

// The classes that carry user data, in registration order.
enum UserDataClass { GEOMETRY, SECTOR, FRAME, CAMERA, LIGHT, MATERIAL, TEXTURE, NUMCLASSES };

// Where the list lies inside an object of each class, indexed by UserDataClass; -1 until that
// class has been registered.
VxInt32 classOffsets[NUMCLASSES] = {-1, -1, -1, -1, -1, -1, -1};
VxInt32 moduleOpens = 0;

VpUserDataList *listAt(void *object, VxInt32 offset)
{
    return VxPluginData<VpUserDataList>(object, offset);
}
const VpUserDataList *listAt(const void *object, VxInt32 offset)
{
    return VxPluginData<VpUserDataList>(object, offset);
}

// Goes through the engine's string interface, as the copying in duplicate does, so that measuring
// and copying follow the same rules.
size_t stringLength(const char *s) { return ourGlobals.stringInterface.strlen(s); }

// An owned copy, or null for null or when memory runs out.
char *duplicate(const char *s)
{
    if (s == nullptr) {
        return nullptr;
    }
    auto *copy = static_cast<char *>(_vxMalloc(stringLength(s) + 1));
    if (copy != nullptr) {
        ourGlobals.stringInterface.strcpy(copy, s);
    }
    return copy;
}

// Valid only while the slot's format is vpUSERDATASTRING; for the other formats data holds plain
// numbers.
char **strings(VpUserDataArray *array) { return static_cast<char **>(array->data); }

// Frees what a slot owns and leaves it free.
void clearSlot(VpUserDataArray *array)
{
    // The strings go first, while format and numElements still tell that data holds pointers and
    // how many there are.
    if (array->format == vpUSERDATASTRING && array->data != nullptr) {
        for (VxInt32 i = 0; i < array->numElements; i++) {
            _vxFree(strings(array)[i]);
        }
    }
    _vxFree(array->data);
    _vxFree(array->name);
    *array = VpUserDataArray{nullptr, vpUSERDATANA, 0, nullptr};
}

// Leaves the list as construct made it, with no slots, so copy and read can fill it again.
void clearList(VpUserDataList *list)
{
    for (VxInt32 i = 0; i < list->numArrays; i++) {
        clearSlot(&list->arrays[i]);
    }
    _vxFree(list->arrays);
    *list = VpUserDataList{0, nullptr};
}

// Zeroed slots, every one free; null when memory runs out.
VpUserDataArray *allocateSlots(VxInt32 count)
{
    // Fresh memory has no defined content, so the slots are set free one by one. clearList can
    // then run over a partly filled block without freeing garbage.
    auto *slots =
        static_cast<VpUserDataArray *>(_vxMalloc(size_t(count) * sizeof(VpUserDataArray)));
    if (slots != nullptr) {
        for (VxInt32 i = 0; i < count; i++) {
            slots[i] = VpUserDataArray{nullptr, vpUSERDATANA, 0, nullptr};
        }
    }
    return slots;
}

// Answers the index of the slot used, or -1 for a negative count or when the slots or the data
// cannot be allocated.
VxInt32 addArray(VpUserDataList *list, const char *name, VxInt32 format, VxInt32 numElements)
{
    if (numElements < 0) {
        return -1;
    }
    VxInt32 index = -1;
    // The search runs from the top down: with slots used, free, used, free it takes 3, and the
    // next call takes 1.
    for (VxInt32 i = list->numArrays - 1; i >= 0; i--) {
        if (list->arrays[i].data == nullptr) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        VpUserDataArray *grown = allocateSlots(list->numArrays + 1);
        if (grown == nullptr) {
            return -1;
        }
        // Copying the slots by value hands their names and data to the new block. Only the old
        // block itself is freed; calling clearSlot on its slots would free what the new ones now
        // own. Slot pointers obtained earlier from getArray go stale here.
        for (VxInt32 i = 0; i < list->numArrays; i++) {
            grown[i] = list->arrays[i];
        }
        _vxFree(list->arrays);
        list->arrays = grown;
        // The old count is the index of the added slot: with 2 slots the index is 2 and the count
        // becomes 3.
        index = list->numArrays++;
    }
    VpUserDataArray *array = &list->arrays[index];
    size_t bytes = size_t(numElements) * size_t(_vpUserDataFormatElementSize(format));
    array->data = _vxMalloc(bytes);
    // A slot without data is still free, so a failure here needs no undoing. If the list has just
    // grown, it simply keeps one more free slot for the next call.
    if (array->data == nullptr) {
        return -1;
    }
    // String slots start out null so that setting or freeing them never
    // touches a stale pointer.
    if (format == vpUSERDATASTRING) {
        std::memset(array->data, 0, bytes);
    }
    // A name that cannot be copied does not fail the call; the array is then nameless.
    array->name = duplicate(name);
    array->format = format;
    array->numElements = numElements;
    return index;
}

// Indices outside the list are ignored. numArrays does not shrink, which keeps the indices of
// later slots valid.
void removeArray(VpUserDataList *list, VxInt32 index)
{
    if (index >= 0 && index < list->numArrays) {
        clearSlot(&list->arrays[index]);
    }
}

// A free slot inside the range is returned too, so the caller has to look at data before using
// elements. The pointer lasts only until the list grows or is cleared.
VpUserDataArray *getArray(VpUserDataList *list, VxInt32 index)
{
    return index >= 0 && index < list->numArrays ? &list->arrays[index] : nullptr;
}

// Counts used slots, so the result is no upper bound for indices: with slots used, free, used it
// is 2, yet the last array sits at index 2.
VxInt32 countArrays(const VpUserDataList *list)
{
    VxInt32 n = 0;
    for (VxInt32 i = 0; i < list->numArrays; i++) {
        n += list->arrays[i].data != nullptr;
    }
    return n;
}

// Extension callbacks.

void *construct(void *object, VxInt32 offset, VxInt32)
{
    *listAt(object, offset) = VpUserDataList{0, nullptr};
    return object;
}

void *destruct(void *object, VxInt32 offset, VxInt32)
{
    clearList(listAt(object, offset));
    return object;
}

// Deep copy of one slot; a slot whose data cannot be copied stays free.
void copySlot(VpUserDataArray *dst, const VpUserDataArray *src)
{
    // The destination slot comes from allocateSlots, so leaving early keeps it free.
    if (src->data == nullptr) {
        return;
    }
    VxInt32 elementSize = _vpUserDataFormatElementSize(src->format);
    size_t bytes = size_t(src->numElements) * size_t(elementSize);
    dst->data = _vxMalloc(bytes);
    if (dst->data == nullptr) {
        return;
    }
    dst->format = src->format;
    dst->numElements = src->numElements;
    dst->name = duplicate(src->name);
    if (src->format == vpUSERDATASTRING) {
        for (VxInt32 i = 0; i < src->numElements; i++) {
            // Both objects free their own strings, so copying just the pointers would free each
            // string twice. A string that cannot be copied becomes null in the copy.
            strings(dst)[i] = duplicate(static_cast<char *const *>(src->data)[i]);
        }
    } else if (bytes != 0) {
        std::memcpy(dst->data, src->data, bytes);
    }
}

void *copy(void *dstObject, const void *srcObject, VxInt32 offset, VxInt32)
{
    VpUserDataList *dst = listAt(dstObject, offset);
    const VpUserDataList *src = listAt(srcObject, offset);
    // Releases what the destination already holds before its list is overwritten.
    clearList(dst);
    if (src->numArrays <= 0) {
        return dstObject;
    }
    dst->arrays = allocateSlots(src->numArrays);
    // Running out of memory still answers the object, so the caller sees a finished copy whose
    // list is empty.
    if (dst->arrays == nullptr) {
        return dstObject;
    }
    dst->numArrays = src->numArrays;
    for (VxInt32 i = 0; i < src->numArrays; i++) {
        // Slots are copied to the same index, free ones included, so an index valid for the source
        // means the same array in the copy.
        copySlot(&dst->arrays[i], &src->arrays[i]);
    }
    return dstObject;
}

// Stream format.

VxInt32 stringFieldSize(const char *s) { return s == nullptr ? 0 : VxInt32(stringLength(s) + 1); }

// Has to agree byte for byte with what write emits. One integer array named "ab" with 3 elements
// takes 4 for the slot count, 4 + 3 for the name, 8 for format and count and 12 for the elements,
// 31 in all.
VxInt32 getSize(const void *object, VxInt32 offset, VxInt32)
{
    const VpUserDataList *list = listAt(object, offset);
    if (list->numArrays <= 0) {
        return 0;
    }
    VxInt32 size = 4;
    for (VxInt32 i = 0; i < list->numArrays; i++) {
        const VpUserDataArray &a = list->arrays[i];
        if (a.data == nullptr) {
            // A free slot is stored as three zero words: name length, format and element count.
            size += 12;
            continue;
        }
        size += 4 + stringFieldSize(a.name) + 8;
        if (a.format == vpUSERDATAINT || a.format == vpUSERDATAFLOAT) {
            // Elements of an unknown format add nothing here because write emits none for them.
            size += 4 * a.numElements;
        } else if (a.format == vpUSERDATASTRING) {
            for (VxInt32 j = 0; j < a.numElements; j++) {
                size += 4 + stringFieldSize(static_cast<char *const *>(a.data)[j]);
            }
        }
    }
    return size;
}

VxStream *writeString(VxStream *stream, const char *s)
{
    // The length includes the closing zero: "hi" is stored as 3 and three bytes, an empty string
    // as 1 and one byte, and null as 0 with nothing after it. Null and empty thus stay apart when
    // read back.
    VxInt32 length = stringFieldSize(s);
    if (VxStreamWriteInt32(stream, &length, 4) == nullptr) {
        return nullptr;
    }
    return length == 0 ? stream : VxStreamWrite(stream, s, VxUInt32(length));
}

// Writes the slot count, then for each slot its name, format, element count and elements. getSize
// and readSlot depend on this order and must change with it.
VxStream *write(VxStream *stream, VxInt32, const void *object, VxInt32 offset, VxInt32)
{
    const VpUserDataList *list = listAt(object, offset);
    if (VxStreamWriteInt32(stream, &list->numArrays, 4) == nullptr) {
        return nullptr;
    }
    for (VxInt32 i = 0; i < list->numArrays; i++) {
        const VpUserDataArray &a = list->arrays[i];
        const bool used = a.data != nullptr;
        // Free slots are written as well, with zeros, so that the arrays behind them keep their
        // indices after loading.
        const VxInt32 head[2] = {used ? a.format : 0, used ? a.numElements : 0};
        if (writeString(stream, used ? a.name : nullptr) == nullptr ||
            VxStreamWriteInt32(stream, head, 8) == nullptr) {
            return nullptr;
        }
        if (!used || a.numElements == 0) {
            continue;
        }
        // Holds for integers and reals, both 4 bytes wide; strings are written one at a time with
        // their own lengths.
        VxUInt32 bytes = VxUInt32(4 * a.numElements);
        if (a.format == vpUSERDATAINT) {
            if (VxStreamWriteInt32(stream, static_cast<const VxInt32 *>(a.data), bytes) ==
                nullptr) {
                return nullptr;
            }
        } else if (a.format == vpUSERDATAFLOAT) {
            if (VxStreamWriteReal(stream, static_cast<const VxReal *>(a.data), bytes) == nullptr) {
                return nullptr;
            }
        } else if (a.format == vpUSERDATASTRING) {
            for (VxInt32 j = 0; j < a.numElements; j++) {
                if (writeString(stream, static_cast<char *const *>(a.data)[j]) == nullptr) {
                    return nullptr;
                }
            }
        }
    }
    return stream;
}

// A length-prefixed string of a sub-chunk's payload; null for length 0.
// Stored strings always end in a zero even when the bytes read do not. A
// length that claims more bytes than are left fails before allocation.
bool readString(VxPayloadReader &r, char **out)
{
    VxInt32 length = 0;
    if (!r.Int32s(&length, 1)) {
        return false;
    }
    *out = nullptr;
    if (length == 0) {
        return true;
    }
    if (length < 0 ? !r.Fail() : !r.Holds(VxUInt32(length), 1)) {
        return false;
    }
    // One byte more than stored, for the zero added after reading.
    auto *s = static_cast<char *>(_vxMalloc(size_t(length) + 1));
    if (s == nullptr) {
        _vxErrorPost(vxMODULE_CORE, VX_E_NOMEM);
        return false;
    }
    if (!r.Read(s, VxUInt32(length))) {
        // The caller's pointer is still null at this point, so a later clearSlot does not free the
        // block again.
        _vxFree(s);
        return false;
    }
    s[length] = '\0';
    *out = s;
    return true;
}

// Fills one free slot. On failure it leaves what it has read so far in the slot, and read releases
// that through clearList.
bool readSlot(VxPayloadReader &r, VpUserDataArray *a)
{
    VxInt32 head[2] = {0, 0};
    if (!readString(r, &a->name) || !r.Int32s(head, 2)) {
        return false;
    }
    if (head[0] == vpUSERDATANA) {
        // A freed slot: no name, no elements.
        _vxFree(a->name);
        a->name = nullptr;
        return true;
    }
    const VxInt32 format = head[0];
    const VxInt32 count = head[1];
    // Integers and reals take 4 bytes each in the payload, strings at least
    // their 4-byte length; elements of a format nobody knows are never
    // stored, so their count is no more to be believed.
    const VxInt32 elementSize = _vpUserDataFormatElementSize(format);
    if (count < 0 ? !r.Fail() : !r.Holds(VxUInt32(count), 4)) {
        return false;
    }
    const size_t bytes = size_t(count) * size_t(elementSize);
    a->data = _vxMalloc(bytes);
    if (a->data == nullptr) {
        _vxErrorPost(vxMODULE_CORE, VX_E_NOMEM);
        return false;
    }
    a->format = format;
    if (format == vpUSERDATASTRING) {
        // Must come before the strings are read: if one of them fails, clearSlot walks the full
        // count and finds null for those not reached.
        std::memset(a->data, 0, bytes);
    }
    a->numElements = count;
    if (count == 0) {
        return true;
    }
    if (format == vpUSERDATAINT) {
        return r.Int32s(static_cast<VxInt32 *>(a->data), VxUInt32(count));
    }
    if (format == vpUSERDATAFLOAT) {
        return r.Reals(static_cast<VxReal *>(a->data), VxUInt32(count));
    }
    if (format == vpUSERDATASTRING) {
        for (VxInt32 i = 0; i < count; i++) {
            if (!readString(r, &strings(a)[i])) {
                return false;
            }
        }
    }
    return true;
}

VxStream *read(VxStream *stream, VxInt32 length, void *object, VxInt32 offset, VxInt32)
{
    VpUserDataList *list = listAt(object, offset);
    // Loaded data replaces the arrays the object had; the two are not merged.
    clearList(list);
    VxPayloadReader r(stream, VxUInt32(length < 0 ? 0 : length));
    VxInt32 n = 0;
    if (!r.Int32s(&n, 1)) {
        return nullptr;
    }
    // A count of zero or below leaves the list empty and is no error.
    if (n > 0) {
        // Each slot takes at least its 12 header bytes.
        if (!r.Holds(VxUInt32(n), 12)) {
            return nullptr;
        }
        // Slots are gathered in a local list and handed to the object only when complete, so a
        // failure midway does not leave it half filled.
        VpUserDataList read{n, allocateSlots(n)};
        if (read.arrays == nullptr) {
            _vxErrorPost(vxMODULE_CORE, VX_E_NOMEM);
            return nullptr;
        }
        for (VxInt32 i = 0; i < n; i++) {
            if (!readSlot(r, &read.arrays[i])) {
                clearList(&read);
                return nullptr;
            }
        }
        *list = read;
    }
    // Whatever follows the arrays inside the payload is not ours to read.
    if (!r.Finish()) {
        // The arrays were already handed over, so they are taken back before the failure is
        // reported.
        clearList(list);
        return nullptr;
    }
    return stream;
}

void *moduleOpen(void *globals, VxInt32, VxInt32)
{
    moduleOpens++;
    return globals;
}

void *moduleClose(void *globals, VxInt32, VxInt32)
{
    moduleOpens--;
    return globals;
}

// The class is fixed at compile time, but its offset is looked up on each call because attaching
// sets it at run time.
template <UserDataClass C>
VpUserDataList *listOf(void *object)
{
    return listAt(object, classOffsets[C]);
}

} // namespace

VxInt32 _vpUserDataFormatElementSize(VxInt32 format)
{
    switch (format) {
    case vpUSERDATAINT:
    case vpUSERDATAFLOAT: return 4;
    case vpUSERDATASTRING: return VxInt32(sizeof(char *));
    default: return 0;
    }
}

void VpUserDataArraySetString(VpUserDataArray *array, VxInt32 index, const char *string)
{
    _vxFree(strings(array)[index]);
    strings(array)[index] = duplicate(string);
}

VxBool VpUserDataPluginAttach()
{
    if (VxEngineRegisterPlugin(0, vpID_USERDATAPLUGIN, moduleOpen, moduleClose) < 0) {
        return 0;
    }
    const VxInt32 size = sizeof(VpUserDataList);
    const VxUInt32 id = vpID_USERDATAPLUGIN;
    struct Registration {
        VxInt32 (*add)(VxInt32, VxUInt32, VxPluginObjectConstructor, VxPluginObjectDestructor,
                       VxPluginObjectCopy);
        VxInt32 (*stream)(VxUInt32, VxPluginDataChunkReadCallBack, VxPluginDataChunkWriteCallBack,
                          VxPluginDataChunkGetSizeCallBack);
    };
    // Rows follow the order of UserDataClass, since the row number also indexes classOffsets. A
    // new class needs an enumerator, a -1 in classOffsets and a row here, all in the same
    // position.
    static const Registration registrations[NUMCLASSES] = {
        {VpGeometryAddExtension, VpGeometryAddExtensionStream},
        {VpSectorAddExtension, VpSectorAddExtensionStream},
        {VxFrameRegisterPlugin, VxFrameRegisterPluginStream},
        {VxCameraRegisterPlugin, VxCameraRegisterPluginStream},
        {VpLightAddExtension, VpLightAddExtensionStream},
        {VpMaterialAddExtension, VpMaterialAddExtensionStream},
        {VxTextureRegisterPlugin, VxTextureRegisterPluginStream},
    };
    for (VxInt32 c = 0; c < NUMCLASSES; c++) {
        classOffsets[c] = registrations[c].add(size, id, construct, destruct, copy);
        // The callbacks are attached under the id the data was just added with, so the data has to
        // be registered first. When a class is refused, those before it stay registered.
        if (classOffsets[c] < 0 || registrations[c].stream(id, read, write, getSize) < 0) {
            return 0;
        }
    }
    return 1;
}

// The four operations of each class.
#define VP_USERDATA_CLASS_OPERATIONS(Name, Type, Class)                                \
    VxInt32 VpUserData##Name##AddArray(Type *object, const char *name, VxInt32 format, \
                                       VxInt32 numElements)                            \
    {                                                                                  \
        return addArray(listOf<Class>(object), name, format, numElements);             \
    }                                                                                  \
    Type *VpUserData##Name##RemoveArray(Type *object, VxInt32 index)                   \
    {                                                                                  \
        removeArray(listOf<Class>(object), index);                                     \
        return object;                                                                 \
    }                                                                                  \
    VpUserDataArray *VpUserData##Name##GetArray(Type *object, VxInt32 index)           \
    {                                                                                  \
        return getArray(listOf<Class>(object), index);                                 \
    }                                                                                  \
    VxInt32 VpUserData##Name##CountArrays(Type *object)                                \
    {                                                                                  \
        return countArrays(listOf<Class>(object));                                     \
    }

// Type and Class must name the same kind of object. listOf takes an untyped pointer, so the
// compiler would not notice a mismatch, and the list would be looked up at another class's offset.
VP_USERDATA_CLASS_OPERATIONS(Geometry, VpGeometry, GEOMETRY)
VP_USERDATA_CLASS_OPERATIONS(Sector, VpWorldSector, SECTOR)
VP_USERDATA_CLASS_OPERATIONS(Frame, VxFrame, FRAME)
VP_USERDATA_CLASS_OPERATIONS(Camera, VxCamera, CAMERA)
VP_USERDATA_CLASS_OPERATIONS(Light, VpLight, LIGHT)
VP_USERDATA_CLASS_OPERATIONS(Material, VpMaterial, MATERIAL)
VP_USERDATA_CLASS_OPERATIONS(Texture, VxTexture, TEXTURE)
