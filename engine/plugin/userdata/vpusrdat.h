// The user-data plugin: named arrays of integers, reals or strings hung on
// geometries, world sectors, frames, cameras, lights, materials and
// textures, read from
// and written to the objects' extension chunks, copied with the objects
// and freed with them.
#pragma once

#include "plcore/vxtypes.h"

struct VxFrame;
struct VxCamera;
struct VxTexture;
struct VpGeometry;
struct VpLight;
struct VpMaterial;
struct VpWorldSector;

constexpr VxUInt32 vpID_USERDATAPLUGIN = 0x11F;

enum VpUserDataFormat : VxInt32 {
    vpUSERDATANA = 0, // a freed slot
    vpUSERDATAINT = 1,
    vpUSERDATAFLOAT = 2,
    vpUSERDATASTRING = 3,
};

// One slot. A slot whose data is null is free.
struct VpUserDataArray {
    char *name;     // owned, or null
    VxInt32 format; // VpUserDataFormat
    VxInt32 numElements;
    void *data; // owned block of numElements elements: 32-bit integers, reals,
                // or pointers to owned zero-terminated strings (null allowed)
};

// The extension every object of those classes carries.
struct VpUserDataList {
    VxInt32 numArrays;       // slots, used or free
    VpUserDataArray *arrays; // null while numArrays is 0
};

// Registers the plugin; call between VxEngineInit and VxEngineOpen. Answers
// 0 as soon as a registration is refused.
VxBool VpUserDataPluginAttach();

// Per class: add an array (slot index, or -1 when memory runs out; the
// highest-numbered free slot is reused, else the slots grow by one; integer
// and real elements start uncleared, string elements null), free a slot
// (its strings too; the slot stays), look a slot up by index (null outside
// the slots) and count the used slots.
VxInt32 VpUserDataGeometryAddArray(VpGeometry *geometry, const char *name, VxInt32 format,
                                   VxInt32 numElements);
VpGeometry *VpUserDataGeometryRemoveArray(VpGeometry *geometry, VxInt32 index);
VpUserDataArray *VpUserDataGeometryGetArray(VpGeometry *geometry, VxInt32 index);
VxInt32 VpUserDataGeometryCountArrays(VpGeometry *geometry);

VxInt32 VpUserDataSectorAddArray(VpWorldSector *sector, const char *name, VxInt32 format,
                                 VxInt32 numElements);
VpWorldSector *VpUserDataSectorRemoveArray(VpWorldSector *sector, VxInt32 index);
VpUserDataArray *VpUserDataSectorGetArray(VpWorldSector *sector, VxInt32 index);
VxInt32 VpUserDataSectorCountArrays(VpWorldSector *sector);

VxInt32 VpUserDataFrameAddArray(VxFrame *frame, const char *name, VxInt32 format,
                                VxInt32 numElements);
VxFrame *VpUserDataFrameRemoveArray(VxFrame *frame, VxInt32 index);
VpUserDataArray *VpUserDataFrameGetArray(VxFrame *frame, VxInt32 index);
VxInt32 VpUserDataFrameCountArrays(VxFrame *frame);

VxInt32 VpUserDataCameraAddArray(VxCamera *camera, const char *name, VxInt32 format,
                                 VxInt32 numElements);
VxCamera *VpUserDataCameraRemoveArray(VxCamera *camera, VxInt32 index);
VpUserDataArray *VpUserDataCameraGetArray(VxCamera *camera, VxInt32 index);
VxInt32 VpUserDataCameraCountArrays(VxCamera *camera);

VxInt32 VpUserDataLightAddArray(VpLight *light, const char *name, VxInt32 format,
                                VxInt32 numElements);
VpLight *VpUserDataLightRemoveArray(VpLight *light, VxInt32 index);
VpUserDataArray *VpUserDataLightGetArray(VpLight *light, VxInt32 index);
VxInt32 VpUserDataLightCountArrays(VpLight *light);

VxInt32 VpUserDataMaterialAddArray(VpMaterial *material, const char *name, VxInt32 format,
                                   VxInt32 numElements);
VpMaterial *VpUserDataMaterialRemoveArray(VpMaterial *material, VxInt32 index);
VpUserDataArray *VpUserDataMaterialGetArray(VpMaterial *material, VxInt32 index);
VxInt32 VpUserDataMaterialCountArrays(VpMaterial *material);

VxInt32 VpUserDataTextureAddArray(VxTexture *texture, const char *name, VxInt32 format,
                                  VxInt32 numElements);
VxTexture *VpUserDataTextureRemoveArray(VxTexture *texture, VxInt32 index);
VpUserDataArray *VpUserDataTextureGetArray(VxTexture *texture, VxInt32 index);
VxInt32 VpUserDataTextureCountArrays(VxTexture *texture);

// Array accessors; the caller keeps the index below the element count.
inline const char *VpUserDataArrayGetName(const VpUserDataArray *array) { return array->name; }
inline VxInt32 VpUserDataArrayGetFormat(const VpUserDataArray *array) { return array->format; }
inline VxInt32 VpUserDataArrayGetCount(const VpUserDataArray *array) { return array->numElements; }
inline VxInt32 VpUserDataArrayGetInt(const VpUserDataArray *array, VxInt32 index)
{
    return static_cast<const VxInt32 *>(array->data)[index];
}
inline VxReal VpUserDataArrayGetFloat(const VpUserDataArray *array, VxInt32 index)
{
    return static_cast<const VxReal *>(array->data)[index];
}
inline char *VpUserDataArrayGetString(const VpUserDataArray *array, VxInt32 index)
{
    return static_cast<char *const *>(array->data)[index];
}
inline void VpUserDataArraySetInt(VpUserDataArray *array, VxInt32 index, VxInt32 value)
{
    static_cast<VxInt32 *>(array->data)[index] = value;
}
inline void VpUserDataArraySetFloat(VpUserDataArray *array, VxInt32 index, VxReal value)
{
    static_cast<VxReal *>(array->data)[index] = value;
}
// Stores an owned copy (null for a null string or when the copy cannot be
// allocated) and frees the string it replaces.
void VpUserDataArraySetString(VpUserDataArray *array, VxInt32 index, const char *string);

// Bytes of one element of a format in memory: 4 for integers and reals, a
// pointer for strings, 0 for anything else. In the stream every element
// of the three formats takes 4 bytes (strings: their length word).
VxInt32 _vpUserDataFormatElementSize(VxInt32 format);
