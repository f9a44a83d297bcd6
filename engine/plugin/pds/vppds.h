// The prebuilt-pipes plugin (0x131): every PS2 pipeline is built from a
// static descriptor and registered under a pipe id. The plugin builds the
// registered pipelines when the engine opens and destroys them when it
// closes; plugins and the world library look them up by id, and stream data
// can name a pipe id for a material, an atomic or a world sector.
#pragma once

#include "pipe/p2/vxpipeline.h"
#include "ps2all.h"
#include "ps2allmat.h"

constexpr VxUInt32 vpID_PDSPLUGIN = 0x131;

// Error codes posted under the plugin's id.
constexpr VxInt32 vpPDS_E_PRIMITIVE = 0; // unrecognised primitive kind
constexpr VxInt32 vpPDS_E_KIND = 1;      // unrecognised registration kind
constexpr VxInt32 vpPDS_E_DUPLICATE = 2; // pipe id already registered
constexpr VxInt32 vpPDS_E_BUILD = 3;     // a pipeline could not be built
constexpr VxInt32 vpPDS_E_SKIN = 4;      // a skin these pipes cannot draw

// Pipe ids of the default world pipes and the Im3D pipes.
constexpr VxUInt32 vpPDSWORLDMATERIALPIPE = 0x1001;
constexpr VxUInt32 vpPDSWORLDATOMICPIPE = 0x1002;
constexpr VxUInt32 vpPDSWORLDSECTORPIPE = 0x1003;
constexpr VxUInt32 vpPDSIM3DTRIANGLEMATPIPE = 4;
constexpr VxUInt32 vpPDSIM3DLINEMATPIPE = 5;
constexpr VxUInt32 vpPDSIM3DTRIANGLEPIPE = 6;
constexpr VxUInt32 vpPDSIM3DLINEPIPE = 7;
// Pipe ids of the skin pipes.
constexpr VxUInt32 vpPDSSKINMATERIALPIPE = 0x11001;
constexpr VxUInt32 vpPDSSKINATOMICPIPE = 0x11002;
// Pipe ids of the 2D stroke, text and fill pipes.
constexpr VxUInt32 vpPDS2DSTROKEMATPIPE = 0x10019;
constexpr VxUInt32 vpPDS2DSTROKEPIPE = 0x1001A;
constexpr VxUInt32 vpPDS2DFONTMATPIPE = 0x1001B;
constexpr VxUInt32 vpPDS2DFONTPIPE = 0x1001C;
constexpr VxUInt32 vpPDS2DFILLMATPIPE = 0x1001D;
constexpr VxUInt32 vpPDS2DFILLPIPE = 0x1001E;

struct VpPdsVuCode {
    const void *const *code;
    VxUInt32 count;
};

struct VpPdsClusterEntry {
    VxClusterDefinition *cluster; // null ends the list
    VxUInt32 slot;
};

struct VpPdsPipeDescriptor {
    VxUInt32 pluginId;
    VxUInt32 pipeNumber;
    VpPdsClusterEntry clusters[vxPS2ALLMATNUMUSERSLOTS];
    VxUInt32 primitiveKind; // VxPrimitiveType 1-6
    VxUInt32 stride;
    VxUInt32 bufferArg1;
    VxUInt32 bufferArg2;
    VxUInt32 vifOffset;
    const VpPdsVuCode *code;
    VxPs2AllMatInstanceTestCallback instanceTest;
    VxPs2AllMatResEntryAllocCallback resEntryAlloc;
    VxPs2AllMatInstanceCallback instance;
    VxPs2AllMatBridgeCallback bridge;
    void *reserved[2];
};

struct VpPdsObjectPipeDescriptor {
    VxUInt32 pluginId;
    VxUInt32 pipeNumber;
    VxPs2AllObjectSetupCallback objectSetup;
    VxPs2AllObjectFinalizeCallback objectFinalize;
    VxPipeline *materialPipeline; // filled from the registration when built
    void *reserved;
};

enum VpPdsPipeKind : VxUInt32 {
    vpPDSMATERIALPIPE = 1,
    vpPDSOBJECTPIPE = 2,
};

struct VpPdsPipeEntry {
    void *descriptor;
    VxUInt32 materialPipeId; // object pipes; 0: none
    VxUInt32 pipeId;
    VxUInt32 kind;
    VxPipeline *pipeline; // null until built
};

VxBool VpPdsPluginAttach(VxInt32 initialCapacity);
const VpPdsPipeEntry *VpPdsRegisterPipe(const VpPdsPipeEntry *registration);
VxBool VpPdsRegisterDefaultPipeTable();
// The plugins' pipes (engine_plugin_pds_sky2).
VxBool VpPdsRegisterPipeTable();
VxPipeline *VpPdsPipeById(VxUInt32 id);
VxPipeline *VpPdsBuildMaterialPipe(VpPdsPipeDescriptor *descriptor);
VxPipeline *VpPdsBuildObjectPipe(VpPdsObjectPipeDescriptor *descriptor);

// The buffer settings of a material pipe.
struct VpPdsBufferSettings {
    VxUInt32 primitiveKind; // VxPrimitiveType 1-6
    VxUInt32 stride;
    VxUInt32 bufferArg1;
    VxUInt32 bufferArg2;
    VxUInt32 vifOffset;
};
// Clusters a world-type material pipe may add.
constexpr VxUInt32 vpPDSCLUSTERRGBA = 0x1;  // prelight colours
constexpr VxUInt32 vpPDSCLUSTERUSER1 = 0x2; // skin weights
// A material pipe of the world clusters: xyz, the texture-coordinate
// cluster `uv`, rgba when asked, normal, user1 when asked; the world
// instance test and arena allocation.
VpPdsPipeDescriptor _vpPdsWorldMaterialDescriptor(VxUInt32 number, VxClusterDefinition *uv,
                                                  VxUInt32 clusters,
                                                  const VpPdsBufferSettings &buffers,
                                                  const VpPdsVuCode *code,
                                                  VxPs2AllMatInstanceCallback instance,
                                                  VxPs2AllMatBridgeCallback bridge);

// Registers each entry of a table; 0 when any was refused.
VxBool _vpPdsRegisterPipes(const VpPdsPipeEntry *entries, VxInt32 count);

// The registry, for tests and tools.
struct VpPdsRegistry {
    VpPdsPipeEntry *entries;
    VxInt32 count;
    VxInt32 capacity;
    VxBool built;
};
const VpPdsRegistry *_vpPdsRegistry();
