/*
 * Implements the engine's standard-function slots with rasters kept in ordinary heap memory, so
 * that tests can record, refuse and steer what the engine asks of its device. ObjDevice::install()
 * stores the functions in ourGlobals; the engine then reaches them through the slots, and they
 * consult the static switches of ObjDevice and append to its log. A raster with storage has one
 * block: its mip levels from largest to smallest, then 1024 bytes for a palette. levelOffset() is
 * how the lock, copy and native stream functions find their place in that block. ObjTest resets
 * and installs this per test and answers image reads from fakeFiles.
 */
#include "objdevice.h"

#include <cstring>

#include "vxcamera.h"
#include "vxtexture.h"

namespace vxtest {

// Looked up at call time, so a test can refuse a slot in mid-run and must clear it to get the
// function back. Raster destroy, raster unlock and the palette functions do not look here, so
// cleaning up works while other slots are refused.
std::set<VxInt32> ObjDevice::refused;
std::vector<std::string> ObjDevice::log;
VxInt32 ObjDevice::wantWidth = 0;
VxInt32 ObjDevice::wantHeight = 0;
bool ObjDevice::palettiseTextures = true;
bool ObjDevice::mipmapsAllowed = true;
std::map<std::string, FakeFile> fakeFiles;
std::vector<std::string> fakeReads;

namespace {

// Without the 0x80 format bit a raster has one level whatever its size. With it the longer side is
// halved down to 1: a 4x1 raster has three levels, 4x1, 2x1 and 1x1.
VxInt32 levelsOf(const VxRaster *r)
{
    if (!(r->cFormat & 0x80)) {
        return 1;
    }
    VxInt32 n = 1;
    for (VxInt32 s = r->originalWidth > r->originalHeight ? r->originalWidth : r->originalHeight;
         s > 1; s >>= 1) {
        n++;
    }
    return n;
}

// A 4-bit raster spends a whole byte on each index, as an 8-bit one does, so no code here packs
// two pixels into a byte.
VxInt32 bppOf(const VxRaster *r) { return r->depth == 32 ? 4 : 1; }
// The shorter side reaches 1 before the longer one and must stay there; a plain shift would give 0
// and an empty level.
VxInt32 levelSide(VxInt32 side, VxInt32 level) { return side >> level > 0 ? side >> level : 1; }

// Sums the sizes of the levels before this one. In a 4x4 32-bit mip raster level 2 starts at 64 +
// 16 = 80, and passing levelsOf(r), here 3, gives 84, the end of the pixels, where the palette
// begins. It uses the original sizes because a lock changes width and height.
size_t levelOffset(const VxRaster *r, VxInt32 level)
{
    size_t offset = 0;
    for (VxInt32 i = 0; i < level; i++) {
        offset += size_t(levelSide(r->originalWidth, i)) * size_t(bppOf(r)) *
                  size_t(levelSide(r->originalHeight, i));
    }
    return offset;
}

bool palettised(const VxRaster *r) { return (r->cFormat & 0x60) != 0; }

// Returns 0 from the function it stands in, so it has to come first: a refused call then leaves
// its outputs, the raster and the log as they were.
#define REFUSE(slot)                      \
    if (ObjDevice::refused.count(slot)) { \
        return 0;                         \
    }

VxBool rasterCreate(void *, void *raster, VxInt32 flags)
{
    REFUSE(vxSTANDARDRASTERCREATE);
    auto *r = static_cast<VxRaster *>(raster);
    // The flags word carries three fields: 0x9004 gives type 4, no flags and format 0x90.
    // nativeWrite packs type and format the same way so that they can pass through here again.
    r->cType = VxUInt8(flags & 7);
    r->cFlags = VxUInt8(flags & 0xF8);
    r->cFormat = VxUInt8(flags >> 8);
    // A raster with a zero side gets no storage. Setting the flag here also tells rasterDestroy
    // that there is no block to free.
    if (r->width == 0 || r->height == 0) {
        r->cFlags |= vxRASTERDONTALLOCATE;
    }
    if (r->depth == 0) {
        r->depth = (r->cFormat & 0x40) ? 4 : (r->cFormat & 0x20) ? 8 : 32;
    }
    // rasterLock overwrites width, height and stride with those of the locked level; these copies
    // let rasterUnlock put them back and keep levelOffset() stable.
    r->originalWidth = r->width;
    r->originalHeight = r->height;
    r->stride = r->width * bppOf(r);
    r->originalStride = r->stride;
    if (r->cFlags & vxRASTERDONTALLOCATE) {
        return 1;
    }
    // The extra 1024 bytes hold 256 palette entries of 4 bytes and are reserved for 32-bit rasters
    // too. A 2x2 32-bit raster without mip levels takes 16 + 1024 = 1040 bytes.
    size_t bytes = levelOffset(r, levelsOf(r)) + 1024;
    r->originalPixels = static_cast<VxUInt8 *>(_vxCalloc(1, bytes));
    return r->originalPixels != nullptr;
}

// Frees the pixel block and nothing else; the raster struct itself is not released here.
VxBool rasterDestroy(void *, void *raster, VxInt32)
{
    auto *r = static_cast<VxRaster *>(raster);
    if (!(r->cFlags & vxRASTERDONTALLOCATE) && r->originalPixels != nullptr) {
        _vxFree(r->originalPixels);
    }
    return 1;
}

VxBool rasterLock(void *out, void *raster, VxInt32 number)
{
    REFUSE(vxSTANDARDRASTERLOCK);
    auto *r = static_cast<VxRaster *>(raster);
    // The level sits above the low byte: 0x0201 asks for level 2 in mode 1.
    VxInt32 level = number >> 8, mode = number & 0xFF;
    // Logged before the range check, so a lock that fails for its level or for lack of storage
    // still shows up; a refused one does not.
    ObjDevice::log.push_back("lock " + std::to_string(level) + " " + std::to_string(mode));
    if (level >= levelsOf(r) || r->originalPixels == nullptr) {
        return 0;
    }
    // Until the unlock the raster describes the locked level: an 8x8 raster locked at level 1
    // reads as 4x4. Code that copies through cpPixels depends on the matching stride.
    r->width = levelSide(r->originalWidth, level);
    r->height = levelSide(r->originalHeight, level);
    r->stride = r->width * bppOf(r);
    r->cpPixels = r->originalPixels + levelOffset(r, level);
    // Mode bit 1 becomes flag 0x04, which rasterUnlock takes to mean the pixels were written and
    // rasterFromImage takes to mean a write lock is already held.
    r->privateFlags |= VxUInt8(((mode & 1) ? 0x04 : 0) | ((mode & 2) ? 0x02 : 0));
    *static_cast<VxUInt8 **>(out) = r->cpPixels;
    return 1;
}

VxBool rasterUnlock(void *, void *raster, VxInt32)
{
    auto *r = static_cast<VxRaster *>(raster);
    // Must be read before the flags are cleared below, or no unlock would ever start mip
    // generation.
    bool wrote = (r->privateFlags & 0x04) != 0;
    r->width = r->originalWidth;
    r->height = r->originalHeight;
    r->stride = r->originalStride;
    r->cpPixels = nullptr;
    r->privateFlags &= VxUInt8(~0x26);
    ObjDevice::log.push_back("unlock");
    // Needs both bits, 0x80 for having levels and 0x10 for filling them from level 0. It runs
    // after the sizes are restored, since generation starts from the full-size raster.
    if (wrote && (r->cFormat & 0x90) == 0x90) {
        ObjDevice::log.push_back("generate");
        _vxTextureRasterGenerateMipmaps(r, nullptr);
    }
    return 1;
}

// Fails for a raster without palette bits, although the space after its levels exists, and for one
// without storage.
VxBool paletteLock(void *out, void *raster, VxInt32)
{
    auto *r = static_cast<VxRaster *>(raster);
    if (!palettised(r) || r->originalPixels == nullptr) {
        return 0;
    }
    r->palette = r->originalPixels + levelOffset(r, levelsOf(r));
    *static_cast<VxUInt8 **>(out) = r->palette;
    return 1;
}

VxBool paletteUnlock(void *, void *, VxInt32) { return 1; }

VxBool numLevels(void *out, void *raster, VxInt32)
{
    REFUSE(vxSTANDARDRASTERGETMIPLEVELS);
    *static_cast<VxInt32 *>(out) = levelsOf(static_cast<VxRaster *>(raster));
    return 1;
}

// Returns a pointer to four colour bytes, either in the pixel row or in the palette, so the caller
// can copy them without knowing the image's depth.
const VxUInt8 *imageColour(const VxImage *image, VxInt32 x, VxInt32 y)
{
    const VxUInt8 *row = image->pixels + size_t(y) * size_t(image->stride);
    return image->depth == 32 ? row + 4 * x : image->palette + 4 * row[x];
}

// Copies an image into the level that is locked, or into level 0 if the raster is not locked for
// writing. Sizes need not agree: the overlap is copied and the rest of the raster keeps its
// contents.
VxBool rasterFromImage(void *raster, void *img, VxInt32)
{
    REFUSE(vxSTANDARDRASTERSETIMAGE);
    auto *r = static_cast<VxRaster *>(raster);
    auto *image = static_cast<VxImage *>(img);
    bool locked = false;
    // A caller filling mip levels one by one arrives with its own write lock. Taking another would
    // move cpPixels back to level 0, and releasing the caller's lock here would end it too early,
    // hence the flag.
    if (!(r->privateFlags & 0x04)) {
        if (VxRasterLock(r, 0, 1) == nullptr) {
            return 0;
        }
        locked = true;
    }
    // After the lock these are the sizes of the level, so the log shows which level was filled.
    ObjDevice::log.push_back("write " + std::to_string(r->width) + "x" + std::to_string(r->height));
    bool ok = true;
    VxInt32 w = r->width < image->width ? r->width : image->width;
    VxInt32 h = r->height < image->height ? r->height : image->height;
    if (palettised(r)) {
        // A 32-bit image has no indices to store, so it is turned down. The function carries on to
        // the end instead of returning, because a lock taken above must still be released.
        ok = image->depth != 32;
        if (ok) {
            VxUInt8 *pal = r->originalPixels + levelOffset(r, levelsOf(r));
            // 4 << depth is 64 bytes for 16 entries and 1024 for 256.
            std::memcpy(pal, image->palette, size_t(4) << image->depth);
            for (VxInt32 y = 0; y < h; y++) {
                std::memcpy(r->cpPixels + size_t(y) * size_t(r->stride),
                            image->pixels + size_t(y) * size_t(image->stride), size_t(w));
            }
        }
    } else {
        for (VxInt32 y = 0; y < h; y++) {
            for (VxInt32 x = 0; x < w; x++) {
                std::memcpy(r->cpPixels + size_t(y) * size_t(r->stride) + 4 * size_t(x),
                            imageColour(image, x, y), 4);
            }
        }
    }
    if (locked) {
        VxRasterUnlock(r);
    }
    return ok;
}

// Copies pixels out without a lock, reading the parent's storage directly at the raster's offset,
// which lets a sub-raster see its own part. Only level 0 is read.
VxBool imageFromRaster(void *img, void *raster, VxInt32)
{
    REFUSE(vxSTANDARDIMAGEGETRASTER);
    auto *r = static_cast<VxRaster *>(raster);
    auto *image = static_cast<VxImage *>(img);
    VxRaster *top = r->parent;
    if (top->originalPixels == nullptr) {
        return 0;
    }
    VxInt32 w = r->width < image->width ? r->width : image->width;
    VxInt32 h = r->height < image->height ? r->height : image->height;
    const VxUInt8 *pal = top->originalPixels + levelOffset(top, levelsOf(top));
    for (VxInt32 y = 0; y < h; y++) {
        for (VxInt32 x = 0; x < w; x++) {
            // For a sub-raster at offset (1, 2) of an 8-wide 32-bit parent, pixel (0, 0) lies at 2
            // * 32 + 1 * 4 = 68. The original stride is used because a lock could have changed the
            // current one.
            size_t at = size_t(y + r->nOffsetY) * size_t(top->originalStride) +
                        size_t(x + r->nOffsetX) * size_t(bppOf(top));
            const VxUInt8 *src = top->originalPixels + at;
            VxUInt8 *dst = image->pixels + size_t(y) * size_t(image->stride);
            if (image->depth == 32) {
                // A 32-bit image receives real colours, so indices of a palettised raster are
                // looked up here.
                std::memcpy(dst + 4 * x, palettised(top) ? pal + 4 * src[0] : src, 4);
            } else {
                dst[x] = src[0];
            }
        }
    }
    if (image->depth != 32 && image->palette != nullptr && palettised(top)) {
        std::memcpy(image->palette, pal, size_t(4) << image->depth);
    }
    return 1;
}

// Answers which size and format a raster for this image should have; it fills in the fields and
// allocates nothing. A width or height forced by the test replaces the image's own, each
// independently of the other.
VxBool findFormat(void *raster, void *img, VxInt32 flags)
{
    REFUSE(vxSTANDARDIMAGEFINDRASTERFORMAT);
    auto *r = static_cast<VxRaster *>(raster);
    auto *image = static_cast<VxImage *>(img);
    r->width = ObjDevice::wantWidth != 0 ? ObjDevice::wantWidth : image->width;
    r->height = ObjDevice::wantHeight != 0 ? ObjDevice::wantHeight : image->height;
    r->cType = VxUInt8(flags & 7);
    r->cFlags = VxUInt8(flags & 0xF8);
    // Only the two mip bits of the request survive; palette bits are decided below from the
    // image's depth, not from what the caller asked for.
    VxUInt8 format = ObjDevice::mipmapsAllowed ? VxUInt8((flags >> 8) & 0x90) : 0;
    if (ObjDevice::palettiseTextures && image->depth == 8) {
        format |= 0x20;
    } else if (ObjDevice::palettiseTextures && image->depth == 4) {
        format |= 0x40;
    }
    r->cFormat = format;
    r->depth = (format & 0x40) ? 4 : (format & 0x20) ? 8 : 32;
    return 1;
}

// Records the call before looking at refused, so unlike functions using REFUSE a refused call is
// still in the log.
VxBool logged(const char *what, VxInt32 slot)
{
    ObjDevice::log.push_back(what);
    return ObjDevice::refused.count(slot) ? 0 : 1;
}

VxBool cameraBegin(void *, void *, VxInt32) { return logged("begin", 1); }
VxBool cameraEnd(void *, void *, VxInt32) { return logged("end", 10); }
// Logs a different word for a zero-width raster with flag 0x80, so a test can tell from the log
// which kind of raster became the context.
VxBool setContext(void *, void *r, VxInt32)
{
    return logged(
        static_cast<VxRaster *>(r)->cFlags & 0x80 && static_cast<VxRaster *>(r)->width == 0
            ? "context base"
            : "context",
        11);
}
VxBool subRaster(void *, void *, VxInt32) { return logged("subraster", 12); }
VxBool rasterClear(void *, void *, VxInt32) { return logged("clear", 14); }
VxBool showRaster(void *, void *, VxInt32) { return logged("show", 20); }
VxBool textureSetRaster(void *t, void *r, VxInt32)
{
    if (ObjDevice::refused.count(8)) {
        return 0;
    }
    static_cast<VxTexture *>(t)->raster = static_cast<VxRaster *>(r);
    return 1;
}

// Native texture: width, height, depth, create flags, name, mask, filter
// word, level-0 pixels, then 1024 palette bytes when palettised.
struct NativeHeader {
    VxInt32 width, height, depth, flags;
    char name[32];
    char mask[32];
    VxUInt32 filterAddressing;
};

// Must match what nativeWrite puts out byte for byte. Lower mip levels are not part of it: a 4x1
// 32-bit raster gives 84 + 16 = 100 whether or not it has them.
VxUInt32 nativeBytes(const VxRaster *r)
{
    return VxUInt32(sizeof(NativeHeader)) + VxUInt32(r->originalStride * r->originalHeight) +
           (palettised(r) ? 1024u : 0u);
}

VxBool nativeSize(void *out, void *texture, VxInt32)
{
    REFUSE(vxSTANDARDNATIVETEXTUREGETSIZE);
    *static_cast<VxUInt32 *>(out) = nativeBytes(static_cast<VxTexture *>(texture)->raster);
    return 1;
}

VxBool nativeWrite(void *stream, void *texture, VxInt32)
{
    REFUSE(vxSTANDARDNATIVETEXTUREWRITE);
    auto *t = static_cast<VxTexture *>(texture);
    const VxRaster *r = t->raster;
    NativeHeader h{r->originalWidth,
                   r->originalHeight,
                   r->depth,
                   (VxInt32(r->cFormat) << 8) | r->cType,
                   {},
                   {},
                   t->filterAddressing};
    std::memcpy(h.name, t->name, 32);
    std::memcpy(h.mask, t->mask, 32);
    auto *s = static_cast<VxStream *>(stream);
    // Rows have no padding between them, so level 0 goes out as a single run of stride times
    // height bytes.
    if (VxStreamWrite(s, &h, sizeof(h)) == nullptr ||
        VxStreamWrite(s, r->originalPixels, VxUInt32(r->originalStride * r->originalHeight)) ==
            nullptr) {
        return 0;
    }
    return !palettised(r) ||
           VxStreamWrite(s, r->originalPixels + levelOffset(r, levelsOf(r)), 1024) != nullptr;
}

// Builds a raster from the header, fills it straight from the stream and wraps it in a texture.
// The output is null on failure after the refusal check, and whatever was created by then is
// destroyed.
VxBool nativeRead(void *stream, void *out, VxInt32 length)
{
    REFUSE(vxSTANDARDNATIVETEXTUREREAD);
    auto **texture = static_cast<VxTexture **>(out);
    *texture = nullptr;
    auto *s = static_cast<VxStream *>(stream);
    NativeHeader h;
    if (VxUInt32(length) < sizeof(h) || VxStreamRead(s, &h, sizeof(h)) != sizeof(h)) {
        return 0;
    }
    // A zero side would give a raster without storage, and the upper bound keeps level 0 to at
    // most 1024 * 1024 * 4 bytes, well within 32 bits.
    if (h.width <= 0 || h.height <= 0 || h.width > 1024 || h.height > 1024) {
        return 0;
    }
    VxRaster *r = VxRasterCreate(h.width, h.height, h.depth, h.flags);
    if (r == nullptr) {
        return 0;
    }
    // Only a texture raster has pixels to read into.
    VxUInt32 n = VxUInt32(r->originalStride * r->originalHeight);
    // The order matters: storage and length are checked before the read touches the pixels, and a
    // short read counts as failure.
    bool ok = r->originalPixels != nullptr && VxUInt32(length) >= sizeof(h) + n &&
              VxStreamRead(s, r->originalPixels, n) == n;
    if (ok && palettised(r)) {
        ok = VxStreamRead(s, r->originalPixels + levelOffset(r, levelsOf(r)), 1024) == 1024;
    }
    // Once this succeeds the raster belongs to the texture. Until then nobody else holds it, so
    // the failure path has to destroy it.
    VxTexture *t = ok ? VxTextureCreate(r) : nullptr;
    if (t == nullptr) {
        VxRasterDestroy(r);
        return 0;
    }
    // Both names come from the stream and might fill their 32 bytes, so they are ended before
    // being used as strings.
    h.name[31] = h.mask[31] = '\0';
    VxTextureSetName(t, h.name);
    VxTextureSetMaskName(t, h.mask);
    t->filterAddressing = h.filterAddressing;
    *texture = t;
    return 1;
}

} // namespace

// The settings are static and would carry over from one test to the next. fakeFiles and fakeReads
// are not touched; ObjTest::SetUp() clears those.
void ObjDevice::reset()
{
    refused.clear();
    log.clear();
    wantWidth = wantHeight = 0;
    palettiseTextures = true;
    mipmapsAllowed = true;
}

// Overwrites the slots named below; the others keep the functions they had.
void ObjDevice::install()
{
    VxStandardFunction *s = ourGlobals.standardFunctions.slot;
    s[vxSTANDARDCAMERABEGINUPDATE] = cameraBegin;
    s[vxSTANDARDCAMERAENDUPDATE] = cameraEnd;
    s[vxSTANDARDRASTERCREATE] = rasterCreate;
    s[vxSTANDARDRASTERDESTROY] = rasterDestroy;
    s[vxSTANDARDIMAGEGETRASTER] = imageFromRaster;
    s[vxSTANDARDRASTERSETIMAGE] = rasterFromImage;
    s[vxSTANDARDTEXTURESETRASTER] = textureSetRaster;
    s[vxSTANDARDIMAGEFINDRASTERFORMAT] = findFormat;
    s[vxSTANDARDSETRASTERCONTEXT] = setContext;
    s[vxSTANDARDRASTERSUBRASTER] = subRaster;
    s[vxSTANDARDRASTERCLEAR] = rasterClear;
    s[vxSTANDARDRASTERLOCK] = rasterLock;
    s[vxSTANDARDRASTERUNLOCK] = rasterUnlock;
    s[vxSTANDARDRASTERSHOWRASTER] = showRaster;
    s[vxSTANDARDRASTERLOCKPALETTE] = paletteLock;
    s[vxSTANDARDRASTERUNLOCKPALETTE] = paletteUnlock;
    s[vxSTANDARDNATIVETEXTUREGETSIZE] = nativeSize;
    s[vxSTANDARDNATIVETEXTUREREAD] = nativeRead;
    s[vxSTANDARDNATIVETEXTUREWRITE] = nativeWrite;
    s[vxSTANDARDRASTERGETMIPLEVELS] = numLevels;
}

// Builds a new image that the caller owns, or returns null with nothing left allocated. The name
// is recorded first, so lookups that find no file can be seen as well.
VxImage *fakeRead(const char *name)
{
    fakeReads.push_back(name);
    auto it = fakeFiles.find(name);
    if (it == fakeFiles.end()) {
        return nullptr;
    }
    const FakeFile &f = it->second;
    VxImage *image = VxImageCreate(f.width, f.height, f.depth);
    if (image == nullptr || VxImageAllocatePixels(image) == nullptr) {
        if (image != nullptr) {
            VxImageDestroy(image);
        }
        return nullptr;
    }
    VxInt32 rowBytes = f.width * (f.depth == 32 ? 4 : 1);
    for (VxInt32 y = 0; y < f.height; y++) {
        // Copied row by row because the stored rows are packed while the image's stride may be
        // wider.
        std::memcpy(image->pixels + size_t(y) * size_t(image->stride),
                    f.pixels.data() + size_t(y) * size_t(rowBytes), size_t(rowBytes));
    }
    if (!f.palette.empty()) {
        std::memcpy(image->palette, f.palette.data(), f.palette.size());
    }
    return image;
}

VxBool fakeExists(const char *name) { return fakeFiles.count(name) != 0 ? 1 : 0; }

// Repeats one colour w * h times as 32-bit pixels; there is no palette.
FakeFile solidFile(VxInt32 w, VxInt32 h, VxRGBA colour)
{
    FakeFile f{w, h, 32, {}, {}};
    for (VxInt32 i = 0; i < w * h; i++) {
        f.pixels.insert(f.pixels.end(), {colour.red, colour.green, colour.blue, colour.alpha});
    }
    return f;
}

// Runs through the palette over and over, without starting afresh on a new row: with three colours
// and width 4 the rows begin 0, 1, 2. The palette must not be empty, as its size is the divisor.
FakeFile indexedFile(VxInt32 w, VxInt32 h, VxInt32 depth, const std::vector<VxRGBA> &palette)
{
    FakeFile f{w, h, depth, {}, {}};
    for (VxInt32 i = 0; i < w * h; i++) {
        f.pixels.push_back(VxUInt8(i % palette.size()));
    }
    // Fills the palette up to its full length with zero entries, since fakeRead copies it whole;
    // three colours at depth 8 leave 253 of them.
    for (VxInt32 i = 0; i < (1 << depth); i++) {
        VxRGBA c = i < VxInt32(palette.size()) ? palette[size_t(i)] : VxRGBA{0, 0, 0, 0};
        f.palette.insert(f.palette.end(), {c.red, c.green, c.blue, c.alpha});
    }
    return f;
}

// The base fixture goes first, because install() replaces slots in the engine globals it prepares.
// The file interface is saved before exists is replaced, so TearDown() can put it back.
void ObjTest::SetUp()
{
    EngineTest::SetUp();
    ObjDevice::reset();
    ObjDevice::install();
    fakeFiles.clear();
    fakeReads.clear();
    savedFiles = ourGlobals.fileInterface;
    ourGlobals.fileInterface.exists = fakeExists;
}

void ObjTest::TearDown()
{
    // Restored before the base fixture shuts down, so that its TearDown() meets the interface it
    // set up.
    ourGlobals.fileInterface = savedFiles;
    EngineTest::TearDown();
}

} // namespace vxtest
