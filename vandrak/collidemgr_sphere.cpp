// Sphere-set queries: the overlapping pairs of the query record, sphere
// pairs on the EE, and sphere-versus-leaf jobs found by walking triangle
// trees (or replayed from the coherence cache) and tested by the VU0
// collision program, one leaf sent over DMA channel 0 per run of jobs.
#include <cstring>

#include "Ps2/collide.h"
#include "Ps2/vucodemgr.h"
#include "collidemgr.h"
#include "ps2/addr.h"
#include "ps2/dma_lib.h"
#include "ps2/dmac.h"
#include "ps2/vu.h"

using namespace MathLib;

namespace {

// Ends coherence lists and marks a missing tree child.
constexpr u16 kSphereNone = 0xFFFF;
constexpr float kWalkMargin = 0.021f;
constexpr float kOpenBox = 1.0e7f;
// Cannot clash with a real stack entry: its low half would be node 0xFFFF, which the walk's push
// refuses.
constexpr u32 kStackGuard = 0xFFFFFFFFu;

// Leaf numbers are node indices offset by the tree's base: with base 500, node 12 is leaf 512.
// ProcessSBJobs compares the number alone, so the ranges of different trees must not overlap.
u32 LeafPacket(const RTBTree& tree, u32 leafNumber) {
    const RTBTree::Node& n = tree.GetNodes()[leafNumber - tree.mLeafBase];
    return u32(n.mHigh) | u32(n.mLow) << 16;
}

}  // namespace

// Merges contacts with similar normals in place and returns the new end. Each group becomes the
// average of its normals, points and depths, so depths 0.2 and 0.4 give 0.3; the other fields stay
// those of the group's first contact.
CMgrCollision* CMgrCollisionDatabase::CleanUpCol(CMgrCollision* first, CMgrCollision* end) {
    for (CMgrCollision* r = first; r < end; ++r) {
        Vec3f n = r->mNormal, p = r->mPoint;
        float d = r->mDepth;
        int count = 1;
        for (CMgrCollision* k = r + 1; k < end;) {
            if (n.Dot(k->mNormal) > 0.95f) {
                n += k->mNormal;
                p += k->mPoint;
                d += k->mDepth;
                ++count;
                *k = *(end - 1);
                // The last record has just filled the gap, so k stays where it is to test it.
                // Order is not kept.
                --end;
            } else {
                ++k;
            }
        }
        if (count > 1) {
            const float inv = 1.0f / float(count);
            r->mNormal = n * inv;
            r->mPoint = p * inv;
            r->mDepth = d * inv;
        }
    }
    return end;
}

// Enters the object as a temporary record at index mN, so the pair code can treat it like a stored
// one. Callbacks and sphere pairs are handled during the pair loop; leaf jobs are gathered there
// and mostly tested after it, sorted by leaf. Returns the number of contacts, 0 for an object
// without spheres.
int CollisionManager::CollideSTreeWithWorld(CMgrCollisionDatabase* db, CollisionMgrObj* obj) {
    db->mCount = 0;
    if (!obj->mSpheres) return 0;
    AllocScratchMemory();
    mPairCount = 1;
    // AppendJob writes to this database when the job array fills in the middle of a walk.
    mQueryDb = db;

    CMgrInternalObj& q = QueryRecord();
    q.x = obj->mWorldCentre.x;
    q.y = obj->mWorldCentre.y;
    q.z = obj->mWorldCentre.z;
    q.r = obj->mRadius;
    q.mType = obj->mType;
    q.mOwner = obj;
    q.mPlacement = 0xFFFFFFFFu;
    q.mStatus = 255;
    q.mCoherenceHead = kSphereNone;
    q.mFlags = CMGR_HAS_SPHERES;
    // TraverseBTree finds the sphere object's record through this index, so it must be set before
    // any pair is processed.
    obj->mIndex = mN;

    PotentialColDetect_SingleAwake(q, short(mN));
    mJobCount = 0;
    for (u16 k = 1; k < mPairCount; ++k) ProcessOverlap(&mPairs[k], db);
    ProcessSBJobs(db);
    mJobCount = 0;
    // The query record is rebuilt by the next query: its headers go back to
    // the pool now.
    DeleteAllCoheranceNodes(q);
    mQueryDb = nullptr;
    return int(db->mCount);
}

