// The listener's maths: distance gain, Doppler factor, pan and front-back of
// an emitter, and the pan modes.
#include <gtest/gtest.h>

#include <cmath>

#include "plcore/vxengine.h"
#include "plcore/vxmatrix.h"
#include "vxa_core_ee.h"
#include "vxa_ee_fixture.h"
#include "vxa_globals.h"
#include "vxa_listener_ee.h"
#include "vxa_objmodel_ee.h"

namespace vxa_listener_ee_test {
namespace {

using namespace ee;

// Holds a listener set up by VxaListenerInit and the pointer to it that VxaListener3D takes by
// address. A copied Heard would keep pointing at the listener inside the first one, so the tests
// build one in place and change its fields directly.
struct Heard {
    VxaListener listener;
    const VxaListener* at = &listener;
    Heard() { VxaListenerInit(&listener); }
    // Runs one emitter through VxaListener3D. The doppler field is filled before the call, so a
    // case where the function leaves it alone shows up as the preset value coming back.
    VxaListener3DResult Of(const VxaEmitter& e, int mode = kVxaListenerPanAsIs, float presetDoppler = -1) {
        VxaListener3DResult r{};
        r.doppler = presetDoppler;
        VxaListener3D(&at, &e, &r, mode);
        return r;
    }
};

TEST(VxaListenerEe, AFreshListenerFacesForwardWithItsRightAcross) {
    Heard h;
    EXPECT_EQ(h.listener.right.x, 1.0f);
    EXPECT_EQ(h.listener.right.y, 0.0f);
    EXPECT_EQ(h.listener.right.z, 0.0f);
    EXPECT_EQ(h.listener.rolloff, 10.0f);
    // Seven bits, one for each settable property, so a fresh listener counts as changed in
    // everything.
    EXPECT_EQ(h.listener.changed, 0x7fu);
}

TEST(VxaListenerEe, GainFallsBetweenNearAndFarByTheRolloff) {
    struct Case {
        float rolloff, distance, nearDistance, farDistance, gain;
    };
    // With rolloff 0 the gain is linear: at 6 between 1 and 11 it is (11 - 6) / 10 = 0.5. With
    // rolloff 1 the distance past near is added to the divisor: 5 / (10 + 5). Closer than near
    // gives full gain, and reaching far already gives silence.
    for (Case c : {Case{0, 6, 1, 11, 0.5f}, Case{1, 6, 1, 11, 5.0f / 15.0f}, Case{1, 0.5f, 1, 11, 1.0f},
                   Case{1, 12, 1, 11, 0.0f}, Case{1, 11, 1, 11, 0.0f}, Case{10, 1, 1, 11, 1.0f},
                   // near equal to far: inside is full, beyond is silent, never 0/0
                   Case{1, 5, 5, 5, 1.0f}, Case{0, 5, 5, 5, 1.0f}, Case{1, 6, 5, 5, 0.0f}}) {
        Heard h;
        h.listener.rolloff = c.rolloff;
        // The emitter stands on the z axis in front of a listener at the origin, so its z is the
        // distance itself.
        const VxaListener3DResult r =
            h.Of(VxaEmitter{{0, 0, c.distance}, {0, 0, 0}, c.nearDistance, c.farDistance});
        EXPECT_FLOAT_EQ(r.gain, c.gain) << "rolloff " << c.rolloff << " at " << c.distance << " near "
                                        << c.nearDistance << " far " << c.farDistance;
    }
}

TEST(VxaListenerEe, DopplerFollowsTheChangeOfDistanceUnlessItJumps) {
    Heard h;
    // Approaching at 10 units a frame: 30 away a frame ago, 20 now.
    EXPECT_FLOAT_EQ(h.Of(VxaEmitter{{0, 0, 20}, {0, 0, -10}, 1, 100}).doppler, 350.0f / 340.0f);
    // Moving away by 10 takes the distance from 10 to 20, and the factor drops to (340 - 10) /
    // 340.
    EXPECT_FLOAT_EQ(h.Of(VxaEmitter{{0, 0, 20}, {0, 0, 10}, 1, 100}).doppler, 330.0f / 340.0f);
    // The listener's own movement counts the other way.
    h.listener.velocity = VxV3d{0, 0, 10};
    // The emitter stands still while the listener moves 10 towards it, so the distance again goes
    // from 30 to 20 and the factor equals the first case.
    EXPECT_FLOAT_EQ(h.Of(VxaEmitter{{0, 0, 20}, {0, 0, 0}, 1, 100}).doppler, 350.0f / 340.0f);
    h.listener.velocity = VxV3d{0, 0, 0};
    h.listener.doppler = 2;
    h.listener.distance = 0.5f;
    // The distance factor scales the 340 to 170, and the doppler factor doubles the change of 10
    // to 20.
    EXPECT_FLOAT_EQ(h.Of(VxaEmitter{{0, 0, 20}, {0, 0, -10}, 1, 100}).doppler, (170.0f + 20.0f) / 170.0f);
    // Both factors go back to 1 so that the jump is measured unscaled: the emitter was 220 away
    // and is now 20 away.
    h.listener.doppler = h.listener.distance = 1;
    EXPECT_EQ(h.Of(VxaEmitter{{0, 0, 20}, {0, 0, -200}, 1, 100}, kVxaListenerPanAsIs, 7.0f).doppler, 7.0f)
        << "a jump of 150 or more (here 200) keeps the preset";
}

TEST(VxaListenerEe, PanAndFrontBackByDirection) {
    struct Case {
        VxV3d position;
        int mode;
        float pan, frontBack;
    };
    // Pan runs from 0 at the right through 0.5 in the middle to 1 at the left; front-back runs
    // from 0 ahead to 1 behind, with 0.5 at either side. The centred mode fixes pan at 0.5. The
    // halved mode brings it half way to the middle, so 0 becomes 0.25 and 1 becomes 0.75. Neither
    // mode alters front-back.
    const Case cases[] = {
        {{0, 0, 0}, kVxaListenerPanAsIs, 0.5f, 0.0f},   // at the listener: straight ahead
        {{5, 0, 0}, kVxaListenerPanAsIs, 0.0f, 0.5f},   // right
        {{-5, 0, 0}, kVxaListenerPanAsIs, 1.0f, 0.5f},  // left
        {{0, 0, -5}, kVxaListenerPanAsIs, 0.5f, 1.0f},  // behind
        {{5, 0, 0}, kVxaListenerPanCentred, 0.5f, 0.5f},  {{5, 0, 0}, kVxaListenerPanHalved, 0.25f, 0.5f},
        {{-5, 0, 0}, kVxaListenerPanHalved, 0.75f, 0.5f},
    };
    for (const Case& c : cases) {
        Heard h;
        const VxaListener3DResult r = h.Of(VxaEmitter{c.position, {0, 0, 0}, 1, 100}, c.mode);
        EXPECT_NEAR(r.pan, c.pan, 1e-6) << c.position.x << "," << c.position.z << " mode " << c.mode;
        EXPECT_NEAR(r.frontBack, c.frontBack, 1e-6) << c.position.x << "," << c.position.z;
        // With both velocities zero the earlier position is the present one, so the two pairs of
        // results must agree.
        EXPECT_NEAR(r.panBefore, r.pan, 1e-6) << "standing still, before is now";
        EXPECT_NEAR(r.frontBackBefore, r.frontBack, 1e-6);
    }
    // Moving from the right to straight ahead.
    Heard h;
    // The earlier position is position less velocity: (0, 0, 5) - (-5, 0, 5) = (5, 0, 0), which is
    // directly to the right and so has pan 0.
    const VxaListener3DResult r = h.Of(VxaEmitter{{0, 0, 5}, {-5, 0, 5}, 1, 100});
    EXPECT_NEAR(r.pan, 0.5f, 1e-6);
    EXPECT_NEAR(r.panBefore, 0.0f, 1e-6);
}

// The class: a created listener starts as a fresh one; its setters mark
// what changed and keep right across up and at.
TEST(VxaListenerEe, ObjectsOfTheClass) {
    vxa_ee_test::Counting::live = 0;
    ASSERT_EQ(_vxaCoreOpen(&vxa_ee_test::kCounting, 1), 1);
    // Opening the core with _vxaCoreOpen is followed here by registering the class by hand, since
    // an object can be created only while its class is registered.
    ASSERT_EQ(VxaListenerRegister(), 1);
    VxaObj* obj = VxaListenerCreate();
    ASSERT_NE(obj, nullptr);
    VxaListener* l = VxaListenerOf(obj);
    EXPECT_EQ(l->changed, 0x7fu);
    EXPECT_EQ(l->at.z, 1.0f);
    // A created listener has every bit set, so the mask is cleared first; otherwise the setters'
    // own marks could not be told apart.
    l->changed = 0;
    const VxV3d up{0, 0, 1}, at{0, 1, 0};
    VxaListenerSetUp(obj, &up);
    // After SetUp alone, up and at both lie along z and have no usable cross product, so right is
    // checked only once both are set: (0, 0, 1) x (0, 1, 0) = (-1, 0, 0).
    VxaListenerSetAt(obj, &at);
    EXPECT_EQ(l->changed, uint32_t(kVxaListenerUpChanged | kVxaListenerAtChanged));
    EXPECT_EQ(l->right.x, -1.0f) << "up x at";
    VxMatrix m{};
    // The cross product of this up and at would be (0, 0, -1). A right of 5 along z therefore
    // shows that the matrix row is stored without being recomputed or normalised.
    m.right = VxV3d{0, 0, 5};  // taken as it is
    m.up = VxV3d{0, 1, 0};
    m.at = VxV3d{1, 0, 0};
    m.pos = VxV3d{9, 9, 9};
    VxaListenerSetOrientation(obj, &m);
    EXPECT_EQ(l->right.z, 5.0f);
    VxMatrix back{};
    VxaListenerGetOrientation(obj, &back);
    EXPECT_EQ(back.at.x, 1.0f);
    EXPECT_EQ(back.pos.x, 0.0f) << "the position row is not written";
    l->changed = 0;
    VxaListenerSetRolloff(obj, 2);
    VxaListenerSetDoppler(obj, 3);
    VxaListenerSetDistance(obj, 4);
    const VxV3d p{1, 2, 3};
    VxaListenerSetPosition(obj, &p);
    VxaListenerSetVelocity(obj, &p);
    // The five setters above mark five bits. The two missing from 0x7f, together 0x0c, belong to
    // up and at.
    EXPECT_EQ(l->changed, 0x73u);
    EXPECT_EQ(l->rolloff, 2.0f);
    // Teardown runs in reverse order of setup: the object, then its class, then the core. Only
    // after the close can the count of live blocks be expected to reach zero.
    VxaListenerDestroy(obj);
    VxaListenerUnregister();
    VxaCoreClose();
    EXPECT_EQ(vxa_ee_test::Counting::live, 0);
    // Both global records are emptied so that no later test starts with the counting memory
    // functions still in place.
    ee::ourGlobals.memory = {};
    ::ourGlobals.memoryInterface = {};
}

}  // namespace

// The class with its parameters, as the core's class registrations give it.
class VxaListenerClassEe : public vxa_ee_test::CoreTest {};

TEST_F(VxaListenerClassEe, HandlesSetAndReadEveryParameterByPosition) {
    VxaObjHandle* h = VxaListenerCreateHandle(nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->binding, nullptr);
    // The handle must be bound to the very interface definition that a lookup by identifier finds.
    EXPECT_EQ(h->binding->interfaceDef, VxaObjInterfaceDefFindByUUID(&vxaLISTENERINTERFACEID));
    VxaListener* l = VxaListenerOf(h->obj);
    l->changed = 0;

    VxV3d p{1, 2, 3}, v{4, 5, 6}, up{0, 0, 1}, at{0, 1, 0};
    EXPECT_EQ(VxaObjHandleSetParamData(h, kVxaListenerInPosition, 0, &p), h);
    EXPECT_EQ(VxaObjHandleSetParamData(h, kVxaListenerInVelocity, 0, &v), h);
    EXPECT_EQ(VxaObjHandleSetParamData(h, kVxaListenerInUp, 0, &up), h);
    EXPECT_EQ(VxaObjHandleSetParamData(h, kVxaListenerInAt, 0, &at), h);
    EXPECT_EQ(VxaObjHandleSetParamReal(h, kVxaListenerInDoppler, 0, 2), h);
    EXPECT_EQ(VxaObjHandleSetParamReal(h, kVxaListenerInDistance, 0, 3), h);
    EXPECT_EQ(VxaObjHandleSetParamReal(h, kVxaListenerInRolloff, 0, 4), h);
    // Five plain inputs give 0x73, and up and at add the remaining 0x0c.
    EXPECT_EQ(l->changed, 0x7fu) << "each input marks its change";

    struct Vector {
        uint32_t output;
        VxV3d want;
    };
    // Right has an output but is not among the inputs set here. Its expected value follows from
    // the up and at written above.
    for (Vector c : {Vector{kVxaListenerOutPosition, p}, Vector{kVxaListenerOutVelocity, v},
                     Vector{kVxaListenerOutUp, up}, Vector{kVxaListenerOutAt, at},
                     Vector{kVxaListenerOutRight, {-1, 0, 0}}}) {
        // The 9s match none of the expected vectors, so an output that writes nothing fails the
        // comparison.
        VxV3d got{9, 9, 9};
        ASSERT_EQ(VxaObjHandleGetParamData(h, c.output, 0, &got), h) << c.output;
        EXPECT_EQ(got.x, c.want.x) << "output " << c.output;
        EXPECT_EQ(got.y, c.want.y) << "output " << c.output;
        EXPECT_EQ(got.z, c.want.z) << "output " << c.output;
    }
    struct Real {
        uint32_t output;
        float want;
    };
    for (Real c : {Real{kVxaListenerOutDoppler, 2}, Real{kVxaListenerOutDistance, 3},
                   Real{kVxaListenerOutRolloff, 4}}) {
        int ok = 0;
        EXPECT_EQ(VxaObjHandleGetParamReal(h, c.output, 0, &ok), c.want) << "output " << c.output;
        EXPECT_EQ(ok, 1);
    }

    // The orientation goes in as its rows are and comes out without the position row.
    VxMatrix m{};
    m.right = VxV3d{0, 0, 5};
    m.up = VxV3d{0, 1, 0};
    m.at = VxV3d{1, 0, 0};
    l->changed = 0;
    EXPECT_EQ(VxaObjHandleSetParamData(h, kVxaListenerInOrientation, 0, &m), h);
    // The orientation input marks only at and up; right has no bit of its own.
    EXPECT_EQ(l->changed, uint32_t(kVxaListenerAtChanged | kVxaListenerUpChanged));
    VxMatrix back{};
    back.pos = VxV3d{7, 7, 7};
    ASSERT_EQ(VxaObjHandleGetParamData(h, kVxaListenerOutOrientation, 0, &back), h);
    EXPECT_EQ(back.right.z, 5.0f);
    EXPECT_EQ(back.at.x, 1.0f);
    EXPECT_EQ(back.pos.x, 7.0f) << "the position row is left";

    // The count of inputs is one past the last valid position. A failed set returns null, whereas
    // a failed get reports only through ok.
    EXPECT_EQ(VxaObjHandleSetParamReal(h, kVxaListenerInputs, 0, 1), nullptr) << "no such input";
    int ok = 1;
    VxaObjHandleGetParamReal(h, kVxaListenerOutputs, 0, &ok);
    EXPECT_EQ(ok, 0) << "no such output";
    VxaObjHandleRelease(h, nullptr);
}

TEST_F(VxaListenerClassEe, TheRegistrationEntryRemovesAndRestoresTheClass) {
    VxaClassRegistration& entry = _vxaGclassRegistrations[3];
    ASSERT_NE(entry.registerClass, nullptr);
    EXPECT_EQ(entry.registerClass(), 1) << "a second registration keeps the first";
    // One unregister is enough after two registrations, so registrations are not counted.
    EXPECT_EQ(entry.unregisterClass(), 1);
    EXPECT_EQ(VxaObjInterfaceDefFindByUUID(&vxaLISTENERINTERFACEID), nullptr);
    EXPECT_EQ(VxaListenerCreate(), nullptr);
    EXPECT_EQ(VxaListenerCreateHandle(nullptr, nullptr), nullptr);

    // Without the parameters there is no handle to make.
    ASSERT_EQ(VxaListenerRegister(), 1);
    // VxaListenerRegister alone is enough to create objects, but a handle also needs the
    // parameters and interface that the table entry's function sets up.
    EXPECT_EQ(VxaListenerCreateHandle(nullptr, nullptr), nullptr);
    // The bare class has to go first: registering again keeps what is already there, and the entry
    // would then leave a class without parameters.
    VxaListenerUnregister();

    ASSERT_EQ(entry.registerClass(), 1);
    VxaObjHandle* h = VxaListenerCreateHandle(nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(VxaObjHandleSetParamReal(h, kVxaListenerInRolloff, 0, 0.5f), h);
    EXPECT_EQ(VxaListenerOf(h->obj)->rolloff, 0.5f);
    VxaObjHandleRelease(h, nullptr);
}

// The core's close takes the class and its interface along: the next core
// registers them afresh.
TEST_F(VxaListenerClassEe, AReopenedCoreRegistersTheClassAgain) {
    VxaCoreClose();
    ASSERT_EQ(_vxaCoreOpen(&vxa_ee_test::kCounting, 1), 1);
    EXPECT_EQ(VxaListenerCreate(), nullptr) << "the old class went with the core";
    // Opening a core does not bring the classes back by itself; this call registers them, and
    // handles work again.
    ASSERT_EQ(VxaRegisterClasses(), 1);
    VxaObjHandle* h = VxaListenerCreateHandle(nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->binding->interfaceDef, VxaObjInterfaceDefFindByUUID(&vxaLISTENERINTERFACEID));
    VxaObjHandleRelease(h, nullptr);
}

}  // namespace vxa_listener_ee_test
