// The 2D animation player: keyframe lists and props, animations, labels,
// cels, messages, buttons and the maestro with its chunk.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "tool/2danim/vt2danim.h"
#include "twodanimsupport.h"
#include "twodtestsupport.h"

using namespace twodanimtest;

namespace {

// Exercises the 2D animation player bottom up: single keyframe lists, then animations, messages
// and buttons, and last a whole maestro with its chunk. Tests build objects through the API, drive
// them by time, messages or pointer input, and check state, object positions or queued messages;
// the stream tests write to memory, read back and compare bytes. Each test runs between an open
// and a close of the animation module on top of the base 2D setup. The end callback and the
// message kind table belong to no single maestro, so a change to either outlives the objects of
// the test that made it unless it is put back.
class Anim2D : public twodtest::TwoDTest {
protected:
    void SetUp() override
    {
        TwoDTest::SetUp();
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
        // module that did not open. TearDown still runs in that case.
        ASSERT_TRUE(Vt2dAnimOpen());
    }
    void TearDown() override
    {
        // The callback is set without naming an animation, so the loop callback that some tests
        // install would otherwise still be in force for the next test.
        Vt2dAnimSetEndCallBack(nullptr);
        // Closed in the reverse order of SetUp: the animation module goes before the 2D world it
        // was opened on.
        Vt2dAnimClose();
        TwoDTest::TearDown();
    }
};

// A scene of `n` empty child scenes, closed.
Vt2dScene *sceneOfChildren(VxInt32 n)
{
    Vt2dScene *scene = Vt2dSceneCreate();
    for (VxInt32 i = 0; i < n; i++) {
        Vt2dSceneAddChild(scene, closedScene());
    }
    // Editing ends after the last child is in; the callers create their props from the closed
    // scene.
    Vt2dSceneEndEdit(scene);
    return scene;
}

// An animation of `frames` keyframes at times 0, 1, 2, ... whose lists
// change nothing.
Vt2dAnim *plainAnim(Vt2dAnimProps *props, VxInt32 frames)
{
    Vt2dAnim *anim = Vt2dAnimCreate();
    for (VxInt32 k = 0; k < frames; k++) {
        Vt2dKeyFrameList *list = Vt2dKeyFrameListCreate(props);
        // A new list starts in its expanded form, so it is compacted before it goes into the
        // animation. With no keyframe set given to it, it ends up with no entries.
        Vt2dKeyFrameListUnlock(list, props);
        // Keyframe k sits at time k, so 4 frames span 0 to 3 and the final time is frames - 1. The
        // list is handed over to the animation and not destroyed by the caller.
        Vt2dAnimAddKeyFrameList(anim, list, VxReal(k));
    }
    return anim;
}

// A maestro over a scene of 6 children with `n` entries: entry 0 drives the
// scene, entry i the scene's child i - 1; 4 plain keyframes each.
VtMaestro *maestroOf(VxInt32 n)
{
    VtMaestro *m = VtMaestroCreate();
    // The scene goes to the maestro: the tests that use this helper destroy the maestro and not
    // the scene. Six children leave room for entries 0 to 6.
    VtMaestroSetScene(m, sceneOfChildren(6));
    for (VxInt32 i = 0; i < n; i++) {
        // The props must be made from the same object that the entry will name below, since
        // keyframe lists address children by their index in these props. Entry 3, for example,
        // uses child 2 of the scene.
        Vt2dAnimProps *props =
            Vt2dAnimPropsCreate(i == 0 ? m->scene : Vt2dSceneGetChild(m->scene, i - 1));
        Vt2dAnim *anim = plainAnim(props, 4);
        VxInt32 index = -1;
        // The root entry passes -1 for both parent and object. The others hang directly under
        // entry 0 and name their object by its child index there, so entry 3 passes parent 0 and
        // object 2.
        EXPECT_EQ(
            VtMaestroAddAnimations(m, i == 0 ? -1 : 0, i == 0 ? -1 : i - 1, anim, nullptr, &index),
            m);
        EXPECT_EQ(index, i);
        // The entry is still played after this point, so it works on its own animation and props;
        // the ones built here are the caller's to destroy.
        Vt2dAnimDestroy(anim);
        Vt2dAnimPropsDestroy(props);
    }
    return m;
}

// Indexes the queue's storage from its start, not from the read position, so i counts pending
// messages correctly just while nothing has been read. A run that empties the queue puts the next
// post back at slot 0.
const Vt2dMessage *queued(VtMaestro *m, VxInt32 i) { return &m->queue->messages[i]; }

} // namespace

// ---------------------------------------------------------------------------
// Keyframe lists, props and labels

TEST_F(Anim2D, KeyFrameListStreamFormAndForms)
{
    Vt2dScene *scene = sceneOfChildren(3);
    Vt2dAnimProps *props = Vt2dAnimPropsCreate(scene);
    // One record per direct child of the scene; the child scenes are empty and add none.
    ASSERT_EQ(_vt2dAnimPropsGetCount(props), 3);

    // One transform entry: 12 + 12 + 8 + 76 bytes.
    Vt2dKeyFrameList *one = moveList(props, 1, 5.0f, 0.0f);
    // The first 12 bytes are the chunk header, the next 12 the three words ahead of the entries,
    // the third of which is the entry count. Each entry then opens with two words, 8 bytes, and a
    // transform entry carries 76 bytes of data.
    EXPECT_EQ(Vt2dKeyFrameListStreamGetSize(one), 108u);
    EXPECT_EQ(writeBytes([&](VxStream *s) {
                  return Vt2dKeyFrameListStreamWrite(one, s) != nullptr;
              }).size(),
              108u);

    // Expanding then compacting gives the same entries.
    Vt2dKeyFrameList *list = Vt2dKeyFrameListCreate(props);
    // A copy, so the edits below leave the props record alone. The set must start from a record
    // because the list is later given the set without a child index.
    Vt2dKeyFrameSet set = *_vt2dAnimPropsGetRecord(props, 0);
    // Colour offset and display go into the same set, so child 0 gives one entry holding both
    // changes. With the pair set for child 2 that makes two entries; child 1 is untouched and
    // gives none.
    Vt2dKeyFrameSetSetColourOffset(&set, 0.5f, 0.25f, 1.0f, 0.0f);
    // The first word is visibility and the second the depth, the same order as in the display
    // entry that is read back further down.
    const VxInt32 display[4] = {1, 7, 0, 0};
    Vt2dKeyFrameSetSetDisplay(&set, display);
    ASSERT_EQ(Vt2dKeyFrameListSetKeyFrameSet(list, &set), list);
    Vt2dKeyFrameSet pair = *_vt2dAnimPropsGetRecord(props, 2);
    Vt2dKeyFrameSetSetObjectPair(&pair, Vt2dSceneGetChild(scene, 1), Vt2dSceneGetChild(scene, 0), 3,
                                 4);
    Vt2dKeyFrameSetSetColourMultiply(&pair, 1.0f, 0.5f, 0.5f, 1.0f);
    ASSERT_EQ(Vt2dKeyFrameListSetKeyFrameSet(list, &pair), list);
    ASSERT_EQ(Vt2dKeyFrameListUnlock(list, props), list);
    EXPECT_EQ(Vt2dKeyFrameListUnlock(list, props), nullptr) << "already compact";
    // Captures the list by reference, so each call writes the form the list has at that moment.
    auto compact = [&] {
        return writeBytes(
            [&](VxStream *s) { return Vt2dKeyFrameListStreamWrite(list, s) != nullptr; });
    };
    const std::vector<VxUInt8> before = compact();
    // Locking expands the entries into full sets and unlocking works them out again, so this pair
    // tests that nothing is lost or added on the way.
    ASSERT_EQ(Vt2dKeyFrameListLock(list, props), list);
    EXPECT_EQ(Vt2dKeyFrameListLock(list, props), nullptr) << "already expanded";
    ASSERT_EQ(Vt2dKeyFrameListUnlock(list, props), list);
    const std::vector<VxUInt8> after = compact();
    // Fatal on purpose of the loop below, which indexes both buffers with the offsets of the
    // first.
    ASSERT_EQ(after.size(), before.size());
    VxInt32 count = 0;
    // Offset 20 is the third payload word after the 12-byte header: the entry count.
    std::memcpy(&count, &before[12 + 8], 4);
    EXPECT_EQ(count, 2);
    // Values may pick up rounding when expanded and compacted, so the words are compared as floats
    // with a tolerance and not as bytes. A word of -1 read this way is NaN and would fail even
    // when both sides match, so the lists compared here must hold none.
    for (size_t i = 0; i < before.size(); i += 4) {
        VxReal a, b;
        std::memcpy(&a, &before[i], 4);
        std::memcpy(&b, &after[i], 4);
        EXPECT_FLOAT_EQ(a, b) << "word at " << i;
    }

    // A display entry whose visible word is 2 reads as visible 1.
    const std::vector<VxUInt8> shown =
        Bytes()
            .chunk(vt2dID_KEYFRAMELIST, Bytes().i32(1).f32(0.0f).i32(1).i32(8).i32(2).i32(2).i32(9))
            .b;
    VxStream *in = openRead(shown);
    // The list reader expects the stream to stand at the chunk's payload, so the header has to be
    // found and consumed first.
    ASSERT_TRUE(VxStreamFindChunk(in, vt2dID_KEYFRAMELIST, nullptr, nullptr));
    Vt2dKeyFrameList *read = Vt2dKeyFrameListStreamRead(in);
    VxStreamClose(in, nullptr);
    ASSERT_NE(read, nullptr);
    Vt2dObject *child = Vt2dSceneGetChild(scene, 2);
    // Hidden beforehand, so that a visible child afterwards can only be the work of the list.
    Vt2dObjectSetVisible(child, 0);
    // Apply moves the list's values into the props records; the objects change when UpdateObjects
    // runs. With t at 0 nothing is blended, so the same list can serve as the next one.
    Vt2dKeyFrameListApply(read, props);
    EXPECT_EQ(Vt2dKeyFrameListUpdateObjects(read, props, 0.0f), read);
    EXPECT_TRUE(Vt2dObjectIsVisible(child));
    EXPECT_EQ(Vt2dObjectGetDepth(child), 9);
    const std::vector<VxUInt8> again =
        writeBytes([&](VxStream *s) { return Vt2dKeyFrameListStreamWrite(read, s) != nullptr; });
    std::vector<VxUInt8> want = shown;
    // Offset 32 skips the header, the three leading words and the entry's two words, and lands on
    // the visible word. Reading turned its 2 into 1, and this low byte is the one difference from
    // the input.
    want[12 + 12 + 8] = 1;
    EXPECT_EQ(again, want);

    for (Vt2dKeyFrameList *l : {one, list, read}) {
        Vt2dKeyFrameListDestroy(l);
    }
    Vt2dAnimPropsDestroy(props);
    Vt2dSceneDestroy(scene);
}

