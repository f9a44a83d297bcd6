// PMI images as the disc gives them: the check reads nothing past the file,
// and what it lets through loads into GS memory inside its bounds (never
// past the last block) and draws without leaving the overlay packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ps2/testing.h"
#include "skydevice.h"
#include "startup/sky/sky.h"
#include "title/overlay.h"
#include "title/pmi.h"

namespace {

struct alignas(64) Work {
    uint8_t bytes[1 << 20];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > sizeof(Work::bytes)) return 0;
    using namespace VXS::MG::Title;
    ps2::testing::RunOnEE([&] {
        int w = 640, h = 448;
        if (!FrameworkStart(nullptr, w, h, 32, 0x200, 16, 0, nullptr)) std::abort();
        VxSkyDMAShutdown();
        static Work work;
        std::memcpy(work.bytes, data, size);
        g_nextTex = kTitleFirstBlock;
        PmiHeader* header = PmiFixUp(work.bytes, uint32_t(size));
        if (header && LoadPMIfromRAM(header, "FUZZ")) {
            if (g_nextTex > kGsBlocks) std::abort();
            alignas(16) static uint8_t buffer[4096];
            OverlayPacket packet;
            OverlayInit(&packet, buffer, sizeof buffer);
            OverlayBegin(&packet);
            OverlaySetCurrent(&packet);
            DrawImage(header, header->width, header->height, 255, 0, 0, 1, 1);
            DrawText(header, "AB", 255, 0, 0, 28, 32, 1, 1);
            OverlaySetCurrent(nullptr);
            if (OverlayEnd(&packet) * 16 > sizeof buffer) std::abort();
        }
        VxSkyDMARestart();
        FrameworkStop();
    });
    return 0;
}
