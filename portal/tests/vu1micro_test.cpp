// The menu microcode on VU1: the image and its table, and each command's
// effect, driven through packets on DMA channel 1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ps2/dma_lib.h"
#include "ps2/gif.h"
#include "ps2/gs.h"
#include "ps2/gs_regs.h"
#include "ps2/testing.h"
#include "ps2/vu.h"
#include "vu1micro.h"
#include "vupacket.h"

namespace vu1micro_test {
namespace {

namespace gs = ps2::gs;
using ps2::gif::GsWrite;

ps2::vu::Vu& Vu1() { return ps2::vu::Unit(1); }

// An orthographic camera: screen = (x + 2048, y + 2048, z), clip volume
// |x|, |y| <= 1000, |z| <= 1000.
void UploadCamera() {
    // Matrices act on row vectors, so the last row holds the translation: x = 10 becomes 2058. The
    // clip matrix leaves w at 1, and a coordinate of 1500 becomes 1.5, which is beyond w and
    // therefore outside.
    const Matrix screen(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2048, 2048, 0, 1);
    const Matrix clip(0.001f, 0, 0, 0, 0, 0.001f, 0, 0, 0, 0, 0.001f, 0, 0, 0, 0, 1);
    WriteVu1Data(&screen, vu1mem::kScreenMatrix, 4);
    WriteVu1Data(&clip, vu1mem::kClipMatrix, 4);
    // Ones leave colours unscaled; a test that wants another scale writes its own within its
    // packet.
    WriteVu1VectorNow(vu1mem::kColorScale, Vector(1, 1, 1, 1));
}

// One light along +z of colour (100, 50, 20), ambient (10, 20, 30).
void UploadLights() {
    // Row 0 of the two matrices belongs together: the direction (0, 0, 1) and the colour (100, 50,
    // 20). Rows 1 and 2 have black colours and so add nothing. The last colour row is the ambient
    // term, and its 128 is the alpha the lit slots are expected to show.
    const Matrix colours(100, 50, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 20, 30, 128);
    const Matrix dirs(0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1);
    WriteVu1Data(&colours, vu1mem::kLightColors, 4);
    WriteVu1Data(&dirs, vu1mem::kLightDirs, 4);
}

// Closes the chain with an end tag, sends it and waits for channel 1, so callers may read VU1
// memory and the recorded GS writes straight after it returns.
void RunFrame(VuPacket& p) {
    p.End(ps2::dma::kEnd, false);
    p.Send();
    sceDmaSync(sceDmaGetChan(1), 0, 0);
}

// Keeps the recorded order, so an index into the result is the order of the writes to that
// register, such as the corners of a triangle.
std::vector<GsWrite> Writes(uint8_t reg) {
    std::vector<GsWrite> out;
    for (const GsWrite& w : ps2::gif::Recorder().writes)
        if (w.reg == reg) out.push_back(w);
    return out;
}

// A vertex slot is 8 quadwords, so slot 10's quadword 1 is at address 81. The tests read the
// fixed-point position from quadword 0, the colour from 1, the texture coordinates from 2 and the
// clip flags from word 0 of 3. Words come back as raw integers; FloatAt reads those that hold
// floats.
int32_t SlotWord(int slot, int q, int w) { return int32_t(Vu1().W(8 * slot + q)[w]); }

// Every call loads the microcode, camera and lights again, so a test that changes the colour scale
// does not affect the next. The recorder is cleared after that set-up, which leaves only the
// body's own writes to count. The body must do its checks, or copy what it needs, before it
// returns.
void OnEERecording(const std::function<void()>& body) {
    EXPECT_EQ(ps2::testing::RunOnEERecordingGif([&] {
                  LoadVu1Microcode();
                  UploadCamera();
                  UploadLights();
                  ps2::gif::Recorder().Clear();
                  body();
              }),
              0);
}

TEST(Vu1Micro, ImageTableAndMarkers) {
    // One tag quadword and 279 of data. An instruction pair takes 8 bytes, so 256 pairs fill 128
    // quadwords behind each of the first two MPG codes, at 0 and 129; the last 41 pairs need 21
    // more after 258. That makes 553 pairs in all, the last of them at 0x228.
    EXPECT_EQ(vu1micro::CodeChainQwords(), 280u);
    const Qword* code = vu1micro::CodeChain();
    EXPECT_EQ(code[0].w[0], 0x70000000u | 279);
    EXPECT_EQ(code[0].w[3], 0x4A000000u);    // MPG 256 at 0
    EXPECT_EQ(code[129].w[3], 0x4A000100u);  // MPG 256 at 0x100
    EXPECT_EQ(code[258].w[3], 0x4A290200u);  // MPG 41 at 0x200
    OnEERecording([] {
        ps2::vu::Vu& vu = Vu1();
        const auto* pairs = reinterpret_cast<const ps2::vu::InstrPair*>(vu.micro);
        EXPECT_EQ(pairs[0].upper, ps2::vu::kMarkerUpper);
        for (uint32_t c = 0; c < Vu1CmdCount; ++c) {
            SCOPED_TRACE(c);
            // Data memory from 0x100 holds one entry address per command. The loop follows each
            // entry into micro memory and expects a marker there whose lower half names the same
            // routine, so a table that disagrees with the image fails at the command concerned.
            EXPECT_EQ(vu.W(0x100 + c)[0], vu1micro::kHandler[c]);
            EXPECT_EQ(pairs[vu1micro::kHandler[c]].upper, ps2::vu::kMarkerUpper);
            EXPECT_EQ(pairs[vu1micro::kHandler[c]].lower, vu1micro::RoutineId(vu1micro::kHandler[c]));
        }
        EXPECT_EQ(pairs[0x228].upper, ps2::vu::kNopUpper);
        EXPECT_EQ(vu.W(959)[0], 0x8000u);
        // Commands 0 and 21 share one handler.
        EXPECT_EQ(vu.W(0x100)[0], 0x1D9u);
        EXPECT_EQ(vu.W(0x100 + 21)[0], 0x1D9u);
    });
}

TEST(Vu1Micro, GouraudTriangleReachesTheGs) {
    OnEERecording([] {
        VuPacket p(0x400);
        p.LoadMatrix(Matrix::Identity());
        const float a[3] = {10, 20, 5}, b[3] = {110, 20, 5}, c[3] = {10, 220, 5};
        p.LoadVertex(a, Vector(1, 0, 0, 1), 0);
        p.LoadVertex(b, Vector(0, 1, 0, 0.5f), 1);
        p.LoadVertex(c, Vector(0, 0, 1, 1), 2);
        p.DrawTriangle(0, 1, 2);
        RunFrame(p);
        const auto prim = Writes(gs::reg::PRIM), rgba = Writes(gs::reg::RGBAQ), xyz = Writes(gs::reg::XYZ2);
        ASSERT_EQ(prim.size(), 1u);
        EXPECT_EQ(prim[0].value, 0x4Bu);
        // Path 1 is the GIF's route from VU1, so this shows that the microcode kicked the
        // primitive itself.
        EXPECT_EQ(prim[0].path, 1);
        ASSERT_EQ(xyz.size(), 3u);
        ASSERT_EQ(rgba.size(), 3u);
        // The float's low 8 bits carry the command: 10 stays 10 to 15 bits.
        EXPECT_EQ(xyz[0].value, gs::Xyz((2048 + 10) * 16, (2048 + 20) * 16, 5 * 16));
        // Positions are fixed point with 4 fraction bits: x = 110 becomes 2158 × 16 = 34528.
        EXPECT_EQ(xyz[1].value, gs::Xyz((2048 + 110) * 16, (2048 + 20) * 16, 5 * 16));
        // Only the low word is compared, since the high word of RGBAQ is Q. Colours scale by 128
        // and alpha is the top byte, so the second vertex, green with alpha 0.5, packs to
        // 0x40008000.
        EXPECT_EQ(rgba[0].value & 0xFFFFFFFF, 0x80000080u);
        EXPECT_EQ(rgba[1].value & 0xFFFFFFFF, 0x40008000u);
        EXPECT_EQ(rgba[2].value & 0xFFFFFFFF, 0x80800000u);
    });
}

TEST(Vu1Micro, ClippedPrimitivesAreDropped) {
    OnEERecording([] {
        VuPacket p(0x400);
        p.LoadMatrix(Matrix::Identity());
        const float in0[3] = {0, 0, 0}, in1[3] = {100, 0, 0}, out[3] = {0, 1500, 0};
        p.LoadVertex(in0, Vector(1, 1, 1, 1), 0);
        p.LoadVertex(in1, Vector(1, 1, 1, 1), 1);
        p.LoadVertex(out, Vector(1, 1, 1, 1), 2);
        p.DrawTriangle(0, 1, 2);
        p.DrawLine(0, 2);
        p.DrawLine(0, 1);
        RunFrame(p);
        EXPECT_EQ(SlotWord(2, 3, 0), 0x04);  // +y
        EXPECT_EQ(SlotWord(0, 3, 0), 0);
        EXPECT_EQ(Writes(gs::reg::XYZ2).size(), 2u);  // only the inside line
    });
    struct Case {
        float x, y, z, w;
        uint32_t flags;
    };
    // Each axis has two bits, the positive side first, and they combine: (2, -2, 0) gives 0x01 |
    // 0x08 = 0x09. The case with w = -1 shows that the limit is the magnitude of w and that a
    // point exactly on it counts as inside.
    const Case cases[] = {{0, 0, 0, 1, 0},     {2, 0, 0, 1, 0x01},  {-2, 0, 0, 1, 0x02},
                          {0, 2, 0, 1, 0x04},  {0, -2, 0, 1, 0x08}, {0, 0, 2, 1, 0x10},
                          {0, 0, -2, 1, 0x20}, {1, 1, 1, -1, 0},    {2, -2, 0, 1, 0x09}};
    for (const Case& c : cases)
        EXPECT_EQ(vu1micro::ClipFlags(c.x, c.y, c.z, c.w), c.flags) << c.x << c.y << c.z;
}

// Loads the same three lit vertices in one packet and then in three, and requires identical slots,
// so handling several vertices in a row may not change any result.
TEST(Vu1Micro, LitVerticesAndRunsOfThem) {
    std::vector<int32_t> runTogether, runApart;
    const float pos[3][3] = {{0, 0, 0}, {50, 0, 0}, {0, 50, 0}};
    const float normals[3][3] = {{0, 0, 1}, {0, 0.6f, 0.8f}, {0, 0, -1}};
    const float st[2] = {0.5f, 0.25f};
    auto slots = [] {
        // 3 slots of 8 quadwords of 4 words. Copying raw words makes the later comparison exact,
        // bit for bit, for floats as well.
        std::vector<int32_t> v(3 * 8 * 4);
        std::memcpy(v.data(), Vu1().data, v.size() * 4);
        return v;
    };
    OnEERecording([&] {
        VuPacket p(0x400);
        p.LoadMatrix(Matrix::Identity());
        for (int i = 0; i < 3; ++i) p.LoadLitVertex(pos[i], normals[i], st, i);
        RunFrame(p);
        // The copy must be taken here, because the second recording overwrites the same slots.
        runTogether = slots();
        // ambient + colour × max(0, N·L): full, 0.8 and none.
        const int32_t expect[3][3] = {{110, 70, 50}, {90, 60, 46}, {10, 20, 30}};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            // For the 0.8 normal, red is 10 + 0.8 × 100 = 90, green 20 + 40 = 60 and blue 30 + 16
            // = 46. The normal facing away would go negative, but clamps to ambient alone.
            for (int c = 0; c < 3; ++c) EXPECT_EQ(SlotWord(i, 1, c), expect[i][c]);
            EXPECT_EQ(SlotWord(i, 1, 3), 128);
        }
        float s;
        std::memcpy(&s, Vu1().W(2), 4);
        EXPECT_FLOAT_EQ(s, 0.5f);
    });
    OnEERecording([&] {
        for (int i = 0; i < 3; ++i) {
            VuPacket p(0x400);
            p.LoadMatrix(Matrix::Identity());
            p.LoadLitVertex(pos[i], normals[i], st, i);
            RunFrame(p);
        }
        runApart = slots();
    });
    EXPECT_EQ(runTogether, runApart);
}

TEST(Vu1Micro, CommandEffects) {
    OnEERecording([] {
        ps2::vu::Vu& vu = Vu1();
        VuPacket p(0x400);
        p.LoadMatrix(Matrix::Identity());
        // 25: a write into VU1 data memory.
        p.WriteVu1Vector(900, 1, 2, 3, 4);
        // 7: a slot's colour.
        p.SetVertexColor(Vector(0.5f, 1.0f, 0.25f, 1.0f), 9);
        // 22 and 23: text colour (scaled by 960) and a text vertex.
        p.WriteVu1Vector(vu1mem::kColorScale, 1, 1, 1, 0.5f);
        // The colour scale's alpha of 0.5 has to be in place before this and the prelit vertex
        // below, as both take it in: 1 × 0.5 × 128 = 64. Slot 9 was coloured before the change.
        p.SetTextColor(Vector(1, 0.5f, 1, 1));
        const float st[2] = {0.5f, 0.5f};
        // The text vertex carries no colour of its own; slot 10 receives the one set just above.
        p.LoadTextVertex(64, 32, st, 10);
        // 10: a prelit vertex with ST, alpha from the colour scale.
        const float pos[3] = {16, 16, 0}, rgb[3] = {1, 0.5f, 0};
        p.LoadVertexST(pos, rgb, st, 11);
        // 24: a register write.
        p.SetGsRegister(gs::reg::FOGCOL, 0x123456);
        // The commands above only fill the packet. They take effect here, in the order they were
        // added.
        RunFrame(p);
        const float* f = vu.F(900);
        EXPECT_EQ(f[0], 1);
        EXPECT_EQ(f[3], 4);
        EXPECT_EQ(SlotWord(9, 1, 0), 64);
        EXPECT_EQ(SlotWord(9, 1, 1), 128);
        EXPECT_EQ(SlotWord(9, 1, 2), 32);
        EXPECT_EQ(SlotWord(10, 1, 0), 128);
        EXPECT_EQ(SlotWord(10, 1, 1), 64);
        EXPECT_EQ(SlotWord(10, 1, 3), 64);  // alpha × 0.5
        EXPECT_EQ(SlotWord(10, 0, 0), (2048 + 64) * 16);
        EXPECT_EQ(SlotWord(10, 0, 1), (2048 + 32) * 16);
        EXPECT_EQ(SlotWord(11, 1, 0), 128);
        EXPECT_EQ(SlotWord(11, 1, 1), 64);
        EXPECT_EQ(SlotWord(11, 1, 3), 64);
        const auto fog = Writes(gs::reg::FOGCOL);
        ASSERT_EQ(fog.size(), 1u);
        EXPECT_EQ(fog[0].value, 0x123456u);
    });
}

float FloatAt(int slot, int q, int w) {
    float f;
    std::memcpy(&f, Vu1().W(8 * slot + q) + w, 4);
    return f;
}

// The reverse of FloatAt: gives a float's bits, so that it can be placed in the integer words of a
// handwritten quadword.
uint32_t Fbits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// The commands no packet operation emits, written by hand: each case's
// commands go into one frame after a model-matrix load, then its check runs.
TEST(Vu1Micro, CommandsNoPacketEmits) {
    // emit adds commands after the matrix load and check reads the outcome once the frame has run.
    // Both happen inside one recording, so no case sees another's slots or writes.
    struct Case {
        const char* what;
        std::function<void(VuPacket&)> emit;
        std::function<void()> check;
    };
    // Copies the quadwords into the packet unchanged, so each list must supply a command header
    // and exactly the data quadwords that command consumes. Otherwise the next header would be
    // taken from the wrong place.
    auto raw = [](VuPacket& p, std::initializer_list<Qword> qs) {
        p.OpenBlock();
        Qword* q = p.Reserve(uint32_t(qs.size()));
        for (const Qword& w : qs) *q++ = w;
    };
    const Case cases[] = {
        {"6: slot S, T from the header times Q",
         [&](VuPacket& p) {
             // The slot is loaded first because command 6 multiplies by the Q already stored
             // there, which is 1 for this camera. The second header word is the slot's address: 24
             // = 8 × 3.
             const float pos[3] = {0, 0, 0}, rgb[3] = {1, 1, 1}, st[2] = {0.5f, 0.25f};
             p.LoadVertexST(pos, rgb, st, 3);
             raw(p, {{{6, 24, Fbits(2.0f), Fbits(4.0f)}}});
         },
         [] {
             EXPECT_EQ(FloatAt(3, 2, 0), 2.0f);
             EXPECT_EQ(FloatAt(3, 2, 1), 4.0f);
             EXPECT_EQ(FloatAt(3, 2, 2), 1.0f);
         }},
        {"9 and 11: a slot lit from a normal",
         [&](VuPacket& p) {
             // Addresses 32 and 40 are slots 4 and 5. Their normals point towards and away from
             // the light, giving full light in one and ambient alone in the other.
             raw(p, {{{9, 32, 0, 0}}, {{0, 0, Fbits(1.0f), 0}}, {{11, 40, 0, 0}}, {{0, 0, Fbits(-1.0f), 0}}});
         },
         [] {
             EXPECT_EQ(SlotWord(4, 1, 0), 110);
             EXPECT_EQ(SlotWord(4, 1, 2), 50);
             EXPECT_EQ(SlotWord(4, 1, 3), 128);
             EXPECT_EQ(SlotWord(5, 1, 0), 10);  // ambient only
         }},
        {"12 and 13: highlight vertices and their triangle",
         [&](VuPacket& p) {
             for (int i = 0; i < 3; ++i)
                 p.LoadHighlightVertex(Vector(float(10 * i), float(5 * i), -100, 1), Vector(0, 0, 1, 0),
                                       Vector(0, 0, 0, 0), i, 100.0f);
             p.DrawHighlightTriangle(0, 1, 2);
         },
         [] {
             // Reflected light straight at the eye (at the origin): 100 x 1.5.
             EXPECT_EQ(SlotWord(0, 3, 3), 150);
             const auto prim = Writes(gs::reg::PRIM), rgba = Writes(gs::reg::RGBAQ);
             ASSERT_EQ(prim.size(), 1u);
             EXPECT_EQ(prim[0].value, 0x24Bu);
             ASSERT_EQ(rgba.size(), 3u);
             // The highlight strength of 150 from the slot comes out as the alpha byte, 0x96, over
             // white.
             EXPECT_EQ(rgba[0].value & 0xFFFFFFFF, 0x96FFFFFFu);
         }},
        {"14, 17, 18 and 15: a slot summed from weighted vertices",
         [&](VuPacket& p) {
             // Each weighted vertex brings its position, normal and texture coordinates, and
             // command 18 one further quadword. The weight is the header's third word, so x = 0.5
             // × 10 + 0.5 × 30 = 20. Both normals face the light, so their sum is lit in full.
             raw(p, {{{14, 48, 0, 0}},
                     {{17, 48, Fbits(0.5f), 0}},
                     {{Fbits(10), 0, 0, Fbits(1)}},
                     {{0, 0, Fbits(1), 0}},
                     {{Fbits(0.5f), 0, 0, 0}},
                     {{18, 48, Fbits(0.5f), 0}},
                     {{Fbits(30), 0, 0, Fbits(1)}},
                     {{0, 0, Fbits(1), 0}},
                     {{Fbits(0.5f), 0, 0, 0}},
                     {{Fbits(1), Fbits(1), Fbits(1), Fbits(1)}},
                     {{15, 48, 0, 0}}});
         },
         [] {
             EXPECT_EQ(SlotWord(6, 0, 0), (2048 + 20) * 16);
             EXPECT_EQ(SlotWord(6, 1, 0), 110);
             EXPECT_EQ(SlotWord(6, 1, 1), 70);
             EXPECT_EQ(SlotWord(6, 3, 0), 0);
             EXPECT_EQ(FloatAt(6, 2, 0), 0.5f);
         }},
        {"20: the output kicked and a new one begun",
         [&](VuPacket& p) {
             const float a[3] = {0, 0, 0}, b[3] = {50, 0, 0}, c[3] = {0, 50, 0};
             p.LoadVertex(a, Vector(1, 1, 1, 1), 0);
             p.LoadVertex(b, Vector(1, 1, 1, 1), 1);
             p.LoadVertex(c, Vector(1, 1, 1, 1), 2);
             p.DrawTriangle(0, 1, 2);
             raw(p, {{{20, 0x220, 0x2A0, 0}}});
         },
         [] {
             // Three writes and not six: the triangle leaves once, although the frame goes on
             // after command 20. Register 13 ends one quadword past the 0x2A0 named in the header.
             EXPECT_EQ(Writes(gs::reg::XYZ2).size(), 3u);
             EXPECT_EQ(Vu1().vi[13], 0x2A1);
             EXPECT_EQ(Vu1().vi[11], 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OnEERecording([&] {
            VuPacket p(0x400);
            p.LoadMatrix(Matrix::Identity());
            c.emit(p);
            p.EndBatch();
            RunFrame(p);
            // Must run before the recording ends, while VU1 memory, its registers and the recorded
            // writes still belong to this case.
            c.check();
        });
    }
}

TEST(Vu1Micro, CommandFiveStopsAndMscntResumes) {
    OnEERecording([] {
        ps2::vu::Vu& vu = Vu1();
        // Two blocks by hand: the first writes 1 to 900 and stops naming
        // 0x1A0; the second writes 2 to 901 and stops.
        alignas(16) Qword chain[] = {
            {{0x10000004, 0, vuchain::kVifNop, 0x6C030120}},
            {{Vu1CmdWrite, 1, 900, 0}},
            {{1, 1, 1, 1}},
            {{Vu1CmdNextBlock, 0x1A0, 1, 0}},
            {{0, 0, vuchain::kVifMscal0, 0x6C0301A0}},
            {{Vu1CmdWrite, 1, 901, 0}},
            {{2, 2, 2, 2}},
            {{Vu1CmdNextBlock, 0x120, 1, 0}},
            {{0x70000000, 0, vuchain::kVifMscnt, 0}},
        };
        // The count of 7 takes in both blocks and the VIF codes between them, up to the end tag at
        // index 8. With a count of 4, the DMA would take the second block's write command for a
        // tag.
        chain[0].w[0] = 0x10000007;
        sceDmaChan* ch = sceDmaGetChan(1);
        sceDmaSend(ch, chain);
        sceDmaSync(ch, 0, 0);
        // The first value shows that the program started by MSCAL ran its block; the second shows
        // that MSCNT continued it in the block at 0x1A0, the address named by the first command 5.
        EXPECT_EQ(vu.W(900)[0], 1u);
        EXPECT_EQ(vu.W(901)[0], 2u);
        // Holds the address named by the last command 5, where the next block is expected.
        EXPECT_EQ(vu.vi[12], 0x120);
        EXPECT_EQ(vu.tpc, vu1micro::kResumePair);
        // A command 5 with z = 0 only moves the pointer.
        alignas(16) Qword chain2[] = {
            {{0x10000005, 0, vuchain::kVifNop, 0x6C050120}},
            {{Vu1CmdNextBlock, 0x124, 0, 0}},
            {{0, 0, 0, 0}},
            {{0, 0, 0, 0}},
            {{Vu1CmdNextBlock, 0x125, 0, 0}},
            {{Vu1CmdNextBlock, 0x120, 1, 0}},
            {{0x70000000, 0, vuchain::kVifMscal0, 0}},
        };
        // The first command moves the pointer from 0x120 to 0x124, over the two zero quadwords and
        // the command at 0x123 that names 0x125. At 0x124 a command 5 with z = 1 stops the program
        // and names 0x120 again.
        sceDmaSend(ch, chain2);
        sceDmaSync(ch, 0, 0);
        EXPECT_EQ(vu.vi[12], 0x120);
    });
}

}  // namespace

}  // namespace vu1micro_test
