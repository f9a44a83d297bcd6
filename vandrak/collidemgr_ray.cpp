// Batched ray casts: the job queue and tickets, the leaf search over every
// static, awake and sleeping record, and the tests of the listed leaves on
// VU0 (two-sided, nearest by ray parameter) or on the EE (one-sided, with a
// surface mask and the group's mode).
#include <cmath>
#include <cstring>

#include "Ps2/collide.h"
#include "Ps2/raycast.h"
#include "Ps2/vucodemgr.h"
#include "collidemgr.h"
#include "debugprint.h"
#include "ps2/addr.h"
#include "ps2/dma_lib.h"
#include "ps2/dmac.h"
#include "ps2/vu.h"

using namespace MathLib;

namespace {

// Marks both a missing child in a triangle tree and the bottom of a search stack, so no tree node
// can use this index.
constexpr u16 kNone = 0xFFFF;
constexpr float kProbeReach = 10000.0f;

// Scratch memory: the ray-leaf list from byte 0 (entry 0 unused), the two
// stacks in the last 4 KB, the sleeping-tree search from the top down and
// the triangle-tree walk below it.
constexpr u32 kRayStackArea = 12288;
// The list needs one entry more than its capacity because entry 0 stays unused. If it reached past
// kRayStackArea, PushRayLeaf would write over live stack entries.
static_assert((CollisionManager::kRayLeafCapacity + 1) * sizeof(CMgrRayLeaf) <= kRayStackArea);

// A triangle-tree node still to visit, with the stretch of the segment that lies in its cell, as
// parameters from 0 at the start to 1 at the end.
struct RayStackEntry {
    u16 mNode;
    u16 mPad;
    float mT0, mT1;
};
static_assert(sizeof(RayStackEntry) == 12);

// The segment a job searches and tests on the EE: the probe's runs from
// 10,000 above its start to 10,000 below.
void SearchSegment(const CMgr_RaycastJob& job, Vec3f* s, Vec3f* e) {
    if (job.mType.mGroup == kRayGroupProbe) {
        *s = job.mStart + Vec3f{0, kProbeReach, 0};
        *e = job.mStart - Vec3f{0, kProbeReach, 0};
    } else {
        *s = job.mStart;
        *e = job.mEnd;
    }
}

void WriteRows(const Matrix& m) {
    for (int r = 0; r < 4; ++r) Vu0WriteVf(kColVfXform + r, m.m[r]);
}

void WriteVec(int reg, const Vec3f& v) {
    const float q[4] = {v.x, v.y, v.z, 1.0f};
    Vu0WriteVf(reg, q);
}

}  // namespace

// With no code manager the ids stay as they were; the processing methods make the same check
// before they select a program.
void InitCollision() {
    printfRedirector("InitCollision:\n");
    if (!gVU0CodeMgr) return;
    gCollideMicrocodeID = gVU0CodeMgr->AssignIdForMicroCode(Setup_Col_DMA_Start, Setup_Col_DMA_End);
    gRaycastMicrocodeID = gVU0CodeMgr->AssignIdForMicroCode(Setup_Ray_DMA_Start, Setup_Ray_DMA_End);
}

// Projects the centre on the ray, clamps it to the segment and compares squared distances. dir
// must have unit length, or be zero for a point. From the origin along x with length 10, a centre
// at (12, 1, 0) clamps t to 10 and gives 4 + 1 = 5, so r = 2 misses and r = 3 hits.
bool CMgrInternalObj::Overlaps(const CMgr_RaycastJob& job, const Vec3f& dir, float length) const {
    if (!Interacts(mType, job.mType)) return false;
    const Vec3f c{x, y, z};
    float t = (c - job.mStart).Dot(dir);
    if (t < 0) t = 0;
    if (t > length) t = length;
    return (c - (job.mStart + dir * t)).LengthSq() <= r * r;
}

