/*
 * Submits ray segments to a CollisionManager and checks the answers against a brute-force
 * reference or numbers worked out from simple floors. SubmitRaycastJob queues a job and returns a
 * ticket, ProcessRaycastJobs computes the queued batch, and GetRaycastResults turns a ticket into
 * its job, or null while the batch is unprocessed or once it is stale. Results therefore have to
 * be read between one processing and the next. A job's type and surface mask choose how it is
 * answered, and the meaning of mHitValue changes with them. The last tests examine the search
 * itself: the pairs it lists and its stacks on a very deep tree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "Ps2/collide.h"
#include "Ps2/raycast.h"
#include "Ps2/vucodemgr.h"
#include "collidemgr.h"
#include "collisionfixture.h"
#include "ps2/testing.h"
#include "ps2/vif.h"
#include "testsupport.h"

using namespace MathLib;

namespace rayjobs_test {
namespace {

// Fields not set here start at zero. The mask decides more than which surfaces count: with
// gCol_RayCast_Type, mask 0 gets the two-sided VU0 answer and a non-zero mask the front-only EE
// answer.
CMgr_RaycastJob Job(const Vec3f& s, const Vec3f& e, const CMgrObjType& type, u32 mask = 0) {
    CMgr_RaycastJob j{};
    j.mStart = s;
    j.mEnd = e;
    j.mType = type;
    j.mSurfaceMask = mask;
    return j;
}

// A square at height y, facing up.
std::vector<mkwad::CollTriangle> Floor(float y, float half, u16 surface = 0) {
    // Both triangles are wound so that (b - a) x (c - a) points to +y. They share the diagonal x =
    // z, so a vertical segment off that diagonal crosses just one of them, which matters where
    // crossings are counted.
    return {Tri({-half, y, -half}, {-half, y, half}, {half, y, half}, surface),
            Tri({-half, y, -half}, {half, y, half}, {half, y, -half}, surface)};
}

}  // namespace

// One block is registered before InitCollision runs, so the ids 1 and 2 show that they are handed
// out by the manager in order of registration. A fixed id would collide with the block already
// there.
TEST(RayJobs, InitCollisionRegistersBothBlocksWithTheVu0Manager) {
    ps2::testing::OnEE([] {
        CaptureDebugText();
        CreateVUCodeManagers();
        gVU0CodeMgr->AssignIdForMicroCode(Setup_Ray_DMA_Start, Setup_Ray_DMA_End);  // someone else's first
        InitCollision();
        EXPECT_EQ(CapturedDebugText(), "InitCollision:\n");
        EXPECT_EQ(gCollideMicrocodeID, 1);
        EXPECT_EQ(gRaycastMicrocodeID, 2);
        // NOP, MPG of 255 / 109 pairs at 0 with the entry marker, then the
        // VIF set-up the leaf unpacks rely on.
        EXPECT_EQ(Setup_Col_DMA_End - Setup_Col_DMA_Start, 524);
        // The pointers step in 32-bit words, and a microcode pair takes two. So 2 + 2 * 255 + 12 =
        // 524 for the collide block and 2 + 2 * 109 + 12 = 232 for this one, with 12 words of VIF
        // set-up at the end.
        EXPECT_EQ(Setup_Ray_DMA_End - Setup_Ray_DMA_Start, 232);
        EXPECT_EQ(Setup_Col_DMA_Start[1], ps2::vif::Code(ps2::vif::kMpg, 255, 0));
        EXPECT_EQ(Setup_Ray_DMA_Start[1], ps2::vif::Code(ps2::vif::kMpg, 109, 0));
        EXPECT_EQ(Setup_Col_DMA_Start[2], kCollideId);
        EXPECT_EQ(Setup_Ray_DMA_Start[2], kRaycastId);
        // The 12 words are STMASK with one data word, then STROW and STCOL with four each: 2 + 5 +
        // 5. That puts the codes at 0, 2 and 7, and the last STCOL word, the bits of 1.0f, at 11.
        const unsigned int* tail = Setup_Ray_DMA_End - 12;
        EXPECT_EQ(tail[0], ps2::vif::Code(ps2::vif::kStmask));
        EXPECT_EQ(tail[1], 0x50505050u);
        EXPECT_EQ(tail[2], ps2::vif::Code(ps2::vif::kStrow));
        EXPECT_EQ(tail[7], ps2::vif::Code(ps2::vif::kStcol));
        EXPECT_EQ(tail[11], 0x3F800000u);
    });
}

// 1,000 random segments against 2,000 random triangles under a turned and
// moved object: the VU0 path gives the nearest two-sided crossing, the
// masked EE path the nearest front crossing over unmasked surfaces, the
// counting mode the number of those, the visibility mode whether any
// crossing exists.
TEST(RayJobs, RandomSegmentsMatchTheBruteForceReference) {
    TestRandom rnd(2026);
    const auto tris = RandomTriangles(rnd, 2000, 50, 10);
    LoadedCollisionTree loaded(tris);
    ASSERT_NE(loaded.Tree(), nullptr);
    const Matrix xf(Vec4f{0.6f, 0.8f, 0, 0}, 0.7f, Vec4f{3, -2, 7, 1});
    const auto world = WorldTriangles(tris, xf);
    // A triangle with this bit in its surface is ignored by the masked jobs. The reference below
    // applies the same test, so both sides must use this constant.
    constexpr u32 kMask = 0x0100;
    int compared = 0, skipped = 0, hits = 0, frontHits = 0;
    ps2::testing::OnEE([&] {
        StartCollision();
        CollisionManager m(64);
        StaticTree floor(m, loaded.Tree(), xf);
        // Four jobs for each of 250 segments make 1,000 jobs, which fits the 1,024 that one batch
        // accepts. Four rounds give the 1,000 segments.
        for (int batch = 0; batch < 4; ++batch) {
            std::vector<std::pair<Vec3f, Vec3f>> segs;
            std::vector<u32> tickets;
            for (int i = 0; i < 250; ++i) {
                Vec3f s{rnd.Uniform(-60, 60), rnd.Uniform(-60, 60), rnd.Uniform(-60, 60)};
                Vec3f e{rnd.Uniform(-60, 60), rnd.Uniform(-60, 60), rnd.Uniform(-60, 60)};
                segs.push_back({s, e});
                // The four tickets of a segment are pushed in a fixed order: unmasked, masked,
                // counting, visibility. The checks read them back as 4 * i to 4 * i + 3, so a job
                // added or moved here must be matched there.
                tickets.push_back(m.SubmitRaycastJob(Job(s, e, gCol_RayCast_Type)));
                tickets.push_back(m.SubmitRaycastJob(Job(s, e, gCol_RayCast_Type, kMask)));
                tickets.push_back(m.SubmitRaycastJob(Job(s, e, gCol_RayFFTriCount_Type, kMask)));
                tickets.push_back(m.SubmitRaycastJob(Job(s, e, gCol_VisCheck_Type)));
            }
            // Has to run before any ticket of this round is read, and the checks must finish
            // before the next round calls it again, since that makes these tickets stale.
            m.ProcessRaycastJobs();
            for (size_t i = 0; i < segs.size(); ++i) {
                const auto [s, e] = segs[i];
                const float len = (e - s).Length();
                // Crossings lie at parameters from 0 to 1, so 2 stands for none. With fewer than
                // two crossings second stays above 1 and the tie test below does not fire.
                float best = 2, bestFront = 2, second = 2;
                int bestTri = -1, bestFrontTri = -1, fronts = 0;
                bool ambiguous = false;
                for (size_t k = 0; k < world.size(); ++k) {
                    const RefCrossing c = CrossTriangle(world[k], s, e);
                    // A small margin that is not exactly 0 is a close decision that rounding could
                    // turn either way, so the whole segment is left out instead of being compared.
                    if (c.t >= 0 && c.t <= 1 && std::fabs(c.margin) < 1e-3f && c.margin != 0)
                        ambiguous = true;
                    if (!c.crosses) continue;
                    // Keeps the two smallest parameters. Crossings at 0.5, 0.3 and 0.3 leave best
                    // = 0.3 and second = 0.3: an equal value goes to second, so an exact tie is
                    // still noticed.
                    if (c.t < best) {
                        second = best;
                        best = c.t;
                        bestTri = int(k);
                    } else if (c.t < second) {
                        second = c.t;
                    }
                    if (c.front && !(world[k].surface & kMask)) {
                        ++fronts;
                        if (c.t < bestFront) {
                            bestFront = c.t;
                            bestFrontTri = int(k);
                        }
                    }
                }
                // When the two nearest crossings are less than 1e-4 apart, either triangle may
                // come out as the nearest, and the expected surface and normal would be arbitrary.
                if (ambiguous || (second <= 1 && second - best < 1e-4f)) {
                    ++skipped;
                    continue;
                }
                ++compared;
                SCOPED_TRACE("segment " + std::to_string(batch * 250 + int(i)));
                const CMgr_RaycastJob* vu = m.GetRaycastResults(tickets[4 * i]);
                const CMgr_RaycastJob* ee = m.GetRaycastResults(tickets[4 * i + 1]);
                const CMgr_RaycastJob* count = m.GetRaycastResults(tickets[4 * i + 2]);
                const CMgr_RaycastJob* vis = m.GetRaycastResults(tickets[4 * i + 3]);
                // A failed ASSERT returns from the lambda, not from the test, so the totals after
                // OnEE are checked as well.
                ASSERT_TRUE(vu && ee && count && vis);
                if (bestTri < 0) {
                    EXPECT_EQ(vu->mHitCount, 0);
                    EXPECT_EQ(vu->mHitValue, kRayNoHit);
                    EXPECT_EQ(vis->mHitCount, 0);
                } else {
                    const RefTriangle& t = world[size_t(bestTri)];
                    ++hits;
                    EXPECT_EQ(vu->mHitCount, 1);
                    // The VU0 path reports the hit as a fraction of the segment, while the masked
                    // path below reports a distance, hence its factor len. A hit halfway along a
                    // segment of length 20 reads 0.5 here and 10 there.
                    EXPECT_NEAR(vu->mHitValue, best, 1e-4f);
                    const Vec3f p = s + (e - s) * best;
                    EXPECT_NEAR((vu->mHitPoint - p).Length(), 0, 2e-3f);
                    // The expected normal comes from the triangle's winding in world space alone.
                    // A segment arriving from behind must report the same normal, not one turned
                    // towards its start.
                    const Vec3f n = (t.b - t.a).Cross(t.c - t.a).Normalised();
                    EXPECT_NEAR((vu->mHitNormal - n).Length(), 0, 1e-4f);
                    EXPECT_EQ(vu->mHitSurface, t.surface);
                    EXPECT_EQ(vu->mHitObject, &floor.obj);
                    // A visibility job answers 1 for any number of crossings, so it is not
                    // compared with a count.
                    EXPECT_EQ(vis->mHitCount, 1);
                }
                if (bestFrontTri < 0) {
                    EXPECT_EQ(ee->mHitCount, 0);
                    EXPECT_EQ(ee->mHitValue, kRayNoHit);
                } else {
                    const RefTriangle& t = world[size_t(bestFrontTri)];
                    ++frontHits;
                    EXPECT_EQ(ee->mHitCount, 1);
                    EXPECT_NEAR(ee->mHitValue, bestFront * len, 2e-3f);
                    EXPECT_EQ(ee->mHitSurface, t.surface);
                    EXPECT_EQ(ee->mHitObject, &floor.obj);
                    const Vec3f n = (t.b - t.a).Cross(t.c - t.a).Normalised();
                    EXPECT_NEAR((ee->mHitNormal - n).Length(), 0, 1e-4f);
                }
                // Counting fills mHitCount only; mHitValue keeps kRayNoHit even when there are
                // crossings.
                EXPECT_EQ(count->mHitCount, fronts);
                EXPECT_EQ(count->mHitValue, kRayNoHit);
            }
        }
    });
    // These lower bounds keep the test from passing because nearly all segments were skipped or
    // missed the triangles.
    EXPECT_GT(compared, 900) << skipped << " skipped";
    EXPECT_GT(hits, 300);
    EXPECT_GT(frontHits, 150);
}

// A ticket is the batch number shifted left by 10, plus the job's index. Batch 1 therefore gives
// 1024 to 2047 and batch 2 starts at 2048. Batches count from 1, which leaves 0 free to mean that
// the queue refused the job.
TEST(RayJobs, QueueTicketsAndBatches) {
    LoadedCollisionTree loaded(Floor(0, 5));
    ps2::testing::OnEE([&] {
        StartCollision();
        CollisionManager m(16);
        StaticTree floor(m, loaded.Tree());
        const CMgr_RaycastJob down = Job({0, 10, 0}, {0, -10, 0}, gCol_RayCast_Type);
        const u32 first = m.SubmitRaycastJob(down);
        EXPECT_EQ(first, 1u << 10);
        for (int i = 1; i < 1024; ++i) EXPECT_EQ(m.SubmitRaycastJob(down), (1u << 10) + u32(i));
        EXPECT_EQ(m.SubmitRaycastJob(down), 0u);  // the 1,025th
        // Queued but not processed yet, so there is no result to hand out.
        EXPECT_EQ(m.GetRaycastResults(first), nullptr);
        m.ProcessRaycastJobs();
        const CMgr_RaycastJob* r = m.GetRaycastResults(first);
        ASSERT_NE(r, nullptr);
        // From y = 10 to y = -10 the floor at 0 is met halfway. The segment runs down the diagonal
        // shared by the two triangles and must still count as one hit.
        EXPECT_EQ(r->mHitValue, 0.5f);
        EXPECT_EQ(r->mHitCount, 1);
        EXPECT_NE(m.GetRaycastResults((1u << 10) + 1023), nullptr);
        EXPECT_EQ(m.GetRaycastResults(2u << 10), nullptr);  // a ticket of this batch, never submitted
        // The leaf went over once for all 1,024 jobs.
        EXPECT_EQ(m.mRayLeavesSent, 1u);

        // A new frame starts the batches again: old tickets read null.
        m.mRayBatch = 1;
        // With the batch number back at 1, first names a job of the batch now being filled. The
        // next submit hands out the same number, 1024, so a ticket is only meaningful within the
        // frame that issued it.
        EXPECT_EQ(m.GetRaycastResults(first), nullptr);
        const u32 again = m.SubmitRaycastJob(down);
        EXPECT_EQ(again, 1u << 10);
        m.ProcessRaycastJobs();
        EXPECT_NE(m.GetRaycastResults(again), nullptr);
        // The next processing makes them stale.
        m.ProcessRaycastJobs();
        // Processing an empty queue moves on to a new batch too, which is enough to retire the
        // tickets of the one before.
        EXPECT_EQ(m.GetRaycastResults(again), nullptr);
    });
}

TEST(RayJobs, ModesOnOneLeaf) {
    // Three floors at y = 0, 3 and 5 facing up, one of them masked out;
    // segments from y = 10 downwards cross their fronts.
    auto tris = Floor(0, 5, 0x0001);
    for (auto& t : Floor(3, 5, 0x0200)) tris.push_back(t);
    for (auto& t : Floor(5, 5, 0x0001)) tris.push_back(t);
    LoadedCollisionTree loaded(tris);
    ps2::testing::OnEE([&] {
        StartCollision();
        CollisionManager m(16);
        StaticTree floors(m, loaded.Tree());
        // x and z differ, so the segment misses the diagonal that the two triangles of a floor
        // share. Each floor then adds one crossing to the count.
        const Vec3f s{0.5f, 10, 0.25f}, e{0.5f, -10, 0.25f};
        const u32 near = m.SubmitRaycastJob(Job(s, e, gCol_RayCast_Type, 0x0200));
        const u32 count = m.SubmitRaycastJob(Job(s, e, gCol_RayFFTriCount_Type, 0x0200));
        // The same upward segment is sent with and without a mask. Only the mask differs, and it
        // moves the job from the front-only path to the two-sided one.
        const u32 back = m.SubmitRaycastJob(Job(e, s, gCol_RayCast_Type, 0x0200));
        const u32 backVu = m.SubmitRaycastJob(Job(e, s, gCol_RayCast_Type));
        const u32 vis = m.SubmitRaycastJob(Job(s, e, gCol_VisCheck_Type));
        // Start and end are the same point, so the group, not a direction, makes this a downward
        // probe. Mask 0x0002 matches none of the surfaces, so the floor at 3 counts here although
        // the other masked jobs skip it.
        CMgr_RaycastJob probe =
            Job({0.5f, 4, 0.25f}, {0.5f, 4, 0.25f}, CMgrObjType{0x20, 3, kRayGroupProbe}, 0x0002);
        const u32 probeT = m.SubmitRaycastJob(probe);
        m.ProcessRaycastJobs();
        // Nearest: the floor at 5 (distance 5); at 3 masked out.
        EXPECT_FLOAT_EQ(m.GetRaycastResults(near)->mHitValue, 5.0f);
        EXPECT_EQ(m.GetRaycastResults(near)->mHitSurface, 0x0001);
        // Counting: two unmasked fronts, no value.
        EXPECT_EQ(m.GetRaycastResults(count)->mHitCount, 2);
        EXPECT_EQ(m.GetRaycastResults(count)->mHitValue, kRayNoHit);
        // From below the EE sees only backs; VU0 is two-sided.
        EXPECT_EQ(m.GetRaycastResults(back)->mHitCount, 0);
        // Going up from -10 to 10, the floor at 0 comes first, at 10 / 20 = 0.5. Its normal still
        // points up although it is hit from below.
        EXPECT_FLOAT_EQ(m.GetRaycastResults(backVu)->mHitValue, 0.5f);
        EXPECT_FLOAT_EQ(m.GetRaycastResults(backVu)->mHitNormal.y, 1.0f);
        EXPECT_EQ(m.GetRaycastResults(vis)->mHitCount, 1);
        // The vertical probe reports the highest surface below its start
        // (the floor at 3), as a height.
        const CMgr_RaycastJob* p = m.GetRaycastResults(probeT);
        EXPECT_EQ(p->mHitCount, 1);
        // The value is relative to the start: 3 - 4 = -1. The floor at 5 lies above the start and
        // is passed over; the one at 0 is lower than the answer.
        EXPECT_FLOAT_EQ(p->mHitValue, -1.0f);
        EXPECT_FLOAT_EQ(p->mHitPoint.y, 3.0f);
        EXPECT_EQ(p->mHitSurface, 0x0200);
        EXPECT_FLOAT_EQ(p->mHitNormal.y, 1.0f);
    });
}

// Sleeping objects, each a one-leaf tree: the tree search lists exactly the
// (job, record) pairs that testing every sleeping record accepts.
TEST(RayJobs, SleepingTreeSearchFindsWhatTestingEveryRecordFinds) {
    LoadedCollisionTree loaded(Floor(0, 0.5f));
    TestRandom rnd(99);
    ps2::testing::OnEE([&] {
        StartCollision();
        CollisionManager m(600);
        // The manager is given raw pointers, so this vector must keep the objects alive while the
        // jobs run. When it grows, only the unique_ptrs move and the objects keep their addresses.
        std::vector<std::unique_ptr<CollisionMgrObj>> objs;
        for (int i = 0; i < 500; ++i) {
            auto o = std::make_unique<CollisionMgrObj>(loaded.Tree(), nullptr, CMgrObjType{1, 0, 0}, nullptr,
                                                       nullptr, 0, nullptr);
            const Matrix at(Vec4f{1, 0, 0, 0}, Vec4f{0, 1, 0, 0}, Vec4f{0, 0, 1, 0},
                            Vec4f{rnd.Uniform(-100, 100), rnd.Uniform(-30, 30), rnd.Uniform(-100, 100), 1});
            o->SetXForm(at);
            o->UpdateBoundingSphere(1.0f + float(rnd.Next() % 8));
            ASSERT_EQ(m.AddObject(o.get(), 1, 0), 1);
            objs.push_back(std::move(o));
        }
        std::vector<CMgr_RaycastJob> jobs;
        for (int i = 0; i < 200; ++i) {
            jobs.push_back(Job({rnd.Uniform(-100, 100), rnd.Uniform(-30, 30), rnd.Uniform(-100, 100)},
                               {rnd.Uniform(-100, 100), rnd.Uniform(-30, 30), rnd.Uniform(-100, 100)},
                               gCol_RayCast_Type));
            m.SubmitRaycastJob(jobs.back());
        }
        // Runs the submit step alone, so that the list of job and leaf pairs can be inspected
        // directly.
        m.RayJobsSubmit();
        std::set<std::pair<u16, u16>> found, want;
        // Entries are numbered from 1 up to and including RayLeafCount. Collecting them in a set
        // makes the comparison independent of order and of repeats.
        for (u16 k = 1; k <= m.RayLeafCount(); ++k) found.insert({m.RayLeaf(k).mJob, m.RayLeaf(k).mRecord});
        for (u16 j = 0; j < jobs.size(); ++j) {
            Vec3f dir = jobs[j].mEnd - jobs[j].mStart;
            const float len = dir.Length();
            dir = dir * (1.0f / len);
            // Sleeping records lie strictly between the two markers; the markers themselves are
            // not tested.
            for (u16 r = u16(m.MarkerA() + 1); r < m.MarkerB(); ++r)
                if (m.Record(r).Overlaps(jobs[j], dir, len)) want.insert({j, r});
        }
        // Makes sure that the two sets do not agree merely by being empty or nearly so.
        EXPECT_GT(want.size(), 100u);
        EXPECT_EQ(found, want);
    });
}

namespace {

// A tree deeper than the walks' stacks: `levels` inner nodes all split at
// x = 0, each with a leaf on the high side and the next level on the low
// side; every leaf holds one floor triangle at y = 0.
struct DeepTree {
    // The leaf data is read in 16-byte quadwords, two for the packet and three for the strip,
    // hence the alignment.
    struct alignas(16) Leaf {
        u32 packet[8];
        float strip[12];
    } leaf;
    // Inner node 2i has the leaf 2i + 1 and the next level 2i + 2 as children, so 400 levels make
    // 801 nodes, the last being a leaf. The child indices are u16, which limits the depth.
    std::vector<RTBTree::Node> nodes;
    RTBTree tree{};

    explicit DeepTree(int levels) {
        const float v[3][3] = {{-50, 0, -50}, {-50, 0, 50}, {50, 0, 50}};
        for (int k = 0; k < 3; ++k) {
            std::memcpy(&leaf.strip[4 * k], v[k], 12);
            // The fourth word of a vertex holds a flag, copied as raw bits: the third vertex
            // completes the triangle and the first two do not.
            const u32 word = k < 2 ? kVtxMore : kVtxCompletes;
            std::memcpy(&leaf.strip[4 * k + 3], &word, 4);
        }
        const u32 packet[8] = {0x30000000u | 3,
                               ToAddr(leaf.strip),
                               0,
                               ps2::vif::Unpack(ps2::vif::kV4_32, 3, 0),
                               0x70000000u,
                               0,
                               0,
                               0};
        std::memcpy(leaf.packet, packet, sizeof packet);
        const u32 at = ToAddr(leaf.packet);
        // Every leaf node points at the same packet, its address split into two halves, so each
        // leaf reached gives the same triangle.
        const RTBTree::Node leafNode{3, u16(at), u16(at >> 16)};
        for (int i = 0; i < levels; ++i) {
            nodes.push_back({0, u16(2 * i + 1), u16(2 * i + 2)});
            nodes.push_back(leafNode);
        }
        nodes.push_back(leafNode);
        // Taken after the last push_back, because growth would move the nodes. The tree and the
        // packet hold addresses into this object, so it must stay where it was built.
        tree.mNodes = ToAddr(nodes.data());
        tree.mBound = {{0, 0, 0}, 10000, 100};
    }
};

}  // namespace

// The ray-leaf search and the sphere walk keep to their stacks: a ray and a
// sphere crossing every split of a very deep tree still get their answer
// from the leaves the stacks hold, and the overflow is reported once.
TEST(RayJobs, ADeepTreeStaysWithinTheStacks) {
    auto deep = std::make_unique<DeepTree>(400);
    ps2::testing::OnEE([&] {
        StartCollision();
        CaptureDebugText();
        CollisionManager m(16);
        StaticTree level(m, &deep->tree);
        CMgr_RaycastJob job{};
        // Crosses x = 0 at its midpoint, so both sides of each split must be searched. There y = 0
        // and z = 0.25, inside the triangle, which gives the fraction 0.5.
        job.mStart = {-1, 1, 0.25f};
        job.mEnd = {1, -1, 0.25f};
        job.mType = gCol_RayCast_Type;
        const u32 ticket = m.SubmitRaycastJob(job);
        m.ProcessRaycastJobs();
        ASSERT_NE(m.GetRaycastResults(ticket), nullptr);
        EXPECT_FLOAT_EQ(m.GetRaycastResults(ticket)->mHitValue, 0.5f);
        EXPECT_EQ(CapturedDebugText(), "Ray search stack full\n");

        // The sphere of radius 1 straddles x = 0, so it too goes down both sides. Its centre is
        // placed 0.5 above the floor, which makes each contact 1 - 0.5 = 0.5 deep.
        STreeNode sphere({0, 0, 0, 1}, 1.0f, nullptr);
        STree set{&sphere, 1, {}};
        set.CalcMinBSphere();
        CollisionMgrObj body(nullptr, &set, CMgrObjType{0, 1, 5}, nullptr, nullptr, 0, nullptr);
        body.SetXForm(Translation({0, 0.5f, 0.25f}));
        auto db = std::make_unique<CMgrCollisionDatabase>();
        // One contact from each leaf the 64-entry stack reached.
        const int n = m.CollideSTreeWithWorld(db.get(), &body);
        EXPECT_GT(n, 0);
        EXPECT_LT(n, 64);
        for (int k = 0; k < n; ++k) EXPECT_NEAR(db->mRecords[k].mDepth, 0.5f, 1e-6f);
    });
}

}  // namespace rayjobs_test
