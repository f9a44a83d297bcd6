// Fuzz target: the stream source on a disc file. The input is the ".vxs"
// file; the source opens it through the file thread and, once ready, is
// played to its end (at most a few hundred packets), then destroyed.
#include <cstdint>

#include "fuzz_disc.h"
#include "fuzz_support.h"
#include "iop/kernel.h"
#include "ps2/console.h"
#include "ps2/testing.h"
#include "vxa_core.h"
#include "vxa_file.h"
#include "vxa_stream_source.h"

namespace {

// Counts calls of the completion routine. It is at namespace level because that routine is a
// lambda without captures; it is set to 0 before each source is created.
int completions = 0;

// Stands in for the node that would follow the source: it connects an output of its own, asks for
// play, then steps the source by hand and drains the packets. The connection is made before play
// is requested.
void Play(iop::VxaObj* obj) {
    using namespace iop;
    auto* s = static_cast<VxaStreamSource*>(obj->data);
    VxaStreamConnection out{};
    VxaStreamConnectRequest request{nullptr, &out};
    VxaObjIntSetParamPointer(obj, s->node.binding, kVxaNodeInOutputConnection, &request);
    VxaObjIntSetParamUInt32(obj, s->node.binding, kVxaNodeInProcessState, kVxaProcessPlay);
    // Ends when the source leaves the play state, or after 400 rounds if it never does.
    for (int i = 0; i < 400 && s->node.processState == kVxaProcessPlay; ++i) {
        _VxaStreamSourceStartExecute(obj);
        if (auto* p = static_cast<VxaStreamPacket*>(VxaStreamConnectionGetPacket(&out))) {
            // Reading each byte makes a packet that points outside its memory show up; volatile
            // keeps the compiler from dropping the loop.
            volatile uint8_t sum = 0;
            for (uint32_t b = 0; b < p->size; ++b) sum = uint8_t(sum + p->data[b]);
            VxaStreamPacketRelease(p);
        }
        DelayThread(1000);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    ps2::fuzz::Disc::Get().Write("AUDIO/FUZZ.VXS", data, size);
    ps2::ConsoleOptions opt;
    // The delays in this code add up to at most 200 + 400 times 1 ms, about 0.6 s, well below this
    // limit.
    opt.time_limit = 20 * ps2::kEeCyclesPerSecond;
    ps2::testing::RunOnIOP(
        [&] {
            using namespace iop;
            _vxaCoreReset();
            _vxaFileReset();
            if (!VxEngineInit(nullptr)) return;
            if (_vxaCoreOpen(nullptr, 0)) {
                if (VxaInstallFileSystem(nullptr) && VxaFsystemOpen() && VxaStreamNodeInterfaceRegister()) {
                    if (VxaObjDef* def = VxaStreamSourceRegister()) {
                        // Static, because the parameters carry its address rather than a copy.
                        static VxaStreamCompletionHolder holder{
                            [](VxaObj*, void*, uint32_t, int) { ++completions; }, nullptr};
                        VxaStreamSourceParams p;
                        _VxaStreamSourceGetParams(nullptr, &p);
                        p.node.completion = &holder;
                        p.media = "cdrom0:\\AUDIO\\FUZZ.VXS;1";
                        p.mediaKind = kVxaMediaFile;
                        p.outputBlocks = (size & 1) ? 2 : 0;  // odd inputs are re-interleaved
                        completions = 0;
                        if (VxaObj* obj = VxaObjCreate(def, nullptr, 0, &p, nullptr, nullptr)) {
                            // A completion ends the wait, but the ready bit decides whether to
                            // play. A source that did not become ready, or is still opening after
                            // the 200 rounds, goes straight to VxaObjDestroy.
                            for (int i = 0; i < 200 && !completions; ++i) DelayThread(1000);
                            if (static_cast<VxaStreamSource*>(obj->data)->state & kVxaSourceReady) Play(obj);
                            VxaObjDestroy(obj, nullptr, nullptr);
                        }
                        VxaObjDefDestroy(def);
                    }
                    VxaFsystemClose();
                }
                VxaUnInstallFileSystem();
                VxaCoreClose();
            }
        },
        32, opt);
    return 0;
}
