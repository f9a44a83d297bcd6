// The PS2 native texture chunk: dictionaries written, read back and written
// again byte for byte; chunks whose sizes do not fit are refused.
#include "sky2_fixture.h"

#include <algorithm>
#include <cstring>

#include "plcore/vxchunk.h"
#include "plcore/vxerror.h"
#include "plcore/vxmemory.h"
#include "plcore/vxstream.h"
#include "skynative.h"
#include "vxobjstream.h"
#include "vxtexture.h"

namespace sky2_native_test {
namespace {

using namespace skytest;

std::vector<uint8_t> WriteDictionary(const VxTexDictionary *d)
{
    VxMemory m{nullptr, 0};
    VxStream *w = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMWRITE, &m);
    EXPECT_NE(VxTexDictionaryStreamWrite(d, w), nullptr);
    VxMemory out{nullptr, 0};
    VxStreamClose(w, &out);
    std::vector<uint8_t> bytes(out.base, out.base + out.byteLength);
    _vxFree(out.base);
    return bytes;
}

VxTexDictionary *ReadDictionary(std::vector<uint8_t> &bytes)
{
    VxMemory in{bytes.data(), VxUInt32(bytes.size())};
    VxStream *r = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &in);
    VxUInt32 length = 0, version = 0;
    VxTexDictionary *d = VxStreamFindChunk(r, vxID_TEXDICTIONARY, &length, &version)
                             ? VxTexDictionaryStreamRead(r)
                             : nullptr;
    VxStreamClose(r, nullptr);
    return d;
}

// A texture with every byte of its memory set, named after `name`.
VxTexture *MakeTexture(const char *name, VxInt32 w, VxInt32 h, VxInt32 depth, VxInt32 flags,
                       bool plainMemory)
{
    vxSkyState.plainPixelMemory = plainMemory ? 1 : 0;
    VxRaster *r = VxRasterCreate(w, h, depth, flags);
    vxSkyState.plainPixelMemory = 0;
    EXPECT_NE(r, nullptr);
    if (r == nullptr) {
        return nullptr;
    }
    const VxInt32 levels = VxRasterGetNumLevels(r);
    for (VxInt32 level = 0; level < levels; level++) {
        VxUInt8 *p = VxRasterLock(r, VxUInt8(level), vxRASTERLOCKWRITE | 0x08);
        EXPECT_NE(p, nullptr);
        for (VxInt32 i = 0; i < r->height * r->stride; i++) {
            p[i] = uint8_t(i * 13 + level * 7 + w);
        }
        VxRasterUnlock(r);
    }
    if (r->palette != nullptr) {
        VxUInt8 *p = VxRasterLockPalette(r, vxRASTERLOCKWRITE);
        const uint32_t bytes = (((flags >> 8) & 0xF) == 1 ? 2 : 4) * (flags & 0x2000 ? 256 : 16);
        for (uint32_t i = 0; i < bytes; i++) {
            p[i] = uint8_t(i * 5 + 1);
        }
        VxRasterUnlockPalette(r);
    }
    VxTexture *t = VxTextureCreate(r);
    VxTextureSetName(t, name);
    VxTextureSetMaskName(t, "");
    t->filterAddressing = 0x1106;
    return t;
}

TEST(SkyNative, DictionaryRoundTripsByteForByte)
{
    OnConsole(77, [] {
        VxTexDictionary *d = VxTexDictionaryCreate();
        struct Made {
            const char *name;
            VxInt32 w, h, depth, flags;
            bool plain;
            uint16_t kind;
        } made[] = {
            {"pal8", 64, 64, 8, 0x2504, false, vxSKYNATIVEPACKET},
            {"pal4", 32, 32, 4, 0x4104, false, vxSKYNATIVEPACKET},
            {"rgba", 64, 32, 32, 0x0504, false, vxSKYNATIVEPACKET},
            {"mipmapped", 64, 64, 32, 0x8504, false, vxSKYNATIVEPACKET},
            {"pal8 plain", 32, 32, 8, 0x2504, true, vxSKYNATIVEPLAINARRANGED},
            {"rgba plain", 16, 16, 16, 0x0104, true, vxSKYNATIVEPLAIN},
        };
        for (const Made &s : made) {
            VxTexture *t = MakeTexture(s.name, s.w, s.h, s.depth, s.flags, s.plain);
            ASSERT_NE(t, nullptr);
            VxTexDictionaryAddTexture(d, t);
        }
        std::vector<uint8_t> first = WriteDictionary(d);
        EXPECT_EQ(first.size(), VxTexDictionaryStreamGetSize(d) + 12);
        VxTexDictionary *back = ReadDictionary(first);
        ASSERT_NE(back, nullptr);
        for (const Made &s : made) {
            SCOPED_TRACE(s.name);
            VxTexture *t = VxTexDictionaryFindNamedTexture(back, s.name);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->filterAddressing & 0xFFFF, 0x1106u);
            const VxSkyRasterExt *ext = _vxSkyRasterExt(t->raster);
            EXPECT_EQ(ext->uploadFlags & 1, s.kind == vxSKYNATIVEPACKET ? 1 : 0);
            EXPECT_EQ((ext->uploadFlags & 2) != 0,
                      s.kind == vxSKYNATIVEPLAINARRANGED || s.depth == 8);
        }
        // A dictionary read back lists its textures in the reverse order of
        // the stream; a second round restores the order.
        std::vector<uint8_t> reversed = WriteDictionary(back);
        VxTexDictionary *again = ReadDictionary(reversed);
        ASSERT_NE(again, nullptr);
        const std::vector<uint8_t> second = WriteDictionary(again);
        VxTexDictionaryDestroy(again);
        ASSERT_EQ(second.size(), first.size());
        const auto diff = std::mismatch(first.begin(), first.end(), second.begin());
        EXPECT_EQ(diff.first, first.end())
            << "first difference at byte " << (diff.first - first.begin());
        VxTexDictionaryDestroy(back);
        VxTexDictionaryDestroy(d);
    });
}

