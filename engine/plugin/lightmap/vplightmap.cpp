/*
 * Attaches lightmap data to atomics, sectors, materials and worlds, and carries it through their
 * streams. VpLightmapPluginAttach must run first, because it stores the extension offsets through
 * which the accessors and setters reach the data. On reading, a stored texture name is resolved
 * through the current dictionary, then a file, then a checkerboard placeholder, and an object that
 * gets a texture also gets the lightmap pipeline. Style, default size, raster format and the white
 * fallback texture are shared by the whole module. World-wide functions first gather the distinct
 * textures of sectors and atomics, then work on that list.
 */
#include "vplightmap.h"

#include <cstring>

#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "plcore/vxmemory.h"
#include "plcore/vxpayload.h"
#include "vximage.h"
#include "vxraster.h"
#include "vxtexture.h"

namespace {

constexpr VxUInt32 innerVersion = 0x35000;
constexpr VxUInt32 innerBuild = 0xFFFF;
// Payload bytes behind the inner chunk header. putInner copies this many bytes straight from a
// record, so each length must fit the record it is used with.
constexpr VxInt32 objectInnerLength = 44;
constexpr VxInt32 materialInnerLength = 20;
constexpr VxInt32 worldInnerLength = 4;

// An offset is valid only once attaching has set it; -1 would make at() point one byte before the
// object.
VxInt32 atomicOffset = -1;
VxInt32 sectorOffset = -1;
VxInt32 worldOffset = -1;
VxInt32 materialOffset = -1;
VxInt32 openCount = 0;
VxUInt32 styleFlags = 0;
VxInt32 defaultSize = 0;
VxUInt32 rasterFormat = 0x2504;
VpLightmapPipeLookup pipeLookup = nullptr;
VxTexture *fallbackTexture = nullptr;
constexpr VxInt32 fallbackSize = 8;

// Views the extension block that starts offset bytes into the object. Constness is cast away, so
// accessors taking a const object still give out writable data.
template <typename T>
T *at(const void *object, VxInt32 offset)
{
    return reinterpret_cast<T *>(const_cast<VxUInt8 *>(static_cast<const VxUInt8 *>(object)) +
                                 offset);
}

// Clears the holder's pointer as well, so releasing twice does nothing the second time.
void release(VxTexture *&texture)
{
    if (texture != nullptr) {
        VxTextureDestroy(texture);
        texture = nullptr;
    }
}

// A power of two has a single bit set, so clearing the lowest one leaves zero: 64 & 63 is 0, while
// 96 & 95 is 64. Zero and negative numbers are refused.
bool powerOfTwo(VxInt32 n) { return n > 0 && (n & (n - 1)) == 0; }

// Object extension (atomics and sectors).

void *objectConstruct(void *object, VxInt32 offset, VxInt32)
{
    VpLightmapData *data = at<VpLightmapData>(object, offset);
    data->flags = 0;
    data->value = 0;
    data->size = 0;
    data->texture = nullptr;
    data->bitmap = nullptr;
    return object;
}

void *objectDestruct(void *object, VxInt32 offset, VxInt32)
{
    VpLightmapData *data = at<VpLightmapData>(object, offset);
    release(data->texture);
    if (data->bitmap != nullptr) {
        VpLightmapTexelBitmapRelease(data->bitmap);
        data->bitmap = nullptr;
    }
    return object;
}

void *objectCopy(void *dst, const void *src, VxInt32 offset, VxInt32 size)
{
    const VpLightmapData *s = at<VpLightmapData>(src, offset);
    // The destination's own references go first, since the assignment below overwrites the
    // pointers. Afterwards both objects share one texture and one bitmap, and each count is raised
    // for the new holder.
    objectDestruct(dst, offset, size);
    VpLightmapData *d = at<VpLightmapData>(dst, offset);
    *d = *s;
    if (d->texture != nullptr) {
        d->texture->refCount++;
    }
    if (d->bitmap != nullptr) {
        d->bitmap->refCount++;
    }
    return dst;
}

VxInt32 objectGetSize(const void *object, VxInt32 offset, VxInt32)
{
    // The flags alone decide the size, not the presence of a texture. With flags set it is 12
    // bytes of chunk header plus 44 of payload, 56 in all.
    return at<VpLightmapData>(object, offset)->flags != 0 ? 12 + objectInnerLength : 0;
}

VxStream *putInner(VxStream *stream, VxInt32 length, const void *data)
{
    if (VxStreamPutChunkHeader(stream, vpID_LIGHTMAPPLUGIN, length, innerVersion, innerBuild) ==
            nullptr ||
        VxStreamWrite(stream, data, VxUInt32(length)) == nullptr) {
        return nullptr;
    }
    return stream;
}

VxStream *objectWrite(VxStream *stream, VxInt32, const void *object, VxInt32 offset, VxInt32)
{
    const VpLightmapData *data = at<VpLightmapData>(object, offset);
    // Zeroed first, so an object without a texture stores size 0 and an empty name, and a short
    // name is followed by zeros.
    VpLightmapChunkInfo info{};
    info.flags = data->flags;
    info.value = data->value;
    if (data->texture != nullptr) {
        info.size = data->size;
        const char *name = data->texture->name;
        // At most one byte less than the field is copied, which leaves the last zero as
        // terminator.
        std::memcpy(info.name, name, strnlen(name, sizeof(info.name) - 1));
    }
    return putInner(stream, objectInnerLength, &info);
}

// Finds the inner chunk of the plugin's type in the sub-chunk's payload
// and reads its first `need` bytes; the whole payload is consumed and
// nothing past it is read.
bool readInner(VxStream *stream, VxInt32 length, void *out, VxUInt32 need)
{
    // A negative length counts as empty; cast directly, -1 would become 4294967295.
    VxPayloadReader r(stream, VxUInt32(length < 0 ? 0 : length));
    VxPayloadReader inner;
    return r.Next(vpID_LIGHTMAPPLUGIN, &inner) && inner.Read(out, need) && inner.Finish() &&
           r.Finish();
}

// Sets the texels of the raster to a black-and-white checkerboard, or to
// white.
void fillTexels(VxRaster *raster, bool checkerboard)
{
    VxImage *image = VxImageCreate(raster->width, raster->height, 32);
    if (image == nullptr) {
        return;
    }
    // If the pixels cannot be allocated, the raster is left as it was and the caller is not told.
    if (VxImageAllocatePixels(image) != nullptr) {
        for (VxInt32 y = 0; y < image->height; y++) {
            // Rows are stepped by stride, which need not equal four bytes times the width.
            VxUInt8 *row = image->pixels + size_t(y) * size_t(image->stride);
            for (VxInt32 x = 0; x < image->width; x++) {
                // The parity of x + y gives squares one texel wide: (0,0) is white, (1,0) black,
                // (1,1) white again.
                const VxUInt8 c = !checkerboard || ((x + y) & 1) == 0 ? 255 : 0;
                row[4 * x + 0] = c;
                row[4 * x + 1] = c;
                row[4 * x + 2] = c;
                row[4 * x + 3] = 255;
            }
        }
        VxRasterSetFromImage(raster, image);
    }
    VxImageDestroy(image);
}

// A reference for the holder to a texture the dictionary may hold: a
// texture made for it stays in the dictionary with the reference it was
// made with.
VxTexture *holderReference(VxTexture *texture, bool madeForDictionary)
{
    if (madeForDictionary) {
        texture->refCount++;
    }
    return texture;
}

// The texture a stored name stands for, with a reference for the data.
VxTexture *resolveName(VpLightmapData *data, const char *name)
{
    // objectWrite stores an empty name for an object without a texture, so this reads back as
    // none.
    if (name[0] == '\0') {
        return nullptr;
    }
    // The dictionary is asked before the file, so objects naming the same lightmap share one
    // texture. Placeholders are added to it too, so a missing file is not tried again for the same
    // name while its placeholder stays there.
    VxTexDictionary *dictionary = VxTexDictionaryGetCurrent();
    if (dictionary != nullptr) {
        if (VxTexture *found = VxTexDictionaryFindNamedTexture(dictionary, name)) {
            found->refCount++;
            return found;
        }
    }
    // An error already pending is set aside before the read and posted again after it, so that
    // discarding the read's own error does not lose it.
    VxError pending;
    VxErrorTake(&pending);
    VxTexture *texture = VxTextureRead(name, nullptr);
    // A missing file is no error here: the placeholder stands in for it.
    VxError missing;
    VxErrorTake(&missing);
    if (pending.code != VX_E_NOERROR) {
        VxErrorPost(&pending);
    }
    if (texture != nullptr) {
        // A texture that the read made and put into the dictionary has the
        // dictionary's reference only; one found elsewhere already has ours.
        return holderReference(texture, texture->dict != nullptr && texture->refCount == 1);
    }
    // A stored size of 0 takes the default, 128 once the module is open. The result is kept in the
    // data, and a size outside 1 to vpLIGHTMAPMAXSIZE yields no placeholder.
    if (data->size == 0) {
        data->size = defaultSize;
    }
    if (data->size <= 0 || data->size > vpLIGHTMAPMAXSIZE) {
        return nullptr;
    }
    VxRaster *raster = VxRasterCreate(data->size, data->size, 0, VxInt32(rasterFormat));
    if (raster == nullptr) {
        return nullptr;
    }
    texture = VxTextureCreate(raster);
    if (texture == nullptr) {
        // No texture took the raster over, so it has to be destroyed here.
        VxRasterDestroy(raster);
        return nullptr;
    }
    // Named before it enters the dictionary so that later lookups find it. objectWrite also takes
    // the name from the texture, so the name of a missing file survives being read and written
    // again.
    VxTextureSetName(texture, name);
    fillTexels(raster, true);
    if (dictionary != nullptr) {
        VxTexDictionaryAddTexture(dictionary, texture);
    }
    // Without a dictionary the reference from creation passes straight to the data.
    return holderReference(texture, dictionary != nullptr);
}

// Reads the data into the record; answers whether a texture resulted.
VxStream *objectReadInto(VxStream *stream, VxInt32 length, VpLightmapData *data, bool *textured)
{
    VpLightmapChunkInfo info{};
    // A failed read returns before the record is touched, so its old texture and values remain.
    if (!readInner(stream, length, &info, sizeof(info))) {
        return nullptr;
    }
    // Ends a stored name that fills the whole field without a terminator.
    info.name[sizeof(info.name) - 1] = '\0';
    data->flags = info.flags;
    data->value = info.value;
    // Must be set before resolveName, which uses the size for a placeholder and may replace 0 with
    // the default.
    data->size = info.size;
    release(data->texture);
    data->texture = resolveName(data, info.name);
    *textured = data->texture != nullptr;
    return stream;
}

VxPipeline *pipeById(VxUInt32 id) { return pipeLookup != nullptr ? pipeLookup(id) : nullptr; }

VxStream *atomicRead(VxStream *stream, VxInt32 length, void *object, VxInt32 offset, VxInt32)
{
    bool textured = false;
    if (objectReadInto(stream, length, at<VpLightmapData>(object, offset), &textured) == nullptr) {
        return nullptr;
    }
    // Without a texture the atomic keeps the pipeline it had. With one, the pipeline becomes null
    // if no lookup is installed.
    if (textured) {
        static_cast<VpAtomic *>(object)->pipeline = VpLightmapGetAtomicPipeline();
    }
    return stream;
}

VxStream *sectorRead(VxStream *stream, VxInt32 length, void *object, VxInt32 offset, VxInt32)
{
    bool textured = false;
    if (objectReadInto(stream, length, at<VpLightmapData>(object, offset), &textured) == nullptr) {
        return nullptr;
    }
    if (textured) {
        static_cast<VpWorldSector *>(object)->pipeline = VpLightmapGetSectorPipeline();
    }
    return stream;
}

// Material extension.

void *materialConstruct(void *object, VxInt32 offset, VxInt32)
{
    // Flags of 0 make materialGetSize answer 0 until a read or a caller sets them.
    VpLightmapMaterialData *data = at<VpLightmapMaterialData>(object, offset);
    data->flags = 0;
    data->real0 = 1.0f;
    data->colour = VxRGBA{255, 255, 255, 255};
    data->real1 = 1.0f;
    data->real2 = 1.0f;
    return object;
}

void *materialCopy(void *dst, const void *src, VxInt32 offset, VxInt32)
{
    *at<VpLightmapMaterialData>(dst, offset) = *at<VpLightmapMaterialData>(src, offset);
    return dst;
}

VxInt32 materialGetSize(const void *object, VxInt32 offset, VxInt32)
{
    return at<VpLightmapMaterialData>(object, offset)->flags != 0 ? 12 + materialInnerLength : 0;
}

VxStream *materialWrite(VxStream *stream, VxInt32, const void *object, VxInt32 offset, VxInt32)
{
    return putInner(stream, materialInnerLength, at<VpLightmapMaterialData>(object, offset));
}

VxStream *materialRead(VxStream *stream, VxInt32 length, void *object, VxInt32 offset, VxInt32)
{
    // Read into a local first, so a failed read leaves the material's data unchanged.
    VpLightmapMaterialData data;
    if (!readInner(stream, length, &data, sizeof(data))) {
        return nullptr;
    }
    *at<VpLightmapMaterialData>(object, offset) = data;
    return stream;
}

// World extension.

void *worldConstruct(void *object, VxInt32 offset, VxInt32)
{
    VpLightmapWorldData *data = at<VpLightmapWorldData>(object, offset);
    data->flags = 0;
    data->value = 0;
    return object;
}

// Nothing is carried over: the destination world keeps its own value and flags.
void *worldCopy(void *dst, const void *, VxInt32, VxInt32) { return dst; }

VxInt32 worldGetSize(const void *object, VxInt32 offset, VxInt32)
{
    // Only a world marked by worldRead, or by a caller through its data, has a size: 12 + 4 = 16
    // bytes.
    return (at<VpLightmapWorldData>(object, offset)->flags & vpLIGHTMAPWORLDFROMSTREAM) != 0
               ? 12 + worldInnerLength
               : 0;
}

VxStream *worldWrite(VxStream *stream, VxInt32, const void *object, VxInt32 offset, VxInt32)
{
    return putInner(stream, worldInnerLength, &at<VpLightmapWorldData>(object, offset)->value);
}

VxStream *worldRead(VxStream *stream, VxInt32 length, void *object, VxInt32 offset, VxInt32)
{
    VxUInt32 value = 0;
    if (!readInner(stream, length, &value, sizeof(value))) {
        return nullptr;
    }
    VpLightmapWorldData *data = at<VpLightmapWorldData>(object, offset);
    data->value = value;
    // Set with OR, so other flags stay. This mark is what makes worldGetSize count the value for
    // writing.
    data->flags |= vpLIGHTMAPWORLDFROMSTREAM;
    return stream;
}

// The white texture the lightmap pipes draw an untextured base with.
VxTexture *createFallbackTexture()
{
    VxRaster *raster = VxRasterCreate(fallbackSize, fallbackSize, 0, VxInt32(rasterFormat));
    if (raster == nullptr) {
        return nullptr;
    }
    VxTexture *texture = VxTextureCreate(raster);
    if (texture == nullptr) {
        VxRasterDestroy(raster);
        return nullptr;
    }
    fillTexels(raster, false);
    return texture;
}

void *moduleOpen(void *globals, VxInt32, VxInt32)
{
    // Every open resets the style and default size, even when the module is already open. The
    // raster format is reset on attaching instead.
    styleFlags = 3;
    defaultSize = 128;
    // Without a device that makes textures the pipes draw untextured bases.
    if (fallbackTexture == nullptr) {
        fallbackTexture = createFallbackTexture();
    }
    openCount++;
    return globals;
}

void *moduleClose(void *globals, VxInt32, VxInt32)
{
    if (openCount > 0) {
        openCount--;
    }
    // The fallback texture lasts until the last close: after two opens, the first close keeps it
    // and the second releases it.
    if (openCount == 0) {
        release(fallbackTexture);
    }
    return globals;
}

// The distinct lightmap textures of a world's sectors and of the atomics
// tied to them, in first-seen order.
struct TextureCollector {
    VxGrowList *list;
    bool failed = false;

