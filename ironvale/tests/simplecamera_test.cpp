// "simplecamera": where it puts the framework's camera, the render message
// it passes on, the camera shake over running time, free flight, the
// director's camera switch and its attributes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "MG/event/gevent.h"
#include "MG/maths/mgmaths.h"
#include "MG/simplecamera/simplecamera.h"
#include "MG/vxs_utils/screenefx.h"
#include "classfactory.h"
#include "framework_run.h"
#include "mklevel.h"
#include "ps2/addr.h"
#include "ps2/testing.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxssystem.h"

namespace simplecamera_test {
namespace {

using namespace VXS;
using mklevel::Packet;
using simplecamera::CameraRecord;
using simplecamera::ShakeRecord;
using Camera = simplecamera::simplecamera;

// Absolute tolerance for positions and matrix entries; the view window checks use a tighter 1e-6.
constexpr float kTolerance = 1e-4f;

// Without an argument the packet holds no attributes, which leaves the camera at its defaults. The
// result is a plain pointer that the calling test must delete, and it is null if the factory
// yields no simplecamera.
Camera* Make(const Packet& attributes = Packet().Create("simplecamera").Scope("simplecamera")) {
    const mklevel::Bytes packet = attributes.Build();
    return dynamic_cast<Camera*>(
        CClassFactory::Create("simplecamera", *reinterpret_cast<const CAttributePacket*>(packet.data())));
}

// The packet has a scope but no create entry, so it changes a camera that already exists, for
// instance by renaming one of its messages halfway through a test.
void Configure(Camera* camera, const Packet& attributes) {
    const mklevel::Bytes packet = attributes.Build();
    camera->HandleAttributes(*reinterpret_cast<const CAttributePacket*>(packet.data()));
}

// Sender and receiver meet through the name alone: the id is registered for this one send and
// released again, so the tests need not reach into the camera for its ids. Sending a name nobody
// is linked to does nothing.
void SendNamed(const char* name, const char* format, uint32_t data) {
    CEventId id;
    RegisterMsg(id, name, format);
    SendMsg(CMsg(id, data));
    UnRegisterMsg(id);
}

// The message carries the record's address as a 32-bit number, so the record has to live until the
// send returns. A temporary written in the call does, and the tests read the result right
// afterwards.
void Place(const CameraRecord& record) { SendNamed("SET_SIMPLECAMERA", nullptr, ToAddr(&record)); }

// The record is taken by value because the event wants a pointer to non-const data. The copy is
// gone on return, so the progress of a shake is read from camera->shake and not from the record
// passed in.
void Shake(ShakeRecord record) { SendGameEvent(GameEventIdFromName("SetCameraShake"), &record); }

// The reference leads into the live camera frame and shows the next placement as well; a test that
// compares before and after must copy what it needs.
const VxMatrix& CameraMatrix() { return VxCameraGetFrame(renderCamera)->modelling; }

void ExpectNear(const VxV3d& got, const VxV3d& want, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_NEAR(got.x, want.x, kTolerance);
    EXPECT_NEAR(got.y, want.y, kTolerance);
    EXPECT_NEAR(got.z, want.z, kTolerance);
}

float Length(const VxV3d& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// A listener of a named camera message that notes the cameras it hears.
class Listener : public CEventHandler {
public:
    // Links for as long as the object lives. The tests rely on that: a second Listener under
    // another name can run beside the first, and the counts of both show which name was used.
    explicit Listener(const char* name) {
        RegisterMsg(id, name, simplecamera::kCameraFormat);
        LinkMsg(id, simplecamera::kCameraFormat, 0x8000);
    }
    ~Listener() override { UnlinkAndUnRegisterMsg(id); }
    void HandleEvents(const CMsg& msg) override { cameras.push_back(msg.data); }
    CEventId id;
    std::vector<uint32_t> cameras;
};

// Answers a query message with a number.
class Answer : public CEventHandler {
public:
    explicit Answer(const char* name) {
        RegisterMsg(id, name, simplecamera::kQueryFormat);
        LinkMsg(id, simplecamera::kQueryFormat, 0x4000);
    }
    ~Answer() override { UnlinkAndUnRegisterMsg(id); }
    void HandleEvents(const CMsg& msg) override {
        // The reply travels back in the message itself, so the const is cast away and the float's
        // bits are stored in the integer data: 0.25 becomes 0x3E800000. The id check keeps other
        // messages from being overwritten.
        if (msg.id == id.node) const_cast<CMsg&>(msg).data = std::bit_cast<uint32_t>(value);
    }
    CEventId id;
    // At 0 a query is answered but causes no movement, so a test can switch off one axis without
    // removing its Answer.
    float value = 0;
};

// Covers both ends of the camera's life: the links and subscriptions exist after creation and are
// gone after deletion, so later messages cannot reach a deleted object.
TEST(SimpleCamera, RegisteredWithItsDefaults) {
    WithFramework([] {
        EXPECT_TRUE(CClassFactory::IsRegistered("simplecamera"));
        Camera* camera = Make();
        ASSERT_NE(camera, nullptr);
        // Pi / 3, or 60 degrees, in radians.
        EXPECT_FLOAT_EQ(camera->fieldOfView, 1.0471976f);
        EXPECT_EQ(camera->active, 1u);
        EXPECT_EQ(camera->freeFly, 0u);
        EXPECT_EQ(camera->shake.active, 0u);
        ASSERT_NE(camera->matrix, nullptr);
        EXPECT_EQ(camera->matrix->right.x, 1.0f);
        EXPECT_NE(camera->frame, nullptr);
        EXPECT_EQ(camera->GetLinkPriority(camera->cameraMsg), 0x8000);
        EXPECT_EQ(camera->GetLinkPriority(iMsg_SetEnableDirectorsCamera), 0x8000);
        EXPECT_EQ(camera->GetLinkPriority(iMsg_SetDisableDirectorsCamera), 0x8000);
        EXPECT_STREQ(simplecamera::RenderMsg.node->name, "render");
        const GEventId shakeId = GameEventIdFromName("SetCameraShake");
        GEventCursor cursor;
        EXPECT_EQ(FindFirstGameEventHandler(shakeId, &cursor), camera);
        // Gone, it is linked to nothing and subscribed to nothing.
        delete camera;
        EXPECT_EQ(FindFirstGameEventHandler(shakeId, &cursor), nullptr);
        EXPECT_EQ(FindFirstGameEventHandler(GameEventIdFromName("CameraShakeOff"), &cursor), nullptr);
        Listener render("render");
        // With the camera deleted nobody passes the framework's message on, so a "render" listener
        // stays empty.
        SendMsg(CMsg(iMsgDoRender, ToAddr(renderCamera)));
        EXPECT_TRUE(render.cameras.empty());
        const CameraRecord record{{1, 2, 3}, {1, 2, 4}, {}, 1, 0};
        Place(record);  // heard by no one
    });
}

// The counts of the listeners are kept across the steps. A count that stays the same after a send
// proves that the old name is no longer used, as much as a new entry proves that the new one is.
TEST(SimpleCamera, RelaysTheRenderMessageAsRender) {
    WithFramework([] {
        Camera* camera = Make();
        ASSERT_NE(camera, nullptr);
        const uint32_t view = ToAddr(renderCamera);
        Listener render("render");
        SendMsg(CMsg(iMsgDoRender, view));
        EXPECT_EQ(render.cameras, std::vector<uint32_t>{view});
        // The relayed message renamed; a '#' name relays nothing.
        Listener drawn("Drawn");
        // Attribute 1 names the message sent on, attribute 0 the message that sets it off.
        Configure(camera, Packet().Scope("simplecamera").String(1, "Drawn"));
        SendMsg(CMsg(iMsgDoRender, view));
        EXPECT_EQ(drawn.cameras, std::vector<uint32_t>{view});
        EXPECT_EQ(render.cameras.size(), 1u);
        Configure(camera, Packet().Scope("simplecamera").String(1, "#none"));
        SendMsg(CMsg(iMsgDoRender, view));
        EXPECT_EQ(drawn.cameras.size(), 1u);
        // The render message renamed: the framework's is heard no more.
        Configure(camera, Packet().Scope("simplecamera").String(1, "render").String(0, "MyRender"));
        SendMsg(CMsg(iMsgDoRender, view));
        // The outgoing name is "render" again, so the unchanged count must come from the incoming
        // side: the link to the framework's message was given up for "MyRender".
        EXPECT_EQ(render.cameras.size(), 1u);
        SendNamed("MyRender", simplecamera::kCameraFormat, view);
        EXPECT_EQ(render.cameras.size(), 2u);
        EXPECT_EQ(camera->GetLinkPriority(camera->renderIn), 0x8000);
        delete camera;
        SendNamed("MyRender", simplecamera::kCameraFormat, view);
        // Still two: the renamed link is undone on deletion just like the default one.
        EXPECT_EQ(render.cameras.size(), 2u);
    });
}

TEST(SimpleCamera, PlacesTheFrameworkCamera) {
    // The sine and cosine of 45 degrees, about 0.7071, for the views that look down at an equal
    // slope.
    static const float r = std::sqrt(0.5f);
    // Static: the records are sent by console address.
    static const struct Case {
        const char* what;
        CameraRecord record;
        // In each row right equals up cross at. The flip negates right and up together, so the
        // axes keep their handedness and the view direction stays the same.
        VxV3d right, up, at;
        // The tangent of half the field of view: 60 degrees gives tan(30 degrees), about 0.577.
        // Fields of view of 0 and -2 are both raised to 0.001, hence tan(0.0005).
        float halfWidth;
    } cases[] = {
        {"level",
         {{0, 5, -10}, {0, 5, 0}, {}, 1.0471976f, 0},
         {1, 0, 0},
         {0, 1, 0},
         {0, 0, 1},
         std::tan(0.5235988f)},
        {"level, flip and side unused",
         {{0, 5, -10}, {0, 5, 0}, {0, 1, 0}, 1, 3},
         {1, 0, 0},
         {0, 1, 0},
         {0, 0, 1},
         std::tan(0.5f)},
        {"down at 45 degrees",
         {{0, 10, -10}, {0, 0, 0}, {}, 1, 0},
         {1, 0, 0},
         {0, r, r},
         {0, -r, r},
         std::tan(0.5f)},
        {"down, flipped",
         {{0, 10, -10}, {0, 0, 0}, {}, 1, 1},
         {-1, 0, 0},
         {0, -r, -r},
         {0, -r, r},
         std::tan(0.5f)},
        {"straight down, side given",
         {{0, 10, 0}, {0, 0, 0}, {0, 0, 2}, 1, 2},
         {0, 0, 1},
         {-1, 0, 0},
         {0, -1, 0},
         std::tan(0.5f)},
        {"field of view 0",
         {{0, 5, -10}, {0, 5, 0}, {}, 0, 0},
         {1, 0, 0},
         {0, 1, 0},
         {0, 0, 1},
         std::tan(0.0005f)},
        {"negative field of view",
         {{0, 5, -10}, {0, 5, 0}, {}, -2, 0},
         {1, 0, 0},
         {0, 1, 0},
         {0, 0, 1},
         std::tan(0.0005f)},
    };
    WithFramework([] {
        Camera* camera = Make();
        ASSERT_NE(camera, nullptr);
        // One camera takes all the records in turn, so each case also shows that nothing is left
        // over from the one before, such as the flip or the given side.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            Place(c.record);
            const VxMatrix& m = CameraMatrix();
            ExpectNear(m.right, c.right, "right");
            ExpectNear(m.up, c.up, "up");
            ExpectNear(m.at, c.at, "at");
            ExpectNear(m.pos, c.record.eye, "position");
            EXPECT_NEAR(renderCamera->viewWindow.x, c.halfWidth, 1e-6f);
            EXPECT_EQ(mainCamera, renderCamera);
        }
        // Left by the last case: the stored value is the raised one, not the -2 that was sent.
        EXPECT_FLOAT_EQ(camera->fieldOfView, 0.001f);
        // Without a record nothing moves.
        const VxV3d before = CameraMatrix().pos;
        // Data 0 stands for no record at all, and the camera must then keep its place.
        SendNamed("SET_SIMPLECAMERA", nullptr, 0);
        ExpectNear(CameraMatrix().pos, before, "unmoved");
        delete camera;
    });
}

// Looking along -y, the vertical and the view direction are parallel, so their cross product is
// zero and gives no right axis. The one from the previous placement has to serve.
TEST(SimpleCamera, StraightDownWithoutASideKeepsTheLastRight) {
    WithFramework([] {
        Camera* camera = Make();
        ASSERT_NE(camera, nullptr);
        // Sets up a right axis that differs from the default +x; otherwise a camera that fell back
        // to the default would pass as well.
        Place({{0, 5, 10}, {0, 5, 0}, {}, 1, 0});  // looking along -z: right is -x
        ExpectNear(CameraMatrix().right, {-1, 0, 0}, "right before");
        Place({{0, 10, 0}, {0, 0, 0}, {}, 1, 0});
        const VxMatrix& m = CameraMatrix();
        ExpectNear(m.right, {-1, 0, 0}, "right");
        // Follows from at cross right: (0, -1, 0) x (-1, 0, 0) = (0, 0, -1).
        ExpectNear(m.up, {0, 0, -1}, "up");
        ExpectNear(m.at, {0, -1, 0}, "at");
        ExpectNear(m.pos, {0, 10, 0}, "position");
        delete camera;
    });
}

// While the director's camera is on, records still update the eye and field of view held by the
// object, but the framework's camera frame and view window keep their old values.
TEST(SimpleCamera, DirectorsCameraTakesOver) {
    WithFramework([] {
        Camera* camera = Make();
        ASSERT_NE(camera, nullptr);
        Place({{1, 2, 3}, {1, 2, 4}, {}, 1, 0});
        SendMsg(CMsg(iMsg_SetEnableDirectorsCamera, 0));
        EXPECT_EQ(camera->active, 0u);
        Place({{7, 8, 9}, {7, 8, 10}, {}, 0.5f, 0});
        // Tracked, not applied.
        ExpectNear(camera->eye, {7, 8, 9}, "tracked eye");
        EXPECT_FLOAT_EQ(camera->fieldOfView, 0.5f);
        ExpectNear(CameraMatrix().pos, {1, 2, 3}, "camera left alone");
        // Still half of the first record's field of view 1, although 0.5 has been stored.
        EXPECT_NEAR(renderCamera->viewWindow.x, std::tan(0.5f), 1e-6f);
        SendMsg(CMsg(iMsg_SetDisableDirectorsCamera, 0));
        EXPECT_EQ(camera->active, 1u);
        // A record is sent again before the check, so what is tested is that records are applied
        // once more, not that the switch itself moves the camera.
        Place({{7, 8, 9}, {7, 8, 10}, {}, 0.5f, 0});
        ExpectNear(CameraMatrix().pos, {7, 8, 9}, "applied again");
        EXPECT_NEAR(renderCamera->viewWindow.x, std::tan(0.25f), 1e-6f);
        delete camera;
    });
}

TEST(SimpleCamera, ShakeEnvelope) {
    struct Case {
        // Within a fade-in the envelope is elapsed / fadeIn: 0.1 / 0.5 = 0.2. Within a fade-out it
        // is the time left over the length of the fade: (2 - 1.75) / (2 - 1.5) = 0.5, and never
        // below 0. A duration of 0 means an endless shake that does not fade at all, and a
        // fade-out start of 0 means no fade-out, so the value stays 1 even past the end.
        float duration, fadeIn, fadeOutStart, elapsed, envelope;
    } cases[] = {
        {2, 0.5f, 1.5f, 0.1f, 0.2f},
        {2, 0.5f, 1.5f, 0.5f, 1},
        {2, 0.5f, 1.5f, 1.0f, 1},
        {2, 0.5f, 1.5f, 1.5f, 1},
        {2, 0.5f, 1.5f, 1.75f, 0.5f},
        {2, 0.5f, 1.5f, 2.5f, 0},
        {0, 0.5f, 1.5f, 0.1f, 1},
        {2, 0, 0, 0.1f, 1},
        {2, 2, 0, 3, 1},
        // A fade-out starting at (or after) the end: faded out, not a
        // division by nothing.
        {2, 0, 2, 2, 0},
        {2, 0, 3, 3.5f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.duration << " " << c.fadeIn << " " << c.fadeOutStart << " at " << c.elapsed);
        // The strength of 4 does not show in the result: the envelope is a factor from 0 to 1 that
        // is applied to it later.
        const ShakeRecord s{1, c.elapsed, c.duration, c.fadeIn, c.fadeOutStart, 4, 0};
        EXPECT_NEAR(simplecamera::ShakeEnvelope(s), c.envelope, 1e-5f);
    }
}

// The expected offsets are worked out from the same generator the camera draws from, so the seed,
// the number of draws and their order all have to match.
TEST(SimpleCamera, ShakeOffsetFromTheSharedRandomSequence) {
    WithFramework([] {
        Camera* camera = Make();
        ASSERT_NE(camera, nullptr);
        const CameraRecord record{{0, 0, 0}, {0, 0, 10}, {1, 0, 0}, 1, 2};
        Shake({1, 0, 2, 0.5f, 1.5f, 4, 0});
        UnitRandomSeed = 12345;
        // Added to the elapsed time before the envelope is taken, so the first update already has
        // 0.1 / 0.5 = 0.2 and not 0.
        frameTime = 0.1f;
        Place(record);
        // From 12345 the sequence gives 22082, then 121039. Scaled to -1..1 and multiplied by
        // strength 4 and envelope 0.2, that makes a about -0.548 and b about 0.584.
        const uint32_t x1 = (12345u * 3877u + 29573u) % 139968u;
        const uint32_t x2 = (x1 * 3877u + 29573u) % 139968u;
        const float a = (float(x1) / 139968 * 2 - 1) * 4 * 0.2f;
        const float b = (float(x2) / 139968 * 2 - 1) * 4 * 0.2f;
        // The seed must stand at the second number: an update takes exactly two draws, the first
        // for the offset along up and the second for the one along the side.
        EXPECT_EQ(UnitRandomSeed, int32_t(x2));
        EXPECT_FLOAT_EQ(camera->shake.elapsed, 0.1f);
        // Up is side x direction = -y; the side is +x.
        ExpectNear(camera->eye, {b, -a, 0}, "eye");
        // The target moves by the same amount as the eye, so a shake shifts the view without
        // turning it.
        ExpectNear(camera->target, {b, -a, 10}, "target");
        ExpectNear(CameraMatrix().pos, {b, -a, 0}, "camera");
        // Each update starts from the sender's view: offsets never add up.
        UnitRandomSeed = 12345;
        // The time goes back along with the seed; otherwise the envelope would have grown to 0.4
        // and the offsets doubled.
        camera->shake.elapsed = 0;
        Place(record);
        ExpectNear(camera->eye, {b, -a, 0}, "same again");
        delete camera;
    });
}

// A two-second ghosting shake, updated once a frame on the running clock,
// stays within its envelope and ends at the first update after two seconds.
TEST(SimpleCamera, ShakeOverRunningTime) {
    WithFramework([] {
        Camera* camera = Make();
        ASSERT_NE(camera, nullptr);
        const CameraRecord record{{0, 0, 0}, {0, 0, 10}, {1, 0, 0}, 1, 2};
        Shake({1, 0, 2, 0.5f, 1.5f, 4, simplecamera::kShakeGhost});
        float running = 0;
        float endedAt = -1;
        float largestInMiddle = 0;
        // Bounded at about four seconds of frames, twice the length of the shake, so one that
        // never ends makes the checks fail instead of hanging the test.
        for (int frame = 0; frame < 60 * 4 && endedAt < 0; ++frame) {
            ps2::testing::WaitVblank();
            // The tick after the vertical blank sets the frameTime that Place then uses, so it has
            // to come first in every frame.
            SystemTick();
            const float before = running;
            Place(record);
            if (!camera->shake.active) {
                endedAt = before;
                ExpectNear(CameraMatrix().pos, record.eye, "no offset once ended");
                break;
            }
            running += frameTime;
            EXPECT_FLOAT_EQ(camera->shake.elapsed, running);
            EXPECT_EQ(ScreenEfxCurrent().kind, kEfxGhost);
            // Two offsets at right angles, each at most strength x envelope, reach at most the
            // square root of 2 times that: about 5.66 at full envelope. The unshaken eye is at the
            // origin, so the length of the position is the offset itself.
            const float reach = 4 * simplecamera::ShakeEnvelope(camera->shake) * std::sqrt(2.0f);
            EXPECT_LE(Length(CameraMatrix().pos), reach + kTolerance) << "at " << running;
            // Lies inside the stretch from 0.5 to 1.5 where the envelope is 1, so a large offset
            // can be expected there.
            if (running > 0.6f && running < 1.4f)
                largestInMiddle = std::fmax(largestInMiddle, Length(camera->eye));
        }
        // The end is noticed by the time that had passed before an update. The last active update
        // may therefore stand just beyond two seconds, by no more than one longest frame, and the
        // next one ends the shake.
        EXPECT_GT(running, 2.0f);
        EXPECT_LE(running, 2.0f + kMaxFrameTime);
        EXPECT_EQ(endedAt, running);
        EXPECT_GT(largestInMiddle, 1.0f);  // it did shake
        EXPECT_EQ(ScreenEfxCurrent().kind, kEfxNone);
        delete camera;
    });
}

TEST(SimpleCamera, EndlessShakeLastsUntilSwitchedOff) {
    WithFramework([] {
        Camera* camera = Make();
        ASSERT_NE(camera, nullptr);
        const CameraRecord record{{0, 0, 0}, {0, 0, 10}, {1, 0, 0}, 1, 2};
        Shake({1, 0, 0, 0, 0, 1, simplecamera::kShakeGhost});
        frameTime = kMaxFrameTime;
        // Far more updates than any of the timed shakes here would last, each with the longest
        // frame time.
        for (int i = 0; i < 600; ++i) Place(record);
        EXPECT_EQ(camera->shake.active, 1u);
        EXPECT_NE(Length(camera->eye), 0.0f);
        EXPECT_EQ(ScreenEfxCurrent().kind, kEfxGhost);
        // Switched off, the ghost it showed goes with it.
        SendGameEvent(GameEventIdFromName("CameraShakeOff"), nullptr);
        EXPECT_EQ(camera->shake.active, 0u);
        // Checked before the next placement: the event itself has to clear the ghost and must not
        // leave it to a later update.
        EXPECT_EQ(ScreenEfxCurrent().kind, kEfxNone);
        Place(record);
        ExpectNear(camera->eye, {0, 0, 0}, "still");
        // A shake without ghosting that takes over ends the ghost too; one
        // without data changes nothing.
        Shake({1, 0, 0, 0, 0, 1, simplecamera::kShakeGhost});
        Place(record);
        EXPECT_EQ(ScreenEfxCurrent().kind, kEfxGhost);
        Shake({1, 0, 0, 0, 0, 1, 0});
        // Again there is no placement in between, so taking over the shake is what ends the ghost.
        EXPECT_EQ(ScreenEfxCurrent().kind, kEfxNone);
        SendGameEvent(GameEventIdFromName("SetCameraShake"), nullptr);
        EXPECT_EQ(camera->shake.active, 1u);
        delete camera;
    });
}

// Every step goes on from the position and heading the one before left behind, so the expected
// values add up and the order of the steps cannot be changed.
TEST(SimpleCamera, FreeFlightMovesByTheQueries) {
    WithFramework([] {
        // Attribute 2 turns free flight on; 3 to 7 name the queries for forward, sideways,
        // vertical, yaw and pitch.
        Camera* camera = Make(Packet()
                                  .Create("simplecamera")
                                  .Scope("simplecamera")
                                  .Word(2, 1)
                                  .String(3, "Fwd")
                                  .String(4, "Side")
                                  .String(5, "Vert")
                                  .String(6, "Yaw")
                                  .String(7, "Pitch"));
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(camera->freeFly, 1u);
        Answer forward("Fwd"), sideways("Side"), vertical("Vert"), yaw("Yaw"), pitch("Pitch");
        // Its eye is far from the origin, so using it by mistake would show at once in the
        // positions below; in free flight the message only sets off an update.
        const CameraRecord unused{{50, 50, 50}, {0, 0, 0}, {}, 1, 0};
        // One unit a step whatever the answer; the vertical answer as is.
        forward.value = 5;
        sideways.value = 0.25f;
        vertical.value = 2;
        Place(unused);
        // Only the sign counts for forward 5 and sideways 0.25, one unit each along +z and +x,
        // while vertical 2 is added in full.
        ExpectNear(camera->eye, {1, 2, 1}, "moved");
        ExpectNear(CameraMatrix().pos, {1, 2, 1}, "camera moved");
        // A quarter turn about the vertical, then forward is along x.
        forward.value = sideways.value = vertical.value = 0;
        yaw.value = 90;
        Place(unused);
        // A copy, because the steps below turn the matrix further and still need this heading.
        const VxV3d at = camera->matrix->at;
        // The sign is left open, since the way a positive yaw turns is not what is tested; the
        // later positions use at.x to follow it.
        EXPECT_NEAR(std::fabs(at.x), 1, kTolerance);
        EXPECT_NEAR(at.y, 0, kTolerance);
        yaw.value = 0;
        forward.value = -1;
        Place(unused);
        ExpectNear(camera->eye, {1 - at.x, 2, 1}, "back along the new heading");
        // Pitch turns up and at about right, after the move; forward steps
        // stay level.
        forward.value = 1;
        pitch.value = 30;
        Place(unused);
        ExpectNear(camera->eye, {1, 2, 1}, "moved before the pitch");
        // The sine of 30 degrees, which also shows that the pitch is given in degrees.
        EXPECT_NEAR(std::fabs(camera->matrix->at.y), 0.5f, kTolerance);
        pitch.value = 0;
        Place(unused);
        const VxV3d level{1 + at.x, 2, 1};
        // A whole unit along the heading with y unchanged. Following the pitched view would cover
        // just cos(30 degrees), about 0.87, and change the height.
        ExpectNear(camera->eye, level, "level forward step");
        // An answer that is not a number moves nothing.
        forward.value = 0;
        vertical.value = std::nanf("");
        // A NaN added to the eye would stay in it for good, so the answer has to be dropped before
        // the sum.
        Place(unused);
        ExpectNear(camera->eye, level, "not a number");
        // Unanswered queries leave the camera where it is.
        Configure(camera, Packet().Scope("simplecamera").String(3, "#none").String(5, "Nobody"));
        // A name starting with '#' leaves the query without an id, while "Nobody" is a proper name
        // that no one answers; both must count as no movement.
        EXPECT_EQ(camera->forwardQuery.node, nullptr);
        // Both answers would move the camera if the old names were still asked.
        forward.value = 1;
        vertical.value = 1;
        Place(unused);
        ExpectNear(camera->eye, level, "unanswered");
        delete camera;
    });
}

}  // namespace

}  // namespace simplecamera_test
