// Sky domes: the order of their lists, the render states and clip
// distances of a list's pass, and following the hero.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "attribute_packets.h"
#include "audiotoolkit.h"
#include "classfactory.h"
#include "framework_run.h"
#include "levelsky_world.h"
#include "plcore/vxengine.h"
#include "pluginslots.h"
#include "ps2/addr.h"
#include "skydome/skydome.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vxcamera.h"
#include "vxdevice.h"
#include "vxframe.h"
#include "vxssystem.h"

namespace skydome_test {
namespace {

using namespace VXS;
using mklevel::Packet;
using SKYDOME::Skydome;
using SKYDOME::Skydomes;

Skydome* MakeDome(const Packet& attributes) {
    Packet p;
    p.Create("Skydome").Scope("CSystemCommands").String(0, "BOX");
    p.Command(1, levelsky::PlacementBytes({1, 1, 1}, {0, 0, 20}));
    const mklevel::Bytes more = attributes.Build();
    mklevel::Bytes bytes = p.Build();
    // The dome's own commands follow the system commands in one packet.
    bytes.resize(bytes.size() - 4);
    bytes.insert(bytes.end(), more.begin(), more.end());
    return dynamic_cast<Skydome*>(CClassFactory::Create("Skydome", AsPacket(bytes)));
}

Skydome* KeyedDome(int32_t key) { return MakeDome(Packet().Scope("Skydome").Word(16, uint32_t(key))); }

std::vector<Skydome*> ListOrder(int list) {
    std::vector<Skydome*> out;
    Skydome* d = Skydomes.lists[list].first;
    for (uint32_t i = 0; i < Skydomes.lists[list].count && d; ++i, d = static_cast<Skydome*>(d->next))
        out.push_back(d);
    return out;
}

TEST(Skydome, ListsKeepTheirKeyOrder) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        levelsky::Rooms rooms;
        struct Case {
            std::vector<int32_t> keys;
            std::vector<size_t> order;  // indices into the keys, first to last
        };
        const Case cases[] = {
            {{1, 2, 3}, {1, 0, 2}},        // 2, 1, 3
            {{3, 2, 1}, {2, 0, 1}},        // 1, 3, 2
            {{5, 5}, {0, 1}},              // in the order they came
            {{4, 9, 1, 7}, {2, 3, 1, 0}},  // 9, 4; then 1 and 7 before 9
        };
        for (const Case& c : cases) {
            std::vector<Skydome*> domes;
            for (int32_t k : c.keys) domes.push_back(KeyedDome(k));
            std::vector<Skydome*> want;
            for (size_t i : c.order) want.push_back(domes[i]);
            EXPECT_EQ(ListOrder(0), want) << ::testing::PrintToString(c.keys);
            EXPECT_EQ(Skydomes.lists[0].last, want.back());
            // Destruction takes a dome out; the rest keep their order.
            delete domes[c.order.front()];
            want.erase(want.begin());
            EXPECT_EQ(ListOrder(0), want);
            for (size_t i = 1; i < c.order.size(); ++i) delete domes[c.order[i]];
            EXPECT_EQ(Skydomes.lists[0].count, 0u);
            EXPECT_EQ(Skydomes.lists[0].first, nullptr);
        }
    });
}

TEST(Skydome, TheListAttributeMovesADome) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        levelsky::Rooms rooms;
        Skydome* none = MakeDome(Packet());  // no list until 15 or 16
        EXPECT_TRUE(ListOrder(0).empty());
        Skydome* d = KeyedDome(1);
        EXPECT_EQ(ListOrder(0), std::vector<Skydome*>{d});
        d->HandleAttributes(AsPacket(Packet().Scope("Skydome").Word(15, 1).Build()));
        EXPECT_TRUE(ListOrder(0).empty());
        EXPECT_EQ(ListOrder(1), std::vector<Skydome*>{d});
        d->HandleAttributes(AsPacket(Packet().Scope("Skydome").Word(15, 2).Build()));
        EXPECT_TRUE(ListOrder(1).empty());
        d->HandleAttributes(AsPacket(Packet().Scope("Skydome").Word(15, 0).Build()));
        EXPECT_EQ(ListOrder(0), std::vector<Skydome*>{d});
        // The dome left the world: the world pass never draws it.
        EXPECT_EQ(VpClumpGetWorld(d->clump), nullptr);
        delete d;
        delete none;
    });
}

