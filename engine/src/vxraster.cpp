#include "vxraster.h"

#include <cstring>

#include "plcore/vxengine.h"
#include "plcore/vxresource.h"
#include "vxcoremodules.h"
#include "vximage.h"

VxPluginRegistry rasterTKList = VxPluginRegistryInit(sizeof(VxRaster));

static_assert(sizeof(_VxRasterModuleBlock) <= vxRASTERMODULEBLOCKSIZE);

namespace {

VxInt32 rasterBlockOffset = -1;
VxInt32 rasterModuleOpens = 0;
VxInt32 rastersPerBlock = 128;
VxInt32 rasterBlocksAhead = 1;
VxFreeList rasterListRecord;

_VxRasterModuleBlock &rasterBlock()
{
    return *_vxEngineBlockAs<_VxRasterModuleBlock>(rasterBlockOffset);
}

VxStandardFunction standard(VxInt32 slot) { return ourGlobals.standardFunctions.slot[slot]; }

} // namespace

VxRaster *VxRasterCreate(VxInt32 width, VxInt32 height, VxInt32 depth, VxInt32 flags)
{
    if (rasterModuleOpens <= 0) {
        return nullptr;
    }
    auto *raster = static_cast<VxRaster *>(_vxFreeListEntryAlloc(rasterBlock().freeList));
    if (raster == nullptr) {
        return nullptr;
    }
    std::memset(raster, 0, sizeof(VxRaster));
    raster->width = width;
    raster->height = height;
    raster->depth = depth;
    raster->parent = raster;
    if (!standard(vxSTANDARDRASTERCREATE)(nullptr, raster, flags)) {
        _vxFreeListEntryFree(rasterBlock().freeList, raster);
        return nullptr;
    }
    if (VxPluginRegistryInitObject(&rasterTKList, raster) == nullptr) {
        standard(vxSTANDARDRASTERDESTROY)(nullptr, raster, 0);
        _vxFreeListEntryFree(rasterBlock().freeList, raster);
        return nullptr;
    }
    return raster;
}

VxBool VxRasterDestroy(VxRaster *raster)
{
    VxPluginRegistryDeInitObject(&rasterTKList, raster);
    standard(vxSTANDARDRASTERDESTROY)(nullptr, raster, 0);
    _vxFreeListEntryFree(rasterBlock().freeList, raster);
    return 1;
}

VxRaster *VxRasterSubRaster(VxRaster *raster, VxRaster *parent, const VxRect *rect)
{
    if (!(raster->cFlags & vxRASTERDONTALLOCATE)) {
        return nullptr;
    }
    raster->width = rect->w;
    raster->height = rect->h;
    raster->nOffsetX = VxInt16(parent->nOffsetX + rect->x);
    raster->nOffsetY = VxInt16(parent->nOffsetY + rect->y);
    if (!standard(vxSTANDARDRASTERSUBRASTER)(raster, parent, 0)) {
        return nullptr;
    }
    raster->parent = parent->parent;
    return raster;
}

VxRaster *VxRasterGetOffset(VxRaster *raster, VxInt16 *x, VxInt16 *y)
{
    *x = raster->nOffsetX;
    *y = raster->nOffsetY;
    return raster;
}

VxInt32 VxRasterGetNumLevels(VxRaster *raster)
{
    if (!(raster->cFormat & (vxRASTERFORMATMIPMAP >> 8))) {
        return 1;
    }
    VxInt32 levels = 0;
    if (!standard(vxSTANDARDRASTERGETMIPLEVELS)(&levels, raster, 0)) {
        return -1;
    }
    return levels;
}

VxUInt8 *VxRasterLock(VxRaster *raster, VxUInt8 level, VxInt32 lockMode)
{
    VxUInt8 *pixels = nullptr;
    if (!standard(vxSTANDARDRASTERLOCK)(&pixels, raster, lockMode + VxInt32(level) * 256)) {
        return nullptr;
    }
    return pixels;
}

VxRaster *VxRasterUnlock(VxRaster *raster)
{
    standard(vxSTANDARDRASTERUNLOCK)(nullptr, raster, 0);
    return raster;
}

VxUInt8 *VxRasterLockPalette(VxRaster *raster, VxInt32 lockMode)
{
    VxUInt8 *palette = nullptr;
    if (!standard(vxSTANDARDRASTERLOCKPALETTE)(&palette, raster, lockMode)) {
        return nullptr;
    }
    return palette;
}

VxRaster *VxRasterUnlockPalette(VxRaster *raster)
{
    standard(vxSTANDARDRASTERUNLOCKPALETTE)(nullptr, raster, 0);
    raster->privateFlags &= VxUInt8(~(vxRASTERPALETTELOCKEDREAD | vxRASTERPALETTELOCKEDWRITE));
    return raster;
}

