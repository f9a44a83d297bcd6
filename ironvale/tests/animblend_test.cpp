// The animation blender on a three-bone skeleton: slots from single
// resources and from catalogues, cross-fades, one-shot and looping
// slots, the pose callback, the root counter, bone removal and the bone
// translations of rotation-only animations.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "MG/animblend/animblend.h"
#include "MG/animblend/animtracks.h"
#include "MG/catfile/catfile.h"
#include "MG/error/fatalerror.h"
#include "MG/event/gevent.h"
#include "MG/hooks/hooks.h"
#include "ResourceManager/resource.h"
#include "anim_fixtures.h"
#include "framework_run.h"
#include "plugin/skin/vpskin.h"
#include "ps2/testing/log.h"
#include "resource_load.h"
#include "vpclump.h"
#include "vxframe.h"

namespace animblend_test {
namespace {

using namespace VXS;
using namespace VXS::MG;
using namespace anim_fixtures;

// Bone 1's translation in the hierarchy's interpolated keys.
VxV3d RootKey(const VpHierarchy* h) {
    // The caller must know that key 0 holds a translation in the standard key layout, because the
    // cast does not check it. Node ids start at 1 while keys are indexed from 0, so bone 1 is key
    // 0.
    return static_cast<const VpStdInterpKey*>(VtAnimInterpolatorKey(h->interpolator, 0))->t;
}

// The same string is passed twice, and slots are later loaded by it. From here on no test destroys
// the animation itself; it stays in the resource table until Unload empties that.
void AddAnimation(const char* name, VtAnimAnimation* animation) {
    AddResource(name, name, "vxID_HANIMANIMATION", animation, 0);
}

// "STILL": bone 1 held at the origin; "MOVED": held at x = 1; "ONCE": a
// 1 s slide to x = 1; "LONG": a 2 s slide to x = 2.
void AddAnimations() {
    // Slide takes the duration in seconds, then the start and end positions. Equal ends give a
    // pose that does not depend on time, so in a fade from STILL to MOVED the x of bone 1 is the
    // blend weight itself.
    AddAnimation("STILL", Slide(1, {0, 0, 0}, {0, 0, 0}));
    AddAnimation("MOVED", Slide(1, {1, 0, 0}, {1, 0, 0}));
    AddAnimation("ONCE", Slide(1, {0, 0, 0}, {1, 0, 0}));
    AddAnimation("LONG", Slide(2, {0, 0, 0}, {2, 0, 0}));
}

// Call this after the scope holding the Skeleton and AnimBlender has closed, because a slot points
// at the animation held by the resource. That is why the tests put their blenders in an inner
// block and unload after it.
void Unload() {
    FreeAllResources();
    Startup::MG::CleanUpLevel();
}

// The expected weights fit a linear fade of 0.1 s sampled with the time left before the step is
// taken. With steps of 0.04 s, 0.1 left gives 0, then 0.06 left gives 1 - 0.06 / 0.1 = 0.4. At the
// third step the 0.02 left is less than the step, so the fade ends at weight 1 and 0.8 is never
// shown.
TEST(AnimBlender, CrossFadeWeightsFollowTheTimeLeftBeforeEachStep) {
    WithFramework([] {
        AddAnimations();
        {
            Skeleton skeleton;
            AnimBlender blender(2, skeleton.clump);
            blender.LoadLoopingSlot(0, "STILL");
            blender.LoadLoopingSlot(1, "MOVED");
            EXPECT_EQ(blender.currentHierarchy, skeleton.hierarchy) << "the clump's own hierarchy plays";
            // Loading slot 1 must not start a fade or change the target; the slot loaded first
            // stays current until SwitchTo.
            EXPECT_EQ(blender.targetIndex, 0);
            EXPECT_FALSE(blender.SwitchTo(0)) << "already current";
            ASSERT_TRUE(blender.SwitchTo(1));
            EXPECT_TRUE(blender.IsBlending());
            const struct {
                float weight;
                bool blending;
            } steps[] = {{0, true}, {0.4f, true}, {1, false}, {1, false}};
            int step = 0;
            for (const auto& s : steps) {
                SCOPED_TRACE(step++);
                VpHierarchy* shown = blender.Update(nullptr, nullptr, 0.04f);
                // Update returns the hierarchy it has posed: the separate blend hierarchy during a
                // fade, the current one otherwise. Callers should use this pointer afresh after
                // each call, since it changes when a fade starts or ends.
                EXPECT_EQ(shown, s.blending ? blender.blendHierarchy : blender.currentHierarchy);
                EXPECT_EQ(blender.IsBlending(), s.blending);
                EXPECT_NEAR(RootKey(shown).x, s.weight, 1e-5f);
                EXPECT_NEAR(skeleton.bones[0]->modelling.pos.x, s.weight, 1e-5f)
                    << "the bone's frame follows";
                // The trace line above has already incremented step, so this runs in the first
                // pass, just after weight 0 was seen. A SwitchTo that restarted the fade here
                // would make the next weight 0 again instead of 0.4.
                if (step == 1) {
                    // Switching to the slot being faded to changes nothing.
                    const float left = blender.blendRemaining;
                    EXPECT_FALSE(blender.SwitchTo(1));
                    EXPECT_FLOAT_EQ(blender.blendRemaining, left);
                    EXPECT_EQ(blender.sourceIndex, 0);
                }
            }
            // The source index stays at 0 during the fade and moves to 1 when it completes. The
            // current hierarchy must then be playing slot 1's animation, so that a later switch
            // fades from there.
            EXPECT_EQ(blender.sourceIndex, 1);
            EXPECT_EQ(blender.currentHierarchy->interpolator->animation, blender.slots[1].animation);
        }
        Unload();
    });
}

// ONCE lasts 1 s and the fourth step would reach 1.2 s. A one-shot slot is held at 0.99, just
// before the end, and stays there on the next step; a looping slot wraps to 1.2 - 1 = 0.2 and goes
// on to 0.5.
TEST(AnimBlender, OneShotSlotsStopShortOfTheirEndAndLoopsWrap) {
    WithFramework([] {
        AddAnimations();
        {
            const struct {
                const char* name;
                int loop;
                std::vector<float> times;  // after each step of 0.3 s
            } cases[] = {
                {"one-shot", 0, {0.3f, 0.6f, 0.9f, 0.99f, 0.99f}},
                {"looping", 1, {0.3f, 0.6f, 0.9f, 0.2f, 0.5f}},
            };
            for (const auto& c : cases) {
                SCOPED_TRACE(c.name);
                // A new skeleton and blender for each case start the clock at 0, so the looping
                // case does not inherit the time the one-shot case ended on.
                Skeleton skeleton;
                AnimBlender blender(1, skeleton.clump);
                blender.LoadSlot(0, "ONCE", c.loop);
                for (float t : c.times) {
                    blender.Update(nullptr, nullptr, 0.3f);
                    EXPECT_NEAR(blender.currentHierarchy->interpolator->currentTime, t, 1e-5f);
                    // ONCE moves one unit in one second, so x must equal the time. This shows that
                    // the keys were interpolated at the clamped or wrapped time, not at the raw
                    // sum of the steps.
                    EXPECT_NEAR(RootKey(blender.currentHierarchy).x, t, 1e-5f);
                }
            }
        }
        Unload();
    });
}

// The fraction is turned into seconds with the length of the slot in play, and that one time goes
// to both interpolators. LONG lasts 2 s, so 0.5 becomes 1.0 s for the target interpolator too,
// although no switch has happened yet.
TEST(AnimBlender, TimeFractionPutsBothInterpolatorsThere) {
    WithFramework([] {
        AddAnimations();
        {
            Skeleton skeleton;
            AnimBlender blender(2, skeleton.clump);
            EXPECT_FALSE(blender.SetTimeFraction(0.5f)) << "no slot loaded";
            EXPECT_EQ(blender.Update(nullptr, nullptr, 0.1f), nullptr) << "nothing to update";
            blender.LoadLoopingSlot(0, "LONG");
            blender.LoadLoopingSlot(1, "STILL");
            ASSERT_TRUE(blender.SetTimeFraction(0.5f));
            EXPECT_FLOAT_EQ(blender.currentHierarchy->interpolator->currentTime, 1.0f);
            EXPECT_FLOAT_EQ(blender.targetHierarchy->interpolator->currentTime, 1.0f);
            // And once the target interpolator plays an animation.
            ASSERT_TRUE(blender.SwitchToAtTime(1, 0.25f));
            // STILL lasts 1 s, so 0.25 reads the same as seconds or as a fraction; this check does
            // not tell the two apart.
            EXPECT_FLOAT_EQ(blender.targetHierarchy->interpolator->currentTime, 0.25f);
            ASSERT_TRUE(blender.SwitchTo(0));
            // The switch back to LONG comes first, because its 2 s must be the length used: 0.25 *
            // 2 = 0.5. STILL's length of 1 s would have given 0.25.
            ASSERT_TRUE(blender.SetTimeFraction(0.25f));
            EXPECT_FLOAT_EQ(blender.currentHierarchy->interpolator->currentTime, 0.5f);
            EXPECT_FLOAT_EQ(blender.targetHierarchy->interpolator->currentTime, 0.5f);
        }
        Unload();
    });
}

// The callback has to run after the keys are interpolated and before the matrices are built from
// them. Run earlier, its y = 5 would be overwritten by the animation; run later, it would not
// reach the bone's frame.
TEST(AnimBlender, ThePoseCallbackChangesTheKeysBeforeTheMatrices) {
    WithFramework([] {
        AddAnimations();
        {
            Skeleton skeleton;
            AnimBlender blender(2, skeleton.clump);
            blender.LoadLoopingSlot(0, "STILL");
            blender.LoadLoopingSlot(1, "MOVED");
            struct Seen {
                std::vector<VpHierarchy*> hierarchies;
            } seen;
            // The lambda captures nothing, so it can be passed as a plain function pointer; its
            // state comes in through the data pointer instead.
            auto push = [](VpHierarchy* h, void* data) {
                static_cast<Seen*>(data)->hierarchies.push_back(h);
                static_cast<VpStdInterpKey*>(VtAnimInterpolatorKey(h->interpolator, 0))->t.y = 5;
            };
            VpHierarchy* shown = blender.Update(push, &seen, 0.5f);
            // Two steps of 0.05 s follow the switch. The first is shown from the blend hierarchy
            // and the second uses up the fade, so the three updates cover the states before,
            // during and after it.
            blender.SwitchTo(1);
            VpHierarchy* blended = blender.Update(push, &seen, 0.05f);
            VpHierarchy* after = blender.Update(push, &seen, 0.05f);
            // The callback runs once per update, on the very hierarchy that Update returns. During
            // a fade it therefore sees the blended keys and not the two poses that went into them.
            EXPECT_EQ(seen.hierarchies, (std::vector<VpHierarchy*>{shown, blended, after}));
            EXPECT_NE(shown, blended);
            EXPECT_FLOAT_EQ(skeleton.bones[0]->modelling.pos.y, 5);
            // A step of 0 recomputes the matrices from the keys as they
            // stand, without moving time.
            static_cast<VpStdInterpKey*>(VtAnimInterpolatorKey(after->interpolator, 0))->t.z = 3;
            const float time = after->interpolator->currentTime;
            // If a step of 0 interpolated again, the z = 3 written by hand would be replaced by
            // the animation's 0. Passing no callback also makes sure that nothing else touches the
            // keys here.
            EXPECT_EQ(blender.Update(nullptr, nullptr, 0), after);
            EXPECT_FLOAT_EQ(after->interpolator->currentTime, time);
            EXPECT_FLOAT_EQ(skeleton.bones[0]->modelling.pos.x, 1);
            EXPECT_FLOAT_EQ(skeleton.bones[0]->modelling.pos.z, 3);
        }
        Unload();
    });
}

// The counter runs from 0 up to kRootCounterPeriod. A call that finds it at the period
// orthonormalises the root matrix and sets it back to 0; other calls just count up.
TEST(AnimBlender, RootCounterOrthonormalisesEvery129Updates) {
    WithFramework([] {
        AddAnimations();
        {
            Skeleton skeleton;
            AnimBlender first(1, skeleton.clump);
            AnimBlender second(1, skeleton.clump);
            EXPECT_EQ(second.rootCounter, first.rootCounter == kRootCounterPeriod ? 0 : first.rootCounter + 1)
                << "blenders are staggered";
            first.LoadLoopingSlot(0, "STILL");
            // The starting value depends on how many blenders were made before this one, so it is
            // set to 0 to make the number of calls below exact.
            first.rootCounter = 0;
            VxFrame* root = VpClumpGetFrame(skeleton.clump);
            const VxV3d twice{2, 2, 2};
            for (int round = 0; round < 2; ++round) {
                SCOPED_TRACE(round);
                // Replacing the matrix puts the scale of 2 back after the previous round reduced
                // it to 1. The second round shows that the counter restarts for another full 129
                // calls.
                VxFrameScale(root, &twice, vxCOMBINEREPLACE);
                for (int call = 1; call <= 128; ++call) first.MarkRootFrameChanged();
                EXPECT_FLOAT_EQ(VxV3dLength(&root->modelling.right), 2) << "128 calls leave it";
                EXPECT_TRUE(VxFrameIsDirty(root));
                first.MarkRootFrameChanged();
                EXPECT_NEAR(VxV3dLength(&root->modelling.right), 1, 1e-5f) << "the 129th orthonormalises";
                EXPECT_EQ(first.rootCounter, 0);
            }
        }
        Unload();
    });
}

// Removal goes by node id and reaches one level down the hierarchy, not the whole subtree. An
// atomic is taken by the frame it hangs on, so a bone with two atomics loses both.
TEST(AnimBlender, RemoveBoneAtomicsTakesTheBoneAndItsChildrenOnly) {
    WithFramework([] {
        AddAnimations();
        {
            Skeleton skeleton;
            // A second atomic on bone 2.
            VpAtomic* extra = VpAtomicCreate();
            VpAtomicSetFrame(extra, skeleton.bones[1]);
            VpClumpAddAtomic(skeleton.clump, extra);
            AnimBlender blender(1, skeleton.clump);
            blender.LoadLoopingSlot(0, "STILL");
            EXPECT_EQ(blender.FrameOfNode(2), skeleton.bones[1]);
            EXPECT_EQ(blender.FrameOfNode(7), nullptr);
            EXPECT_EQ(blender.NodeIdOfFrame(skeleton.bones[2]), 3);
            EXPECT_EQ(blender.NodeIdOfFrame(VpClumpGetFrame(skeleton.clump)), -1);
            // An unknown id must leave the clump alone: the skeleton's three atomics and the extra
            // one still make 4.
            blender.RemoveBoneAtomics(99);
            EXPECT_EQ(VpClumpGetNumAtomics(skeleton.clump), 4) << "no node has the id";
            // Bone 1 and its child bone 2 lose their atomics; bone 3 is
            // deeper and keeps its own.
            blender.RemoveBoneAtomics(1);
            // Of the 4 atomics, bone 1 loses one and bone 2 loses two, which leaves 1. The count
            // alone would not show which one survived, so the pointer is compared as well.
            ASSERT_EQ(VpClumpGetNumAtomics(skeleton.clump), 1);
            VpAtomic* left = nullptr;
            VpClumpEachAtomic(skeleton.clump, FirstAtomicCallback, &left);
            EXPECT_EQ(left, skeleton.atomics[2]);
        }
        Unload();
    });
}

// A slot's animation and its two tracks are looked up separately when the slot is loaded, each
// from its own catalogue if one is set and from plain resources otherwise. A missing track leaves
// a null pointer and, unlike a missing animation, does not stop the program.
TEST(AnimBlender, SlotsTakeTheirTracksFromResourcesOrCatalogues) {
    WithFramework([] {
        AddAnimations();
        // The number after each name is the node id: node 2 makes the event carry bones[1], and
        // node 3 binds the visibility track to atomics[2]. The key at 30 falls between 0.4 s and
        // 0.6 s of the animation, which the two updates below rely on.
        const std::string messages = "1 0 0\nfoot 2 1 r_step 1 30 1\n";
        const std::string visibility = "1 0 0\nhand 3 1 30 0\n";
        LoadBytes("ONCE.AMF", "vxID_EXTENSION", Bytes(messages.begin(), messages.end()));
        LoadBytes("ONCE.AVF", "vxID_EXTENSION", Bytes(visibility.begin(), visibility.end()));
        LoadBytes("STILL.AMF", "vxID_EXTENSION", Bytes{'1', ' ', '0', '\n'});  // refused text: no track
        VtAnimAnimation* slide = Slide(1, {0, 0, 0}, {3, 0, 0});
        const Bytes chunk = AnimationChunk(slide);
        // The chunk holds the animation as bytes, so the object made to write it can go; the
        // catalogue lookup builds its own from those bytes.
        VtAnimAnimationDestroy(slide);
        // An "ANIM_CAT" resource keeps animations only; the tracks come from
        // a full image.
        const Bytes image = CatalogueImage({{"SLIDE.ANM", 0, chunk}, {"SLIDE.AMF", 0, TextChunk(messages)}});
        // The same image is loaded twice: wrapped for the "ANIM_CAT" loader, which resolves the
        // animations while loading, and raw as "TEXT", whose payloads are still there for a lookup
        // to read.
        LoadBytes("CAT", "ANIM_CAT", Wrapped(image));
        LoadBytes("IMAGE", "TEXT", image);
        struct Steps : GEventHandler {
            void HandleEvent(GEventId, void* data) override { frames.push_back(data); }
            std::vector<void*> frames;
        } steps;
        const GEventId step = GameEventIdFromName("r_step");
        // The handler is a local object, so it must be unsubscribed before this body ends, or the
        // event system would keep a pointer to a dead object.
        SubscribeGameEvent(&steps, step);
        AddAnimation("ONCE.X.Y", Slide(1, {0, 0, 0}, {1, 0, 0}));
        {
            // Tracks go by the name up to its first '.'; a missing
            // catalogue leaves its field empty.
            Skeleton skeleton;
            AnimBlender blender(3, skeleton.clump);
            blender.SetVisibilityCatalogue("NO SUCH CATALOGUE", kAnimCatFullName);
            EXPECT_EQ(blender.visibilityCatalogue, nullptr);
            blender.LoadSlot(0, "ONCE.X.Y", 0);
            EXPECT_NE(blender.slots[0].visibility, nullptr);
            EXPECT_NE(blender.slots[0].messages, nullptr);
        }
        {
            Skeleton skeleton;
            AnimBlender blender(3, skeleton.clump);
            blender.LoadSlot(0, "ONCE", 0);
            blender.LoadLoopingSlot(1, "STILL");
            ASSERT_NE(blender.slots[0].messages, nullptr);
            ASSERT_NE(blender.slots[0].visibility, nullptr);
            EXPECT_EQ(blender.slots[1].messages, nullptr);
            EXPECT_EQ(blender.slots[0].visibility->nodes[0].atomic, skeleton.atomics[2]) << "bound";
            blender.Update(nullptr, nullptr, 0.4f);
            EXPECT_TRUE(steps.frames.empty());
            EXPECT_EQ(skeleton.atomics[2]->renderCallBack, VpAtomicDefaultRenderCallback);
            // This step takes the time from 0.4 s to 0.6 s, past both keys. The event arrives
            // exactly once with the bone's frame as its data, and the atomic is hidden by swapping
            // its render callback.
            blender.Update(nullptr, nullptr, 0.2f);
            EXPECT_EQ(steps.frames, std::vector<void*>{skeleton.bones[1]});
            EXPECT_EQ(skeleton.atomics[2]->renderCallBack, HiddenRenderCallback);

            // From a catalogue.
            blender.SetAnimCatalogue("CAT", kAnimCatFullName);
            blender.SetMessageCatalogue("CAT", kAnimCatFullName);
            ASSERT_NE(blender.animCatalogue, nullptr);
            // The lower-case request matches the entry SLIDE.ANM, since a full-name lookup ignores
            // case.
            blender.LoadLoopingSlot(2, "slide");
            ASSERT_NE(blender.slots[2].animation, nullptr);
            EXPECT_FLOAT_EQ(blender.slots[2].animation->duration, 1);
            EXPECT_EQ(blender.slots[2].messages, nullptr) << "not kept by the catalogue resource";
            blender.SetMessageCatalogue("IMAGE", kAnimCatFullName);
            // Setting a catalogue does not change slots already loaded, so slot 2 is loaded again.
            // Its animation still comes from CAT and just the messages from IMAGE; the image has
            // no SLIDE.AVF, hence the null visibility.
            blender.LoadLoopingSlot(2, "slide");
            EXPECT_NE(blender.slots[2].messages, nullptr);
            EXPECT_EQ(blender.slots[2].visibility, nullptr);
        }
        UnsubscribeGameEvent(&steps, step);
        Unload();
    });
}

TEST(AnimBlender, MissingAnimationsStopTheProgram) {
    WithFramework([] {
        AddAnimations();
        {
            Skeleton skeleton;
            AnimBlender blender(2, skeleton.clump);
            // Throwing from the hook leaves the fatal-error path before it can halt, so the test
            // goes on and can read the message.
            fatalErrorTestHook = [](int) { throw 1; };
            {
                ps2::testing::StdoutCapture out;
                EXPECT_THROW(blender.LoadSlot(0, "NOWHERE", 1), int);
                EXPECT_TRUE(out.Has("CAN'T FIND ANIMATION CALLED FOR NOWHERE")) << out.Text();
            }
            // Slot 0 must hold an animation so that the failure below is about slot 1, the empty
            // target. Each capture has its own scope, so the second check cannot be met by the
            // first message.
            blender.LoadLoopingSlot(0, "STILL");
            {
                ps2::testing::StdoutCapture out;
                EXPECT_THROW(blender.SwitchTo(1), int);
                EXPECT_TRUE(out.Has("ANIMATION MISSING")) << out.Text();
            }
            // The hook is global; left set, it would turn a fatal error in a later test into a
            // thrown int.
            fatalErrorTestHook = nullptr;
        }
        Unload();
    });
}

TEST(AnimBlender, RotationOnlyAnimationsTakeTheirBoneLengthsFromTheSkin) {
    WithFramework([] {
        // The new scheme is the standard one under another type id. It has to be registered before
        // Slide makes an animation with that id.
        VtAnimScheme rotations = *VtAnimGetScheme(vpSTDKEYTYPEID);
        rotations.typeId = kRotationOnlySchemeId;
        ASSERT_TRUE(VtAnimRegisterScheme(&rotations));
        AddAnimation("ROT", Slide(1, {1, 0, 0}, {1, 0, 0}, kRotationOnlySchemeId));
        {
            Skeleton skeleton;
            AnimBlender blender(1, skeleton.clump);
            blender.LoadLoopingSlot(0, "ROT");
            ASSERT_NE(blender.boneTranslations, nullptr);
            // Bind pose: bone i at z = 2i; the skin's inverse bind matrices.
            VxMatrix inverse[3];
            for (int i = 0; i < 3; ++i) {
                // An inverse bind matrix carries the negated bind position, here z = 0, -2 and -4.
                // A bone's offset from its parent is the difference of neighbours, for example 4 -
                // 2 = 2 for the third bone.
                const VxV3d back{0, 0, -2.0f * float(i)};
                VxMatrixTranslate(&inverse[i], &back, vxCOMBINEREPLACE);
            }
            const VxReal weights[4] = {1, 0, 0, 0};
            const VxUInt32 indices[1] = {0};
            // The skin serves here for its inverse matrices; the single vertex and its weights
            // play no part in the checks.
            VpSkin* skin = VpSkinCreate(1, 3, weights, indices, inverse);
            ASSERT_NE(skin, nullptr);
            blender.ComputeBoneTranslations(skin);
            // The loop starts at 1 because the root has no parent to measure from. The bones form
            // a chain, so the parent of bone i is i - 1.
            for (int i = 1; i < 3; ++i) {
                const BoneTranslation& b = blender.boneTranslations[i];
                EXPECT_EQ(b.parent, i - 1);
                EXPECT_FLOAT_EQ(b.z, 2);
                EXPECT_FLOAT_EQ(b.y, 0);
            }
            // The animation's own offsets (1 up) give way to the skin's.
            VpHierarchy* shown = blender.Update(nullptr, nullptr, 0.1f);
            // The root keeps its animated translation, so x = 1 carries down to its children. The
            // skin's offsets add up along the chain: z is 0 + 2 = 2 for the second bone and 2 + 2
            // = 4 for the third.
            EXPECT_FLOAT_EQ(shown->matrices[1].pos.x, 1);
            EXPECT_FLOAT_EQ(shown->matrices[1].pos.y, 0);
            EXPECT_FLOAT_EQ(shown->matrices[1].pos.z, 2);
            EXPECT_FLOAT_EQ(shown->matrices[2].pos.z, 4);
            VpSkinDestroy(skin);
        }
        Unload();
    });
}

}  // namespace
}  // namespace animblend_test
