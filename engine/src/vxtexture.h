// Textures (named rasters with filtering and addressing) and texture
// dictionaries, with the replaceable read, find and mip-level callbacks.
#pragma once

#include "plcore/vxplugin.h"
#include "plcore/vxtypes.h"
#include "vxframe.h"

// Forward declarations are enough here because these types are used only through pointers.
// VxTexDictionary has to come before VxTexture, which points to it although its definition follows
// later.
struct VxRaster;
struct VxImage;
struct VxTexDictionary;

// Size in bytes of the name and mask arrays in VxTexture. A terminated string therefore holds at
// most 31 characters plus its zero byte.
constexpr VxInt32 vxTEXTURENAMELENGTH = 32;

// Filter modes (bits 0-7 of the filtering and addressing word).
enum VxTextureFilterMode : VxUInt32 {
    // The modes are consecutive numbers and not flags: vxFILTERMIPNEAREST is 3, which is also what
    // vxFILTERNEAREST | vxFILTERLINEAR gives. Mask out the low eight bits and compare the whole
    // value instead of testing single bits.
    vxFILTERNAFILTERMODE = 0,
    vxFILTERNEAREST = 1,
    vxFILTERLINEAR = 2,
    vxFILTERMIPNEAREST = 3,
    vxFILTERMIPLINEAR = 4,
    vxFILTERLINEARMIPNEAREST = 5,
    vxFILTERLINEARMIPLINEAR = 6,
};

// A texture has one dictionary pointer and one link, so it can sit in at most one dictionary at a
// time.
struct VxTexture {
    VxRaster *raster;
    VxTexDictionary *dict;
    // The link is embedded in the texture, so a plain structure copy of a linked texture would
    // duplicate the link without joining the list.
    VxLLLink lInDictionary;
    char name[vxTEXTURENAMELENGTH];
    char mask[vxTEXTURENAMELENGTH];
    // The filter mode shares this word with the addressing bits, so changing the mode must keep
    // everything above bit 7: (word & ~0xFF) | mode.
    VxUInt32 filterAddressing;
    VxInt32 refCount;
};

struct VxTexDictionary {
    // As the first member this lies at offset zero, so a dictionary and its object share one
    // address. A field placed before it would break code that converts between the two pointers.
    VxObject object;
    VxLLLink texturesInDict;
    VxLLLink lInInstance;
};

// The read and find callbacks have the same signature, so the compiler does not notice if one is
// installed in place of the other.
typedef VxTexture *(*VxTextureCallBackRead)(const char *name, const char *maskName);
typedef VxTexture *(*VxTextureCallBackFind)(const char *name, const char *maskName);
// Both strings are writable, so a callback can edit the names in place. The level is eight bits
// wide here but a VxInt32 in _vxTextureGenerateMipmapName, so only 0 to 255 survive the
// conversion; 256 would arrive as 0.
typedef VxBool (*VxTextureCallBackMipmapName)(char *name, char *maskName, VxUInt8 level,
                                              VxInt32 format);
typedef VxRaster *(*VxTextureCallBackMipmapGeneration)(VxRaster *raster, VxImage *image);
typedef VxTexture *(*VxTextureCallBack)(VxTexture *texture, void *data);
typedef VxTexDictionary *(*VxTexDictionaryCallBack)(VxTexDictionary *dictionary, void *data);

VxTexture *VxTextureCreate(VxRaster *raster);
VxBool VxTextureDestroy(VxTexture *texture);
VxTexture *VxTextureSetName(VxTexture *texture, const char *name);
VxTexture *VxTextureSetMaskName(VxTexture *texture, const char *maskName);
VxTexture *VxTextureRead(const char *name, const char *maskName);
VxTexture *VxTextureSetRaster(VxTexture *texture, VxRaster *raster);

VxBool VxTextureSetReadCallback(VxTextureCallBackRead callback);
VxTextureCallBackRead VxTextureGetReadCallback();
VxBool VxTextureSetFindCallback(VxTextureCallBackFind callback);
VxTextureCallBackFind VxTextureGetFindCallback();
VxBool VxTextureSetMipmapNameCallback(VxTextureCallBackMipmapName callback);
VxTextureCallBackMipmapName VxTextureGetMipmapNameCallback();
VxBool VxTextureSetMipmapGenerationCallback(VxTextureCallBackMipmapGeneration callback);
VxTextureCallBackMipmapGeneration VxTextureGetMipmapGenerationCallback();
VxBool VxTextureSetMipmapping(VxBool enable);
VxBool VxTextureGetMipmapping();
VxBool VxTextureSetAutoMipmapping(VxBool enable);
VxBool VxTextureGetAutoMipmapping();
VxBool VxTextureSetMipmapModes(VxBool enable);
VxBool VxTextureGetMipmapModes();
VxBool _vxTextureGenerateMipmapName(char *name, char *maskName, VxInt32 level, VxInt32 format);
VxBool _vxTextureRasterGenerateMipmaps(VxRaster *raster, VxImage *image);