// What the pass did: render-state sets by state, and what the camera held
// when each dome atomic was drawn.
std::vector<int32_t> stateSets;
VxRenderStateSetFunction realSetRenderState = nullptr;
VxBool CountingSetRenderState(VxInt32 state, void* value) {
    stateSets.push_back(state);
    return realSetRenderState(state, value);
}
struct Drawn {
    float nearPlane, farPlane;
    bool finiteDepth;
};
std::vector<Drawn> drawn;
VpAtomic* NoteDraw(VpAtomic* atomic) {
    const VxCamera* c = ourGlobals.currentCamera;
    drawn.push_back({c->nearPlane, c->farPlane, std::isfinite(c->zScale) && std::isfinite(c->zShift)});
    return atomic;
}
void WatchDrawing(Skydome* d) {
    EachAtomic(d->clump, [](VpAtomic* a) { a->renderCallBack = NoteDraw; });
}
size_t Count(int32_t state) { return size_t(std::count(stateSets.begin(), stateSets.end(), state)); }

TEST(Skydome, AListSetsEqualStatesOnceAndUsesTheFirstDomesDistances) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        levelsky::Rooms rooms;
        VxFrameSetIdentity(VxCameraGetFrame(mainCamera));
        VxCameraSetNearClipPlane(mainCamera, 1);
        VxCameraSetFarClipPlane(mainCamera, 500);
        auto dome = [](int32_t key, uint32_t srcBlend, float nearTenths, float farTenths) {
            Skydome* d = MakeDome(Packet()
                                      .Scope("Skydome")
                                      .Word(1, srcBlend)
                                      .Word(12, Real(nearTenths))
                                      .Word(13, Real(farTenths))
                                      .Word(16, uint32_t(key)));
            WatchDrawing(d);
            return d;
        };
        struct Case {
            std::vector<uint32_t> blends;  // per dome, in list order
            size_t sets;                   // source-blend sets by the domes
        };
        const Case cases[] = {{{4, 4, 6}, 2}, {{4, 6, 4}, 3}, {{4, 4, 4}, 1}};
        for (const Case& c : cases) {
            std::vector<Skydome*> domes;
            for (size_t i = 0; i < c.blends.size(); ++i)
                // Keys 1, 2, ... keep their order after the first two swap:
                // give the first two keys 2 and 1.
                domes.push_back(dome(i == 0 ? 2 : i == 1 ? 1 : int32_t(i + 1), c.blends[i], 2, 300));
            drawn.clear();
            stateSets.clear();
            realSetRenderState = ourGlobals.device.setRenderState;
            ourGlobals.device.setRenderState = CountingSetRenderState;
            RenderSkydomesAfterWorld(mainCamera);
            ourGlobals.device.setRenderState = realSetRenderState;
            // One more for putting the kept state back.
            EXPECT_EQ(Count(vxRENDERSTATESRCBLEND), c.sets + 1) << ::testing::PrintToString(c.blends);
            ASSERT_EQ(drawn.size(), c.blends.size());
            for (const Drawn& d : drawn) {
                EXPECT_FLOAT_EQ(d.nearPlane, 20);
                EXPECT_FLOAT_EQ(d.farPlane, 3000);
            }
            // The camera's own distances come back.
            EXPECT_FLOAT_EQ(mainCamera->nearPlane, 1);
            EXPECT_FLOAT_EQ(mainCamera->farPlane, 500);
            for (Skydome* d : domes) delete d;
        }
        // List 1 draws through the other entry point only, every dome with
        // the first dome's distances.
        Skydome* late = dome(0, 4, 4, 400);
        Skydome* later = dome(5, 4, 2, 300);  // goes first
        for (Skydome* d : {late, later})
            d->HandleAttributes(AsPacket(Packet().Scope("Skydome").Word(15, 1).Build()));
        drawn.clear();
        RenderSkydomesAfterWorld(mainCamera);
        EXPECT_TRUE(drawn.empty());
        RenderSkydomesBeforeTransparents(mainCamera);
        ASSERT_EQ(drawn.size(), 2u);
        for (const Drawn& d : drawn) {
            EXPECT_FLOAT_EQ(d.nearPlane, 20);
            EXPECT_FLOAT_EQ(d.farPlane, 3000);
        }
        delete late;
        delete later;
    });
}

