/*
 * Gives materials bump map, environment map, dual texture and UV transform settings, and moves
 * atomics and world sectors to the pipelines that draw them. VpMatFxMaterialSetEffects comes
 * first: it makes the material's record and fixes which effect kind sits in which of its two
 * slots. The setters and getters then find their slot by kind and fail when the material has none.
 * Textures in a slot are counted references, while frames and matrices are plain pointers the
 * caller keeps alive. Copying and reading go through VpMatFxMaterialSetEffects too, and the
 * records come from a free list that exists while the plugin is open.
 */
#include "vpmatfx.h"

#include <cstring>

#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "plcore/vxmemory.h"
#include "plcore/vxpayload.h"
#include "vpgeometry.h"
#include "vximage.h"
#include "vxobjstream.h"
#include "vxraster.h"
#include "vxtexture.h"

namespace {

// The three offsets are -1 until VpMatFxPluginAttach has set them, and dataOf, atomicFlag and
// sectorFlag use them unchecked.
VxInt32 materialOffset = -1;
VxInt32 atomicOffset = -1;
VxInt32 sectorOffset = -1;
VxFreeList *dataList = nullptr;
VxFreeList dataListRecord;
// Taken up by the moduleOpen that makes the list, so later changes do not alter an existing list.
VxInt32 dataPerBlock = 128;
VxInt32 dataBlocksAhead = 1;
// Counts nested opens: the first one makes the list and the matching last close destroys it.
VxInt32 openCount = 0;
// Null until the platform installs a lookup; until then no effect pipeline is found, and enabling
// effects on an atomic or sector not yet flagged answers null.
VpMatFxPipeLookup pipeLookup = nullptr;

// An alpha word uses two bytes, one in bits 0 to 7 and one in bits 32 to 39. The constant fills
// the upper one, so alphaAddFixed comes to 0x8000000068. The platform value functions below rely
// on the same layout.
constexpr std::uint64_t fixedAlpha80 = std::uint64_t(0x80) << 32;
constexpr std::uint64_t alphaAddSourceAlpha = fixedAlpha80 | 0x48;
constexpr std::uint64_t alphaAddFixed = fixedAlpha80 | 0x68;
// Carries nothing in the upper byte, so VpMatFxMaterialGetPlatformValue reports it as 0x00000058.
constexpr std::uint64_t alphaAddDestAlpha = 0x58;
constexpr std::uint64_t dualSecondWord = 0x1000000;

// These numbers are written to streams as the slot kinds, so changing one would make existing data
// unreadable. There is no kind 3, because effect type 3 is a bump slot together with an
// environment slot.
constexpr VxInt32 kindBump = 1;
constexpr VxInt32 kindEnv = 2;
constexpr VxInt32 kindDual = 4;
constexpr VxInt32 kindUV = 5;

// Blend codes of the engine, in the order of the dual alpha table.
constexpr VxInt32 blendIndex(VxInt32 mode)
{
    // Any code outside the five listed, 0 included, shares index 5, so the answer is always a
    // valid row or column of the table below.
    switch (mode) {
    case 1: return 0;
    case 2: return 1;
    case 5: return 2;
    case 6: return 3;
    case 7: return 4;
    default: return 5;
    }
}

// Alpha register byte per destination (row) and source (column) blend.
constexpr VxUInt8 dualAlphaTable[6][6] = {
    {0x8a, 0x0a, 0x88, 0x02, 0x98, 0x12}, {0x4a, 0x68, 0x48, 0xaa, 0x58, 0xaa},
    {0x89, 0x09, 0xaa, 0x01, 0xaa, 0xaa}, {0x46, 0xaa, 0x44, 0xaa, 0xaa, 0xaa},
    {0x99, 0x19, 0xaa, 0xaa, 0xaa, 0x11}, {0x56, 0xaa, 0xaa, 0xaa, 0x54, 0xaa},
};

// Answers a reference to the pointer inside the material, through which the record is installed
// and cleared.
VpMatFxMaterialData *&dataOf(const VpMaterial *material)
{
    return *VxPluginData<VpMatFxMaterialData *>(const_cast<VpMaterial *>(material), materialOffset);
}

// Non-zero once effects are enabled, and also after reading a set flag while no effect pipeline
// could be found.
VxInt32 &atomicFlag(const VpAtomic *atomic)
{
    return *VxPluginData<VxInt32>(const_cast<VpAtomic *>(atomic), atomicOffset);
}

VxInt32 &sectorFlag(const VpWorldSector *sector)
{
    return *VxPluginData<VxInt32>(const_cast<VpWorldSector *>(sector), sectorOffset);
}

// Clears the caller's pointer along with dropping the reference, so a slot cannot keep or release
// a texture twice.
void release(VxTexture *&texture)
{
    if (texture != nullptr) {
        VxTextureDestroy(texture);
        texture = nullptr;
    }
}

// Passes null through, so it can be used directly in an assignment.
VxTexture *addRef(VxTexture *texture)
{
    if (texture != nullptr) {
        texture->refCount++;
    }
    return texture;
}

// 0 stands for a missing texture or raster; callers test for it before dividing by the width.
VxInt32 rasterWidth(const VxTexture *texture)
{
    return texture != nullptr && texture->raster != nullptr ? texture->raster->width : 0;
}

// Releases the textures the slots hold and zeroes the record.
void clearData(VpMatFxMaterialData *data)
{
    // The effect type tells which part of a slot holds textures, so this must run before the type
    // is changed.
    for (VpMatFxEffectSlot &slot : data->slots) {
        switch (slot.effectType) {
        case kindBump:
            release(slot.bumpMap.bumpedTexture);
            release(slot.bumpMap.texture);
            break;
        case kindEnv: release(slot.envMap.texture); break;
        case kindDual: release(slot.dual.texture); break;
        // A UV slot holds matrices the caller owns, and an empty slot holds nothing, so neither
        // has anything to release.
        default: break;
        }
    }
    std::memset(static_cast<void *>(data), 0, sizeof(*data));
}

// The check nearly every accessor relies on: null when the material has no record or its effect
// type has no slot of this kind.
VpMatFxEffectSlot *slotOfKind(const VpMaterial *material, VxInt32 kind)
{
    VpMatFxMaterialData *data = dataOf(material);
    if (data == nullptr) {
        return nullptr;
    }
    for (VpMatFxEffectSlot &slot : data->slots) {
        if (slot.effectType == kind) {
            return &slot;
        }
    }
    return nullptr;
}

// Has to be called whenever useFrameBufferAlpha changes, since the alpha word is derived from it
// and is not in the stream.
void setEnvAlphaWord(VpMatFxEffectSlot *slot)
{
    slot->alphaWord = slot->envMap.useFrameBufferAlpha ? alphaAddDestAlpha : alphaAddFixed;
}

void setDualAlphaWord(VpMatFxEffectSlot *slot)
{
    slot->alphaWord = _vpMatFxDualAlphaWord(slot->dual.srcBlendMode, slot->dual.dstBlendMode);
}

// The bump map's name: the two names' characters taken alternately,
// skipping a name once it ends, at most 30 characters.
void bumpMapName(char *out, const char *first, const char *second)
{
    // "wall" and "rock" give "wraolclk", and "ab" with "wxyz" gives "awbxyz". The output needs
    // room for 30 characters and the closing zero.
    VxInt32 n = 0;
    VxInt32 i = 0;
    VxInt32 j = 0;
    bool firstDone = false;
    bool secondDone = false;
    while (n < 30 && !(firstDone && secondDone)) {
        if (!firstDone) {
            if (i < vxTEXTURENAMELENGTH && first[i] != '\0') {
                out[n++] = first[i++];
            } else {
                firstDone = true;
            }
        }
        // The length is tested again because the first name may just have supplied the thirtieth
        // character.
        if (n < 30 && !secondDone) {
            if (j < vxTEXTURENAMELENGTH && second[j] != '\0') {
                out[n++] = second[j++];
            } else {
                secondDone = true;
            }
        }
    }
    out[n] = '\0';
}

// A 32-bit image of the raster's contents, or null.
VxImage *imageOfRaster(VxRaster *raster)
{
    // The caller owns the image and has to destroy it.
    VxImage *image = VxImageCreate(raster->width, raster->height, 32);
    if (image == nullptr) {
        return nullptr;
    }
    if (VxImageAllocatePixels(image) == nullptr || VxImageSetFromRaster(image, raster) == nullptr) {
        VxImageDestroy(image);
        return nullptr;
    }
    return image;
}

VpMatFxMaterialData *allocateData()
{
    if (dataList == nullptr) {
        return nullptr;
    }
    auto *data = static_cast<VpMatFxMaterialData *>(_vxFreeListEntryAlloc(dataList));
    if (data != nullptr) {
        // A zeroed record has type 0, two empty slots and no texture pointers, so clearData can
        // run on it at once.
        std::memset(static_cast<void *>(data), 0, sizeof(*data));
    }
    return data;
}

// Extension callbacks.

void *materialConstruct(void *object, VxInt32, VxInt32)
{
    // Materials without effects carry just this null pointer; VpMatFxMaterialSetEffects makes the
    // record when it is needed.
    dataOf(static_cast<VpMaterial *>(object)) = nullptr;
    return object;
}

void *materialDestruct(void *object, VxInt32, VxInt32)
{
    VpMatFxMaterialData *&data = dataOf(static_cast<VpMaterial *>(object));
    if (data != nullptr) {
        // The textures must be released while the record still says where they are, before the
        // entry returns to the list.
        clearData(data);
        _vxFreeListEntryFree(dataList, data);
        data = nullptr;
    }
    return object;
}

void *_vpMatFxMaterialCopy(void *dstObject, const void *srcObject, VxInt32, VxInt32)
{
    const VpMatFxMaterialData *src = dataOf(static_cast<const VpMaterial *>(srcObject));
    if (src == nullptr) {
        return dstObject;
    }
    auto *dstMaterial = static_cast<VpMaterial *>(dstObject);
    // Gives the destination the same kinds in the same slots as the source, so the loop below can
    // copy slot by slot.
    if (VpMatFxMaterialSetEffects(dstMaterial, src->flags) == nullptr) {
        return nullptr;
    }
    VpMatFxMaterialData *dst = dataOf(dstMaterial);
    for (VxInt32 i = 0; i < 2; i++) {
        const VpMatFxEffectSlot &s = src->slots[i];
        VpMatFxEffectSlot &d = dst->slots[i];
        switch (s.effectType) {
        case kindBump:
            d.bumpMap.frame = s.bumpMap.frame;
            d.bumpMap.coefficient = s.bumpMap.coefficient;
            // When the destination already had this effect type its old textures are still in the
            // slot, so they are released before being overwritten.
            release(d.bumpMap.bumpedTexture);
            release(d.bumpMap.texture);
            d.bumpMap.bumpedTexture = addRef(s.bumpMap.bumpedTexture);
            d.bumpMap.texture = addRef(s.bumpMap.texture);
            d.bumpMap.invBumpWidth = s.bumpMap.invBumpWidth;
            break;
        case kindEnv:
            release(d.envMap.texture);
            d.envMap.texture = addRef(s.envMap.texture);
            d.envMap.frame = s.envMap.frame;
            d.envMap.useFrameBufferAlpha = s.envMap.useFrameBufferAlpha;
            d.envMap.coefficient = s.envMap.coefficient;
            break;
        case kindDual:
            release(d.dual.texture);
            d.dual.texture = addRef(s.dual.texture);
            d.dual.srcBlendMode = s.dual.srcBlendMode;
            d.dual.dstBlendMode = s.dual.dstBlendMode;
            break;
        case kindUV: d.uvTransform = s.uvTransform; break;
        default: break;
        }
        // The copy draws as the source does.
        d.alphaWord = s.alphaWord;
        // Copied rather than worked out anew, because VpMatFxMaterialSetPlatformValue may have
        // replaced the defaults.
        d.word2 = s.word2;
        d.word3 = s.word3;
    }
    return dstObject;
}

// Material stream format.

VxInt32 textureSize(const VxTexture *texture)
{
    // 4 bytes for the present flag, and with a texture 12 more for its chunk header, followed by
    // the texture's own size.
    return texture != nullptr ? 16 + VxInt32(VxTextureStreamGetSize(texture)) : 4;
}

// Has to match materialWrite byte for byte. An environment map without a texture takes 24 bytes: 4
// for the type, 4 for each of the two slot kinds, 8 for the coefficient and the alpha flag, and 4
// for the absent texture.
VxInt32 materialGetSize(const void *object, VxInt32, VxInt32)
{
    const VpMatFxMaterialData *data = dataOf(static_cast<const VpMaterial *>(object));
    if (data == nullptr) {
        return 0;
    }
    VxInt32 size = 4;
    for (const VpMatFxEffectSlot &slot : data->slots) {
        size += 4;
        switch (slot.effectType) {
        case kindBump:
            size += 4 + textureSize(slot.bumpMap.bumpedTexture) + textureSize(slot.bumpMap.texture);
            break;
        case kindEnv: size += 8 + textureSize(slot.envMap.texture); break;
        case kindDual: size += 8 + textureSize(slot.dual.texture); break;
        default: break;
        }
    }
    return size;
}

bool putInt(VxStream *stream, VxInt32 value)
{
    return VxStreamWriteInt32(stream, &value, 4) != nullptr;
}

bool putReal(VxStream *stream, VxReal value)
{
    return VxStreamWriteReal(stream, &value, 4) != nullptr;
}

// The counterpart of readTexture: the flag tells the reader whether a texture chunk follows.
bool putTexture(VxStream *stream, const VxTexture *texture)
{
    if (!putInt(stream, texture != nullptr ? 1 : 0)) {
        return false;
    }
    return texture == nullptr || VxTextureStreamWrite(texture, stream) != nullptr;
}

// Uses the record unchecked, so it is to be called for materials whose size is not 0. Frames and
// UV matrices are pointers and are not written; after loading they have to be set again.
VxStream *materialWrite(VxStream *stream, VxInt32, const void *object, VxInt32, VxInt32)
{
    const VpMatFxMaterialData *data = dataOf(static_cast<const VpMaterial *>(object));
    if (!putInt(stream, data->flags)) {
        return nullptr;
    }
    for (const VpMatFxEffectSlot &slot : data->slots) {
        bool ok = putInt(stream, slot.effectType);
        switch (slot.effectType) {
        case kindBump:
            // The slot keeps the coefficient negated, and this puts the caller's sign in the
            // stream: 0.5 as set is held as -0.5 and written as 0.5.
            ok = ok && putReal(stream, -slot.bumpMap.coefficient) &&
                 putTexture(stream, slot.bumpMap.bumpedTexture) &&
                 putTexture(stream, slot.bumpMap.texture);
            break;
        case kindEnv:
            ok = ok && putReal(stream, slot.envMap.coefficient) &&
                 putInt(stream, slot.envMap.useFrameBufferAlpha) &&
                 putTexture(stream, slot.envMap.texture);
            break;
        case kindDual:
            ok = ok && putInt(stream, slot.dual.srcBlendMode) &&
                 putInt(stream, slot.dual.dstBlendMode) && putTexture(stream, slot.dual.texture);
            break;
        // An empty slot and a UV slot consist of their kind word alone.
        default: break;
        }
        if (!ok) {
            return nullptr;
        }
    }
    return stream;
}

// A present flag and, when set, a texture chunk inside the sub-chunk's
// payload. A texture that cannot be found is absent; any other trouble
// fails the read.
bool readTexture(VxPayloadReader &in, VxTexture **texture)
{
    *texture = nullptr;
    VxInt32 present = 0;
    if (!in.Int32s(&present, 1)) {
        return false;
    }
    if (present == 0) {
        return true;
    }
    VxPayloadReader chunk;
    VxChunkHeaderInfo info{};
    if (!in.Next(VxPayloadReader::anyType, &chunk, &info)) {
        return false;
    }
    if (info.type != vxID_TEXTURE) {
        return in.Fail();
    }
    if (info.version < vxVERSIONMIN || info.version > vxVERSIONMAX) {
        _vxErrorPost(vxMODULE_CORE, VX_E_VERSION);
        return false;
    }
    *texture = VxTextureStreamRead(in.Stream());
    if (*texture != nullptr) {
        return true;
    }
    // The pending error is taken out to look at it. When the texture just was not found the error
    // stays removed, so later code does not take the read for a failed one; any other error is
    // posted again.
    VxError error;
    VxErrorTake(&error);
    if (error.code == VX_E_NOERROR || error.code == VX_ECORE_TEXTURENOTFOUND) {
        return true;
    }
    VxErrorPost(&error);
    return false;
}

VxStream *materialRead(VxStream *stream, VxInt32 length, void *object, VxInt32, VxInt32)
{
    auto *material = static_cast<VpMaterial *>(object);
    VxPayloadReader in(stream, VxUInt32(length < 0 ? 0 : length));
    VxInt32 type = 0;
    if (!in.Int32s(&type, 1)) {
        return nullptr;
    }
    // Creates the slots the data below goes into, and refuses a type out of range before it is
    // used as an index.
    if (VpMatFxMaterialSetEffects(material, type) == nullptr) {
        return nullptr;
    }
    for (VxInt32 i = 0; i < 2; i++) {
        VxInt32 kind = 0;
        if (!in.Int32s(&kind, 1)) {
            return nullptr;
        }
        // These kinds have no data after the kind word. A UV slot's matrices have to be supplied
        // by the caller afterwards.
        if (kind == 0 || kind == kindUV) {
            continue;
        }
        // The type fixed which slots there are; a kind it has no slot for
        // is corrupt data.
        VpMatFxEffectSlot *slot = slotOfKind(material, kind);
        if (slot == nullptr) {
            in.Fail();
            return nullptr;
        }
        // Both hold textures this function owns until they are moved into a slot and set to null.
        // The two release calls after the switch therefore clean up every path, including one
        // where the second texture failed after the first was loaded.
        VxTexture *first = nullptr;
        VxTexture *second = nullptr;
        VxReal coefficient = 0;
        VxInt32 a = 0;
        VxInt32 b = 0;
        bool ok = true;
        switch (kind) {
        case kindBump:
            ok = in.Reals(&coefficient, 1) && readTexture(in, &first) && readTexture(in, &second);
            if (ok) {
                // Negated to match what VpMatFxMaterialSetBumpMapCoefficient stores.
                slot->bumpMap.coefficient = -coefficient;
                // With a bumped texture in the stream there is nothing to bake; the inverse width
                // follows from its raster, so a width of 64 gives 0.015625.
                if (first != nullptr) {
                    release(slot->bumpMap.bumpedTexture);
                    release(slot->bumpMap.texture);
                    slot->bumpMap.bumpedTexture = first;
                    slot->bumpMap.texture = second;
                    const VxInt32 w = rasterWidth(first);
                    slot->bumpMap.invBumpWidth = w > 0 ? 1.0f / VxReal(w) : 0.0f;
                    first = second = nullptr;
                } else if (second != nullptr) {
                    // Just the source texture is there, so the bumped one is looked up or baked
                    // from it and the material's texture, which must be in place by now. The slot
                    // takes its own reference, and the one held here is dropped after the switch.
                    VpMatFxMaterialSetBumpMapTexture(material, second);
                }
            }
            break;
        case kindEnv:
            ok = in.Reals(&coefficient, 1) && in.Int32s(&a, 1) && readTexture(in, &first);
            if (ok) {
                slot->envMap.coefficient = coefficient;
                slot->envMap.useFrameBufferAlpha = a != 0 ? 1 : 0;
                // The alpha word is not in the stream and is derived again from the flag; the dual
                // case does the same from its blend modes.
                setEnvAlphaWord(slot);
                release(slot->envMap.texture);
                slot->envMap.texture = first;
                first = nullptr;
            }
            break;
        case kindDual:
            ok = in.Int32s(&a, 1) && in.Int32s(&b, 1) && readTexture(in, &first);
            if (ok) {
                slot->dual.srcBlendMode = a;
                slot->dual.dstBlendMode = b;
                setDualAlphaWord(slot);
                release(slot->dual.texture);
                slot->dual.texture = first;
                first = nullptr;
            }
            break;
        default: ok = in.Fail(); break;
        }
        release(first);
        release(second);
        if (!ok) {
            return nullptr;
        }
    }
    return in.Finish() ? stream : nullptr;
}

// Atomic and sector flags.

void *flagConstruct(void *object, VxInt32 offset, VxInt32)
{
    *VxPluginData<VxInt32>(object, offset) = 0;
    return object;
}

// Sets the flag but never clears it: a destination that already has effects enabled keeps them
// when the source has none.
void *flagCopy(void *dst, const void *src, VxInt32 offset, VxInt32)
{
    if (*VxPluginData<VxInt32>(src, offset) != 0) {
        *VxPluginData<VxInt32>(dst, offset) = 1;
    }
    return dst;
}

VxInt32 flagGetSize(const void *object, VxInt32 offset, VxInt32)
{
    return *VxPluginData<VxInt32>(object, offset) != 0 ? 4 : 0;
}

// The size is 0 for a clear flag, so a written flag can be the constant 1.
VxStream *flagWrite(VxStream *stream, VxInt32, const void *object, VxInt32 offset, VxInt32)
{
    const VxInt32 flag = 1;
    (void)object;
    (void)offset;
    return VxStreamWriteInt32(stream, &flag, 4);
}

// Reads the flag word; answers false on a short payload.
bool readFlag(VxStream *stream, VxInt32 length, VxInt32 *flag)
{
    VxPayloadReader in(stream, VxUInt32(length < 0 ? 0 : length));
    return in.Int32s(flag, 1) && in.Finish();
}

// A set flag enables effects; without the effect pipelines the object
// keeps its own pipeline but the flag stays, so that it is written back.
VxStream *atomicRead(VxStream *stream, VxInt32 length, void *object, VxInt32, VxInt32)
{
    auto *atomic = static_cast<VpAtomic *>(object);
    VxInt32 flag = 0;
    if (!readFlag(stream, length, &flag)) {
        return nullptr;
    }
    // The choice of pipeline looks at the atomic's geometry, which should therefore be attached
    // before this extension is read.
    if (flag != 0 && VpMatFxAtomicEnableEffects(atomic) == nullptr) {
        atomicFlag(atomic) = 1;
    }
    return stream;
}

VxStream *sectorRead(VxStream *stream, VxInt32 length, void *object, VxInt32, VxInt32)
{
    auto *sector = static_cast<VpWorldSector *>(object);
    VxInt32 flag = 0;
    if (!readFlag(stream, length, &flag)) {
        return nullptr;
    }
    if (flag != 0 && VpMatFxWorldSectorEnableEffects(sector) == nullptr) {
        sectorFlag(sector) = 1;
    }
    return stream;
}

void *moduleOpen(void *globals, VxInt32, VxInt32)
{
    if (openCount == 0) {
        dataList = VxFreeListCreatePreallocated(sizeof(VpMatFxMaterialData), dataPerBlock, 16,
                                                dataBlocksAhead, &dataListRecord);
        if (dataList == nullptr) {
            return nullptr;
        }
    }
    openCount++;
    return globals;
}

void *moduleClose(void *globals, VxInt32, VxInt32)
{
    // The count goes down only while it is above 0, so a close without an open does nothing.
    if (openCount > 0 && --openCount == 0 && dataList != nullptr) {
        VxFreeListDestroy(dataList);
        dataList = nullptr;
    }
    return globals;
}

VxPipeline *pipeById(VxUInt32 id) { return pipeLookup != nullptr ? pipeLookup(id) : nullptr; }

} // namespace

