// Definition aliases.
#include "vxa_alias_ee.h"

#include <cstring>

#include "plcore/vxchunk.h"
#include "plcore/vxpayload.h"
#include "plcore/vxstream.h"
#include "base/align.h"
#include "base/container_of.h"
#include "vxa_core_ee.h"
#include "vxa_objmodel_ee.h"
#include "vxa_uuid_ee.h"

namespace ee {

namespace {

// Saves an object's input values and creation data as a record in its definition's list, turns
// records into offset-based images and back, and makes new objects from them. A record is one
// block: captured ones hold loose values in the tail, packed ones hold an image that their
// pointers lead into. LayoutOf sets the offsets, BuildImage writes by them, and Relocate checks an
// image and points a record into it. Packing and stream reading both pass through Relocate before
// Link puts the new record in the list. A record stays linked until it is destroyed.
constexpr uint32_t kAliasVersion = 0x35000;
constexpr uint32_t kAliasBuild = 0xFFFF;
constexpr uint32_t kImageHeader = sizeof(VxaObjDefAliasImage);

// The image stores no value sizes, so writer and reader must both take them from the definition.
uint32_t ValueSize(const VxaObjDef* def, uint32_t index) {
    return VxaObjDefGetParamSize(def, index, kVxaInputs);
}

uint32_t InputCount(const VxaObjDef* def) { return def->interfaceData ? def->interfaceData->inputCount : 0; }

// One block: the record, its parameter table, then `tail` bytes, which the
// caller fills (only the record and table are zeroed).
VxaObjDefAlias* NewRecord(uint32_t paramCount, uint32_t tail) {
    // Rounding the head up to 16 starts the tail at a multiple of 16 within the block: a head of
    // 100 bytes becomes 112.
    const size_t head = AlignUp(sizeof(VxaObjDefAlias) + sizeof(VxaAliasParam) * paramCount, size_t(16));
    auto* block = static_cast<uint8_t*>(_vxaMalloc(head + tail));
    if (!block) return nullptr;
    memset(block, 0, head);
    auto* a = reinterpret_cast<VxaObjDefAlias*>(block);
    a->paramCount = paramCount;
    // The table starts right behind the record, so freeing the record frees the table and the tail
    // with it.
    a->params = reinterpret_cast<VxaAliasParam*>(a + 1);
    a->image = block + head;
    a->imageSize = tail;
    VxaLinkInit(&a->link);
    return a;
}

// Needs a->def set, since the list head belongs to the definition. It also sets the global destroy
// hook, which gets a bare link and finds the record around it.
void Link(VxaObjDefAlias* a) {
    _vxaGdestroyAlias = [](VxaLink* l) {
        VxaObjDefAliasDestroy(ContainerOf<VxaObjDefAlias>(l, offsetof(VxaObjDefAlias, link)));
    };
    VxaLinkInsertAfter(a->def->aliases, &a->link);
}

// Values are summed without padding, unlike the capture, which rounds each one up to 4 bytes.
uint32_t ValuesSize(const VxaObjDefAlias* a) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < a->paramCount; ++i) n += ValueSize(a->def, a->params[i].index);
    return n;
}

// Where each part of the image goes.
struct Layout {
    // Offsets from the image's start; uuid, name and creation stay 0 when the alias has no such
    // part.
    uint32_t uuid, name, creation, params, values, size;
};
// Moves one cursor through the parts with no alignment. With an identifier, the name "ab", 8
// creation bytes and one 4-byte value: uuid 60, name 76, creation 79, params 87, values 95, size
// 99.
Layout LayoutOf(const VxaObjDefAlias* a) {
    Layout l{};
    uint32_t at = kImageHeader + 16;  // the definition's identifier
    if (a->id.uuid) {
        l.uuid = at;
        at += 16;
    }
    if (a->id.name) {
        l.name = at;
        at += uint32_t(_vxaStrLen(a->id.name)) + 1;
    }
    l.creation = a->creationSize ? at : 0;
    at += a->creationSize;
    l.params = at;
    at += 8 * a->paramCount;
    l.values = at;
    l.size = at + ValuesSize(a);
    return l;
}

