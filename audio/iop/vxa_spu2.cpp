// VXA's hardware path plugged into the core and the command link.
#include "vxa_spu2.h"

#include "vxa_dma.h"
#include "vxa_file.h"
#include "vxa_output.h"
#include "vxa_renderers.h"
#include "vxa_spu2_stream.h"
#include "vxa_spu2_irq.h"
#include "vxa_stream_fanout.h"
#include "vxa_stream_node.h"
#include "vxa_stream_source.h"
#include "vxa_vsd.h"

namespace iop {

// Ties the SPU2 code to the rest of VXA through two tables of function pointers, one for the
// command link and one for the core. Each builder copies the table now in force and replaces the
// entries the hardware path provides, so the other entries keep their values. Installing stores
// both results in the globals, which a static initialiser does at load time; the reset clears
// state but leaves the hooks in place.
VxaLinkHooks VxaSPU2LinkHooks() {
    VxaLinkHooks h = _vxaLinkHooks;
    h.dmaDispatcherOpen = &VxaDMADispatcherOpen;
    h.dmaDispatcherClose = &VxaDMADispatcherClose;
    h.dmaSchedulerInit = &VxaDMASchedulerInitialize;
    h.dmaSchedulerUninit = &VxaDMASchedulerUninitialize;
    h.sdWrappersInit = &VxaVSdDMAInitialize;
    h.sdVoiceTrans = &VxaVSdVoiceTrans;
    h.sdVoiceTransStatus = &VxaVSdVoiceTransStatus;
    h.sdSetTransIntrHandler = &VxaVSdSetTransIntrHandler;
    h.dmaChannelSuspend = [](uint32_t channel) { VxaDMAChannelSuspend(int(channel)); };
    h.dmaChannelResume = [](uint32_t channel) { VxaDMAChannelResume(int(channel)); };
    VxaOutputSPU2InstallLinkHooks(&h);
    h.streamStateQuery = &_vxaSPU2IOPStreamTradeStateAddress;
    return h;
}

VxaCoreHooks VxaSPU2CoreHooks() {
    VxaCoreHooks h = _vxaCoreHooks;
    h.spu2IntrSuspend = &VxaSPU2AccessIRQSuspend;
    h.spu2IntrResume = &VxaSPU2AccessIRQResume;
    h.dmaDispatcherSuspend = &VxaDMADispatcherSuspend;
    h.dmaDispatcherResume = &VxaDMADispatcherResume;
    // The core may hold voices when no output exists, so the hook then does nothing.
    h.outputHoldVoices = [] {
        if (_vxaOutput.created) VxaOutputSPU2HoldVoices();
    };
    VxaFileInstallCoreHooks(&h);
    h.registerDefinitions[0] = [] { return VxaStreamNodeInterfaceRegister() ? 1 : 0; };
    // The base interface goes first, and the source is not registered if that fails; either
    // failure gives 0.
    h.registerDefinitions[1] = [] {
        return VxaStreamSourceInterfaceRegister() && VxaStreamSourceRegister() ? 1 : 0;
    };
    h.registerDefinitions[2] = [] { return VxaStreamFanOutRegister() ? 1 : 0; };
    h.registerDefinitions[3] = [] { return VxaStreamRendererInterfaceRegister() ? 1 : 0; };
    h.registerDefinitions[4] = [] { return VxaStreamInterfaceRegister() ? 1 : 0; };
    h.registerDefinitions[5] = [] { return VxaSPU2IOPStreamRegisterUsingInterface() ? 1 : 0; };
    h.registerDefinitions[6] = [] { return VxaSPU2VAGRendererRegister() ? 1 : 0; };
    h.registerDefinitions[7] = [] { return VxaSPU2PCMRendererRegister() ? 1 : 0; };
    h.registerDefinitions[8] = [] { return VxaSPU2AC3RendererRegister() ? 1 : 0; };
    h.setStreamEEAddress = &_vxaSPU2IOPStreamSetEEAddress;
    return h;
}

// Runs during static initialisation, so the global tables must hold their defaults by then: the
// builders copy from them.
void VxaInstallSPU2Hooks() {
    _vxaLinkHooks = VxaSPU2LinkHooks();
    _vxaCoreHooks = VxaSPU2CoreHooks();
}

void _vxaSPU2Reset() {
    _vxaSPU2IRQReset();
    _vxaDMAReset();
    _vxaVSdReset();
    _vxaOutputReset();
    _vxaFileReset();
}

namespace {
// The module comes with its hardware path.
const bool _installed = (VxaInstallSPU2Hooks(), true);
}  // namespace

}  // namespace iop