// Blending moves the object between the props record and the next list;
// t of 0 or 1 applies only the pending records.
TEST_F(Anim2D, UpdateObjectsBlendsBetweenKeyFrames)
{
    Vt2dScene *scene = sceneOfChildren(1);
    Vt2dAnimProps *props = Vt2dAnimPropsCreate(scene);
    Vt2dKeyFrameList *from = moveList(props, 0, 10.0f, 0.0f);
    Vt2dKeyFrameList *to = moveList(props, 0, 30.0f, 4.0f);
    Vt2dObject *o = Vt2dSceneGetChild(scene, 0);
    // Loads x 10, y 0 into the props record, which is the starting point of the blend.
    Vt2dKeyFrameListApply(from, props);
    // A quarter of the way to the next list: x = 10 + 0.25 * (30 - 10) = 15 and y = 0 + 0.25 * 4 =
    // 1.
    Vt2dKeyFrameListUpdateObjects(to, props, 0.25f);
    EXPECT_FLOAT_EQ(o->matrix.pos.x, 15.0f);
    EXPECT_FLOAT_EQ(o->matrix.pos.y, 1.0f);
    for (VxReal t : {0.0f, 1.0f}) {
        // Applied again on each pass so that there is a pending record for the update to write.
        Vt2dKeyFrameListApply(from, props);
        // Pushes the object away from 10 first; if the update wrote nothing, x would stay off by
        // 100. At t 1 the result is 10 and not the next list's 30, as the end points do not blend.
        Vt2dObjectTranslate(o, 100.0f, 0.0f);
        Vt2dKeyFrameListUpdateObjects(to, props, t);
        EXPECT_FLOAT_EQ(o->matrix.pos.x, 10.0f) << "t " << t;
    }
    Vt2dKeyFrameListDestroy(from);
    Vt2dKeyFrameListDestroy(to);
    Vt2dAnimPropsDestroy(props);
    Vt2dSceneDestroy(scene);
}

