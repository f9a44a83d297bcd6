// The plugin pipe table: the pipes the plugins ask for by id.
#include <iterator>

#include "ps2allinst.h"
#include "ps2allim3d.h"
#include "vppds.h"
#include "vppds2d.h"
#include "vppdslightmap.h"
#include "vppdspatch.h"
#include "vppdsskin.h"

namespace {

const VpPdsVuCode skinCode{vpPdsSkinVuCode, vxPS2ALLVU1NUMPROGRAMS};

constexpr VpPdsClusterEntry kEnd{nullptr, vxPS2ALLMATNUMUSERSLOTS};

// A material pipe of the world clusters (xyz, the texture coordinates
// `uv`, rgba, normal) and, when given, a first user cluster; with the
// world's instance test and allocation.
VpPdsPipeDescriptor worldMaterial(VxUInt32 number, VxClusterDefinition *uv,
                                  VxClusterDefinition *user, VxUInt32 kind, VxUInt32 stride,
                                  VxUInt32 size1, VxUInt32 size2, VxUInt32 vifOffset,
                                  const VpPdsVuCode *code, VxPs2AllMatInstanceCallback instance,
                                  VxPs2AllMatBridgeCallback bridge)
{
    return {vpID_PDSPLUGIN,
            number,
            {{&vxClPS2xyz, vxPS2ALLMATXYZ},
             {uv, vxPS2ALLMATUV},
             {&vxClPS2rgba, vxPS2ALLMATRGBA},
             {&vxClPS2normal, vxPS2ALLMATNORMAL},
             user != nullptr ? VpPdsClusterEntry{user, vxPS2ALLMATUSER1} : kEnd,
             kEnd,
             kEnd,
             kEnd,
             kEnd,
             kEnd},
            kind,
            stride,
            size1,
            size2,
            vifOffset,
            code,
            VxPs2AllMatInstanceTest,
            VxPs2AllMatResEntryAlloc,
            instance,
            bridge,
            {nullptr, nullptr}};
}

VpPdsPipeDescriptor skinMaterial =
    worldMaterial(vpPDSSKINMATERIALPIPE, &vxClPS2uv, &vxClPS2user1, 3, 5, 43, 14,
                  vpPDSSKINVIFOFFSET, &skinCode, VpPdsSkinInstance, VxPs2AllMatBridge);

VpPdsObjectPipeDescriptor skinAtomic{
    vpID_PDSPLUGIN, vpPDSSKINATOMICPIPE, VpPdsSkinAtomicSetup, nullptr, nullptr, nullptr};

// The 2D material pipes: two clusters of their own, instances in frame
// memory, programs 0 perspective and 1 parallel.
const VpPdsVuCode strokeCode{vpPds2DStrokeVuCode, 2};
const VpPdsVuCode fontCode{vpPds2DFontVuCode, 2};
const VpPdsVuCode fillCode{vpPds2DFillVuCode, 2};

VpPdsPipeDescriptor material2D(VxUInt32 number, VxClusterDefinition *c6, VxClusterDefinition *c7,
                               VxUInt32 kind, VxUInt32 size1, VxUInt32 size2, VxUInt32 vifOffset,
                               const VpPdsVuCode *code, VxPs2AllMatInstanceCallback instance)
{
    return {vpID_PDSPLUGIN,
            number,
            {{c6, vxPS2ALLMATUSER1},
             {c7, vxPS2ALLMATUSER1 + 1},
             kEnd,
             kEnd,
             kEnd,
             kEnd,
             kEnd,
             kEnd,
             kEnd,
             kEnd},
            kind,
            2,
            size1,
            size2,
            vifOffset,
            code,
            nullptr,
            VxPs2AllIm3DResEntryAlloc,
            instance,
            VpPds2DBridge,
            {nullptr, nullptr}};
}

VpPdsPipeDescriptor strokeMaterial =
    material2D(vpPDS2DSTROKEMATPIPE, &vpClPS2stroke1, &vpClPS2stroke2, 6, 40, 0, 240, &strokeCode,
               VpPds2DStrokeInstance);
VpPdsPipeDescriptor fontMaterial = material2D(vpPDS2DFONTMATPIPE, &vpClPS2font1, &vpClPS2font2, 6,
                                              12, 0, 228, &fontCode, VpPds2DFontInstance);
VpPdsPipeDescriptor fillMaterial = material2D(vpPDS2DFILLMATPIPE, &vpClPS2fill1, &vpClPS2fill2, 3,
                                              80, 26, 240, &fillCode, VpPds2DFillInstance);
VpPdsObjectPipeDescriptor strokeObject{vpID_PDSPLUGIN, vpPDS2DSTROKEPIPE, VpPds2DStrokeSetup,
                                       nullptr,        nullptr,           nullptr};
VpPdsObjectPipeDescriptor fontObject{vpID_PDSPLUGIN, vpPDS2DFONTPIPE, VpPds2DFontSetup,
                                     nullptr,        nullptr,         nullptr};
VpPdsObjectPipeDescriptor fillObject{vpID_PDSPLUGIN, vpPDS2DFILLPIPE, VpPds2DFillSetup,
                                     nullptr,        nullptr,         nullptr};

// The lightmap pipes: the world clusters with both texture-coordinate sets,
// two programs (0, 1 with culling).
const VpPdsVuCode lightmapCode{vpPdsLightmapVuCode, vpPDSLIGHTMAPNUMPROGRAMS};

VpPdsPipeDescriptor lightmapMaterial = worldMaterial(
    vpPDSLIGHTMAPMATERIALPIPE, &vxClPS2uv2, nullptr, 3, 4, 56, 18, vpPDSLIGHTMAPVIFOFFSET,
    &lightmapCode, VxPs2AllMatInstanceWorld, VpPdsLightmapBridge);
VpPdsObjectPipeDescriptor lightmapAtomic{vpID_PDSPLUGIN,
                                         vpPDSLIGHTMAPATOMICPIPE,
                                         VpPdsLightmapAtomicSetup,
                                         VpPdsLightmapFinalize,
                                         nullptr,
                                         nullptr};
VpPdsObjectPipeDescriptor lightmapSector{vpID_PDSPLUGIN,
                                         vpPDSLIGHTMAPSECTORPIPE,
                                         VpPdsLightmapSectorSetup,
                                         VpPdsLightmapFinalize,
                                         nullptr,
                                         nullptr};

// The patch pipes: the world clusters, whole patches of points in batches
// of 64 (four patches), tessellated on VU1.
const VpPdsVuCode patchCode{vpPdsPatchVuCode, vpPDSPATCHNUMPROGRAMS};

VpPdsPipeDescriptor patchMaterial =
    worldMaterial(vpPDSPATCHMATERIALPIPE, &vxClPS2uv, nullptr, 6, 4, 64, 0, vpPDSPATCHVIFOFFSET,
                  &patchCode, VxPs2AllMatInstanceWorld, VxPs2AllMatBridge);
VpPdsObjectPipeDescriptor patchAtomic{
    vpID_PDSPLUGIN, vpPDSPATCHATOMICPIPE, VpPdsPatchAtomicSetup, nullptr, nullptr, nullptr};

const VpPdsPipeEntry kPluginTable[] = {
    {&patchMaterial, 0, vpPDSPATCHMATERIALPIPE, vpPDSMATERIALPIPE, nullptr},
    {&patchAtomic, vpPDSPATCHMATERIALPIPE, vpPDSPATCHATOMICPIPE, vpPDSOBJECTPIPE, nullptr},
    {&strokeMaterial, 0, vpPDS2DSTROKEMATPIPE, vpPDSMATERIALPIPE, nullptr},
    {&strokeObject, vpPDS2DSTROKEMATPIPE, vpPDS2DSTROKEPIPE, vpPDSOBJECTPIPE, nullptr},
    {&fontMaterial, 0, vpPDS2DFONTMATPIPE, vpPDSMATERIALPIPE, nullptr},
    {&fontObject, vpPDS2DFONTMATPIPE, vpPDS2DFONTPIPE, vpPDSOBJECTPIPE, nullptr},
    {&fillMaterial, 0, vpPDS2DFILLMATPIPE, vpPDSMATERIALPIPE, nullptr},
    {&fillObject, vpPDS2DFILLMATPIPE, vpPDS2DFILLPIPE, vpPDSOBJECTPIPE, nullptr},
    {&skinMaterial, 0, vpPDSSKINMATERIALPIPE, vpPDSMATERIALPIPE, nullptr},
    {&skinAtomic, vpPDSSKINMATERIALPIPE, vpPDSSKINATOMICPIPE, vpPDSOBJECTPIPE, nullptr},
    {&lightmapMaterial, 0, vpPDSLIGHTMAPMATERIALPIPE, vpPDSMATERIALPIPE, nullptr},
    {&lightmapAtomic, vpPDSLIGHTMAPMATERIALPIPE, vpPDSLIGHTMAPATOMICPIPE, vpPDSOBJECTPIPE, nullptr},
    {&lightmapSector, vpPDSLIGHTMAPMATERIALPIPE, vpPDSLIGHTMAPSECTORPIPE, vpPDSOBJECTPIPE, nullptr},
};

} // namespace

VxBool VpPdsRegisterPipeTable()
{
    return _vpPdsRegisterPipes(kPluginTable, VxInt32(std::size(kPluginTable)));
}