    void add(VxTexture *texture)
    {
        // Once an entry could not be added, later textures are ignored. The walk over the world
        // still runs to its end, and collectWorldTextures then drops the list.
        if (texture == nullptr || failed) {
            return;
        }
        const VxInt32 n = VxGrowListGetCount(list);
        // Fetched anew on each call, so no pointer into the list is held across an addition that
        // may move its storage.
        auto **entries = static_cast<VxTexture **>(VxGrowListGetData(list));
        for (VxInt32 i = 0; i < n; i++) {
            if (entries[i] == texture) {
                return;
            }
        }
        auto **slot = static_cast<VxTexture **>(VxGrowListAddEntry(list));
        if (slot == nullptr) {
            failed = true;
            return;
        }
        *slot = texture;
    }
};

VpAtomic *collectAtomic(VpAtomic *atomic, void *data)
{
    static_cast<TextureCollector *>(data)->add(VpLightmapAtomicGetTexture(atomic));
    return atomic;
}

VpWorldSector *collectSector(VpWorldSector *sector, void *data)
{
    static_cast<TextureCollector *>(data)->add(VpLightmapSectorGetTexture(sector));
    // An atomic reached through several sectors does no harm, since add skips a texture already
    // listed.
    VpSectorEachAtomic(sector, collectAtomic, data);
    return sector;
}

// Answers the list (to be destroyed by the caller), or null.
VxGrowList *collectWorldTextures(VpWorld *world)
{
    TextureCollector collector{VxGrowListCreate(sizeof(VxTexture *))};
    if (collector.list == nullptr) {
        return nullptr;
    }
    VpWorldEachSector(world, collectSector, &collector);
    // A partial list is destroyed, so callers get either every distinct texture or null.
    if (collector.failed) {
        VxGrowListDestroy(collector.list);
        return nullptr;
    }
    return collector.list;
}

template <typename T>
T *setTexture(T *object, VxInt32 offset, VxTexture *texture)
{
    // The checks come before anything is released, so a refused texture leaves the old one in
    // place. 128 by 128 passes; 128 by 64 and 96 by 96 are refused. A null texture is accepted and
    // clears the data.
    if (texture != nullptr) {
        const VxRaster *raster = texture->raster;
        if (raster == nullptr || raster->width != raster->height || !powerOfTwo(raster->width)) {
            return nullptr;
        }
    }
    VpLightmapData *data = at<VpLightmapData>(object, offset);
    release(data->texture);
    // The count is not raised, so the data takes over the caller's reference and gives it up in a
    // later release.
    data->texture = texture;
    data->size = texture != nullptr ? texture->raster->width : 0;
    return object;
}

} // namespace

