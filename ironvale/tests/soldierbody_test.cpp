// The soldier with its figure and catalogues as the level tool writes
// them: the slots' blenders, the in-between animations of a change of
// posture played by the blender, and the step events of a run cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "animblend/animblend.h"
#include "attribute_packets.h"
#include "classfactory.h"
#include "enemy/enemy1.h"
#include "enemy/enemyappearance.h"
#include "enemy/ranks.h"
#include "enemy/enemyanimtable.h"
#include "framework_run.h"
#include "fysx/simplex.h"
#include "fysx_objects.h"
#include "heroprobe_scene.h"
#include "multitask/dsthread.h"
#include "animblend/locator.h"
#include "plugin/hanim/vphanim.h"
#include "plugin/lodatomic/vplodatm.h"
#include "plugin/pds/sky2/vppdsskin.h"
#include "plugin/skin/vpskin.h"
#include "pluginslots.h"
#include "vplight.h"
#include "vpmaterial.h"
#include "vpworld.h"
#include "vxs_utils/utils.h"
#include "vxtexture.h"
#include "soldier_resources.h"
#include "soldier_fixture.h"
#include "vxssystem.h"

namespace soldierbody_test {

using namespace VXS::enemy;

constexpr float kDt = 1.0f / 60;

using soldier_fixture::Id;
using soldier_fixture::MakeSoldier;
using soldier_fixture::WithSoldierFramework;

TEST(SoldierBody, TheFactoryMakesASleepingSoldierWokenByItsName) {
    WithSoldierFramework([] {
        std::unique_ptr<Cenemy1> s = MakeSoldier();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->activity, kEnemyInactive);
        EXPECT_EQ(s->chainEvent, Id("_wave2"));
        for (const EnemyGraphicsSlot& slot : enemyGraphicsSlots) {
            ASSERT_NE(slot.blender, nullptr);
            EXPECT_NE(slot.clump, nullptr);
            EXPECT_NE(slot.blender->slots[kAnimRun].animation, nullptr);
            EXPECT_NE(slot.blender->slots[188].animation, nullptr);
            EXPECT_EQ(slot.shadow, nullptr);
        }
        s->matrix.pos = {0, 0, 100};
        SendGameEvent(Id("_wave1"), nullptr);
        EXPECT_EQ(s->activity, kEnemyActive);
        ASSERT_NE(s->graphics, nullptr);
        VxV3d head;
        s->GetHeadPosition(&head);
        EXPECT_GT(head.y, 10.0f) << "the head above the hips";
    });
}

struct PostureRun {
    Cenemy1* soldier;
    int32_t from, to;
};

void ChangeScript(DsThreadArgs* args) {
    auto* run = static_cast<PostureRun*>(args->first);
    Cenemy1* s = run->soldier;
    s->graphics->blender->SwitchTo(run->from);
    s->WaitForBlend();
    s->ChangePosture(run->to);
    DsThreadEnd(&s->behavior.thread);
}

// The animations the blender was switched to while the script ran.
std::vector<int32_t> PlayedDuringChange(Cenemy1* s, int32_t from, int32_t to) {
    PostureRun run{s, from, to};
    std::vector<int32_t> played;
    EXPECT_GE(s->StartBehaviorThread(ChangeScript, &run), 1);
    for (int frame = 0; frame < 600 && s->behavior.thread != -1; ++frame) {
        const int32_t now = s->graphics->blender->targetIndex;
        if (played.empty() || played.back() != now) played.push_back(now);
        DsThreadRunIfDue(s->behavior.thread, kDt);
        s->graphics->blender->Update(nullptr, nullptr, kDt);
    }
    played.push_back(s->graphics->blender->targetIndex);
    return played;
}