// Separating-axis test of a box against a segment, both held as a centre and half sizes: the two
// are apart as soon as one axis shows a gap between them.
bool BBox3Opt::Overlaps(const CMgr_RaycastJob& job, const Vec3f& dir, float length) const {
    const float h = length * 0.5f;
    const Vec3f m = job.mStart + dir * h;
    const Vec3f c{(mMin[0] + mMax[0]) * 0.5f, (mMin[1] + mMax[1]) * 0.5f, (mMin[2] + mMax[2]) * 0.5f};
    const Vec3f e{(mMax[0] - mMin[0]) * 0.5f, (mMax[1] - mMin[1]) * 0.5f, (mMax[2] - mMin[2]) * 0.5f};
    const Vec3f t = c - m;
    const Vec3f ad{std::fabs(dir.x), std::fabs(dir.y), std::fabs(dir.z)};
    if (std::fabs(t.x) > e.x + h * ad.x || std::fabs(t.y) > e.y + h * ad.y || std::fabs(t.z) > e.z + h * ad.z)
        return false;
    // The other axes are the cross products of dir with the box axes. The segment has no extent
    // along them, so just the box sizes appear. With a zero dir these tests become 0 > 0, and the
    // face tests alone decide, as for a point.
    if (std::fabs(t.y * dir.z - t.z * dir.y) > e.y * ad.z + e.z * ad.y) return false;
    if (std::fabs(t.z * dir.x - t.x * dir.z) > e.x * ad.z + e.z * ad.x) return false;
    if (std::fabs(t.x * dir.y - t.y * dir.x) > e.x * ad.y + e.y * ad.x) return false;
    return true;
}

// The ticket holds the batch number above bit 10 and the slot below it, so RAY_JOB_COUNT may not
// exceed 1024. Slot 4 of batch 3 gives 3 * 1024 + 4 = 3076. A full queue returns 0 and stores
// nothing.
unsigned int CollisionManager::SubmitRaycastJob(const CMgr_RaycastJob& job) {
    if (mRayQueued >= RAY_JOB_COUNT) return 0;
    CMgr_RaycastJob& slot = mRayJobs[mRayQueued];
    slot = job;
    // Results are reset after the copy, so whatever the caller left in these two fields cannot
    // pass for a hit.
    slot.mHitValue = kRayNoHit;
    slot.mHitCount = 0;
    return (mRayBatch << 10) + mRayQueued++;
}

// A ticket is good for the batch processed last, whose number is one below mRayBatch; the mask
// keeps the 22 bits that survive the ticket's shift. The pointer leads into the queue itself, so
// results must be read before new jobs are submitted over the same slots.
CMgr_RaycastJob* CollisionManager::GetRaycastResults(unsigned int ticket) {
    const u32 index = ticket & 0x3FF;
    if ((ticket >> 10) != ((mRayBatch - 1) & 0x3FFFFF) || index >= mRayPublished) return nullptr;
    return &mRayJobs[index];
}

// The search fills the leaf list and may test part of it early; the second call tests what is
// left. Only then is the batch published and the queue opened again from slot 0.
void CollisionManager::ProcessRaycastJobs() {
    mRayLeaves = reinterpret_cast<CMgrRayLeaf*>(ps2::g_scratchpad);
    mRayLeafCount = 0;
    RayJobsSubmit();
    RayJobsProcess();
    mRayPublished = mRayQueued;
    mRayQueued = 0;
    mRayLeafCount = 0;
}

void CollisionManager::PushRayLeaf(u32 packet, u16 job, u16 record) {
    if (mRayLeafCount >= kRayLeafCapacity) {
        // A full list is tested now and emptied; every mode gives the same
        // result whatever the order of its entries.
        RayJobsProcess();
        // RayJobsProcess is const and leaves the count alone, so the list has to be emptied here
        // or its entries would be tested twice.
        mRayLeafCount = 0;
    }
    mRayLeaves[++mRayLeafCount] = {packet, job, record};
}