VxTexDictionary *VxTexDictionaryCreate();
VxBool VxTexDictionaryDestroy(VxTexDictionary *dictionary);
VxTexture *VxTexDictionaryAddTexture(VxTexDictionary *dictionary, VxTexture *texture);
// No dictionary is passed, since the texture records its own in the dict field.
VxTexture *VxTexDictionaryRemoveTexture(VxTexture *texture);
VxTexture *VxTexDictionaryFindNamedTexture(VxTexDictionary *dictionary, const char *name);
VxTexDictionary *VxTexDictionaryGetCurrent();
VxTexDictionary *VxTexDictionarySetCurrent(VxTexDictionary *dictionary);
VxTexDictionary *VxTexDictionaryForAllTextures(VxTexDictionary *dictionary,
                                               VxTextureCallBack callback, void *data);
VxBool VxTexDictionaryForAllDictionaries(VxTexDictionaryCallBack callback, void *data);

// These three defaults match the find, read and mipmap name callback types exactly, so they can be
// installed through the setters. A change to a signature must be made in both places.
VxTexture *_vxTextureDefaultFind(const char *name, const char *maskName);
VxTexture *_vxTextureDefaultRead(const char *name, const char *maskName);
VxBool _vxTextureDefaultMipmapName(char *name, char *maskName, VxUInt8 level, VxInt32 format);

// Default readers and mip generation (image files to rasters).
VxTexture *_vxTextureReadSingleLevel(const char *name, const char *maskName);
VxTexture *_vxTextureReadMipmapped(const char *name, const char *maskName);
VxImage *_vxTextureReadLevelImage(const char *name, const char *maskName, VxInt32 flags,
                                  VxInt32 *width, VxInt32 *height, VxInt32 *depth, VxInt32 *format);
VxBool _vxTexturePalettiseLevels(VxUInt8 *palette, VxImage *keep, VxImage **levels, VxInt32 count,
                                 VxInt32 depth);
// Has the signature of VxTextureCallBackMipmapGeneration and returns a raster, whereas
// _vxTextureRasterGenerateMipmaps returns a VxBool.
VxRaster *_vxTextureDefaultGenerateMipmaps(VxRaster *raster, VxImage *image);

VxInt32 VxTextureRegisterPlugin(VxInt32 size, VxUInt32 pluginId,
                                VxPluginObjectConstructor constructor,
                                VxPluginObjectDestructor destructor, VxPluginObjectCopy copy);
VxInt32 VxTextureGetPluginOffset(VxUInt32 pluginId);
VxInt32 VxTextureRegisterPluginStream(VxUInt32 pluginId, VxPluginDataChunkReadCallBack read,
                                      VxPluginDataChunkWriteCallBack write,
                                      VxPluginDataChunkGetSizeCallBack getSize);
VxInt32 VxTextureSetStreamPostReadCallback(VxUInt32 pluginId,
                                           VxPluginDataChunkPostReadCallBack callback);
VxBool VxTextureValidatePlugins();
VxBool VxTextureSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead);

VxInt32 VxTexDictionaryRegisterPlugin(VxInt32 size, VxUInt32 pluginId,
                                      VxPluginObjectConstructor constructor,
                                      VxPluginObjectDestructor destructor, VxPluginObjectCopy copy);
VxInt32 VxTexDictionaryGetPluginOffset(VxUInt32 pluginId);
VxInt32 VxTexDictionaryRegisterPluginStream(VxUInt32 pluginId, VxPluginDataChunkReadCallBack read,
                                            VxPluginDataChunkWriteCallBack write,
                                            VxPluginDataChunkGetSizeCallBack getSize);
VxInt32 VxTexDictionarySetStreamPostReadCallback(VxUInt32 pluginId,
                                                 VxPluginDataChunkPostReadCallBack callback);
VxBool VxTexDictionaryValidatePlugins();
VxBool VxTexDictionarySetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead);

extern VxPluginRegistry textureTKList;
extern VxPluginRegistry texDictTKList;