TEST(SoldierBody, ChangeToACrouchSlidesOnlyFromARun) {
    WithSoldierFramework([] {
        std::unique_ptr<Cenemy1> s = MakeSoldier();
        ASSERT_NE(s, nullptr);
        s->Activate();
        ASSERT_NE(s->graphics, nullptr);
        const int32_t slide = EnemyAnimIdOf("V008_run_slide2crouch");
        std::vector<int32_t> played = PlayedDuringChange(s.get(), kAnimRun, kAnimCrouchIdle);
        EXPECT_NE(std::find(played.begin(), played.end(), slide), played.end());
        EXPECT_EQ(played.back(), kAnimCrouchIdle);
        played = PlayedDuringChange(s.get(), kAnimStance, kAnimCrouchIdle);
        EXPECT_EQ(std::find(played.begin(), played.end(), slide), played.end());
        EXPECT_NE(std::find(played.begin(), played.end(), EnemyAnimIdOf("V027_s_shoot2c_forward")),
                  played.end());
        EXPECT_EQ(played.back(), kAnimCrouchIdle);
    });
}

struct StepCount : VXS::GEventHandler {
    StepCount() {
        SubscribeGameEvent(this, Id("v_r_step"));
        SubscribeGameEvent(this, Id("v_l_step"));
        SubscribeGameEvent(this, Id("FootStepParticles"));
    }
    ~StepCount() {
        UnsubscribeGameEvent(this, Id("v_r_step"));
        UnsubscribeGameEvent(this, Id("v_l_step"));
        UnsubscribeGameEvent(this, Id("FootStepParticles"));
    }
    void HandleEvent(GEventId id, void*) override {
        if (id == Id("v_r_step")) ++right;
        if (id == Id("v_l_step")) ++left;
        if (id == Id("FootStepParticles")) ++dust;
    }
    int right = 0, left = 0, dust = 0;
};

TEST(SoldierBody, ARunCycleStepsOnceWithEachFoot) {
    WithSoldierFramework([] {
        std::unique_ptr<Cenemy1> s = MakeSoldier();
        ASSERT_NE(s, nullptr);
        s->Activate();
        StepCount steps;
        VXS::MG::AnimBlender* b = s->graphics->blender;
        b->SwitchTo(kAnimRun);
        for (int frame = 0; frame < 40; ++frame) b->Update(nullptr, nullptr, kDt);  // one 40-frame cycle
        EXPECT_EQ(steps.right, 1);
        EXPECT_EQ(steps.left, 1);
        EXPECT_EQ(steps.dust, 2) << "the step listener asks for dust at each step";
    });
}

// The route's two legs: to the corner (20, 0, 0), then on to (20, 0, 30).
constexpr VxV3d kCorner{20, 0, 0}, kGoal{20, 0, 30};

// A script that walks the route as a state's would: the legs are planned
// again whenever the soldier's position was synchronised (which clears
// them), from the leg it is on, until it stands at the goal.
void RouteScript(DsThreadArgs* args) {
    auto* s = static_cast<Cenemy1*>(args->first);
    bool pastCorner = false;
    for (int tick = 0; tick < 600; ++tick) {
        VXS::strategy::BehaviorContext& c = s->behavior;
        if (c.moveStatus == 0) {
            const VxV3d* p = s->GetPositionRef();
            const float gx = kGoal.x - p->x, gz = kGoal.z - p->z;
            if (gx * gx + gz * gz < 10.89f) break;
            pastCorner = pastCorner || p->x > kCorner.x - 3.3f;
            c.waypoint = pastCorner ? kGoal : kCorner;
            c.nextWaypoint = kGoal;
            c.moveStatus = 1;
            c.moveTime = 0;
        }
        s->FollowRoute(0, 0);
        DsThreadYield();
    }
    DsThreadEnd(&s->behavior.thread);
}