// Culls records by their spheres first and walks triangle trees just for those the segment
// touches. Records below mA and between mB and mC are scanned in order; the ones between those
// ranges are reached through mNodes.
void CollisionManager::RayJobsSubmit() {
    u16* const top = reinterpret_cast<u16*>(ps2::g_scratchpad + sizeof(ps2::g_scratchpad)) - 1;
    mRayStackLimit = reinterpret_cast<u16*>(ps2::g_scratchpad + kRayStackArea);
    for (u16 i = 0; i < mRayQueued; ++i) {
        const CMgr_RaycastJob& job = mRayJobs[i];
        Vec3f dir = job.mEnd - job.mStart;
        const float length = dir.Length();
        // A job whose start and end coincide would divide by zero here. Its zero direction turns
        // the overlap tests into point tests.
        dir = length > 0 ? dir * (1.0f / length) : Vec3f{0, 0, 0};
        // No sleeping-tree search is in progress for these records, so the triangle walk may use
        // the stack area from its very top.
        for (u16 r = 0; r < mA; ++r)
            if (mRecords[r].Overlaps(job, dir, length)) RayTreeTraverse(i, r, top);
        for (u16 r = u16(mB + 1); r < mC; ++r)
            if (mRecords[r].Overlaps(job, dir, length)) RayTreeTraverse(i, r, top);
        // No sleeping records: the tree is not read at all, not even its root.
        if (mB == mA + 1) continue;

        // The sleeping records through their tree, right child first.
        u16* sp = top;
        *sp = kNone;
        *--sp = 0;
        while (*sp != kNone) {
            const CMgrTreeNode& n = mNodes[*sp++];
            if (n.mKind == 2) {
                // The triangle walk starts below sp, because the entries from sp upwards are
                // sleeping nodes still to be visited.
                for (u16 r = n.mFirst; r < n.mEnd; ++r)
                    if (mRecords[r].Overlaps(job, dir, length)) RayTreeTraverse(i, r, sp);
                continue;
            }
            for (u16 child : {n.mFirst, n.mEnd}) {
                if (!mNodes[child].mBox.Overlaps(job, dir, length)) continue;
                // Another push would run into the leaf list's area. The child is skipped, so its
                // records are not searched for this job, and the flag keeps the message from
                // repeating.
                if (sp - 1 < mRayStackLimit) {
                    if (!mRayStackWarned) printfRedirector("Ray search stack full\n");
                    mRayStackWarned = true;
                    continue;
                }
                *--sp = child;
            }
        }
    }
    // From here on, new submissions get the next number and the tickets of the jobs just searched
    // match mRayBatch - 1, as GetRaycastResults expects.
    ++mRayBatch;
}

