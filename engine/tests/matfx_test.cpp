/*
 * Checks the material-effects plugin: effect types and their slots, register words, texture
 * references, built bump maps, stream round trips, cloning, and the pipelines that atomics and
 * world sectors take. The fixture attaches the plugin and installs a global pipeline lookup that
 * points into a static array, so tests compare pipelines by address. Each test sets an effect type
 * first, because the setters need the slot that the type creates. Textures go into the current
 * dictionary, where the stream tests find them again by name. Reference counts are then compared
 * to show which object still holds a texture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "vpgeometry.h"
#include "vpmatfx.h"
#include "pipe/p2/vxpipeline.h"
#include "vxobjstream.h"
#include "vxtexture.h"
#include "worldtestsupport.h"

using namespace vxtest;

namespace {

// Stand-ins for the prebuilt pipelines: one empty pipeline per pipe id
// (the stream writers read the selection fields of what they are given).
VxPipeline fakePipes[0x20];
// Maps a pipe id to the array element at the same offset, so 0x1100d gives element 13. Only the
// address matters to the tests: two ids must never share an element, or a wrong choice of pipeline
// would pass unseen.
VxPipeline *fakeLookup(VxUInt32 id)
{
    // The upper bound is 0x11000 plus the 0x20 elements of fakePipes. The array and this range
    // have to change together, or the index below runs past the end.
    if (id < 0x11000 || id >= 0x11020) {
        return nullptr;
    }
    // The id is known to be in range here, so the difference lies between 0 and 0x1f.
    return &fakePipes[id - 0x11000];
}
// Used for expected values. It calls the lookup function directly, so it still gives the address
// while a test has the plugin's own lookup set to null.
VxPipeline *pipe(VxUInt32 id) { return fakeLookup(id); }

class MatFx : public WorldTest {
protected:
    // The assertion only leaves this function when attaching fails, which is why the hook can stay
    // a plain void method.
    void registerWorldPlugins() override { ASSERT_TRUE(VpMatFxPluginAttach()); }
    void SetUp() override
    {
        WorldTest::SetUp();
        // Installed again for each test, since some tests set the lookup to null and one of them
        // ends that way.
        _vpMatFxSetPipeLookup(fakeLookup);
    }
    void TearDown() override
    {
        // The lookup is global state, so it is taken out before the world goes down and does not
        // reach into the next test.
        _vpMatFxSetPipeLookup(nullptr);
        WorldTest::TearDown();
    }

    // A texture of the size in the current dictionary, all texels opaque
    // grey.
    VxTexture *texture(const char *name, VxInt32 w = 4, VxInt32 h = 4)
    {
        // The new texture starts with one reference, which stays with the dictionary. Counts in
        // the tests build on that: 2 means one material slot holds the texture as well.
        VxTexture *t = VxTextureCreate(VxRasterCreate(w, h, 32, vxRASTERTYPETEXTURE));
        VxTextureSetName(t, name);
        VxTexDictionaryAddTexture(VxTexDictionaryGetCurrent(), t);
        return t;
    }
};

// The lambda returns nothing because ASSERT_EQ needs a void function. A failed write therefore
// ends the lambda only, and the caller still gets a vector.
std::vector<VxUInt8> materialBytes(const VpMaterial *m)
{
    return written([&](VxStream *s) { ASSERT_EQ(VpMaterialStreamWrite(m, s), m); });
}

// Gives null both when no material chunk is found and when reading it fails, so callers that
// expect failure need one check. A material that comes back belongs to the caller, who must
// destroy it.
VpMaterial *readMaterial(std::vector<VxUInt8> bytes)
{
    VxStream *s = openBytes(bytes);
    VpMaterial *got = nullptr;
    // The search consumes the chunk header; the material reader starts at the content behind it.
    if (VxStreamFindChunk(s, vxID_MATERIAL, nullptr, nullptr)) {
        got = VpMaterialStreamRead(s);
    }
    VxStreamClose(s, nullptr);
    return got;
}

// The value 0x80 in the upper half of a 64-bit alpha word. Expected words are this constant
// combined with a low byte, for example F80 | 0x48.
constexpr std::uint64_t F80 = std::uint64_t(0x80) << 32;

// Runs through effect types 1 to 6 and compares both slots after nothing but the type was set, so
// the words seen are the defaults. Types 3 and 6 are the ones that fill two slots.
TEST_F(MatFx, EffectTypesGiveSlotKindsAndRegisterWords)
{
    struct Case {
        VxInt32 type;
        VxInt32 kind0, kind1;
        std::uint64_t alpha0, alpha1;
        std::uint64_t word2_0, word2_1;
    };
    // Kind 2 has different defaults by position: alone in slot 0 (type 2) it gets F80 | 0x68,
    // behind a bump slot (type 3) it gets 0x58. Kind 4 has the same words in either slot, so type
    // 6 repeats in slot 1 what type 4 has in slot 0.
    const Case cases[] = {
        {1, 1, 0, F80 | 0x48, 0, 0, 0},
        {2, 2, 0, F80 | 0x68, 0, 0, 0},
        {3, 1, 2, F80 | 0x48, 0x58, 0, 0},
        {4, 4, 0, F80 | 0x44, 0, 0x1000000, 0},
        {5, 5, 0, 0, 0, 0, 0},
        {6, 5, 4, 0, F80 | 0x44, 0, 0x1000000},
    };
    for (const Case &c : cases) {
        // A new material for each type keeps words left by one case out of the next.
        VpMaterial *m = VpMaterialCreate();
        ASSERT_EQ(VpMatFxMaterialSetEffects(m, c.type), m) << c.type;
        const VpMatFxMaterialData *d = _vpMatFxMaterialGetData(m);
        EXPECT_EQ(VpMatFxMaterialGetEffectType(m), c.type);
        EXPECT_EQ(d->slots[0].effectType, c.kind0) << c.type;
        EXPECT_EQ(d->slots[1].effectType, c.kind1) << c.type;
        EXPECT_EQ(d->slots[0].alphaWord, c.alpha0) << c.type;
        EXPECT_EQ(d->slots[1].alphaWord, c.alpha1) << c.type;
        EXPECT_EQ(d->slots[0].word2, c.word2_0) << c.type;
        EXPECT_EQ(d->slots[1].word2, c.word2_1) << c.type;
        VpMaterialDestroy(m);
    }
    VpMaterial *m = VpMaterialCreate();
    EXPECT_EQ(VpMatFxMaterialGetEffectType(m), 0);
    // Type 7 is just past the highest type in the table. The call must return null, and any error
    // it raises is taken here so that it does not linger.
    EXPECT_EQ(VpMatFxMaterialSetEffects(m, 7), nullptr);
    takeError();
    EXPECT_EQ(VpMatFxMaterialSetBumpMapFrame(m, nullptr), nullptr); // no bump slot
    VpMaterialDestroy(m);
}

// Goes through pairs of blend modes and checks the low byte each pair gives. Both the packed word
// and the modes read back are compared, because the modes are kept apart from the word.
TEST_F(MatFx, DualBlendModesPickTheAlphaByte)
{
    struct Case {
        VxInt32 src, dst;
        VxUInt8 byte;
    };
    const Case cases[] = {{5, 6, 0x44}, {2, 2, 0x68}, {1, 1, 0x8a}, {7, 1, 0x98},
                          {1, 7, 0x99}, {9, 1, 0x12}, {1, 9, 0x56}, {9, 9, 0xaa}};
    // One material serves all pairs, so each call must replace the byte completely. Bits left from
    // 0x44, for instance, would spoil the 0x68 that follows.
    VpMaterial *m = VpMaterialCreate();
    ASSERT_EQ(VpMatFxMaterialSetEffects(m, 4), m);
    for (const Case &c : cases) {
        ASSERT_EQ(VpMatFxMaterialSetDualBlendModes(m, c.src, c.dst), m);
        EXPECT_EQ(_vpMatFxMaterialGetData(m)->slots[0].alphaWord, F80 | c.byte)
            << c.src << "," << c.dst;
        VxInt32 s = 0, d = 0;
        VpMatFxMaterialGetDualBlendModes(m, &s, &d);
        EXPECT_EQ(s, c.src);
        EXPECT_EQ(d, c.dst);
    }
    VpMaterialDestroy(m);
}

// Covers the two ways to change a slot's words after its type is set: the frame buffer alpha
// switch and the platform values, which write one register word directly.
TEST_F(MatFx, FrameBufferAlphaAndPlatformValues)
{
    VpMaterial *m = VpMaterialCreate();
    ASSERT_EQ(VpMatFxMaterialSetEffects(m, 3), m);
    // This pointer is used again after the type changes to 6 further down, so the test relies on
    // the effect data staying at one address for the life of the material.
    VpMatFxMaterialData *d = _vpMatFxMaterialGetData(m);
    VpMatFxMaterialSetEnvMapFrameBufferAlpha(m, 0);
    EXPECT_EQ(d->slots[1].alphaWord, F80 | 0x68);
    VpMatFxMaterialSetEnvMapFrameBufferAlpha(m, 1);
    EXPECT_EQ(d->slots[1].alphaWord, 0x58u);

    // The environment effect of type 3 lives in slot 1, the bump in slot 0.
    VxUInt32 v = 0;
    // The arguments are the effect kind, the word number and a packed value. The top byte of the
    // packed value moves to bit 32 and up while the low byte stays: 0x7F000046 becomes 0x7F << 32
    // | 0x46. Reading it back packs it again.
    ASSERT_TRUE(VpMatFxMaterialSetPlatformValue(m, 2, 1, 0x7F000046));
    EXPECT_EQ(d->slots[1].alphaWord, (std::uint64_t(0x7F) << 32) | 0x46);
    ASSERT_TRUE(VpMatFxMaterialGetPlatformValue(m, 2, 1, &v));
    EXPECT_EQ(v, 0x7F000046u);
    ASSERT_TRUE(VpMatFxMaterialSetPlatformValue(m, 1, 3, 0x1234));
    EXPECT_EQ(d->slots[0].word3, 0x1234u);
    // Word numbers run from 1 to 3. Both neighbours, 4 when setting and 0 when getting, must be
    // refused.
    EXPECT_FALSE(VpMatFxMaterialSetPlatformValue(m, 1, 4, 0));
    EXPECT_FALSE(VpMatFxMaterialGetPlatformValue(m, 1, 0, &v));

    // Setting a dual slot's alpha word forgets its blend modes.
    ASSERT_EQ(VpMatFxMaterialSetEffects(m, 6), m);
    ASSERT_TRUE(VpMatFxMaterialSetPlatformValue(m, 4, 1, 0x80000058));
    // Both start at -1 so that a getter which leaves them untouched cannot pass for one that
    // reports 0.
    VxInt32 s = -1, dd = -1;
    VpMatFxMaterialGetDualBlendModes(m, &s, &dd);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(dd, 0);
    EXPECT_EQ(d->slots[1].alphaWord, F80 | 0x58);
    VpMaterialDestroy(m);

    // Without an effect type there is no slot to read, so even the valid word number 1 is refused.
    VpMaterial *plain = VpMaterialCreate();
    EXPECT_FALSE(VpMatFxMaterialGetPlatformValue(plain, 1, 1, &v));
    VpMaterialDestroy(plain);
}

// Follows the counts of two textures through type changes. Each texture begins at 1, goes to 2
// while a slot holds it, and must fall back to 1 when the slot goes away or takes another texture.
TEST_F(MatFx, ChangingTheTypeReleasesTheOldTextures)
{
    VxTexture *env = texture("env");
    VxTexture *dual = texture("dual");
    VpMaterial *m = VpMaterialCreate();
    ASSERT_EQ(VpMatFxMaterialSetEffects(m, 2), m);
    ASSERT_EQ(VpMatFxMaterialSetupEnvMap(m, env, nullptr, 1, 0.25f), m);
    EXPECT_EQ(env->refCount, 2);
    EXPECT_EQ(VpMatFxMaterialGetEnvMapCoefficient(m), 0.25f);
    EXPECT_EQ(VpMatFxMaterialGetEnvMapFrameBufferAlpha(m), 1);
    // Same type: the data stays.
    ASSERT_EQ(VpMatFxMaterialSetEffects(m, 2), m);
    EXPECT_EQ(VpMatFxMaterialGetEnvMapTexture(m), env);
    // Going from type 2 to 4 drops the environment slot, and its reference to env with it.
    ASSERT_EQ(VpMatFxMaterialSetEffects(m, 4), m);
    EXPECT_EQ(env->refCount, 1);
    ASSERT_EQ(VpMatFxMaterialSetupDualTexture(m, dual, 2, 2), m);
    EXPECT_EQ(dual->refCount, 2);
    // Replacing the dual texture releases the old one.
    ASSERT_EQ(VpMatFxMaterialSetDualTexture(m, env), m);
    EXPECT_EQ(dual->refCount, 1);
    EXPECT_EQ(env->refCount, 2);
    // Type 0 removes the effects while the material lives on, so the release cannot be put down to
    // destroying the material.
    ASSERT_EQ(VpMatFxMaterialSetEffects(m, 0), m);
    EXPECT_EQ(env->refCount, 1);
    VpMaterialDestroy(m);
}

// Two materials with the same colour and height textures must end up with one built bump texture.
// The built texture is found by its name, which is made from the names of both sources.
TEST_F(MatFx, BumpMapsAreBuiltOnceAndSharedByName)
{
    VxTexture *colour = texture("rock", 8, 8);
    VxTexture *heights = texture("bump", 4, 4);
    VpMaterial *a = VpMaterialCreate();
    VpMaterial *b = VpMaterialCreate();
    VpMaterialSetTexture(a, colour);
    VpMaterialSetTexture(b, colour);
    for (VpMaterial *m : {a, b}) {
        ASSERT_EQ(VpMatFxMaterialSetEffects(m, 1), m);
        ASSERT_EQ(VpMatFxMaterialSetupBumpMap(m, heights, nullptr, 0.5f), m);
    }
    // The name takes letters in turn from the material's texture and the height texture: "rock"
    // and "bump" give r-b-o-u-c-m-k-p. The second material asks for the same name and so gets the
    // same texture.
    VxTexture *bumped = VpMatFxMaterialGetBumpMapBumpedTexture(a);
    ASSERT_NE(bumped, nullptr);
    EXPECT_EQ(VpMatFxMaterialGetBumpMapBumpedTexture(b), bumped);
    EXPECT_STREQ(bumped->name, "rboucmkp");
    EXPECT_EQ(bumped->raster->width, 8);
    EXPECT_EQ(VxTexDictionaryFindNamedTexture(VxTexDictionaryGetCurrent(), "rboucmkp"), bumped);
    // The inverse width is that of the built texture, which follows the colour texture: 1 / 8 =
    // 0.125, not 1 / 4 from the height map.
    EXPECT_EQ(_vpMatFxMaterialGetData(a)->slots[0].bumpMap.invBumpWidth, 0.125f);
    EXPECT_EQ(VpMatFxMaterialGetBumpMapTexture(a), heights);
    EXPECT_EQ(VpMatFxMaterialGetBumpMapCoefficient(a), 0.5f);
    // The slot keeps the coefficient negated and the getter turns it round again. Code that reads
    // the field directly has to allow for the sign.
    EXPECT_EQ(_vpMatFxMaterialGetData(a)->slots[0].bumpMap.coefficient, -0.5f);
    // Two holders and the dictionary.
    EXPECT_EQ(bumped->refCount, 3);
    EXPECT_EQ(heights->refCount, 3);
    VpMaterialDestroy(a);
    VpMaterialDestroy(b);
    // Destroying both materials leaves the dictionary's reference, so the built texture remains
    // there for a later material to find.
    EXPECT_EQ(bumped->refCount, 1);
    EXPECT_EQ(heights->refCount, 1);
}

// Checks the limit on built names. "XY" runs out after two letters, then the height name continues
// alone. Together they have 32 characters, so the last two, "23", are cut off.
TEST_F(MatFx, BumpMapNamesInterleaveUpToThirtyCharacters)
{
    VxTexture *heights = texture("abcdefghijklmnopqrstuvwxyz0123");
    VpMaterial *m = VpMaterialCreate();
    VpMaterialSetTexture(m, texture("XY"));
    ASSERT_EQ(VpMatFxMaterialSetEffects(m, 1), m);
    ASSERT_EQ(VpMatFxMaterialSetBumpMapTexture(m, heights), m);
    EXPECT_STREQ(VpMatFxMaterialGetBumpMapBumpedTexture(m)->name, "XaYbcdefghijklmnopqrstuvwxyz01");
    // Without a material texture the height texture's name pairs with itself.
    VpMaterialSetTexture(m, nullptr);
    ASSERT_EQ(VpMatFxMaterialSetBumpMapTexture(m, texture("hi")), m);
    EXPECT_STREQ(VpMatFxMaterialGetBumpMapBumpedTexture(m)->name, "hhii");
    VpMaterialDestroy(m);
}

// Writes a material, reads it back and compares the two, first with bump and environment slots
// (type 3), then with a dual slot (type 6).
TEST_F(MatFx, MaterialStreamRoundTrip)
{
    VxTexture *colour = texture("rock");
    VxTexture *heights = texture("bump");
    VxTexture *env = texture("sky");
    VpMaterial *m = VpMaterialCreate();
    VpMaterialSetTexture(m, colour);
    ASSERT_EQ(VpMatFxMaterialSetEffects(m, 3), m);
    ASSERT_EQ(VpMatFxMaterialSetupBumpMap(m, heights, nullptr, 0.5f), m);
    ASSERT_EQ(VpMatFxMaterialSetupEnvMap(m, env, nullptr, 1, 0.75f), m);

    std::vector<VxUInt8> bytes = materialBytes(m);
    // The reported size leaves out the material's own 12-byte chunk header, which is part of the
    // written bytes.
    EXPECT_EQ(bytes.size(), VpMaterialStreamGetSize(m) + 12);
    // The coefficient is written as set.
    float half = 0.5f;
    VxUInt8 halfBytes[4];
    std::memcpy(halfBytes, &half, 4);
    // Looks for the bytes of +0.5. The slot holds -0.5, whose top byte differs by the sign bit, so
    // writing the field unchanged would not match.
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), halfBytes, halfBytes + 4), bytes.end());

    VpMaterial *got = readMaterial(bytes);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(VpMatFxMaterialGetEffectType(got), 3);
    EXPECT_EQ(VpMatFxMaterialGetBumpMapCoefficient(got), 0.5f);
    // The same pointer is expected, not an equal texture: the stream names its textures and
    // reading takes them from the current dictionary.
    EXPECT_EQ(VpMatFxMaterialGetBumpMapTexture(got), heights);
    EXPECT_EQ(VpMatFxMaterialGetBumpMapBumpedTexture(got),
              VpMatFxMaterialGetBumpMapBumpedTexture(m));
    EXPECT_EQ(VpMatFxMaterialGetEnvMapTexture(got), env);
    EXPECT_EQ(VpMatFxMaterialGetEnvMapCoefficient(got), 0.75f);
    EXPECT_EQ(VpMatFxMaterialGetEnvMapFrameBufferAlpha(got), 1);
    EXPECT_EQ(_vpMatFxMaterialGetData(got)->slots[1].alphaWord, 0x58u);
    // Writing the copy again also catches differences in fields that none of the getters above
    // report.
    EXPECT_EQ(materialBytes(got), bytes);
    VpMaterialDestroy(got);

    // A dual material, and one with effect data of type 0.
    VpMaterial *dual = VpMaterialCreate();
    ASSERT_EQ(VpMatFxMaterialSetEffects(dual, 6), dual);
    // With type 6 the dual effect sits in slot 1. Modes 1 and 7 give the low byte 0x99, as in the
    // table of blend modes, so reading must rebuild the word from the modes.
    ASSERT_EQ(VpMatFxMaterialSetupDualTexture(dual, env, 1, 7), dual);
    std::vector<VxUInt8> dualBytes = materialBytes(dual);
    got = readMaterial(dualBytes);
    ASSERT_NE(got, nullptr);
    VxInt32 s = 0, d = 0;
    ASSERT_EQ(VpMatFxMaterialGetDualBlendModes(got, &s, &d), got);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(d, 7);
    EXPECT_EQ(_vpMatFxMaterialGetData(got)->slots[1].alphaWord, F80 | 0x99);
    EXPECT_EQ(materialBytes(got), dualBytes);
    VpMaterialDestroy(got);
    VpMaterialDestroy(dual);
    VpMaterialDestroy(m);
}

// The material has no colour texture, so the height name "hgt" pairs with itself and the built
// texture is called "hhggtt".
TEST_F(MatFx, ABumpMapReadWithoutItsBuiltTextureIsBuiltAgain)
{
    VxTexture *heights = texture("hgt");
    VpMaterial *m = VpMaterialCreate();
    ASSERT_EQ(VpMatFxMaterialSetEffects(m, 1), m);
    ASSERT_EQ(VpMatFxMaterialSetBumpMapTexture(m, heights), m);
    std::vector<VxUInt8> bytes = materialBytes(m);
    // The material has to go first, since it also holds the built texture.
    VpMaterialDestroy(m);
    // Drop the built texture from the dictionary (it holds the last reference).
    VxTexture *built = VxTexDictionaryFindNamedTexture(VxTexDictionaryGetCurrent(), "hhggtt");
    ASSERT_NE(built, nullptr);
    VxTextureDestroy(built);
    // The bump map is missing in the file now: it counts as absent and the
    // source builds it again.
    VpMaterial *got = readMaterial(bytes);
    ASSERT_NE(got, nullptr);
    // Failing to find the built texture is an expected case while reading and must leave no error
    // behind.
    EXPECT_TRUE(noError(takeError()));
    ASSERT_NE(VpMatFxMaterialGetBumpMapBumpedTexture(got), nullptr);
    EXPECT_STREQ(VpMatFxMaterialGetBumpMapBumpedTexture(got)->name, "hhggtt");
    EXPECT_EQ(VpMatFxMaterialGetBumpMapTexture(got), heights);
    VpMaterialDestroy(got);
}

// Damaged streams must give null without leaking memory or texture references. First the stream is
// cut short, then single words in the effect payload are overwritten.
TEST_F(MatFx, BadMaterialStreamsFail)
{
    VxTexture *env = texture("sky");
    VpMaterial *m = VpMaterialCreate();
    ASSERT_EQ(VpMatFxMaterialSetEffects(m, 2), m);
    ASSERT_EQ(VpMatFxMaterialSetEnvMapTexture(m, env), m);
    std::vector<VxUInt8> bytes = materialBytes(m);
    VpMaterialDestroy(m);
    // The first lambda reads as readMaterial does, but on a stream it is given; the second frees a
    // material that comes back against expectation.
    everyPrefixFails<VpMaterial>(
        bytes,
        [](VxStream *s) {
            return VxStreamFindChunk(s, vxID_MATERIAL, nullptr, nullptr) ? VpMaterialStreamRead(s)
                                                                         : nullptr;
        },
        [](VpMaterial *x) { VpMaterialDestroy(x); });

    // Find the effect payload: the sub-chunk header of plugin 0x120.
    size_t at = 0;
    // The id 0x120 is stored low byte first as 20 01 00 00. The payload starts 12 bytes further
    // on, behind the id and the other two header words.
    for (size_t i = 0; i + 4 <= bytes.size(); i++) {
        if (bytes[i] == 0x20 && bytes[i + 1] == 0x01 && bytes[i + 2] == 0 && bytes[i + 3] == 0) {
            at = i + 12;
        }
    }
    // A match sets at to 12 or more, so 0 can stand for not found.
    ASSERT_NE(at, 0u);
    struct Case {
        const char *what;
        // Counted from the start of the payload: the effect type is at 0, the first slot's kind at
        // 4, and the texture chunk's type and length at 20 and 24. These places hold for the type
        // 2 material written above, so a change to it may move them.
        size_t offset;
        VxUInt32 value;
    };
    const Case cases[] = {
        {"unknown type", 0, 9},
        {"slot kind the type has no slot for", 4, 4},
        {"texture chunk longer than the payload", 24, 0x1000},
        {"texture chunk of another type", 20, 7},
    };
    for (const Case &c : cases) {
        std::vector<VxUInt8> bad = bytes;
        for (int k = 0; k < 4; k++) {
            // Writes the value low byte first, so 0x1000 becomes 00 10 00 00.
            bad[at + c.offset + size_t(k)] = VxUInt8(c.value >> (8 * k));
        }
        // Taken before reading, so anything a failed read does not free shows up as a difference
        // afterwards.
        long live = MemoryCounter::live();
        VpMaterial *got = readMaterial(bad);
        EXPECT_EQ(got, nullptr) << c.what;
        if (got != nullptr) {
            // Without this, one wrongly accepted stream would also upset the memory and reference
            // checks of the cases after it.
            VpMaterialDestroy(got);
        }
        EXPECT_EQ(MemoryCounter::live(), live) << c.what;
        EXPECT_EQ(env->refCount, 1) << c.what;
        takeError();
    }
}

// A cloned material must take its own reference to each texture: one from the dictionary, one from
// the original and one from the clone make 3.
TEST_F(MatFx, CloneCopiesEffectsWithReferences)
{
    VxTexture *env = texture("sky");
    VxMatrix base{};
    VpMaterial *m = VpMaterialCreate();
    ASSERT_EQ(VpMatFxMaterialSetEffects(m, 2), m);
    ASSERT_EQ(VpMatFxMaterialSetupEnvMap(m, env, nullptr, 1, 0.5f), m);
    VpMaterial *c = VpMaterialClone(m);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(VpMatFxMaterialGetEffectType(c), 2);
    EXPECT_EQ(VpMatFxMaterialGetEnvMapTexture(c), env);
    EXPECT_EQ(env->refCount, 3);
    EXPECT_EQ(_vpMatFxMaterialGetData(c)->slots[0].alphaWord, 0x58u);
    VpMaterialDestroy(c);
    EXPECT_EQ(env->refCount, 2);

    VpMaterial *uv = VpMaterialCreate();
    ASSERT_EQ(VpMatFxMaterialSetEffects(uv, 5), uv);
    // The matrix is kept by pointer, not copied: the clone gives back the address of base. The
    // matrix must therefore outlive every material that uses it.
    ASSERT_EQ(VpMatFxMaterialSetUVTransformMatrices(uv, &base, nullptr), uv);
    VpMaterial *uvc = VpMaterialClone(uv);
    const VxMatrix *b = nullptr;
    ASSERT_EQ(VpMatFxMaterialGetUVTransformMatrices(uvc, &b, nullptr), uvc);
    EXPECT_EQ(b, &base);
    VpMaterialDestroy(uvc);
    VpMaterialDestroy(uv);
    VpMaterialDestroy(m);
}

// Enabling effects on an atomic picks the pipeline from its geometry's format flags: the first
// geometry leads to 0x1100d, the second to 0x1100e. The enabled state is also carried over by
// cloning.
TEST_F(MatFx, AtomicsTakeTheEffectPipelineForTheirUVSets)
{
    VpGeometry *one = VpGeometryCreate(3, 1, 0x04 | 0x10000);
    VpGeometry *two = VpGeometryCreate(3, 1, vpGEOMETRYTEXTURED2 | 0x20000);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    VpAtomic *a = VpAtomicCreate();
    VpAtomic *b = VpAtomicCreate();
    VpAtomicSetGeometry(a, one, 0);
    VpAtomicSetGeometry(b, two, 0);
    EXPECT_FALSE(VpMatFxAtomicQueryEffects(a));
    ASSERT_EQ(VpMatFxAtomicEnableEffects(a), a);
    ASSERT_EQ(VpMatFxAtomicEnableEffects(b), b);
    EXPECT_EQ(a->pipeline, pipe(0x1100d));
    EXPECT_EQ(b->pipeline, pipe(0x1100e));
    EXPECT_TRUE(VpMatFxAtomicQueryEffects(a));
    VpAtomic *c = VpAtomicClone(a);
    EXPECT_TRUE(VpMatFxAtomicQueryEffects(c));
    VpAtomicDestroy(c);

    // Without the pipelines effects cannot be enabled.
    _vpMatFxSetPipeLookup(nullptr);
    VpAtomic *d = VpAtomicCreate();
    // A failed call must leave the flag off too, or the atomic would claim effects it has no
    // pipeline for.
    EXPECT_EQ(VpMatFxAtomicEnableEffects(d), nullptr);
    EXPECT_FALSE(VpMatFxAtomicQueryEffects(d));
    VpAtomicDestroy(d);

    // The same index gives null now and a pipeline once the lookup is back, so the result follows
    // the installed lookup. Index 0 gives null even with the lookup in place.
    EXPECT_EQ(VpMatFxGetPipeline(5), nullptr);
    _vpMatFxSetPipeLookup(fakeLookup);
    EXPECT_EQ(VpMatFxGetPipeline(5), pipe(0x1100b));
    EXPECT_EQ(VpMatFxGetPipeline(6), pipe(0x1100c));
    EXPECT_EQ(VpMatFxGetPipeline(0), nullptr);
    VpAtomicDestroy(a);
    VpAtomicDestroy(b);
    VpGeometryDestroy(one);
    VpGeometryDestroy(two);
}

// Checks that the effect flag of an atomic survives writing and reading, both with the pipelines
// available and without them.
TEST_F(MatFx, AtomicFlagStreams)
{
    auto extension = [](const VpAtomic *a) {
        return written([&](VxStream *s) {
            ASSERT_NE(VxPluginRegistryWriteExtensionChunk(&atomicTKList, s, a), nullptr);
        });
    };
    // The bytes begin with the extension header itself, so there is no chunk to search for first.
    // The result tells only whether reading succeeded; the atomic stays with the caller.
    auto read = [](std::vector<VxUInt8> bytes, VpAtomic *a) {
        VxStream *s = openBytes(bytes);
        bool ok = VxPluginRegistryReadExtensionChunk(&atomicTKList, s, a) != nullptr;
        VxStreamClose(s, nullptr);
        return ok;
    };
    VpAtomic *a = VpAtomicCreate();
    // Measured before effects are enabled, so the later difference in size comes from the flag
    // alone: a 12-byte header and 4 bytes of data.
    const size_t plain = extension(a).size();
    ASSERT_EQ(VpMatFxAtomicEnableEffects(a), a);
    std::vector<VxUInt8> bytes = extension(a);
    // The flag adds a sub-chunk of one word.
    ASSERT_EQ(bytes.size(), plain + 16);
    VpAtomic *b = VpAtomicCreate();
    ASSERT_TRUE(read(bytes, b));
    EXPECT_TRUE(VpMatFxAtomicQueryEffects(b));
    // This atomic has no geometry, and still gets 0x1100d, the pipeline that the first geometry
    // leads to in the test above.
    EXPECT_EQ(b->pipeline, pipe(0x1100d));

    // Without the effect pipelines the flag is still kept, so that it is
    // written back.
    _vpMatFxSetPipeLookup(nullptr);
    VpAtomic *c = VpAtomicCreate();
    ASSERT_TRUE(read(bytes, c));
    EXPECT_TRUE(VpMatFxAtomicQueryEffects(c));
    EXPECT_EQ(c->pipeline, nullptr);
    EXPECT_EQ(extension(c), bytes);

    // A flag word cut short fails.
    Bytes shortFlag;
    // The outer length 14 is the 12-byte inner header plus 2 bytes of data. The lengths agree with
    // each other, so what is wrong is the flag word having 2 bytes instead of 4.
    shortFlag.header(vxID_EXTENSION, 14).header(0x120, 2).raw({1, 0});
    VpAtomic *d = VpAtomicCreate();
    EXPECT_FALSE(read(shortFlag.data, d));
    takeError();
    for (VpAtomic *x : {a, b, c, d}) {
        VpAtomicDestroy(x);
    }
}

// Sectors have pipelines of their own, chosen by the flags of the world and not by a geometry.
TEST_F(MatFx, SectorsTakeTheSectorPipeline)
{
    TreeWorld w = makeTreeWorld();
    ASSERT_EQ(VpMatFxWorldSectorEnableEffects(w.a), w.a);
    EXPECT_EQ(w.a->pipeline, pipe(0x1100f));
    EXPECT_TRUE(VpMatFxWorldSectorQueryEffects(w.a));
    // Set between the two calls, so the only reason for the second sector to get 0x11010 instead
    // of 0x1100f is this world flag at the time of enabling.
    w.world->flags |= vpWORLDTEXTURED2;
    ASSERT_EQ(VpMatFxWorldSectorEnableEffects(w.b), w.b);
    EXPECT_EQ(w.b->pipeline, pipe(0x11010));
    EXPECT_FALSE(VpMatFxWorldSectorQueryEffects(w.c));
    VpWorldDestroy(w.world);
}

} // namespace