void _vpLightmapSetPipeLookup(VpLightmapPipeLookup lookup) { pipeLookup = lookup; }

VxTexture *VpLightmapFallbackTexture() { return fallbackTexture; }

VxBool VpLightmapPluginAttach()
{
    // Each step returns 0 at the first failure, and registrations made before it are not undone.
    // The extension is added before its stream functions for each type.
    openCount = 0;
    if (VxEngineRegisterPlugin(0, vpID_LIGHTMAPPLUGIN, moduleOpen, moduleClose) < 0) {
        return 0;
    }
    atomicOffset = VpAtomicAddExtension(sizeof(VpLightmapData), vpID_LIGHTMAPPLUGIN,
                                        objectConstruct, objectDestruct, objectCopy);
    if (atomicOffset < 0 || VpAtomicAddExtensionStream(vpID_LIGHTMAPPLUGIN, atomicRead, objectWrite,
                                                       objectGetSize) < 0) {
        return 0;
    }
    sectorOffset = VpSectorAddExtension(sizeof(VpLightmapData), vpID_LIGHTMAPPLUGIN,
                                        objectConstruct, objectDestruct, objectCopy);
    if (sectorOffset < 0 || VpSectorAddExtensionStream(vpID_LIGHTMAPPLUGIN, sectorRead, objectWrite,
                                                       objectGetSize) < 0) {
        return 0;
    }
    // Worlds, like materials below, need no destructor because their data holds no references.
    worldOffset = VpWorldAddExtension(sizeof(VpLightmapWorldData), vpID_LIGHTMAPPLUGIN,
                                      worldConstruct, nullptr, worldCopy);
    if (worldOffset < 0 ||
        VpWorldAddExtensionStream(vpID_LIGHTMAPPLUGIN, worldRead, worldWrite, worldGetSize) < 0) {
        return 0;
    }
    materialOffset = VpMaterialAddExtension(sizeof(VpLightmapMaterialData), vpID_LIGHTMAPPLUGIN,
                                            materialConstruct, nullptr, materialCopy);
    if (materialOffset < 0 || VpMaterialAddExtensionStream(vpID_LIGHTMAPPLUGIN, materialRead,
                                                           materialWrite, materialGetSize) < 0) {
        return 0;
    }
    // Attaching resets the format, so a call to VpLightmapSetRasterFormat takes lasting effect
    // only after it.
    rasterFormat = 0x2504;
    return 1;
}