void CollisionManager::PotentialColDetect_SingleAwake(const CMgrInternalObj& rec, short index) {
    for (u16 j = 0; j < mC; ++j) {
        const CMgrInternalObj& o = mRecords[j];
        if (!Interacts(o.mType, rec.mType) || ((o.mFlags | rec.mFlags) & CMGR_NO_PAIRS)) continue;
        const float dx = o.x - rec.x, dy = o.y - rec.y, dz = o.z - rec.z, rr = o.r + rec.r;
        // Compared squared to avoid a root, and touching counts: radii 1 and 2 at distance 3 give
        // 9 > 9, which is false, so the pair is kept.
        if (dx * dx + dy * dy + dz * dz > rr * rr) continue;
        // Slot 0 is unused, so the pairs fill 1 to kMaxPairs; overlaps found after that are left
        // out.
        if (mPairCount > kMaxPairs) return;  // the pair list is full
        mPairs[mPairCount++] = {j, u16(index)};
    }
}

// A callback replaces the built-in test, and the first object's wins if both have one. Otherwise
// the flags pick the method; tree walks only queue jobs, while sphere pairs write contacts at
// once.
void CollisionManager::ProcessOverlap(const Overlap* pair, CMgrCollisionDatabase* db) {
    const CMgrInternalObj& ra = mRecords[pair->mFirst];
    const CMgrInternalObj& rb = mRecords[pair->mSecond];
    CollisionMgrObj* a = ra.mOwner;
    CollisionMgrObj* b = rb.mOwner;
    if (a->mCallback) {
        a->mCallback(a, b);
        return;
    }
    if (b->mCallback) {
        b->mCallback(b, a);
        return;
    }
    // Value 1 stands for a tree and 2 for spheres, with the second record's value times 4. Spheres
    // against a tree give 2 + 4 = 6, so b's tree is walked with a's spheres; two trees without
    // spheres give 5 and do nothing.
    switch ((ra.mFlags + 4 * rb.mFlags) & 15) {
    case 6:
    case 7:
    case 14: TraverseBTree(b, a); break;
    case 9:
    case 11:
    case 13: TraverseBTree(a, b); break;
    case 10:
        // Ordering by address gives the same first and second object whichever way round the pair
        // was found.
        if (a->mSpheres < b->mSpheres)
            CollideSTreeWithSTree(a, b, db);
        else
            CollideSTreeWithSTree(b, a, db);
        break;
    case 15:
        // When both sides have trees and spheres, the larger one supplies the tree and the smaller
        // one the spheres.
        if (a->mTree->mBound.mRadiusSq > b->mTree->mBound.mRadiusSq)
            TraverseBTree(a, b);
        else
            TraverseBTree(b, a);
        break;
    default: break;
    }
}

void CollisionManager::CollideSTreeWithSTree(const CollisionMgrObj* a, const CollisionMgrObj* b,
                                             CMgrCollisionDatabase* db) const {
    for (int i = 0; i < a->mSpheres->mCount; ++i) {
        const STreeNode& sa = a->mSpheres->mNodes[i];
        for (int j = 0; j < b->mSpheres->mCount; ++j) {
            const STreeNode& sb = b->mSpheres->mNodes[j];
            const Vec3f d = sb.mWorldCentre.XYZ() - sa.mWorldCentre.XYZ();
            const float dist = d.Length();
            // Coinciding centres are skipped because they give no direction for the normal.
            if (!(dist <= sa.mDetectR + sb.mDetectR && dist > 0)) continue;
            if (db->mCount >= CMgrCollisionDatabase::kCapacity) return;
            const Vec3f n = d * (1.0f / dist);
            CMgrCollision& c = db->mRecords[db->mCount++];
            // The point lies on the second sphere's surface, on the side facing the first.
            c.mPoint = sb.mWorldCentre.XYZ() - n * sb.mR;
            c.mWord = (c.mWord & 0xFFFF) | 0xFFFF0000u;
            c.mNormal = n;
            // Detection uses mDetectR but depth uses mR, so depth can be negative: radii of 1,
            // detection radii of 1.25 and distance 2.2 give a contact of depth -0.2.
            c.mDepth = sa.mR + sb.mR - dist;
            c.mFirst = const_cast<CollisionMgrObj*>(a);
            // Here the field holds an address or 0, whereas a contact from a tree leaf holds a
            // 16-bit surface value.
            c.mFirstSurface = sa.mSurface ? ToAddr(sa.mSurface) : 0;
            c.mSecond = const_cast<CollisionMgrObj*>(b);
            c.mSecondSurface = sb.mSurface;
        }
    }
}