// A label is identified by its kind together with its exact name. Adding the same pair again
// overwrites the value and returns the old index, while the same name under another kind makes a
// new label.
TEST_F(Anim2D, LabelsAndCels)
{
    VtMaestro *m = VtMaestroCreate();
    VxInt32 a = -1, b = -1, c = -1, again = -1;
    ASSERT_EQ(VtMaestroAddStringLabel(m, 2, "intro", 1, &a), m);
    ASSERT_EQ(VtMaestroAddStringLabel(m, 3, "intro", 2, &b), m);
    ASSERT_EQ(VtMaestroAddStringLabel(m, 2, "", 3, &c), m);
    // Same kind and name as the first label: index 0 comes back and its value goes from 1 to 9, so
    // the table still holds three labels.
    ASSERT_EQ(VtMaestroAddStringLabel(m, 2, "intro", 9, &again), m);
    EXPECT_EQ(std::vector<VxInt32>({a, b, c, again}), std::vector<VxInt32>({0, 1, 2, 0}));
    EXPECT_EQ(VtMaestroGetStringLabelByIndex(m, 0)->value, 9);
    EXPECT_EQ(VtMaestroGetStringLabelByIndex(m, 0)->kind, 2);
    EXPECT_EQ(VtMaestroGetStringLabelByIndex(m, 1)->value, 2);
    EXPECT_EQ(VtMaestroFindStringLabel(m, 2, "Intro", nullptr), nullptr) << "case-sensitive";
    EXPECT_EQ(VtMaestroGetStringLabelByIndex(m, 3), nullptr);

    // The label section: the empty name is written with length 1.
    const std::vector<VxUInt8> bytes =
        writeBytes([&](VxStream *s) { return VtMaestroStreamWrite(m, s) != nullptr; });
    // The count comes first, then for each label the name length with its terminator, the unpadded
    // name bytes, the kind and the value. "intro" therefore has length 6.
    const std::vector<VxUInt8> labels = Bytes()
                                            .i32(3)
                                            .i32(6)
                                            .raw("intro", 6)
                                            .i32(2)
                                            .i32(9)
                                            .i32(6)
                                            .raw("intro", 6)
                                            .i32(3)
                                            .i32(2)
                                            .i32(1)
                                            .raw("", 1)
                                            .i32(2)
                                            .i32(3)
                                            .b;
    // The labels start at byte 32: 12 bytes of chunk header and 20 bytes of fixed fields before
    // them. The size is checked first so the range below stays inside the buffer.
    ASSERT_GE(bytes.size(), 12 + 20 + labels.size());
    EXPECT_EQ(std::vector<VxUInt8>(bytes.begin() + 32, bytes.begin() + 32 + labels.size()), labels);
    VtMaestro *back = readMaestro(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(VtMaestroGetStringLabelName(back, VtMaestroGetStringLabelByIndex(back, 2)), "");
    // The name field is an offset into one block of names. Both "intro" strings are stored, 6
    // bytes each with terminator, so the third name begins at 12.
    EXPECT_EQ(VtMaestroGetStringLabelByIndex(back, 2)->name, 12);
    VtMaestroDestroy(back);

    // Cels by name take the kind-2 label; a copy owns its button table.
    EXPECT_EQ(Vt2dCelCreate(m, "missing", 0, -1), nullptr);
    // Two labels are called "intro"; the lookup takes the one of kind 2 at index 0, not the one of
    // kind 3 at index 1. An unknown name gives no cel at all.
    Vt2dCel *cel = Vt2dCelCreate(m, "intro", 5, 2);
    ASSERT_NE(cel, nullptr);
    EXPECT_EQ(cel->label, 0);
    Vt2dCelAddButtonIndex(cel, 4, nullptr);
    Vt2dCelList *list = Vt2dCelListCreate();
    VxInt32 at = -1;
    ASSERT_EQ(Vt2dCelListAddCel(list, cel, &at), list);
    EXPECT_EQ(at, 0);
    // Added to the original after the list took its copy. The copy must still show one button,
    // which fails if the two share a table.
    Vt2dCelAddButtonIndex(cel, 6, nullptr);
    Vt2dCel *copy = Vt2dCelListGetCel(list, 0);
    EXPECT_EQ(_vt2dCelGetButtonCount(copy), 1);
    EXPECT_EQ(_vt2dCelGetButton(copy, 0), 4);
    EXPECT_EQ(copy->messageList, 2);
    Vt2dCelDestroy(cel);
    Vt2dCelListDestroy(list);
    VtMaestroDestroy(m);
}

// ---------------------------------------------------------------------------
// Animations

TEST_F(Anim2D, TimeModel)
{
    Vt2dScene *scene = sceneOfChildren(1);
    Vt2dAnimProps *props = Vt2dAnimPropsCreate(scene);
    Vt2dAnim *anim = Vt2dAnimCreate();
    // Keyframes at 0, 1, 2 and 3 put the child at x 0, 10, 20 and 30.
    for (VxInt32 k = 0; k < 4; k++) {
        Vt2dAnimAddKeyFrameList(anim, moveList(props, 0, VxReal(10 * k), 0.0f), VxReal(k));
    }
    Vt2dObject *o = Vt2dSceneGetChild(scene, 0);

    // Going to keyframe 0 from keyframe 3 resets and steps once.
    Vt2dAnimReset(anim, props);
    Vt2dAnimStepKeyFrames(anim, props, 1);
    Vt2dAnimGotoKeyFrame(anim, props, 3);
    EXPECT_EQ(Vt2dAnimGetCurrentKeyFrameIndex(anim), 3);
    Vt2dAnimGotoKeyFrame(anim, props, 0);
    EXPECT_EQ(Vt2dAnimGetCurrentKeyFrameIndex(anim), 0);
    EXPECT_EQ(Vt2dAnimGetNextKeyFrameIndex(anim), 1);

    // Loop callback at speed 2: one unit past the end plays on from the
    // start by one unit.
    Vt2dAnimSetEndCallBack(Vt2dAnimEndCallBackLoop);
    Vt2dAnimSetSpeed(anim, 2.0f);
    Vt2dAnimGotoTime(anim, props, 2.5f);
    // The delta is scaled by the speed: 2.5 + 0.75 * 2 = 4, one past the final time of 3. The loop
    // callback carries that remainder over, so play continues at time 1.
    Vt2dAnimAddDeltaTime(anim, props, 0.75f);
    EXPECT_FLOAT_EQ(Vt2dAnimGetCurrentTime(anim), 1.0f);
    EXPECT_EQ(Vt2dAnimGetCurrentKeyFrameIndex(anim), 1);
    Vt2dAnimApply(anim, props);
    // Time 1 falls exactly on keyframe 1, so the object takes that keyframe's x with no part of
    // the next.
    EXPECT_FLOAT_EQ(o->matrix.pos.x, 10.0f);

    // Moving back between two keyframes passes the later one.
    Vt2dAnimSetEndCallBack(nullptr);
    // Going back from 2 to 1.5 crosses keyframe 2, so the current keyframe drops to 1 and 2
    // becomes the next one again.
    Vt2dAnimGotoTime(anim, props, 2.0f);
    Vt2dAnimGotoTime(anim, props, 1.5f);
    EXPECT_EQ(Vt2dAnimGetCurrentKeyFrameIndex(anim), 1);
    EXPECT_EQ(Vt2dAnimGetNextKeyFrameIndex(anim), 2);

    // Read back: blending off, speed 1, no current keyframe.
    Vt2dAnimSetInterpolate(anim, 1);
    const std::vector<VxUInt8> bytes =
        writeBytes([&](VxStream *s) { return Vt2dAnimStreamWrite(anim, s, props) != nullptr; });
    EXPECT_EQ(bytes.size(), Vt2dAnimStreamGetSize(anim, props));
    VxStream *in = openRead(bytes);
    ASSERT_TRUE(VxStreamFindChunk(in, vt2dID_ANIM, nullptr, nullptr));
    Vt2dAnim *read = Vt2dAnimStreamRead(in);
    VxStreamClose(in, nullptr);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(Vt2dAnimGetInterpolate(read), 0);
    EXPECT_FLOAT_EQ(read->speed, 1.0f);
    EXPECT_EQ(Vt2dAnimGetCurrentKeyFrameIndex(read), -1);
    // With no current keyframe the call takes two steps, -1 to 0 to 1, and stops short of the
    // index it was given. A fresh animation needs its first step before a goto lands on the number
    // asked for.
    Vt2dAnimGotoKeyFrame(read, props, 2);
    EXPECT_EQ(Vt2dAnimGetCurrentKeyFrameIndex(read), 1) << "two steps from no keyframe";
    EXPECT_FLOAT_EQ(Vt2dAnimGetFinalKeyFrameTime(read), 3.0f);

    // An animation without keyframes stays where it is and applies nothing.
    Vt2dAnim *empty = Vt2dAnimCreate();
    // The call succeeds without moving time, whereas Apply below reports null because there is no
    // keyframe to apply.
    EXPECT_EQ(Vt2dAnimAddDeltaTime(empty, props, 1.0f), empty);
    EXPECT_FLOAT_EQ(Vt2dAnimGetCurrentTime(empty), 0.0f);
    EXPECT_EQ(Vt2dAnimApply(empty, props), nullptr);

    Vt2dAnimDestroy(empty);
    Vt2dAnimDestroy(read);
    Vt2dAnimDestroy(anim);
    Vt2dAnimPropsDestroy(props);
    Vt2dSceneDestroy(scene);
}

// ---------------------------------------------------------------------------
// Messages

TEST_F(Anim2D, QueueTakesAtMost64)
{
    VtMaestro *m = maestroOf(1);
    // Kind 9 does nothing when handled, so these messages just take up room in the queue.
    std::vector<Vt2dMessage> run(65, Vt2dMessage{9, -1, 0, 0});
    VxInt32 full = -1, over = -1;
    VtMaestroAddMessageList(m, run.data(), 64, &full);
    // A list longer than the queue can be stored; it is posting it that is refused. The refusal is
    // whole, so the count stays 0 and no first 64 messages slip in.
    VtMaestroAddMessageList(m, run.data(), 65, &over);
    EXPECT_EQ(VtMaestroPostMessageList(m, over), nullptr);
    EXPECT_EQ(m->queue->count, 0);
    EXPECT_EQ(VtMaestroPostMessageList(m, full), m);
    EXPECT_EQ(m->queue->count, 64);
    // The queue is full at 64, so even a single message is turned away until processing has
    // emptied it.
    EXPECT_EQ(VtMaestroPostMessages(m, run.data(), 1), nullptr);
    EXPECT_EQ(VtMaestroProcessMessages(m), m);
    EXPECT_EQ(m->queue->count, 0);
    VtMaestroDestroy(m);
}

TEST_F(Anim2D, SelectorsAndLabelsPickTheAnimation)
{
    VtMaestro *m = maestroOf(6);
    for (VxInt32 i = 0; i < 6; i++) {
        // Everything starts out stopped, so a cleared flag later shows which entry a play message
        // reached.
        _vtMaestroGetAnimEntry(m, i)->flags |= vtMAESTROENTRY_STOPPED;
    }
    // Selector from base 3 with operand 2, then play for "this" animation.
    const Vt2dMessage select[2] = {{vt2dMESSAGESELECTOR, -1, 0, 2}, {vt2dMESSAGEPLAY, -1, 0, 0}};
    VxInt32 list = -1;
    VtMaestroAddMessageList(m, select, 2, &list);
    // The selector counts from the current animation: 3 + 2 = 5. It is resolved while posting,
    // which is why the base can be put back to -1 before processing. The selector itself takes no
    // queue slot, so one message is queued.
    m->currentAnim = 3;
    ASSERT_EQ(VtMaestroPostMessageList(m, list), m);
    m->currentAnim = -1;
    ASSERT_EQ(m->queue->count, 1);
    EXPECT_EQ(queued(m, 0)->anim, 5);
    ASSERT_EQ(VtMaestroProcessMessages(m), m);
    EXPECT_FALSE(_vtMaestroGetAnimEntry(m, 5)->flags & vtMAESTROENTRY_STOPPED);

    // An animation word of 4 names label 4, whose value is the animation.
    for (VxInt32 i = 0; i < 5; i++) {
        VtMaestroAddStringLabel(m, 0, std::string(1, char('a' + i)).c_str(), i == 4 ? 2 : 0,
                                nullptr);
    }
    const Vt2dMessage play = {vt2dMESSAGEPLAY, 4, 0, 0};
    ASSERT_EQ(VtMaestroPostMessages(m, &play, 1), m);
    EXPECT_EQ(queued(m, 0)->anim, 2);
    VtMaestroProcessMessages(m);
    EXPECT_FALSE(_vtMaestroGetAnimEntry(m, 2)->flags & vtMAESTROENTRY_STOPPED);

    // Selector modes against base 4 (entry 4's parent is entry 0).
    struct Case {
        Vt2dMessage selector;
        VxInt32 target;
    } cases[] = {
        {{vt2dMESSAGESELECTOR, -1, 1, 1}, 1},           // parent + 1
        {{vt2dMESSAGESELECTOR, -1, -1, 3}, 3},          // absolute
        {{vt2dMESSAGESELECTOR, -1, -2, 3}, 4},          // base
        {{vt2dMESSAGESELECTOR, 4, 0, 4}, 6},            // base + label 4's value
        {{vt2dMESSAGESELECTOR, -1, 0x7fffffff, 0}, -1}, // past the root
        {{vt2dMESSAGESELECTOR, -1, 0, -0x7fffffff - 1}, 4 - 0x7fffffff - 1}, // wraps
    };
    for (const Case &c : cases) {
        // No case expects -9, so a target that was left unwritten is noticed.
        VxInt32 target = -9;
        EXPECT_EQ(_vtMaestroResolveAnimSelector(m, &c.selector, 4, &target), m);
        EXPECT_EQ(target, c.target) << "mode " << c.selector.p1;
    }
    VtMaestroDestroy(m);
}

namespace {
// Shared with the handler through file scope because a message handler is a plain function and can
// carry no data of its own. A test that uses it has to clear both variables first.
std::vector<VxInt32> handled;
bool nestedPosted = false;
// Records the first parameter of each message. On the first call it also posts one more message
// and asks for processing again, to check that a nested run returns without handling anything and
// that the new message waits for the outer run.
Vt2dMessage *recordingHandler(VtMaestro *m, Vt2dMessage *message)
{
    handled.push_back(message->p1);
    if (!nestedPosted) {
        // Set before posting, so the extra message does not post another when its own turn comes.
        nestedPosted = true;
        const Vt2dMessage more = {9, -1, 99, 0};
        VtMaestroPostMessages(m, &more, 1);
        EXPECT_EQ(VtMaestroProcessMessages(m), m) << "nested processing returns at once";
        EXPECT_EQ(handled.size(), 1u);
    }
    return VtMaestroDefaultMessageHandler(m, message);
}
} // namespace

TEST_F(Anim2D, ProcessingAndTheDefaultHandler)
{
    VtMaestro *m = maestroOf(2);
    handled.clear();
    nestedPosted = false;
    VtMaestroSetMessageHandler(m, recordingHandler);
    // In a posted run an animation word of -1 takes the selected animation.
    const Vt2dMessage run[4] = {{7, -1, 1, 0},
                                {9, -1, 2, 0},
                                {vt2dMESSAGESELECTOR, -1, -1, 1},
                                {vt2dMESSAGESTOP, -1, 3, 0}};
    ASSERT_EQ(VtMaestroPostMessages(m, run, 4), m);
    ASSERT_EQ(VtMaestroProcessMessages(m), m);
    // The selector is used up while posting and never reaches the handler, so three of the four
    // messages appear. The nested post comes last because it joined the end of the queue.
    EXPECT_EQ(handled, std::vector<VxInt32>({1, 2, 3, 99}));
    EXPECT_TRUE(_vtMaestroGetAnimEntry(m, 1)->flags & vtMAESTROENTRY_STOPPED);

    // Kind 14 stops processing; what follows stays queued.
    VtMaestroSetMessageHandler(m, nullptr);
    // Five messages shrink to three in the queue, as both selectors are resolved away: play entry
    // 1, kind 14, stop entry 0. The first two are consumed and one is left.
    const Vt2dMessage stop[5] = {{vt2dMESSAGESELECTOR, -1, -1, 1},
                                 {vt2dMESSAGEPLAY, -1, 0, 0},
                                 {14, -1, 0, 0},
                                 {vt2dMESSAGESELECTOR, -1, -1, 0},
                                 {vt2dMESSAGESTOP, -1, 0, 0}};
    ASSERT_EQ(VtMaestroPostMessages(m, stop, 5), m);
    EXPECT_EQ(VtMaestroProcessMessages(m), nullptr);
    EXPECT_FALSE(_vtMaestroGetAnimEntry(m, 1)->flags & vtMAESTROENTRY_STOPPED);
    // The count includes messages that have already been read, so the pending number is the
    // difference between the two.
    EXPECT_EQ(m->queue->count - m->queue->read, 1);
    // The flag must be cleared on the early exit too. Left set, the next call would take itself
    // for a nested one and return without handling the message still queued.
    EXPECT_FALSE(m->flags & vtMAESTROFLAG_PROCESSING);
    EXPECT_EQ(VtMaestroProcessMessages(m), m);

    // Keyframe moves set the keyframe-changed flag; indices outside the
    // tables are refused.
    VtMaestroAnimEntry *e = _vtMaestroGetAnimEntry(m, 1);
    // Clears the changed flag, so that finding it set after the table has run is due to the
    // keyframe messages.
    e->flags = 0;
    Vt2dAnimReset(&e->anim, &e->props);
    Vt2dAnimStepKeyFrames(&e->anim, &e->props, 1);
    // The rows run in order on the same entry: go to 2, next to 3, back to 2. The refused ones
    // must leave it at 2. With four keyframes, 4 is the first index past the end.
    struct Case {
        Vt2dMessage message;
        bool ok;
        VxInt32 keyframe;
    } cases[] = {
        {{vt2dMESSAGEGOTOKEYFRAME, 1, 2, 0}, true, 2},
        {{vt2dMESSAGENEXTKEYFRAME, 1, 0, 0}, true, 3},
        {{vt2dMESSAGEPREVKEYFRAME, 1, 0, 0}, true, 2},
        {{vt2dMESSAGEGOTOKEYFRAME, 1, 4, 0}, false, 2},
        {{vt2dMESSAGEGOTOKEYFRAME, 1, -1, 0}, false, 2},
        {{vt2dMESSAGEGOTOLABEL, 1, 0, 0}, false, 2},
        {{vt2dMESSAGEPLAY, 7, 0, 0}, false, 2},
        {{vt2dMESSAGEPOINTERBUTTON, 0, 2, 0}, false, 2},
        {{vt2dMESSAGEBUTTONTRIGGER, 0, -1, 0x10}, false, 2},
        {{vt2dMESSAGEEND, 0, 0, 0}, false, 2},
        {{vt2dMESSAGESELECTOR, 0, 0, 0}, false, 2},
        {{16, 0, 0, 0}, false, 2},
        {{17, 0, 0, 0}, false, 2},
        {{vt2dMESSAGEPOSTLIST, 0, 99, 0}, true, 2},
    };
    for (Case &c : cases) {
        // The handler reports success by returning the message it was given. Posting the unknown
        // list 99 counts as handled, although it queues nothing.
        const bool ok = VtMaestroDefaultMessageHandler(m, &c.message) == &c.message;
        EXPECT_EQ(ok, c.ok) << "kind " << c.message.kind << " p1 " << c.message.p1;
        EXPECT_EQ(Vt2dAnimGetCurrentKeyFrameIndex(&e->anim), c.keyframe);
    }
    EXPECT_TRUE(e->flags & vtMAESTROENTRY_KEYFRAMECHANGED);

    // A label the message names must exist: the post is refused whole.
    const Vt2dMessage missing[2] = {{vt2dMESSAGEPLAY, -1, 0, 0}, {vt2dMESSAGEPLAY, 3, 0, 0}};
    EXPECT_EQ(VtMaestroPostMessages(m, missing, 2), nullptr);
    EXPECT_EQ(m->queue->count, 0);
    EXPECT_EQ(VtMaestroPostMessageList(m, 5), nullptr);
    VtMaestroDestroy(m);
}

// ---------------------------------------------------------------------------
// Buttons

namespace {

// A maestro whose scene holds one button object at child 0 (hit area over
// [0.5, 0.7] x [0.5, 0.7], then up, down and over pictures); entry 0 drives
// the scene and its cel 0 lists the buttons added by the test.
struct ButtonStage {
    VtMaestro *m = VtMaestroCreate();
    Vt2dCelList *cels = Vt2dCelListCreate();
    Vt2dCel cel{};

    // Builds the scene up to a state where pointer input can be tested. Buttons are added
    // afterwards, then play() starts the entry, and pointer calls follow.
    ButtonStage()
    {
        Vt2dScene *scene = Vt2dSceneCreate();
        Vt2dSceneAddChild(scene, buttonObject(0.5f, 0.5f, 0.2f, 0.2f, nullptr));
        Vt2dSceneEndEdit(scene);
        // No method of the stage updates the world matrices, so they are brought up to date here
        // before the first pointer move.
        Vt2dSceneUpdateWorldMatrices(scene);
        VtMaestroSetScene(m, scene);
        _vt2dCelInit(&cel);
    }
    ~ButtonStage()
    {
        // Releases the button table of the stage's own cel; the list holds a separate copy,
        // destroyed with the list.
        _vt2dCelDeinit(&cel);
        Vt2dCelListDestroy(cels);
        VtMaestroDestroy(m);
    }
    // A list holding one no-op message that carries `marker`.
    VxInt32 markerList(VxInt32 marker)
    {
        const Vt2dMessage message = {9, -1, marker, 0};
        VxInt32 index = -1;
        VtMaestroAddMessageList(m, &message, 1, &index);
        return index;
    }
    // Markers fill the slots from 0 on and the remaining slots get -1, meaning no list. Slots are
    // packed: transition n is enabled by bit 0x10 << n, and its slot is the number of enabled
    // transitions below it. Flags 0x20 | 0x80 thus put transition 1 in slot 0 and transition 3 in
    // slot 1. Call it before play(), which copies the cel.
    VxInt32 addButton(VxInt32 id, VxUInt32 flags, std::vector<VxInt32> slotMarkers)
    {
        VxInt32 slots[vt2dBUTTONSLOTS];
        for (VxInt32 i = 0; i < vt2dBUTTONSLOTS; i++) {
            slots[i] = i < VxInt32(slotMarkers.size()) ? markerList(slotMarkers[i]) : -1;
        }
        VxInt32 index = -1;
        VtMaestroAddButton(m, id, 0, flags, slots, &index);
        Vt2dCelAddButtonIndex(&cel, index, nullptr);
        return index;
    }
    // Adds entry 0 with the cel and binds it as reading does.
    void play()
    {
        // The list copies the cel as it is now, so a button added later would be missing from the
        // entry.
        Vt2dCelListAddCel(cels, &cel, nullptr);
        Vt2dAnimProps *props = Vt2dAnimPropsCreate(m->scene);
        Vt2dAnim *anim = plainAnim(props, 1);
        VtMaestroAddAnimations(m, -1, -1, anim, cels, nullptr);
        Vt2dAnimDestroy(anim);
        Vt2dAnimPropsDestroy(props);
        VtMaestroAnimEntry *e = _vtMaestroGetAnimEntry(m, 0);
        // Each button is reset against the scene before the animation is stepped, so they are
        // bound by the time keyframe 0 and its cel become current.
        for (VxInt32 i = 0; i < VxGrowListGetCount(m->buttons); i++) {
            _vt2dButtonReset(VtMaestroGetButtonByIndex(m, i), m->scene);
        }
        Vt2dAnimReset(&e->anim, &e->props);
        Vt2dAnimStepKeyFrames(&e->anim, &e->props, 1);
    }
    // Markers of the lists queued since the last call.
    std::vector<VxInt32> posted()
    {
        std::vector<VxInt32> markers;
        for (Vt2dMessage *msg; (msg = _vt2dMessageQueuePop(m->queue)) != nullptr;) {
            markers.push_back(msg->p1);
        }
        return markers;
    }
    void move(VxReal x, VxReal y)
    {
        const VxV2d p = {x, y};
        _vtMaestroButtonsPointerMoved(m, &p);
    }
    // State 1 is down and 0 is up. The button code is called directly, bypassing the queue, so the
    // queue holds just what the button posted.
    void press(VxInt32 state)
    {
        Vt2dMessage msg = {vt2dMESSAGEPOINTERBUTTON, -1, state, 0};
        EXPECT_EQ(_vtMaestroButtonsPointerButton(m, &msg), &msg);
    }
    // Visibility of the up, down and over pictures.
    std::vector<bool> shown()
    {
        Vt2dObject *button = Vt2dSceneGetChild(m->scene, 0);
        return {bool(Vt2dObjectIsVisible(Vt2dSceneGetChild(button, 1))),
                bool(Vt2dObjectIsVisible(Vt2dSceneGetChild(button, 2))),
                bool(Vt2dObjectIsVisible(Vt2dSceneGetChild(button, 3)))};
    }
};

constexpr VxUInt32 kPictures = vt2dBUTTONFLAG_UP | vt2dBUTTONFLAG_DOWN | vt2dBUTTONFLAG_OVER;
const std::vector<bool> kUp = {true, false, false}, kDown = {false, true, false},
                        kOver = {false, false, true};

} // namespace

TEST_F(Anim2D, ButtonStateMachine)
{
    ButtonStage s;
    // Transitions 0, 2, 3 and 4 in slots 0 to 3.
    s.addButton(1, vt2dBUTTONFLAG_LIVE | kPictures | 0x10 | 0x40 | 0x80 | 0x100,
                {100, 102, 103, 104});
    s.play();
    EXPECT_EQ(s.shown(), kUp);

    // No button contains the pointer yet, so neither the press nor the release posts a list.
    s.press(1); // outside every button: entry 1
    EXPECT_EQ(s.posted(), std::vector<VxInt32>());
    s.press(0);
    EXPECT_EQ(s.posted(), std::vector<VxInt32>());

    s.move(0.6f, 0.6f); // entering: entry 2, transition 0
    EXPECT_EQ(s.posted(), std::vector<VxInt32>({100}));
    EXPECT_EQ(s.shown(), kOver);
    s.press(1); // entry 11, transition 2
    EXPECT_EQ(s.posted(), std::vector<VxInt32>({102}));
    EXPECT_EQ(s.shown(), kDown);
    s.press(0); // entry 14, transition 3
    EXPECT_EQ(s.posted(), std::vector<VxInt32>({103}));
    EXPECT_EQ(s.shown(), kOver);
    // Goes down again inside the button so that the next move drags out with the pointer pressed.
    // Its own marker 102 is discarded before the move.
    s.press(1);
    s.posted();
    // Two transitions apply at once but just transition 4 is enabled in the flags, so one list is
    // posted. It is the fourth enabled transition and therefore sits in slot 3.
    s.move(0.1f, 0.1f); // entry 13: transitions 4 and 8, the slot of 4
    EXPECT_EQ(s.posted(), std::vector<VxInt32>({104}));
    EXPECT_EQ(s.shown(), kUp);

    // A pointer-button state other than up or down is refused.
    Vt2dMessage odd = {vt2dMESSAGEPOINTERBUTTON, -1, 2, 0};
    // The refused state is not stored: the maestro still holds the 1 from the last press.
    EXPECT_EQ(_vtMaestroButtonsPointerButton(s.m, &odd), nullptr);
    EXPECT_EQ(s.m->pointerButton, 1);
}

TEST_F(Anim2D, ButtonSlotsTriggersAndDeadButtons)
{
    ButtonStage s;
    // Transitions 1 and 3 in slots 0 and 1.
    s.addButton(5, vt2dBUTTONFLAG_LIVE | kPictures | 0x20 | 0x80, {201, 203});
    // Transitions 0 and 3: a trigger with mask 0x80 posts slot 1.
    s.addButton(7, 0x10 | 0x80, {300, 303});
    s.play();
    s.move(0.6f, 0.6f);
    EXPECT_EQ(s.posted(), std::vector<VxInt32>()) << "entering: transition 0 not enabled";
    // Pressing is transition 2, which button 5 has not enabled, so nothing is posted. Releasing is
    // transition 3 and gives 203 from slot 1.
    s.press(1);
    s.press(0);
    EXPECT_EQ(s.posted(), std::vector<VxInt32>({203}));
    // Leaving with the pointer up is transition 1, held in slot 0.
    s.move(0.1f, 0.1f);
    EXPECT_EQ(s.posted(), std::vector<VxInt32>({201}));

    // A trigger finds the button by its id, 7, and needs no live flag. Button 5 has bit 0x80 as
    // well, but its id differs, so 303 comes alone.
    Vt2dMessage trigger = {vt2dMESSAGEBUTTONTRIGGER, 0, 7, 0x80};
    EXPECT_EQ(_vtMaestroButtonTrigger(s.m, &trigger), &trigger);
    EXPECT_EQ(s.posted(), std::vector<VxInt32>({303}));
    Vt2dMessage unknown = {vt2dMESSAGEBUTTONTRIGGER, 0, 8, 0x80};
    // An id that matches no button is accepted and has no effect.
    EXPECT_EQ(_vtMaestroButtonTrigger(s.m, &unknown), &unknown);
    EXPECT_EQ(s.posted(), std::vector<VxInt32>());
}

TEST_F(Anim2D, ButtonThatIsNotLiveIgnoresThePointer)
{
    ButtonStage s;
    s.addButton(1, kPictures | 0x10 | 0x40, {100, 102});
    Vt2dObject *button = Vt2dSceneGetChild(s.m->scene, 0);
    // Shows the over picture before play, so the later comparison covers a picture the test itself
    // turned on. The state is recorded after play and must not change with the pointer.
    Vt2dObjectSetVisible(Vt2dSceneGetChild(button, 3), 1);
    s.play();
    const std::vector<bool> before = s.shown();
    s.move(0.6f, 0.6f);
    s.press(1);
    EXPECT_EQ(s.posted(), std::vector<VxInt32>());
    EXPECT_EQ(s.shown(), before);
    EXPECT_EQ(VtMaestroGetButtonByIndex(s.m, 0)->inside, 0u);
}

// ---------------------------------------------------------------------------
// The maestro

namespace {

// A maestro over a scene of two children: entry 0 drives the scene and moves
// child 0 to x 0, 100, 200 at 0, 0.5 and 1; its cel 1 posts a list that
// stops entry 1. Entry 1 drives child 1 with two plain keyframes.
VtMaestro *twoEntryMaestro()
{
    VtMaestro *m = VtMaestroCreate();
    VtMaestroSetScene(m, sceneOfChildren(2));
    // Four different values, so a swapped or dropped component would show after reading back.
    VtMaestroSetBBox(m, 1, 2, 3, 4);
    VxInt32 label = -1;
    VtMaestroAddStringLabel(m, 0, "second", 1, &label);
    // The animation word is the index of the label, not of the entry. The label's value, 1, is
    // what leads to the second entry when the message is posted.
    const Vt2dMessage stop = {vt2dMESSAGESTOP, label, 0, 0};
    VxInt32 list = -1;
    VtMaestroAddMessageList(m, &stop, 1, &list);
    Vt2dCelList *cels = Vt2dCelListCreate();
    Vt2dCel cel;
    _vt2dCelInit(&cel);
    Vt2dCelListAddCel(cels, &cel, nullptr);
    // Changed after the first add: the list has its own copy, so cel 0 keeps no message list and
    // cel 1 gets this one.
    cel.messageList = list;
    Vt2dCelListAddCel(cels, &cel, nullptr);

    Vt2dAnimProps *props = Vt2dAnimPropsCreate(m->scene);
    Vt2dAnim *anim = Vt2dAnimCreate();
    for (VxInt32 k = 0; k < 3; k++) {
        Vt2dAnimAddKeyFrameList(anim, moveList(props, 0, 100.0f * VxReal(k), 0.0f),
                                0.5f * VxReal(k));
    }
    EXPECT_EQ(VtMaestroAddAnimations(m, -1, -1, anim, cels, nullptr), m);
    Vt2dAnimDestroy(anim);
    Vt2dAnimPropsDestroy(props);
    Vt2dCelListDestroy(cels);

    props = Vt2dAnimPropsCreate(Vt2dSceneGetChild(m->scene, 1));
    anim = plainAnim(props, 2);
    EXPECT_EQ(VtMaestroAddAnimations(m, 0, 1, anim, nullptr, nullptr), m);
    Vt2dAnimDestroy(anim);
    Vt2dAnimPropsDestroy(props);
    return m;
}

} // namespace

TEST_F(Anim2D, MaestroChunkRoundTrip)
{
    VtMaestro *m = twoEntryMaestro();
    const std::vector<VxUInt8> bytes =
        writeBytes([&](VxStream *s) { return VtMaestroStreamWrite(m, s) != nullptr; });
    ASSERT_EQ(VxInt32(bytes.size()), VtMaestroStreamGetSize(m));
    VxChunkHeader header;
    std::memcpy(&header, bytes.data(), 12);
    EXPECT_EQ(header.type, vtID_MAESTRO);
    // The length in a chunk header does not count the 12 bytes of the header itself.
    EXPECT_EQ(header.length, bytes.size() - 12);
    EXPECT_EQ(header.stamp, _vxChunkStampEncode(0x35000, 0xffff));

    VtMaestro *back = readMaestro(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(writeBytes([&](VxStream *s) { return VtMaestroStreamWrite(back, s) != nullptr; }),
              bytes);
    EXPECT_FLOAT_EQ(VtMaestroGetBBox(back)[3], 4.0f);
    for (VxInt32 i = 0; i < 2; i++) {
        const Vt2dAnim *anim = VtMaestroGetAnimationsByIndex(back, i);
        EXPECT_EQ(Vt2dAnimGetCurrentKeyFrameIndex(anim), 0) << "bound at keyframe 0";
        // Reading binds each entry and steps it to keyframe 0, and leaves the changed flag set
        // because no update has dealt with that keyframe yet.
        EXPECT_EQ(_vtMaestroGetAnimEntry(back, i)->flags, vtMAESTROENTRY_KEYFRAMECHANGED);
    }
    // The props must point into the scene that was read, not the one they were written from.
    EXPECT_EQ(VtMaestroGetPropsByIndex(back, 1)->object, Vt2dSceneGetChild(back->scene, 1));

    // Lock then unlock keeps every list's changes.
    ASSERT_EQ(VtMaestroLock(back), back);
    EXPECT_EQ(Vt2dAnimGetKeyFrameListByIndex(VtMaestroGetAnimationsByIndex(back, 0), 0)->expanded,
              1);
    ASSERT_EQ(VtMaestroUnlock(back), back);
    EXPECT_EQ(writeBytes([&](VxStream *s) { return VtMaestroStreamWrite(back, s) != nullptr; }),
              bytes);
    VtMaestroDestroy(back);
    VtMaestroDestroy(m);
}

TEST_F(Anim2D, MaestroUpdateSteps)
{
    VtMaestro *m = twoEntryMaestro();
    VtMaestro *back =
        readMaestro(writeBytes([&](VxStream *s) { return VtMaestroStreamWrite(m, s) != nullptr; }));
    // The test plays the copy that was read, as reading leaves its entries bound at keyframe 0,
    // which is where the times below start.
    VtMaestroDestroy(m);
    ASSERT_NE(back, nullptr);
    const Vt2dAnim *master = VtMaestroGetAnimationsByIndex(back, 0);
    const VtMaestroAnimEntry *second = _vtMaestroGetAnimEntry(back, 1);

    // A delta of zero or less is accepted but does nothing, so even the changed flag from reading
    // is still there.
    for (VxReal delta : {0.0f, -1.0f}) {
        EXPECT_EQ(VtMaestroUpdateAnimations(back, delta), back);
        EXPECT_FLOAT_EQ(Vt2dAnimGetCurrentTime(master), 0.0f);
        EXPECT_EQ(second->flags, vtMAESTROENTRY_KEYFRAMECHANGED) << "nothing done";
    }

    // Ending exactly on keyframe 1 queues its cel's list unprocessed.
    EXPECT_EQ(VtMaestroUpdateAnimations(back, 0.25f), back);
    EXPECT_EQ(back->queue->count, 0);
    EXPECT_EQ(VtMaestroUpdateAnimations(back, 0.25f), back);
    EXPECT_FLOAT_EQ(Vt2dAnimGetCurrentTime(master), 0.5f);
    EXPECT_EQ(Vt2dAnimGetCurrentKeyFrameIndex(master), 1);
    // The message is queued with its label already resolved to entry 1. It is not handled in this
    // update, so the second entry is still playing.
    ASSERT_EQ(back->queue->count, 1);
    EXPECT_EQ(queued(back, 0)->anim, 1);
    EXPECT_FALSE(second->flags & vtMAESTROENTRY_STOPPED);

    // Passing keyframe 2 (the final) reaches it: the queue is processed and
    // the master starts again at keyframe 0.
    EXPECT_EQ(VtMaestroUpdateAnimations(back, 0.75f), back);
    EXPECT_TRUE(second->flags & vtMAESTROENTRY_STOPPED);
    EXPECT_EQ(Vt2dAnimGetCurrentKeyFrameIndex(master), 0);
    EXPECT_LT(Vt2dAnimGetCurrentTime(master), 0.5f);

    // All stopped: nothing moves.
    _vtMaestroGetAnimEntry(back, 0)->flags |= vtMAESTROENTRY_STOPPED;
    const VxReal at = Vt2dAnimGetCurrentTime(master);
    EXPECT_EQ(VtMaestroUpdateAnimations(back, 0.3f), back);
    EXPECT_FLOAT_EQ(Vt2dAnimGetCurrentTime(master), at);
    EXPECT_EQ(VtMaestroApplyChanges(back), back);
    VtMaestroDestroy(back);
}

// ---------------------------------------------------------------------------
// Bad input

TEST_F(Anim2D, BadMaestroChunksAreRefused)
{
    Vt2dScene *scene = sceneOfChildren(2);
    const std::vector<VxUInt8> sceneChunk =
        writeBytes([&](VxStream *s) { return Vt2dSceneStreamWrite(scene, s) != nullptr; });
    // The size word ahead of the scene counts its payload without the 12-byte header, while the
    // bytes inserted below include that header.
    const VxInt32 sceneSize = VxInt32(sceneChunk.size()) - 12;
    Vt2dSceneDestroy(scene);

    // A keyframe list of one display entry for child `index`.
    auto displayList = [](VxInt32 index) {
        return Bytes().chunk(vt2dID_KEYFRAMELIST,
                             Bytes().i32(1).f32(0).i32(1).i32(8).i32(index).i32(1).i32(0));
    };
    auto anim = [&](Bytes list) {
        return Bytes().chunk(vt2dID_ANIM, Bytes().i32(1).f32(0).raw(list));
    };
    auto entry = [&](VxInt32 parent, VxInt32 object, Bytes animChunk, Bytes cels = Bytes().i32(0)) {
        return Bytes().raw(cels).i32(parent).i32(object).raw(animChunk);
    };
    // Payload: head, no labels, the scene, `buttons`, `starts`, `messages`,
    // then the entries.
    auto maestro = [&](Bytes buttons, Bytes starts, Bytes messages, VxInt32 n, Bytes entries) {
        // The same 20 bytes of fixed fields as in a written maestro, then a label count of 0 and
        // the scene size. With no labels, the scene chunk follows at once.
        Bytes p = Bytes().i32(0).f32(0).f32(0).f32(0).f32(0).i32(0).i32(sceneSize);
        p.b.insert(p.b.end(), sceneChunk.begin(), sceneChunk.end());
        return Bytes().chunk(vtID_MAESTRO,
                             p.raw(buttons).raw(starts).raw(messages).i32(n).raw(entries));
    };
    const Bytes noButtons = Bytes().i32(0).i32(0).i32(0);
    const Bytes none = Bytes().i32(0);
    // Valid on its own: child 1 is the last of the two children. The cases for the object index
    // and the parents put it first, so their second entry is what gets refused.
    const Bytes good = entry(-1, -1, anim(displayList(1)));

    // Each row breaks one rule. With two children, index 2 is the first past the table, and a
    // parent has to be an earlier entry, so entry 1 may not name 1. The label count 0x40000000
    // times 4 bytes would wrap to 0 in 32 bits, so a size check has to allow for overflow.
    struct Case {
        const char *name;
        std::vector<VxUInt8> bytes;
    } cases[] = {
        {"33 slots", maestro(Bytes().i32(1).i32(4).i32(33).i32(0).i32(0).i32(1).fill(33, -1), none,
                             none, 0, Bytes())
                         .b},
        {"props index past the table",
         maestro(noButtons, none, none, 1, entry(-1, -1, anim(displayList(2)))).b},
        {"negative props index",
         maestro(noButtons, none, none, 1, entry(-1, -1, anim(displayList(-1)))).b},
        {"object index past the children",
         maestro(noButtons, none, none, 2, Bytes(good).raw(entry(0, 2, anim(displayList(0))))).b},
        {"parent after its child",
         maestro(noButtons, none, none, 2, Bytes(good).raw(entry(1, 0, anim(displayList(0))))).b},
        {"parent past the table",
         maestro(noButtons, none, none, 2, Bytes(good).raw(entry(7, 0, anim(displayList(0))))).b},
        {"message kind 17",
         maestro(noButtons, none, Bytes().i32(1).i32(17).i32(-1).i32(0).i32(0), 0, Bytes()).b},
        {"list start past the messages",
         maestro(noButtons, Bytes().i32(1).i32(0), none, 0, Bytes()).b},
        {"cel button past the table",
         maestro(noButtons, none, none, 1,
                 entry(-1, -1, anim(displayList(0)),
                       Bytes().i32(1).i32(-1).i32(0).i32(1).i32(0).i32(-1)))
             .b},
        {"no keyframes", maestro(noButtons, none, none, 1,
                                 entry(-1, -1, Bytes().chunk(vt2dID_ANIM, Bytes().i32(0))))
                             .b},
        {"entry count past the payload", maestro(noButtons, none, none, 1000000, good).b},
        {"label count past the payload",
         Bytes().chunk(vtID_MAESTRO, Bytes().i32(0).fill(4, 0).i32(0x40000000)).b},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readMaestro(c.bytes), nullptr);
    }

    // The good form reads, and every shorter prefix of it is refused.
    const std::vector<VxUInt8> whole = maestro(noButtons, none, none, 1, good).b;
    VtMaestro *m = readMaestro(whole);
    ASSERT_NE(m, nullptr);
    VtMaestroDestroy(m);
    // Starts at 12 so the chunk header is whole and can be found. Its length still names the full
    // payload, so each cut ends inside data the header promises.
    for (size_t n = 12; n < whole.size(); n++) {
        std::vector<VxUInt8> cut(whole.begin(), whole.begin() + VxInt32(n));
        EXPECT_EQ(readMaestro(cut), nullptr) << n << " bytes";
    }
}

// Every section at once: written, read back and written again the same;
// played with pointer messages over its button, the cel lists run.
TEST_F(Anim2D, SampleMaestroRoundTripAndPlay)
{
    VtMaestro *sample = sampleMaestro();
    ASSERT_NE(sample, nullptr);
    const std::vector<VxUInt8> bytes =
        writeBytes([&](VxStream *s) { return VtMaestroStreamWrite(sample, s) != nullptr; });
    VtMaestroDestroy(sample);
    VtMaestro *m = readMaestro(bytes);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(writeBytes([&](VxStream *s) { return VtMaestroStreamWrite(m, s) != nullptr; }),
              bytes);
    EXPECT_EQ(VxGrowListGetCount(m->labels), 3);
    EXPECT_EQ(VxGrowListGetCount(m->listStarts), 3);
    EXPECT_EQ(VtMaestroGetButtonByIndex(m, 0)->inside, 0u);
    // The slot keeps its list number through the stream, and list 2 is the last of the three.
    EXPECT_EQ(VtMaestroGetButtonByIndex(m, 0)->slots[2], 2);
    Vt2dSceneUpdateWorldMatrices(m->scene);

    // Pixel (288, 180) of the 640 x 448 frame buffer is (0.6, 0.598) in 2D,
    // inside the button.
    const Vt2dMessage enter = {vt2dMESSAGEPOINTERMOVED, -1, 288, 180};
    VtMaestroPostMessages(m, &enter, 1);
    ASSERT_EQ(VtMaestroProcessMessages(m), m);
    EXPECT_NEAR(m->pointer.x, 0.6f, 1e-4f);
    EXPECT_NEAR(m->pointer.y, 1.0f - 180.0f / 448.0f, 1e-4f);
    EXPECT_EQ(VtMaestroGetButtonByIndex(m, 0)->inside, 1u);
    // Eight updates of 0.2 move 1.6 time units in all, with the changes applied after each one as
    // a game loop would.
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(VtMaestroUpdateAnimations(m, 0.2f), m);
        EXPECT_EQ(VtMaestroApplyChanges(m), m);
    }
    EXPECT_EQ(VtMaestroLock(m), m);
    EXPECT_EQ(VtMaestroUnlock(m), m);
    VtMaestroDestroy(m);
}

