// Transforms: the script edits of the local matrix, the keyframed clock and
// its modes, billboards, translating transforms, and render nodes steering
// the keyframed transforms below them.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "display.h"
#include "eventhandler.h"
#include "mkres.h"
#include "ps2/testing.h"
#include "renderer.h"
#include "rendernode.h"
#include "sceneobjects.h"
#include "script_support.h"
#include "stream.h"
#include "transforms.h"
#include "util.h"
#include "vram.h"

namespace transforms_test {
namespace {

using portaltest::Scripts;
using Tf = class Transform;

// The w of 1 makes the matrix's translation, held in row 3, count. The call is to the function
// Transform; the class of the same name needs the alias Tf.
Vector Moved(const Matrix& m, float x, float y, float z) { return Transform(Vector(x, y, z, 1), m); }

// The "l" edits work in the transform's own axes, before what is already there, and the "w" edits
// after it. With a scale of 2, ltransx 1 sends x = 1 to (1 + 1) x 2 = 4, while wtransx 1 gives 1 x
// 2 + 1 = 3. The rotations differ likewise: after a move by 1, wrotz turns the moved point (2, 0,
// 0) to (0, 2, 0), while lrotz turns first and gives (1, 1, 0). setrotate replaces the whole
// matrix, the translation included.
TEST(Transforms, ScriptEditsOfTheLocalMatrix) {
    Tf::RegisterClass(Scripts::Context());
    const float a = 0.5f;
    struct Case {
        const char* script;
        Vector point;  // where (1, 0, 0) goes
    } cases[] = {
        {"(eval '(setrotate 0.5 0 0) t)", Vector(std::cos(a), -std::sin(a), 0, 1)},
        {"(eval '(wrotz 0.5) t)", Vector(std::cos(a), std::sin(a), 0, 1)},
        {"(eval '(setscale 2 2 2) t) (eval '(ltransx 1) t)", Vector(4, 0, 0, 1)},
        {"(eval '(setscale 2 2 2) t) (eval '(wtransx 1) t)", Vector(3, 0, 0, 1)},
        {"(eval '(settranslate 1 0 0) t) (eval '(wrotz 1.5707964) t)", Vector(0, 2, 0, 1)},
        {"(eval '(settranslate 1 0 0) t) (eval '(lrotz 1.5707964) t)", Vector(1, 1, 0, 1)},
        {"(eval '(settranslate 5 0 0) t) (eval '(setrotate 0 0 0) t)", Vector(1, 0, 0, 1)},
        {"(eval '(setrotate 0 0 0) t) (eval '(settranslate 5 0 0) t) (eval '(cpfmat u) t)",
         Vector(1, 0, 0, 1)},
    };
    for (const Case& c : cases) {
        // A new pair for each case, so no edit carries over to the next script.
        auto t = std::make_unique<Tf>("t");
        auto u = std::make_unique<Tf>("u");  // never applied
        Scripts::Bind("t", t.get());
        Scripts::Bind("u", u.get());
        Scripts::Run(c.script);
        Vector p = Moved(t->local, 1, 0, 0);
        EXPECT_NEAR(p.x, c.point.x, 1e-5) << c.script;
        EXPECT_NEAR(p.y, c.point.y, 1e-5) << c.script;
        EXPECT_NEAR(p.z, c.point.z, 1e-5) << c.script;
        // Both names are dropped before the unique_ptrs free their objects at the end of the pass,
        // since a dying frame still releases its object.
        Scripts::Unbind("t");
        Scripts::Unbind("u");
    }
}

TEST(Transforms, ClockModes) {
    struct Case {
        // The mode past the end comes first in each row, the one before the start second.
        int8_t after, before;
        float clock, duration, rate;
        float sample, rateAfter;
    } cases[] = {
        {2, 0, 2.5f, 1, 0.5f, 0.5f, 0.5f},
        {3, 0, 2.5f, 1, 0.5f, 0.5f, 0.5f},
        {4, 0, 2.5f, 1, 0.5f, 0.5f, -0.5f},
        {0, 0, 2.5f, 1, 0.5f, 1, 0.5f},
        {1, 0, 2.5f, 1, 0.5f, 1, 0.5f},
        {5, 0, 2.5f, 1, 0.5f, 1, 0.5f},
        {-1, 0, 2.5f, 1, 0.5f, 1, 0.5f},
        {0, 2, -0.25f, 1, 0.5f, 0.75f, 0.5f},
        {0, 4, -0.25f, 1, 0.5f, -0.5f, -0.5f},
        {0, 1, -0.25f, 1, 0.5f, 0, 0.5f},
        // The repeat wrap ends far from the range and for no duration.
        {2, 0, 1e9f + 0.5f, 1, 0.5f, 0, 0.5f},
        {2, 2, -1e9f, 1, 0.5f, 0, 0.5f},
        {2, 2, 3, 0, 0.5f, 0, 0.5f},
        {2, 2, -3, 0, 0.5f, 0, 0.5f},
    };
    // SetTime derives the sample time from the clock. Past the end, mode 2 repeats (2.5 over a
    // duration of 1 samples 0.5), mode 4 also turns the rate around, and 0, 1, 5 and -1 hold the
    // end. Before the start, mode 2 wraps -0.25 to 0.75.
    for (const Case& c : cases) {
        PRSTransform p(c.duration);
        p.afterMode = c.after;
        p.beforeMode = c.before;
        p.rate = c.rate;
        p.SetTime(c.clock);
        EXPECT_FLOAT_EQ(p.sampleTime, c.sample) << int(c.after) << " " << int(c.before) << " " << c.clock;
        EXPECT_FLOAT_EQ(p.rate, c.rateAfter) << int(c.after) << " " << c.clock;
        // The clock keeps the value it was given; the modes change the sample time and, for mode
        // 4, the rate.
        EXPECT_EQ(p.clock, c.clock);
    }
    // A negative rate with the loop on jumps from below the start to the end.
    PRSTransform back(2);
    back.SetLoop(1, 0.5f, 1.5f);
    back.SetRate(-0.5f);
    back.SetTime(0.75f);
    // 0.75 - 0.5 = 0.25 lies below the loop start of 0.5, so the clock goes to exactly 1.5. The
    // overshoot is not carried over, which would give 1.25.
    back.Tick();
    EXPECT_FLOAT_EQ(back.clock, 1.5f);
    back.Tick();
    EXPECT_FLOAT_EQ(back.clock, 1.0f);
}

struct Counter : Action {
    void Fire() override { ++fired; }
    int fired = 0;
};

// Each tick moves along the transform's own axes, so the scale of 2 counts: two ticks of (1, 2, 3)
// end at (4, 8, 12).
TEST(Transforms, TranslateTFMovesWithoutRunningItsTickHook) {
    TranslateTF t("t", 1, 2, 3);
    auto* counter = new Counter;
    t.HookAction(Hook::tick, counter);
    t.local.SetScale(2, 2, 2);
    t.Tick();
    t.Tick();
    EXPECT_EQ(counter->fired, 0);
    EXPECT_FLOAT_EQ(t.local[3].x, 4);
    EXPECT_FLOAT_EQ(t.local[3].y, 8);
    EXPECT_FLOAT_EQ(t.local[3].z, 12);
}

// Runs with a renderer on the console.
template <typename F>
void WithRenderer(F f) {
    // The renderer lives inside the console run, so `f` must not keep the reference it is given.
    ps2::testing::OnEE([&] {
        ResetPageTable();
        InitGraphics(640, 448);
        Renderer r(0x1000);
        f(r);
    });
}

TEST(Transforms, ApplyAndBillboard) {
    WithRenderer([](Renderer& r) {
        // The enclosing frame: a quarter turn about z, moved to (10, 0, 0).
        Matrix parent;
        parent.SetIdentity();
        parent.RotateZ(1.5707964f);
        parent.SetTranslation(10, 0, 0);
        r.MatrixStack.Push(parent);

        Tf rel("rel"), abs("abs");
        rel.local.SetTranslation(1, 0, 0);
        abs.local.SetTranslation(1, 0, 0);
        abs.ClearFlag(SchemeObj::FLAG_RELATIVE);
        // The quarter turn takes (1, 0, 0) to (0, 1, 0), and the parent's move makes it (10, 1,
        // 0).
        rel.Apply(&r);
        EXPECT_NEAR(r.MatrixStack.Top()[3].x, 10, 1e-5);
        EXPECT_NEAR(r.MatrixStack.Top()[3].y, 1, 1e-5);
        // Each Apply needs its Restore, or the next transform would build on this one's matrix
        // instead of the parent's.
        rel.Restore(&r);
        abs.Apply(&r);
        // Without the relative flag the local matrix stands on the stack as it is, so the
        // comparison can be exact.
        EXPECT_EQ(r.MatrixStack.Top(), abs.local);
        abs.Restore(&r);
        EXPECT_EQ(r.MatrixStack.Top(), parent);

        // A camera at (10, -500, 0): the billboard faces it whatever the
        // parent's turn.
        Camera cam;
        cam.SetLocation(10, -500, 0);
        // The billboard takes its facing from the camera on this stack, so the camera is pushed
        // before Apply.
        r.CameraStack.Push(&cam);
        Billboard b;
        b.Apply(&r);
        // A reference into the stack, so all readings of it come before the Restore.
        const Matrix& w = r.MatrixStack.Top();
        EXPECT_NEAR(w[2].y, -1, 1e-5);  // facing the camera
        EXPECT_NEAR(w[0].x, 1, 1e-5);
        EXPECT_NEAR(w[1].z, 1, 1e-5);  // upright
        EXPECT_NEAR(w[3].x, 10, 1e-5);
        // Apply also writes the world matrix it worked out into the billboard's own local matrix.
        EXPECT_EQ(b.local, w);
        b.Restore(&r);

        // Three empty tracks apply the enclosing matrix unchanged.
        PRSTransform empty(1);
        empty.Apply(&r);
        EXPECT_TRUE(Matrix::Equals(r.MatrixStack.Top(), parent, 1e-6f));
        empty.Restore(&r);
    });
}

TEST(Transforms, KeyframedNodeFromMkresFollowsItsTrack) {
    EXPECT_EQ(NameHash("Transform"), kTagTransform);
    EXPECT_EQ(NameHash("PRSTransform"), kTagPRSTransform);
    // Two keys, each a time and a position: x is 0 at time 0 and 100 at time 2. The duration of 2
    // also becomes the loop end.
    mkres::Bytes prs = mkres::PRSTransformRecord("move", 2, 0, 0, {{0, 0, 0, 0}, {2, 100, 0, 0}});
    mkres::Bytes inner = mkres::RenderNodeRecord("inner", {}, {prs});
    // The same record goes into both nodes, and each builds a transform of its own from it, so
    // their clocks and rates can differ below.
    mkres::Bytes node = mkres::RenderNodeRecord("n", {inner, mkres::SceneRecord("Element", "hidden")}, {prs});
    // The stream starts after the record's first four bytes; the tag is passed to
    // CreateSceneObject as an argument instead.
    MemStream s(node.data() + 4, uint32_t(node.size() - 4));
    std::unique_ptr<SchemeObj> obj(CreateSceneObject(&s, kTagRenderNode));
    auto* n = dynamic_cast<RenderNode*>(obj.get());
    ASSERT_TRUE(n);
    auto* move = dynamic_cast<PRSTransform*>(n->GetSettingAt(0));
    ASSERT_TRUE(move);
    EXPECT_EQ(move->position.Count(), 2);
    EXPECT_EQ(move->loopEnd, 2.0f);
    auto* below = static_cast<RenderNode*>(n->GetAt(0));
    auto* innerMove = dynamic_cast<PRSTransform*>(below->GetSettingAt(0));
    ASSERT_TRUE(innerMove);

    WithRenderer([&](Renderer& r) {
        // Zero tangents ease in and out: 50 halfway, 100 at the end, then the
        // loop restarts.
        const float want[] = {15.625f, 50, 84.375f, 100, 0, 15.625f};
        // At the rate of 0.5 the clock reads 0.5, 1, 1.5, 2, 0, 0.5. A quarter of the way in, 3u²
        // - 2u³ with u = 0.25 is 0.15625, hence 15.625.
        for (float x : want) {
            n->Tick();
            move->Apply(&r);
            EXPECT_NEAR(r.MatrixStack.Top()[3].x, x, 1e-4) << move->clock << " " << move->sampleTime;
            move->Restore(&r);
        }
    });

    // Steering: an inactive transform and one below a hidden child are
    // still reached; not recursive reaches only the node's own.
    move->ClearFlag(SchemeObj::FLAG_ACTIVE);
    below->ClearFlag(SchemeObj::FLAG_VISIBLE | SchemeObj::FLAG_ACTIVE);
    n->AnimRate(false, 2);
    EXPECT_EQ(move->rate, 2.0f);
    EXPECT_EQ(innerMove->rate, 0.5f);
    n->AnimRate(true, 3);
    EXPECT_EQ(innerMove->rate, 3.0f);
    n->AnimPos(true, 1);
    EXPECT_EQ(move->sampleTime, 1.0f);
    EXPECT_EQ(innerMove->sampleTime, 1.0f);
    // The recursive flag is the second argument here, after the loop switch, while AnimRate and
    // AnimPos take it first.
    n->AnimLooping(0, true, 0.5f, 1.5f);
    EXPECT_EQ(innerMove->loop, 0);
    EXPECT_EQ(innerMove->loopStart, 0.5f);
    EXPECT_EQ(innerMove->loopEnd, 1.5f);
    // An inactive transform is not ticked.
    const float clock = move->clock;
    n->Tick();
    EXPECT_EQ(move->clock, clock);

    RenderNode::RegisterClass(Scripts::Context());
    Scripts::Bind("n", n);
    EXPECT_EQ(Scripts::Run("(write (eval '(nsettings) n))"), "1");
    // Without a second argument animrate reaches the nodes below as well; the 0 given to animpos
    // keeps it to this node, so the inner clock stays at the 1 set earlier.
    EXPECT_EQ(Scripts::Run("(eval '(animrate 0.25) n) (eval '(animpos 0.5 0) n)"), "");
    EXPECT_EQ(innerMove->rate, 0.25f);
    EXPECT_EQ(move->clock, 0.5f);
    EXPECT_EQ(innerMove->clock, 1.0f);
    // Given just the two bounds, the method switches the loop on and reaches the inner node too.
    Scripts::Run("(eval '(animlooping 0.25 0.75) n)");
    EXPECT_EQ(innerMove->loop, 1);
    EXPECT_EQ(innerMove->loopEnd, 0.75f);
    Scripts::Unbind("n");
}

}  // namespace

}  // namespace transforms_test