// The stack holds the base raster and at most nine pushed rasters; a push
// beyond that, or a pop of the base raster, is refused with (1, 0x80000016).
VxRaster *VxRasterPushContext(VxRaster *raster)
{
    _VxRasterModuleBlock &b = rasterBlock();
    if (b.top + 1 >= vxRASTERCONTEXTSTACKSIZE) {
        _vxErrorPost(vxMODULE_CORE, VX_E_BADARG);
        return nullptr;
    }
    if (!standard(vxSTANDARDSETRASTERCONTEXT)(nullptr, raster, 0)) {
        return nullptr;
    }
    b.contextStack[++b.top] = raster;
    return raster;
}

VxRaster *VxRasterPopContext()
{
    _VxRasterModuleBlock &b = rasterBlock();
    if (b.top <= 0) {
        _vxErrorPost(vxMODULE_CORE, VX_E_BADARG);
        return nullptr;
    }
    VxRaster *popped = b.contextStack[b.top];
    VxRaster *below = b.contextStack[b.top - 1];
    b.top--;
    if (!standard(vxSTANDARDSETRASTERCONTEXT)(nullptr, below, 0)) {
        return nullptr;
    }
    return popped;
}

VxRaster *VxRasterGetCurrentContext()
{
    _VxRasterModuleBlock &b = rasterBlock();
    return b.contextStack[b.top];
}

VxBool VxRasterClear(VxInt32 pixelValue)
{
    if (rasterBlock().top <= 0) {
        _vxErrorPost(vxMODULE_CORE, VX_ECORE_NOCONTEXTRASTER);
        return 0;
    }
    standard(vxSTANDARDRASTERCLEAR)(nullptr, nullptr, pixelValue);
    return 1;
}

VxBool VxRasterClearRect(const VxRect *rect, VxInt32 pixelValue)
{
    standard(vxSTANDARDRASTERCLEARRECT)(nullptr, const_cast<VxRect *>(rect), pixelValue);
    return 1;
}

VxRaster *VxRasterRender(VxRaster *raster, VxInt32 x, VxInt32 y)
{
    VxInt32 position[2] = {x, y};
    standard(vxSTANDARDRASTERRENDER)(raster, position, 0);
    return raster;
}

VxRaster *VxRasterRenderFast(VxRaster *raster, VxInt32 x, VxInt32 y)
{
    VxInt32 position[2] = {x, y};
    standard(vxSTANDARDRASTERRENDERFAST)(raster, position, 0);
    return raster;
}

VxRaster *VxRasterRenderScaled(VxRaster *raster, const VxRect *rect)
{
    standard(vxSTANDARDRASTERRENDERSCALED)(raster, const_cast<VxRect *>(rect), 0);
    return raster;
}

VxRaster *VxRasterShowRaster(VxRaster *raster, void *deviceArgument, VxUInt32 flags)
{
    VxResourcesEndFrame();
    if (!standard(vxSTANDARDRASTERSHOWRASTER)(raster, deviceArgument, VxInt32(flags))) {
        return nullptr;
    }
    return raster;
}

VxInt32 VxRGBAToPixel(const VxRGBA *colour, VxInt32 format)
{
    VxInt32 pixel = 0;
    standard(vxSTANDARDRGBTOPIXEL)(&pixel, const_cast<VxRGBA *>(colour), format);
    return pixel;
}

VxRGBA *VxRGBAFromPixel(VxRGBA *colour, VxInt32 pixel, VxInt32 format)
{
    standard(vxSTANDARDPIXELTORGB)(colour, &pixel, format);
    return colour;
}

VxImage *VxImageSetFromRaster(VxImage *image, VxRaster *raster)
{
    if (!standard(vxSTANDARDIMAGEGETRASTER)(image, raster, 0)) {
        return nullptr;
    }
    if (raster->privateFlags & vxRASTERGAMMACORRECTED) {
        image->flags |= vxIMAGEGAMMACORRECTED;
    }
    return image;
}

VxRaster *VxRasterSetFromImage(VxRaster *raster, VxImage *image)
{
    if (!standard(vxSTANDARDRASTERSETIMAGE)(raster, image, 0)) {
        return nullptr;
    }
    if (image->flags & vxIMAGEGAMMACORRECTED) {
        raster->privateFlags |= vxRASTERGAMMACORRECTED;
    }
    return raster;
}