// The lookup is consulted at the moment effects are enabled, so it should be installed before
// atomics and sectors are enabled or read.
void _vpMatFxSetPipeLookup(VpMatFxPipeLookup lookup) { pipeLookup = lookup; }

// Registers the engine module first, then the extension and stream callbacks of materials, atomics
// and sectors under the same plugin id, and stops with 0 at the first refusal.
VxBool VpMatFxPluginAttach()
{
    dataList = nullptr;
    openCount = 0;
    if (VxEngineRegisterPlugin(0, vpID_MATERIALEFFECTSPLUGIN, moduleOpen, moduleClose) < 0) {
        return 0;
    }
    materialOffset =
        VpMaterialAddExtension(sizeof(VpMatFxMaterialData *), vpID_MATERIALEFFECTSPLUGIN,
                               materialConstruct, materialDestruct, _vpMatFxMaterialCopy);
    if (materialOffset < 0 || VpMaterialAddExtensionStream(vpID_MATERIALEFFECTSPLUGIN, materialRead,
                                                           materialWrite, materialGetSize) < 0) {
        return 0;
    }
    // The flag owns nothing, so atomics and sectors need no destruct callback.
    atomicOffset = VpAtomicAddExtension(sizeof(VxInt32), vpID_MATERIALEFFECTSPLUGIN, flagConstruct,
                                        nullptr, flagCopy);
    if (atomicOffset < 0 || VpAtomicAddExtensionStream(vpID_MATERIALEFFECTSPLUGIN, atomicRead,
                                                       flagWrite, flagGetSize) < 0) {
        return 0;
    }
    sectorOffset = VpSectorAddExtension(sizeof(VxInt32), vpID_MATERIALEFFECTSPLUGIN, flagConstruct,
                                        nullptr, flagCopy);
    return sectorOffset >= 0 && VpSectorAddExtensionStream(vpID_MATERIALEFFECTSPLUGIN, sectorRead,
                                                           flagWrite, flagGetSize) >= 0;
}

