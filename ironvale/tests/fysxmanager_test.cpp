// The physics manager and its object lists: fixed steps, list updates and
// draws, deletion notes, attributes and the level-load check.
#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "Loader/levelloader.h"
#include "attribute_packets.h"
#include "classfactory.h"
#include "error/fatalerror.h"
#include "framework_run.h"
#include "fysx_objects.h"
#include "ps2/addr.h"
#include "ps2/testing/log.h"
#include "vxcamera.h"
#include "vxssystem.h"

namespace fysxmanager_test {

using namespace VXS::fysx;
using fysxtest::CountingObject;
using fysxtest::ManagerScope;

using fysxtest::SendTick;

// Runs `body` and reports whether it stopped with a fatal error, with what
// it printed (the report prints in capitals).
bool StopsFatally(const std::function<void()>& body, std::string* printed) {
    // The hook throws an int, which unwinds out of the fatal error and lands in the catch below.
    // This lets the test carry on where a fatal error would otherwise stop the program.
    fatalErrorTestHook = [](int) { throw 1; };
    ps2::testing::StdoutCapture out;
    bool stopped = false;
    try {
        body();
    } catch (int) {
        stopped = true;
    }
    // Cleared so that a fatal error outside this helper is not turned into a throw that nothing
    // catches.
    fatalErrorTestHook = nullptr;
    *printed = out.Text();
    return stopped;
}

TEST(FysxManager, FixedStepsPerTick) {
    // `steps` runs parallel to `frames` and is indexed with the same i, so both need the same
    // length.
    struct Case {
        const char* name;
        std::vector<float> frames;
        std::vector<uint32_t> steps;  // per tick
        float remainder;              // the accumulator after the last tick
    };
    // A step is 1/60 s. Two frames of 0.01 s make 0.02, and taking one step of 0.016667 leaves
    // 0.003333. A frame of 1/15 s is worth four steps, but three run and the accumulator ends at 0
    // rather than keeping the fourth.
    const Case cases[] = {
        {"0.01 s: none, then one", {0.01f, 0.01f}, {0, 1}, 0.0033333f},
        {"1/15 s: four due, three run, the rest dropped", {1.0f / 15.0f}, {3}, 0.0f},
        {"exactly one step", {kFysxStep}, {1}, 0.0f},
        {"two steps", {2 * kFysxStep + 0.001f}, {2}, 0.001f},
    };
    WithFramework([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // A new scope for each case puts the clock and accumulator back to zero. It is
            // declared before the objects because they need a manager to be built, and so that
            // they are destroyed ahead of it.
            ManagerScope scope;
            CountingObject perTick(FysxStaticList), cloth(ClothList), simplex(SimplexList);
            for (CountingObject* o : {&perTick, &cloth, &simplex}) o->Activate();
            std::vector<bool> lastStepSeen;
            // The simplex list updates once per step, so this records the last-step flag as each
            // step sees it.
            simplex.onUpdate = [&](CountingObject*) { lastStepSeen.push_back(FysxIsLastStep); };
            int expectedSimplex = 0;
            for (size_t i = 0; i < c.frames.size(); ++i) {
                const float timeBefore = FysxTime;
                lastStepSeen.clear();
                SendTick(c.frames[i]);
                const uint32_t steps = c.steps[i];
                expectedSimplex += int(steps);
                EXPECT_EQ(FysxStepsThisFrame, steps) << "tick " << i;
                // The per-tick lists update once whatever the steps; the
                // clock advances by one step even without a step.
                EXPECT_EQ(perTick.updates, int(i + 1));
                EXPECT_EQ(cloth.updates, int(i + 1));
                EXPECT_EQ(simplex.updates, expectedSimplex);
                EXPECT_NEAR(FysxTime - timeBefore, kFysxStep * float(steps > 0 ? steps : 1), 1e-6f);
                // Three steps should read false, false, true. With no steps the vector is empty,
                // and the test on `steps` keeps back() from being called on it.
                std::vector<bool> expectedLast(steps, false);
                if (steps) expectedLast.back() = true;
                EXPECT_EQ(lastStepSeen, expectedLast) << "tick " << i;
            }
            EXPECT_NEAR(FysxAccumulator, c.remainder, 1e-5f);
        }
    });
}

TEST(FysxManager, UpdateSurvivesAnObjectDeletingItself) {
    WithFramework([] {
        ManagerScope scope;
        auto* first = new CountingObject(RopeList);
        auto* middle = new CountingObject(RopeList);
        auto* last = new CountingObject(RopeList);
        int updatesSeen = 0;
        for (CountingObject* o : {first, middle, last}) {
            o->Activate();
            o->onUpdate = [&](CountingObject*) { ++updatesSeen; };
        }
        // Replaces the counting callback given in the loop. The count is raised before the delete
        // because deleting the object also destroys this closure and its captured reference.
        middle->onUpdate = [&](CountingObject* self) {
            ++updatesSeen;
            delete self;
        };
        // A tick of zero seconds is enough, since the rope list updates once per tick even when no
        // step is due. A total of 3 shows that the walk went on past the object that vanished in
        // the middle of it.
        SendTick(0.0f);
        EXPECT_EQ(updatesSeen, 3);
        EXPECT_EQ(RopeList->Count(), 2u);
        EXPECT_EQ(GetLiveObjectMatrix(middle), nullptr);
        SendTick(0.0f);
        EXPECT_EQ(first->updates, 2);
        EXPECT_EQ(last->updates, 2);
        // Ropes are not cleared away with the manager, and one left in its list would stop the
        // next manager from starting.
        delete first;
        delete last;
    });
}