// Walks one owner's split-plane tree with the segment moved into the tree's space, clipping its
// parameter range at each plane. Parameters stay valid across the transform, so each leaf reached
// is listed without its triangles being looked at.
void CollisionManager::RayTreeTraverse(unsigned short jobIndex, unsigned short record,
                                       unsigned short* stackTop) {
    const CollisionMgrObj* owner = mRecords[record].mOwner;
    const RTBTree* tree = owner ? owner->mRayTree : nullptr;
    if (!tree) return;
    const CMgr_RaycastJob& job = mRayJobs[jobIndex];
    Vec3f ws, we;
    SearchSegment(job, &ws, &we);
    const Vec3f s = ws.TransformPoint(owner->mInvXform);
    const Vec3f e = we.TransformPoint(owner->mInvXform);
    const Vec3f d = e - s;
    float inv[3];
    // A nearly flat component gets 0 in place of a huge or infinite inverse. The ends then lie
    // within 0.000001 of the start on that axis, so ts matters only when the plane is that close
    // too.
    for (int a = 0; a < 3; ++a) inv[a] = std::fabs(d[a]) > 0.000001f ? 1.0f / d[a] : 0.0f;

    // Entries grow down from the top, rounded down to 4 bytes; the bottom is
    // the end of the ray-leaf list's area.
    u8* topByte = reinterpret_cast<u8*>(stackTop);
    // Called with the last u16 of a 16 KB scratchpad, offset 16382 rounds down to 16380 and the
    // first 12-byte entry sits at 16368.
    topByte -= (topByte - ps2::g_scratchpad) & 3;
    RayStackEntry* const base = reinterpret_cast<RayStackEntry*>(topByte) - 1;
    RayStackEntry* const limit = reinterpret_cast<RayStackEntry*>(mRayStackLimit);
    RayStackEntry* sp = base;
    sp->mNode = kNone;
    auto push = [&](u16 node, float t0, float t1) {
        if (node == kNone) return;
        if (sp - 1 < limit) {
            if (!mRayStackWarned) printfRedirector("Ray search stack full\n");
            mRayStackWarned = true;
            return;
        }
        *--sp = {node, 0, t0, t1};
    };
    push(0, 0.0f, 1.0f);
    const RTBTree::Node* nodes = tree->GetNodes();
    while (sp->mNode != kNone) {
        const RayStackEntry cur = *sp++;
        const RTBTree::Node& n = nodes[cur.mNode];
        const u32 axis = n.mWord & 3;
        if (axis == 3) {
            // The low two bits select axis 0 to 2, and 3 marks a leaf, whose child fields hold the
            // halves of a packet address: mLow 0x0012 and mHigh 0x3400 give 0x00123400.
            PushRayLeaf(u32(n.mHigh) | u32(n.mLow) << 16, jobIndex, record);
            continue;
        }
        // The split is signed fixed point in steps of 1/1024 above bit 3. A plane at 1.5 on axis 1
        // is stored as 1536 * 8 + 1 = 12289, and the shift gives 1536 back; the cast to signed
        // keeps negative planes negative.
        const float split = float(i32(n.mWord) >> 3) * (1.0f / 1024.0f);
        const float f = split - s[int(axis)];
        const float d0 = cur.mT0 * d[int(axis)], d1 = cur.mT1 * d[int(axis)];
        const float ts = f * inv[axis];
        // Both ends are on the high side. The low child is visited as well when an end is within
        // 0.001 of the plane, so rounding cannot lose a triangle lying on it.
        if (f <= d0 && f <= d1) {
            if (d0 < f + 0.001f || d1 < f + 0.001f) push(n.mLow, cur.mT0, cur.mT1);
            push(n.mHigh, cur.mT0, cur.mT1);
        } else if (f <= d0) {
            push(n.mLow, ts, cur.mT1);
            push(n.mHigh, cur.mT0, ts);
        } else if (f <= d1) {
            // The near part is pushed last and so visited first. With start 0, direction 10 and a
            // plane at 4, ts is 0.4: low gets 0 to 0.4, high gets 0.4 to 1.
            push(n.mHigh, ts, cur.mT1);
            push(n.mLow, cur.mT0, ts);
        } else {
            if (f - 0.001f <= d0 || f - 0.001f <= d1) push(n.mHigh, cur.mT0, cur.mT1);
            push(n.mLow, cur.mT0, cur.mT1);
        }
    }
}

namespace {
u32 SortKey(const CMgrRayLeaf& e) { return e.mPacket; }
}  // namespace

void CollisionManager::RayJobs_DownHeap(unsigned int count, unsigned int k) const {
    HeapDown(mRayLeaves, count, k, SortKey);
}

// Sorting by packet address brings equal packets together, which lets RayJobsProcess send a leaf
// once for a whole run of jobs.
void CollisionManager::RayJobs_HeapSort() const { HeapSortDescending(mRayLeaves, mRayLeafCount, SortKey); }