// Refused with 0 once free list parameters may no longer be changed; otherwise the values wait for
// moduleOpen.
VxBool VpMatFxSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead)
{
    if (!_vxFreeListParamsAllowed()) {
        return 0;
    }
    dataPerBlock = entriesPerBlock;
    dataBlocksAhead = blocksAhead;
    return 1;
}

VpMatFxMaterialData *_vpMatFxMaterialGetData(const VpMaterial *material)
{
    return dataOf(material);
}

std::uint64_t _vpMatFxDualAlphaWord(VxInt32 srcBlendMode, VxInt32 dstBlendMode)
{
    // The destination picks the row and the source the column. Source 5 and destination 6 are
    // column 2 of row 3, 0x44, which gives 0x8000000044.
    return fixedAlpha80 | dualAlphaTable[blendIndex(dstBlendMode)][blendIndex(srcBlendMode)];
}

// Must be called before any other setter on the material. Setting the same type again keeps
// textures, frames and coefficients but puts the default blend modes and alpha words back; another
// type clears the record first. Type 0 empties the record without freeing it, so such a material
// still writes 12 bytes.
VpMaterial *VpMatFxMaterialSetEffects(VpMaterial *material, VxInt32 type)
{
    if (type < vpMATFXEFFECTNULL || type > vpMATFXEFFECTDUALUVTRANSFORM) {
        _vxErrorPost(vxMODULE_CORE, VX_E_BADARG);
        return nullptr;
    }
    VpMatFxMaterialData *&data = dataOf(material);
    if (data == nullptr) {
        data = allocateData();
        if (data == nullptr) {
            _vxErrorPost(vxMODULE_CORE, VX_E_NOMEM);
            return nullptr;
        }
    }
    // The old textures are released while the slots still carry their old kinds.
    if (type == vpMATFXEFFECTNULL || type != data->flags) {
        clearData(data);
    }
    data->flags = type;
    VpMatFxEffectSlot *s0 = &data->slots[0];
    VpMatFxEffectSlot *s1 = &data->slots[1];
    // Indexed by effect type. Type 3 puts the bump map in slot 0 and the environment map in slot
    // 1; type 6 puts the UV transform in slot 0 and the dual texture in slot 1. platformSlot
    // depends on this order.
    static constexpr VxInt32 kinds[7][2] = {
        {0, 0},        {kindBump, 0}, {kindEnv, 0},       {kindBump, kindEnv},
        {kindDual, 0}, {kindUV, 0},   {kindUV, kindDual},
    };
    s0->effectType = kinds[type][0];
    s1->effectType = kinds[type][1];
    switch (type) {
    case vpMATFXEFFECTBUMPMAP:
        s0->alphaWord = alphaAddSourceAlpha;
        s0->word2 = s0->word3 = 0;
        break;
    case vpMATFXEFFECTENVMAP: s0->alphaWord = alphaAddFixed; break;
    case vpMATFXEFFECTBUMPENVMAP:
        s0->alphaWord = alphaAddSourceAlpha;
        s0->word2 = s0->word3 = 0;
        // A starting value: as soon as setEnvAlphaWord runs, the frame buffer alpha setting
        // decides the word.
        s1->alphaWord = alphaAddDestAlpha;
        s1->word2 = s1->word3 = 0;
        break;
    case vpMATFXEFFECTDUAL:
        // The default modes, for which the table gives the alpha word 0x8000000044.
        s0->dual.srcBlendMode = 5;
        s0->dual.dstBlendMode = 6;
        setDualAlphaWord(s0);
        s0->word2 = dualSecondWord;
        s0->word3 = 0;
        break;
    case vpMATFXEFFECTDUALUVTRANSFORM:
        // Same defaults as for the plain dual texture, but in slot 1, as the UV transform occupies
        // slot 0.
        s1->dual.srcBlendMode = 5;
        s1->dual.dstBlendMode = 6;
        setDualAlphaWord(s1);
        s1->word2 = dualSecondWord;
        s1->word3 = 0;
        break;
    default: break;
    }
    return material;
}

