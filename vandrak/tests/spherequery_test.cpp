#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Ps2/collide.h"
#include "Ps2/vucodemgr.h"
#include "collidemgr.h"
#include "collisionfixture.h"
#include "ps2/testing.h"
#include "ps2/vu.h"

using namespace MathLib;

namespace spherequery_test {
namespace {

// A sphere set of up to two spheres as a query object.
struct SphereBody {
    STreeNode nodes[2];
    STree set;
    CollisionMgrObj obj;
    SphereBody(float r0, float r1 = 0, Vec3f offset = {0, 0, 0}, CMgrObjType type = {0, 1, 5})
        : nodes{STreeNode({0, 0, 0, 1}, r0, nullptr), STreeNode({offset, 1}, r1, nullptr)},
          set{nodes, r1 > 0 ? 2 : 1, {}},
          obj((set.CalcMinBSphere(), nullptr), &set, type, nullptr, nullptr, 0, nullptr) {}
    // Moves from `from` to `to` (the previous centres stay at `from`).
    void Move(const Vec3f& from, const Vec3f& to) {
        obj.SetXForm(Translation(from));
        obj.SetXForm(Translation(to));
    }
};

StripTriangle StripOf(const RefTriangle& t) {
    StripTriangle s;
    s.a = t.a;
    s.b = t.b;
    s.c = t.c;
    for (int i = 0; i < 3; ++i) s.k[i] = t.k[i];
    s.word = t.edges | kVtxCompletes | (t.anticlockwise ? u32(kVtxAnticlockwise) : 0u) | u32(t.surface) << 16;
    return s;
}

bool SameContact(const CMgrCollision& c, const SphereContact& r) {
    return (c.mWord >> 16) == (r.word >> 16) && (c.mPoint - r.point).Length() < 2e-3f &&
           (c.mNormal - r.normal).Length() < 2e-3f && std::fabs(c.mDepth - r.depth) < 2e-3f;
}

}  // namespace

// 1,000 random sets of one or two spheres against 2,000 random triangles:
// before merging, every triangle within r + 0.021 of a sphere gives its
// contact, and every contact comes from a triangle that has one.
TEST(SphereQuery, RandomSetsMatchTheBruteForceReference) {
    TestRandom rnd(4242);
    const auto tris = RandomTriangles(rnd, 2000, 50, 10);
    LoadedCollisionTree loaded(tris);
    ASSERT_NE(loaded.Tree(), nullptr);
    const Matrix xf(Vec4f{0, 0.6f, 0.8f, 0}, -0.4f, Vec4f{-4, 1, 2, 1});
    const auto world = WorldTriangles(tris, xf);
    int required = 0, queries = 0;
    ps2::testing::OnEE([&] {
        StartCollision();
        CollisionManager m(64);
        StaticTree level(m, loaded.Tree(), xf);
        m.mMergeContacts = false;
        auto db = std::make_unique<CMgrCollisionDatabase>();
        for (int i = 0; i < 1000; ++i) {
            const bool two = rnd.Next() & 1;
            SphereBody body(rnd.Uniform(0.3f, 3), two ? rnd.Uniform(0.3f, 2) : 0,
                            {rnd.Uniform(-2, 2), rnd.Uniform(-2, 2), rnd.Uniform(-2, 2)});
            // Near a random triangle, so most spheres touch something.
            const RefTriangle& near = world[rnd.Next() % world.size()];
            const Vec3f to = near.a + Vec3f{rnd.Uniform(-3, 3), rnd.Uniform(-3, 3), rnd.Uniform(-3, 3)};
            const Vec3f from = to + Vec3f{rnd.Uniform(-1, 1), rnd.Uniform(-1, 1), rnd.Uniform(-1, 1)};
            body.Move(from, to);
            const int n = m.CollideSTreeWithWorld(db.get(), &body.obj);
            ASSERT_EQ(n, int(db->mCount));

            std::vector<SphereContact> allowed;
            std::vector<SphereContact> must;
            bool capped = false;
            for (int k = 0; k < body.set.mCount; ++k) {
                const STreeNode& s = body.nodes[k];
                int perSphere = 0;
                for (const RefTriangle& t : world) {
                    SphereContact c;
                    if (!CollideTriangle(StripOf(t), s.mWorldCentre.XYZ(), s.mPrevWorldCentre.XYZ(), s.mR,
                                         &c))
                        continue;
                    ++perSphere;
                    allowed.push_back(c);
                    if (TriangleDistance(t, s.mWorldCentre.XYZ()) <= s.mR + 0.021f) must.push_back(c);
                }
                if (perSphere > int(collMaxCollide)) capped = true;
            }
            if (capped) continue;
            ++queries;
            SCOPED_TRACE("query " + std::to_string(i));
            for (const SphereContact& c : must) {
                ++required;
                bool found = false;
                for (u32 j = 0; j < db->mCount && !found; ++j) found = SameContact(db->mRecords[j], c);
                EXPECT_TRUE(found) << "missing contact depth " << c.depth;
            }
            for (u32 j = 0; j < db->mCount; ++j) {
                const CMgrCollision& c = db->mRecords[j];
                bool found = false;
                for (const SphereContact& r : allowed) found = found || SameContact(c, r);
                EXPECT_TRUE(found) << "unexpected contact " << j;
                EXPECT_EQ(c.mFirst, &level.obj);
                EXPECT_EQ(c.mSecond, &body.obj);
                EXPECT_EQ(c.mFirstSurface, c.mWord >> 16);
            }
        }
        // Query records give their coherence back: the pool is whole again.
        u32 free = 0;
        for (u16 f = m.CoherenceFreeHead(); f != 0xFFFF; f = m.CoherenceElem(f).mFreeNext) ++free;
        EXPECT_EQ(free, 65u);
    });
    EXPECT_GT(queries, 950);
    EXPECT_GT(required, 300);
}

TEST(SphereQuery, CleanUpColMergesNearParallelNormals) {
    struct Case {
        std::vector<Vec3f> normals;
        size_t left;
    };
    const float c60 = 0.5f, s60 = 0.8660254f;
    const Case cases[] = {
        {{{0, 1, 0}, {0, 1, 0}, {0, -1, 0}}, 2},
        // After two equal normals merge, one at 60 degrees still passes
        // against the unnormalised sum (2 cos 60 = 1 > 0.95).
        {{{0, 1, 0}, {0, 1, 0}, {s60, c60, 0}}, 1},
        {{{0, 1, 0}, {s60, c60, 0}}, 2},
        {{}, 0},
    };
    for (const Case& c : cases) {
        std::vector<CMgrCollision> recs(c.normals.size());
        for (size_t i = 0; i < recs.size(); ++i) {
            recs[i] = {};
            recs[i].mNormal = c.normals[i];
            recs[i].mPoint = {float(i), 0, 0};
            recs[i].mDepth = float(i + 1);
        }
        CMgrCollision* end = CMgrCollisionDatabase::CleanUpCol(recs.data(), recs.data() + recs.size());
        EXPECT_EQ(size_t(end - recs.data()), c.left);
        if (c.left == 2 && c.normals.size() == 3) {
            // The two up normals averaged: point and depth averaged too.
            EXPECT_FLOAT_EQ(recs[0].mPoint.x, 0.5f);
            EXPECT_FLOAT_EQ(recs[0].mDepth, 1.5f);
            EXPECT_FLOAT_EQ(recs[1].mNormal.y, -1.0f);
        }
    }
}

TEST(SphereQuery, SpherePairsAndCallbacks) {
    static int calls;
    calls = 0;
    ps2::testing::OnEE([] {
        StartCollision();
        CollisionManager m(16);
        auto db = std::make_unique<CMgrCollisionDatabase>();
        // A two-sphere set added to the manager and a one-sphere query.
        SphereBody other(1.0f, 0.5f, {0, 2, 0}, CMgrObjType{1, 0, 0});
        other.obj.SetXForm(Matrix::_identity);
        ASSERT_EQ(m.AddObject(&other.obj, 3, -1), 1);
        SphereBody query(1.0f);
        // Nothing near: no contact.
        query.Move({50, 0, 0}, {50, 0, 0});
        EXPECT_EQ(m.CollideSTreeWithWorld(db.get(), &query.obj), 0);
        // Both spheres of the set reach the query sphere, in set order.
        query.Move({1.5f, 1, 0}, {1.5f, 1, 0});
        ASSERT_EQ(m.CollideSTreeWithWorld(db.get(), &query.obj), 2);
        const CMgrCollision& c0 = db->mRecords[0];
        EXPECT_EQ(c0.mWord >> 16, 0xFFFFu);
        // The set with the lower address goes first.
        const bool otherFirst = &other.set < &query.set;
        EXPECT_EQ(c0.mFirst, otherFirst ? &other.obj : &query.obj);
        // Concentric spheres make none; spheres whose detection radii just
        // reach make one of depth -0.8.
        query.Move({0, 0, 0}, {0, 0, 0});
        EXPECT_EQ(m.CollideSTreeWithWorld(db.get(), &query.obj), 1);  // only the offset sphere
        // (Their bounds do not overlap there, so the pair test is asked
        // directly.)
        query.Move({0, 0, 2.8f}, {0, 0, 2.8f});
        m.RemoveObject(&other.obj);
        SphereBody lone(1.0f, 0, {0, 0, 0}, CMgrObjType{1, 0, 0});
        lone.obj.SetXForm(Matrix::_identity);
        ASSERT_EQ(m.AddObject(&lone.obj, 3, -1), 1);
        db->mCount = 0;
        m.CollideSTreeWithSTree(&lone.obj, &query.obj, db.get());
        ASSERT_EQ(db->mCount, 1u);
        EXPECT_NEAR(db->mRecords[0].mDepth, -0.8f, 1e-5f);
        EXPECT_NEAR(db->mRecords[0].mNormal.z, 1.0f, 1e-6f);
        EXPECT_NEAR(db->mRecords[0].mPoint.z, 1.8f, 1e-6f);
        query.Move({0, 0, 1.5f}, {0, 0, 1.5f});
        ASSERT_EQ(m.CollideSTreeWithWorld(db.get(), &query.obj), 1);
        // A callback replaces every contact of its pair.
        lone.obj.mCallback = [](const CollisionMgrObj*, const CollisionMgrObj*) { ++calls; };
        EXPECT_EQ(m.CollideSTreeWithWorld(db.get(), &query.obj), 0);
        EXPECT_EQ(calls, 1);
    });
}

// Twenty stacked floor triangles in one leaf, all touching the sphere: the
// program writes 18 contacts and no more.
TEST(SphereQuery, ALeafGivesAtMostEighteenContacts) {
    std::vector<mkwad::CollTriangle> tris;
    for (int i = 0; i < 20; ++i) {
        const float y = -0.02f * float(i);
        tris.push_back(Tri({-5, y, -5}, {-5, y, 5}, {5, y, 5}, u16(i)));
    }
    LoadedCollisionTree loaded(tris, 64);
    ps2::testing::OnEE([&] {
        StartCollision();
        CollisionManager m(16);
        StaticTree level(m, loaded.Tree());
        m.mMergeContacts = false;
        auto db = std::make_unique<CMgrCollisionDatabase>();
        SphereBody body(1.0f);
        body.Move({1, 0.9f, 1}, {1, 0.9f, 1});
        EXPECT_EQ(m.CollideSTreeWithWorld(db.get(), &body.obj), 18);
        EXPECT_EQ(db->mRecords[17].mWord >> 16, 17u);
        // Merged, the parallel contacts become one.
        m.mMergeContacts = true;
        EXPECT_EQ(m.CollideSTreeWithWorld(db.get(), &body.obj), 1);
        EXPECT_EQ(m.mSBLeavesSent, 2u);
    });
}

// The triangle test's edge cases, one triangle at a time.
TEST(SphereQuery, TriangleContactCases) {
    // Floor triangle facing up (+y), its edge a-b along x at z = 0.
    RefTriangle t{};
    t.a = {0, 0, 0};
    t.b = {0, 0, 4};
    t.c = {4, 0, 0};
    t.k[0] = t.a;
    t.k[1] = t.b;
    t.k[2] = t.c;
    struct Case {
        const char* name;
        Vec3f centre, prev;
        u32 edges;
        bool contact;
        float depth;
        bool edgeContact;
    };
    const Case cases[] = {
        {"touching the face from the front", {1, 1, 1}, {1, 2, 1}, 0, true, 0.0f, false},
        {"at r + 0.4 still a contact", {1, 1.4f, 1}, {1, 2, 1}, 0, true, -0.4f, false},
        {"beyond r + 0.4 none", {1, 1.45f, 1}, {1, 2, 1}, 0, false, 0, false},
        {"behind in both frames", {1, -0.5f, 1}, {1, -0.6f, 1}, 0x3F, false, 0, false},
        {"passed through since the last frame", {1, -0.5f, 1}, {1, 0.5f, 1}, 0, true, 1.5f, false},
        {"beside an edge with clear bits", {-0.5f, 0.5f, 1}, {-0.5f, 0.5f, 1}, 0, false, 0, false},
        {"beside an always edge",
         {-0.5f, 0.5f, 1},
         {-0.5f, 0.5f, 1},
         kVtxEdge01Always,
         true,
         1.0f - std::sqrt(0.5f),
         true},
        {"beside a front edge, in front",
         {-0.5f, 0.5f, 1},
         {-0.5f, 0.5f, 1},
         kVtxEdge01Front,
         true,
         1.0f - std::sqrt(0.5f),
         true},
    };
    for (const Case& c : cases) {
        t.edges = c.edges;
        SphereContact out;
        const bool got = CollideTriangle(StripOf(t), c.centre, c.prev, 1.0f, &out);
        EXPECT_EQ(got, c.contact) << c.name;
        if (!got || !c.contact) continue;
        EXPECT_NEAR(out.depth, c.depth, 1e-5f) << c.name;
        EXPECT_EQ((out.word & kVtxEdgeContact) != 0, c.edgeContact) << c.name;
    }
}

// Coherence: a sphere object in the manager walks a static tree; the cache
// replays while the spheres stay in the box and walks again when they
// leave it, with the same jobs as without the cache.
TEST(SphereQuery, CoherenceReplaysAndRefreshes) {
    TestRandom rnd(31);
    const auto tris = RandomTriangles(rnd, 2000, 50, 10);
    LoadedCollisionTree loaded(tris);
    ps2::testing::OnEE([&] {
        StartCollision();
        CollisionManager cached(64), plain(64);
        plain.mCoherenceEnabled = false;
        StaticTree a(cached, loaded.Tree()), b(plain, loaded.Tree());
        SphereBody sa(2.0f), sb(2.0f);
        ASSERT_EQ(cached.AddObject(&sa.obj, 3, -1), 1);
        ASSERT_EQ(plain.AddObject(&sb.obj, 3, -1), 1);
        auto jobsOf = [](CollisionManager& m) {
            std::vector<std::pair<u32, u16>> out;
            for (u32 k = 1; k <= m.JobCount(); ++k) out.push_back({m.Job(k).mLeaf, m.Job(k).mSphere});
            return out;
        };
        Vec3f pos{0, 0, 0};
        sa.Move(pos, pos);
        cached.AllocScratchMemory();
        cached.ClearJobs();
        cached.TraverseBTree(&a.obj, &sa.obj);
        const auto first = jobsOf(cached);
        const u16 h = cached.FindHeadderIdx(cached.Record(sa.obj.mIndex), a.obj.mSerial);
        ASSERT_NE(h, 0xFFFF);
        const CMgr_BTC_Headder hd = cached.CoherenceElem(h).mHeader;
        // The second walk replays the same jobs, in order.
        cached.ClearJobs();
        cached.TraverseBTree(&a.obj, &sa.obj);
        EXPECT_EQ(jobsOf(cached), first);
        EXPECT_EQ(cached.CoherenceElem(h).mHeader.mFirstNode, hd.mFirstNode);

        // Along a random path the jobs (and so the contacts) are the same
        // with and without the cache; leaving the box refreshes it.
        int walks = 0, replays = 0;
        for (int step = 0; step < 400; ++step) {
            const Vec3f next =
                pos + Vec3f{rnd.Uniform(-0.3f, 0.3f), rnd.Uniform(-0.3f, 0.3f), rnd.Uniform(-0.3f, 0.3f)};
            sa.Move(pos, next);
            sb.Move(pos, next);
            pos = next;
            const CMgr_BTC_Headder before = cached.CoherenceElem(h).mHeader;
            cached.ClearJobs();
            plain.ClearJobs();
            cached.TraverseBTree(&a.obj, &sa.obj);
            plain.TraverseBTree(&b.obj, &sb.obj);
            ASSERT_EQ(jobsOf(cached), jobsOf(plain)) << "step " << step;
            const Vec3f local = sa.nodes[0].mWorldCentre.XYZ();  // the tree sits at the origin
            const bool inBox = local.x >= before.mMin[0] && local.x <= before.mMax[0] &&
                               local.y >= before.mMin[1] && local.y <= before.mMax[1] &&
                               local.z >= before.mMin[2] && local.z <= before.mMax[2];
            if (inBox)
                ++replays;
            else
                ++walks;
        }
        EXPECT_GT(walks, 0);
        EXPECT_GT(replays, 0);
        auto dbA = std::make_unique<CMgrCollisionDatabase>();
        auto dbB = std::make_unique<CMgrCollisionDatabase>();
        dbA->mCount = dbB->mCount = 0;
        cached.ProcessSBJobs(dbA.get());
        plain.ProcessSBJobs(dbB.get());
        ASSERT_EQ(dbA->mCount, dbB->mCount);
        for (u32 k = 0; k < dbA->mCount; ++k) EXPECT_EQ(dbA->mRecords[k].mDepth, dbB->mRecords[k].mDepth);

        // Removing the sphere object gives its headers back.
        ASSERT_EQ(cached.RemoveObject(&sa.obj), 1);
        u32 free = 0;
        for (u16 f = cached.CoherenceFreeHead(); f != 0xFFFF; f = cached.CoherenceElem(f).mFreeNext) ++free;
        EXPECT_EQ(free, 65u);
    });
}

// More overlapping records than the pair list holds, more contacts than the
// database holds: both stop at their capacity.
TEST(SphereQuery, PairListAndDatabaseStopWhenFull) {
    ps2::testing::OnEE([] {
        StartCollision();
        CollisionManager m(1200);
        std::vector<std::unique_ptr<SphereBody>> bodies;
        TestRandom rnd(5);
        for (int i = 0; i < 1100; ++i) {
            bodies.push_back(std::make_unique<SphereBody>(0.5f, 0, Vec3f{0, 0, 0}, CMgrObjType{1, 0, 0}));
            Vec3f d{rnd.Uniform(-1, 1), rnd.Uniform(-1, 1), rnd.Uniform(-1, 1)};
            d = d * (1.0f / d.Length());
            bodies.back()->Move(d, d);
            ASSERT_EQ(m.AddObject(&bodies.back()->obj, 3, -1), 1);
        }
        auto db = std::make_unique<CMgrCollisionDatabase>();
        SphereBody query(1.0f);
        query.Move({0, 0, 0}, {0, 0, 0});
        EXPECT_EQ(m.CollideSTreeWithWorld(db.get(), &query.obj), 1024);
        EXPECT_EQ(m.PairCount(), 1027);
    });
}

// A query reaching more leaves than the job array holds: the jobs are
// tested in parts, and every contact still comes.
TEST(SphereQuery, MoreJobsThanTheArrayHoldsAreTestedInParts) {
    TestRandom rnd(77);
    const auto tris = RandomTriangles(rnd, 3000, 20, 1);
    LoadedCollisionTree loaded(tris, 2);
    ASSERT_NE(loaded.Tree(), nullptr);
    const auto world = WorldTriangles(tris, Matrix::_identity);
    ps2::testing::OnEE([&] {
        StartCollision();
        CollisionManager m(16);
        StaticTree level(m, loaded.Tree());
        m.mMergeContacts = false;
        auto db = std::make_unique<CMgrCollisionDatabase>();
        SphereBody body(12.0f, 12.0f, {0, 0, 0});  // two spheres, so two jobs per leaf
        body.Move({0, 0, 0.5f}, {0, 0, 0.5f});
        const int n = m.CollideSTreeWithWorld(db.get(), &body.obj);
        int want = 0;
        for (const RefTriangle& t : world) {
            SphereContact c;
            if (!CollideTriangle(StripOf(t), body.nodes[0].mWorldCentre.XYZ(),
                                 body.nodes[0].mPrevWorldCentre.XYZ(), 12.0f, &c) ||
                TriangleDistance(t, body.nodes[0].mWorldCentre.XYZ()) > 12.021f)
                continue;
            ++want;
            bool found = false;
            for (int j = 0; j < n && !found; ++j) found = SameContact(db->mRecords[j], c);
            EXPECT_TRUE(found);
        }
        // Leaves of one triangle each (a triangle may lie in several).
        EXPECT_GT(2 * m.mSBLeavesSent, CollisionManager::kMaxJobs);
        EXPECT_GE(n, 2 * want);
        EXPECT_GT(want, 10);
        EXPECT_LT(n, 1024) << want << " " << m.mSBLeavesSent;
    });
}

// A strip whose last vertex never comes (every word says another follows)
// is read to vertex 219 and no further: a triangle completed there counts,
// one completed at 220 (the output buffer) does not.
TEST(SphereQuery, TheProgramsReadAtMost220Vertices) {
    ps2::testing::OnEE([] {
        StartCollision();
        gVU0CodeMgr->SetMicroCode(gCollideMicrocodeID);
        ps2::vu::Vu& vu = ps2::vu::Unit(0);
        auto put = [&](u32 q, Vec3f p, u32 word) {
            float* f = vu.F(q);
            f[0] = p.x;
            f[1] = p.y;
            f[2] = p.z;
            std::memcpy(&f[3], &word, 4);
        };
        for (u32 q = 0; q < 256; ++q) put(q, {100, 100, 100}, kVtxMore);
        // Floor triangles under the sphere, completed at vertices 219 and 222.
        for (u32 last : {219u, 222u}) {
            const u32 surface = last << 16;
            put(last - 2, {-5, 0, -5}, kVtxMore);
            put(last - 1, {-5, 0, 5}, kVtxMore);
            put(last, {5, 0, 5}, kVtxMore | kVtxCompletes | surface);
        }
        const Matrix& id = Matrix::_identity;
        for (int r = 0; r < 4; ++r) Vu0WriteVf(kColVfXform + r, id.m[r]);
        const float radii[4] = {1, 1.4f, 1, 1.4f}, centre[4] = {0, 0.5f, 0, 1};
        Vu0WriteVf(kColVfRadii, radii);
        Vu0WriteVf(kColVfCentre, centre);
        Vu0WriteVf(kColVfPrevCentre, centre);
        Vu0CallMs(0);
        ASSERT_EQ(Vu0ReadControl(kColViCount), 1u);
        u32 word;
        std::memcpy(&word, vu.F(collOutputBuf) + 3, 4);
        EXPECT_EQ(word >> 16, 219u);
    });
}

}  // namespace spherequery_test