void CollisionManager::AppendJob(const CMgrSBJob& job) {
    if (mJobCount >= kMaxJobs) {
        // The job array is full: its jobs are tested now. The walk that
        // overflowed is not cached (part of its list is gone).
        if (mQueryDb) ProcessSBJobs(mQueryDb);
        mJobCount = 0;
        mWalkFlushed = true;
    }
    mJobs[++mJobCount] = job;
}

// Queues a job for each leaf of t that a sphere of s may touch. While all sphere centres stay
// inside the box cached with the last walk, the stored list is replayed; otherwise the tree is
// walked and the list and box are rebuilt.
void CollisionManager::TraverseBTree(const CollisionMgrObj* t, const CollisionMgrObj* s) {
    CMgrInternalObj& srec = mRecords[s->mIndex];
    const u16 tIndex = t->mIndex, sIndex = s->mIndex;
    const RTBTree& tree = *t->mTree;
    u16 h = mCoherenceEnabled ? FindHeadderIdx(srec, t->mSerial) : kSphereNone;
    const bool hadHeader = srec.mCoherenceHead != kSphereNone;
    srec.mFlags |= CMGR_COHERENCE;

    // A stack entry carries the spheres as a 16-bit mask, so kMaxLocalSpheres may not exceed 16.
    const int count =
        s->mSpheres->mCount < int(kMaxLocalSpheres) ? s->mSpheres->mCount : int(kMaxLocalSpheres);
    bool inside = h != kSphereNone;
    for (int k = 0; k < count; ++k) {
        const STreeNode& n = s->mSpheres->mNodes[k];
        const Vec3f c = n.mWorldCentre.XYZ().TransformPoint(t->mInvXform);
        float* local = mLocalSpheres + 4 * k;
        local[0] = c.x;
        local[1] = c.y;
        local[2] = c.z;
        local[3] = n.mR;
        if (inside) {
            const CMgr_BTC_Headder& hd = mCoherence[h].mHeader;
            for (int a = 0; a < 3; ++a)
                if (!(hd.mMin[a] <= c[a] && c[a] <= hd.mMax[a])) inside = false;
            // One centre outside the box makes the list useless, so its nodes go back now. The
            // header stays and is refilled after the walk. Only centres are checked, so a cached
            // list relies on the radii staying the same.
            if (!inside) FreeHeadderNodeList(mCoherence[h].mHeader);
        }
    }
    if (h != kSphereNone) mCoherence[h].mHeader.mUsed = 1;
    if (inside) {
        for (u16 n = mCoherence[h].mHeader.mFirstNode; n != kSphereNone; n = mCoherence[n].mNode.mNext) {
            const CMgr_BTC_Node& node = mCoherence[n].mNode;
            for (const CMgr_BTC_Entry& e : node.mEntries) {
                // A partly filled node ends with this marker; a full node has none and ends with
                // its last entry.
                if (e.mLeaf == 0xFFFFFFFFu) break;
                AppendJob({e.mLeaf, e.mSphere, 0, tIndex, sIndex});
            }
        }
        return;
    }

    // The full walk, narrowing the box the spheres may stay in.
    const Vec3f b = s->mWorldCentre.XYZ().TransformPoint(t->mInvXform);
    float lo[3] = {-kOpenBox, -kOpenBox, -kOpenBox}, hi[3] = {kOpenBox, kOpenBox, kOpenBox};
    mWalkFlushed = false;
    const u32 firstJob = mJobCount + 1;
    // The stack grows down from the array's end. The guard goes in first and stops the loop when
    // it comes back to the top.
    u32* sp = mTravStack + kMaxStack;
    *--sp = kStackGuard;
    *--sp = 0xFFFF0000u;  // node 0, every sphere
    const RTBTree::Node* nodes = tree.GetNodes();
    bool stackFull = false;
    // Pushing on a full stack drops the subtree and sets stackFull, which later keeps the
    // incomplete list out of the cache.
    auto push = [&](u16 node, u32 mask) {
        if (node == kSphereNone || !mask) return;
        if (sp == mTravStack) {
            stackFull = true;
            return;
        }
        *--sp = node | mask << 16;
    };
    while (*sp != kStackGuard) {
        const u32 entry = *sp++;
        const u16 node = u16(entry);
        const u32 mask = entry >> 16;
        const RTBTree::Node& n = nodes[node];
        const u32 axis = n.mWord & 3;
        if (axis == 3) {
            for (int k = 0; k < count; ++k)
                if (mask & (1u << k)) AppendJob({node + tree.mLeafBase, u16(k), 0, tIndex, sIndex});
            continue;
        }
        const float split = float(i32(n.mWord) >> 3) * (1.0f / 1024.0f);
        // A lone sphere can be sent down one side using the object's own centre and radius. Near
        // the plane this decides nothing and the per-sphere test below takes over.
        if (s->mSpheres->mCount < 2) {
            const float m = s->mRadius + kWalkMargin, c = b[int(axis)];
            if (c < split - m) {
                push(n.mLow, mask);
                if (split - m < hi[axis]) hi[axis] = split - m;
                continue;
            }
            if (c > split + m) {
                push(n.mHigh, mask);
                if (split + m > lo[axis]) lo[axis] = split + m;
                continue;
            }
        }
        u32 high = 0, low = 0;
        for (int k = 0; k < count; ++k) {
            const u32 bit = 1u << k;
            if (!(mask & bit)) continue;
            const float* local = mLocalSpheres + 4 * k;
            const float m = local[3] + kWalkMargin, c = local[axis];
            // Each choice narrows the box to where it would be made again. With the plane at 4 and
            // m = 0.5, a centre at 4.2 goes both ways and must stay within 3.5 to 4.5; at 5 it
            // goes high and lo becomes 4.5; at 3 it goes low and hi becomes 3.5. Spheres on
            // opposite sides can leave lo above hi, which forces a full walk next time.
            if (c > split - m) {
                high |= bit;
                if (c < split + m) {
                    low |= bit;
                    if (split - m > lo[axis]) lo[axis] = split - m;
                    if (split + m < hi[axis]) hi[axis] = split + m;
                } else if (split + m > lo[axis]) {
                    lo[axis] = split + m;
                }
            } else {
                low |= bit;
                if (split - m < hi[axis]) hi[axis] = split - m;
            }
        }
        push(n.mHigh, high);
        push(n.mLow, low);
    }
    // The jobs are already queued, so leaving here or on an empty pool costs only the caching.
    if (!mCoherenceEnabled) return;

    // Caching: a header (kept or new) and the walk's jobs in entry nodes.
    if (h == kSphereNone) {
        h = NewCoherenceElem();
        if (h == kSphereNone) return;
        if (!hadHeader) srec.mFlags &= u8(~CMGR_COHERENCE);
        mCoherence[h].mHeader.mNext = srec.mCoherenceHead;
        srec.mCoherenceHead = h;
    }
    CMgr_BTC_Headder& hd = mCoherence[h].mHeader;
    // Nothing is lost by this reset: a header that was found had its list freed when a centre left
    // the box.
    hd.mFirstNode = kSphereNone;
    hd.mKey = t->mSerial;
    hd.mUsed = 1;
    hd.mStatus = mRecords[tIndex].mStatus;
    for (int a = 0; a < 3; ++a) {
        hd.mMin[a] = lo[a];
        hd.mMax[a] = hi[a];
    }
    // A list that is not whole (jobs tested early, a stack that overflowed,
    // a pool that ran dry) is not kept: the empty box sends the next walk
    // the full way.
    bool whole = !mWalkFlushed && !stackFull;
    // link is where the next node's index goes: first the header, then the mNext of the node
    // before.
    u16* link = &hd.mFirstNode;
    CMgr_BTC_Node* node = nullptr;
    // Starting as if a node were full makes the first job allocate one. A walk that found no
    // leaves takes no node and is cached as an empty list with a valid box.
    int used = CMgr_BTC_Node::kEntries;
    for (u32 j = firstJob; whole && j <= mJobCount; ++j) {
        if (used == CMgr_BTC_Node::kEntries) {
            const u16 e = NewCoherenceElem();
            if (e == kSphereNone) {
                whole = false;
                break;
            }
            *link = e;
            node = &mCoherence[e].mNode;
            // The list is closed before the next allocation, so it can still be freed correctly if
            // the pool runs out there.
            node->mNext = kSphereNone;
            link = &node->mNext;
            used = 0;
        }
        node->mEntries[used++] = {mJobs[j].mLeaf, mJobs[j].mSphere, 0};
    }
    if (node && used < CMgr_BTC_Node::kEntries) node->mEntries[used].mLeaf = 0xFFFFFFFFu;
    if (!whole) {
        FreeHeadderNodeList(hd);
        for (int a = 0; a < 3; ++a) {
            // With the minimum above the maximum no centre can be inside.
            hd.mMin[a] = kOpenBox;
            hd.mMax[a] = -kOpenBox;
        }
    }
}

