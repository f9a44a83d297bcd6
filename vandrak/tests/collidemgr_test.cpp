#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "collidemgr.h"
#include "debugprint.h"
#include "ps2/addr.h"

using namespace MathLib;

namespace collidemgr_test {
namespace {

RTBTree TreeWithBound(Vec3f centre, float r) {
    RTBTree t{};
    t.mBound = {centre, r * r, r};
    return t;
}

// An object with a triangle tree bound at `centre`, radius r.
struct Body {
    RTBTree tree;
    CollisionMgrObj obj;
    Body(Vec3f centre, float r)
        : tree(TreeWithBound(centre, r)),
          obj(&tree, nullptr, CMgrObjType{1, 2, 0}, nullptr, nullptr, 0, nullptr) {}
};

// The sleeping-object tree: its leaves tile (A, B) left to right, every
// record names its leaf, every box on the way down holds the record, parent
// links are right, and used plus free nodes make the whole pool. Leaves hold
// at most 7 records unless `oversizedOk` (the pool ran dry).
void ExpectTreeConsistent(const CollisionManager& m, bool oversizedOk = false) {
    const u16 a = m.MarkerA(), b = m.MarkerB();
    u16 next = u16(a + 1);
    u32 used = 0;
    std::vector<std::pair<u16, std::vector<u16>>> stack{{0, {}}};
    while (!stack.empty()) {
        auto [node, path] = stack.back();
        stack.pop_back();
        ++used;
        const CMgrTreeNode& n = m.TreeNode(node);
        path.push_back(node);
        if (n.mKind == 1) {
            EXPECT_EQ(m.TreeNode(n.mFirst).mParent, node);
            EXPECT_EQ(m.TreeNode(n.mEnd).mParent, node);
            stack.push_back({n.mEnd, path});
            stack.push_back({n.mFirst, path});
            continue;
        }
        ASSERT_EQ(n.mKind, 2) << node;
        if (b == a + 1) {
            EXPECT_EQ(n.mFirst, b);
            EXPECT_EQ(n.mEnd, b);
        } else {
            EXPECT_EQ(n.mFirst, next) << "leaf " << node;
        }
        if (!oversizedOk) {
            EXPECT_LE(n.mEnd - n.mFirst, 7) << "leaf " << node;
        }
        for (u16 i = n.mFirst; i < n.mEnd; ++i) {
            EXPECT_EQ(m.Record(i).mPlacement, node) << i;
            for (u16 p : path)
                EXPECT_TRUE(m.TreeNode(p).mBox.ObjectInsideNode(m.Record(i))) << i << " in " << p;
        }
        next = n.mEnd;
    }
    EXPECT_EQ(next, b);
    EXPECT_EQ(m.TreeNode(0).mParent, 0xFFFF);
    u32 freeCount = 0;
    for (u16 f = m.FreeNodeHead(); f != 0xFFFF && freeCount <= m.Capacity(); f = m.TreeNode(f).mFirst)
        ++freeCount;
    EXPECT_EQ(used + freeCount, u32(m.Capacity() / 2));
}

// Every structural promise of the table: contiguous regions closed by the
// three sentinels, owners pointing at their positions, both awake arrays
// sorted and consistent with the records' placements, the root leaf
// covering the sleeping region.
// Keys rewritten by a move are only flagged for re-sorting, so a caller that
// moved records may ask for the order check to be skipped.
void ExpectConsistent(const CollisionManager& m, bool sorted = true, bool oversizedOk = false) {
    const u16 a = m.MarkerA(), b = m.MarkerB(), c = m.MarkerC();
    ASSERT_LT(a, b);
    ASSERT_LT(b, c);
    ASSERT_LT(c, m.Capacity());
    for (u16 i = 0; i < m.Capacity(); ++i) {
        const CMgrInternalObj& r = m.Record(i);
        SCOPED_TRACE("record " + std::to_string(i));
        if (i == a || i == b || i == c) {
            EXPECT_EQ(r.mStatus, CMGR_SENTINEL);
            EXPECT_EQ(r.mType.mType | r.mType.mReceive, 0);
            continue;
        }
        if (i > c) {
            EXPECT_EQ(r.mStatus, CMGR_FREE);
            continue;
        }
        if (i < a) {
            EXPECT_EQ(r.mStatus, CMGR_STATIC);
        }
        if (i > a && i < b) {
            EXPECT_TRUE(r.mStatus == CMGR_ASLEEP || r.mStatus == CMGR_ASLEEP_TIMED);
        }
        if (i > b) {
            EXPECT_EQ(r.mStatus, CMGR_AWAKE);
        }
        ASSERT_NE(r.mOwner, nullptr);
        EXPECT_EQ(r.mOwner->mIndex, i);
        EXPECT_EQ(r.mOwner->GetObjectStatus(), r.mStatus);
    }
    const u16 count = u16(c - b - 1);
    for (int hi = 0; hi < 2; ++hi) {
        const CMgrAwakeEntry* arr = hi ? m.AwakeZ() : m.AwakeX();
        EXPECT_EQ(arr[-1].mKey, CollisionManager::MIN_SENTINEL_KEY_VALUE);
        for (u16 p = 0; p < count; ++p) {
            const CMgrInternalObj& r = m.Record(u16(arr[p].mRecord));
            EXPECT_EQ(r.mStatus, CMGR_AWAKE);
            EXPECT_EQ(hi ? r.mPlacement >> 16 : r.mPlacement & 0xFFFF, p);
            EXPECT_EQ(arr[p].mKey, (hi ? r.z : r.x) - r.r);
            if (sorted && p > 0) {
                EXPECT_LE(arr[p - 1].mKey, arr[p].mKey);
            }
        }
        EXPECT_EQ(arr[count].mKey, CollisionManager::MAX_SENTINEL_KEY_VALUE);
        EXPECT_EQ(arr[count].mRecord, 0xFFFFu);
    }
    ExpectTreeConsistent(m, oversizedOk);
}

std::string gDebugText;
void CaptureDebug(const char* text) { gDebugText += text; }

}  // namespace

TEST(CollisionManager, FreshManagerLayout) {
    CollisionManager m(10);
    EXPECT_EQ(m.MarkerA(), 0);
    EXPECT_EQ(m.MarkerB(), 1);
    EXPECT_EQ(m.MarkerC(), 2);
    EXPECT_EQ(m.mRayBatch, 1u);
    EXPECT_EQ(m.mClock, 0u);
    EXPECT_EQ(m.NeedsSortingX(), 1);
    EXPECT_EQ(m.NeedsSortingZ(), 1);
    for (u16 i = 0; i < 3; ++i) {
        EXPECT_EQ(m.Record(i).mStatus, CMGR_SENTINEL);
        EXPECT_EQ(m.Record(i).mPlacement, 0x0000FFFFu);
        EXPECT_EQ(m.Record(i).mCoherenceHead, 0xFFFF);
    }
    // Root is an empty leaf; nodes 1..4 are free in ascending order.
    EXPECT_EQ(m.TreeNode(0).mFirst, 1);
    EXPECT_EQ(m.TreeNode(0).mEnd, 1);
    EXPECT_EQ(m.TreeNode(0).mParent, 0xFFFF);
    EXPECT_EQ(m.FreeNodeHead(), 1);
    for (u16 i = 1; i < 4; ++i) EXPECT_EQ(m.TreeNode(i).mFirst, i + 1);
    EXPECT_EQ(m.TreeNode(4).mFirst, 0xFFFF);
    ExpectConsistent(m);

    // The game's manager and its scratch buffer.
    EXPECT_EQ(colideMgr.Capacity(), 2000);
    EXPECT_EQ(colideMgr.ScratchSize(), 2001u + 4u * (1999u * 2000u / 64u + 1u) + 19984u);
    EXPECT_EQ(gCol_VisCheck_Type.mGroup, 0xFFFE);
    EXPECT_EQ(gCol_RayFFTriCount_Type.mType, 0x20);
}

TEST(CollisionManager, InteractionNeedsMatchingBitsAndDifferentGroups) {
    struct Case {
        CMgrObjType a, b;
        bool hit;
    } cases[] = {
        {{1, 0, 0}, {0, 1, 1}, true},   // a is what b receives
        {{0, 4, 0}, {4, 0, 1}, true},   // a receives what b is
        {{1, 1, 3}, {1, 1, 3}, false},  // same group
        {{1, 2, 0}, {1, 2, 1}, false},  // no matching bits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Interacts(c.a, c.b), c.hit);
        EXPECT_EQ(Interacts(c.b, c.a), c.hit);
    }
}

TEST(CollisionManager, AddingFilesEachModeIntoItsRegion) {
    CollisionManager m(16);
    std::vector<std::unique_ptr<Body>> bodies;
    auto body = [&](float x) {
        bodies.push_back(std::make_unique<Body>(Vec3f{x, 0, -x}, 1.0f));
        return &bodies.back()->obj;
    };
    CollisionMgrObj* first = body(5);
    ASSERT_EQ(m.AddObject(first, 3, -1), 1);
    EXPECT_EQ(first->mIndex, 2);
    EXPECT_EQ(first->mSerial, 0);
    EXPECT_EQ(m.MarkerC(), 3);

    // Mixed modes in an interleaved order; the table stays consistent.
    const int modes[] = {0, 3, 1, 2, 3, 0, 2, 3, 1};
    for (int i = 0; i < 9; ++i) {
        CollisionMgrObj* o = body(float(i * 7 % 5) - 2.0f);
        ASSERT_EQ(m.AddObject(o, modes[i], 40 + i), 1);
        EXPECT_EQ(o->mSerial, i + 1);
        EXPECT_EQ(o->mManager, &m);
        ExpectConsistent(m);
    }
    EXPECT_EQ(m.MarkerA(), 2);                    // two static
    EXPECT_EQ(m.MarkerB() - m.MarkerA() - 1, 4);  // four asleep
    EXPECT_EQ(m.MarkerC() - m.MarkerB() - 1, 4);  // four awake
    EXPECT_EQ(m.WakeQueueCount(), 2);

    // The record copies the object's world bound, type and shape flags.
    const CMgrInternalObj& r = m.Record(first->mIndex);
    EXPECT_EQ(r.x, 5.0f);
    EXPECT_EQ(r.z, -5.0f);
    EXPECT_EQ(r.r, 1.0f);
    EXPECT_EQ(r.mType.mReceive, 2);
    EXPECT_EQ(r.mFlags, CMGR_HAS_TREE);
    EXPECT_EQ(r.mOwner, first);

    // Everything leaves again, in an order that crosses the regions.
    for (size_t k = 0; k < bodies.size(); ++k) {
        CollisionMgrObj* o = &bodies[(k * 3) % bodies.size()]->obj;
        ASSERT_EQ(m.RemoveObject(o), 1);
        EXPECT_EQ(o->mIndex, 0xFFFF);
        EXPECT_EQ(o->mManager, nullptr);
        EXPECT_EQ(o->GetObjectStatus(), -1);
        ExpectConsistent(m);
    }
    EXPECT_EQ(m.MarkerC(), 2);
    EXPECT_EQ(m.WakeQueueCount(), 0);
    EXPECT_EQ(m.TreeNode(0).mBox.mMax[0], 0.0f);
}

TEST(CollisionManager, RefusalsChangeNothing) {
    CollisionManager m(8), other(8);
    std::vector<std::unique_ptr<Body>> bodies;
    for (int i = 0; i < 6; ++i) bodies.push_back(std::make_unique<Body>(Vec3f{float(i), 0, 0}, 1));
    for (int i = 0; i < 5; ++i) ASSERT_EQ(m.AddObject(&bodies[i]->obj, i % 4, 10), 1);

    // Full: N - 3 objects, and the query record is not one of the table's.
    CollisionMgrObj* extra = &bodies[5]->obj;
    EXPECT_EQ(m.MarkerC(), 7);
    EXPECT_EQ(m.AddObject(extra, 3, -1), 0);
    EXPECT_EQ(extra->mIndex, 0xFFFF);
    EXPECT_EQ(extra->mManager, nullptr);
    EXPECT_NE(&m.QueryRecord(), &m.Record(7));

    // An unknown mode leaves the object and the table as they were.
    CollisionManager small(8);
    for (int mode : {-1, 4, 99}) {
        EXPECT_EQ(small.AddObject(extra, mode, 0), 0);
        EXPECT_EQ(extra->mIndex, 0xFFFF);
        EXPECT_EQ(extra->mManager, nullptr);
        EXPECT_EQ(small.MarkerC(), 2);
    }
    // An object in one manager cannot be added again, here or elsewhere.
    CollisionMgrObj* in = &bodies[1]->obj;
    const u16 idx = in->mIndex;
    EXPECT_EQ(m.AddObject(in, 3, -1), 0);
    EXPECT_EQ(other.AddObject(in, 3, -1), 0);
    EXPECT_EQ(in->mIndex, idx);
    EXPECT_EQ(other.MarkerC(), 2);

    // Calls naming another manager's object (or none).
    EXPECT_EQ(other.RemoveObject(in), 0);
    EXPECT_EQ(other.PutObjectToSleep(in, 5), 0);
    EXPECT_EQ(other.WakeUpObject(in), 0);
    EXPECT_EQ(other.GetObjectWakeUpTime(in), 0u);
    EXPECT_EQ(m.RemoveObject(nullptr), 0);
    ExpectConsistent(m);

    // Removing twice.
    EXPECT_EQ(m.RemoveObject(in), 1);
    EXPECT_EQ(m.RemoveObject(in), 0);
    ExpectConsistent(m);

    // A detached object's update touches nothing, even with a stale index.
    m.UpdateObject(extra, {1, 2, 3}, true);
    CollisionMgrObj stale = bodies[0]->obj;  // copy claims record of bodies[0]
    m.UpdateObject(&stale, {9, 9, 9}, true);
    EXPECT_NE(m.Record(bodies[0]->obj.mIndex).x, 9.0f);
    ExpectConsistent(m);
}

TEST(CollisionManager, RemovingFromTheMiddleOfTheAwakeRegion) {
    CollisionManager m(12);
    std::vector<std::unique_ptr<Body>> bodies;
    // x keys descending so array order is the reverse of table order.
    for (int i = 0; i < 5; ++i) {
        bodies.push_back(std::make_unique<Body>(Vec3f{float(10 - i), 0, float(i)}, 1));
        ASSERT_EQ(m.AddObject(&bodies.back()->obj, 3, -1), 1);
    }
    ASSERT_EQ(m.RemoveObject(&bodies[2]->obj), 1);
    EXPECT_EQ(m.MarkerC(), 6);
    EXPECT_EQ(bodies[3]->obj.mIndex, 4);
    EXPECT_EQ(bodies[4]->obj.mIndex, 5);
    const u16 want[] = {5, 4, 3, 2};  // x order: 6, 7, 9, 10
    for (int p = 0; p < 4; ++p) EXPECT_EQ(m.AwakeX()[p].mRecord, want[p]);
    ExpectConsistent(m);
}

TEST(CollisionManager, SleepAndWakeMoveRecordsAndKeepTheirTimes) {
    CollisionManager m(12);
    Body forever({0, 0, 0}, 1), timed({4, 0, 0}, 2), awake({-3, 1, 2}, 1);
    m.mClock = 1000;
    ASSERT_EQ(m.AddObject(&forever.obj, 1, 0), 1);
    ASSERT_EQ(m.AddObject(&timed.obj, 2, 300), 1);
    ASSERT_EQ(m.AddObject(&awake.obj, 3, -1), 1);
    EXPECT_EQ(m.GetObjectWakeUpTime(&forever.obj), 0xFFFFFFFFu);
    EXPECT_EQ(m.GetObjectWakeUpTime(&timed.obj), 300u);
    EXPECT_EQ(m.GetObjectWakeUpTime(&awake.obj), 0u);
    EXPECT_EQ(m.WakeHeap()[1].mTime, 1300u);
    ExpectConsistent(m);

    // Re-scaling a sleeping object re-files it at its new size, still asleep
    // with the same remaining time.
    timed.obj.UpdateBoundingSphere(3.0f);
    EXPECT_EQ(timed.obj.GetObjectStatus(), CMGR_ASLEEP_TIMED);
    EXPECT_EQ(m.GetObjectWakeUpTime(&timed.obj), 300u);
    EXPECT_EQ(m.Record(timed.obj.mIndex).r, 6.0f);
    EXPECT_EQ(m.WakeQueueCount(), 1);
    forever.obj.UpdateBoundingSphere(2.0f);
    EXPECT_EQ(forever.obj.GetObjectStatus(), CMGR_ASLEEP);
    ExpectConsistent(m);

    ASSERT_EQ(m.PutObjectToSleep(&awake.obj, 50), 1);
    EXPECT_EQ(m.GetObjectWakeUpTime(&awake.obj), 50u);
    EXPECT_EQ(m.MarkerC() - m.MarkerB(), 1);
    ExpectConsistent(m);

    ASSERT_EQ(m.WakeUpObject(&timed.obj), 1);
    EXPECT_EQ(timed.obj.GetObjectStatus(), CMGR_AWAKE);
    EXPECT_EQ(timed.obj.mIndex, m.MarkerB() + 1);
    EXPECT_EQ(m.WakeQueueCount(), 1);
    EXPECT_EQ(m.GetObjectWakeUpTime(&awake.obj), 50u);
    // Waking an awake object and putting a sleeper to sleep change nothing.
    EXPECT_EQ(m.WakeUpObject(&timed.obj), 1);
    EXPECT_EQ(m.PutObjectToSleep(&forever.obj, 7), 1);
    EXPECT_EQ(m.GetObjectWakeUpTime(&forever.obj), 0xFFFFFFFFu);
    ExpectConsistent(m);
}

TEST(CollisionManager, WakeQueueStaysAHeapAfterRemovals) {
    CollisionManager m(32);
    std::vector<std::unique_ptr<Body>> bodies;
    // Removing the 101 puts the 4 under the 100: it has to rise.
    const u32 times[] = {1, 100, 2, 101, 102, 3, 4};
    for (u32 t : times) {
        bodies.push_back(std::make_unique<Body>(Vec3f{0, 0, 0}, 1));
        m.WakeUpPQ_Insert(t, &bodies.back()->obj);
    }
    auto heapOrdered = [&] {
        for (u32 k = 2; k <= m.WakeQueueCount(); ++k)
            if (m.WakeHeap()[k].mTime < m.WakeHeap()[k / 2].mTime) return false;
        return true;
    };
    ASSERT_TRUE(heapOrdered());
    for (size_t i : {3u, 0u, 5u}) {
        m.WakeUpPQ_FindAndRemove(&bodies[i]->obj);
        EXPECT_TRUE(heapOrdered()) << "after removing " << times[i];
    }
    EXPECT_EQ(m.WakeQueueCount(), 4);
    m.WakeUpPQ_FindAndRemove(&bodies[0]->obj);  // absent: ignored
    EXPECT_EQ(m.WakeQueueCount(), 4);
    EXPECT_EQ(m.WakeHeap()[1].mTime, 2u);
}

TEST(CollisionManager, MovingAnObjectUpdatesItsRecordAndKeys) {
    CollisionManager m(12);
    STreeNode nodes[1] = {STreeNode({0, 0, 0, 1}, 1.0f, nullptr)};
    STree set{nodes, 1, {}};
    set.CalcMinBSphere();
    CollisionMgrObj o(nullptr, &set, CMgrObjType{1, 1, 2}, nullptr, nullptr, 0, nullptr);
    Body left({-5, 0, 0}, 1), right({5, 0, 0}, 1);
    ASSERT_EQ(m.AddObject(&left.obj, 3, -1), 1);
    ASSERT_EQ(m.AddObject(&o, 3, -1), 1);
    ASSERT_EQ(m.AddObject(&right.obj, 3, -1), 1);
    EXPECT_EQ(m.Record(o.mIndex).mFlags, CMGR_HAS_SPHERES);

    const Matrix move(Vec4f{1, 0, 0, 0}, Vec4f{0, 1, 0, 0}, Vec4f{0, 0, 1, 0}, Vec4f{2, 3, 4, 1});
    o.SetXForm(move);
    EXPECT_EQ(o.mWorldCentre.x, 2.0f);
    EXPECT_EQ(o.mInvXform.m[3][1], -3.0f);
    EXPECT_EQ(nodes[0].mWorldCentre.z, 4.0f);
    EXPECT_EQ(nodes[0].mPrevWorldCentre.z, 0.0f);
    const CMgrInternalObj& r = m.Record(o.mIndex);
    EXPECT_EQ(r.y, 3.0f);
    const u16 px = u16(r.mPlacement & 0xFFFF);
    EXPECT_EQ(m.AwakeX()[px].mKey, 1.0f);
    // z went past its neighbours; both arrays are flagged for sorting.
    EXPECT_EQ(m.NeedsSortingZ(), 1);
    ExpectConsistent(m, false);
}

TEST(CollisionManager, ReInitKeepsPlaceAndRefreshesTheRecord) {
    CollisionManager m(8);
    // A shape-less object (in console memory, as the game's are): accepted
    // with a warning that names its address.
    auto box = std::make_unique<CollisionMgrObj>(nullptr, nullptr, CMgrObjType{1, 0, 0}, nullptr, nullptr, 0,
                                                 nullptr);
    CollisionMgrObj& bare = *box;
    bare.mRadius = 2.0f;
    gDebugText.clear();
    SetDebugSink(CaptureDebug);
    ASSERT_EQ(m.AddObject(&bare, 3, -1), 1);
    SetDebugSink(nullptr);
    char warning[64];
    snprintf(warning, sizeof warning, "Warning, null CollisionMgrObj @ %08x\n", ToAddr(&bare));
    EXPECT_NE(gDebugText.find(warning), std::string::npos) << gDebugText;
    EXPECT_EQ(m.Record(bare.mIndex).mFlags, 0);

    // Re-initialising with still no shape keeps the radius as it was.
    bare.ReInitObject(nullptr, nullptr, nullptr, CMgrObjType{1, 8, 3}, nullptr);
    EXPECT_EQ(bare.mRadius, 2.0f);
    EXPECT_EQ(m.Record(bare.mIndex).r, 2.0f);
    EXPECT_EQ(m.Record(bare.mIndex).mType.mReceive, 8);
    EXPECT_EQ(m.Record(bare.mIndex).mType.mGroup, 3);

    // Gaining a tree: new bound, new flags, the ray tree follows the tree.
    RTBTree tree = TreeWithBound({1, 1, 1}, 4);
    const u16 idx = bare.mIndex, serial = bare.mSerial;
    bare.ReInitObject(&tree, nullptr, nullptr, CMgrObjType{1, 8, 3}, nullptr);
    EXPECT_EQ(bare.mIndex, idx);
    EXPECT_EQ(bare.mSerial, serial);
    EXPECT_EQ(bare.mRayTree, &tree);
    EXPECT_EQ(m.Record(idx).r, 4.0f);
    EXPECT_EQ(m.Record(idx).x, 1.0f);
    EXPECT_EQ(m.Record(idx).mFlags, CMGR_HAS_TREE);
    ExpectConsistent(m);
}

// ---- the sleeping-object tree ----

namespace {

std::vector<std::unique_ptr<Body>> SleepAll(CollisionManager& m, const std::vector<Vec3f>& centres,
                                            float r = 0.5f) {
    std::vector<std::unique_ptr<Body>> bodies;
    for (const Vec3f& c : centres) {
        bodies.push_back(std::make_unique<Body>(c, r));
        EXPECT_EQ(m.AddObject(&bodies.back()->obj, 1, 0), 1);
    }
    return bodies;
}

}  // namespace

TEST(SleepingTree, FirstRecordFillsTheEmptyRootAndItsBoxTakesTheOrigin) {
    CollisionManager m(40);
    auto bodies = SleepAll(m, {{5, 6, 7}});
    const CMgrTreeNode& root = m.TreeNode(0);
    EXPECT_EQ(bodies[0]->obj.mIndex, m.MarkerA() + 1);
    EXPECT_EQ(root.mFirst, 1);
    EXPECT_EQ(root.mEnd, 2);
    EXPECT_EQ(root.mBox.mMin[0], 0.0f);
    EXPECT_EQ(root.mBox.mMax[2], 7.5f);
    ExpectConsistent(m);
}

TEST(SleepingTree, EighthRecordSplitsALeafFourAndFourAndDeletionsShrinkThenRebuild) {
    CollisionManager m(40);
    // Distinct x keys in shuffled order; x is the longest axis.
    auto bodies = SleepAll(m, {{7, 0, 0}, {2, 0, 0}, {5, 0, 0}, {0, 0, 0}, {6, 0, 0}, {1, 0, 0}, {4, 0, 0}});
    ASSERT_EQ(m.TreeNode(0).mKind, 2);
    bodies.push_back(std::make_unique<Body>(Vec3f{3, 0, 0}, 0.5f));
    ASSERT_EQ(m.AddObject(&bodies.back()->obj, 1, 0), 1);
    const CMgrTreeNode& root = m.TreeNode(0);
    ASSERT_EQ(root.mKind, 1);
    const CMgrTreeNode& left = m.TreeNode(root.mFirst);
    const CMgrTreeNode& right = m.TreeNode(root.mEnd);
    EXPECT_EQ(left.mEnd - left.mFirst, 4);
    EXPECT_EQ(right.mEnd - right.mFirst, 4);
    for (u16 i = left.mFirst; i < left.mEnd; ++i) EXPECT_LE(m.Record(i).x, 3.0f);
    for (u16 i = right.mFirst; i < right.mEnd; ++i) EXPECT_GT(m.Record(i).x, 3.0f);
    ExpectConsistent(m);

    // x = 0 leaves the left leaf of 4: it only shrinks (and its box refits).
    const u16 leftNode = root.mFirst;
    ASSERT_EQ(m.RemoveObject(&bodies[3]->obj), 1);
    EXPECT_EQ(m.TreeNode(0).mKind, 1);
    EXPECT_EQ(m.TreeNode(leftNode).mEnd - m.TreeNode(leftNode).mFirst, 3);
    EXPECT_EQ(m.TreeNode(leftNode).mBox.mMin[0], 0.5f);
    ExpectConsistent(m);

    // Now from a leaf of 3: the parent (the root) is rebuilt over 6 records.
    ASSERT_EQ(m.WakeUpObject(&bodies[1]->obj), 1);
    EXPECT_EQ(m.TreeNode(0).mKind, 2);
    EXPECT_EQ(m.TreeNode(0).mEnd - m.TreeNode(0).mFirst, 6);
    EXPECT_EQ(bodies[1]->obj.GetObjectStatus(), CMGR_AWAKE);
    ExpectConsistent(m);
}

TEST(SleepingTree, ARecordOutsideBothChildrenRebuildsTheWholeTree) {
    CollisionManager m(40);
    auto bodies =
        SleepAll(m, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}, {6, 0, 0}, {7, 0, 0}});
    ASSERT_EQ(m.TreeNode(0).mKind, 1);
    // Far above on y: y becomes the longest axis at the rebuild.
    bodies.push_back(std::make_unique<Body>(Vec3f{3.5f, 100, 0}, 0.5f));
    ASSERT_EQ(m.AddObject(&bodies.back()->obj, 1, 0), 1);
    const CMgrTreeNode& root = m.TreeNode(0);
    ASSERT_EQ(root.mKind, 1);
    EXPECT_EQ(root.mBox.mMax[1], 100.5f);
    ExpectConsistent(m);
}

