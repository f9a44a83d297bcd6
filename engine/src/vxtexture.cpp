#include "vxtexture.h"

#include <cstddef>
#include <cstring>

#include "plcore/vxengine.h"
#include "vxcoremodules.h"
#include "vxraster.h"
#include "base/container_of.h"

VxPluginRegistry textureTKList = VxPluginRegistryInit(sizeof(VxTexture));
VxPluginRegistry texDictTKList = VxPluginRegistryInit(sizeof(VxTexDictionary));

namespace {

struct _VxTextureModuleBlock {
    VxLLLink texDictList;
    VxFreeList *textureList;
    VxFreeList *dictList;
    VxTexDictionary *currentTexDict;
    VxTextureCallBackRead readCB;
    VxTextureCallBackFind findCB;
    VxInt32 mipmapping;
    VxInt32 autoMipmapping;
    VxTextureCallBackMipmapGeneration mipmapGenerationCB;
    VxTextureCallBackMipmapName mipmapNameCB;
    VxTexDictionary *defaultDict;
};
static_assert(sizeof(_VxTextureModuleBlock) <= vxTEXTUREMODULEBLOCKSIZE);

VxInt32 textureBlockOffset = -1;
VxInt32 textureModuleOpens = 0;
VxInt32 texturesPerBlock = 128;
VxInt32 textureBlocksAhead = 1;
VxInt32 dictsPerBlock = 5;
VxInt32 dictBlocksAhead = 1;
VxFreeList textureListRecord;
VxFreeList dictListRecord;

_VxTextureModuleBlock &textureBlock()
{
    return *_vxEngineBlockAs<_VxTextureModuleBlock>(textureBlockOffset);
}

VxTexture *textureOf(VxLLLink *link)
{
    return ContainerOf<VxTexture>(link, offsetof(VxTexture, lInDictionary));
}

VxTexDictionary *dictOf(VxLLLink *link)
{
    return ContainerOf<VxTexDictionary>(link, offsetof(VxTexDictionary, lInInstance));
}

void setName(char *field, const char *name)
{
    size_t length = std::strlen(name);
    if (length > vxTEXTURENAMELENGTH - 1) {
        _vxErrorPost(vxMODULE_CORE, VX_E_NAMETRUNC);
        length = vxTEXTURENAMELENGTH - 1;
    }
    std::memset(field, 0, vxTEXTURENAMELENGTH);
    std::memcpy(field, name, length);
}

char textureUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool sameNameIgnoringCase(const char *a, const char *b)
{
    for (; *a != '\0' && *b != '\0'; a++, b++) {
        if (textureUpper(*a) != textureUpper(*b)) {
            return false;
        }
    }
    return *a == *b;
}

void destroyDictionary(VxTexDictionary *dictionary)
{
    _VxTextureModuleBlock &b = textureBlock();
    if (b.currentTexDict == dictionary) {
        b.currentTexDict = nullptr;
    }
    VxLLLink *head = &dictionary->texturesInDict;
    for (VxLLLink *l = head->next; l != head;) {
        VxLLLink *next = l->next;
        VxTexture *texture = textureOf(l);
        // A texture that outlives its dictionary no longer names it.
        _vxLLUnlink(&texture->lInDictionary);
        texture->dict = nullptr;
        VxTextureDestroy(texture);
        l = next;
    }
    VxPluginRegistryDeInitObject(&texDictTKList, dictionary);
    _vxLLUnlink(&dictionary->lInInstance);
    if (b.defaultDict == dictionary) {
        b.defaultDict = nullptr;
    }
    _vxFreeListEntryFree(b.dictList, dictionary);
}

} // namespace

VxTexture *VxTextureCreate(VxRaster *raster)
{
    if (textureModuleOpens <= 0) {
        return nullptr;
    }
    auto *texture = static_cast<VxTexture *>(_vxFreeListEntryAlloc(textureBlock().textureList));
    if (texture == nullptr) {
        return nullptr;
    }
    texture->raster = raster;
    texture->dict = nullptr;
    texture->lInDictionary.next = texture->lInDictionary.prev = &texture->lInDictionary;
    std::memset(texture->name, 0, sizeof(texture->name));
    std::memset(texture->mask, 0, sizeof(texture->mask));
    texture->filterAddressing = 0x1101;
    texture->refCount = 1;
    if (VxPluginRegistryInitObject(&textureTKList, texture) == nullptr) {
        _vxFreeListEntryFree(textureBlock().textureList, texture);
        return nullptr;
    }
    return texture;
}