VpLightmapTexelBitmap *VpLightmapTexelBitmapCreate(VxInt32 width, VxInt32 height)
{
    if (width < 0 || height < 0) {
        return nullptr;
    }
    // One bit per texel, rounded up to whole bytes: 10 by 10 is 100 bits, and 107 / 8 gives 13
    // bytes. A zero dimension gives a valid bitmap without bits.
    const size_t bytes = (size_t(width) * size_t(height) + 7) / 8;
    auto *bitmap =
        static_cast<VpLightmapTexelBitmap *>(_vxMalloc(sizeof(VpLightmapTexelBitmap) + bytes));
    if (bitmap == nullptr) {
        return nullptr;
    }
    bitmap->refCount = 1;
    // The bits lie directly behind the header in the same allocation, so a single free releases
    // both.
    bitmap->bits = reinterpret_cast<VxUInt8 *>(bitmap + 1);
    std::memset(bitmap->bits, 0, bytes);
    return bitmap;
}

VxBool VpLightmapTexelBitmapRelease(VpLightmapTexelBitmap *bitmap)
{
    // The last reference frees the bitmap. The result is 1 either way, so it does not tell whether
    // the bitmap still exists.
    if (--bitmap->refCount <= 0) {
        _vxFree(bitmap);
    }
    return 1;
}