namespace {
// The size must match what the write callback puts out and the read callback takes, 4 bytes here,
// or the message section no longer adds up.
VxInt32 extraSize(VtMaestro *, Vt2dMessage *) { return 4; }
Vt2dMessage *extraWrite(VtMaestro *, Vt2dMessage *message, VxStream *stream)
{
    // Ten times the parameter, so the word read back cannot be mistaken for the message's own p1.
    const VxInt32 word = message->p1 * 10;
    return VxStreamWrite(stream, &word, 4) != nullptr ? message : nullptr;
}
VxInt32 extraRead = 0;
Vt2dMessage *extraReadBack(VtMaestro *, Vt2dMessage *message, VxStream *stream)
{
    // A short read returns null, which reports the failure to the reader.
    return VxStreamRead(stream, &extraRead, 4) == 4 ? message : nullptr;
}
} // namespace

// A kind's callbacks add their own bytes to the message section; setting
// none restores the default.
TEST_F(Anim2D, MessageKindCallBacks)
{
    // One table serves every maestro, so these callbacks affect any message of kind 9 until they
    // are removed at the end of the test.
    Vt2dMessageKind *kinds = Vt2dMessageKindGetTable();
    ASSERT_EQ(Vt2dMessageKindSetSizeCallBack(kinds, 9, extraSize), kinds);
    Vt2dMessageKindSetWriteCallBack(kinds, 9, extraWrite);
    Vt2dMessageKindSetReadCallBack(kinds, 9, extraReadBack);
    // Kind 17 is past the end of the table; both the setter and the getter answer with null.
    EXPECT_EQ(Vt2dMessageKindSetReadCallBack(kinds, 17, extraReadBack), nullptr);
    EXPECT_EQ(Vt2dMessageKindGetSizeCallBack(kinds, 17), nullptr);
    VtMaestro *m = VtMaestroCreate();
    const Vt2dMessage message = {9, -1, 7, 0};
    VtMaestroAddMessageList(m, &message, 1, nullptr);
    const std::vector<VxUInt8> bytes =
        writeBytes([&](VxStream *s) { return VtMaestroStreamWrite(m, s) != nullptr; });
    EXPECT_EQ(VxInt32(bytes.size()), VtMaestroStreamGetSize(m));
    VtMaestro *back = readMaestro(bytes);
    ASSERT_NE(back, nullptr);
    // The message carried 7, the write callback stored 7 * 10.
    EXPECT_EQ(extraRead, 70);
    EXPECT_EQ(VtMaestroGetMessageList(back, 0)->p1, 7);
    // The read and write callbacks have the same signature, so one loop can clear both; the size
    // callback differs and is cleared separately.
    for (auto set : {Vt2dMessageKindSetReadCallBack, Vt2dMessageKindSetWriteCallBack}) {
        set(kinds, 9, nullptr);
    }
    Vt2dMessageKindSetSizeCallBack(kinds, 9, nullptr);
    // One message of kind 9 without its extra word makes the chunk 4 bytes shorter.
    EXPECT_EQ(VxInt32(writeBytes([&](VxStream *s) {
                          return VtMaestroStreamWrite(m, s) != nullptr;
                      }).size()),
              VxInt32(bytes.size()) - 4);
    VtMaestroDestroy(back);
    VtMaestroDestroy(m);
}