namespace {

// The packet address of the leaf whose cell holds the local point (a point
// on a split belongs to the high side); 0 when that cell is empty.
u32 LeafAt(const RTBTree& tree, const Vec3f& p) {
    const RTBTree::Node* nodes = tree.GetNodes();
    u16 node = 0;
    for (;;) {
        const RTBTree::Node& n = nodes[node];
        const u32 axis = n.mWord & 3;
        if (axis == 3) return u32(n.mHigh) | u32(n.mLow) << 16;
        const float split = float(i32(n.mWord) >> 3) * (1.0f / 1024.0f);
        node = p[int(axis)] >= split ? n.mHigh : n.mLow;
        if (node == kNone) return 0;
    }
}

// The EE test of one leaf's strip in main memory for a masked job.
void TestStripOnEE(CMgr_RaycastJob& job, const CollisionMgrObj* owner, u32 packet) {
    u32 tag[2];
    std::memcpy(tag, FromAddr<const u8>(packet), 8);
    // The strip the packet's first tag refers to, never read past the
    // tag's quadword count nor past a strip's most vertices.
    u32 vertices = tag[0] & 0xFFFF;
    if (vertices > collStripMax) vertices = collStripMax;
    const u8* strip = FromAddr<const u8>(tag[1]);

    Vec3f s, e;
    SearchSegment(job, &s, &e);
    const Vec3f d = e - s;
    float best2 = job.mHitValue * job.mHitValue;
    Vec3f k0{}, k1{};
    for (u32 i = 0; i < vertices; ++i) {
        float xyz[3];
        u32 word;
        std::memcpy(xyz, strip + 16 * i, 12);
        std::memcpy(&word, strip + 16 * i + 12, 4);
        // Strip vertices are stored in the owner's space; moving them to world space lets the
        // segment, the hit point and the normal stay there.
        const Vec3f k2 = Vec3f{xyz[0], xyz[1], xyz[2]}.TransformPoint(owner->mXform);
        const bool more = word & kVtxMore;
        // The mask excludes surfaces: one shared bit is enough to skip the triangle, so mask
        // 0x0006 drops surface 0x0004 and keeps 0x0001.
        if (i >= 2 && (word & kVtxCompletes) && !((word >> 16) & job.mSurfaceMask)) {
            const bool anti = word & kVtxAnticlockwise;
            // Strip winding alternates. For an anticlockwise triangle the operands are swapped to
            // flip the normal, and two corners are swapped below so that the edge loop agrees with
            // it.
            const Vec3f n = anti ? (k1 - k2).Cross(k0 - k1) : (k1 - k0).Cross(k2 - k1);
            const float dS = n.Dot(s - k1), dE = n.Dot(e - k1);
            const Vec3f* p[3] = {&k0, &k1, &k2};
            if (anti) std::swap(p[1], p[2]);
            bool crosses = dS * dE <= 0;
            for (int q = 0; q < 3 && crosses; ++q) {
                const Vec3f& from = *p[q];
                const Vec3f& to = *p[(q + 1) % 3];
                // This makes the test one-sided. For corners (0,0,0), (1,0,0), (0,1,0), a segment
                // going down from (0.2, 0.2, 1) by 2 gives -0.4 for the first edge and passes; one
                // going up from below gives +0.4 and is rejected.
                if ((to - from).Cross(s - from).Dot(d) > 0.000001f) crosses = false;
            }
            if (crosses) {
                switch (job.mType.mGroup) {
                case kRayGroupCount:
                    // A triangle lies in every leaf its cell overlaps: a
                    // crossing counts in the leaf that holds its point.
                    if (dS > 0 && dS != dE) {
                        const Vec3f hit = (s + d * (dS / (dS - dE))).TransformPoint(owner->mInvXform);
                        if (LeafAt(*owner->mRayTree, hit) == packet) ++job.mHitCount;
                    }
                    break;
                case kRayGroupVisible: job.mHitCount = 1; return;
                case kRayGroupProbe: {
                    // The highest surface at or below the start.
                    if (dS > 0 && dS != dE) {
                        const Vec3f hit = s + d * (dS / (dS - dE));
                        const float h = hit.y - job.mStart.y;
                        // With the start at height 5, surfaces at 7, 3 and 1 give h of 2, -2 and
                        // -4: the first is rejected and -2 wins. The first hit needs its own check
                        // because h is compared upwards.
                        if (h <= 0 && (job.mHitValue == kRayNoHit || h > job.mHitValue)) {
                            job.mHitSurface = u16(word >> 16);
                            job.mHitCount = 1;
                            job.mHitPoint = hit;
                            job.mHitValue = h;
                            job.mHitNormal = n.Normalised();
                        }
                    }
                    break;
                }
                default: {
                    // Equal distances mean the segment runs parallel to the plane, and the
                    // division below would be by zero. Otherwise dS = 3 and dE = -1 put the hit at
                    // 0.75 of the segment.
                    if (dS == dE) break;
                    const Vec3f v = d * (dS / (dS - dE));
                    if (v.LengthSq() <= best2) {
                        best2 = v.LengthSq();
                        job.mHitSurface = u16(word >> 16);
                        job.mHitCount = 1;
                        job.mHitObject = const_cast<CollisionMgrObj*>(owner);
                        job.mHitPoint = s + v;
                        // This is a world distance, while the VU0 path stores the ray parameter in
                        // the same field.
                        job.mHitValue = v.Length();
                        job.mHitNormal = n.Normalised();
                    }
                    break;
                }
                }
            }
        }
        k0 = k1;
        k1 = k2;
        if (!more) return;
    }
}

}  // namespace