// The null type stands both for a material without a record and for one whose effects were
// cleared.
VxInt32 VpMatFxMaterialGetEffectType(const VpMaterial *material)
{
    const VpMatFxMaterialData *data = dataOf(material);
    return data != nullptr ? data->flags : vpMATFXEFFECTNULL;
}

// Needs an effect type with a bump slot. The material's own texture should be set before, because
// the bumped texture is baked from it. A step that fails ends the call, and what earlier steps set
// remains.
VpMaterial *VpMatFxMaterialSetupBumpMap(VpMaterial *material, VxTexture *texture, VxFrame *frame,
                                        VxReal coefficient)
{
    if (VpMatFxMaterialSetBumpMapTexture(material, texture) == nullptr ||
        VpMatFxMaterialSetBumpMapFrame(material, frame) == nullptr ||
        VpMatFxMaterialSetBumpMapCoefficient(material, coefficient) == nullptr) {
        return nullptr;
    }
    return material;
}

// The setters run in turn and the first failure ends the call; the frame buffer alpha step also
// selects the alpha word.
VpMaterial *VpMatFxMaterialSetupEnvMap(VpMaterial *material, VxTexture *texture, VxFrame *frame,
                                       VxBool useFrameBufferAlpha, VxReal coefficient)
{
    if (VpMatFxMaterialSetEnvMapTexture(material, texture) == nullptr ||
        VpMatFxMaterialSetEnvMapFrame(material, frame) == nullptr ||
        VpMatFxMaterialSetEnvMapFrameBufferAlpha(material, useFrameBufferAlpha) == nullptr ||
        VpMatFxMaterialSetEnvMapCoefficient(material, coefficient) == nullptr) {
        return nullptr;
    }
    return material;
}

