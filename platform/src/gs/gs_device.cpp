// The console's GS: created at console reset, fed by the GIF through its
// port, reached by the privileged register window, read out at every
// V-blank start. In a session each V-blank's picture hash goes to the log
// and the chosen frames are written as PNG files into the output folder, as
// a television shows them (Gs::ScreenPicture).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/parts.h"
#include "ee/ee_intc.h"
#include "gs/gs_state.h"
#include "ps2/console.h"
#include "ps2/frontend.h"
#include "ps2/gs_testing.h"
#include "ps2/hw.h"
#include "ps2/kernel.h"
#include "ps2/session.h"
#include "ps2/video.h"

namespace ps2::gs {
namespace {

std::unique_ptr<Gs> g_gs;
session::FrameRanges g_png;  // in host memory, as the list it comes from

void RaiseGsLine() { ee::RaiseIntc(INTC_GS); }

bool Listed(uint64_t frame) {
    for (const auto& r : g_png)
        if (frame >= r.first && frame <= r.second) return true;
    return false;
}

void OnVblank(uint64_t count) {
    if (!g_gs) return;
    const session::Settings& s = session::Current();
    g_gs->SetOutputOff(session::DisplayOff());
    g_gs->VblankStart(CurrentField());
    if (s.out.empty()) return;  // not in a session (tests)
    const uint64_t frame = s.frames_done + count;
    const Picture& p = g_gs->LastPicture();
    char line[80];
    snprintf(line, sizeof line, "frame %" PRIu64 " %ux%u %016" PRIx64, frame, p.width, p.height,
             g_gs->PictureHash());
    LogFileLine("gs", line);
    if (s.gs_stats) {
        // What this frame drew: its pixels by primitive kind and by state.
        const Gs::DrawStats d = g_gs->TakeDrawStats();
        char stats[200];
        snprintf(stats, sizeof stats,
                 "stats %" PRIu64 ": %" PRIu64 " primitives, %" PRIu64 " pixels: sprites %" PRIu64
                 ", triangles %" PRIu64 ", lines %" PRIu64 "; textured %" PRIu64 ", blended %" PRIu64
                 ", depth-tested %" PRIu64,
                 frame, d.primitives, d.pixels, d.sprite_pixels, d.triangle_pixels, d.line_pixels,
                 d.textured_pixels, d.blended_pixels, d.depth_tested_pixels);
        LogFileLine("gs", stats);
    }
    if (Listed(frame)) {
        char name[64];
        snprintf(name, sizeof name, "/frame_%06" PRIu64 ".png", frame);
        // The frame as a person sees it; the hash stays that of the read-out.
        if (!WritePng((s.out + name).c_str(), g_gs->ScreenPicture()))
            Logf("gs", "cannot write %s%s", s.out.c_str(), name);
    }
    if (frontend::Frontend* f = frontend::Attached()) f->Present(frame, g_gs->ScreenPicture());
}

}  // namespace

void ResetDevice() {
    // PS2_GS_REFERENCE=1: the GS draws and reads out on its plain paths
    // alone (no specialised spans, transfers or read-out, no skipped
    // read-outs, no copied repeats), so that a session can be checked
    // against itself for the same frames.
    const char* ref = getenv("PS2_GS_REFERENCE");
    const bool reference = ref && *ref && std::strcmp(ref, "0") != 0;
    testing::UseFastSpans(!reference);
    testing::UseFastReadOut(!reference);
    testing::UseFastTransfers(!reference);
    testing::SkipUnchangedReadOuts(!reference);
    testing::ReuseRepeatedDraws(!reference);
    gif::SetGsPort(nullptr);
    g_gs = std::make_unique<Gs>();
    g_gs->Internal().on_irq = &RaiseGsLine;
    const int threads = session::Current().gs_threads;
    g_gs->SetDrawThreads(threads);
    if (threads > 1) Logf("gs", "drawing on %d threads", threads);
    gif::SetGsPort(g_gs.get());
    g_png.clear();
    const session::Settings& s = session::Current();
    if (!s.png_frames.empty()) session::ParseFrameList(s.png_frames, &g_png);
    OnVblankStart(&OnVblank);
}

namespace {

uint64_t ReadPriv(uint32_t addr) { return g_gs ? g_gs->ReadPriv(addr) : 0; }
void WritePriv(uint32_t addr, uint64_t v) {
    if (!g_gs) return;
    g_gs->WritePriv(addr, v);
    // SMODE1's CMOD (bits 13-14) sets the video signal's rate: 2 NTSC, 3 PAL.
    if (addr == priv::SMODE1) {
        const uint64_t cmod = (v >> 13) & 3;
        if (cmod == 2 || cmod == 3) SetPalTiming(cmod == 3);
    }
}

RegisterWindow display_window(0x12000000, 0x100, &ReadPriv, &WritePriv);
RegisterWindow control_window(0x12001000, 0x100, &ReadPriv, &WritePriv);

}  // namespace

Gs* ConsoleGs() { return g_gs.get(); }

}  // namespace ps2::gs