void CollisionManager::RayJobsProcess() const {
    const u32 count = mRayLeafCount;
    if (count == 0) return;
    // Two entries need no sort: equal packets are neighbours in either order.
    if (count >= 3) RayJobs_HeapSort();
    if (gVU0CodeMgr) gVU0CodeMgr->SetMicroCode(gRaycastMicrocodeID);
    sceDmaChan* chan = sceDmaGetChan(0);
    chan->chcr |= D_CHCR_TTE;
    u32 lastSent = 0;
    for (u32 k = 1; k <= count; ++k) {
        const CMgrRayLeaf& entry = mRayLeaves[k];
        CMgr_RaycastJob& job = mRayJobs[entry.mJob];
        const CollisionMgrObj* owner = mRecords[entry.mRecord].mOwner;
        if (job.mSurfaceMask) {
            TestStripOnEE(job, owner, entry.mPacket);
            continue;
        }
        if (job.mType.mGroup == kRayGroupVisible && job.mHitValue < kRayNoHit) continue;
        if (entry.mPacket != lastSent) {
            sceDmaSend(chan, FromAddr<const void>(entry.mPacket));
            // The program reads the leaf from VU0 memory, so the transfer must be finished before
            // it is started.
            sceDmaSync(chan, 0, 0);
            lastSent = entry.mPacket;
            const_cast<CollisionManager*>(this)->mRayLeavesSent++;
        }
        WriteRows(owner->mXform);
        WriteVec(kRayVfStart, job.mStart);
        WriteVec(kRayVfEnd, job.mEnd);
        Vu0CallMs(0);
        if (Vu0ReadControl(kColViCount) == 0) continue;
        float point[4], normal[4];
        Vu0ReadVf(kRayVfPoint, point);
        Vu0ReadVf(kRayVfNormal, normal);
        u32 tBits, word;
        std::memcpy(&tBits, &normal[3], 4);
        std::memcpy(&word, &point[3], 4);
        // The all-ones pattern is not a usable number and would fail the comparison below, so it
        // counts as a hit at the very start.
        const float t = tBits == 0xFFFFFFFFu ? 0.0f : normal[3];
        if (t < job.mHitValue) {
            job.mHitPoint = {point[0], point[1], point[2]};
            job.mHitSurface = u16(word >> 16);
            job.mHitNormal = {normal[0], normal[1], normal[2]};
            job.mHitValue = t;
            job.mHitObject = owner ? const_cast<CollisionMgrObj*>(owner) : nullptr;
        }
        // On this path the field is a flag, set even when the new hit is farther than the one
        // kept.
        job.mHitCount = 1;
    }
}