TEST(FysxManager, InactiveObjectsAreNotUpdatedDrawnOrFound) {
    WithFramework([] {
        // Both objects share one place and size, so activation alone accounts for any difference
        // between them. The one behind the camera is active, which leaves the frustum as the
        // reason it is not drawn.
        ManagerScope scope;
        // In front of the main camera, which looks along +z from the origin.
        CountingObject active(FysxStaticList, {0, 0, 10}, 1), inactive(FysxStaticList, {0, 0, 10}, 1);
        CountingObject behind(FysxStaticList, {0, 0, -10}, 1);
        active.Activate();
        behind.Activate();
        // The inactive object is given a hit as well, so it would answer the query if it were
        // asked.
        active.lineHit = inactive.lineHit = 0.5f;
        SendTick(kFysxStep);
        VxCameraBeginUpdate(mainCamera);
        VxCameraEndUpdate(mainCamera);
        VXS::SendMsg(VXS::CMsg(scope.manager->renderId, ToAddr(mainCamera)));
        // The line from z = 5 to z = 15 passes through the spheres at z = 10, halfway along, which
        // agrees with the scripted hit at 0.5.
        const VxV3d a{0, 0, 5}, b{0, 0, 15};
        LineQuery q = MakeLineQuery(&a, &b, QueryStaticsAndWorld);
        FysxManager::QueryLine(&q);
        EXPECT_EQ(active.updates, 1);
        EXPECT_EQ(active.draws, 1);
        EXPECT_EQ(active.lineAsks, 1);
        EXPECT_EQ(inactive.updates, 0);
        EXPECT_EQ(inactive.draws, 0);
        EXPECT_EQ(inactive.lineAsks, 0);
        EXPECT_EQ(behind.draws, 0) << "outside the frustum";
        EXPECT_EQ(GetLiveObjectMatrix(&inactive), nullptr);
        EXPECT_EQ(GetLiveObjectMatrix(&active), &active.matrix);
        // A held object is still active and in its list, yet the lookup treats it as not live
        // until it is released.
        active.Hold();
        EXPECT_EQ(GetLiveObjectMatrix(&active), nullptr) << "held";
        active.Release();
        EXPECT_EQ(GetLiveObjectMatrix(&active), &active.matrix);
    });
}

TEST(FysxManager, DeletionNotesNameAddressesUntilReused) {
    WithFramework([] {
        ManagerScope scope;
        // Using its own storage lets the test destroy an object and build another at exactly the
        // same address, which the heap would not promise. The destructor is called by hand, so the
        // memory remains valid between the two.
        alignas(CountingObject) unsigned char storage[sizeof(CountingObject)];
        auto* gone = new (storage) CountingObject(PickupList);
        gone->Activate();
        gone->~CountingObject();
        EXPECT_TRUE(IsNotedDestroyed(storage));
        EXPECT_EQ(GetLiveObjectMatrix(reinterpret_cast<FysxObject*>(storage)), nullptr);
        // A new object at the same address is alive: its note goes.
        auto* reborn = new (storage) CountingObject(PickupList);
        reborn->Activate();
        EXPECT_FALSE(IsNotedDestroyed(storage));
        EXPECT_EQ(GetLiveObjectMatrix(reborn), &reborn->matrix);
        // While a level unloads no note is written.
        VXS::LevelUnloadInProgress = 1;
        // The flag is global, so it is raised for this one destructor call and lowered straight
        // after.
        reborn->~CountingObject();
        VXS::LevelUnloadInProgress = 0;
        EXPECT_FALSE(IsNotedDestroyed(storage));
        // The manager frees the notes with itself.
        { CountingObject other(PickupList); }
        EXPECT_NE(FysxDeletionNotes.next, nullptr);
        delete scope.manager;
        // The scope's destructor deletes this pointer too. Null makes that second delete do
        // nothing.
        scope.manager = nullptr;
        EXPECT_EQ(FysxDeletionNotes.next, nullptr);
    });
}