// Copied bytewise because the table may start at an odd offset, as the name before it can have any
// length.
void Put32(uint8_t* at, uint32_t v) { memcpy(at, &v, 4); }
uint32_t Get32(const uint8_t* at) {
    uint32_t v;
    memcpy(&v, at, 4);
    return v;
}

// Writes the image of `a` into `out` (LayoutOf(a).size bytes).
void BuildImage(const VxaObjDefAlias* a, uint8_t* out) {
    const Layout l = LayoutOf(a);
    memset(out, 0, l.size);
    const VxaObjDefAliasImage head{l.uuid, l.name, 0, a->paramCount, l.params, 0, l.creation, a->creationSize,
                                   0,      0,      1};
    memcpy(out, &head, sizeof head);
    // The definition is stored by identifier, not by pointer, so that a reader can look it up
    // again.
    memcpy(out + kImageHeader, a->def->id.uuid, 16);
    if (l.uuid) memcpy(out + l.uuid, a->id.uuid, 16);
    if (l.name) memcpy(out + l.name, a->id.name, _vxaStrLen(a->id.name) + 1);
    if (a->creationSize) memcpy(out + l.creation, a->creationData, a->creationSize);
    uint32_t value = l.values;
    for (uint32_t i = 0; i < a->paramCount; ++i) {
        const uint32_t size = ValueSize(a->def, a->params[i].index);
        // Each value follows the one before it without a gap, which Relocate insists on.
        Put32(out + l.params + 8 * i, value);
        Put32(out + l.params + 8 * i + 4, a->params[i].index);
        memcpy(out + value, a->params[i].value, size);
        value += size;
    }
}

// Points the record's parts into its image, checking that the image holds
// together: every part inside it, the name ended, the values in table order
// with the definition's sizes.
bool Relocate(VxaObjDefAlias* a) {
    // The caller sets def, paramCount and an image of at least the header's size first. On false
    // the record may be half filled, so it must be freed, not linked.
    const uint8_t* img = a->image;
    const uint32_t size = a->imageSize;
    VxaObjDefAliasImage h;
    memcpy(&h, img, sizeof h);
    // Comparing with size - offset after checking offset <= size avoids a sum that could wrap: in
    // a 100-byte image, 20 bytes at offset 90 fail because 20 > 10.
    auto inside = [size](uint32_t offset, uint32_t bytes) {
        return offset >= kImageHeader && offset <= size && bytes <= size - offset;
    };
    // The table was allocated for a->paramCount entries, so a different count in the image could
    // overrun it.
    if (h.paramCount != a->paramCount) return false;
    if (h.uuid && !inside(h.uuid, 16)) return false;
    if (h.name && (!inside(h.name, 1) || !memchr(img + h.name, 0, size - h.name))) return false;
    if (h.creationSize && !inside(h.creation, h.creationSize)) return false;
    // The division comes first so that 8 * paramCount cannot overflow in the second test.
    if (h.paramCount > (size - kImageHeader) / 8 || !inside(h.params, 8 * h.paramCount)) return false;
    a->id = VxaUniqueID{h.uuid ? reinterpret_cast<const VxaUUID*>(img + h.uuid) : nullptr,
                        h.name ? reinterpret_cast<const char*>(img + h.name) : nullptr, 0};
    a->creationSize = h.creationSize;
    a->creationData = h.creationSize ? a->image + h.creation : nullptr;
    uint32_t expected = h.params + 8 * h.paramCount;
    for (uint32_t i = 0; i < h.paramCount; ++i) {
        const uint32_t offset = Get32(img + h.params + 8 * i);
        const uint32_t index = Get32(img + h.params + 8 * i + 4);
        // The index is checked before it is used to ask for a size. Demanding the exact offset
        // rules out gaps and overlapping values.
        if (index >= InputCount(a->def) || offset != expected) return false;
        const uint32_t bytes = ValueSize(a->def, index);
        if (!inside(offset, bytes)) return false;
        a->params[i] = VxaAliasParam{a->image + offset, index};
        expected += bytes;
    }
    a->packed = 1;
    return true;
}

}  // namespace