VxBool VxTextureDestroy(VxTexture *texture)
{
    if (--texture->refCount > 0) {
        return 1;
    }
    VxPluginRegistryDeInitObject(&textureTKList, texture);
    if (texture->dict != nullptr) {
        _vxLLUnlink(&texture->lInDictionary);
        texture->dict = nullptr;
    }
    if (texture->raster != nullptr) {
        VxRasterDestroy(texture->raster);
    }
    _vxFreeListEntryFree(textureBlock().textureList, texture);
    return 1;
}

VxTexture *VxTextureSetName(VxTexture *texture, const char *name)
{
    setName(texture->name, name);
    return texture;
}

VxTexture *VxTextureSetMaskName(VxTexture *texture, const char *maskName)
{
    setName(texture->mask, maskName);
    return texture;
}

VxTexture *VxTextureRead(const char *name, const char *maskName)
{
    _VxTextureModuleBlock &b = textureBlock();
    if (VxTexture *found = b.findCB(name, maskName)) {
        found->refCount++;
        return found;
    }
    VxTexture *texture = b.readCB(name, maskName);
    if (texture == nullptr) {
        _vxErrorPost(vxMODULE_CORE, VxErrorCodeMake(VX_ECORE_TEXTURENOTFOUND, name,
                                                    maskName != nullptr ? maskName : "(null)"));
        return nullptr;
    }
    if (b.currentTexDict != nullptr) {
        VxTexDictionaryAddTexture(b.currentTexDict, texture);
    }
    return texture;
}

VxTexture *VxTextureSetRaster(VxTexture *texture, VxRaster *raster)
{
    if (raster == nullptr) {
        texture->raster = nullptr;
        return texture;
    }
    if (!ourGlobals.standardFunctions.slot[vxSTANDARDTEXTURESETRASTER](texture, raster, 0)) {
        return nullptr;
    }
    return texture;
}

VxBool VxTextureSetReadCallback(VxTextureCallBackRead callback)
{
    textureBlock().readCB = callback;
    return 1;
}
VxTextureCallBackRead VxTextureGetReadCallback() { return textureBlock().readCB; }
VxBool VxTextureSetFindCallback(VxTextureCallBackFind callback)
{
    textureBlock().findCB = callback;
    return 1;
}
VxTextureCallBackFind VxTextureGetFindCallback() { return textureBlock().findCB; }
VxBool VxTextureSetMipmapNameCallback(VxTextureCallBackMipmapName callback)
{
    textureBlock().mipmapNameCB = callback;
    return 1;
}
VxTextureCallBackMipmapName VxTextureGetMipmapNameCallback() { return textureBlock().mipmapNameCB; }
VxBool VxTextureSetMipmapGenerationCallback(VxTextureCallBackMipmapGeneration callback)
{
    textureBlock().mipmapGenerationCB = callback;
    return 1;
}
VxTextureCallBackMipmapGeneration VxTextureGetMipmapGenerationCallback()
{
    return textureBlock().mipmapGenerationCB;
}
VxBool VxTextureSetMipmapping(VxBool enable)
{
    textureBlock().mipmapping = enable;
    return 1;
}
VxBool VxTextureGetMipmapping() { return textureBlock().mipmapping; }
VxBool VxTextureSetAutoMipmapping(VxBool enable)
{
    textureBlock().autoMipmapping = enable;
    return 1;
}
VxBool VxTextureGetAutoMipmapping() { return textureBlock().autoMipmapping; }
VxBool VxTextureSetMipmapModes(VxBool enable)
{
    textureBlock().mipmapping = enable;
    textureBlock().autoMipmapping = enable;
    return 1;
}
VxBool VxTextureGetMipmapModes() { return textureBlock().autoMipmapping; }

VxBool _vxTextureGenerateMipmapName(char *name, char *maskName, VxInt32 level, VxInt32 format)
{
    VxTextureCallBackMipmapName callback = textureBlock().mipmapNameCB;
    if (callback == nullptr) {
        return 0;
    }
    return callback(name, maskName, VxUInt8(level & 0xFF), format);
}

VxBool _vxTextureRasterGenerateMipmaps(VxRaster *raster, VxImage *image)
{
    VxTextureCallBackMipmapGeneration callback = textureBlock().mipmapGenerationCB;
    return callback != nullptr && callback(raster, image) != nullptr ? 1 : 0;
}

