// Plugin registries: per-class extension data, constructors, destructors,
// copy functions and extension chunks.
#pragma once

#include "plcore/vxtypes.h"

struct VxStream;

// Returning null reports failure and makes VxPluginRegistryInitObject undo the plugins constructed
// before. As in the other callbacks, object is the start of the whole object and size is the
// unrounded size the plugin asked for.
typedef void *(*VxPluginObjectConstructor)(void *object, VxInt32 offset, VxInt32 size);
typedef void *(*VxPluginObjectDestructor)(void *object, VxInt32 offset, VxInt32 size);
// Both pointers are whole objects; the same offset applies to each.
typedef void *(*VxPluginObjectCopy)(void *dst, const void *src, VxInt32 offset, VxInt32 size);
// length comes from the sub-chunk's header. Returning null aborts the read of the whole extension.
typedef VxStream *(*VxPluginDataChunkReadCallBack)(VxStream *stream, VxInt32 length, void *object,
                                                   VxInt32 offset, VxInt32 size);
// length is the value the size callback has just returned for this object.
typedef VxStream *(*VxPluginDataChunkWriteCallBack)(VxStream *stream, VxInt32 length,
                                                    const void *object, VxInt32 offset,
                                                    VxInt32 size);
// Zero or a negative value means there is nothing to store, and no sub-chunk is written.
typedef VxInt32 (*VxPluginDataChunkGetSizeCallBack)(const void *object, VxInt32 offset,
                                                    VxInt32 size);
typedef void *(*VxPluginDataChunkPostReadCallBack)(void *object, VxInt32 offset, VxInt32 size);
typedef void *(*VxPluginDataChunkSelectCallBack)(void *object, VxInt32 offset, VxInt32 size,
                                                 VxUInt32 value);

struct VxPluginRegistry;

// One plugin's place in one registry. The memory belongs to the module's free list, so entries are
// not valid after the module closes.
struct VxPluginRegistryEntry {
    // Counted in bytes from the start of the object.
    VxInt32 offset;
    // As requested by the plugin, before the rounding that spaces out the slices.
    VxInt32 size;
    // Unique within its registry, and also used as the type of the plugin's sub-chunk.
    VxUInt32 id;
    VxPluginDataChunkReadCallBack streamRead;
    VxPluginDataChunkWriteCallBack streamWrite;
    VxPluginDataChunkGetSizeCallBack streamGetSize;
    VxPluginDataChunkPostReadCallBack postRead;
    VxPluginDataChunkSelectCallBack streamSelect;
    // After registration these three are set to defaults where the plugin gave null, so they can
    // be called untested.
    VxPluginObjectConstructor constructor;
    VxPluginObjectDestructor destructor;
    VxPluginObjectCopy copy;
    VxPluginRegistryEntry *next;
    VxPluginRegistryEntry *prev;
    // Lets module close get from an entry back to the registry that must be reset.
    VxPluginRegistry *registry;
};

// VxPluginRegistryInit fills these fields by position, so their order must match its initialiser.
struct VxPluginRegistry {
    // Base size plus the rounded sizes of all added plugins; an object needs this many bytes to
    // hold its plugin data.
    VxInt32 objectSize;
    // Size without plugins, to which objectSize returns at module close.
    VxInt32 baseSize;
    // Upper limit for objectSize, base included, or 0 for none.
    VxInt32 maxSize;
    VxInt32 sizeFixed;
    VxPluginRegistryEntry *firstEntry;
    VxPluginRegistryEntry *lastEntry;
};

// The data a plugin keeps at `offset` (from VxPluginRegistryAddPlugin) in an
// object of the registry's class.
template <typename T>
T *VxPluginData(void *object, VxInt32 offset)
{
    // The offset counts bytes, hence the cast before adding. The -1 of a failed registration must
    // be ruled out first, as it would point before the object.
    return reinterpret_cast<T *>(static_cast<VxUInt8 *>(object) + offset);
}
template <typename T>
const T *VxPluginData(const void *object, VxInt32 offset)
{
    return reinterpret_cast<const T *>(static_cast<const VxUInt8 *>(object) + offset);
}

// Static initialiser of a class's registry: own size in both size fields.
constexpr VxPluginRegistry VxPluginRegistryInit(VxInt32 baseSize, VxInt32 maxSize = 0)
{
    // A base size of 64 with a maxSize of 128 leaves 64 bytes for plugins and marks the size as
    // fixed; omitting maxSize leaves growth unlimited.
    return VxPluginRegistry{baseSize, baseSize, maxSize, maxSize != 0 ? 1 : 0, nullptr, nullptr};
}

VxInt32 VxPluginRegistryAddPlugin(VxPluginRegistry *registry, VxInt32 size, VxUInt32 pluginId,
                                  VxPluginObjectConstructor constructor,
                                  VxPluginObjectDestructor destructor, VxPluginObjectCopy copy);
// The plugin must have been added first; this call and the two below look it up by id and return
// its offset, or -1.
VxInt32 VxPluginRegistryAddPluginStream(VxPluginRegistry *registry, VxUInt32 pluginId,
                                        VxPluginDataChunkReadCallBack streamRead,
                                        VxPluginDataChunkWriteCallBack streamWrite,
                                        VxPluginDataChunkGetSizeCallBack streamGetSize);
VxInt32 VxPluginRegistrySetStreamPostReadCallback(VxPluginRegistry *registry, VxUInt32 pluginId,
                                                  VxPluginDataChunkPostReadCallBack postRead);
VxInt32 VxPluginRegistrySetStreamSelectCallback(VxPluginRegistry *registry, VxUInt32 pluginId,
                                                VxPluginDataChunkSelectCallBack streamSelect);
VxInt32 VxPluginRegistryGetPluginOffset(const VxPluginRegistry *registry, VxUInt32 pluginId);
// extraBytes is the room for plugin data alone, on top of the object's own size.
VxBool VxPluginRegistrySetMaxSize(VxPluginRegistry *registry, VxInt32 extraBytes);
const VxPluginRegistry *VxPluginRegistryInitObject(const VxPluginRegistry *registry, void *object);
const VxPluginRegistry *VxPluginRegistryDeInitObject(const VxPluginRegistry *registry,
                                                     void *object);
const VxPluginRegistry *VxPluginRegistryCopyObject(const VxPluginRegistry *registry, void *dst,
                                                   const void *src);
const VxPluginRegistry *VxPluginRegistryReadExtensionChunk(const VxPluginRegistry *registry,
                                                           VxStream *stream, void *object);
const VxPluginRegistry *VxPluginRegistryWriteExtensionChunk(const VxPluginRegistry *registry,
                                                            VxStream *stream, const void *object);
const VxPluginRegistry *VxPluginRegistrySkipExtensionChunk(const VxPluginRegistry *registry,
                                                           VxStream *stream);
VxInt32 VxPluginRegistryGetExtensionSize(const VxPluginRegistry *registry, const void *object);
const VxPluginRegistry *VxPluginRegistryInvokeStreamSelect(const VxPluginRegistry *registry,
                                                           VxUInt32 pluginId, void *object,
                                                           VxUInt32 value);
// Takes effect at the next _vxPluginRegistryModuleOpen.
VxBool VxPluginRegistrySetFreeListParams(VxInt32 entriesPerBlock, VxInt32 blocksAhead);

VxBool _vxPluginRegistryModuleOpen();
VxBool _vxPluginRegistryModuleClose();