// Keyframes closer together than a delta's precision: an update ends, and
// the loop callback wraps a long overshoot round in one go.
TEST_F(Anim2D, TinyTimelinesEnd)
{
    Vt2dScene *scene = sceneOfChildren(1);
    Vt2dAnimProps *props = Vt2dAnimPropsCreate(scene);
    Vt2dAnim *anim = Vt2dAnimCreate();
    Vt2dAnimAddKeyFrameList(anim, moveList(props, 0, 0.0f, 0.0f), 0.0f);
    // Added to a time such as 0.3, a length of 1e-30 is lost in float precision. Stepping through
    // the timeline turn by turn would make no headway.
    Vt2dAnimAddKeyFrameList(anim, moveList(props, 0, 1.0f, 0.0f), 1e-30f);
    VtMaestro *m = VtMaestroCreate();
    VtMaestroSetScene(m, scene);
    ASSERT_EQ(VtMaestroAddAnimations(m, -1, -1, anim, nullptr, nullptr), m);
    EXPECT_EQ(VtMaestroUpdateAnimations(m, 0.3f), m);

    Vt2dAnimSetEndCallBack(Vt2dAnimEndCallBackLoop);
    Vt2dAnimReset(anim, props);
    // About 1e36 turns of this timeline, far too many to walk one by one, so the callback has to
    // work out the remainder directly.
    EXPECT_EQ(Vt2dAnimAddDeltaTime(anim, props, 1e6f), anim);
    EXPECT_LE(Vt2dAnimGetCurrentTime(anim), 1e-30f);
    // 1.25 turns past the end of a 1-unit timeline at speed 2.
    Vt2dAnim *turn = plainAnim(props, 2);
    Vt2dAnimSetSpeed(turn, 2.0f);
    Vt2dAnimReset(turn, props);
    Vt2dAnimGotoTime(turn, props, 0.75f);
    // 0.75 + 0.75 * 2 = 2.25, which is 1.25 past the end at 1. The whole turn drops out and 0.25
    // remains.
    Vt2dAnimAddDeltaTime(turn, props, 0.75f);
    EXPECT_FLOAT_EQ(Vt2dAnimGetCurrentTime(turn), 0.25f);
    Vt2dAnimDestroy(turn);
    VtMaestroDestroy(m);
    // Destroyed after the maestro, which had its own copy. The scene went with the maestro and is
    // not destroyed here.
    Vt2dAnimDestroy(anim);
    Vt2dAnimPropsDestroy(props);
}

