// The default pipe table: the world material, atomic and sector pipes and
// the Im3D pipes.
#include <iterator>

#include "ps2allim3d.h"
#include "ps2allinst.h"
#include "ps2allvu1.h"
#include "vppds.h"

namespace {

// Descriptors keep only a pointer to this block, so it has to outlive them, hence namespace scope.
const VpPdsVuCode worldCode{vxPs2AllWorldVuCode, vxPS2ALLVU1NUMPROGRAMS};

// Filler for cluster entries a pipe leaves unused: a null definition, with the slot count standing
// where a slot number would be.
constexpr VpPdsClusterEntry kEnd{nullptr, vxPS2ALLMATNUMUSERSLOTS};

// Must stay defined above im3dTriangles and im3dLines. Dynamic initialisation within one source
// file runs in definition order, and both of those copy this object while they are being
// initialised.
VpPdsPipeDescriptor worldMaterial =
    _vpPdsWorldMaterialDescriptor(vpPDSWORLDMATERIALPIPE, &vxClPS2uv, vpPDSCLUSTERRGBA,
                                  {3, 4, 69, 23, vxPS2ALLMATDEFAULTVIFOFFSET}, &worldCode,
                                  VxPs2AllMatInstanceWorld, VxPs2AllMatBridge);

// The Im3D material pipes: the world pipe's clusters and programs with
// instances in frame memory.
VpPdsPipeDescriptor im3dMaterial(VxUInt32 number, VxUInt32 kind, VxUInt32 listSize)
{
    // The copy carries over the clusters, VU1 code, stride, bufferArg1 and vifOffset, so a change
    // to any of these in worldMaterial reaches both Im3D pipes as well.
    VpPdsPipeDescriptor d = worldMaterial;
    d.pipeNumber = number;
    d.primitiveKind = kind;
    d.bufferArg2 = listSize;
    // Clears the VxPs2AllMatInstanceTest callback that came with the copy.
    d.instanceTest = nullptr;
    d.resEntryAlloc = VxPs2AllIm3DResEntryAlloc;
    d.instance = VxPs2AllIm3DInstance;
    d.bridge = VxPs2AllMatIm3DBridge;
    return d;
}
VpPdsPipeDescriptor im3dTriangles = im3dMaterial(vpPDSIM3DTRIANGLEMATPIPE, 3, 23);
VpPdsPipeDescriptor im3dLines = im3dMaterial(vpPDSIM3DLINEMATPIPE, 1, 34);
VpPdsObjectPipeDescriptor im3dTriangleObject{
    vpID_PDSPLUGIN, vpPDSIM3DTRIANGLEPIPE, VxPs2AllIm3DSetup, nullptr, nullptr, nullptr};
VpPdsObjectPipeDescriptor im3dLineObject{vpID_PDSPLUGIN, vpPDSIM3DLINEPIPE, VxPs2AllIm3DSetup,
                                         nullptr,        nullptr,           nullptr};

VpPdsObjectPipeDescriptor worldAtomic{
    vpID_PDSPLUGIN, vpPDSWORLDATOMICPIPE, VxPs2AllAtomicSetup, nullptr, nullptr, nullptr};
VpPdsObjectPipeDescriptor worldSector{
    vpID_PDSPLUGIN, vpPDSWORLDSECTORPIPE, VxPs2AllSectorSetup, nullptr, nullptr, nullptr};

// Columns as used here: the descriptor, the material pipe that an object pipe goes with (0 for a
// material pipe), the pipe's own number and its kind. Each material pipe is listed before the
// object pipes that name it, and registration follows the table order.
const VpPdsPipeEntry kDefaultTable[] = {
    {&worldMaterial, 0, vpPDSWORLDMATERIALPIPE, vpPDSMATERIALPIPE, nullptr},
    {&worldAtomic, vpPDSWORLDMATERIALPIPE, vpPDSWORLDATOMICPIPE, vpPDSOBJECTPIPE, nullptr},
    {&worldSector, vpPDSWORLDMATERIALPIPE, vpPDSWORLDSECTORPIPE, vpPDSOBJECTPIPE, nullptr},
    {&im3dTriangles, 0, vpPDSIM3DTRIANGLEMATPIPE, vpPDSMATERIALPIPE, nullptr},
    {&im3dLines, 0, vpPDSIM3DLINEMATPIPE, vpPDSMATERIALPIPE, nullptr},
    {&im3dTriangleObject, vpPDSIM3DTRIANGLEMATPIPE, vpPDSIM3DTRIANGLEPIPE, vpPDSOBJECTPIPE,
     nullptr},
    {&im3dLineObject, vpPDSIM3DLINEMATPIPE, vpPDSIM3DLINEPIPE, vpPDSOBJECTPIPE, nullptr},
};

} // namespace

// Returns the descriptor by value but stores uv and code as bare pointers, so both must outlive
// every use of the result.
VpPdsPipeDescriptor _vpPdsWorldMaterialDescriptor(
    VxUInt32 number, VxClusterDefinition *uv, VxUInt32 clusters, const VpPdsBufferSettings &buffers,
    const VpPdsVuCode *code, VxPs2AllMatInstanceCallback instance, VxPs2AllMatBridgeCallback bridge)
{
    VpPdsPipeDescriptor d{};
    d.pluginId = vpID_PDSPLUGIN;
    d.pipeNumber = number;
    VxInt32 n = 0;
    // Entries are packed through n, so an optional cluster that is left out makes no gap and those
    // after it move down one.
    d.clusters[n++] = {&vxClPS2xyz, vxPS2ALLMATXYZ};
    d.clusters[n++] = {uv, vxPS2ALLMATUV};
    if ((clusters & vpPDSCLUSTERRGBA) != 0) {
        d.clusters[n++] = {&vxClPS2rgba, vxPS2ALLMATRGBA};
    }
    d.clusters[n++] = {&vxClPS2normal, vxPS2ALLMATNORMAL};
    if ((clusters & vpPDSCLUSTERUSER1) != 0) {
        d.clusters[n++] = {&vxClPS2user1, vxPS2ALLMATUSER1};
    }
    // With only the RGBA bit set, n is 4 here (xyz, uv, rgba, normal) and filling starts at index
    // 4; with the user1 bit too it starts at 5.
    for (; n < VxInt32(vxPS2ALLMATNUMUSERSLOTS); n++) {
        d.clusters[n] = kEnd;
    }
    d.primitiveKind = buffers.primitiveKind;
    d.stride = buffers.stride;
    d.bufferArg1 = buffers.bufferArg1;
    d.bufferArg2 = buffers.bufferArg2;
    d.vifOffset = buffers.vifOffset;
    d.code = code;
    d.instanceTest = VxPs2AllMatInstanceTest;
    d.resEntryAlloc = VxPs2AllMatResEntryAlloc;
    d.instance = instance;
    d.bridge = bridge;
    return d;
}

VxBool _vpPdsRegisterPipes(const VpPdsPipeEntry *entries, VxInt32 count)
{
    // A failed entry does not stop the loop: the rest are still registered, earlier ones stay
    // registered, and the result is 0 if at least one failed. A count of zero gives 1.
    VxBool ok = 1;
    for (VxInt32 i = 0; i < count; i++) {
        if (VpPdsRegisterPipe(&entries[i]) == nullptr) {
            ok = 0;
        }
    }
    return ok;
}

VxBool VpPdsRegisterDefaultPipeTable()
{
    return _vpPdsRegisterPipes(kDefaultTable, VxInt32(std::size(kDefaultTable)));
}