// A route of two legs over a floor, run by the soldier's script while its
// ticks move it: it runs to the end of the second leg, stepping with both
// feet on the way.
TEST(SoldierBody, ARunAlongARouteReachesItsEndStepping) {
    WithSoldierFramework([] {
        frameTime = kDt;
        herotest::ProbeScene scene(fysxtest::HeadingFrame(0, {0, 0, 0}),
                                   fysxtest::Floor(0, -100, 100, -100, 100));
        std::unique_ptr<Cenemy1> s = MakeSoldier();
        ASSERT_NE(s, nullptr);
        s->Activate();
        ASSERT_NE(s->graphics, nullptr);
        *s->GetPositionRef() = {0, 0, 0};
        s->behavior.onGround = 1;
        StepCount steps;
        ASSERT_GE(s->StartBehaviorThread(RouteScript, s.get()), 1);
        int frames = 0;
        while (s->behavior.thread != -1 && frames < 600) {
            s->Update(kDt);
            ++frames;
        }
        const VxV3d& at = *s->GetPositionRef();
        EXPECT_LT(frames, 600) << "the route never ended";
        EXPECT_NEAR(at.x, 20, 3.3f);
        EXPECT_NEAR(at.z, 30, 3.3f);
        EXPECT_NEAR(at.y, 0, 0.05f) << "on the floor";
        EXPECT_GT(steps.right, 0);
        EXPECT_GT(steps.left, 0);
    });
}

// The figure as the renderer skins it: each box's height span in the world
// (the boxes are whole runs of 24 vertices riding on one bone).
struct Span {
    float low, high;
};

VpAtomic* FirstFigureAtomic(VpAtomic* atomic, void* out) {
    *static_cast<VpAtomic**>(out) = atomic;
    return nullptr;
}

std::vector<Span> SkinnedBoxSpans(VpClump* clump) {
    VpAtomic* atomic = nullptr;
    VpClumpEachAtomic(clump, FirstFigureAtomic, &atomic);
    const VpSkin* skin = atomic && atomic->geometry ? VpSkinOfGeometry(atomic->geometry) : nullptr;
    if (!skin) return {};
    const VxMatrix* bones = _vpPdsSkinComputeBoneMatrices(atomic, skin);
    const VxMatrix* ltm = VxFrameGetLTM(VpAtomicGetFrame(atomic));
    const VpGeometry* g = atomic->geometry;
    const VxV3d* verts = g->morphTarget[0].verts;
    const VxUInt32* index = VpSkinGetVertexBoneIndices(skin);
    std::vector<Span> spans;
    for (VxInt32 v = 0; v < g->numVertices; ++v) {
        VxV3d local, world;
        VxV3dTransformPoints(&local, &verts[v], 1, &bones[index[v] & 0xFF]);
        VxV3dTransformPoints(&world, &local, 1, ltm);
        if (v % 24 == 0) spans.push_back({world.y, world.y});
        spans.back().low = std::min(spans.back().low, world.y);
        spans.back().high = std::max(spans.back().high, world.y);
    }
    return spans;
}

// The widest gap in height between the boxes, from the lowest to the
// highest.
float WidestGap(std::vector<Span> spans) {
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.low < b.low; });
    float reach = spans.front().high, gap = 0;
    for (const Span& s : spans) {
        gap = std::max(gap, s.low - reach);
        reach = std::max(reach, s.high);
    }
    return gap;
}

// A soldier woken on the floor at (20, 0, 100), its blender switched to a
// posture and updated once: the skinned figure is one piece from its soles,
// on the floor, up to above the standing head height.
TEST(SoldierBody, TheSkinnedFigureStandsInOnePieceOnItsSoles) {
    struct Case {
        const char* what;
        int32_t anim;
        float lowestHead;  // the figure reaches at least this high
    };
    const Case cases[] = {
        {"standing", kAnimStance, 17.5f},
        {"running, at the start of its cycle", kAnimRun, 17.5f},
        {"crouching", kAnimCrouchIdle, 12.0f},
    };
    WithSoldierFramework([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            std::unique_ptr<Cenemy1> s = MakeSoldier();
            ASSERT_NE(s, nullptr);
            s->matrix.pos = {20, 0, 100};
            SendGameEvent(Id("_wave1"), nullptr);
            ASSERT_NE(s->graphics, nullptr);
            VXS::MG::AnimBlender* b = s->graphics->blender;
            b->blendDuration = 0;
            b->SwitchToAtTime(c.anim, 0);
            b->Update(nullptr, nullptr, 0);
            const std::vector<Span> spans = SkinnedBoxSpans(s->graphics->clump);
            ASSERT_FALSE(spans.empty());
            float low = spans.front().low, high = spans.front().high;
            for (const Span& sp : spans) {
                low = std::min(low, sp.low);
                high = std::max(high, sp.high);
            }
            EXPECT_NEAR(low, 0.0f, 0.05f) << "the soles on the floor";
            EXPECT_GT(high, c.lowestHead);
            EXPECT_LT(WidestGap(spans), 0.01f) << "the body in one piece";
            s->Deactivate();
        }
    });
}