// A dome whose level data sets no clip distances draws with the camera's:
// distances of 0 would leave the camera without a depth mapping.
TEST(Skydome, UnsetDistancesKeepTheCamerasOwn) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        levelsky::Rooms rooms;
        VxFrameSetIdentity(VxCameraGetFrame(mainCamera));
        VxCameraSetNearClipPlane(mainCamera, 1);
        VxCameraSetFarClipPlane(mainCamera, 500);
        struct Case {
            float nearTenths, farTenths, nearPlane, farPlane;
        };
        const Case cases[] = {{0, 0, 1, 500}, {0, 200, 1, 2000}, {0.5f, 0, 5, 500}};
        for (const Case& c : cases) {
            Packet p;
            p.Scope("Skydome").Word(16, 0);
            if (c.nearTenths != 0) p.Word(12, Real(c.nearTenths));
            if (c.farTenths != 0) p.Word(13, Real(c.farTenths));
            Skydome* d = MakeDome(p);
            WatchDrawing(d);
            drawn.clear();
            RenderSkydomesAfterWorld(mainCamera);
            ASSERT_EQ(drawn.size(), 1u);
            EXPECT_FLOAT_EQ(drawn[0].nearPlane, c.nearPlane);
            EXPECT_FLOAT_EQ(drawn[0].farPlane, c.farPlane);
            EXPECT_TRUE(drawn[0].finiteDepth);
            delete d;
        }
    });
}

TEST(Skydome, AFollowingDomeMovesWithTheHeroInXAndZ) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        levelsky::Rooms rooms;
        VxV3d hero{1, 2, 3};
        AudioToolkitManager::SetHeroPosition(&hero);
        Skydome* follows = MakeDome(Packet().Scope("Skydome").Word(14, 1).Word(16, 0));
        Skydome* stays = MakeDome(Packet().Scope("Skydome").Word(14, 0).Word(16, 1));
        ASSERT_NE(follows->frame, nullptr);
        struct Step {
            VxV3d move, domeAt;
        };
        const Step steps[] = {{{3, 5, -2}, {3, 0, 18}}, {{0, 7, 0}, {3, 0, 18}}, {{-1, 0, 1}, {2, 0, 19}}};
        for (const Step& s : steps) {
            hero = {hero.x + s.move.x, hero.y + s.move.y, hero.z + s.move.z};
            SendMsg(CMsg(iMsgRunningTick, 0));
            const VxV3d at = follows->frame->modelling.pos;
            EXPECT_FLOAT_EQ(at.x, s.domeAt.x);
            EXPECT_FLOAT_EQ(at.y, s.domeAt.y);
            EXPECT_FLOAT_EQ(at.z, s.domeAt.z);
            const VxV3d still = stays->frame->modelling.pos;
            EXPECT_FLOAT_EQ(still.x, 0);
            EXPECT_FLOAT_EQ(still.z, 20);
        }
        AudioToolkitManager::SetHeroPosition(nullptr);
        delete follows;
        delete stays;
    });
}

// The sample's dome: a hemisphere of radius 500, its colour deepening from
// the horizon to the zenith; drawn only above the horizon.
TEST(Skydome, TheSampleDomeIsAHemisphereWithAVerticalGradient) {
    levelsky::RoomsResources();  // written before the console under test starts
    WithFramework([] {
        levelsky::Rooms rooms;
        Packet p;
        p.Create("Skydome").Scope("CSystemCommands").String(0, "DOME").Scope("Skydome").Word(16, 0);
        auto* d = dynamic_cast<Skydome*>(CClassFactory::Create("Skydome", AsPacket(p.Build())));
        ASSERT_NE(d, nullptr);
        int checked = 0;
        EachAtomic(d->clump, [&checked](VpAtomic* a) {
            const VpGeometry* g = a->geometry;
            ASSERT_NE(g->preLitLum, nullptr);
            for (VxInt32 i = 0; i < g->numVertices; ++i) {
                const VxV3d v = g->morphTarget[0].verts[i];
                EXPECT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 500, 0.01f);
                EXPECT_GE(v.y, -0.01f);
                // Pale at the horizon, deep blue at the top, darker with
                // every step up.
                const VxRGBA c = g->preLitLum[i];
                if (v.y < 0.01f) {
                    EXPECT_EQ(c.red, 200) << i;
                }
                if (v.y > 499.99f) {
                    EXPECT_EQ(c.red, 30) << i;
                }
                EXPECT_GT(c.blue, c.red) << i;
                for (VxInt32 j = 0; j < g->numVertices; ++j) {
                    if (g->morphTarget[0].verts[j].y > v.y + 1) {
                        EXPECT_LE(g->preLitLum[j].red, c.red);
                    }
                }
                ++checked;
            }
        });
        EXPECT_GT(checked, 100);
        delete d;
    });
}

}  // namespace
}  // namespace skydome_test