TEST(SleepingTree, LongestAxisTiesGoToXThenY) {
    struct Case {
        Vec3f extent;
        int axis;
    };
    const Case cases[] = {{{2, 2, 1}, 0}, {{1, 2, 2}, 1}, {{1, 1, 3}, 2}, {{3, 1, 1}, 0}, {{1, 3, 1}, 1}};
    for (const Case& c : cases) {
        CollisionManager m(40);
        auto bodies = SleepAll(m, {{0, 0, 0}, c.extent});
        BBox3Opt box{};
        EXPECT_EQ(m.FindLongestAxisAndBBox(m.TreeNode(0).mFirst, m.TreeNode(0).mEnd, &box), c.axis)
            << c.extent.x << " " << c.extent.y << " " << c.extent.z;
        EXPECT_EQ(box.mMin[0], -0.5f);
        EXPECT_EQ(box.mMax[1], c.extent.y + 0.5f);
    }
}

TEST(SleepingTree, MedianPartitionPutsTheMedianAtItsIndex) {
    // Keys with repeats; after the call [lo, s) < median, s the median,
    // (s, hi] >= median.
    CollisionManager m(64);
    std::vector<Vec3f> centres;
    const float xs[] = {9, 3, 3, 7, 1, 8, 3, 2, 6, 6, 0, 5, 4};
    for (float x : xs) centres.push_back({x, 0, 0});
    auto bodies = SleepAll(m, centres);  // rebuilt into a tree already
    // Run the partition directly on the whole sleeping run.
    const int lo = m.MarkerA() + 1, hi = m.MarkerB() - 1;
    const int s = m.FindMedianAndPartitionX(lo, hi);
    std::vector<float> sorted(std::begin(xs), std::end(xs));
    std::sort(sorted.begin(), sorted.end());
    const float median = sorted[size_t(((lo + hi) >> 1) - lo)];
    EXPECT_EQ(m.Record(u16(s)).x, median);
    for (int i = lo; i < s; ++i) EXPECT_LT(m.Record(u16(i)).x, median);
    for (int i = s + 1; i <= hi; ++i) EXPECT_GE(m.Record(u16(i)).x, median);

    // Identical keys: the median comes first.
    CollisionManager same(64);
    auto equal = SleepAll(same, std::vector<Vec3f>(5, Vec3f{1, 1, 1}));
    EXPECT_EQ(same.FindMedianAndPartitionY(same.MarkerA() + 1, same.MarkerB() - 1), same.MarkerA() + 1);
}