// The figure lit by the level's dynamic object lighting at the level of
// the soldier that holds the slot: a white light collected at level start
// reaches the draw scaled by that soldier's level, for each of two
// soldiers that take the same slot in turn.
const VpLight* lightWatched = nullptr;
VxRGBAReal lightSeen{};

VpAtomic* RecordLightSeen(VpAtomic* atomic) {
    lightSeen = lightWatched->color;
    return atomic;
}

TEST(SoldierBody, TheFigureIsLitAtItsSoldiersLightLevel) {
    WithSoldierFramework([] {
        VpWorld* world = worldSlots[0];
        ASSERT_NE(world, nullptr);
        VpLight* light = VpLightCreate(vpLIGHTPOINT);
        light->object.object.flags = vpLIGHTLIGHTATOMICS;
        const VxRGBAReal white{1, 1, 1, 1};
        VpLightSetColor(light, &white);
        VpWorldAddLight(world, light);
        DynObjLightingCollectLights(world);
        lightWatched = light;
        for (const float level : {0.5f, 0.25f}) {
            SCOPED_TRACE(level);
            std::unique_ptr<Cenemy1> s = MakeSoldier();
            ASSERT_NE(s, nullptr);
            s->lightLevel = {level, RecordLightSeen};
            SendGameEvent(Id("_wave1"), nullptr);
            ASSERT_NE(s->graphics, nullptr);
            VpAtomic* atomic = nullptr;
            VpClumpEachAtomic(s->graphics->clump, FirstFigureAtomic, &atomic);
            ASSERT_NE(atomic, nullptr);
            // The body draws its level of detail through the lighting.
            ASSERT_EQ(atomic->renderCallBack, _vpLodAtomicRender);
            ASSERT_EQ(_vpLodAtomicGetData(atomic)->savedRender, DynObjLightingRenderCallback);
            lightSeen = {};
            atomic->renderCallBack(atomic);
            EXPECT_FLOAT_EQ(lightSeen.red, level);
            EXPECT_FLOAT_EQ(lightSeen.blue, level);
            EXPECT_FLOAT_EQ(light->color.red, 1.0f) << "the light's own colour comes back";
            s->Deactivate();
        }
        VpWorldRemoveLight(world, light);
        VpLightDestroy(light);
    });
}

// ------------------------------------------------------------- the looks

// The depth in front of the camera to the body's level of detail: 3 up to
// 8 units, one more each time the depth doubles, 9 from 256 on and
// behind the camera.
TEST(SoldierLooks, TheLevelOfDetailDoublesWithTheDepth) {
    const struct {
        float depth;
        int32_t level;
    } cases[] = {{0, 3},  {7.9f, 3}, {8, 4},   {15.9f, 4}, {16, 5}, {63.9f, 6},
                 {64, 7}, {255, 8},  {256, 9}, {5000, 9},  {-1, 9}, {3e10f, 9}};
    for (const auto& c : cases) EXPECT_EQ(BodyLodOfDepth(c.depth), c.level) << c.depth;
}

// The geometry of the first atomic of the named clump.
VpGeometry* LookGeometry(const char* name) { return FirstAtomicGeometry(FindClumpResourceByName(name)); }
VpGeometry* SkinOf(const char* name) { return SkinnedGeometry(FindClumpResourceByName(name)); }

VpAtomic* PartOf(Cenemy1* s, int32_t part) {
    VpAtomic* a = nullptr;
    return FindAtomicByCrc32Name(s->graphics->clump, int(partJoints[part]), &a) ? a : nullptr;
}