VxTexDictionary *VxTexDictionaryCreate()
{
    if (textureModuleOpens <= 0) {
        return nullptr;
    }
    _VxTextureModuleBlock &b = textureBlock();
    auto *dictionary = static_cast<VxTexDictionary *>(_vxFreeListEntryAlloc(b.dictList));
    if (dictionary == nullptr) {
        return nullptr;
    }
    dictionary->object = VxObject{vxOBJECTTEXDICTIONARY, 0, 0, 0, nullptr};
    _vxLLInit(&dictionary->texturesInDict);
    _vxLLAddFront(&b.texDictList, &dictionary->lInInstance);
    if (VxPluginRegistryInitObject(&texDictTKList, dictionary) == nullptr) {
        _vxLLUnlink(&dictionary->lInInstance);
        _vxFreeListEntryFree(b.dictList, dictionary);
        return nullptr;
    }
    return dictionary;
}

VxBool VxTexDictionaryDestroy(VxTexDictionary *dictionary)
{
    destroyDictionary(dictionary);
    return 1;
}

VxTexture *VxTexDictionaryAddTexture(VxTexDictionary *dictionary, VxTexture *texture)
{
    if (texture->dict != nullptr) {
        _vxLLUnlink(&texture->lInDictionary);
    }
    _vxLLAddFront(&dictionary->texturesInDict, &texture->lInDictionary);
    texture->dict = dictionary;
    return texture;
}

VxTexture *VxTexDictionaryRemoveTexture(VxTexture *texture)
{
    if (texture->dict != nullptr) {
        texture->dict = nullptr;
        _vxLLUnlink(&texture->lInDictionary);
    }
    return texture;
}

VxTexture *VxTexDictionaryFindNamedTexture(VxTexDictionary *dictionary, const char *name)
{
    VxLLLink *head = &dictionary->texturesInDict;
    for (VxLLLink *l = head->next; l != head; l = l->next) {
        VxTexture *texture = textureOf(l);
        if (sameNameIgnoringCase(texture->name, name)) {
            return texture;
        }
    }
    return nullptr;
}

VxTexDictionary *VxTexDictionaryGetCurrent() { return textureBlock().currentTexDict; }

VxTexDictionary *VxTexDictionarySetCurrent(VxTexDictionary *dictionary)
{
    textureBlock().currentTexDict = dictionary;
    return dictionary;
}

VxTexDictionary *VxTexDictionaryForAllTextures(VxTexDictionary *dictionary,
                                               VxTextureCallBack callback, void *data)
{
    VxLLLink *head = &dictionary->texturesInDict;
    for (VxLLLink *l = head->next; l != head;) {
        VxLLLink *next = l->next;
        if (callback(textureOf(l), data) == nullptr) {
            break;
        }
        l = next;
    }
    return dictionary;
}

VxBool VxTexDictionaryForAllDictionaries(VxTexDictionaryCallBack callback, void *data)
{
    VxLLLink *head = &textureBlock().texDictList;
    for (VxLLLink *l = head->next; l != head;) {
        VxLLLink *next = l->next;
        if (callback(dictOf(l), data) == nullptr) {
            break;
        }
        l = next;
    }
    return 1;
}

VxTexture *_vxTextureDefaultFind(const char *name, const char *)
{
    _VxTextureModuleBlock &b = textureBlock();
    if (b.currentTexDict != nullptr) {
        return VxTexDictionaryFindNamedTexture(b.currentTexDict, name);
    }
    VxLLLink *head = &b.texDictList;
    for (VxLLLink *l = head->next; l != head; l = l->next) {
        if (VxTexture *t = VxTexDictionaryFindNamedTexture(dictOf(l), name)) {
            return t;
        }
    }
    return nullptr;
}

VxTexture *_vxTextureDefaultRead(const char *name, const char *maskName)
{
    return textureBlock().mipmapping ? _vxTextureReadMipmapped(name, maskName)
                                     : _vxTextureReadSingleLevel(name, maskName);
}

VxBool _vxTextureDefaultMipmapName(char *name, char *maskName, VxUInt8 level, VxInt32)
{
    if (level == 0 || level > 15) {
        return 1;
    }
    char suffix[3] = {'m', "0123456789abcdef"[level], '\0'};
    std::strcat(name, suffix);
    if (maskName != nullptr && maskName[0] != '\0') {
        std::strcat(maskName, suffix);
    }
    return 1;
}