VxTexture *VpLightmapAtomicGetTexture(const VpAtomic *atomic)
{
    // The pointer is lent: a caller that keeps it must raise the count itself.
    return at<VpLightmapData>(atomic, atomicOffset)->texture;
}

VxTexture *VpLightmapSectorGetTexture(const VpWorldSector *sector)
{
    return at<VpLightmapData>(sector, sectorOffset)->texture;
}

VpAtomic *VpLightmapAtomicSetTexture(VpAtomic *atomic, VxTexture *texture)
{
    return setTexture(atomic, atomicOffset, texture);
}

VpWorldSector *VpLightmapSectorSetTexture(VpWorldSector *sector, VxTexture *texture)
{
    return setTexture(sector, sectorOffset, texture);
}

VxBool VpLightmapSetWorldStyle(VxUInt32 style, VpWorld *world)
{
    if (world != nullptr) {
        // Style bit 4 picks nearest filtering whatever the raster format. Otherwise the module's
        // current format decides on mipmapping, not the format of each texture.
        const VxUInt32 mode = (style & 4) != 0                             ? vxFILTERNEAREST
                              : (rasterFormat & vxRASTERFORMATMIPMAP) != 0 ? vxFILTERLINEARMIPLINEAR
                                                                           : vxFILTERLINEAR;
        VxGrowList *list = collectWorldTextures(world);
        if (list != nullptr) {
            const VxInt32 n = VxGrowListGetCount(list);
            auto **textures = static_cast<VxTexture **>(VxGrowListGetData(list));
            for (VxInt32 i = 0; i < n; i++) {
                // Only the low byte, the filter, is replaced; the addressing bits above it stay,
                // so 0x3306 keeps 0x3300.
                textures[i]->filterAddressing = (textures[i]->filterAddressing & ~0xFFu) | mode;
            }
            VxGrowListDestroy(list);
        }
    }
    // The style is stored and 1 returned even when there is no world or its textures could not be
    // collected.
    styleFlags = style;
    return 1;
}