// Identical centres make a chain of one-record left leaves; a small pool
// runs dry and the last leaf stays oversized instead of failing.
TEST(SleepingTree, AnEmptyNodePoolKeepsTheOversizedLeaf) {
    CollisionManager m(64);  // 32 nodes
    auto bodies = SleepAll(m, std::vector<Vec3f>(40, Vec3f{2, 2, 2}));
    // One far record pokes out of both children: the whole tree is rebuilt,
    // and the identical keys would need a chain of far more than 32 nodes.
    bodies.push_back(std::make_unique<Body>(Vec3f{50, 2, 2}, 0.5f));
    ASSERT_EQ(m.AddObject(&bodies.back()->obj, 1, 0), 1);
    ExpectConsistent(m, true, true);
    const u16 head = m.FreeNodeHead();
    EXPECT_TRUE(head == 0xFFFF || m.TreeNode(head).mFirst == 0xFFFF);
    int largest = 0;
    for (u16 i = u16(m.MarkerA() + 1); i < m.MarkerB(); ++i) {
        const CMgrTreeNode& leaf = m.TreeNode(u16(m.Record(i).mPlacement));
        largest = std::max(largest, leaf.mEnd - leaf.mFirst);
    }
    EXPECT_GT(largest, 7);
    // More records still file, and everything leaves again.
    for (int k = 0; k < 5; ++k) {
        bodies.push_back(std::make_unique<Body>(Vec3f{2, 2, 2}, 0.5f));
        ASSERT_EQ(m.AddObject(&bodies.back()->obj, 1, 0), 1);
        ExpectConsistent(m, true, true);
    }
    for (auto& b : bodies) {
        ASSERT_EQ(m.RemoveObject(&b->obj), 1);
        ExpectConsistent(m, true, true);
    }
    EXPECT_EQ(m.TreeNode(0).mKind, 2);
    EXPECT_EQ(m.FreeNodeHead(), 1);
}

