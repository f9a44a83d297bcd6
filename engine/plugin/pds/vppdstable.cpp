// The default pipe table: the world material, atomic and sector pipes.
#include "ps2allinst.h"
#include "ps2allvu1.h"
#include "vppds.h"

namespace {

const VpPdsVuCode worldCode{vxPs2AllWorldVuCode, vxPS2ALLVU1NUMPROGRAMS};

constexpr VpPdsClusterEntry kEnd{nullptr, vxPS2ALLMATNUMUSERSLOTS};

VpPdsPipeDescriptor worldMaterial{
    vpID_PDSPLUGIN,
    vpPDSWORLDMATERIALPIPE,
    {{&vxClPS2xyz, vxPS2ALLMATXYZ},
     {&vxClPS2uv, vxPS2ALLMATUV},
     {&vxClPS2rgba, vxPS2ALLMATRGBA},
     {&vxClPS2normal, vxPS2ALLMATNORMAL},
     kEnd,
     kEnd,
     kEnd,
     kEnd,
     kEnd,
     kEnd},
    3,
    4,
    69,
    23,
    vxPS2ALLMATDEFAULTVIFOFFSET,
    &worldCode,
    VxPs2AllMatInstanceTest,
    VxPs2AllMatResEntryAlloc,
    VxPs2AllMatInstanceWorld,
    VxPs2AllMatBridge,
    {nullptr, nullptr},
};

VpPdsObjectPipeDescriptor worldAtomic{
    vpID_PDSPLUGIN, vpPDSWORLDATOMICPIPE, VxPs2AllAtomicSetup, nullptr, nullptr, nullptr};
VpPdsObjectPipeDescriptor worldSector{
    vpID_PDSPLUGIN, vpPDSWORLDSECTORPIPE, VxPs2AllSectorSetup, nullptr, nullptr, nullptr};

const VpPdsPipeEntry kDefaultTable[] = {
    {&worldMaterial, 0, vpPDSWORLDMATERIALPIPE, vpPDSMATERIALPIPE, nullptr},
    {&worldAtomic, vpPDSWORLDMATERIALPIPE, vpPDSWORLDATOMICPIPE, vpPDSOBJECTPIPE, nullptr},
    {&worldSector, vpPDSWORLDMATERIALPIPE, vpPDSWORLDSECTORPIPE, vpPDSOBJECTPIPE, nullptr},
};

} // namespace

VxBool VpPdsRegisterDefaultPipeTable()
{
    VxBool ok = 1;
    for (const VpPdsPipeEntry &e : kDefaultTable) {
        if (VpPdsRegisterPipe(&e) == nullptr) {
            ok = 0;
        }
    }
    return ok;
}
