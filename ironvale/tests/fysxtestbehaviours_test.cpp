// The collision and simplex test behaviours, created by class name from
// their packets: a body placed by the matrix after its own commands, active
// or not; a model without a body; a proxy scaled by its command; and the
// settings the other four keep.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "ResourceManager/resource.h"
#include "attribute_packets.h"
#include "classfactory.h"
#include "framework_run.h"
#include "fysx/fysxtestbehaviours.h"
#include "fysx/queries.h"
#include "fysx/simplex.h"
#include "fysx/worldcollision.h"
#include "fysx_clumps.h"
#include "fysx_objects.h"
#include "fysx_world.h"
#include "mklevel.h"
#include "resource_load.h"
#include "vpclump.h"
#include "vxframe.h"
#include "vxsmsg.h"
#include "vxssystem.h"

namespace fysxtestbehaviours_test {

using namespace VXS::fysx;
using fysxtest::DataClump;
using fysxtest::ManagerScope;
using mklevel::Packet;

// Clumps as resources: unloading destroys them.
struct ClumpHandler : VXS::CResourceHandler {
    // The null test must come first, since strcmp may not be given a null type name.
    bool IsHandled(const char* t) override { return t && !std::strcmp(t, "vxID_CLUMP"); }
    // Models are built in memory and registered ready-made by AddModel, so there is nothing to
    // read from a stream and no pointer to give back.
    void* Load(const char*, const char*, const char*, VxStream*, uint32_t, uint32_t*) override {
        return nullptr;
    }
    // The resource table owns each registered clump. This is where it is destroyed, so a test must
    // not destroy a clump that it got from AddModel.
    bool UnLoad(const char*, void* data) override {
        VpClumpDestroy(static_cast<VpClump*>(data));
        return true;
    }
} clumpHandler;

// A model registered under `id`: a root frame with the given user data.
VpClump* AddModel(const char* id, const char* simplex, const char* proxy) {
    // Builds the smallest model that the behaviours accept: a clump with one root frame and no
    // atomics. A null simplex or proxy leaves that data off the frame, which is how the tests get
    // a model without a body. The id and both strings are plain C strings, and the returned
    // pointer is only borrowed once the clump is registered.
    VpClump* clump = VpClumpCreate();
    VxFrame* root = VxFrameCreate();
    VpClumpSetFrame(clump, root);
    if (simplex) DataClump::AddSimplex(root, 1, simplex);
    if (proxy) DataClump::AddProxy(root, 1, proxy);
    // From here the clump belongs to the resource table, and a packet finds it by giving the same
    // id as its model name.
    VXS::AddResource(id, id, "vxID_CLUMP", clump, 0);
    return clump;
}

mklevel::Bytes MatrixAt(float y) {
    // Starts from a copy of the identity, so only the position differs, and returns the raw bytes
    // of the whole matrix as the payload of a command. MatrixAt(6) lifts a model by 6 without
    // turning it.
    VxMatrix m = FysxIdentityMatrix;
    m.pos = {0, y, 0};
    mklevel::Bytes b(sizeof m);
    std::memcpy(b.data(), &m, sizeof m);
    return b;
}

using fysxtest::SendTick;

// After the leading 0 come a count of 4 and four points: (1,-1,1), (-1,-1,1), (0,-1,-1) and
// (0,1,0). The base lies 1 below the model's origin, so on a floor at height 0 the crate rests
// with its origin at 1.
constexpr const char* kCrate = "0 4 1 -1 1 -1 -1 1 0 -1 -1 0 1 0";

TEST(SimplexTestBehaviour, TheBodyIsPlacedAfterItsCommandsAndFallsWhenActive) {
    WithFramework([] {
        ManagerScope scope;
        fysxtest::TestWorld world(fysxtest::Floor(0, -20, 20, -20, 20));
        // A global that points at a local object. It has to be cleared before this lambda ends and
        // the world is destroyed.
        CollisionWorld = world.world;
        // The damping and rest settings are globals shared with the other tests, so their values
        // are kept here and put back at the end.
        const float damping = FysxSimplexDamping, restDistance = FysxSimplexRestDistance;
        const uint32_t restSteps = FysxSimplexRestSteps;
        FysxSimplexDamping = 0.01f;
        FysxSimplexRestDistance = 0.001f;
        FysxSimplexRestSteps = 10;
        AddModel("CRATE", kCrate, nullptr);
        struct Case {
            uint32_t active;
            uint32_t state;
            float yAfter;  // the model's height four seconds later
        };
        // An active body drops from 6 and rests at 1, the height of its base under its origin. An
        // inactive one gets the same 240 ticks and must still be at 6.
        for (const Case& k : {Case{1, kSimplexResting, 1}, Case{0, kSimplexInactive, 6}}) {
            // The matrix comes first in the packet but is applied last.
            const auto p = Packet()
                               .Create("SimplexTest")
                               .Scope("CSystemCommands")
                               .String(0, "CRATE")
                               .Command(1, MatrixAt(6))
                               .Scope("SimplexTest")
                               .Word(0, k.active)
                               .Word(1, 1)
                               .Build();
            // Create both builds the object and runs the packet through it, so everything below
            // already sees the commands applied. The pointer is owned per case, so the behaviour
            // is gone before the next case and before the resources are freed.
            std::unique_ptr<VXS::CAttributeHandler> h(VXS::CClassFactory::Create("SimplexTest", AsPacket(p)));
            auto* test = dynamic_cast<SimplexTest*>(h.get());
            ASSERT_NE(test, nullptr);
            ASSERT_NE(test->simplex, nullptr);
            EXPECT_TRUE(test->simplex->HasExtraFlag());
            // The crate's points reach from -1 to 1 in height, so the bound's centre is at 0 in
            // the model and at 6 once the matrix is applied. A body made before the matrix and not
            // moved with it would still be at 0.
            EXPECT_FLOAT_EQ(test->simplex->bound.centre.y, 6) << "the body under the matrix";
            EXPECT_FLOAT_EQ(VxFrameGetLTM(VpClumpGetFrame(test->clump))->pos.y, 6);
            for (int i = 0; i < 240; ++i) SendTick(1.0f / 60);
            EXPECT_EQ(test->simplex->state, k.state) << k.active;
            EXPECT_NEAR(VpClumpGetFrame(test->clump)->modelling.pos.y, k.yAfter, 0.1f) << k.active;
        }
        FysxSimplexDamping = damping;
        FysxSimplexRestDistance = restDistance;
        FysxSimplexRestSteps = restSteps;
        CollisionWorld = nullptr;
        FreeAllResources();
    });
}

TEST(SimplexTestBehaviour, AModelWithoutABodyIsFatal) {
    WithFramework([] {
        ManagerScope scope;
        AddModel("ROCK", nullptr, nullptr);
        const auto p = Packet().Create("SimplexTest").Scope("CSystemCommands").String(0, "ROCK").Build();
        // The object is not kept, because the fatal stop is expected before Create can return one.
        EXPECT_TRUE(fysxtest::StopsWithFatal([&] { VXS::CClassFactory::Create("SimplexTest", AsPacket(p)); },
                                             49, "Could not create simplex from clump"));
        FreeAllResources();
    });
}

TEST(ColProxyTestBehaviour, TheScaleCommandSizesTheProxyThatQueriesMeet) {
    WithFramework([] {
        ManagerScope scope;
        // Eight corners of a cube from -1 to 1, then six faces, each given as a count of 4 and
        // four corner numbers.
        AddModel("BOX", nullptr,
                 "7 8 -1 -1 -1 1 -1 -1 1 -1 1 -1 -1 1 -1 1 -1 1 1 -1 1 1 1 -1 1 1 "
                 "6 4 4 7 6 5 4 0 1 2 3 4 0 4 5 1 4 3 2 6 7 4 0 3 7 4 4 1 5 6 2");
        struct Case {
            const char* name;
            bool scaled;
            bool hit;
        };
        // The query line runs at x = 1.5. It passes beside the cube of half-width 1 and goes
        // through the one scaled to half-width 2.
        for (const Case& k : {Case{"as authored", false, false}, Case{"scale 2", true, true}}) {
            Packet packet;
            packet.Create("ColProxyTest").Scope("CSystemCommands").String(0, "BOX");
            if (k.scaled) packet.Scope("ColProxyTest").Word(0, Real(2.0f));
            const auto p = packet.Build();
            std::unique_ptr<VXS::CAttributeHandler> h(
                VXS::CClassFactory::Create("ColProxyTest", AsPacket(p)));
            auto* test = dynamic_cast<ColProxyTest*>(h.get());
            ASSERT_NE(test, nullptr);
            EXPECT_TRUE(test->proxy.IsActive());
            SendTick(1.0f / 60);  // the manager updates the proxy
            const VxV3d a{1.5f, 0, -5}, b{1.5f, 0, 5};
            LineQuery q = MakeLineQuery(&a, &b, QueryProxyClumps);
            EXPECT_EQ(FysxManager::QueryLine(&q), k.hit) << k.name;
            // The line runs 10 units from z = -5 and meets the scaled cube's face at z = -2, so
            // the fraction is 3 / 10.
            if (k.hit) {
                EXPECT_FLOAT_EQ(q.best, 0.3f) << k.name;
            }
        }
        FreeAllResources();
    });
}

TEST(FysxTestBehaviours, SettingsAreKept) {
    WithFramework([] {
        ManagerScope scope;
        AddModel("STICK", nullptr, nullptr);
        for (const char* name : {"LightSaber", "SegmentTester"}) {
            // Command 0 sets the parameter and command n sets switch n - 1 to 0 or 1: the 5 in
            // command 2 gives switches[1] = 1, and command 6 gives switches[5] = 1. Command 7 is
            // past the six switches and must leave them as they are.
            const auto p = Packet()
                               .Create(name)
                               .Scope("CSystemCommands")
                               .String(0, "STICK")
                               .Scope(name)
                               .Word(0, 77)
                               .Word(2, 5)
                               .Word(6, 1)
                               .Word(7, 1)
                               .Build();
            std::unique_ptr<VXS::CAttributeHandler> h(VXS::CClassFactory::Create(name, AsPacket(p)));
            auto* t = dynamic_cast<SwitchTester*>(h.get());
            ASSERT_NE(t, nullptr) << name;
            EXPECT_NE(t->clump, nullptr) << name;
            EXPECT_EQ(t->parameter, 77u) << name;
            const uint32_t want[6] = {0, 1, 0, 0, 0, 1};
            for (int i = 0; i < 6; ++i) EXPECT_EQ(t->switches[i], want[i]) << name << i;
        }
        {
            // These behaviours are created without a model. Command n fills parameters[n], and
            // command 1 is left out to show that its slot stays 0.
            const auto p =
                Packet().Create("AABBTest").Scope("AABBTest").Word(0, 4).Word(2, 6).Word(3, 9).Build();
            std::unique_ptr<VXS::CAttributeHandler> h(VXS::CClassFactory::Create("AABBTest", AsPacket(p)));
            auto* t = dynamic_cast<AABBTest*>(h.get());
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->parameters[0], 4u);
            EXPECT_EQ(t->parameters[1], 0u);
            EXPECT_EQ(t->parameters[2], 6u);
        }
        {
            const auto p = Packet().Create("BSphereTest").Scope("BSphereTest").Word(0, 12).Build();
            std::unique_ptr<VXS::CAttributeHandler> h(VXS::CClassFactory::Create("BSphereTest", AsPacket(p)));
            auto* t = dynamic_cast<BSphereTest*>(h.get());
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->parameter, 12u);
        }
        {
            // Here command n sets switches[n], not n - 1 as in the switch testers above. The 3 is
            // again stored as 1, and the switch without a command stays 0.
            const auto p =
                Packet().Create("SurfaceTester").Scope("SurfaceTester").Word(1, 3).Word(2, 0).Build();
            std::unique_ptr<VXS::CAttributeHandler> h(
                VXS::CClassFactory::Create("SurfaceTester", AsPacket(p)));
            auto* t = dynamic_cast<SurfaceTester*>(h.get());
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->switches[0], 0u);
            EXPECT_EQ(t->switches[1], 1u);
            EXPECT_EQ(t->switches[2], 0u);
        }
        FreeAllResources();
    });
}

}  // namespace fysxtestbehaviours_test
