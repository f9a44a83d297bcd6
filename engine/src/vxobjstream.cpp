#include "vxobjstream.h"

#include <cstring>

#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "plcore/vxpayload.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxraster.h"
#include "vxtexture.h"
#include "base/align.h"
#include "base/container_of.h"

namespace {

bool versionOk(VxUInt32 version)
{
    if (version < vxVERSIONMIN || version > vxVERSIONMAX) {
        _vxErrorPost(vxMODULE_CORE, VX_E_VERSION);
        return false;
    }
    return true;
}

VxStream *putHeader(VxStream *stream, VxUInt32 type, VxUInt32 length)
{
    return VxStreamPutChunkHeader(stream, type, VxInt32(length), vxLIBRARYVERSION, vxLIBRARYBUILD);
}

// Reads what there is of a record from a struct payload into the zeroed
// record and skips the rest.
bool readStruct(VxPayloadReader &r, void *record, VxUInt32 size)
{
    std::memset(record, 0, size);
    return r.Read(record, r.Left() < size ? r.Left() : size) && r.Finish();
}

bool findStruct(VxStream *stream, VxPayloadReader *r)
{
    VxUInt32 version = 0;
    return VxPayloadReader::Open(stream, vxID_STRUCT, r, &version) && versionOk(version);
}

VxTexture *textureOfLink(VxLLLink *link)
{
    return ContainerOf<VxTexture>(link, offsetof(VxTexture, lInDictionary));
}

void orderFrames(VxFrame *frame, VxFrame **out, VxInt32 *n)
{
    if (frame == nullptr) {
        return;
    }
    out[(*n)++] = frame;
    orderFrames(frame->next, out, n);
    orderFrames(frame->child, out, n);
}

VxReal streamDot(const VxV3d &a, const VxV3d &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

bool orthonormalRows(const VxFrameChunkRecord &r)
{
    auto sq = [](VxReal v) { return v * v; };
    VxReal normal = sq(streamDot(r.right, r.right) - 1) + sq(streamDot(r.up, r.up) - 1) +
                    sq(streamDot(r.at, r.at) - 1);
    VxReal orthogonal =
        sq(streamDot(r.up, r.at)) + sq(streamDot(r.at, r.right)) + sq(streamDot(r.right, r.up));
    VxReal determinant = r.right.x * (r.up.y * r.at.z - r.up.z * r.at.y) -
                         r.right.y * (r.up.x * r.at.z - r.up.z * r.at.x) +
                         r.right.z * (r.up.x * r.at.y - r.up.y * r.at.x);
    return normal <= 0.01f && orthogonal <= 0.01f && determinant >= 0.99f;
}

VxUInt32 nativeSize(const VxTexture *texture)
{
    VxUInt32 size = 0;
    if (!ourGlobals.standardFunctions.slot[vxSTANDARDNATIVETEXTUREGETSIZE](
            &size, const_cast<VxTexture *>(texture), 0)) {
        return 0;
    }
    return size;
}

// Saved and restored around a texture chunk read.
struct MipmapFlags {
    VxBool mipmapping = VxTextureGetMipmapping();
    VxBool automatic = VxTextureGetAutoMipmapping();
    void restore() const
    {
        VxTextureSetMipmapping(mipmapping);
        VxTextureSetAutoMipmapping(automatic);
    }
};

} // namespace

// Strings.

VxUInt32 VxStringStreamGetSize(const char *string)
{
    VxUInt32 length = string != nullptr ? VxUInt32(std::strlen(string)) : 0;
    return AlignUp(length + 1, 4);
}

const char *VxStringStreamWrite(const char *string, VxStream *stream)
{
    const char *text = string != nullptr ? string : "";
    VxUInt32 length = VxUInt32(std::strlen(text));
    VxUInt32 size = VxStringStreamGetSize(text);
    const VxUInt8 zeros[4] = {0, 0, 0, 0};
    if (putHeader(stream, vxID_STRING, size) == nullptr ||
        VxStreamWrite(stream, text, length) == nullptr ||
        VxStreamWrite(stream, zeros, size - length) == nullptr) {
        return nullptr;
    }
    return text;
}

namespace {

// Reads the next string chunk. A given buffer with capacity 0 receives the
// whole payload as it stands; with a capacity the string is cut to fit and
// terminated; without a buffer one is allocated one byte longer than the
// characters, so that the result is always terminated.
char *readString(char *buffer, VxUInt32 capacity, VxStream *stream)
{
    for (;;) {
        VxUInt32 type = 0, length = 0, version = 0;
        if (!VxStreamGetChunkHeader(stream, &type, &length, &version, nullptr)) {
            return nullptr;
        }
        if (!versionOk(version)) {
            return nullptr;
        }
        if (type != vxID_STRING && type != vxID_UNICODESTRING) {
            if (VxStreamSkip(stream, length) == nullptr) {
                return nullptr;
            }
            continue;
        }
        const bool wide = type == vxID_UNICODESTRING;
        const VxUInt32 characters = wide ? length / 2 : length;
        char *out = buffer;
        bool terminate = true;
        VxUInt32 keep = characters;
        if (out == nullptr) {
            out = static_cast<char *>(_vxMalloc(size_t(characters) + 1));
            if (out == nullptr) {
                _vxErrorPost(vxMODULE_CORE, VX_E_NOMEM);
                return nullptr;
            }
        } else if (capacity == 0) {
            terminate = false;
        } else if (keep > capacity - 1) {
            keep = capacity - 1;
        }
        bool ok = true;
        VxUInt32 stored = 0;
        VxPayloadReader r(stream, length);
        const VxUInt32 pieceSize = wide ? 128u : 64u;
        while (ok && r.Left() > 0) {
            VxUInt8 piece[128];
            VxUInt32 n = r.Left() < pieceSize ? r.Left() : pieceSize;
            ok = r.Read(piece, n);
            for (VxUInt32 i = 0; ok && i + (wide ? 1 : 0) < n; i += wide ? 2 : 1) {
                if (stored < keep) {
                    out[stored] = char(piece[i]);
                }
                stored++;
            }
        }
        if (!ok) {
            if (buffer == nullptr) {
                _vxFree(out);
            }
            return nullptr;
        }
        if (terminate) {
            out[keep] = '\0';
        }
        return out;
    }
}

} // namespace

char *_vxStringStreamReadSized(char *buffer, VxUInt32 capacity, VxStream *stream)
{
    return readString(buffer, capacity, stream);
}

char *VxStringStreamRead(char *buffer, VxStream *stream) { return readString(buffer, 0, stream); }

VxBool VxStringFree(char *buffer)
{
    _vxFree(buffer);
    return 1;
}

// Cameras.

VxUInt32 VxCameraStreamGetSize(const VxCamera *camera)
{
    return 56 + VxUInt32(VxPluginRegistryGetExtensionSize(&cameraTKList, camera));
}

const VxCamera *VxCameraStreamWrite(const VxCamera *camera, VxStream *stream)
{
    VxCameraChunkInfo info{camera->viewWindow, camera->viewOffset, camera->nearPlane,
                           camera->farPlane,   camera->fogPlane,   camera->projectionType};
    if (putHeader(stream, vxID_CAMERA, VxCameraStreamGetSize(camera)) == nullptr ||
        putHeader(stream, vxID_STRUCT, sizeof(info)) == nullptr ||
        VxStreamWriteReal(stream, &info.viewWindow.x, 28) == nullptr ||
        VxStreamWriteInt32(stream, &info.projection, 4) == nullptr ||
        VxPluginRegistryWriteExtensionChunk(&cameraTKList, stream, camera) == nullptr) {
        return nullptr;
    }
    return camera;
}

VxCamera *VxCameraStreamRead(VxStream *stream)
{
    VxPayloadReader r;
    VxCameraChunkInfo info;
    if (!findStruct(stream, &r) || !readStruct(r, &info, sizeof(info))) {
        return nullptr;
    }
    VxCamera *camera = VxCameraCreate();
    if (camera == nullptr) {
        return nullptr;
    }
    if (VxPluginRegistryReadExtensionChunk(&cameraTKList, stream, camera) == nullptr) {
        VxCameraDestroy(camera);
        return nullptr;
    }
    VxCameraSetViewWindow(camera, &info.viewWindow);
    VxCameraSetViewOffset(camera, &info.viewOffset);
    VxCameraSetNearClipPlane(camera, info.nearPlane);
    VxCameraSetFarClipPlane(camera, info.farPlane);
    camera->fogPlane = info.fogPlane;
    VxCameraSetProjection(camera, info.projection);
    return camera;
}

VxCameraChunkInfo *_vxCameraChunkInfoRead(VxStream *stream, VxCameraChunkInfo *record,
                                          VxInt32 *size)
{
    VxPayloadReader r;
    if (!VxPayloadReader::Open(stream, vxID_STRUCT, &r)) {
        return nullptr;
    }
    std::memset(record, 0, sizeof(*record));
    *size = VxInt32(r.Left() + 12);
    return r.Take(record) && r.Finish() ? record : nullptr;
}

// Frame lists.

VxFrameList *VxFrameListInitialize(VxFrameList *list, VxFrame *frame)
{
    VxInt32 count = _vxFrameCountHierarchy(frame);
    auto *frames = static_cast<VxFrame **>(_vxMalloc(sizeof(VxFrame *) * size_t(count)));
    if (frames == nullptr) {
        _vxErrorPost(vxMODULE_CORE, VX_E_NOMEM);
        return nullptr;
    }
    VxInt32 n = 0;
    frames[n++] = frame;
    orderFrames(frame->child, frames, &n);
    list->frames = frames;
    list->numFrames = count;
    return list;
}

VxFrameList *VxFrameListDeinitialize(VxFrameList *list)
{
    if (list->numFrames != 0) {
        _vxFree(list->frames);
    }
    list->frames = nullptr;
    list->numFrames = 0;
    return list;
}

VxBool VxFrameListFindFrame(const VxFrameList *list, const VxFrame *frame, VxInt32 *index)
{
    for (VxInt32 i = 0; i < list->numFrames; i++) {
        if (list->frames[i] == frame) {
            *index = i;
            return 1;
        }
    }
    return 0;
}

VxUInt32 VxFrameListStreamGetSize(const VxFrameList *list)
{
    VxUInt32 size = 16 + 56 * VxUInt32(list->numFrames);
    for (VxInt32 i = 0; i < list->numFrames; i++) {
        size += 12 + VxUInt32(VxPluginRegistryGetExtensionSize(&frameTKList, list->frames[i]));
    }
    return size;
}

const VxFrameList *VxFrameListStreamWrite(const VxFrameList *list, VxStream *stream)
{
    VxInt32 count = list->numFrames;
    if (putHeader(stream, vxID_FRAMELIST, VxFrameListStreamGetSize(list)) == nullptr ||
        putHeader(stream, vxID_STRUCT, 4 + 56 * VxUInt32(count)) == nullptr ||
        VxStreamWriteInt32(stream, &count, 4) == nullptr) {
        return nullptr;
    }
    for (VxInt32 i = 0; i < count; i++) {
        const VxFrame *frame = list->frames[i];
        VxFrameChunkRecord record;
        record.right = frame->modelling.right;
        record.up = frame->modelling.up;
        record.at = frame->modelling.at;
        record.pos = frame->modelling.pos;
        record.parentIndex = -1;
        if (frame->object.parent != nullptr) {
            VxInt32 index = 0;
            if (VxFrameListFindFrame(list, static_cast<VxFrame *>(frame->object.parent), &index)) {
                record.parentIndex = index;
            }
        }
        record.data = frame->modelling.flags;
        if (VxStreamWriteReal(stream, &record.right.x, 48) == nullptr ||
            VxStreamWriteInt32(stream, &record.parentIndex, 8) == nullptr) {
            return nullptr;
        }
    }
    for (VxInt32 i = 0; i < count; i++) {
        if (VxPluginRegistryWriteExtensionChunk(&frameTKList, stream, list->frames[i]) == nullptr) {
            return nullptr;
        }
    }
    return list;
}

VxFrameList *VxFrameListStreamRead(VxStream *stream, VxFrameList *list)
{
    VxPayloadReader r;
    VxInt32 count = 0;
    if (!findStruct(stream, &r) || !r.Int32s(&count, 1)) {
        return nullptr;
    }
    // The count must agree with the struct it heads.
    if (count < 0 ? !r.Fail() : !r.Holds(VxUInt32(count), sizeof(VxFrameChunkRecord))) {
        return nullptr;
    }
    VxFrame **frames = nullptr;
    if (count > 0) {
        const size_t bytes = sizeof(VxFrame *) * size_t(count);
        frames = static_cast<VxFrame **>(_vxMalloc(bytes));
        if (frames == nullptr) {
            _vxErrorPost(vxMODULE_CORE, VxErrorCodeMake(VX_E_NOMEM, bytes));
            return nullptr;
        }
    }
    list->frames = frames;
    list->numFrames = count;
    VxInt32 created = 0;
    bool ok = true;
    for (VxInt32 i = 0; ok && i < count; i++) {
        VxFrameChunkRecord record;
        if (!r.Take(&record) || (record.parentIndex >= i && !r.Fail())) {
            ok = false;
            break;
        }
        VxFrame *frame = VxFrameCreate();
        if (frame == nullptr) {
            ok = false;
            break;
        }
        frames[created++] = frame;
        VxMatrix &m = frame->modelling;
        m.right = record.right;
        m.up = record.up;
        m.at = record.at;
        m.pos = record.pos;
        m.flags = orthonormalRows(record) ? vxMATRIXTYPEORTHONORMAL : 0;
        if (record.parentIndex >= 0) {
            VxFrameAddChild(frames[record.parentIndex], frame);
        }
    }
    ok = ok && r.Finish();
    for (VxInt32 i = 0; ok && i < count; i++) {
        ok = VxPluginRegistryReadExtensionChunk(&frameTKList, stream, frames[i]) != nullptr;
    }
    if (!ok) {
        // Last first: a parent always comes before its children, so every
        // frame still looked at is alive (destroying a root takes its
        // children with it).
        for (VxInt32 i = created - 1; i >= 0; i--) {
            if (frames[i]->object.parent == nullptr) {
                VxFrameDestroyHierarchy(frames[i]);
            }
        }
        if (frames != nullptr) {
            _vxFree(frames);
        }
        list->frames = nullptr;
        list->numFrames = 0;
        return nullptr;
    }
    return list;
}

// Textures.

VxUInt32 VxTextureStreamGetSize(const VxTexture *texture)
{
    return 60 + AlignDown(VxUInt32(std::strlen(texture->name)), 4) +
           AlignDown(VxUInt32(std::strlen(texture->mask)), 4) +
           VxUInt32(VxPluginRegistryGetExtensionSize(&textureTKList, texture));
}

const VxTexture *VxTextureStreamWrite(const VxTexture *texture, VxStream *stream)
{
    VxUInt32 word = texture->filterAddressing & 0xFFFF;
    if (texture->raster != nullptr &&
        !(texture->raster->cFormat & (vxRASTERFORMATAUTOMIPMAP >> 8))) {
        word |= vxTEXTURESTREAMMIPSFROMFILES;
    }
    char name[vxTEXTURENAMELENGTH + 1] = {};
    char mask[vxTEXTURENAMELENGTH + 1] = {};
    std::memcpy(name, texture->name, vxTEXTURENAMELENGTH);
    std::memcpy(mask, texture->mask, vxTEXTURENAMELENGTH);
    if (putHeader(stream, vxID_TEXTURE, VxTextureStreamGetSize(texture)) == nullptr ||
        putHeader(stream, vxID_STRUCT, 4) == nullptr ||
        VxStreamWriteInt32(stream, reinterpret_cast<VxInt32 *>(&word), 4) == nullptr ||
        VxStringStreamWrite(name, stream) == nullptr ||
        VxStringStreamWrite(mask, stream) == nullptr ||
        VxPluginRegistryWriteExtensionChunk(&textureTKList, stream, texture) == nullptr) {
        return nullptr;
    }
    return texture;
}

VxTexture *VxTextureStreamRead(VxStream *stream)
{
    VxPayloadReader r;
    VxUInt32 word = 0;
    if (!findStruct(stream, &r) || !readStruct(r, &word, 4)) {
        return nullptr;
    }
    VxUInt32 filter = word & 0xFF;
    VxUInt32 u = (word >> 8) & 0xF;
    if (((word >> 12) & 0xF) == 0) {
        word |= u << 12;
    }
    const MipmapFlags saved;
    if (filter >= vxFILTERMIPNEAREST && filter <= vxFILTERLINEARMIPLINEAR) {
        VxTextureSetMipmapping(1);
        VxTextureSetAutoMipmapping((word & vxTEXTURESTREAMMIPSFROMFILES) ? 0 : 1);
    } else {
        VxTextureSetMipmapping(0);
        VxTextureSetAutoMipmapping(0);
    }
    char name[128];
    char mask[128];
    if (_vxStringStreamReadSized(name, sizeof(name), stream) == nullptr ||
        _vxStringStreamReadSized(mask, sizeof(mask), stream) == nullptr) {
        saved.restore();
        return nullptr;
    }
    VxTexture *texture = VxTextureRead(name, mask);
    if (texture == nullptr) {
        VxPluginRegistrySkipExtensionChunk(&textureTKList, stream);
        saved.restore();
        return nullptr;
    }
    if (texture->refCount == 1) {
        texture->filterAddressing = word & 0xFFFF;
    }
    saved.restore();
    if (VxPluginRegistryReadExtensionChunk(&textureTKList, stream, texture) == nullptr) {
        // The reference this read took goes with the failure.
        VxTextureDestroy(texture);
        return nullptr;
    }
    return texture;
}

VxTextureChunkInfo *_vxTextureChunkInfoRead(VxStream *stream, VxTextureChunkInfo *record,
                                            VxInt32 *size)
{
    VxPayloadReader r;
    VxUInt32 word = 0;
    if (!VxPayloadReader::Open(stream, vxID_STRUCT, &r)) {
        return nullptr;
    }
    *size = VxInt32(r.Left() + 12);
    if (!r.UInt32s(&word, 1)) {
        return nullptr;
    }
    record->filtering = VxInt32(word & 0xFF);
    record->addressingU = VxInt32((word >> 8) & 0xF);
    record->addressingV = VxInt32((word >> 12) & 0xF);
    return r.Finish() ? record : nullptr;
}

// Texture dictionaries.

VxUInt32 VxTexDictionaryStreamGetSize(const VxTexDictionary *dictionary)
{
    VxUInt32 size = 16;
    const VxLLLink *head = &dictionary->texturesInDict;
    for (VxLLLink *l = head->next; l != head; l = l->next) {
        const VxTexture *texture = textureOfLink(l);
        VxUInt32 native = nativeSize(texture);
        if (native == 0) {
            return 0;
        }
        size +=
            12 + native + 12 + VxUInt32(VxPluginRegistryGetExtensionSize(&textureTKList, texture));
    }
    return size + 12 + VxUInt32(VxPluginRegistryGetExtensionSize(&texDictTKList, dictionary));
}

const VxTexDictionary *VxTexDictionaryStreamWrite(const VxTexDictionary *dictionary,
                                                  VxStream *stream)
{
    VxUInt32 size = VxTexDictionaryStreamGetSize(dictionary);
    if (size == 0) {
        return nullptr;
    }
    VxInt32 count = 0;
    const VxLLLink *head = &dictionary->texturesInDict;
    for (VxLLLink *l = head->next; l != head; l = l->next) {
        count++;
    }
    if (putHeader(stream, vxID_TEXDICTIONARY, size) == nullptr ||
        putHeader(stream, vxID_STRUCT, 4) == nullptr ||
        VxStreamWriteInt32(stream, &count, 4) == nullptr) {
        return nullptr;
    }
    for (VxLLLink *l = head->next; l != head; l = l->next) {
        VxTexture *texture = textureOfLink(l);
        VxUInt32 native = nativeSize(texture);
        VxUInt32 extension = VxUInt32(VxPluginRegistryGetExtensionSize(&textureTKList, texture));
        if (putHeader(stream, vxID_TEXTURENATIVE, native + extension + 12) == nullptr ||
            !ourGlobals.standardFunctions.slot[vxSTANDARDNATIVETEXTUREWRITE](stream, texture,
                                                                             VxInt32(native)) ||
            VxPluginRegistryWriteExtensionChunk(&textureTKList, stream, texture) == nullptr) {
            return nullptr;
        }
    }
    if (VxPluginRegistryWriteExtensionChunk(&texDictTKList, stream, dictionary) == nullptr) {
        return nullptr;
    }
    return dictionary;
}

VxTexDictionary *VxTexDictionaryStreamRead(VxStream *stream)
{
    VxPayloadReader r;
    VxInt32 count = 0;
    if (!findStruct(stream, &r) || !readStruct(r, &count, 4)) {
        return nullptr;
    }
    VxTexDictionary *dictionary = VxTexDictionaryCreate();
    if (dictionary == nullptr) {
        return nullptr;
    }
    bool ok = true;
    for (VxInt32 i = 0; ok && i < count; i++) {
        VxUInt32 nativeLength = 0;
        VxUInt32 version = 0;
        VxTexture *texture = nullptr;
        ok = VxStreamFindChunk(stream, vxID_TEXTURENATIVE, &nativeLength, &version) &&
             versionOk(version) &&
             ourGlobals.standardFunctions.slot[vxSTANDARDNATIVETEXTUREREAD](
                 stream, &texture, VxInt32(nativeLength)) &&
             texture != nullptr;
        if (ok && VxPluginRegistryReadExtensionChunk(&textureTKList, stream, texture) == nullptr) {
            ok = false;
        }
        if (!ok) {
            if (texture != nullptr) {
                VxTextureDestroy(texture);
            }
            break;
        }
        VxTexDictionaryAddTexture(dictionary, texture);
    }
    if (ok) {
        ok = VxPluginRegistryReadExtensionChunk(&texDictTKList, stream, dictionary) != nullptr;
    }
    if (!ok) {
        VxTexDictionaryDestroy(dictionary);
        return nullptr;
    }
    return dictionary;
}
