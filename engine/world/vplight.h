// Lights: frame-attached objects with a type, a colour, a radius and a
// cone angle, pooled by the light module, and their stream chunk.
#pragma once

#include <cstddef>

#include "plcore/vxplugin.h"
#include "plcore/vxtypes.h"
#include "vxframe.h"

struct VxStream;
struct VxFreeList;

// Light types: below vpLIGHTLOCALTYPES a light is global (it lights the
// whole world); from it on a light is local and reaches as far as its
// radius.
enum VpLightType : VxUInt8 {
    vpNALIGHTTYPE = 0,
    vpLIGHTDIRECTIONAL = 1,
    vpLIGHTAMBIENT = 2,
    vpLIGHTPOINT = 0x80,
    vpLIGHTSPOT = 0x81,
    vpLIGHTSPOTSOFT = 0x82,
};
constexpr VxUInt8 vpLIGHTLOCALTYPES = 0x80;

// Light flags.
constexpr VxUInt8 vpLIGHTLIGHTATOMICS = 0x01;
constexpr VxUInt8 vpLIGHTLIGHTWORLD = 0x02;

// Private flags: red, green and blue are equal.
constexpr VxUInt8 vpLIGHTPRIVATENOCHROMA = 0x01;

struct VpLight {
    VxObjectHasFrame object; // sub-type holds the light type
    VxReal radius;
    VxRGBAReal color;
    VxReal minusCosAngle;          // -cos(cone angle)
    VxLLLink lWorldSectorsInLight; // head of the light's sector ties
    VxLLLink inWorld;              // node in a world's light list; null links while in none
    VxUInt16 lightFrame;           // visit stamp against the engine's light-visit counter
};

// Struct payload of the light chunk (little-endian, 24 bytes).
struct VpLightChunkInfo {
    VxReal radius;
    VxReal red;
    VxReal green;
    VxReal blue;
    VxReal minusCosAngle;
    VxUInt8 flags;
    VxUInt8 pad0;
    VxUInt8 type;
    VxUInt8 pad1;
};
static_assert(sizeof(VpLightChunkInfo) == 24);
static_assert(offsetof(VpLightChunkInfo, red) == 4);
static_assert(offsetof(VpLightChunkInfo, minusCosAngle) == 16);
static_assert(offsetof(VpLightChunkInfo, flags) == 20);
static_assert(offsetof(VpLightChunkInfo, type) == 22);

// The light module: engine plugin 0x505 whose block holds the light free list.
constexpr VxUInt32 vpID_LIGHTMODULE = 0x505;
constexpr VxInt32 vpLIGHTMODULEBLOCKSIZE = sizeof(VxFreeList *);

// The largest cone angle, pi in single precision.
constexpr VxReal vpLIGHTMAXCONEANGLE = 3.14159274f;

VxBool VpLightSetFreeListParams(VxInt32 entriesPerBlock, VxInt32 preallocatedBlocks);

VpLight *VpLightCreate(VxInt32 type);
VxBool VpLightDestroy(VpLight *light);
VpLight *VpLightSetRadius(VpLight *light, VxReal radius);
VpLight *VpLightSetColor(VpLight *light, const VxRGBAReal *color);
VpLight *VpLightSetConeAngle(VpLight *light, VxReal angle);
VxReal VpLightGetConeAngle(const VpLight *light);

VxUInt32 VpLightStreamGetSize(const VpLight *light);
const VpLight *VpLightStreamWrite(const VpLight *light, VxStream *stream);
VpLight *VpLightStreamRead(VxStream *stream);
VpLightChunkInfo *VpLightStreamReadInfo(VxStream *stream, VpLightChunkInfo *record,
                                        VxInt32 *sizeOut);

VxInt32 VpLightAddExtension(VxInt32 size, VxUInt32 pluginId, VxPluginObjectConstructor constructor,
                            VxPluginObjectDestructor destructor, VxPluginObjectCopy copy);
VxInt32 VpLightAddExtensionStream(VxUInt32 pluginId, VxPluginDataChunkReadCallBack read,
                                  VxPluginDataChunkWriteCallBack write,
                                  VxPluginDataChunkGetSizeCallBack getSize);
VxInt32 VpLightSetStreamPostReadCallback(VxUInt32 pluginId,
                                         VxPluginDataChunkPostReadCallBack callback);
VxInt32 VpLightGetExtensionOffset(VxUInt32 pluginId);
VxBool VpLightValidateExtensions();

// Module open and close (engine start and stop) and the registration of
// the module with the engine, which the world library's attach makes
// before the engine opens.
void *_vpLightModuleOpen(void *globals, VxInt32 offset, VxInt32 size);
void *_vpLightModuleClose(void *globals, VxInt32 offset, VxInt32 size);
VxBool _vpLightPluginAttach();

// The light class's registry (plugin blocks and extension chunks).
extern VxPluginRegistry lightTKList;