// A cel list section: a cel without buttons is written with n = 0 and
// reads back with none; a read without a list makes one.
TEST_F(Anim2D, CelListSection)
{
    Vt2dCelList *list = Vt2dCelListCreate();
    Vt2dCel cel;
    _vt2dCelInit(&cel);
    cel.value = 4;
    Vt2dCelListAddCel(list, &cel, nullptr);
    // Added after the first cel was copied into the list, so that one stays without buttons and
    // the second gets 2 and 5.
    Vt2dCelAddButtonIndex(&cel, 2, nullptr);
    Vt2dCelAddButtonIndex(&cel, 5, nullptr);
    Vt2dCelListAddCel(list, &cel, nullptr);
    _vt2dCelDeinit(&cel);
    const std::vector<VxUInt8> bytes =
        writeBytes([&](VxStream *s) { return Vt2dCelListStreamWrite(list, s) != nullptr; });
    // The cel count, then each cel as four words with its buttons in between: the value 4 is
    // second, the button count third and the buttons follow it. The first cel has count 0 and goes
    // straight on to its last word.
    EXPECT_EQ(
        bytes,
        Bytes().i32(2).i32(-1).i32(4).i32(0).i32(-1).i32(-1).i32(4).i32(2).i32(2).i32(5).i32(-1).b);
    EXPECT_EQ(bytes.size(), Vt2dCelListStreamGetSize(list));
    VxStream *in = openRead(bytes);
    // The section has no chunk header of its own, so the reader covers the rest of the stream from
    // its start.
    VxPayloadReader r = VxPayloadReader::Rest(in);
    Vt2dCelList *read = Vt2dCelListStreamRead(nullptr, r);
    VxStreamClose(in, nullptr);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(Vt2dCelListGetCelCount(read), 2);
    EXPECT_EQ(Vt2dCelListGetCel(read, 0)->buttons, nullptr);
    EXPECT_EQ(_vt2dCelGetButton(Vt2dCelListGetCel(read, 1), 1), 5);
    Vt2dCelListDestroy(read);
    Vt2dCelListDestroy(list);
}