namespace {
u32 SphereSortKey(const CMgrSBJob& e) { return e.mLeaf; }
}  // namespace

void CollisionManager::SBJobs_DownHeap(unsigned int count, unsigned int k) const {
    HeapDown(mJobs, count, k, SphereSortKey);
}

void CollisionManager::SBJobs_HeapSort() const { HeapSortDescending(mJobs, mJobCount, SphereSortKey); }

// Adds contacts after those already in db. It does not reset mJobCount; the callers do that, or
// the same jobs would be tested again.
void CollisionManager::ProcessSBJobs(CMgrCollisionDatabase* db) {
    const u32 count = mJobCount;
    if (count == 0) return;
    if (count >= 3) SBJobs_HeapSort();
    if (gVU0CodeMgr) gVU0CodeMgr->SetMicroCode(gCollideMicrocodeID);
    sceDmaChan* chan = sceDmaGetChan(0);
    chan->chcr |= D_CHCR_TTE;
    u32 lastLeaf = 0xFFFFFFFFu;
    CMgrCollision* out = db->mRecords + db->mCount;
    CMgrCollision* const limit = db->mRecords + CMgrCollisionDatabase::kCapacity;
    for (u32 k = 1; k <= count; ++k) {
        const CMgrSBJob& job = mJobs[k];
        CollisionMgrObj* t = mRecords[job.mTreeRecord].mOwner;
        CollisionMgrObj* s = mRecords[job.mSphereRecord].mOwner;
        if (job.mLeaf != lastLeaf) {
            sceDmaSend(chan, FromAddr<const void>(LeafPacket(*t->mTree, job.mLeaf)));
            sceDmaSync(chan, 0, 0);
            lastLeaf = job.mLeaf;
            ++mSBLeavesSent;
        }
        const STreeNode& sphere = s->mSpheres->mNodes[job.mSphere];
        for (int r = 0; r < 4; ++r) Vu0WriteVf(kColVfXform + r, t->mXform.m[r]);
        // The register takes four floats, so this sends mR and the three values stored after it.
        // The two centres below go the same way, which ties these calls to the field layout of
        // STreeNode.
        Vu0WriteVf(kColVfRadii, &sphere.mR);
        Vu0WriteVf(kColVfPrevCentre, &sphere.mPrevWorldCentre.x);
        Vu0WriteVf(kColVfCentre, &sphere.mWorldCentre.x);
        Vu0CallMs(0);
        u32 n = Vu0ReadControl(kColViCount);
        if (n > collMaxCollide) n = collMaxCollide;
        CMgrCollision* first = out;
        // Contacts beyond the database's capacity are dropped.
        for (u32 c = 0; c < n && out < limit; ++c) {
            float q0[4], q1[4];
            // Each contact takes two quadwords, point with word and normal with depth, so contact
            // 3 is at collOutputBuf + 6 and + 7.
            const u8* mem = ps2::vu::Unit(0).Q(collOutputBuf + 2 * c);
            std::memcpy(q0, mem, 16);
            std::memcpy(q1, mem + 16, 16);
            out->mPoint = {q0[0], q0[1], q0[2]};
            // The fourth lane holds bits, not a number, so it is copied unchanged; its upper half
            // is the surface, 0x0012 for 0x00120007.
            std::memcpy(&out->mWord, &q0[3], 4);
            out->mNormal = {q1[0], q1[1], q1[2]};
            out->mDepth = q1[3];
            out->mFirst = t;
            out->mFirstSurface = out->mWord >> 16;
            out->mSecond = s;
            out->mSecondSurface = sphere.mSurface;
            ++out;
        }
        // Merging covers just this job's contacts, one sphere against one leaf, and moves out back
        // so that the freed slots are used again.
        if (mMergeContacts) out = CMgrCollisionDatabase::CleanUpCol(first, out);
    }
    db->mCount = u32(out - db->mRecords);
}
