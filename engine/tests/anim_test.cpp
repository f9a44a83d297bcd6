/*
 * Checks keyframe animation from the table of key schemes, through the binary animation chunk, to
 * playback and the mixing of interpolators. The playback tests mostly run two nodes that slide
 * along x, and compare each pose with positions computed separately from the same key values.
 * Callbacks are observed through a counter that can also ask to be removed. Schemes and free list
 * settings belong to the engine and not to a test, so a test that restarts the engine has to put
 * the defaults back. Tests that provoke a failure collect the engine error with takeError.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "animtestsupport.h"
#include "chunkbytes.h"
#include "worldtestsupport.h"

using namespace vxtest;

namespace anim_test {
namespace {

// These empty fixtures add nothing to AnimTest. They only give each group its own suite name, so
// that a filter such as Playback.* can select it.
class Schemes : public AnimTest {};
class AnimChunk : public AnimTest {};
class Playback : public AnimTest {};
class Combine : public AnimTest {};

// Two nodes sliding along x: node 0 through 0, 10, 30, 50 at 0, 1, 2, 4;
// node 1 through 0, -30, -40 at 0, 3, 4.
NodeKeys twoSliders()
{
    // The nodes have different key counts and key times, so they change key pairs at different
    // moments. Both end at 4, the duration the tests pass along with these keys. The table in
    // sliderX repeats the values and must change with them.
    return {slide({{0, 0}, {1, 10}, {2, 30}, {4, 50}}), slide({{0, 0}, {3, -30}, {4, -40}})};
}

// Finds the first key at or after t and interpolates linearly from the key before it. For node 0
// at t = 3 the pair is (2, 30) and (4, 50), so u is 0.5 and the result 40. Times past the last key
// give its value.
VxReal sliderX(VxInt32 node, VxReal t)
{
    const std::vector<std::pair<VxReal, VxReal>> keys[2] = {{{0, 0}, {1, 10}, {2, 30}, {4, 50}},
                                                            {{0, 0}, {3, -30}, {4, -40}}};
    const auto &k = keys[node];
    for (size_t i = 1; i < k.size(); i++) {
        // A time exactly on a key ends the search there with u = 1, which yields that key's own
        // value; t = 0 uses the first pair with u = 0.
        if (t <= k[i].first) {
            const VxReal u = (t - k[i - 1].first) / (k[i].first - k[i - 1].first);
            return k[i - 1].second + u * (k[i].second - k[i - 1].second);
        }
    }
    return k.back().second;
}

void expectSliders(VtAnimInterpolator *in, VxReal t, const std::string &what)
{
    EXPECT_NEAR(stdKey(in, 0)->t.x, sliderX(0, t), 1e-4) << what << " node 0 at " << t;
    EXPECT_NEAR(stdKey(in, 1)->t.x, sliderX(1, t), 1e-4) << what << " node 1 at " << t;
}

// Records how often a callback ran; keep decides whether it stays installed.
struct Counter {
    int calls = 0;
    bool keep = true;
};

VtAnimInterpolator *count(VtAnimInterpolator *in, void *data)
{
    auto *c = static_cast<Counter *>(data);
    c->calls++;
    // Returning null makes the interpolator drop the callback, which
    // ACallbackReturningNullRunsOnce relies on.
    return c->keep ? in : nullptr;
}

// Scheme table.

TEST_F(Schemes, DuplicateIdsAndASeventeenthSchemeAreRefusedLeavingTheTable)
{
    // This is one more than opening and starting the engine registers, as the count of 1 in the
    // next test shows.
    ASSERT_EQ(_vtAnimGetNumSchemes(), 2);
    // The scheme is copied by value, so changing typeId below does not touch the registered entry.
    VtAnimScheme s = *VtAnimGetScheme(vpSTDKEYTYPEID);
    EXPECT_FALSE(VtAnimRegisterScheme(&s));
    VxError e = takeError();
    EXPECT_EQ(e.sourceId, VxInt32(vtID_ANIMTOOLKIT));
    EXPECT_EQ(e.code, VT_EANIM_SCHEMEEXISTS);
    // Fills the table with unused ids counting up from 10. With 16 places and two taken, these are
    // 10 to 23, so 99 stays free and its refusal below can only come from the full table and not
    // from a duplicate.
    for (VxInt32 id = 10; _vtAnimGetNumSchemes() < vtANIMMAXSCHEMES; id++) {
        s.typeId = id;
        ASSERT_TRUE(VtAnimRegisterScheme(&s));
    }
    s.typeId = 99;
    EXPECT_FALSE(VtAnimRegisterScheme(&s));
    e = takeError();
    EXPECT_EQ(e.sourceId, VxInt32(vtID_ANIMTOOLKIT));
    EXPECT_EQ(e.code, VT_EANIM_SCHEMETABLEFULL);
    EXPECT_EQ(_vtAnimGetNumSchemes(), vtANIMMAXSCHEMES);
    EXPECT_EQ(VtAnimGetScheme(99), nullptr);
    EXPECT_EQ(takeError().code, VT_EANIM_NOSCHEME);
    // The first entry must have survived all the refusals. Its 36 bytes are nine four-byte fields:
    // time, four quaternion parts, three translation parts and the previous key offset.
    EXPECT_EQ(VtAnimGetScheme(vpSTDKEYTYPEID)->animKeySize, 36);
}

TEST_F(Schemes, CloseForgetsThemAndOpenRegistersTheStandardSchemeAgain)
{
    // Free list parameters can be set only while the engine is closed, so both calls are refused
    // here and accepted after VxEngineClose.
    EXPECT_FALSE(VtAnimSetFreeListParams(50, 1));
    EXPECT_FALSE(VpHierarchySetFreeListParams(50, 1));
    takeError();
    ASSERT_TRUE(VxEngineStop());
    ASSERT_TRUE(VxEngineClose());
    EXPECT_EQ(_vtAnimGetNumSchemes(), 0);
    EXPECT_TRUE(VtAnimSetFreeListParams(50, 1));
    EXPECT_TRUE(VpHierarchySetFreeListParams(50, 1));
    VxInt32 parameter = 1;
    ASSERT_TRUE(VxEngineOpen(&parameter));
    ASSERT_TRUE(VxEngineStart());
    // Only the standard scheme comes back by itself; anything else registered before the close has
    // to be registered again.
    EXPECT_EQ(_vtAnimGetNumSchemes(), 1);
    EXPECT_NE(VtAnimGetScheme(vpSTDKEYTYPEID), nullptr);
    // Creating a hierarchy shows that allocation works after the restart with the changed free
    // list settings.
    VpHierarchy *h = VpHierarchyCreate(2, nullptr, nullptr, 0, 36);
    EXPECT_NE(h, nullptr);
    VpHierarchyDestroy(h);
    // Back to the defaults for the tests that follow.
    ASSERT_TRUE(VxEngineStop());
    ASSERT_TRUE(VxEngineClose());
    // The settings outlast an engine restart, so they must be restored, and that has to happen
    // between the close and the next open.
    VtAnimSetFreeListParams(128, 1);
    VpHierarchySetFreeListParams(128, 1);
    ASSERT_TRUE(VxEngineOpen(&parameter));
    ASSERT_TRUE(VxEngineStart());
}

TEST_F(Schemes, UnknownSchemesRefuseAnimationsAndInterpolators)
{
    EXPECT_EQ(VtAnimAnimationCreate(7, 4, 0, 1.0f), nullptr);
    VxError e = takeError();
    EXPECT_EQ(e.sourceId, VxInt32(vtID_ANIMTOOLKIT));
    EXPECT_EQ(e.code, VT_EANIM_NOSCHEME);
    // An interpolator can be created without a scheme; the scheme is looked up only when it is
    // set.
    VtAnimInterpolator *in = VtAnimInterpolatorCreate(1, 36);
    EXPECT_FALSE(VtAnimInterpolatorSetScheme(in, 7));
    EXPECT_EQ(takeError().code, VT_EANIM_NOSCHEME);
    // A refused scheme must leave the callbacks unset, because the blend below is expected to fail
    // for want of one.
    EXPECT_EQ(in->keyBlend, nullptr);
    // With no scheme there is nothing to blend with.
    EXPECT_FALSE(VtAnimInterpolatorBlend(in, in, in, 0.5f));
    VtAnimInterpolatorDestroy(in);
}

// The animation chunk.

std::vector<VxUInt8> chunkOf(const VtAnimAnimation *a)
{
    // The assertion sits in a lambda that returns void, as ASSERT macros require. If it fails,
    // only the lambda is left and chunkOf still returns the bytes written so far.
    return written([&](VxStream *s) { ASSERT_TRUE(VtAnimAnimationStreamWrite(a, s)); });
}

// Expects the payload without its 12-byte chunk header. The bytes are a local copy that outlives
// the stream opened on them. The caller destroys the result, which is null when the read is
// refused.
VtAnimAnimation *readPayload(std::vector<VxUInt8> bytes)
{
    VxStream *s = openBytes(bytes);
    VtAnimAnimation *a = VtAnimAnimationStreamRead(s);
    VxStreamClose(s, nullptr);
    return a;
}

TEST_F(AnimChunk, WritesHeaderFieldsAndKeysAndReadsThemBack)
{
    VtAnimAnimation *a = makeStdAnimation({slide({{0, 1}, {1, 2}})}, 1.0f, 0x55);
    ASSERT_NE(a, nullptr);
    // The size leaves out the chunk header: 20 bytes for version, scheme id, key count, flags and
    // duration, then 36 for each of the two keys, 92 in all.
    EXPECT_EQ(VtAnimAnimationStreamGetSize(a), 20 + 2 * 36);
    const auto bytes = chunkOf(a);
    // After the five header fields each key is time, quaternion with the real part last,
    // translation and the byte offset of the node's previous key. The first key has no predecessor
    // and stores 0xFFFFFFFF; the second stores 0, the offset of key 0.
    const auto expected = Bytes()
                              .header(vtID_ANIMANIMATION, 92)
                              .u32(0x100)
                              .u32(1)
                              .u32(2)
                              .u32(0x55)
                              .f32(1.0f)
                              .f32(0)
                              .f32(0)
                              .f32(0)
                              .f32(0)
                              .f32(1)
                              .f32(1)
                              .f32(0)
                              .f32(0)
                              .u32(0xFFFFFFFFu)
                              .f32(1)
                              .f32(0)
                              .f32(0)
                              .f32(0)
                              .f32(1)
                              .f32(2)
                              .f32(0)
                              .f32(0)
                              .u32(0);
    EXPECT_EQ(bytes, expected.data);

    std::vector<VxUInt8> payload(bytes.begin() + 12, bytes.end());
    VtAnimAnimation *b = readPayload(payload);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->scheme, VtAnimGetScheme(vpSTDKEYTYPEID));
    EXPECT_EQ(b->numKeys, 2);
    EXPECT_EQ(b->flags, 0x55);
    EXPECT_EQ(b->duration, 1.0f);
    EXPECT_EQ(b->customData, nullptr);
    // Comparing raw bytes works because keys refer to each other by offset and not by address, so
    // equal animations have equal key memory.
    EXPECT_EQ(std::memcmp(a->keys, b->keys, 72), 0);
    VtAnimAnimationDestroy(a);
    VtAnimAnimationDestroy(b);
}

TEST_F(AnimChunk, PreviousKeyOffsetsRoundDownToAKeyAndOffsetsPastTheKeysLinkNothing)
{
    Bytes payload;
    payload.u32(0x100).u32(1).u32(3).u32(0).f32(2.0f);
    // The first offset lies far beyond the keys. The second, 40, falls inside key 1 and rounds
    // down to 36. The third, 108, is the first byte after three 36-byte keys and so already counts
    // as outside.
    const VxUInt32 offsets[3] = {0x80001234u, 40, 36 * 3};
    for (VxUInt32 k = 0; k < 3; k++) {
        payload.f32(VxReal(k)).f32(0).f32(0).f32(0).f32(1).f32(0).f32(0).f32(0).u32(offsets[k]);
    }
    VtAnimAnimation *a = readPayload(payload.data);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(VtAnimAnimationKey(a, 0)->prevKey, vtANIMNOKEY);
    EXPECT_EQ(VtAnimAnimationKey(a, 1)->prevKey, 36u);
    EXPECT_EQ(VtAnimAnimationKey(a, 2)->prevKey, vtANIMNOKEY);
    VtAnimAnimationDestroy(a);
}

TEST_F(AnimChunk, BadPayloadsAreRefused)
{
    struct Case {
        const char *what;
        VxUInt32 version, scheme;
        VxInt32 keys;
        VxInt32 sourceId, code; // error expected, {0, VX_E_NOERROR} for none
    };
    // Every payload carries room for exactly two keys, so the counts -2, 3 and 0x7FFFFFFF all
    // disagree with it. Versions 255 and 257 lie on either side of the accepted 0x100 and are
    // refused without raising an error. The largest count times 36 does not fit in 32 bits, so a
    // size check must not rely on that product.
    const Case cases[] = {
        {"version 255", 255, 1, 2, 0, VX_E_NOERROR},
        {"version 257", 257, 1, 2, 0, VX_E_NOERROR},
        {"unregistered scheme", 0x100, 9, 2, VxInt32(vtID_ANIMTOOLKIT), VT_EANIM_NOSCHEME},
        {"negative key count", 0x100, 1, -2, 0, VX_E_READ},
        {"more keys than the payload holds", 0x100, 1, 0x7FFFFFFF, 0, VX_E_READ},
        {"one key more than the payload holds", 0x100, 1, 3, 0, VX_E_READ},
    };
    for (const Case &c : cases) {
        Bytes payload;
        payload.u32(c.version).u32(c.scheme).u32(VxUInt32(c.keys)).u32(0).f32(1.0f);
        payload.fill(72, 0);
        long live = MemoryCounter::live();
        // The high-water mark carries over between cases, so it is reset before each read. A
        // reader that trusted the largest key count would show up here as a huge request.
        MemoryCounter::largest = 0;
        EXPECT_EQ(readPayload(payload.data), nullptr) << c.what;
        // Nothing is allocated for keys that are not there.
        EXPECT_LT(MemoryCounter::largest, 4096u) << c.what;
        // The error is taken even where none is expected, so one case cannot leave its error for
        // the next.
        VxError e = takeError();
        EXPECT_EQ(e.sourceId, c.sourceId) << c.what;
        EXPECT_EQ(e.code, c.code) << c.what;
        EXPECT_EQ(MemoryCounter::live(), live) << c.what;
    }
}

TEST_F(AnimChunk, EveryCutPayloadFailsWithoutLeaks)
{
    VtAnimAnimation *a = makeStdAnimation(twoSliders(), 4.0f);
    const auto bytes = chunkOf(a);
    VtAnimAnimationDestroy(a);
    // The payload handed over is 20 + 7 * 36 = 272 bytes long. The lambdas supply the reader and
    // the matching destroy call for this type.
    everyPrefixFails<VtAnimAnimation>(
        std::vector<VxUInt8>(bytes.begin() + 12, bytes.end()),
        [](VxStream *s) { return VtAnimAnimationStreamRead(s); },
        [](VtAnimAnimation *x) { VtAnimAnimationDestroy(x); });
}

TEST_F(AnimChunk, FilesRoundTripAndMissingFilesReadAsNull)
{
    const std::string path = ::testing::TempDir() + "anim_chunk_test.anm";
    VtAnimAnimation *a = makeStdAnimation(twoSliders(), 4.0f, 3);
    ASSERT_TRUE(VtAnimAnimationWrite(a, path.c_str()));
    VtAnimAnimation *b = VtAnimAnimationRead(path.c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->numKeys, a->numKeys);
    EXPECT_EQ(b->flags, 3);
    EXPECT_EQ(std::memcmp(a->keys, b->keys, size_t(36 * a->numKeys)), 0);
    EXPECT_EQ(VtAnimAnimationGetNumNodes(b), 2);
    // Removing the file turns the same path into the missing-file case for the next read.
    std::remove(path.c_str());
    EXPECT_EQ(VtAnimAnimationRead(path.c_str()), nullptr);
    EXPECT_FALSE(VtAnimAnimationWrite(a, (::testing::TempDir() + "no/such/dir/x.anm").c_str()));
    takeError();
    VtAnimAnimationDestroy(a);
    VtAnimAnimationDestroy(b);
}

TEST_F(AnimChunk, NodeCountIsTheIndexOfTheFirstKeyThatFollowsKeyZero)
{
    VtAnimAnimation *two = makeStdAnimation(twoSliders(), 4.0f);
    VtAnimAnimation *one = makeStdAnimation({slide({{0, 0}, {2, 1}})}, 2.0f);
    // Keys 0 and 1 are the starting keys of the two nodes, and key 2 is the first whose previous
    // key is key 0. With a single node that is already key 1.
    EXPECT_EQ(VtAnimAnimationGetNumNodes(two), 2);
    EXPECT_EQ(VtAnimAnimationGetNumNodes(one), 1);
    // Key 0 following itself, and no key following key 0.
    VtAnimAnimationKey(one, 0)->prevKey = 0;
    EXPECT_EQ(VtAnimAnimationGetNumNodes(one), 0);
    // Here the 0 means that no key follows key 0, whereas above it was the index of key 0 itself.
    // Callers cannot tell the two apart, but neither is a usable node count.
    VtAnimAnimationKey(one, 0)->prevKey = vtANIMNOKEY;
    VtAnimAnimationKey(one, 1)->prevKey = vtANIMNOKEY;
    EXPECT_EQ(VtAnimAnimationGetNumNodes(one), 0);
    VtAnimAnimationDestroy(two);
    VtAnimAnimationDestroy(one);
}

// Playback.

class Player {
public:
    // Builds an animation and an interpolator with one node per key list, and attaches them, so
    // playback starts at time 0. Both are owned by this object and are released even when a failed
    // ASSERT leaves the test early.
    explicit Player(const NodeKeys &keys, VxReal duration)
        : animation(makeStdAnimation(keys, duration)),
          in(VtAnimInterpolatorCreate(VxInt32(keys.size()), 36))
    {
        VtAnimInterpolatorAttachAnimation(in, animation);
    }
    ~Player()
    {
        // The interpolator goes first because it still points at the animation and its keys.
        VtAnimInterpolatorDestroy(in);
        VtAnimAnimationDestroy(animation);
    }
    VtAnimAnimation *animation;
    VtAnimInterpolator *in;
};

TEST_F(Playback, AttachStartsEveryNodeOnItsFirstTwoKeys)
{
    Player p(twoSliders(), 4.0f);
    EXPECT_EQ(p.in->currentTime, 0.0f);
    EXPECT_EQ(p.in->keySize, 36);
    EXPECT_EQ(p.in->animKeySize, 36);
    // key1 and key2 are byte offsets into the animation's keys. The first two keys are the nodes'
    // starting keys and the next two their second keys, so node 0 is on keys 0 and 2 and node 1 on
    // keys 1 and 3.
    EXPECT_EQ(stdKey(p.in, 0)->header.key1, 0u);
    EXPECT_EQ(stdKey(p.in, 0)->header.key2, 2 * 36u);
    EXPECT_EQ(stdKey(p.in, 1)->header.key1, 36u);
    EXPECT_EQ(stdKey(p.in, 1)->header.key2, 3 * 36u);
    // Attaching has used up keys 0 to 3, so key 4 is the next one to be handed to a node.
    EXPECT_EQ(p.in->nextKey, VtAnimAnimationKey(p.animation, 4));
    expectSliders(p.in, 0, "attached");
}

TEST_F(Playback, AttachRefusesWiderKeysAndAnimationsOfFewerNodes)
{
    VtAnimAnimation *a = makeStdAnimation(twoSliders(), 4.0f);
    // This one has the right node count but room for only 24 bytes per key, while the scheme needs
    // 36. The next has room enough but four nodes, against two in the animation.
    VtAnimInterpolator *narrow = VtAnimInterpolatorCreate(2, 24);
    VtAnimInterpolator *wide = VtAnimInterpolatorCreate(4, 36);
    EXPECT_FALSE(VtAnimInterpolatorAttachAnimation(narrow, a));
    EXPECT_FALSE(VtAnimInterpolatorAttachAnimation(wide, a));
    EXPECT_EQ(narrow->animation, nullptr);
    EXPECT_EQ(wide->animation, nullptr);
    VtAnimInterpolatorDestroy(narrow);
    VtAnimInterpolatorDestroy(wide);
    VtAnimAnimationDestroy(a);
}

TEST_F(Playback, AdvancingFollowsEveryNodesKeysAndWraps)
{
    Player p(twoSliders(), 4.0f);
    // The times reached are 0.5, 1, 1.25, 2.25, 3, 3.5, 0.25, 2.25 and 1.25. Two of them fall
    // exactly on a key, and the seventh and ninth steps wrap past the end.
    const VxReal steps[] = {0.5f, 0.5f, 0.25f, 1.0f, 0.75f, 0.5f, 0.75f, 2.0f, 3.0f};
    VxReal t = 0;
    for (VxReal dt : steps) {
        ASSERT_TRUE(VtAnimInterpolatorAdvance(p.in, dt));
        t += dt;
        // The comparison is strict because a time equal to the duration is kept as the end pose
        // and does not become 0.
        while (t > 4.0f) {
            t -= 4.0f;
        }
        EXPECT_FLOAT_EQ(p.in->currentTime, t);
        expectSliders(p.in, t, "advance");
    }
}

TEST_F(Playback, NoAdvanceForZeroOrNegativeSteps)
{
    Player p(twoSliders(), 4.0f);
    VtAnimInterpolatorAdvance(p.in, 1.5f);
    Counter timeCalls, loopCalls;
    // The callback time equals the current time, so a zero step would trigger it if standing still
    // counted as reaching it.
    VtAnimInterpolatorSetTimeCallback(p.in, count, &timeCalls, 1.5f);
    VtAnimInterpolatorSetLoopCallback(p.in, count, &loopCalls);
    // 72 bytes cover the interpolated keys of both nodes, which lie next to each other.
    std::vector<VxUInt8> before(72);
    std::memcpy(before.data(), VtAnimInterpolatorKey(p.in, 0), 72);
    // A negative step is accepted but changes nothing; going back is left to
    // VtAnimInterpolatorStepBack.
    for (VxReal dt : {0.0f, -1.0f, -10.0f}) {
        EXPECT_TRUE(VtAnimInterpolatorAdvance(p.in, dt));
        EXPECT_EQ(p.in->currentTime, 1.5f);
        EXPECT_EQ(std::memcmp(before.data(), VtAnimInterpolatorKey(p.in, 0), 72), 0);
    }
    EXPECT_EQ(timeCalls.calls, 0);
    EXPECT_EQ(loopCalls.calls, 0);
}

TEST_F(Playback, TimeCallbackRunsWhenItsTimeIsPassedOrReached)
{
    struct Case {
        VxReal start, dt, callbackTime;
        int timeCalls, loopCalls;
    };
    // A step from 3 by 1.5 ends at 0.5 in the next loop. It therefore passes 3.5 before the end
    // and 0.25 after it, but not 0.75. The last case goes from 0.5 to 9.5, which is 1.5 after two
    // loops.
    const Case cases[] = {
        {1.0f, 0.5f, 1.5f, 1, 0},  // reached exactly
        {1.0f, 0.5f, 1.0f, 0, 0},  // already there
        {3.0f, 1.5f, 3.5f, 1, 1},  // passed in the old loop
        {3.0f, 1.5f, 0.25f, 1, 1}, // reached in the new loop
        {3.0f, 1.5f, 0.75f, 0, 1}, // still ahead in the new loop
        {0.5f, 9.0f, 0.75f, 1, 1}, // several loops in one step: one loop call
    };
    for (const Case &c : cases) {
        Player p(twoSliders(), 4.0f);
        // The start time is set before the callbacks are installed, so moving there is not
        // counted.
        VtAnimInterpolatorSetTime(p.in, c.start);
        Counter timeCalls, loopCalls;
        VtAnimInterpolatorSetTimeCallback(p.in, count, &timeCalls, c.callbackTime);
        VtAnimInterpolatorSetLoopCallback(p.in, count, &loopCalls);
        VtAnimInterpolatorAdvance(p.in, c.dt);
        EXPECT_EQ(timeCalls.calls, c.timeCalls)
            << c.start << " + " << c.dt << " cb " << c.callbackTime;
        EXPECT_EQ(loopCalls.calls, c.loopCalls) << c.start << " + " << c.dt;
    }
}

TEST_F(Playback, ACallbackReturningNullRunsOnce)
{
    for (bool keep : {true, false}) {
        Player p(twoSliders(), 4.0f);
        Counter timeCalls{0, keep}, loopCalls{0, keep};
        VtAnimInterpolatorSetTimeCallback(p.in, count, &timeCalls, 1.0f);
        VtAnimInterpolatorSetLoopCallback(p.in, count, &loopCalls);
        // Through 3, 4.5 (0.5), 3.5, 5 (1), 4, 5.5 (1.5): the time 1 is
        // passed at the first, third, fourth and sixth step.
        for (int i = 0; i < 3; i++) {
            VtAnimInterpolatorAdvance(p.in, 3.0f);
            VtAnimInterpolatorAdvance(p.in, 1.5f);
        }
        EXPECT_EQ(timeCalls.calls, keep ? 4 : 1);
        // The loop callback runs at the second, fourth and sixth step. The fifth ends at exactly
        // 4, which does not yet count as a loop.
        EXPECT_EQ(loopCalls.calls, keep ? 3 : 1);
        EXPECT_EQ(p.in->timeCallback == nullptr, !keep);
        EXPECT_EQ(p.in->loopCallback == nullptr, !keep);
    }
}

TEST_F(Playback, SteppingBackWithinWalksPairsBackAndTheNextAdvanceReplays)
{
    Player p(twoSliders(), 4.0f);
    VtAnimInterpolatorAdvance(p.in, 3.5f);
    Counter timeCalls, loopCalls;
    // The time 2.5 lies between 3.5 and the target 1.25, so the callback is expected to run for a
    // backward pass as well.
    VtAnimInterpolatorSetTimeCallback(p.in, count, &timeCalls, 2.5f);
    VtAnimInterpolatorSetLoopCallback(p.in, count, &loopCalls);
    EXPECT_TRUE(VtAnimInterpolatorStepBack(p.in, 2.25f));
    EXPECT_FLOAT_EQ(p.in->currentTime, 1.25f);
    // A step back within the loop clears nextKey, and the next advance has to find its place in
    // the keys again.
    EXPECT_EQ(p.in->nextKey, nullptr);
    expectSliders(p.in, 1.25f, "stepped back");
    EXPECT_EQ(timeCalls.calls, 1);
    EXPECT_EQ(loopCalls.calls, 0);
    // Node 0 is back on its keys at 1 and 2, node 1 on its keys at 0 and 3.
    const auto order = keyOrder(twoSliders());
    // keyOrder gives the index of a node's k-th key in the shared key array, and 36 turns it into
    // a byte offset. Node 0's second key is key 2, hence offset 72.
    EXPECT_EQ(stdKey(p.in, 0)->header.key1, VxUInt32(36 * order[0][1]));
    EXPECT_EQ(stdKey(p.in, 0)->header.key2, VxUInt32(36 * order[0][2]));
    EXPECT_EQ(stdKey(p.in, 1)->header.key2, VxUInt32(36 * order[1][1]));

    VtAnimInterpolatorAdvance(p.in, 1.5f);
    EXPECT_FLOAT_EQ(p.in->currentTime, 2.75f);
    expectSliders(p.in, 2.75f, "replayed");
    // Finding the place again must not look like a loop to the callback, since the time only moved
    // from 1.25 to 2.75.
    EXPECT_EQ(loopCalls.calls, 0);
}

TEST_F(Playback, SteppingBackBelowZeroWrapsFromTheEnd)
{
    Player p(twoSliders(), 4.0f);
    VtAnimInterpolatorAdvance(p.in, 1.0f);
    Counter loopCalls;
    VtAnimInterpolatorSetLoopCallback(p.in, count, &loopCalls);
    // 1 - 1.5 is -0.5, and adding the duration of 4 gives 3.5. Crossing zero backwards counts as
    // one loop, and nextKey is set afterwards, unlike after a step back within the loop.
    EXPECT_TRUE(VtAnimInterpolatorStepBack(p.in, 1.5f));
    EXPECT_FLOAT_EQ(p.in->currentTime, 3.5f);
    expectSliders(p.in, 3.5f, "wrapped back");
    EXPECT_EQ(loopCalls.calls, 1);
    EXPECT_NE(p.in->nextKey, nullptr);
}

TEST_F(Playback, SetTimeGoesEitherWay)
{
    Player p(twoSliders(), 4.0f);
    // The order alternates between forward and backward moves and includes both ends. The time 4
    // must stay 4 and show the last keys.
    for (VxReal t : {2.5f, 1.0f, 3.9f, 0.0f, 4.0f, 0.5f, 2.0f}) {
        EXPECT_TRUE(VtAnimInterpolatorSetTime(p.in, t));
        EXPECT_FLOAT_EQ(p.in->currentTime, t);
        expectSliders(p.in, t, "set time");
    }
}

TEST_F(Playback, BrokenKeyOrderAndDegenerateDurationsStillEndEveryStep)
{
    {
        // The third key follows a key no node is on, the fourth links nowhere.
        Player p({slide({{0, 0}, {1, 1}, {2, 2}, {3, 3}})}, 3.0f);
        // After attaching, the node is on keys 0 and 1. Key 2 now names key 0 as its predecessor,
        // which is no longer the node's later key, so no node can take it.
        VtAnimAnimationKey(p.animation, 2)->prevKey = 0;
        VtAnimAnimationKey(p.animation, 3)->prevKey = vtANIMNOKEY;
        EXPECT_TRUE(VtAnimInterpolatorAdvance(p.in, 2.5f));
        // Both broken keys are skipped, so nextKey ends just past the last of the four keys, while
        // the node keeps key 1 at offset 36 as its later key.
        EXPECT_EQ(p.in->nextKey, VtAnimAnimationKey(p.animation, 4));
        EXPECT_EQ(stdKey(p.in, 0)->header.key2, 36u);
        EXPECT_TRUE(VtAnimInterpolatorStepBack(p.in, 2.0f));
    }
    {
        // No length to loop over.
        Player p({slide({{0, 0}, {0, 1}})}, 0.0f);
        // With a duration of 0, taking off one loop at a time would never shorten the step, so the
        // call must return with the time still at 0.
        EXPECT_TRUE(VtAnimInterpolatorAdvance(p.in, 1.0f));
        EXPECT_EQ(p.in->currentTime, 0.0f);
        EXPECT_TRUE(VtAnimInterpolatorStepBack(p.in, 1.0f));
        EXPECT_EQ(p.in->currentTime, 0.0f);
    }
    {
        // A step so long that taking one loop off changes nothing.
        Player p(twoSliders(), 4.0f);
        // Near 3.0e9 neighbouring floats are 256 apart, so subtracting 4 gives the same number
        // again and repeated subtraction would not end. The exact phase is lost at this size, so
        // only the range is checked.
        EXPECT_TRUE(VtAnimInterpolatorAdvance(p.in, 3.0e9f));
        EXPECT_GE(p.in->currentTime, 0.0f);
        EXPECT_LE(p.in->currentTime, 4.0f);
        EXPECT_TRUE(VtAnimInterpolatorStepBack(p.in, 3.0e9f));
        EXPECT_GE(p.in->currentTime, 0.0f);
        EXPECT_LE(p.in->currentTime, 4.0f);
    }
}

TEST_F(Playback, DeltaKeysAddedToThePoseGiveTheKeysBack)
{
    const NodeKeys keys = {
        {{0, axisAngle({0, 1, 0}, 10), {1, 2, 3}},
         {1, axisAngle({0, 1, 0}, 60), {2, 2, 3}},
         {2, axisAngle({1, 0, 0}, 30), {0, 5, 3}}},
        {{0, axisAngle({0, 0, 1}, -20), {0, 0, 1}}, {2, axisAngle({0, 0, 1}, 80), {0, 4, 1}}},
    };
    // This interpolator holds the pose at 0.5, the same time the delta is made against below. Node
    // 0 is then at x = 1.5, so its last key, at x = 0, becomes a delta of -1.5, and adding the
    // pose gives 0 again.
    Player original(keys, 2.0f);
    VtAnimInterpolatorSetTime(original.in, 0.5f);
    VtAnimAnimation *delta = makeStdAnimation(keys, 2.0f);
    ASSERT_TRUE(VtAnimAnimationMakeDelta(delta, 2, 0.5f));
    const auto order = keyOrder(keys);
    for (size_t node = 0; node < keys.size(); node++) {
        for (size_t k = 0; k < keys[node].size(); k++) {
            const auto *d =
                reinterpret_cast<VpStdKeyFrame *>(VtAnimAnimationKey(delta, order[node][k]));
            VpStdInterpKey dk{}, sum{};
            dk.q = d->q;
            dk.t = d->t;
            // The pose is the first operand and the delta the second. The order matters because
            // node 0 turns about y and then x, and such rotations do not commute.
            VpStdKeyAdd(&sum, stdKey(original.in, VxInt32(node)), &dk);
            const Key &want = keys[node][k];
            // The quaternion is compared part by part, so the sum must also have the same sign,
            // although q and -q describe the same rotation.
            EXPECT_NEAR(sum.q.imag.x, want.q.imag.x, 1e-5) << node << "," << k;
            EXPECT_NEAR(sum.q.imag.y, want.q.imag.y, 1e-5) << node << "," << k;
            EXPECT_NEAR(sum.q.imag.z, want.q.imag.z, 1e-5) << node << "," << k;
            EXPECT_NEAR(sum.q.real, want.q.real, 1e-5) << node << "," << k;
            EXPECT_NEAR(sum.t.x, want.t.x, 1e-5) << node << "," << k;
            EXPECT_NEAR(sum.t.y, want.t.y, 1e-5) << node << "," << k;
        }
    }
    VtAnimAnimationDestroy(delta);
}

// Blending, adding and copying interpolators.

VtAnimInterpolator *filled(VxInt32 nodes, VxReal base, VxInt32 firstNode = -1,
                           VtAnimInterpolator *parent = nullptr)
{
    // A negative firstNode makes an independent interpolator; otherwise the result covers nodes of
    // parent starting at firstNode. The -1 at the end stands in for a key size and gives the
    // parent's, as the maxKeySize of 36 checked below shows.
    VtAnimInterpolator *in = firstNode < 0
                                 ? VtAnimInterpolatorCreate(nodes, 36)
                                 : VtAnimInterpolatorCreateSub(parent, firstNode, nodes, -1);
    VtAnimInterpolatorSetScheme(in, vpSTDKEYTYPEID);
    // The index counts from the interpolator's own first node, so a sub-interpolator starting at
    // node 1 with base 1000 holds 1000 for node 1 and 1001 for node 2.
    for (VxInt32 i = 0; i < nodes; i++) {
        stdKey(in, i)->q = identityQuat();
        stdKey(in, i)->t = {base + VxReal(i), 0, 0};
    }
    return in;
}

// The tests compare these lists exactly, so their inputs are chosen to give results such as 2.5 or
// 600.5 that a float holds without rounding.
std::vector<VxReal> xs(VtAnimInterpolator *in)
{
    std::vector<VxReal> out;
    for (VxInt32 i = 0; i < in->numNodes; i++) {
        out.push_back(stdKey(in, i)->t.x);
    }
    return out;
}

TEST_F(Combine, BlendMixesEveryNodeAndAddComposes)
{
    VtAnimInterpolator *a = filled(2, 0);
    VtAnimInterpolator *b = filled(2, 10);
    VtAnimInterpolator *out = filled(2, -100);
    stdKey(b, 1)->q = axisAngle({0, 0, 1}, 90);
    ASSERT_TRUE(VtAnimInterpolatorBlend(out, a, b, 0.25f));
    // Node 0 gives 0 + 0.25 * 10 = 2.5 and node 1 gives 1 + 0.25 * (11 - 1) = 3.5. The rotation of
    // node 1 goes a quarter of the way to 90 degrees, which is 22.5.
    EXPECT_EQ(xs(out), (std::vector<VxReal>{2.5f, 3.5f}));
    const VtQuat want = axisAngle({0, 0, 1}, 22.5f);
    EXPECT_NEAR(stdKey(out, 1)->q.imag.z, want.imag.z, 1e-5);
    EXPECT_NEAR(stdKey(out, 1)->q.real, want.real, 1e-5);

    stdKey(a, 1)->q = axisAngle({0, 0, 1}, 30);
    ASSERT_TRUE(VtAnimInterpolatorAdd(out, a, b));
    // Adding sums the translations, 0 + 10 and 1 + 11, without turning them by the 30 degrees set
    // on node 1 of a; the rotations combine to 120 degrees.
    EXPECT_EQ(xs(out), (std::vector<VxReal>{10, 12}));
    const VtQuat sum = axisAngle({0, 0, 1}, 120);
    EXPECT_NEAR(stdKey(out, 1)->q.imag.z, sum.imag.z, 1e-5);
    EXPECT_NEAR(stdKey(out, 1)->q.real, sum.real, 1e-5);

    ASSERT_TRUE(VtAnimInterpolatorCopy(out, a));
    EXPECT_EQ(xs(out), xs(a));
    // An independent interpolator is its own parent, and copying must not replace that link with
    // the one from a.
    EXPECT_EQ(out->parent, out);
    for (auto *in : {a, b, out}) {
        VtAnimInterpolatorDestroy(in);
    }
}

TEST_F(Combine, SubInterpolatorsBlendAndAddOverTheirRange)
{
    VtAnimInterpolator *mainA = filled(5, 100);
    VtAnimInterpolator *mainB = filled(5, 200);
    VtAnimInterpolator *subA = filled(2, 1000, 1, mainA); // covers nodes 1, 2
    VtAnimInterpolator *subB = filled(2, 3000, 3, mainA); // covers nodes 3, 4
    VtAnimInterpolator *fullOut = filled(5, -1);
    VtAnimInterpolator *subOut = filled(2, -1, 2, mainA); // covers nodes 2, 3
    EXPECT_EQ(subA->isSub, 1);
    EXPECT_EQ(subA->parent, mainA);
    EXPECT_EQ(subA->maxKeySize, 36);

    // A sub-interpolator as output receives only its own nodes: (102 + 202) / 2 and (103 + 203) /
    // 2 for nodes 2 and 3.
    ASSERT_TRUE(VtAnimInterpolatorBlendSub(subOut, mainA, mainB, 0.5f));
    EXPECT_EQ(xs(subOut), (std::vector<VxReal>{152, 153}));
    // Nodes covered by both inputs are blended, here (1000 + 201) / 2 = 600.5 for node 1. Nodes 0,
    // 3 and 4 lie outside subA and take the value of mainB unchanged.
    ASSERT_TRUE(VtAnimInterpolatorBlendSub(fullOut, subA, mainB, 0.5f));
    EXPECT_EQ(xs(fullOut), (std::vector<VxReal>{200, 600.5f, 601.5f, 203, 204}));
    ASSERT_TRUE(VtAnimInterpolatorBlendSub(fullOut, mainA, subB, 0.5f));
    EXPECT_EQ(xs(fullOut), (std::vector<VxReal>{100, 101, 102, 1551.5f, 1552.5f}));

    VtAnimInterpolator *addOut = filled(5, -1);
    // Unlike the blend, adding writes only the nodes that subA covers: 101 + 1000 and 102 + 1001.
    // The values -1, 2 and 3 are what filled put into addOut.
    ASSERT_TRUE(VtAnimInterpolatorAddSub(addOut, mainA, subA));
    EXPECT_EQ(xs(addOut), (std::vector<VxReal>{-1, 1101, 1103, 2, 3}));
    ASSERT_TRUE(VtAnimInterpolatorAddSub(subOut, mainA, subB));
    EXPECT_EQ(xs(subOut), (std::vector<VxReal>{3103, 3105}));
    // The sub-interpolators come before mainA in this list because they hold a pointer to it as
    // their parent.
    for (auto *in : {subA, subB, subOut, fullOut, addOut, mainA, mainB}) {
        VtAnimInterpolatorDestroy(in);
    }
}

} // namespace

} // namespace anim_test