// Sizes are added up first, then one block is filled: creation data, then the values. Gives null
// for a null object, a definition without an alias list or a failed allocation.
VxaObjDefAlias* VxaObjDefAliasCreateFromObject(VxaObj* obj) {
    VxaObjDef* def = obj ? obj->def : nullptr;
    if (!def || !def->aliases) return nullptr;
    const uint32_t n = InputCount(def);
    uint32_t values = 0;
    // Must match the step at the end of the fill loop: a 6-byte value takes 8 bytes in both.
    for (uint32_t i = 0; i < n; ++i) values += AlignUp(ValueSize(def, i), 4u);
    const uint32_t creationSize = def->getParams ? def->creationParamsSize : 0;
    VxaObjDefAlias* a = NewRecord(n, creationSize + values);
    if (!a) return nullptr;
    memset(a->image, 0, creationSize + values);  // the values' padding stays zero
    a->def = def;
    a->creationSize = creationSize;
    a->creationData = creationSize ? a->image : nullptr;
    if (creationSize) def->getParams(nullptr, a->creationData);
    uint8_t* value = a->image + creationSize;
    for (uint32_t i = 0; i < n; ++i) {
        // Values of up to 64 bytes are read into an aligned buffer and then copied, since their
        // place in the tail need not be 16-aligned. Larger ones are read straight into place.
        alignas(16) uint8_t buffer[64] = {};
        const uint32_t size = ValueSize(def, i);
        VxaObjGetParamData(obj, i, kVxaInputs, size <= sizeof buffer ? buffer : value);
        if (size <= sizeof buffer) memcpy(value, buffer, size);
        a->params[i] = VxaAliasParam{value, i};
        value += AlignUp(size, 4u);
    }
    a->imageSize = 0;  // not an image yet
    Link(a);
    return a;
}

VxaObjDefAlias* VxaObjDefAliasAssignID(VxaObjDefAlias* a, const VxaUUID* uuid, const char* name) {
    _vxaUniqueIDAssignUUID(&a->id, uuid);
    _vxaUniqueIDAssignName(&a->id, name);
    return a;
}

// Null means that a copy failed, but the record stays linked and valid; if the name fails, the
// identifier has already been replaced.
VxaObjDefAlias* VxaObjDefAliasCopyID(VxaObjDefAlias* a, const VxaUUID* uuid, const char* name) {
    if (!VxaUniqueIDCopyUUID(&a->id, uuid) || !VxaUniqueIDCopyName(&a->id, name)) return nullptr;
    return a;
}

uint32_t VxaObjDefAliasGetPackedSize(const VxaObjDefAlias* a) { return LayoutOf(a).size; }
// The 24 bytes are two 12-byte chunk headers, the list's and the alias's: an image of 99 bytes
// takes 123.
uint32_t VxaObjDefAliasGetStreamSize(const VxaObjDefAlias* a) { return 24 + LayoutOf(a).size; }

// On success the pointer passed in is dead and the caller must go on with the returned one. On
// null the old record is untouched.
VxaObjDefAlias* VxaObjDefAliasPack(VxaObjDefAlias* a) {
    if (a->packed) return a;
    const uint32_t size = LayoutOf(a).size;
    VxaObjDefAlias* p = NewRecord(a->paramCount, size);
    if (!p) return nullptr;
    p->def = a->def;
    BuildImage(a, p->image);
    if (!Relocate(p)) {
        // The new record was not linked yet and its parts lie inside its own block, so a plain
        // free is enough.
        _vxaFree(p);
        return nullptr;
    }
    // Destroyed only after the image is built, which reads the old record's values and name.
    VxaObjDefAliasDestroy(a);
    Link(p);
    return p;
}

// Builds a temporary image, so the alias need not be packed first and is not changed. The outer
// chunk's length counts the inner 12-byte header too.
VxaObjDefAlias* VxaObjDefAliasStreamWrite(VxaObjDefAlias* a, VxStream* stream) {
    const uint32_t size = LayoutOf(a).size;
    auto* image = static_cast<uint8_t*>(_vxaMalloc(size));
    if (!image) return nullptr;
    BuildImage(a, image);
    const bool ok =
        VxStreamPutChunkHeader(stream, kVxaChunkAliasList, int32_t(size + 12), kAliasVersion, kAliasBuild) &&
        VxStreamPutChunkHeader(stream, kVxaChunkAlias, int32_t(size), kAliasVersion, kAliasBuild) &&
        VxStreamWrite(stream, image, size);
    _vxaFree(image);
    return ok ? a : nullptr;
}