VpMaterial *VpMatFxMaterialSetupDualTexture(VpMaterial *material, VxTexture *texture,
                                            VxInt32 srcBlendMode, VxInt32 dstBlendMode)
{
    if (VpMatFxMaterialSetDualTexture(material, texture) == nullptr ||
        VpMatFxMaterialSetDualBlendModes(material, srcBlendMode, dstBlendMode) == nullptr) {
        return nullptr;
    }
    return material;
}

// Bump map.

VxTexture *_vpMatFxCreateBumpMapTexture(VxTexture *materialTexture, VxTexture *sourceTexture)
{
    // Makes a texture with the material texture's colours, or white without one, whose mask comes
    // from the source texture. The caller gets the reference the new texture was made with. A
    // texture without a raster has no pixels to work from and is refused.
    if (sourceTexture == nullptr || sourceTexture->raster == nullptr ||
        (materialTexture != nullptr && materialTexture->raster == nullptr)) {
        return nullptr;
    }
    VxImage *heights = imageOfRaster(sourceTexture->raster);
    if (heights == nullptr) {
        return nullptr;
    }
    VxImage *colours = nullptr;
    if (materialTexture != nullptr) {
        colours = imageOfRaster(materialTexture->raster);
    } else {
        colours = VxImageCreate(heights->width, heights->height, 32);
        if (colours != nullptr && VxImageAllocatePixels(colours) == nullptr) {
            VxImageDestroy(colours);
            colours = nullptr;
        }
        if (colours != nullptr) {
            // Filled row by row, since the stride may be larger than the width times 4 bytes.
            for (VxInt32 y = 0; y < colours->height; y++) {
                std::memset(colours->pixels + y * colours->stride, 0xff,
                            size_t(colours->width) * 4);
            }
        }
    }
    if (colours == nullptr) {
        VxImageDestroy(heights);
        return nullptr;
    }
    // The mask must have the size of the colours: a 64 by 64 source is resampled to 128 by 64 for
    // a 128 by 64 material texture. If that fails, heights is null and the test below skips the
    // rest.
    if (heights->width != colours->width || heights->height != colours->height) {
        VxImage *resampled = VxImageCreateResample(heights, colours->width, colours->height);
        VxImageDestroy(heights);
        heights = resampled;
    }
    VxTexture *texture = nullptr;
    // The mipmap setting and the filter and addressing word come from the material texture if
    // there is one, else from the source.
    const VxTexture *base = materialTexture != nullptr ? materialTexture : sourceTexture;
    VxInt32 width = 0, height = 0, depth = 0, format = 0;
    // Each step needs the one before. A failure anywhere leaves the texture null, and both images
    // are still destroyed below.
    if (heights != nullptr && VxImageMakeMask(heights) != nullptr &&
        VxImageApplyMask(colours, heights) != nullptr &&
        VxImageFindRasterFormat(colours, vxRASTERTYPETEXTURE, &width, &height, &depth, &format) !=
            nullptr) {
        // cFormat holds the raster format shifted down by 8 bits, so the flag is shifted to match.
        if (base->raster->cFormat & (vxRASTERFORMATMIPMAP >> 8)) {
            format |= vxRASTERFORMATMIPMAP | vxRASTERFORMATAUTOMIPMAP;
        }
        VxRaster *raster = VxRasterCreate(width, height, depth, format);
        if (raster != nullptr && VxRasterSetFromImage(raster, colours) == nullptr) {
            VxRasterDestroy(raster);
            raster = nullptr;
        }
        if (raster != nullptr) {
            texture = VxTextureCreate(raster);
            if (texture == nullptr) {
                // No texture took the raster over, so it has to be destroyed here.
                VxRasterDestroy(raster);
            }
        }
    }
    if (heights != nullptr) {
        VxImageDestroy(heights);
    }
    VxImageDestroy(colours);
    if (texture == nullptr) {
        return nullptr;
    }
    const VxUInt32 word = base->filterAddressing;
    const VxUInt32 u = (word >> 8) & 0xF;
    const VxUInt32 v = (word >> 12) & 0xF;
    // Keeps the low byte, and the two 4-bit fields above it when they are equal. 0x1102 stays
    // 0x1102, while 0x2102 has 1 and 2 in them and becomes 0x0002.
    texture->filterAddressing = (word & 0xFF) | (u == v ? (u << 8) | (v << 12) : 0);
    char name[vxTEXTURENAMELENGTH];
    // Built from the same names as in VpMatFxMaterialSetBumpMapTexture, so that its dictionary
    // search finds this texture the next time.
    bumpMapName(name, materialTexture != nullptr ? materialTexture->name : sourceTexture->name,
                sourceTexture->name);
    VxTextureSetName(texture, name);
    return texture;
}