TEST(FysxManager, AttributesSetThePhysicsGlobals) {
    WithFramework([] {
        ManagerScope scope;
        mklevel::Packet p;
        p.Scope("FysxManager")
            .Word(0, Real(9.8f))
            .Word(1, Real(0.5f))
            .Word(2, Real(0.25f))
            .Word(3, Real(0.125f));
        p.Word(4, 7)
            .Word(5, Real(1.5f))
            .Word(6, Real(2.5f))
            .Word(7, 8)
            .Word(8, Real(3.5f))
            .Word(9, Real(4.5f));
        p.Word(10, 9).Word(11, Real(100.0f));
        const mklevel::Bytes bytes = p.Build();
        scope.manager->HandleAttributes(AsPacket(bytes));
        // The packet's 9.8 is multiplied by -10. The per-step value follows from it as -98 / 3600,
        // about -0.0272, so the two must change together.
        EXPECT_FLOAT_EQ(FysxGravity, -98.0f);
        EXPECT_NEAR(FysxStepGravity, -0.0272222f, 1e-6f);
        EXPECT_FLOAT_EQ(FysxShardDamping, 0.5f);
        EXPECT_FLOAT_EQ(FysxSimplexDamping, 0.25f);
        EXPECT_FLOAT_EQ(FysxSimplexRestDistance, 0.125f);
        EXPECT_EQ(FysxSimplexRestSteps, 7u);
        EXPECT_FLOAT_EQ(FysxClothDamping, 1.5f);
        EXPECT_FLOAT_EQ(FysxClothRestDistance, 2.5f);
        EXPECT_EQ(FysxClothRestSteps, 8u);
        EXPECT_FLOAT_EQ(FysxRopeDamping, 3.5f);
        EXPECT_FLOAT_EQ(FysxRopeRestDistance, 4.5f);
        EXPECT_EQ(FysxRopeRestSteps, 9u);
        // A light gravity: 2 gives -20.
        mklevel::Packet light;
        light.Scope("FysxManager").Word(0, Real(2.0f));
        const mklevel::Bytes lightBytes = light.Build();
        scope.manager->HandleAttributes(AsPacket(lightBytes));
        EXPECT_FLOAT_EQ(FysxGravity, -20.0f);
        EXPECT_NEAR(FysxStepGravity, -20.0f / 3600.0f, 1e-7f);
    });
}

TEST(FysxManager, LevelLoadStopsOnALeftoverObject) {
    WithFramework([] {
        std::string printed;
        // Before any manager.
        EXPECT_TRUE(StopsFatally([] { CountingObject early(RopeList); }, &printed));
        // The constructor was stopped partway, so no object came into being and there is nothing
        // to delete.
        EXPECT_NE(printed.find("ADDING A FYSXOBJECT BEFORE FYSXMANAGER"), std::string::npos) << printed;
        EXPECT_NE(printed.find("LINE: 235"), std::string::npos) << printed;

        auto* manager = static_cast<FysxManager*>(
            VXS::CClassFactory::Create("FysxManager", AsPacket(mklevel::Packet().Build())));
        ASSERT_NE(manager, nullptr);
        // Deleting the manager does not delete this rope object, so it is still in its list when
        // the next manager starts up.
        auto* leftover = new CountingObject(RopeList);
        delete manager;
        EXPECT_FALSE(FysxManagerExists);
        FysxManager* next = nullptr;
        // The constructor is left by the throw, so `next` is never assigned and stays null.
        EXPECT_TRUE(StopsFatally([&] { next = new FysxManager; }, &printed));
        EXPECT_NE(printed.find("GLOBAL ROPE LIST NOT EMPTY ON LEVEL LOAD, CONTAINS 1 ELEMENTS"),
                  std::string::npos)
            << printed;
        EXPECT_NE(printed.find("LINE: 623"), std::string::npos) << printed;
        // A constructor that throws runs no destructor for its object, so the flag is lowered by
        // hand. The leftover also has to go before another manager is made, or the same check
        // would stop that one too.
        FysxManagerExists = false;
        delete leftover;
        EXPECT_TRUE(RopeList->IsEmpty());
        // The manager deletes the pickups left with it.
        manager = new FysxManager;
        // No pointers are kept because, unlike the rope above, pickups are deleted by the manager.
        new CountingObject(PickupList);
        new CountingObject(PickupList);
        EXPECT_EQ(PickupList->Count(), 2u);
        delete manager;
        EXPECT_TRUE(PickupList->IsEmpty());
    });
}

TEST(FysxManager, ListsMoveAndCountObjects) {
    WithFramework([] {
        ManagerScope scope;
        CountingObject a(ShrapnelList), b(ShrapnelList), c(ShrapnelList);
        EXPECT_EQ(ShrapnelList->Count(), 3u);
        // The newest first.
        FysxObject* cursor = nullptr;
        // A null cursor starts at the head of the list, and passing false lets inactive objects
        // through. None has been activated yet, so the last one built, c, comes back.
        EXPECT_EQ(ShrapnelList->GetNext(&cursor, false), &c);
        b.Activate();
        cursor = nullptr;
        EXPECT_EQ(ShrapnelList->GetNext(&cursor, true), &b);
        // The walk continues from b to a, which is inactive and skipped, so the list is exhausted.
        EXPECT_EQ(ShrapnelList->GetNext(&cursor, true), nullptr);
        MakeFysxObjectStatic(&b);
        EXPECT_EQ(ShrapnelList->Count(), 2u);
        EXPECT_EQ(FysxStaticList->Count(), 1u);
        EXPECT_EQ(FysxStaticList->head.next, &b);
        // Moving an object changes which list links it but not its `list` member, so that member
        // does not tell where the object is now.
        EXPECT_EQ(b.list, ShrapnelList) << "the list it was built in";
    });
}

}  // namespace fysxmanager_test