// Offset of the 64-byte raster header in a written dictionary.
size_t HeaderOffset(const std::vector<uint8_t> &bytes)
{
    for (size_t p = 0; p + 12 + 64 <= bytes.size(); p += 4) {
        uint32_t w[2];
        std::memcpy(w, &bytes[p], 8);
        if (w[0] == 1 && w[1] == 64) {
            return p + 12;
        }
    }
    ADD_FAILURE() << "no raster header";
    return 0;
}

void Patch(std::vector<uint8_t> &bytes, size_t at, uint32_t value)
{
    std::memcpy(&bytes[at], &value, 4);
}
uint32_t Peek(const std::vector<uint8_t> &bytes, size_t at)
{
    uint32_t v;
    std::memcpy(&v, &bytes[at], 4);
    return v;
}

// A stored size larger than what creation allocated is refused with an
// error before anything is read into the raster.
TEST(SkyNative, OversizedStoredDataIsRefused)
{
    struct Case {
        const char *name;
        VxInt32 depth, flags;
        bool plain;
        size_t field; // offset in the header, or 64 + 4: the data chunk's length
        uint32_t extra;
    };
    const Case cases[] = {
        {"packet: pixel bytes", 8, 0x2504, false, 48, 4096},
        {"packet: palette bytes", 8, 0x2504, false, 52, 1024},
        {"plain: pixel bytes", 8, 0x2504, true, 48, 4096},
        {"plain: palette bytes", 8, 0x2504, true, 52, 4096},
        {"plain: data chunk longer than the allocation", 32, 0x0504, true, 68, 4096},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OnConsole(77, [&] {
            VxTexDictionary *d = VxTexDictionaryCreate();
            VxTexture *t = MakeTexture("t", 32, 32, c.depth, c.flags, c.plain);
            ASSERT_NE(t, nullptr);
            VxTexDictionaryAddTexture(d, t);
            std::vector<uint8_t> bytes = WriteDictionary(d);
            VxTexDictionaryDestroy(d);
            const size_t h = HeaderOffset(bytes);
            Patch(bytes, h + c.field, Peek(bytes, h + c.field) + c.extra);
            // The stream carries the extra bytes, so only the check stops the read.
            bytes.insert(bytes.end(), c.extra, 0xAB);
            vxtest::takeError();
            EXPECT_EQ(ReadDictionary(bytes), nullptr);
            EXPECT_EQ(vxtest::takeError().code, VX_E_RASTERSIZE);
        });
    }
}

// Packet data goes where the raster's upload packet points; a header whose
// sizes make a raster without one (large textures live in plain memory) is
// refused before anything is written anywhere.
TEST(SkyNative, PacketDataForARasterWithoutAPacketIsRefused)
{
    OnConsole(77, [] {
        VxTexDictionary *d = VxTexDictionaryCreate();
        VxTexture *t = MakeTexture("t", 32, 32, 8, 0x2504, false);
        ASSERT_NE(t, nullptr);
        VxTexDictionaryAddTexture(d, t);
        std::vector<uint8_t> bytes = WriteDictionary(d);
        VxTexDictionaryDestroy(d);
        const size_t h = HeaderOffset(bytes);
        ASSERT_EQ(Peek(bytes, h + 12) & 0xFFFF0000u, uint32_t(vxSKYNATIVEPACKET) << 16);
        Patch(bytes, h + 0, 1024);
        Patch(bytes, h + 4, 1024);
        vxtest::takeError();
        EXPECT_EQ(ReadDictionary(bytes), nullptr);
        EXPECT_EQ(vxtest::takeError().code, VX_E_RASTERFORMAT);
    });
}

// Stored sides the GS cannot address are refused before a raster is made of
// them: a negative width overflowed the size arithmetic of raster creation.
TEST(SkyNative, SidesOutsideTheGsAreRefused)
{
    OnConsole(77, [] {
        VxTexDictionary *d = VxTexDictionaryCreate();
        VxTexture *t = MakeTexture("t", 32, 32, 8, 0x2504, false);
        ASSERT_NE(t, nullptr);
        VxTexDictionaryAddTexture(d, t);
        const std::vector<uint8_t> good = WriteDictionary(d);
        VxTexDictionaryDestroy(d);
        const size_t h = HeaderOffset(good);
        const struct {
            size_t field;
            uint32_t value;
        } cases[] = {{0, 0xC9C3D010u}, {4, 0xFFFFFFFFu}, {0, 4096}, {4, 0x80000000u}};
        for (const auto &c : cases) {
            std::vector<uint8_t> bytes = good;
            Patch(bytes, h + c.field, c.value);
            vxtest::takeError();
            EXPECT_EQ(ReadDictionary(bytes), nullptr) << c.field << " " << c.value;
            EXPECT_EQ(vxtest::takeError().code, VX_E_RASTERSIZE) << c.field << " " << c.value;
        }
    });
}

} // namespace

} // namespace sky2_native_test