TEST(SleepingTree, RandomAddsSleepsWakesAndRemovesKeepTheTreeSound) {
    CollisionManager m(400);
    std::vector<std::unique_ptr<Body>> bodies;
    u32 seed = 12345;
    auto rnd = [&seed](u32 n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    auto coord = [&] { return float(rnd(2000)) / 10.0f - 100.0f; };
    for (int op = 0; op < 5000; ++op) {
        const u32 kind = rnd(10);
        if (kind < 4 || bodies.size() < 4) {
            auto b =
                std::make_unique<Body>(Vec3f{coord(), coord() / 4, coord()}, 0.2f + float(rnd(50)) / 10.0f);
            const int mode = int(1 + rnd(3));
            if (m.AddObject(&b->obj, mode, mode == 2 ? int(rnd(1000)) : -1) == 1)
                bodies.push_back(std::move(b));
        } else {
            const size_t k = rnd(u32(bodies.size()));
            CollisionMgrObj& o = bodies[k]->obj;
            if (kind < 6) {
                ASSERT_EQ(m.PutObjectToSleep(&o, int(rnd(2)) ? -1 : int(rnd(500))), 1);
            } else if (kind < 8) {
                ASSERT_EQ(m.WakeUpObject(&o), 1);
            } else {
                ASSERT_EQ(m.RemoveObject(&o), 1);
                bodies.erase(bodies.begin() + long(k));
            }
        }
        ASSERT_NO_FATAL_FAILURE(ExpectConsistent(m, false)) << "op " << op;
        if (HasFailure()) FAIL() << "op " << op;
    }
}

}  // namespace collidemgr_test