// Keeps the source texture and finds or bakes the bumped texture drawn from it. The result depends
// on the material's texture at the time of the call, so after changing that texture this has to be
// called again.
VpMaterial *VpMatFxMaterialSetBumpMapTexture(VpMaterial *material, VxTexture *texture)
{
    VpMatFxEffectSlot *slot = slotOfKind(material, kindBump);
    if (slot == nullptr) {
        return nullptr;
    }
    VpMatFxBumpMapData &bump = slot->bumpMap;
    // The slot's references are dropped before the new texture is counted, so the caller must hold
    // a reference of its own to the texture passed in.
    release(bump.texture);
    release(bump.bumpedTexture);
    VxTexture *materialTexture = material->texture;
    if (texture == nullptr) {
        // Without a bump texture the inverse width follows the material's own texture: 128 texels
        // give 0.0078125, and no width gives 0.
        const VxInt32 w = rasterWidth(materialTexture);
        bump.invBumpWidth = w > 0 ? 1.0f / VxReal(w) : 0.0f;
        return material;
    }
    bump.texture = addRef(texture);
    // Without pixels nothing can be baked; the source texture is kept and the call still succeeds.
    if (rasterWidth(texture) == 0 ||
        (materialTexture != nullptr && rasterWidth(materialTexture) == 0)) {
        return material;
    }
    char name[vxTEXTURENAMELENGTH];
    bumpMapName(name, materialTexture != nullptr ? materialTexture->name : texture->name,
                texture->name);
    // Searching by the combined name lets materials with the same pair of textures share one baked
    // texture instead of baking it again.
    VxTexDictionary *dictionary = VxTexDictionaryGetCurrent();
    VxTexture *bumped =
        dictionary != nullptr ? VxTexDictionaryFindNamedTexture(dictionary, name) : nullptr;
    if (bumped != nullptr) {
        // The texture found belongs to the dictionary, so the slot needs its own reference.
        addRef(bumped);
    } else {
        bumped = _vpMatFxCreateBumpMapTexture(materialTexture, texture);
        if (bumped == nullptr) {
            return nullptr;
        }
        // The dictionary keeps the reference the texture was made with
        // (destroying the dictionary releases it); the slot takes its own.
        if (dictionary != nullptr) {
            VxTexDictionaryAddTexture(dictionary, bumped);
            addRef(bumped);
        }
    }
    // Holds exactly one reference for the slot: the added one with a dictionary, or the one from
    // creation without.
    bump.bumpedTexture = bumped;
    const VxInt32 w = rasterWidth(bumped);
    bump.invBumpWidth = w > 0 ? 1.0f / VxReal(w) : 0.0f;
    return material;
}