// A list that posts itself: each processing run ends, the list still queued.
TEST_F(Anim2D, SelfPostingListEnds)
{
    VtMaestro *m = maestroOf(1);
    const Vt2dMessage again = {vt2dMESSAGEPOSTLIST, -1, 0, 0};
    VxInt32 list = -1;
    VtMaestroAddMessageList(m, &again, 1, &list);
    // The message above names list 0 before the list exists, so it posts itself only if it really
    // got that index.
    ASSERT_EQ(list, 0);
    ASSERT_EQ(VtMaestroPostMessageList(m, list), m);
    EXPECT_EQ(VtMaestroProcessMessages(m), m);
    // The run stops although handling the message queued it again; one message is pending, not a
    // growing pile.
    EXPECT_EQ(m->queue->count - m->queue->read, 1);
    EXPECT_EQ(VtMaestroUpdateAnimations(m, 0.5f), m);
    VtMaestroDestroy(m);
}

// A pointer-button message whose button posts a list: the posted messages
// take the queue slot the message came from, and the message still sets
// the state it carried.
TEST_F(Anim2D, PostingFromAHandlerKeepsTheMessage)
{
    ButtonStage s;
    s.addButton(1, vt2dBUTTONFLAG_LIVE | 0x10 | 0x40, {7, 2});
    s.play();
    s.move(0.6f, 0.6f);
    // Drops the 7 posted on entering, so the press is the first message in the queue.
    s.posted();
    const Vt2dMessage press = {vt2dMESSAGEPOINTERBUTTON, -1, 1, 0};
    VtMaestroPostMessages(s.m, &press, 1);
    // Handles the press with the default handler, which posts the button's list while the press is
    // still being handled. If that post overwrote the message, its p1 would become 2 and the state
    // stored would not be 1.
    VtMaestroSetMessageHandler(s.m, [](VtMaestro *m, Vt2dMessage *message) {
        // The list's no-op carries 2 as its first parameter.
        return message->kind == 9 ? message : VtMaestroDefaultMessageHandler(m, message);
    });
    EXPECT_EQ(VtMaestroProcessMessages(s.m), s.m);
    EXPECT_EQ(s.m->pointerButton, 1);
}