VxInt32 VxTextureRegisterPlugin(VxInt32 size, VxUInt32 pluginId,
                                VxPluginObjectConstructor constructor,
                                VxPluginObjectDestructor destructor, VxPluginObjectCopy copy)
{
    return VxPluginRegistryAddPlugin(&textureTKList, size, pluginId, constructor, destructor, copy);
}
VxInt32 VxTextureGetPluginOffset(VxUInt32 pluginId)
{
    return VxPluginRegistryGetPluginOffset(&textureTKList, pluginId);
}
VxInt32 VxTextureRegisterPluginStream(VxUInt32 pluginId, VxPluginDataChunkReadCallBack read,
                                      VxPluginDataChunkWriteCallBack write,
                                      VxPluginDataChunkGetSizeCallBack getSize)
{
    return VxPluginRegistryAddPluginStream(&textureTKList, pluginId, read, write, getSize);
}
VxInt32 VxTextureSetStreamPostReadCallback(VxUInt32 pluginId,
                                           VxPluginDataChunkPostReadCallBack callback)
{
    return VxPluginRegistrySetStreamPostReadCallback(&textureTKList, pluginId, callback);
}
VxBool VxTextureValidatePlugins() { return 1; }
VxBool VxTextureSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead)
{
    if (!_vxFreeListParamsAllowed()) {
        return 0;
    }
    texturesPerBlock = entriesPerBlock;
    textureBlocksAhead = blocksAhead;
    return 1;
}

VxInt32 VxTexDictionaryRegisterPlugin(VxInt32 size, VxUInt32 pluginId,
                                      VxPluginObjectConstructor constructor,
                                      VxPluginObjectDestructor destructor, VxPluginObjectCopy copy)
{
    return VxPluginRegistryAddPlugin(&texDictTKList, size, pluginId, constructor, destructor, copy);
}
VxInt32 VxTexDictionaryGetPluginOffset(VxUInt32 pluginId)
{
    return VxPluginRegistryGetPluginOffset(&texDictTKList, pluginId);
}
VxInt32 VxTexDictionaryRegisterPluginStream(VxUInt32 pluginId, VxPluginDataChunkReadCallBack read,
                                            VxPluginDataChunkWriteCallBack write,
                                            VxPluginDataChunkGetSizeCallBack getSize)
{
    return VxPluginRegistryAddPluginStream(&texDictTKList, pluginId, read, write, getSize);
}
VxInt32 VxTexDictionarySetStreamPostReadCallback(VxUInt32 pluginId,
                                                 VxPluginDataChunkPostReadCallBack callback)
{
    return VxPluginRegistrySetStreamPostReadCallback(&texDictTKList, pluginId, callback);
}
VxBool VxTexDictionaryValidatePlugins() { return 1; }
VxBool VxTexDictionarySetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead)
{
    if (!_vxFreeListParamsAllowed()) {
        return 0;
    }
    dictsPerBlock = entriesPerBlock;
    dictBlocksAhead = blocksAhead;
    return 1;
}

namespace {
void releaseTextureBlock(_VxTextureModuleBlock *b)
{
    if (b->dictList != nullptr) {
        VxFreeListDestroy(b->dictList);
        b->dictList = nullptr;
    }
    if (b->textureList != nullptr) {
        VxFreeListDestroy(b->textureList);
        b->textureList = nullptr;
    }
}
} // namespace

void *_vxTextureModuleOpen(void *globals, VxInt32 offset, VxInt32)
{
    auto *b = static_cast<_VxTextureModuleBlock *>(_vxEngineBlock(globals, offset));
    std::memset(b, 0, sizeof(*b));
    _vxLLInit(&b->texDictList);
    b->textureList =
        VxFreeListCreatePreallocated(textureTKList.objectSize, texturesPerBlock, alignof(VxTexture),
                                     textureBlocksAhead, &textureListRecord);
    b->dictList =
        VxFreeListCreatePreallocated(texDictTKList.objectSize, dictsPerBlock,
                                     alignof(VxTexDictionary), dictBlocksAhead, &dictListRecord);
    if (b->textureList == nullptr || b->dictList == nullptr) {
        releaseTextureBlock(b);
        return nullptr;
    }
    textureBlockOffset = offset;
    textureModuleOpens++;
    b->defaultDict = VxTexDictionaryCreate();
    if (b->defaultDict == nullptr) {
        textureModuleOpens--;
        releaseTextureBlock(b);
        return nullptr;
    }
    b->currentTexDict = b->defaultDict;
    b->readCB = _vxTextureDefaultRead;
    b->findCB = _vxTextureDefaultFind;
    b->mipmapNameCB = _vxTextureDefaultMipmapName;
    b->mipmapGenerationCB = _vxTextureDefaultGenerateMipmaps;
    b->mipmapping = 0;
    b->autoMipmapping = 0;
    return globals;
}

void *_vxTextureModuleClose(void *globals, VxInt32 offset, VxInt32)
{
    auto *b = static_cast<_VxTextureModuleBlock *>(_vxEngineBlock(globals, offset));
    if (b->defaultDict != nullptr) {
        destroyDictionary(b->defaultDict);
    }
    releaseTextureBlock(b);
    textureModuleOpens--;
    return globals;
}