VxUInt32 VpLightmapGetWorldStyle() { return styleFlags; }

VxInt32 VpLightmapCountWorldTextures(VpWorld *world)
{
    VxGrowList *list = collectWorldTextures(world);
    // A failed collection also counts as 0, so the result cannot be told from a world without
    // lightmaps.
    if (list == nullptr) {
        return 0;
    }
    const VxInt32 n = VxGrowListGetCount(list);
    VxGrowListDestroy(list);
    return n;
}

VxUInt32 VpLightmapGetRasterFormat() { return rasterFormat; }

VxBool VpLightmapSetRasterFormat(VxUInt32 flags)
{
    // Rasters that already exist keep their format. The new one applies to those created later and
    // to the filter chosen by the next VpLightmapSetWorldStyle.
    rasterFormat = flags;
    return 1;
}

// Looked up on each call, so a newly installed lookup takes effect at once.
VxPipeline *VpLightmapGetAtomicPipeline() { return pipeById(0x11004); }
VxPipeline *VpLightmapGetSectorPipeline() { return pipeById(0x11005); }

// Gives direct access to the record. A texture written through it bypasses the size checks and
// reference handling of VpLightmapAtomicSetTexture.
VpLightmapData *_vpLightmapAtomicGetData(const VpAtomic *atomic)
{
    return at<VpLightmapData>(atomic, atomicOffset);
}

VpLightmapData *_vpLightmapSectorGetData(const VpWorldSector *sector)
{
    return at<VpLightmapData>(sector, sectorOffset);
}

VpLightmapMaterialData *_vpLightmapMaterialGetData(const VpMaterial *material)
{
    return at<VpLightmapMaterialData>(material, materialOffset);
}

VpLightmapWorldData *_vpLightmapWorldGetData(const VpWorld *world)
{
    return at<VpLightmapWorldData>(world, worldOffset);
}
