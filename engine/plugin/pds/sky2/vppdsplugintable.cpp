// The plugin pipe table: the pipes the plugins ask for by id.
#include <iterator>

#include "ps2allinst.h"
#include "vppds.h"
#include "vppdsskin.h"

namespace {

const VpPdsVuCode skinCode{vpPdsSkinVuCode, vxPS2ALLVU1NUMPROGRAMS};

constexpr VpPdsClusterEntry kEnd{nullptr, vxPS2ALLMATNUMUSERSLOTS};

VpPdsPipeDescriptor skinMaterial{
    vpID_PDSPLUGIN,
    vpPDSSKINMATERIALPIPE,
    {{&vxClPS2xyz, vxPS2ALLMATXYZ},
     {&vxClPS2uv, vxPS2ALLMATUV},
     {&vxClPS2rgba, vxPS2ALLMATRGBA},
     {&vxClPS2normal, vxPS2ALLMATNORMAL},
     {&vxClPS2user1, vxPS2ALLMATUSER1},
     kEnd,
     kEnd,
     kEnd,
     kEnd,
     kEnd},
    3,
    5,
    43,
    14,
    vpPDSSKINVIFOFFSET,
    &skinCode,
    VxPs2AllMatInstanceTest,
    VxPs2AllMatResEntryAlloc,
    VpPdsSkinInstance,
    VxPs2AllMatBridge,
    {nullptr, nullptr},
};

VpPdsObjectPipeDescriptor skinAtomic{
    vpID_PDSPLUGIN, vpPDSSKINATOMICPIPE, VpPdsSkinAtomicSetup, nullptr, nullptr, nullptr};

const VpPdsPipeEntry kPluginTable[] = {
    {&skinMaterial, 0, vpPDSSKINMATERIALPIPE, vpPDSMATERIALPIPE, nullptr},
    {&skinAtomic, vpPDSSKINMATERIALPIPE, vpPDSSKINATOMICPIPE, vpPDSOBJECTPIPE, nullptr},
};

} // namespace

VxBool VpPdsRegisterPipeTable()
{
    return _vpPdsRegisterPipes(kPluginTable, VxInt32(std::size(kPluginTable)));
}