// The geometry an atomic draws at `level`: its level's own, or (without
// levels of detail) the atomic's.
VpGeometry* DrawnAt(VpAtomic* a, int32_t level) {
    return _vpLodAtomicGetData(a) && _vpLodAtomicGetData(a)->hooked ? VpLodAtomicGetLevelGeometry(a, level)
                                                                    : a->geometry;
}

bool Hidden(VpAtomic* a) {
    // A hidden atomic draws nothing: its callback answers without drawing.
    return a->renderCallBack != DynObjLightingRenderCallback && a->renderCallBack != _vpLodAtomicRender;
}

// The rank's look commands (each for rank 1) and what a soldier of that
// rank wears: the body set, the face, the hat, and which parts show.
TEST(SoldierLooks, ARanksLooksDressTheSlotFigure) {
    using VXS::enemyRanking::enemyRanking;
    constexpr uint32_t kRank1 = 4 + 22;  // the first command of rank 1
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> commands;  // (k, value)
        bool uniform;
        const char* face;
        const char* hat;  // null: hidden
        std::vector<int32_t> hidden;
    };
    const Case cases[] = {
        {"the defaults", {}, false, "iraqfacea", "headwraper", {}},
        {"a uniform, the mask, the second helmet, no pouch and no right knife",
         {{10, 1}, {9, 3}, {11, 4}, {12, 0}, {18, 0}},
         true,
         "iraqmask",
         "iraqhelmet2",
         {kPartAmmoPouch, kPartRightKnife}},
        {"set 2 is the plain bodies, an unknown face the first, no hat",
         {{10, 2}, {9, 7}, {11, 0}},
         false,
         "iraqfacea",
         nullptr,
         {}},
        {"a hat past the five kinds is none; no pistols",
         {{11, 9}, {20, 0}, {21, 0}},
         false,
         "iraqfacea",
         nullptr,
         {kPartRightPistol, kPartLeftPistol}},
    };
    WithSoldierFramework([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            VXS::enemyRanking::ResetRanks();
            auto p = mklevel::Packet().Create("enemyRanking").Scope("enemyRanking");
            for (const auto& [k, value] : c.commands) p.Word(kRank1 + k, value);
            const auto bytes = p.Build();
            std::unique_ptr<VXS::CAttributeHandler> ranking(
                VXS::CClassFactory::Create("enemyRanking", AsPacket(bytes)));
            ASSERT_NE(ranking, nullptr);
            std::unique_ptr<Cenemy1> s = MakeSoldier();
            ASSERT_NE(s, nullptr);
            s->rank = 1;
            SendGameEvent(Id("_wave1"), nullptr);
            ASSERT_NE(s->graphics, nullptr);

            VpAtomic* body = GetClumpFirstAtomic(s->graphics->clump);
            ASSERT_NE(body, nullptr);
            const char* const bodies[] = {"V001_Run", "soldierbody1", "soldierbody2", "soldierbody3"};
            const char* const uniforms[] = {"swatuniform0", "swatuniform1", "swatuniform2", "swatuniform3"};
            const char* const* set = c.uniform ? uniforms : bodies;
            // Levels 3, 4-5, 6-7 and 8-9 draw the set's four figures.
            const struct {
                int32_t level, figure;
            } levels[] = {{3, 0}, {4, 1}, {5, 1}, {6, 2}, {7, 2}, {8, 3}, {9, 3}};
            for (const auto& l : levels) EXPECT_EQ(DrawnAt(body, l.level), SkinOf(set[l.figure])) << l.level;
            EXPECT_FALSE(Hidden(body));

            VpAtomic* face = PartOf(s.get(), kPartFace);
            ASSERT_NE(face, nullptr);
            EXPECT_EQ(DrawnAt(face, 3), LookGeometry(c.face));
            EXPECT_EQ(DrawnAt(face, 9), LookGeometry(c.face));

            VpAtomic* hat = PartOf(s.get(), kPartHat);
            ASSERT_NE(hat, nullptr);
            EXPECT_EQ(Hidden(hat), c.hat == nullptr);
            EXPECT_EQ(s->partShown[kPartHat], c.hat != nullptr);
            if (c.hat) {
                EXPECT_EQ(DrawnAt(hat, 5), LookGeometry(c.hat));
                EXPECT_EQ(s->partResource[kPartHat], FindClumpResourceByName(c.hat));
            }
            for (int32_t part = kPartAmmoPouch; part <= kPartLeftPistol; ++part) {
                SCOPED_TRACE(AppearancePartName(part));
                const bool hidden = std::find(c.hidden.begin(), c.hidden.end(), part) != c.hidden.end();
                VpAtomic* a = PartOf(s.get(), part);
                ASSERT_NE(a, nullptr);
                EXPECT_EQ(Hidden(a), hidden);
                if (part != kPartChestRadio) {
                    EXPECT_EQ(s->partShown[part] != 0, !hidden);
                }
            }
            s->Deactivate();
        }
        VXS::enemyRanking::ResetRanks();
    });
}

