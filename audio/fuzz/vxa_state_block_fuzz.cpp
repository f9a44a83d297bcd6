// Fuzz target: the stream state block the EE writes into an SPU2 IOP stream
// object. The input is the block; its address fields below the block's size
// are taken as offsets into the block (the harness adds the incoming area's
// address), other values stand. The object processes it (opening the media
// it names on the disc: "cdrom0:\AUDIO\MONO.VXS;1" is there) for a few
// frames, then is destroyed. No renderer is registered: a stream that opens
// finds none and closes.
#include <cstdint>
#include <cstring>

#include "fuzz_disc.h"
#include "fuzz_support.h"
#include "iop/kernel.h"
#include "mkvxs.h"
#include "ps2/addr.h"
#include "ps2/console.h"
#include "ps2/testing.h"
#include "vxa_core.h"
#include "vxa_file.h"
#include "vxa_spu2_stream.h"

namespace {

void Rebase(uint32_t* word, uint32_t base) {
    if (*word < sizeof(iop::VxaStreamStateBlock)) *word += base;
}

void WriteDisc() {
    static bool written = false;
    if (written) return;
    written = true;
    mkvxs::Stream s;
    mkvxs::SubStream u;
    u.channels = {std::vector<int16_t>(2000, 1000)};
    u.bytes_per_channel = 512;
    s.subs = {u};
    s.segments = {{"INTRO", {}, false, {}}, {"LOOP", {}, false, {}}};
    const mkvxs::Bytes file = mkvxs::Write({s});
    ps2::fuzz::Disc::Get().Write("AUDIO/MONO.VXS", file.data(), file.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace iop;
    if (size > sizeof(VxaStreamStateBlock)) return 0;
    WriteDisc();
    VxaStreamStateBlock block{};
    memcpy(&block, data, size);
    ps2::ConsoleOptions opt;
    opt.time_limit = 20 * ps2::kEeCyclesPerSecond;
    ps2::testing::RunOnIOP(
        [&] {
            _vxaCoreReset();
            _vxaFileReset();
            if (!VxEngineInit(nullptr)) return;
            if (_vxaCoreOpen(nullptr, 0)) {
                if (VxaInstallFileSystem(nullptr) && VxaFsystemOpen() && VxaStreamNodeInterfaceRegister() &&
                    VxaStreamSourceInterfaceRegister() && VxaStreamSourceRegister() &&
                    VxaStreamFanOutRegister() && VxaStreamRendererInterfaceRegister() &&
                    VxaStreamInterfaceRegister()) {
                    VxaObjDef* def = VxaSPU2IOPStreamRegisterUsingInterface();
                    if (VxaObj* obj =
                            def ? VxaObjCreate(def, nullptr, 0, nullptr, nullptr, nullptr) : nullptr) {
                        VxaSPU2IOPStream* s = VxaSPU2IOPStreamOf(obj);
                        const uint32_t base = ToAddr(&s->incoming);
                        for (uint32_t* w : {&block.media.name, &block.media.uuid, &block.media.string,
                                            &block.command.media, &block.command.position,
                                            &block.positionRequest.record, &block.position.segment})
                            Rebase(w, base);
                        for (uint32_t frame = 0; frame < 8; ++frame) {
                            block.sequence = frame;
                            memcpy(static_cast<void*>(&s->incoming), &block, sizeof block);
                            _VxaSPU2IOPStreamFinishExecute(obj);
                            volatile uint32_t status = s->reply.status.status;
                            (void)status;
                            DelayThread(20000);
                        }
                        VxaObjDestroy(obj, nullptr, nullptr);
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