VxaObjDefAlias* VxaObjDefAliasStreamRead(VxStream* stream) {
    // The chunk must lie inside what the stream holds before its length
    // sizes the record.
    VxPayloadReader rest = VxPayloadReader::Rest(stream);
    VxPayloadReader part;
    VxChunkHeaderInfo info{};
    if (!rest.Next(VxPayloadReader::anyType, &part, &info) || info.type != kVxaChunkAlias ||
        info.version == 0)
        return nullptr;
    if (info.length < kImageHeader + 16 || info.length > kVxaAliasImageLimit) return nullptr;
    // The definition's identifier and the parameter count come first.
    uint8_t head[kImageHeader + 16];
    if (!part.Read(head, sizeof head)) return nullptr;
    VxaObjDefAliasImage h;
    memcpy(&h, head, sizeof h);
    // The identifier sits directly behind the image header, in the bytes read so far.
    VxaObjDef* def =
        _vxaObjDefFindByUUID(nullptr, reinterpret_cast<const VxaUUID*>(head + kImageHeader), nullptr);
    // Limiting the count by the definition's inputs also bounds the table that NewRecord
    // allocates.
    if (!def || !def->aliases || h.paramCount > InputCount(def)) {
        part.Finish();
        return nullptr;
    }
    VxaObjDefAlias* a = NewRecord(h.paramCount, info.length);
    if (!a) return nullptr;
    a->def = def;
    memcpy(a->image, head, sizeof head);
    // The first bytes were already taken from the chunk, so only the remainder is read, behind the
    // copied head.
    if (!part.Read(a->image + sizeof head, part.Left()) || !Relocate(a)) {
        _vxaFree(a);
        return nullptr;
    }
    Link(a);
    return a;
}

namespace {

struct AliasSearch {
    const VxaUUID* uuid;
    VxaObjDefAlias* found;
};

// Returns 1 on a match and 0 otherwise. The list is a ring whose head is no record, so the walk
// ends when it comes back to the head.
int FindIn(VxaObjDef* def, void* data) {
    auto& s = *static_cast<AliasSearch*>(data);
    if (!def->aliases) return 0;
    for (VxaLink* l = def->aliases->next; l != def->aliases; l = l->next) {
        auto* a = ContainerOf<VxaObjDefAlias>(l, offsetof(VxaObjDefAlias, link));
        if (a->id.uuid && VxaUUIDCompare(a->id.uuid, s.uuid) == 0) {
            s.found = a;
            return 1;
        }
    }
    return 0;
}

}  // namespace

VxaObjDefAlias* VxaObjDefFindAlias(VxaObjDef* def, const VxaUUID* uuid) {
    AliasSearch s{uuid, nullptr};
    if (!uuid) return nullptr;
    if (def)
        FindIn(def, &s);
    else
        _vxaObjDefEnum(nullptr, nullptr, &FindIn, &s, 1);
    return s.found;
}

// Creates the object from the saved creation data, then hands each saved value to its input's
// routine. Inputs without a routine are skipped. The alias is not changed and can be used again.
VxaObjHandle* VxaObjDefAliasInstantiate(VxaObjDefAlias* a) {
    VxaObjHandle* h = VxaObjHandleCreateUsingInterface(a->def, nullptr, a->creationData, nullptr, nullptr);
    if (!h) return nullptr;
    for (uint32_t i = 0; i < a->paramCount; ++i) {
        const VxaParamDesc& p = a->def->interfaceData->inputs[a->params[i].index];
        if (p.routine) p.routine(h->obj, a->params[i].index, a->params[i].value);
    }
    return h;
}

// Accepts null. The link and the identifier's data must go first, as both are reached through the
// block freed last.
void VxaObjDefAliasDestroy(VxaObjDefAlias* a) {
    if (!a) return;
    VxaLinkRemove(&a->link);
    _vxaUniqueIDFreeData(&a->id);
    _vxaFree(a);
}

}  // namespace ee