// A head hit knocks the hat off once: the hat on the figure is hidden, and
// a clone of it with a live body starts from where it was.
TEST(SoldierLooks, TheHatIsKnockedOffOnce) {
    WithSoldierFramework([] {
        VXS::enemyRanking::ResetRanks();
        std::unique_ptr<Cenemy1> s = MakeSoldier();
        ASSERT_NE(s, nullptr);
        SendGameEvent(Id("_wave1"), nullptr);
        ASSERT_NE(s->graphics, nullptr);
        VpAtomic* hat = PartOf(s.get(), kPartHat);
        ASSERT_NE(hat, nullptr);
        ASSERT_TRUE(s->partShown[kPartHat]);
        const VxV3d where = VxFrameGetLTM(VpAtomicGetFrame(hat))->pos;
        const VxV3d impulse{100, 0, -50};
        s->KnockOffPart(kPartHat, &impulse);
        EXPECT_TRUE(Hidden(hat));
        EXPECT_FALSE(s->partShown[kPartHat]);
        VpClump* flying = s->knockedOff[kPartHat].clump;
        ASSERT_NE(flying, nullptr);
        ASSERT_NE(s->knockedOff[kPartHat].body, nullptr);
        EXPECT_TRUE(s->knockedOff[kPartHat].body->IsActive());
        const VxV3d start = VxFrameGetLTM(VpClumpGetFrame(flying))->pos;
        EXPECT_FLOAT_EQ(start.x, where.x);
        EXPECT_FLOAT_EQ(start.y, where.y);
        EXPECT_FLOAT_EQ(start.z, where.z);
        s->KnockOffPart(kPartHat, &impulse);
        EXPECT_EQ(s->knockedOff[kPartHat].clump, flying);
        // Parts that are not shown, or out of range, are left alone.
        s->KnockOffPart(-1, &impulse);
        s->KnockOffPart(kEnemyAppearancePartCount, &impulse);
        s->Deactivate();
    });
}

// The uniforms wear the desert cloth on their second material only; the
// plain bodies keep their own.
TEST(SoldierLooks, TheUniformsLimbsWearTheDesertCloth) {
    WithSoldierFramework([] {
        std::unique_ptr<Cenemy1> s = MakeSoldier();
        ASSERT_NE(s, nullptr);
        ASSERT_NE(desertBodyTexture, nullptr);
        for (const char* name : {"swatuniform0", "swatuniform1", "swatuniform2", "swatuniform3"}) {
            SCOPED_TRACE(name);
            VpGeometry* g = SkinOf(name);
            ASSERT_NE(g, nullptr);
            ASSERT_GE(g->matList.numMaterials, 2);
            EXPECT_EQ(g->matList.materials[1]->texture, desertBodyTexture);
            EXPECT_NE(g->matList.materials[0]->texture, desertBodyTexture);
        }
        VpGeometry* plain = SkinOf("soldierbody1");
        for (VxInt32 i = 0; i < plain->matList.numMaterials; ++i)
            EXPECT_NE(plain->matList.materials[i]->texture, desertBodyTexture);
        // A second soldier of the level leaves the sets as they are.
        VpGeometry* before = uniformChoices[0];
        std::unique_ptr<Cenemy1> second = MakeSoldier();
        EXPECT_EQ(uniformChoices[0], before);
    });
}

}  // namespace soldierbody_test
