// Render states through the register shadows: exactly the register writes
// each change needs, nothing for an unchanged texture alpha.
#include "sky2_fixture.h"

#include "plcore/vxmemory.h"
#include "plcore/vxstream.h"
#include "vxtexture.h"

namespace sky2_render_test {
namespace {

using namespace skytest;
using Writes = std::vector<std::pair<uint8_t, uint64_t>>;
namespace reg = ps2::gs::reg;

// Render state values travel as pointers, so small integers are cast to one here.
void *V(intptr_t v) { return reinterpret_cast<void *>(v); }

// The rows run in order on one device, and their expected words build on the states set by the
// rows before. Inserting or moving a row changes what the later ones must expect.
TEST(SkyRenderStates, EachChangeSendsTheRegistersItTouches)
{
    OnConsole(77, [] {
        VxRaster *opaque = VxRasterCreate(16, 16, 0, vxRASTERTYPETEXTURE | 0x600);
        VxRaster *alpha = VxRasterCreate(16, 16, 0, vxRASTERTYPETEXTURE | 0x500);
        ASSERT_NE(opaque, nullptr);
        ASSERT_NE(alpha, nullptr);
        GsTap tap;
        tap.Install();
        Drain();
        // The Z buffer's address depends on the display setup, so the expected ZBUF words are
        // built from the current one; bit 32 is the write mask.
        const uint64_t zbuf = vxSkyState.regs.zbuf1;
        ASSERT_EQ(vxSkyState.regs.test1, 0x5140Bu); // z GEQUAL, alpha test on
        struct Case {
            const char *name;
            VxInt32 state;
            void *value;
            bool ok;
            Writes writes;
        };
        // Z test off keeps the test enabled and selects ALWAYS, so 0x5140B becomes 0x3140B. The
        // refused source blend is still remembered: the destination row then gives 0x68 with a
        // fixed factor of 0x80, which is source plus destination. The fog colour 0xFF102030 is
        // turned round to 0x302010, because FOGCOL has red in its low byte.
        const Case cases[] = {
            {"z test off", 6, V(0), true, {{reg::TEST_1, 0x3140B}}},
            {"address clamp", 2, V(3), true, {{reg::CLAMP_1, 5}}},
            {"address U wrap", 3, V(1), true, {{reg::CLAMP_1, 4}}},
            {"address mirror refused", 2, V(2), false, {}},
            {"filter 4", 9, V(4), true, {{reg::TEX1_1, 0x120}}},
            {"filter 7 refused", 9, V(7), false, {}},
            {"source one with inverse source alpha: none", 10, V(2), false, {}},
            {"destination one: additive", 11, V(2), true, {{reg::ALPHA_1, 0x8000000068ull}}},
            {"z write off",
             8,
             V(0),
             true,
             {{reg::ZBUF_1, zbuf | uint64_t(1) << 32}, {reg::TEST_1, 0x3140B}}},
            {"z write on turns the z test on",
             8,
             V(1),
             true,
             {{reg::ZBUF_1, zbuf}, {reg::TEST_1, 0x3140B}}},
            {"fog colour", 15, V(intptr_t(0xFF102030u)), true, {{reg::FOGCOL, 0x302010}}},
            {"texture with alpha: alpha test already on", 1, alpha, true, {}},
            {"texture without alpha", 1, opaque, true, {{reg::TEST_1, 0x3140A}}},
            {"the same again", 1, opaque, true, {}},
            {"no texture", 1, nullptr, true, {}},
            {"shade, fog, cull: shadows only", 7, V(1), true, {}},
            {"fog on", 14, V(1), true, {}},
            {"cull", 20, V(2), true, {}},
            {"state 13 refused", 13, V(1), false, {}},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            tap.writes.clear();
            EXPECT_EQ(ourGlobals.device.setRenderState(c.state, c.value) != 0, c.ok);
            Drain();
            // A texture's upload and its texture registers are the cache's
            // business, checked with the cache.
            Writes seen;
            for (const auto &w : tap.writes) {
                // Skips the transfer registers 0x50 to 0x53, TEXFLUSH, TEX0 and the MIPTBP pair.
                // TEX1 is skipped just for state 1, because the filter rows must see it.
                const bool texture = (w.first >= 0x50 && w.first <= 0x53) || w.first == 0x3F ||
                                     w.first == 0x06 || w.first == 0x34 || w.first == 0x36 ||
                                     (c.state == 1 && w.first == reg::TEX1_1);
                if (!texture) {
                    seen.push_back(w);
                }
            }
            const Writes &want = c.writes;
            // Comparing whole lists also catches a repeated write or a changed order.
            EXPECT_EQ(seen, want);
        }
        tap.Remove();
        VxInt32 v = 0;
        EXPECT_TRUE(ourGlobals.device.getRenderState(6, &v));
        EXPECT_EQ(v, 0);
        EXPECT_TRUE(ourGlobals.device.getRenderState(11, &v));
        EXPECT_EQ(v, 2);
        EXPECT_TRUE(ourGlobals.device.getRenderState(15, &v));
        EXPECT_EQ(uint32_t(v), 0xFF102030u);
        EXPECT_TRUE(ourGlobals.device.getRenderState(9, &v));
        EXPECT_EQ(v, 4);
        EXPECT_TRUE(ourGlobals.device.getRenderState(2, &v));
        EXPECT_EQ(v, 0); // U wraps, V clamps
        EXPECT_EQ(vxSkyState.regs.flags, 0x21);
        VxRasterDestroy(alpha);
        VxRasterDestroy(opaque);
    });
}

TEST(SkyRenderStates, UnavailableBlendLeavesTheShadowInvalid)
{
    OnConsole(77, [] {
        EXPECT_FALSE(ourGlobals.device.setRenderState(
            10, V(7))); // destination alpha with inverse source alpha
        // All ones marks a blend the GS cannot do; reading the state fails until a possible pair
        // is set.
        EXPECT_EQ(vxSkyState.regs.alpha1, ~uint64_t(0));
        VxInt32 v = 0;
        EXPECT_FALSE(ourGlobals.device.getRenderState(10, &v));
        EXPECT_TRUE(ourGlobals.device.setRenderState(10, V(5)));
        // 0x44 is (source - destination) * source alpha + destination.
        EXPECT_EQ(vxSkyState.regs.alpha1, 0x44u);
        EXPECT_TRUE(ourGlobals.device.getRenderState(10, &v));
        EXPECT_EQ(v, 5);
        // Here a refused value leaves the old one readable, unlike a refused blend.
        EXPECT_FALSE(ourGlobals.device.setRenderState(16, V(2)));
        EXPECT_TRUE(ourGlobals.device.getRenderState(16, &v));
        EXPECT_EQ(v, 1);
    });
}

TEST(SkyRenderStates, ExtensionCodesAndMipmapKL)
{
    OnConsole(77, [] {
        GsTap tap;
        tap.Install();
        Drain();
        tap.writes.clear();
        EXPECT_TRUE(VxSkySetRenderState(1, 0x55555555u));
        EXPECT_TRUE(VxSkySetRenderState(2, 0x80000064u));
        EXPECT_TRUE(VxSkySetRenderState(3, 0x12345u));
        Drain();
        // Code 2 moves the top byte of 0x80000064 up to ALPHA's fixed factor at bit 32. Code 3
        // replaces the low 16 bits of TEST, so 0x12345 contributes 0x2345 and the Z test bits
        // above stay.
        const Writes want = {{reg::DIMX, 0x1212303012123030ull},
                             {reg::ALPHA_1, 0x8000000064ull},
                             {reg::TEST_1, (vxSkyState.regs.test1 & ~0xFFFFull) | 0x2345}};
        EXPECT_EQ(tap.writes, want);
        tap.Remove();
        uint32_t out = 0;
        EXPECT_TRUE(VxSkyGetRenderState(2, &out));
        EXPECT_EQ(out, 0x80000064u);
        // Code 5 takes the address of the value, not the value: 8 is refused, 3 is accepted and
        // reads back as 3.
        const uint32_t eight = 8, three = 3;
        EXPECT_FALSE(VxSkySetRenderState(5, reinterpret_cast<uintptr_t>(&eight)));
        EXPECT_TRUE(VxSkySetRenderState(5, reinterpret_cast<uintptr_t>(&three)));
        EXPECT_TRUE(VxSkyGetRenderState(5, &out));
        EXPECT_EQ(out, 3u);
        EXPECT_FALSE(VxSkySetRenderState(6, 0));

        EXPECT_FLOAT_EQ(VxSkyGetDefaultMipmapK(), -4.0f);
        VxSkySetDefaultMipmapK(-200.0f);
        EXPECT_FLOAT_EQ(VxSkyGetDefaultMipmapK(), -128.0f); // -2048 sixteenths
        // 0.03 * 16 is 0.48, less than one step, so it is stored as 0.
        VxSkySetDefaultMipmapK(0.03f);
        EXPECT_FLOAT_EQ(VxSkyGetDefaultMipmapK(), 0.0f);
        // L is limited, not masked: 9 becomes 3, while 9 & 3 would be 1.
        VxSkySetDefaultMipmapL(9);
        EXPECT_EQ(VxSkyGetDefaultMipmapL(), 3u);
    });
}

TEST(SkyRenderStates, FogTablePackets)
{
    // The tables must be built before _vxSkyFogTable is read.
    _vxSkyBuildFogTables();
    const uint32_t *linear = _vxSkyFogTable(0);
    // The low bits count the 13 quadwords behind the tag, words 4 to 55. They hold two unpacks of
    // 48 halfwords, with codes at words 6 and 31.
    EXPECT_EQ(linear[0], 0xF000000Du);
    EXPECT_EQ(linear[2], 0x01000102u);
    EXPECT_EQ(linear[6], 0x71304001u);
    EXPECT_EQ(linear[31], 0x71304202u);
    auto entry = [](const uint32_t *t, int d) {
        // The 96 entries are split by parity: even ones start at word 7, odd ones at word 32.
        // Entry 95 is therefore halfword 47 of the second group.
        const auto *half = reinterpret_cast<const uint16_t *>(t + (d % 2 == 0 ? 7 : 32));
        return half[d / 2];
    };
    // The table runs backwards, entry 95 - i holding f(i). The fraction is dropped before scaling
    // by 16: 252.3 is stored as 16 * 252 = 4032.
    EXPECT_EQ(entry(linear, 95), 16 * 255); // f(0)
    EXPECT_EQ(entry(linear, 94), 16 * 252); // f(1) = 252.3
    EXPECT_EQ(entry(linear, 0), 0);         // f(95) rounds to nothing
    EXPECT_EQ(entry(_vxSkyFogTable(1), 95), 16 * 255);
    EXPECT_EQ(entry(_vxSkyFogTable(1), 0), 0); // 255 / 256
    EXPECT_EQ(entry(_vxSkyFogTable(3), 95), 0);
}

TEST(SkyRenderStates, TextureMipmapKLTravelsInTheTextureExtension)
{
    OnConsole(77, [] {
        VxTexture *a = VxTextureCreate(VxRasterCreate(32, 32, 0, 0x8504));
        VxTexture *b = VxTextureCreate(VxRasterCreate(32, 32, 0, 0x8504));
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // Proves that b starts with other values, so the ones found later must have come from the
        // stream.
        EXPECT_FLOAT_EQ(VxSkyTextureGetMipmapK(b), -4.0f); // the default
        ASSERT_EQ(VxSkyTextureSetMipmapK(a, -1.5f), a);
        ASSERT_EQ(VxSkyTextureSetMipmapL(a, 2), a);
        VxMemory m{nullptr, 0};
        VxStream *s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMWRITE, &m);
        ASSERT_NE(VxPluginRegistryWriteExtensionChunk(&textureTKList, s, a), nullptr);
        VxMemory out{nullptr, 0};
        VxStreamClose(s, &out);
        VxMemory in{out.base, out.byteLength};
        s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &in);
        ASSERT_NE(VxPluginRegistryReadExtensionChunk(&textureTKList, s, b), nullptr);
        VxStreamClose(s, nullptr);
        // The reading stream works on this buffer, so it is freed after that stream is closed.
        _vxFree(out.base);
        EXPECT_FLOAT_EQ(VxSkyTextureGetMipmapK(b), -1.5f);
        EXPECT_EQ(VxSkyTextureGetMipmapL(b), 2u);
        VxTextureDestroy(b);
        VxTextureDestroy(a);
    });
}

TEST(SkyRenderStates, FrameBufferRastersFollowTheFlips)
{
    OnConsole(77, [] {
        VxRaster *front = VxSkyGetFrontBufferRaster();
        VxRaster *back = VxSkyGetBackBufferRaster();
        ASSERT_NE(front, nullptr);
        ASSERT_NE(back, nullptr);
        // The low 14 bits of TEX0 are the base in blocks, 32 to a page: page 140 is block 4480.
        auto tbp = [](VxRaster *r) { return _vxSkyRasterExt(r)->tex0 & 0x3FFF; };
        EXPECT_EQ(tbp(front), 0u);       // shown from page 0
        EXPECT_EQ(tbp(back), 140u * 32); // drawn at page 140
        Camera cam;
        ASSERT_TRUE(cam.Frame({0, 0, 0, 255}));
        // Both rasters have changed places as soon as Frame returns; the wait for the flip comes
        // after the checks.
        EXPECT_EQ(tbp(front), 140u * 32);
        EXPECT_EQ(tbp(back), 0u);
        WaitForFlips(vxSkyDMA.flipsPerformed + 1);
    });
}

} // namespace

} // namespace sky2_render_test