VxImage *VxImageFindRasterFormat(VxImage *image, VxInt32 flags, VxInt32 *width, VxInt32 *height,
                                 VxInt32 *depth, VxInt32 *format)
{
    VxRaster r;
    std::memset(&r, 0, sizeof(r));
    if (!standard(vxSTANDARDIMAGEFINDRASTERFORMAT)(&r, image, flags)) {
        return nullptr;
    }
    *width = r.width;
    *height = r.height;
    *depth = r.depth;
    *format = (VxInt32(r.cFormat) << 8) | r.cType;
    return image;
}

VxRaster *VxRasterRead(const char *filename)
{
    VxImage *image = VxImageRead(filename);
    if (image == nullptr) {
        return nullptr;
    }
    VxInt32 width, height, depth, format;
    if (VxImageFindRasterFormat(image, 0, &width, &height, &depth, &format) == nullptr) {
        VxImageDestroy(image);
        return nullptr;
    }
    if (image->width != width || image->height != height) {
        VxImage *resampled = VxImageCreateResample(image, width, height);
        VxImageDestroy(image);
        if (resampled == nullptr) {
            return nullptr;
        }
        image = resampled;
    }
    VxRaster *raster = VxRasterCreate(width, height, depth, format);
    if (raster == nullptr) {
        VxImageDestroy(image);
        return nullptr;
    }
    VxRasterSetFromImage(raster, image);
    VxImageDestroy(image);
    return raster;
}

VxRaster *VxRasterReadMaskedRaster(const char *filename, const char *maskname)
{
    VxImage *image = VxImageReadMaskedImage(filename, maskname);
    if (image == nullptr) {
        return nullptr;
    }
    VxRaster *raster = VxRasterCreate(image->width, image->height, 0, 0);
    if (raster != nullptr) {
        VxRasterSetFromImage(raster, image);
    }
    VxImageDestroy(image);
    return raster;
}

VxUInt8 *VxRasterReadPixelRGBA(VxUInt8 *rgba, VxRaster *raster, VxInt32 x, VxInt32 y)
{
    VxRaster *sub = VxRasterCreate(0, 0, 0, 0);
    if (sub == nullptr) {
        return nullptr;
    }
    VxRect rect{x, y, 1, 1};
    if (VxRasterSubRaster(sub, raster, &rect) == nullptr) {
        VxRasterDestroy(sub);
        return nullptr;
    }
    VxImage *image = VxImageCreate(1, 1, 32);
    if (image == nullptr) {
        VxRasterDestroy(sub);
        return nullptr;
    }
    image->pixels = rgba;
    image->stride = 4;
    VxUInt8 *result = VxImageSetFromRaster(image, sub) != nullptr ? rgba : nullptr;
    VxImageDestroy(image);
    VxRasterDestroy(sub);
    return result;
}

VxInt32 VxRasterRegisterPlugin(VxInt32 size, VxUInt32 pluginId,
                               VxPluginObjectConstructor constructor,
                               VxPluginObjectDestructor destructor, VxPluginObjectCopy copy)
{
    return VxPluginRegistryAddPlugin(&rasterTKList, size, pluginId, constructor, destructor, copy);
}

VxInt32 VxRasterGetPluginOffset(VxUInt32 pluginId)
{
    return VxPluginRegistryGetPluginOffset(&rasterTKList, pluginId);
}

VxBool VxRasterValidatePlugins() { return 1; }

VxBool VxRasterSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead)
{
    if (!_vxFreeListParamsAllowed()) {
        return 0;
    }
    rastersPerBlock = entriesPerBlock;
    rasterBlocksAhead = blocksAhead;
    return 1;
}

void *_vxRasterModuleOpen(void *globals, VxInt32 offset, VxInt32)
{
    auto *b = static_cast<_VxRasterModuleBlock *>(_vxEngineBlock(globals, offset));
    std::memset(b, 0, sizeof(*b));
    b->baseRaster.cFlags = vxRASTERDONTALLOCATE;
    b->contextStack[0] = &b->baseRaster;
    b->top = 0;
    b->freeList =
        VxFreeListCreatePreallocated(rasterTKList.objectSize, rastersPerBlock, alignof(VxRaster),
                                     rasterBlocksAhead, &rasterListRecord);
    if (b->freeList == nullptr) {
        return nullptr;
    }
    rasterBlockOffset = offset;
    rasterModuleOpens++;
    return globals;
}

void *_vxRasterModuleClose(void *globals, VxInt32 offset, VxInt32)
{
    auto *b = static_cast<_VxRasterModuleBlock *>(_vxEngineBlock(globals, offset));
    if (b->freeList != nullptr) {
        VxFreeListDestroy(b->freeList);
        b->freeList = nullptr;
    }
    rasterModuleOpens--;
    return globals;
}