VpMaterial *VpMatFxMaterialSetBumpMapFrame(VpMaterial *material, VxFrame *frame)
{
    VpMatFxEffectSlot *slot = slotOfKind(material, kindBump);
    if (slot == nullptr) {
        return nullptr;
    }
    // The frame is neither counted nor released, so the caller has to keep it alive as long as the
    // material uses it.
    slot->bumpMap.frame = frame;
    return material;
}

VpMaterial *VpMatFxMaterialSetBumpMapCoefficient(VpMaterial *material, VxReal coefficient)
{
    VpMatFxEffectSlot *slot = slotOfKind(material, kindBump);
    if (slot == nullptr) {
        return nullptr;
    }
    // Stored with the sign turned; the getter and the stream writer turn it back, so callers
    // always see the value they set.
    slot->bumpMap.coefficient = -coefficient;
    return material;
}

// Lends the slot's texture without a new reference, as the other texture getters do; a caller that
// keeps it has to count it.
VxTexture *VpMatFxMaterialGetBumpMapTexture(const VpMaterial *material)
{
    const VpMatFxEffectSlot *slot = slotOfKind(material, kindBump);
    return slot != nullptr ? slot->bumpMap.texture : nullptr;
}

VxTexture *VpMatFxMaterialGetBumpMapBumpedTexture(const VpMaterial *material)
{
    const VpMatFxEffectSlot *slot = slotOfKind(material, kindBump);
    return slot != nullptr ? slot->bumpMap.bumpedTexture : nullptr;
}

VxFrame *VpMatFxMaterialGetBumpMapFrame(const VpMaterial *material)
{
    const VpMatFxEffectSlot *slot = slotOfKind(material, kindBump);
    return slot != nullptr ? slot->bumpMap.frame : nullptr;
}

VxReal VpMatFxMaterialGetBumpMapCoefficient(const VpMaterial *material)
{
    const VpMatFxEffectSlot *slot = slotOfKind(material, kindBump);
    return slot != nullptr ? -slot->bumpMap.coefficient : 0.0f;
}

// Environment map.

VpMaterial *VpMatFxMaterialSetEnvMapTexture(VpMaterial *material, VxTexture *texture)
{
    VpMatFxEffectSlot *slot = slotOfKind(material, kindEnv);
    if (slot == nullptr) {
        return nullptr;
    }
    // Counting the new texture before releasing the old one makes it harmless to set the same
    // texture again. Null just empties the slot.
    addRef(texture);
    release(slot->envMap.texture);
    slot->envMap.texture = texture;
    return material;
}

VpMaterial *VpMatFxMaterialSetEnvMapFrame(VpMaterial *material, VxFrame *frame)
{
    VpMatFxEffectSlot *slot = slotOfKind(material, kindEnv);
    if (slot == nullptr) {
        return nullptr;
    }
    slot->envMap.frame = frame;
    return material;
}

VpMaterial *VpMatFxMaterialSetEnvMapFrameBufferAlpha(VpMaterial *material, VxBool useFBAlpha)
{
    VpMatFxEffectSlot *slot = slotOfKind(material, kindEnv);
    if (slot == nullptr) {
        return nullptr;
    }
    // Reduced to 0 or 1, as this value is written to the stream.
    slot->envMap.useFrameBufferAlpha = useFBAlpha != 0 ? 1 : 0;
    setEnvAlphaWord(slot);
    return material;
}

VpMaterial *VpMatFxMaterialSetEnvMapCoefficient(VpMaterial *material, VxReal coefficient)
{
    VpMatFxEffectSlot *slot = slotOfKind(material, kindEnv);
    if (slot == nullptr) {
        return nullptr;
    }
    // Stored as given, unlike the bump coefficient.
    slot->envMap.coefficient = coefficient;
    return material;
}

VxTexture *VpMatFxMaterialGetEnvMapTexture(const VpMaterial *material)
{
    const VpMatFxEffectSlot *slot = slotOfKind(material, kindEnv);
    return slot != nullptr ? slot->envMap.texture : nullptr;
}

VxFrame *VpMatFxMaterialGetEnvMapFrame(const VpMaterial *material)
{
    const VpMatFxEffectSlot *slot = slotOfKind(material, kindEnv);
    return slot != nullptr ? slot->envMap.frame : nullptr;
}

VxBool VpMatFxMaterialGetEnvMapFrameBufferAlpha(const VpMaterial *material)
{
    const VpMatFxEffectSlot *slot = slotOfKind(material, kindEnv);
    return slot != nullptr ? slot->envMap.useFrameBufferAlpha : 0;
}

// 0 is also the answer for a material without an environment slot; the effect type tells the two
// cases apart.
VxReal VpMatFxMaterialGetEnvMapCoefficient(const VpMaterial *material)
{
    const VpMatFxEffectSlot *slot = slotOfKind(material, kindEnv);
    return slot != nullptr ? slot->envMap.coefficient : 0.0f;
}

// Dual texture.

VpMaterial *VpMatFxMaterialSetDualTexture(VpMaterial *material, VxTexture *texture)
{
    VpMatFxEffectSlot *slot = slotOfKind(material, kindDual);
    if (slot == nullptr) {
        return nullptr;
    }
    // As for the environment map, the new reference is taken before the old one is dropped.
    addRef(texture);
    release(slot->dual.texture);
    slot->dual.texture = texture;
    return material;
}

VpMaterial *VpMatFxMaterialSetDualBlendModes(VpMaterial *material, VxInt32 srcBlendMode,
                                             VxInt32 dstBlendMode)
{
    VpMatFxEffectSlot *slot = slotOfKind(material, kindDual);
    if (slot == nullptr) {
        return nullptr;
    }
    // The modes are kept and written as given, even codes the alpha table has no row or column of
    // its own for. The alpha word must follow them at once, since it is derived from them.
    slot->dual.srcBlendMode = srcBlendMode;
    slot->dual.dstBlendMode = dstBlendMode;
    setDualAlphaWord(slot);
    return material;
}

VxTexture *VpMatFxMaterialGetDualTexture(const VpMaterial *material)
{
    const VpMatFxEffectSlot *slot = slotOfKind(material, kindDual);
    return slot != nullptr ? slot->dual.texture : nullptr;
}

// Both pointers must be valid. They are left untouched when the material has no dual slot.
const VpMaterial *VpMatFxMaterialGetDualBlendModes(const VpMaterial *material,
                                                   VxInt32 *srcBlendMode, VxInt32 *dstBlendMode)
{
    const VpMatFxEffectSlot *slot = slotOfKind(material, kindDual);
    if (slot == nullptr) {
        return nullptr;
    }
    *srcBlendMode = slot->dual.srcBlendMode;
    *dstBlendMode = slot->dual.dstBlendMode;
    return material;
}

