/*
 * Exercises the lightmap data attached to sectors, atomics, materials and worlds: when it is
 * streamed, how textures are found or made up while reading, and how references are counted. The
 * helpers build extension chunks byte by byte, which are compared with what the plugin writes or
 * fed to its reader. Textures pass through the current dictionary, so a name read from a stream
 * can resolve to one that a test created earlier. The pipe lookup and raster format are shared
 * settings, so the fixture restores both after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "vplightmap.h"
#include "vxtexture.h"
#include "worldtestsupport.h"

using namespace vxtest;

namespace {

// No real pipelines stand behind these bytes; the tests compare addresses. Id 0x11004 gives the
// first byte, 0x11005 the second, and other ids give null.
VxUInt8 fakePipes[8];
VxPipeline *fakeLookup(VxUInt32 id)
{
    return id == 0x11004 || id == 0x11005 ? reinterpret_cast<VxPipeline *>(&fakePipes[id - 0x11004])
                                          : nullptr;
}

class Lightmap : public WorldTest {
protected:
    void registerWorldPlugins() override { ASSERT_TRUE(VpLightmapPluginAttach()); }
    void SetUp() override
    {
        WorldTest::SetUp();
        _vpLightmapSetPipeLookup(fakeLookup);
    }
    void TearDown() override
    {
        _vpLightmapSetPipeLookup(nullptr);
        VpLightmapSetRasterFormat(0x2504);
        for (VpAtomic *a : atomics) {
            // The frame has to be fetched before the atomic is destroyed, as it can't be asked for
            // afterwards. All of this comes before the base TearDown, while the engine still runs.
            VxFrame *f = VpAtomicGetFrame(a);
            VpAtomicDestroy(a);
            VxFrameDestroy(f);
        }
        WorldTest::TearDown();
    }

    // The creation reference goes to the dictionary. Code that hands the texture to a holder must
    // add a reference first, because the lightmap setters take one over instead of adding their
    // own.
    VxTexture *texture(const char *name, VxInt32 w = 4, VxInt32 h = 4)
    {
        VxTexture *t = VxTextureCreate(VxRasterCreate(w, h, 32, vxRASTERTYPETEXTURE));
        VxTextureSetName(t, name);
        VxTexDictionaryAddTexture(VxTexDictionaryGetCurrent(), t);
        return t;
    }
    // A texture reference for a holder (the dictionary keeps its own).
    VxTexture *reference(const char *name, VxInt32 w = 4, VxInt32 h = 4)
    {
        VxTexture *t = texture(name, w, h);
        t->refCount++;
        return t;
    }

    VpAtomic *atomicAt(const VxV3d &centre)
    {
        VpAtomic *atomic = VpAtomicCreate();
        VxFrame *frame = VxFrameCreate();
        VxFrameTranslate(frame, &centre, vxCOMBINEREPLACE);
        VpAtomicSetFrame(atomic, frame);
        // An atomic without geometry has nothing to compute bounds from, so a unit sphere is set
        // by hand and the dirty flag cleared to mark it as current. The fixture destroys the
        // atomics listed here, so tests must not destroy them too.
        atomic->boundingSphere = VxSphere{{0, 0, 0}, 1};
        atomic->interpolator.flags &= ~vpINTERPOLATORDIRTYSPHERE;
        atomics.push_back(atomic);
        return atomic;
    }
    std::vector<VpAtomic *> atomics;
};

// Whether the bytes hold the lightmap sub-chunk with the payload.
bool holdsSubChunk(const std::vector<VxUInt8> &bytes, const Bytes &payload)
{
    Bytes sub;
    // Searching for header and payload together lets other plugins' sub-chunks stand before or
    // after this one.
    sub.header(0x114, payload.size()).append(payload);
    return std::search(bytes.begin(), bytes.end(), sub.data.begin(), sub.data.end()) != bytes.end();
}

// An extension chunk holding one lightmap sub-chunk with the payload.
std::vector<VxUInt8> extensionWith(const Bytes &payload)
{
    Bytes b;
    b.header(vxID_EXTENSION, payload.size() + 12).header(0x114, payload.size()).append(payload);
    return b.data;
}

// The inner chunk holds three words and a 32-byte name field, 12 + 32 = 44 bytes, or 56 with its
// header. Passing innerLength changes the declared length but not the bytes that follow, which is
// how the bad-stream test makes mismatches. Names are cut to 31 characters, leaving at least one
// zero byte.
Bytes objectPayload(VxUInt32 flags, VxUInt32 value, VxInt32 size, const char *name,
                    VxUInt32 innerLength = 44)
{
    Bytes b;
    b.header(0x114, innerLength).u32(flags).u32(value).u32(VxUInt32(size));
    char field[32] = {};
    std::memcpy(field, name, strnlen(name, 31));
    for (char c : field) {
        b.raw({VxUInt8(c)});
    }
    return b;
}

TEST_F(Lightmap, ObjectDataStreamsOnlyWithFlags)
{
    TreeWorld w = makeTreeWorld();
    // Baseline for a sector without lightmap flags; later sizes are compared with it, so the test
    // doesn't depend on what else the extension holds.
    const size_t plain = extensionBytes(&sectorTKList, w.a).size();
    VxTexture *t = reference("lm_a", 16, 16);
    ASSERT_EQ(VpLightmapSectorSetTexture(w.a, t), w.a);
    EXPECT_EQ(_vpLightmapSectorGetData(w.a)->size, 16);
    // No flags: nothing written, even with a texture.
    EXPECT_EQ(extensionBytes(&sectorTKList, w.a).size(), plain);

    _vpLightmapSectorGetData(w.a)->flags = 5;
    _vpLightmapSectorGetData(w.a)->value = 9;
    std::vector<VxUInt8> bytes = extensionBytes(&sectorTKList, w.a);
    // The sub-chunk header of 12 bytes plus the 56-byte inner chunk.
    EXPECT_EQ(bytes.size(), plain + 12 + 56);
    EXPECT_TRUE(holdsSubChunk(bytes, objectPayload(5, 9, 16, "lm_a")));

    ASSERT_TRUE(readExtension(&sectorTKList, bytes, w.b));
    const VpLightmapData *d = _vpLightmapSectorGetData(w.b);
    EXPECT_EQ(d->flags, 5u);
    EXPECT_EQ(d->value, 9u);
    EXPECT_EQ(d->size, 16);
    EXPECT_EQ(d->texture, t);
    // One reference each for the dictionary, sector a and sector b, which found the texture by
    // name.
    EXPECT_EQ(t->refCount, 3);
    EXPECT_EQ(w.b->pipeline, fakeLookup(0x11005));
    EXPECT_EQ(w.c->pipeline, nullptr);

    // Flags without a texture write an empty name and size 0.
    _vpLightmapSectorGetData(w.c)->flags = 1;
    // The stale 64 must not reach the stream: without a texture the written size is 0.
    _vpLightmapSectorGetData(w.c)->size = 64;
    EXPECT_TRUE(holdsSubChunk(extensionBytes(&sectorTKList, w.c), objectPayload(1, 0, 0, "")));

    VpAtomic *a = atomicAt({5, 5, 5});
    _vpLightmapAtomicGetData(a)->flags = 2;
    // The sector's bytes are read into an atomic, since both use the same layout; the atomic gets
    // the pipeline for its own id.
    ASSERT_TRUE(readExtension(&atomicTKList, bytes, a));
    EXPECT_EQ(VpLightmapAtomicGetTexture(a), t);
    EXPECT_EQ(a->pipeline, fakeLookup(0x11004));
    VpWorldDestroy(w.world);
    // The read into the atomic had raised the count to 4. Destroying the world releases the
    // references of sectors a and b, leaving the dictionary's and the atomic's.
    EXPECT_EQ(t->refCount, 2);
}

TEST_F(Lightmap, MissingLightmapsBecomeCheckerboards)
{
    VpLightmapSetRasterFormat(0x0504);
    TreeWorld w = makeTreeWorld();
    ASSERT_TRUE(readExtension(&sectorTKList, extensionWith(objectPayload(1, 0, 8, "gone")), w.a));
    // A missing texture is not an error: the reader makes a checkerboard of the stored size, gives
    // it the missing name and adds it to the dictionary.
    EXPECT_TRUE(noError(takeError()));
    VxTexture *t = VpLightmapSectorGetTexture(w.a);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name, "gone");
    EXPECT_EQ(t->raster->width, 8);
    EXPECT_EQ(t->raster->height, 8);
    EXPECT_EQ(VxTexDictionaryFindNamedTexture(VxTexDictionaryGetCurrent(), "GONE"), t);
    VxImage *image = VxImageCreate(8, 8, 32);
    VxImageAllocatePixels(image);
    ASSERT_NE(VxImageSetFromRaster(image, t->raster), nullptr);
    for (VxInt32 y = 0; y < 8; y++) {
        for (VxInt32 x = 0; x < 8; x++) {
            const VxUInt8 *p = image->pixels + y * image->stride + 4 * x;
            // Neighbouring texels alternate: (0,0) is white, (1,0) and (0,1) are black, and alpha
            // is 255 throughout.
            const VxUInt8 c = (x + y) % 2 == 0 ? 255 : 0;
            EXPECT_EQ(p[0], c);
            EXPECT_EQ(p[1], c);
            EXPECT_EQ(p[2], c);
            EXPECT_EQ(p[3], 255);
        }
    }
    VxImageDestroy(image);

    // The next read finds it by name.
    ASSERT_TRUE(readExtension(&sectorTKList, extensionWith(objectPayload(1, 0, 8, "gone")), w.b));
    EXPECT_EQ(VpLightmapSectorGetTexture(w.b), t);
    // Size 0 takes the default size, and the data records it.
    ASSERT_TRUE(readExtension(&sectorTKList, extensionWith(objectPayload(1, 0, 0, "zero")), w.c));
    ASSERT_NE(VpLightmapSectorGetTexture(w.c), nullptr);
    EXPECT_EQ(VpLightmapSectorGetTexture(w.c)->raster->width, 128);
    EXPECT_EQ(_vpLightmapSectorGetData(w.c)->size, 128);
    VpWorldDestroy(w.world);
}

TEST_F(Lightmap, BadObjectStreams)
{
    TreeWorld w = makeTreeWorld();
    struct Case {
        const char *what;
        Bytes payload;
        bool reads;
    };
    Bytes other;
    other.header(0x115, 0);
    Bytes skipped;
    // A foreign chunk before the lightmap's own must be stepped over by its declared length, here
    // 4 bytes.
    skipped.header(0x1, 4).u32(0).append(objectPayload(1, 0, 8, "lm"));
    const Case cases[] = {
        {"no inner chunk", other, false},
        {"inner chunk too short", objectPayload(1, 0, 8, "lm", 40), false},
        {"inner chunk past the payload", objectPayload(1, 0, 8, "lm", 48), false},
        {"another chunk first", skipped, true},
        {"absurd size", objectPayload(1, 0, 0x7fffffff, "huge"), true},
        {"negative size", objectPayload(1, 0, -8, "neg"), true},
    };
    for (const Case &c : cases) {
        std::vector<VxUInt8> bytes = extensionWith(c.payload);
        if (std::string(c.what) == "inner chunk too short") {
            // The payload still has 44 bytes behind a declared 40, so the last 4 are removed and
            // the lengths of the extension (offset 4) and the sub-chunk (offset 16) lowered to
            // match, 68 to 64 and 56 to 52. The inner length is then the sole reason for the
            // refusal.
            bytes.resize(bytes.size() - 4);
            bytes[4] -= 4;
            bytes[16] -= 4;
        }
        EXPECT_EQ(readExtension(&sectorTKList, bytes, w.a), c.reads) << c.what;
        takeError();
    }
    // A name filling all 32 bytes is cut to 31 characters.
    Bytes full;
    // No terminating zero anywhere in the field, so the reader has to end the name itself.
    full.header(0x114, 44).u32(1).u32(0).u32(4).fill(32, 'q');
    VpLightmapSetRasterFormat(0x0504);
    ASSERT_TRUE(readExtension(&sectorTKList, extensionWith(full), w.b));
    ASSERT_NE(VpLightmapSectorGetTexture(w.b), nullptr);
    EXPECT_EQ(std::strlen(VpLightmapSectorGetTexture(w.b)->name), 31u);
    // Sector a was last read with size -8: the read succeeds but leaves no texture.
    EXPECT_EQ(VpLightmapSectorGetTexture(w.a), nullptr);
    std::vector<VxUInt8> good = extensionWith(objectPayload(1, 0, 8, "lm"));
    // The sector belongs to the world and is reused for each prefix, hence the empty destroy
    // callback.
    everyPrefixFails<VpWorldSector>(
        good,
        [&](VxStream *s) {
            return VxPluginRegistryReadExtensionChunk(&sectorTKList, s, w.c) != nullptr ? w.c
                                                                                        : nullptr;
        },
        [](VpWorldSector *) {});
    VpWorldDestroy(w.world);
}

// Width and height must be equal and a power of two: 64 by 32 fails the first rule, 12 by 12 the
// second. A refused texture leaves the old one and its size in place, and its reference stays with
// the caller, who therefore releases both below.
TEST_F(Lightmap, SetTextureTakesSquarePowersOfTwo)
{
    VpAtomic *a = atomicAt({5, 5, 5});
    VxTexture *good = reference("good", 32, 32);
    VxTexture *wide = reference("wide", 64, 32);
    VxTexture *odd = reference("odd", 12, 12);
    ASSERT_EQ(VpLightmapAtomicSetTexture(a, good), a);
    EXPECT_EQ(VpLightmapAtomicSetTexture(a, wide), nullptr);
    EXPECT_EQ(VpLightmapAtomicSetTexture(a, odd), nullptr);
    EXPECT_EQ(VpLightmapAtomicGetTexture(a), good);
    EXPECT_EQ(_vpLightmapAtomicGetData(a)->size, 32);
    VxTextureDestroy(wide);
    VxTextureDestroy(odd);
    // A clone shares the texture and the bitmap.
    _vpLightmapAtomicGetData(a)->bitmap = VpLightmapTexelBitmapCreate(32, 32);
    VpAtomic *c = VpAtomicClone(a);
    EXPECT_EQ(VpLightmapAtomicGetTexture(c), good);
    // The dictionary, the original and the clone hold one reference each.
    EXPECT_EQ(good->refCount, 3);
    EXPECT_EQ(_vpLightmapAtomicGetData(c)->bitmap->refCount, 2);
    VpAtomicDestroy(c);
    EXPECT_EQ(good->refCount, 2);
    EXPECT_EQ(_vpLightmapAtomicGetData(a)->bitmap->refCount, 1);
}

TEST_F(Lightmap, WorldStyleReachesEachDistinctTexture)
{
    TreeWorld w = makeTreeWorld();
    VxTexture *shared = texture("shared", 8, 8);
    VxTexture *own = texture("own", 8, 8);
    for (VpWorldSector *s : {w.a, w.b, w.c}) {
        // Each setter call uses up a reference, so one is added per holder.
        shared->refCount++;
        VpLightmapSectorSetTexture(s, shared);
    }
    for (VxReal x : {5.0f, 15.0f, 25.0f, 6.0f, 16.0f}) {
        VpAtomic *a = atomicAt({x, 5, 5});
        shared->refCount++;
        VpLightmapAtomicSetTexture(a, shared);
        VpWorldAddAtomic(w.world, a);
    }
    _vxFrameSyncDirty();
    // Three sectors and five atomics share one texture, which must be counted once; the next
    // atomic brings the second.
    EXPECT_EQ(VpLightmapCountWorldTextures(w.world), 1);
    VpAtomic *b = atomicAt({24, 5, 5});
    own->refCount++;
    VpLightmapAtomicSetTexture(b, own);
    VpWorldAddAtomic(w.world, b);
    _vxFrameSyncDirty();
    EXPECT_EQ(VpLightmapCountWorldTextures(w.world), 2);

    struct Case {
        VxUInt32 style, format, filter;
    };
    for (const Case &c :
         {Case{4, 0x2504, 1}, Case{0, 0x2504, 2}, Case{3, 0xa504, 6}, Case{7, 0xa504, 1}}) {
        VpLightmapSetRasterFormat(c.format);
        // Clears the low byte before every case so a filter left by the previous one can't pass.
        // The style replaces that byte and must keep the rest: filter 2 gives 0x3302.
        shared->filterAddressing = 0x3300;
        ASSERT_TRUE(VpLightmapSetWorldStyle(c.style, w.world));
        EXPECT_EQ(shared->filterAddressing, 0x3300 | c.filter) << c.style;
        EXPECT_EQ(own->filterAddressing & 0xFF, c.filter) << c.style;
        EXPECT_EQ(VpLightmapGetWorldStyle(), c.style);
    }
    // The fixture destroys these atomics after the world is gone, so they are taken out of it
    // first.
    for (VpAtomic *a : atomics) {
        VpWorldRemoveAtomic(w.world, a);
    }
    VpWorldDestroy(w.world);
}

TEST_F(Lightmap, MaterialAndWorldData)
{
    VpMaterial *m = VpMaterialCreate();
    VpLightmapMaterialData *d = _vpLightmapMaterialGetData(m);
    EXPECT_EQ(d->flags, 0u);
    EXPECT_EQ(d->real0, 1.0f);
    // Four bytes can reach this sum only if each is 255.
    EXPECT_EQ(d->colour.red + d->colour.green + d->colour.blue + d->colour.alpha, 4 * 255);
    // Just the 12-byte extension header: a material with default data writes no sub-chunk.
    EXPECT_EQ(extensionBytes(&materialTKList, m).size(), 12u);
    *d = VpLightmapMaterialData{3, 0.5f, {1, 2, 3, 4}, 2.0f, 4.0f};
    std::vector<VxUInt8> bytes = extensionBytes(&materialTKList, m);
    Bytes want;
    want.header(0x114, 20).u32(3).f32(0.5f).raw({1, 2, 3, 4}).f32(2.0f).f32(4.0f);
    EXPECT_EQ(bytes, extensionWith(want));
    VpMaterial *other = VpMaterialCreate();
    ASSERT_TRUE(readExtension(&materialTKList, bytes, other));
    EXPECT_EQ(std::memcmp(_vpLightmapMaterialGetData(other), d, sizeof(*d)), 0);
    VpMaterial *clone = VpMaterialClone(m);
    EXPECT_EQ(std::memcmp(_vpLightmapMaterialGetData(clone), d, sizeof(*d)), 0);
    VpMaterialDestroy(clone);
    VpMaterialDestroy(other);
    VpMaterialDestroy(m);

    TreeWorld w = makeTreeWorld();
    EXPECT_EQ(extensionBytes(&worldTKList, w.world).size(), 12u);
    Bytes value;
    value.header(0x114, 4).u32(77);
    ASSERT_TRUE(readExtension(&worldTKList, extensionWith(value), w.world));
    EXPECT_EQ(_vpLightmapWorldGetData(w.world)->value, 77u);
    // The payload carries the value alone; reading it sets the flag, and with that the world
    // writes the data out again.
    EXPECT_EQ(_vpLightmapWorldGetData(w.world)->flags, 1u);
    EXPECT_EQ(extensionBytes(&worldTKList, w.world), extensionWith(value));
    VpWorldDestroy(w.world);
}

TEST_F(Lightmap, TexelBitmaps)
{
    VpLightmapTexelBitmap *b = VpLightmapTexelBitmapCreate(3, 5);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->refCount, 1);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(b->bits[i], 0);
    }
    b->refCount++;
    // Release drops one reference and reports success both times. The second call gives up the
    // last reference, so the bitmap must not be used after it.
    EXPECT_TRUE(VpLightmapTexelBitmapRelease(b));
    EXPECT_EQ(b->refCount, 1);
    EXPECT_TRUE(VpLightmapTexelBitmapRelease(b));
    EXPECT_EQ(VpLightmapTexelBitmapCreate(-1, 4), nullptr);
}

} // namespace