// UV transform.

VpMaterial *VpMatFxMaterialSetUVTransformMatrices(VpMaterial *material, const VxMatrix *base,
                                                  const VxMatrix *dual)
{
    VpMatFxEffectSlot *slot = slotOfKind(material, kindUV);
    if (slot == nullptr) {
        return nullptr;
    }
    // Just the pointers are kept, so the caller can change the matrices in place and must not free
    // them while the material uses them. Either may be null.
    slot->uvTransform.baseTransform = base;
    slot->uvTransform.dualTransform = dual;
    return material;
}

const VpMaterial *VpMatFxMaterialGetUVTransformMatrices(const VpMaterial *material,
                                                        const VxMatrix **base,
                                                        const VxMatrix **dual)
{
    const VpMatFxEffectSlot *slot = slotOfKind(material, kindUV);
    if (slot == nullptr) {
        return nullptr;
    }
    // Either output may be left out by passing null.
    if (base != nullptr) {
        *base = slot->uvTransform.baseTransform;
    }
    if (dual != nullptr) {
        *dual = slot->uvTransform.dualTransform;
    }
    return material;
}

// Register words.

namespace {

VpMatFxEffectSlot *platformSlot(const VpMaterial *material, VxInt32 effectKind)
{
    VpMatFxMaterialData *data = dataOf(material);
    if (data == nullptr) {
        return nullptr;
    }
    // Goes by the material's effect type more than by the kind asked for. Type 6 always gives slot
    // 1, where its dual texture sits; type 3 gives slot 1 for the environment kind; everything
    // else gives slot 0, whatever kind was named.
    const bool second = data->flags == vpMATFXEFFECTDUALUVTRANSFORM ||
                        (data->flags == vpMATFXEFFECTBUMPENVMAP && effectKind == kindEnv);
    return &data->slots[second ? 1 : 0];
}

} // namespace

VxBool VpMatFxMaterialSetPlatformValue(VpMaterial *material, VxInt32 effectKind,
                                       VxInt32 registerKind, VxUInt32 value)
{
    VpMatFxEffectSlot *slot = platformSlot(material, effectKind);
    if (slot == nullptr) {
        return 0;
    }
    switch (registerKind) {
    case vpMATFXPLATFORMALPHA:
        // Spreads the 32-bit value over the alpha word: the low byte stays and the top byte moves
        // to bits 32 to 39, so 0x80000044 becomes 0x8000000044. The two bytes between are dropped.
        slot->alphaWord = std::uint64_t(value & 0xFF) | (std::uint64_t(value >> 24) << 32);
        // A word set directly no longer comes from a pair of blend modes, so the modes are reset;
        // setting modes later replaces the word again.
        if (slot->effectType == kindDual) {
            slot->dual.srcBlendMode = 0;
            slot->dual.dstBlendMode = 0;
        }
        return 1;
    case vpMATFXPLATFORMWORD2: slot->word2 = value; return 1;
    case vpMATFXPLATFORMWORD3: slot->word3 = value; return 1;
    default: return 0;
    }
}

// The reverse of the setter, packing the alpha word's two bytes back into 32 bits. With an answer
// of 0 the output is left untouched.
VxBool VpMatFxMaterialGetPlatformValue(const VpMaterial *material, VxInt32 effectKind,
                                       VxInt32 registerKind, VxUInt32 *value)
{
    const VpMatFxEffectSlot *slot = platformSlot(material, effectKind);
    if (slot == nullptr) {
        return 0;
    }
    switch (registerKind) {
    case vpMATFXPLATFORMALPHA:
        *value =
            VxUInt32(slot->alphaWord & 0xFF) | (VxUInt32((slot->alphaWord >> 32) & 0xFF) << 24);
        return 1;
    case vpMATFXPLATFORMWORD2: *value = VxUInt32(slot->word2); return 1;
    case vpMATFXPLATFORMWORD3: *value = VxUInt32(slot->word3); return 1;
    default: return 0;
    }
}

// Atomics and sectors.

VpAtomic *VpMatFxAtomicEnableEffects(VpAtomic *atomic)
{
    // An atomic that is already flagged is left alone, so its pipeline is not chosen again if its
    // geometry changes later.
    if (atomicFlag(atomic) != 0) {
        return atomic;
    }
    // Geometry with two sets of texture coordinates needs another pipeline; without a geometry the
    // one-set pipeline is taken.
    const bool twoSets =
        atomic->geometry != nullptr && (atomic->geometry->flags & vpGEOMETRYTEXTURED2) != 0;
    VxPipeline *pipeline = VpMatFxGetPipeline(twoSets ? 2 : 1);
    if (pipeline == nullptr) {
        return nullptr;
    }
    // Pipeline and flag change together, after the lookup has succeeded, so a failed call leaves
    // the atomic as it was.
    atomic->pipeline = pipeline;
    atomicFlag(atomic) = 1;
    return atomic;
}

VxBool VpMatFxAtomicQueryEffects(const VpAtomic *atomic) { return atomicFlag(atomic); }

VpWorldSector *VpMatFxWorldSectorEnableEffects(VpWorldSector *sector)
{
    if (sectorFlag(sector) != 0) {
        return sector;
    }
    // The sector's world says whether there are two sets of texture coordinates; a sector without
    // a world gets the one-set pipeline.
    const VpWorld *world = VpSectorGetWorld(sector);
    const bool twoSets = world != nullptr && (world->flags & vpWORLDTEXTURED2) != 0;
    VxPipeline *pipeline = VpMatFxGetPipeline(twoSets ? 4 : 3);
    if (pipeline == nullptr) {
        return nullptr;
    }
    sector->pipeline = pipeline;
    sectorFlag(sector) = 1;
    return sector;
}

VxBool VpMatFxWorldSectorQueryEffects(const VpWorldSector *sector) { return sectorFlag(sector); }

// The index counts from 1. Atomics use 1 and 2 and sectors 3 and 4, the higher of each pair for
// two sets of texture coordinates. An index outside 1 to 6 and a missing lookup both give null.
VxPipeline *VpMatFxGetPipeline(VxInt32 index)
{
    static constexpr VxUInt32 ids[6] = {0x1100d, 0x1100e, 0x1100f, 0x11010, 0x1100b, 0x1100c};
    if (index < 1 || index > 6) {
        return nullptr;
    }
    return pipeById(ids[index - 1]);
}
