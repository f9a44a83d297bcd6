/*
 * Files collision objects in one flat record table where a record's position gives its state:
 * static records, marker A, sleeping records, marker B, awake records, marker C, then free slots.
 * Adding, removing, sleeping and waking move a record between these runs, and MoveInternalObject
 * repairs the markers, owner indices, awake arrays and leaf ranges that the shift disturbs.
 * Sleeping records are grouped by a box tree whose leaves cover consecutive slots, awake ones are
 * listed in two arrays keyed on their low x and z edges, and a heap orders timed wake-ups. Objects
 * report shape and transform changes to their manager.
 */
#include "collidemgr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "debugprint.h"
#include "ps2/addr.h"

using namespace MathLib;

CMgrObjType gCol_RayCast_Type = {0x20, 3, 0xFFFF};
CMgrObjType gCol_VisCheck_Type = {0x20, 3, 0xFFFE};
CMgrObjType gCol_RayFFTriCount_Type = {0x20, 3, 0xFFFD};

u32 RTBTree::sgNodeAdjustAcc = 0;

int gCollideMicrocodeID = -1;
int gRaycastMicrocodeID = -1;

// Three of the 2000 records are the run markers, so AddObject accepts at most 1997 objects here.
CollisionManager colideMgr(2000);

// ---------------------------------------------------------------------------
// Collision trees from WAD images

bool CheckCollisionTree(const u8* image, u32 size, const void* tree) {
    const u32 base = ToAddr(image);
    // The image offset of a console address of n bytes inside the image.
    auto inside = [base, size](u32 addr, u32 n, u32* offset) {
        // Comparing offsets rather than end addresses avoids wrap-around. With size 100 and n 32,
        // offset 68 passes and 69 fails; n > size is tested first so that size - n cannot drop
        // below zero.
        if (addr < base || n > size || addr - base > size - n) return false;
        *offset = addr - base;
        return true;
    };
    auto word = [image](u32 offset) {
        u32 v;
        std::memcpy(&v, image + offset, 4);
        return v;
    };
    u32 rec;
    if (!inside(ToAddr(tree), sizeof(RTBTree), &rec)) return false;
    u32 nodes;
    if (!inside(word(rec), sizeof(RTBTree::Node), &nodes)) return false;
    // The number of whole nodes that fit between the root and the end of the image. It is an upper
    // bound for checking child indices, not the size of the tree.
    const u32 nodeCount = (size - nodes) / sizeof(RTBTree::Node);
    std::vector<bool> seen(nodeCount);
    std::vector<u32> stack{0};
    while (!stack.empty()) {
        const u32 i = stack.back();
        stack.pop_back();
        // Rejecting a second visit rules out cycles and shared children, and it bounds the walk to
        // one pass over the nodes that fit.
        if (i >= nodeCount || seen[i]) return false;
        seen[i] = true;
        const u32 at = nodes + i * u32(sizeof(RTBTree::Node));
        const u32 w = word(at), children = word(at + 4);
        // Both low bits set mean a leaf, whose second word is a packet address. Any other value is
        // an inner node, whose second word packs two 16-bit child indices with 0xFFFF for an
        // absent child.
        if ((w & 3) != 3) {
            for (u32 child : {children & 0xFFFF, children >> 16})
                if (child != 0xFFFF) stack.push_back(child);
            continue;
        }
        u32 packet, strip;
        if (!inside(children, 32, &packet) || (packet & 15)) return false;
        const u32 tag = word(packet), vifFirst = word(packet + 8), unpack = word(packet + 12);
        // The DMA tag keeps its quadword count in the low 16 bits; the UNPACK code keeps its
        // vector count in bits 16 to 23 and its target address in the low 10 bits. A strip of 12
        // quadwords unpacked to address 8 ends at 20, well within the limit of 220.
        const u32 qwc = tag & 0xFFFF, num = (unpack >> 16) & 0xFF, addr = unpack & 0x3FF;
        // Tag id 3 is a ref: the data lies at the address in the next word, which is why that
        // address is then checked for qwc * 16 bytes.
        if ((tag >> 28 & 7) != 3 || qwc == 0 || qwc > 220) return false;
        if (!inside(word(packet + 4), qwc * 16, &strip) || (strip & 15)) return false;
        // Clearing bit 0x10 accepts UNPACK V4-32 with or without masking, 0x7C or 0x6C. One such
        // vector is one quadword, so num must equal qwc or the transfer and the unpack would
        // disagree on length.
        if (vifFirst != 0 || (unpack >> 24 & ~0x10u) != 0x6C || num != qwc || addr + num > 220) return false;
        // The second tag must have id 7, end, so that the chain stops after this one strip.
        if ((word(packet + 16) >> 28 & 7) != 7) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Sphere sets

STreeNode::STreeNode(const Vec4f& centre, float r, const SurfaceDescriptor* surface)
    : mCentre(centre),
      mR(r),
      mDetectR(r + 0.4f),
      mR2(r),
      mDetectR2(r + 0.4f),
      mPrevWorldCentre(centre.x, centre.y, centre.z, 1.0f),
      mWorldCentre(centre.x, centre.y, centre.z, 1.0f),
      mSurface(surface),
      mTag(0xFFFFFFFFu),
      mZero{0, 0} {}

// Merges the node spheres one by one starting from node 0, so the set must hold at least one node.
// It works on the local centres, so the bound stays in object space and UpdateBoundingSphere
// transforms it later.
void STree::CalcMinBSphere() {
    const STreeNode& n0 = mNodes[0];
    mBound = {n0.mCentre.XYZ(), n0.mR * n0.mR, n0.mR};
    for (int i = 1; i < mCount; ++i) {
        const STreeNode& n = mNodes[i];
        mBound = mBound.Combine(BSphere{n.mCentre.XYZ(), n.mR * n.mR, n.mR});
    }
}

// Although const, this rewrites the nodes' world centres. Each call turns the current centre into
// the previous one, so a second call within the same step loses the position the step started
// from.
void STree::SetXForm(const Matrix& m) const {
    for (int i = 0; i < mCount; ++i) {
        STreeNode& n = mNodes[i];
        n.mPrevWorldCentre = n.mWorldCentre;
        n.mWorldCentre = n.mCentre * m;
        n.mWorldCentre.w = 1.0f;
    }
}

// ---------------------------------------------------------------------------
// Sleeping-tree boxes

void BBox3Opt::Add(const Vec3f& p) {
    const float v[3] = {p.x, p.y, p.z};
    for (int a = 0; a < 3; ++a) {
        // The else relies on min not exceeding max: a point below the minimum cannot also be above
        // the maximum. An inverted box would not be filled correctly from one point.
        if (v[a] < mMin[a])
            mMin[a] = v[a];
        else if (v[a] > mMax[a])
            mMax[a] = v[a];
    }
}

// Both sides are tested independently because one sphere can stick out of each: a box from 0 to 1
// with a sphere at 0.5 of radius 1 becomes -0.5 to 1.5.
void BBox3Opt::Add(const CMgrInternalObj& rec) {
    const float c[3] = {rec.x, rec.y, rec.z};
    for (int a = 0; a < 3; ++a) {
        if (c[a] - rec.r < mMin[a]) mMin[a] = c[a] - rec.r;
        if (c[a] + rec.r > mMax[a]) mMax[a] = c[a] + rec.r;
    }
}

// Touching a face counts as inside: a sphere at 1 with radius 1 fits a box that begins at 0.
bool BBox3Opt::ObjectInsideNode(const CMgrInternalObj& rec) const {
    const float c[3] = {rec.x, rec.y, rec.z};
    for (int a = 0; a < 3; ++a)
        if (c[a] - rec.r < mMin[a] || c[a] + rec.r > mMax[a]) return false;
    return true;
}

namespace {

BBox3Opt SphereBox(const CMgrInternalObj& rec) {
    return {{rec.x - rec.r, rec.y - rec.r, rec.z - rec.r}, {rec.x + rec.r, rec.y + rec.r, rec.z + rec.r}};
}

constexpr u16 kNone = 0xFFFF;

}  // namespace

// ---------------------------------------------------------------------------
// The manager

u32 CollisionManager::ScratchBytes(u32 n) { return (n + 1) + 4 * (((n - 1) * n) / 64 + 1) + 19984; }

CollisionManager::CollisionManager(unsigned short maxObjects) : mN(maxObjects) {
    // One record more than the table: the record a query builds for its own
    // sphere set, so it never shares a slot with the table's last record.
    mRecordStore = std::make_unique<CMgrInternalObj[]>(size_t(mN) + 1);
    mRecords = mRecordStore.get();
    for (u32 i = 0; i <= mN; ++i)
        mRecords[i] = {0, 0, 0, 0, {0, 0, 0}, nullptr, 0xFFFFFFFFu, 0, CMGR_FREE, kNone};
    // Slots 0, 1 and 2 hold the markers side by side, so all three runs start empty. The root leaf
    // below starts as the empty range at 1, the slot of marker B.
    for (u16 i = 0; i < 3 && i < mN; ++i)
        mRecords[i] = {0, 0, 0, 0, {0, 0, 0}, nullptr, 0x0000FFFFu, 0, CMGR_SENTINEL, kNone};

    const u16 nodeCount = u16(mN / 2 > 0 ? mN / 2 : 1);
    mNodes = std::make_unique<CMgrTreeNode[]>(nodeCount);
    mNodes[0] = {{{0, 0, 0}, {0, 0, 0}}, 2, kNone, 1, 1};
    // Spare nodes form a free list linked through mFirst. Node 0 is the root and stays off that
    // list.
    for (u16 i = 1; i < nodeCount; ++i)
        mNodes[i] = {{{0, 0, 0}, {0, 0, 0}}, 0, kNone, u16(i + 1 < nodeCount ? i + 1 : kNone), 0};
    mFreeNode = nodeCount > 1 ? 1 : kNone;

    mWakeHeap = std::make_unique<CMgrWakeEntry[]>(size_t(mN) + 1);
    for (u32 i = 0; i <= mN; ++i) mWakeHeap[i] = {0, nullptr};

    mAwakeBlock = std::make_unique<CMgrAwakeEntry[]>(2 * (size_t(mN) + 1));
    mAwakeX = mAwakeBlock.get();
    mAwakeZ = mAwakeX + mN + 1;
    for (CMgrAwakeEntry* arr : {mAwakeX, mAwakeZ}) {
        // Entry 0 holds the low sentinel and real entries start at 1, so the insert and remove
        // helpers are handed the array plus one and count positions from there.
        arr[0] = {MIN_SENTINEL_KEY_VALUE, 0};
        for (u32 i = 1; i <= mN; ++i) arr[i] = {MAX_SENTINEL_KEY_VALUE, kNone};
    }

    mCoherence = std::make_unique<CMgrCoherenceElem[]>(size_t(mN) + 1);
    for (u32 i = 0; i <= mN; ++i) mCoherence[i].mFreeNext = u16(i < mN ? i + 1 : kNone);
    mCoherenceFree = 0;
    AllocScratchMemory();

    mRayJobs = std::make_unique<CMgr_RaycastJob[]>(RAY_JOB_COUNT);
    // For 2000 objects this comes to 271861 bytes. The middle term of ScratchBytes works out at
    // one bit for each unordered pair of n objects, in 32-bit words.
    mScratchSize = ScratchBytes(mN);
    mScratch = std::make_unique<u8[]>(mScratchSize);
}

CollisionManager::~CollisionManager() = default;

// ---------------------------------------------------------------------------
// The coherence pool

u16 CollisionManager::NewCoherenceElem() {
    // Returns kNone when the pool is exhausted, so a caller has to test the index before using it.
    const u16 i = mCoherenceFree;
    if (i != kNone) mCoherenceFree = mCoherence[i].mFreeNext;
    return i;
}

void CollisionManager::FreeCoherenceElem(u16 i) {
    mCoherence[i].mFreeNext = mCoherenceFree;
    mCoherenceFree = i;
}

u16 CollisionManager::FindHeadderIdx(const CMgrInternalObj& rec, unsigned short key) const {
    for (u16 h = rec.mCoherenceHead; h != kNone; h = mCoherence[h].mHeader.mNext)
        if (mCoherence[h].mHeader.mKey == key) return h;
    return kNone;
}

void CollisionManager::FreeHeadderNodeList(CMgr_BTC_Headder& h) {
    u16 n = h.mFirstNode;
    while (n != kNone) {
        // The link is read before the element goes back to the pool, because freeing it writes a
        // free-list link into it.
        const u16 next = mCoherence[n].mNode.mNext;
        FreeCoherenceElem(n);
        n = next;
    }
    h.mFirstNode = kNone;
}

void CollisionManager::DeleteAllCoheranceNodes(CMgrInternalObj& rec) {
    u16 h = rec.mCoherenceHead;
    while (h != kNone) {
        const u16 next = mCoherence[h].mHeader.mNext;
        FreeHeadderNodeList(mCoherence[h].mHeader);
        FreeCoherenceElem(h);
        h = next;
    }
    rec.mCoherenceHead = kNone;
}

void CollisionManager::DeleteNonStaticCoheranceNodes(CMgrInternalObj& rec) {
    u16* link = &rec.mCoherenceHead;
    while (*link != kNone) {
        const u16 h = *link;
        CMgr_BTC_Headder& hd = mCoherence[h].mHeader;
        if (hd.mStatus == CMGR_STATIC) {
            *link = hd.mNext;
            FreeHeadderNodeList(hd);
            FreeCoherenceElem(h);
        } else {
            link = &hd.mNext;
        }
    }
}

int CollisionManager::AddObject(CollisionMgrObj* obj, int mode, int sleepTime) {
    // An object sits in one manager at a time, and an unknown mode must not
    // leave a half-filed record behind.
    if (!obj || obj->mManager || mode < 0 || mode > 3) return 0;
    const u16 idx = u16(mC + 1);
    // The record is first built in the free slot after C. With 2000 records the last add that
    // succeeds finds C at 1998 and uses slot 1999; the next one fails before the object is
    // touched.
    if (u32(mC) + 1 >= mN) return 0;

    obj->mManager = this;
    obj->mIndex = idx;
    obj->mSerial = mSerial++;

    CMgrInternalObj& rec = mRecords[idx];
    const Vec4f c = obj->mLocalCentre * obj->mXform;
    rec.x = c.x;
    rec.y = c.y;
    rec.z = c.z;
    rec.r = obj->mRadius;
    rec.mType = obj->mType;
    rec.mOwner = obj;
    rec.mPlacement = 0xFFFFFFFFu;
    rec.mStatus = CMGR_FREE;
    rec.mCoherenceHead = kNone;
    rec.mFlags = u8((obj->mTree ? CMGR_HAS_TREE : 0) | (obj->mSpheres ? CMGR_HAS_SPHERES : 0));
    if (rec.mFlags == 0) printfRedirector("Warning, null CollisionMgrObj @ %08x\n", ToAddr(obj));

    // Mode 0 files the object as static, 1 as asleep with no wake time, 2 as asleep for sleepTime
    // and 3 as awake. In mode 2 a sleepTime of -1 converts to 0xFFFFFFFF and behaves like mode 1.
    switch (mode) {
    case 0: MoveInternalObject(idx, 0, CMGR_STATIC, kNone); break;
    case 1: InsertIntoSTree(idx, 0xFFFFFFFFu); break;
    case 2: InsertIntoSTree(idx, u32(sleepTime)); break;
    default: {
        // The record takes the slot of marker C, which shifts up by one, so the old C is the new
        // record's index. The array insert must follow the move, since it stores that index and
        // derives its count from the new C.
        const u16 c0 = mC;
        MoveInternalObject(idx, c0, CMGR_AWAKE, kNone);
        InsertIntoAwakeArray(c0);
        break;
    }
    }
    return 1;
}

int CollisionManager::RemoveObject(CollisionMgrObj* obj) {
    if (!obj || obj->mManager != this) return 0;
    const u16 i = obj->mIndex;
    const u8 status = mRecords[i].mStatus;
    if (status >= CMGR_FREE) return 0;
    obj->mIndex = kNone;
    obj->mManager = nullptr;
    DeleteAllCoherence(i);
    switch (status) {
    // A target of C + 1 lies past the marker, which MoveInternalObject takes as a request to drop
    // the record.
    case CMGR_STATIC: MoveInternalObject(i, u16(mC + 1), CMGR_FREE, kNone); break;
    case CMGR_ASLEEP:
    case CMGR_ASLEEP_TIMED: DeleteFromSTree(i, u16(mC + 1), CMGR_FREE); break;
    default:
        // The record leaves the arrays first, while its stored positions are still valid. The move
        // then repoints the entries of the awake records it shifts, and none may refer to the
        // dropped one.
        RemoveFromAwakeArray(i);
        MoveInternalObject(i, u16(mC + 1), CMGR_FREE, kNone);
        break;
    }
    return 1;
}

// A time of -1 means asleep until woken. An object that is static or already asleep is left alone,
// keeping any wake time it has, and the result is still 1: it reports membership in this manager,
// not a change of state.
int CollisionManager::PutObjectToSleep(CollisionMgrObj* obj, int time) {
    if (!obj || obj->mManager != this) return 0;
    const u16 i = obj->mIndex;
    if (mRecords[i].mStatus == CMGR_AWAKE) {
        RemoveFromAwakeArray(i);
        DeleteNonStaticCoheranceNodes(i);
        InsertIntoSTree(i, u32(time));
    }
    return 1;
}

int CollisionManager::WakeUpObject(CollisionMgrObj* obj) {
    if (!obj || obj->mManager != this) return 0;
    const u16 i = obj->mIndex;
    const u8 status = mRecords[i].mStatus;
    if (status == CMGR_ASLEEP || status == CMGR_ASLEEP_TIMED) {
        // Waking moves marker B down by one, so its old slot becomes the first awake slot. The
        // value has to be saved before the move changes mB.
        const u16 b = mB;
        DeleteFromSTree(i, b, CMGR_AWAKE);
        InsertIntoAwakeArray(b);
    }
    return 1;
}

void CollisionManager::UpdateObject(const CollisionMgrObj* obj, Vec3f centre, bool radiusChanged) {
    // An object that is not filed carries index 0xFFFF and fails this test; the owner comparison
    // below catches an index that belongs to another object.
    if (!obj || obj->mIndex >= mN) return;
    const u16 i = obj->mIndex;
    CMgrInternalObj& rec = mRecords[i];
    if (rec.mOwner != obj) return;
    rec.x = centre.x;
    rec.y = centre.y;
    rec.z = centre.z;
    if (radiusChanged) {
        rec.r = obj->mRadius;
        DeleteAllCoherence(i);
    }
    // Static and sleeping records have no array entries. A sleeper's leaf box is not refitted
    // here, so UpdateBoundingSphere wakes such an object before calling and puts it back
    // afterwards.
    if (rec.mStatus != CMGR_AWAKE) return;

    const u16 count = AwakeCount();
    for (int hi = 0; hi < 2; ++hi) {
        CMgrAwakeEntry* arr = (hi ? mAwakeZ : mAwakeX) + 1;
        u16& flag = hi ? mNeedsSortZ : mNeedsSortX;
        const u16 pos = ArrayPos(i, hi);
        const float key = (hi ? rec.z : rec.x) - rec.r;
        arr[pos].mKey = key;
        // The entry's key changes in place and the array is not reordered. The flag is raised when
        // the key has passed a neighbour; the position checks keep the sentinels at both ends out
        // of the comparison.
        if (!flag && ((pos > 0 && key < arr[pos - 1].mKey) || (pos + 1 < count && key > arr[pos + 1].mKey)))
            flag = 1;
    }
}

void CollisionManager::ReInitRecord(const CollisionMgrObj* obj) {
    if (!obj || obj->mIndex >= mN) return;
    CMgrInternalObj& rec = mRecords[obj->mIndex];
    if (rec.mOwner != obj) return;
    rec.mType = obj->mType;
    rec.mFlags = u8((rec.mFlags & ~(CMGR_HAS_TREE | CMGR_HAS_SPHERES)) | (obj->mTree ? CMGR_HAS_TREE : 0) |
                    (obj->mSpheres ? CMGR_HAS_SPHERES : 0));
}

// Gives the time left, with 0xFFFFFFFF for a sleeper without a wake time. InsertIntoSTree reads
// that same value as untimed, so the result can be handed back to PutObjectToSleep unchanged.
u32 CollisionManager::GetObjectWakeUpTime(CollisionMgrObj* obj) {
    if (!obj || obj->mManager != this) return 0;
    switch (mRecords[obj->mIndex].mStatus) {
    case CMGR_ASLEEP: return 0xFFFFFFFFu;
    case CMGR_ASLEEP_TIMED:
        for (u32 k = 1; k <= mWakeCount; ++k)
            if (mWakeHeap[k].mObj == obj) return mWakeHeap[k].mTime - mClock;
        return 0;
    default: return 0;
    }
}

// ---------------------------------------------------------------------------
// Awake arrays

u16 CollisionManager::ArrayPos(u16 record, bool high) const {
    // For an awake record the placement word holds two array positions, x in the low half and z in
    // the high half. For a sleeping record it holds the index of its leaf.
    const u32 p = mRecords[record].mPlacement;
    return u16(high ? p >> 16 : p & 0xFFFF);
}

void CollisionManager::SetArrayPos(u16 record, bool high, u16 pos) {
    u32& p = mRecords[record].mPlacement;
    p = high ? (p & 0x0000FFFFu) | (u32(pos) << 16) : (p & 0xFFFF0000u) | pos;
}

// Shifts the larger keys up and updates their stored positions. A key equal to existing ones goes
// in front of them: adding 3 to 1, 3, 3 puts it at position 1. The count excludes the new entry.
void CollisionManager::InsertIntoArray(CMgrAwakeEntry* arr, float key, u16 record, u16 count, bool high) {
    u16 p = 0;
    while (p < count && key > arr[p].mKey) ++p;
    for (u16 q = count; q > p; --q) {
        arr[q] = arr[q - 1];
        SetArrayPos(u16(arr[q].mRecord), high, q);
    }
    arr[p] = {key, record};
    SetArrayPos(record, high, p);
}

void CollisionManager::InsertIntoAwakeArray(u16 record) {
    const CMgrInternalObj& rec = mRecords[record];
    // The record already sits between B and C, so this is the array length before the insert. With
    // B at 4 and C at 8 there are three awake records and two existing entries.
    const u16 count = u16(mC - mB - 2);
    InsertIntoArray(mAwakeX + 1, rec.x - rec.r, record, count, false);
    InsertIntoArray(mAwakeZ + 1, rec.z - rec.r, record, count, true);
}

// Here count is the length after the removal. Taking one of three entries passes 2, closes the gap
// and puts the high sentinel back at position 2.
void CollisionManager::RemoveFromArray(CMgrAwakeEntry* arr, u16 pos, u16 count, bool high) {
    for (u16 k = pos; k < count; ++k) {
        arr[k] = arr[k + 1];
        SetArrayPos(u16(arr[k].mRecord), high, k);
    }
    arr[count] = {MAX_SENTINEL_KEY_VALUE, kNone};
}

void CollisionManager::RemoveFromAwakeArray(u16 record) {
    const u16 count = u16(mC - mB - 2);
    RemoveFromArray(mAwakeX + 1, ArrayPos(record, false), count, false);
    RemoveFromArray(mAwakeZ + 1, ArrayPos(record, true), count, true);
    mRecords[record].mPlacement = 0xFFFFFFFFu;
}

// ---------------------------------------------------------------------------
// Moving records between regions

void CollisionManager::MoveInternalObject(u16 from, u16 to, u8 status, u16 leaf) {
    // A target past C drops the record: it lands where C was, and C moves
    // down with the shifted records.
    const bool drop = to > mC;
    if (drop) to = mC;
    if (from == to && !drop) {
        mRecords[to].mStatus = status;
        return;
    }

    const CMgrInternalObj moving = mRecords[from];
    const bool wasAsleep = moving.mStatus == CMGR_ASLEEP || moving.mStatus == CMGR_ASLEEP_TIMED;
    // Saved before the shift overwrites the slot, because RetileLeaves must take one record off
    // this leaf's count.
    const u16 leftLeaf = wasAsleep ? u16(moving.mPlacement) : kNone;
    auto shifted = [this](u32 oldIndex, u32 newIndex) {
        CMgrInternalObj& rec = mRecords[newIndex];
        // Markers shift like records, and the old index tells which one moved. Waking the record
        // at 5 with B at 9 shifts slots 6 to 9 down: B becomes 8 and the record lands in 9.
        if (rec.mStatus == CMGR_SENTINEL) {
            if (mA == oldIndex)
                mA = u16(newIndex);
            else if (mB == oldIndex)
                mB = u16(newIndex);
            else if (mC == oldIndex)
                mC = u16(newIndex);
            return;
        }
        if (rec.mOwner && rec.mStatus < CMGR_FREE) rec.mOwner->mIndex = u16(newIndex);
        // The record carries its own array positions, so its entries are repointed without a
        // search. A record marked awake must therefore be in both arrays before another move
        // shifts it.
        if (rec.mStatus == CMGR_AWAKE) {
            mAwakeX[1 + ArrayPos(u16(newIndex), false)].mRecord = newIndex;
            mAwakeZ[1 + ArrayPos(u16(newIndex), true)].mRecord = newIndex;
        }
    };
    if (from < to) {
        for (u32 i = from; i < to; ++i) {
            mRecords[i] = mRecords[i + 1];
            shifted(i + 1, i);
        }
    } else {
        for (u32 i = from; i > to; --i) {
            mRecords[i] = mRecords[i - 1];
            shifted(i - 1, i);
        }
    }

    CMgrInternalObj& rec = mRecords[to];
    rec = moving;
    if (drop) {
        rec.mStatus = CMGR_FREE;
        rec.mOwner = nullptr;
        rec.mPlacement = 0xFFFFFFFFu;
    } else {
        rec.mStatus = status;
        // Tested against the markers after the shift, when the slot's run is settled. A record
        // outside the sleeping run gets an empty placement.
        rec.mPlacement = (to > mA && to < mB) ? leaf : 0xFFFFFFFFu;
        if (rec.mOwner) rec.mOwner->mIndex = to;
    }
    // Needed even when no sleeper changes state: filing a static record at slot 0 pushes each
    // leaf's range up by one.
    RetileLeaves(leftLeaf, (!drop && to > mA && to < mB) ? leaf : kNone);
}

void CollisionManager::AllocScratchMemory() {
    u8* const spr = ps2::g_scratchpad;
    // These buffers are fixed slices of the scratchpad. mPairs and mRayLeaves both begin at offset
    // 0, so their contents cannot be live together; mTravStack has 256 bytes, 64 entries, before
    // mLocalSpheres begins.
    mPairs = reinterpret_cast<Overlap*>(spr);
    mJobs = reinterpret_cast<CMgrSBJob*>(spr + 4112);
    mTravStack = reinterpret_cast<u32*>(spr + 15648);
    mLocalSpheres = reinterpret_cast<float*>(spr + 15904);
    mRayLeaves = reinterpret_cast<CMgrRayLeaf*>(spr);
}

// ---------------------------------------------------------------------------
// The sleeping-object tree

void CollisionManager::RetileLeaves(u16 leftLeaf, u16 joinedLeaf) {
    if (mB == mA + 1) {
        // No sleeping record left: the whole tree folds into an empty root.
        DelChildren(0);
        CMgrTreeNode& root = mNodes[0];
        root.mKind = 2;
        // The children had to be released first, since in an inner node these two fields are child
        // links and here they become a record range.
        root.mFirst = root.mEnd = mB;
        root.mBox = {{0, 0, 0}, {0, 0, 0}};
        return;
    }
    // In-order walk, left child first; the stack never holds more than the
    // tree's depth plus one.
    std::vector<u16>& stack = mTreeStack;
    stack.clear();
    stack.push_back(0);
    u16 pos = u16(mA + 1);
    while (!stack.empty()) {
        CMgrTreeNode& n = mNodes[stack.back()];
        const u16 self = stack.back();
        stack.pop_back();
        if (n.mKind == 1) {
            // The right child goes on the stack first so that the left one is popped first, which
            // keeps the leaves in table order.
            stack.push_back(n.mEnd);
            stack.push_back(n.mFirst);
            continue;
        }
        // Leaf sizes come from the old ranges and only the positions are recomputed. With A at 9,
        // leaves of 3 and 4 records cover 10 to 12 and 13 to 16; one record joining the first
        // makes them 10 to 13 and 14 to 17.
        int count = n.mEnd - n.mFirst;
        if (self == leftLeaf) --count;
        if (self == joinedLeaf) ++count;
        n.mFirst = pos;
        n.mEnd = u16(pos + count);
        pos = n.mEnd;
    }
}

u16 CollisionManager::NewNode() {
    const u16 n = mFreeNode;
    if (n != kNone) mFreeNode = mNodes[n].mFirst;
    return n;
}

void CollisionManager::DelChildren(u16 node) {
    const CMgrTreeNode& n = mNodes[node];
    if (n.mKind != 1) return;
    DelNode(n.mFirst);
    DelNode(n.mEnd);
}

void CollisionManager::DelNode(unsigned short node) {
    // The subtree goes first because mFirst, still a child link at this point, is about to be
    // overwritten with the free-list link.
    DelChildren(node);
    CMgrTreeNode& n = mNodes[node];
    n.mKind = 0;
    n.mParent = kNone;
    n.mFirst = mFreeNode;
    mFreeNode = node;
}

// Leaves below a node cover adjoining ranges, so the first slot of its leftmost leaf and the end
// of its rightmost leaf delimit the node's records. The end is exclusive.
void CollisionManager::Find_LeftMost_And_RightMost(unsigned short node, unsigned short& first,
                                                   unsigned short& end) const {
    u16 l = node, r = node;
    while (mNodes[l].mKind == 1) l = mNodes[l].mFirst;
    while (mNodes[r].mKind == 1) r = mNodes[r].mEnd;
    first = mNodes[l].mFirst;
    end = mNodes[r].mEnd;
}

void CollisionManager::RefitLeafBox(u16 leaf) {
    CMgrTreeNode& n = mNodes[leaf];
    // An empty leaf keeps the box it had.
    if (n.mFirst >= n.mEnd) return;
    n.mBox = SphereBox(mRecords[n.mFirst]);
    for (u16 i = u16(n.mFirst + 1); i < n.mEnd; ++i) n.mBox.Add(mRecords[i]);
}

void CollisionManager::InsertIntoSTree(unsigned short record, unsigned int sleepTime) {
    u8 status = CMGR_ASLEEP;
    if (sleepTime != 0xFFFFFFFFu) {
        status = CMGR_ASLEEP_TIMED;
        WakeUpPQ_Insert(mClock + sleepTime, mRecords[record].mOwner);
    }
    const CMgrInternalObj& rec = mRecords[record];
    u16 node = 0;
    // Descends only into a child whose box holds the whole sphere. If neither does, the walk stops
    // at this inner node and its subtree is rebuilt, which keeps the boxes of its ancestors
    // enclosing their contents.
    while (mNodes[node].mKind == 1) {
        const CMgrTreeNode& n = mNodes[node];
        if (mNodes[n.mFirst].mBox.ObjectInsideNode(rec))
            node = n.mFirst;
        else if (mNodes[n.mEnd].mBox.ObjectInsideNode(rec))
            node = n.mEnd;
        else
            break;
    }
    // A leaf with up to six records takes one more without restructuring. A full leaf of seven
    // goes on to the rebuild, which can split the resulting eight.
    if (mNodes[node].mKind == 2 && mNodes[node].mEnd - mNodes[node].mFirst < 7) {
        const u16 end = mNodes[node].mEnd;
        MoveInternalObject(record, end, status, node);
        // The move has put the record in slot end and extended the leaf's range over it, so the
        // saved index is the one to read.
        mNodes[node].mBox.Add(mRecords[end]);
        return;
    }
    u16 first, end;
    Find_LeftMost_And_RightMost(node, first, end);
    // The record goes just past the subtree's last one, so it is counted into the rightmost leaf.
    // Retiling then leaves the subtree covering first to end, the range that is folded and
    // rebuilt.
    u16 right = node;
    while (mNodes[right].mKind == 1) right = mNodes[right].mEnd;
    MoveInternalObject(record, end, status, right);
    FoldNodeAndSubTreeIntoLeaf(node, first, u16(end + 1));
    RebuildTreeFromNode(node, first, u16(end + 1));
}

void CollisionManager::DeleteFromSTree(unsigned short record, unsigned short target, unsigned char status) {
    // Done before the move, which changes the status and, for a dropped record, clears the owner
    // that the queue search needs.
    if (mRecords[record].mStatus == CMGR_ASLEEP_TIMED) WakeUpPQ_FindAndRemove(mRecords[record].mOwner);
    const u16 leaf = u16(mRecords[record].mPlacement);
    const u16 count = u16(mNodes[leaf].mEnd - mNodes[leaf].mFirst);
    MoveInternalObject(record, target, status, kNone);
    if (mB == mA + 1) return;  // the tree folded into the empty root
    // The count predates the removal. A leaf of four keeps three records and only shrinks its box;
    // a leaf of three falls to two and is merged with its sibling's subtree by rebuilding from the
    // parent.
    if (count > 3) {
        RefitLeafBox(leaf);
        return;
    }
    const u16 parent = mNodes[leaf].mParent;
    if (parent == kNone) return;  // a root leaf just shrinks
    u16 first, end;
    // Read after the move, because retiling has already shifted the ranges.
    Find_LeftMost_And_RightMost(parent, first, end);
    FoldNodeAndSubTreeIntoLeaf(parent, first, end);
    RebuildTreeFromNode(parent, first, end);
}

void CollisionManager::FoldNodeAndSubTreeIntoLeaf(unsigned short node, unsigned short first,
                                                  unsigned short end) {
    DelChildren(node);
    CMgrTreeNode& n = mNodes[node];
    n.mKind = 2;
    n.mFirst = first;
    n.mEnd = end;
}

void CollisionManager::RebuildTreeFromNode(unsigned short node, unsigned short first, unsigned short end) {
    // Records are partitioned in place in the table; their owners and leaves
    // are set when their leaf is final.
    auto makeLeaf = [this](u16 leaf, u16 lo, u16 hi) {
        CMgrTreeNode& n = mNodes[leaf];
        n.mKind = 2;
        n.mFirst = lo;
        n.mEnd = hi;
        // Partitioning swaps whole records, so owner indices and leaf numbers are stale until this
        // loop rewrites them.
        for (u16 i = lo; i < hi; ++i) {
            mRecords[i].mPlacement = leaf;
            if (mRecords[i].mOwner) mRecords[i].mOwner->mIndex = i;
        }
        if (lo < hi)
            RefitLeafBox(leaf);
        else
            n.mBox = {{0, 0, 0}, {0, 0, 0}};
    };
    // A split needs two free nodes. With fewer left the range stays one leaf, which can then hold
    // more than seven records.
    if (end - first < 8 || mFreeNode == kNone || mNodes[mFreeNode].mFirst == kNone) {
        makeLeaf(node, first, end);
        return;
    }
    const int axis = FindLongestAxisAndBBox(first, end, &mNodes[node].mBox);
    const int s = FindMedianAndPartition(first, end - 1, axis);
    const u16 left = NewNode();
    const u16 right = NewNode();
    CMgrTreeNode& n = mNodes[node];
    n.mKind = 1;
    n.mFirst = left;
    n.mEnd = right;
    mNodes[left] = {{{0, 0, 0}, {0, 0, 0}}, 2, node, first, u16(s + 1)};
    mNodes[right] = {{{0, 0, 0}, {0, 0, 0}}, 2, node, u16(s + 1), end};
    RebuildTreeFromNode(left, first, u16(s + 1));
    RebuildTreeFromNode(right, u16(s + 1), end);
}

// The box covers the whole spheres, while the split axis comes from the spread of their centres
// alone. Ties go to x before y and y before z.
int CollisionManager::FindLongestAxisAndBBox(unsigned short first, unsigned short end, BBox3Opt* box) const {
    *box = SphereBox(mRecords[first]);
    float lo[3] = {mRecords[first].x, mRecords[first].y, mRecords[first].z};
    float hi[3] = {lo[0], lo[1], lo[2]};
    for (u16 i = first; i < end; ++i) {
        const CMgrInternalObj& r = mRecords[i];
        box->Add(r);
        const float c[3] = {r.x, r.y, r.z};
        for (int a = 0; a < 3; ++a) {
            if (c[a] < lo[a]) lo[a] = c[a];
            if (c[a] > hi[a]) hi[a] = c[a];
        }
    }
    const float dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
    if (dx >= dy) return dx < dz ? 2 : 0;
    return dy < dz ? 2 : 1;
}

// Quickselect brings the median to k, then a second pass gathers the strictly smaller values in
// front of it. The result s is the pivot's final slot and the last of the left half. For eight
// distinct values in slots 1 to 8, s is 4 and both halves get four; if all are equal, s is 1 and
// the halves get one and seven. The right half is not empty, because s cannot pass k and k is
// below hi.
int CollisionManager::FindMedianAndPartition(int lo, int hi, int axis) const {
    CMgrInternalObj* t = mRecords;
    auto v = [t, axis](int i) { return axis == 0 ? t[i].x : axis == 1 ? t[i].y : t[i].z; };
    auto swap = [t](int a, int b) { std::swap(t[a], t[b]); };
    const int k = (lo + hi) >> 1;
    int l = lo, r = hi;
    while (l < r) {
        if (r == l + 1) {
            if (v(r) < v(l)) swap(l, r);
            break;
        }
        // Orders three samples so that the middle value ends up at l as the pivot, the smallest at
        // l + 1 and the largest at r. The outer two stop the scans below, which have no bounds
        // checks.
        const int m = (l + r) >> 1;
        if (v(r) < v(m)) swap(m, r);
        if (v(r) < v(l)) swap(l, r);
        if (v(l) < v(m)) swap(m, l);
        swap(m, l + 1);
        const float p = v(l);
        int i = l + 1, j = r;
        for (;;) {
            do ++i;
            while (v(i) < p);
            do --j;
            while (p < v(j));
            if (j < i) break;
            swap(i, j);
        }
        swap(l, j);
        if (j <= k) l = i;
        if (j >= k) r = j - 1;
    }
    // Values equal to the median may lie on either side of k after the selection. This pass moves
    // them behind the pivot, so slots before s hold strictly smaller values.
    swap(k, lo);
    const float p = v(lo);
    int s = lo;
    for (int q = lo + 1; q <= hi; ++q)
        if (v(q) < p) swap(++s, q);
    swap(lo, s);
    return s;
}

// ---------------------------------------------------------------------------
// Wake queue: 1-based min-heap on unsigned wake time.

void CollisionManager::WakeUpPQ_Insert(u32 time, const CollisionMgrObj* obj) {
    if (mWakeCount >= mN) return;
    ++mWakeCount;
    mWakeHeap[mWakeCount] = {time, obj};
    WakeUpPQ_UpHeap(mWakeCount);
}

void CollisionManager::WakeUpPQ_UpHeap(u32 k) {
    const CMgrWakeEntry v = mWakeHeap[k];
    // Slot 0 is a sentinel: no unsigned time is below 0, so the loop stops at the root without
    // testing k.
    mWakeHeap[0].mTime = 0;
    while (mWakeHeap[k / 2].mTime > v.mTime) {
        mWakeHeap[k] = mWakeHeap[k / 2];
        k /= 2;
    }
    mWakeHeap[k] = v;
}

void CollisionManager::WakeUpPQ_DownHeap(u32 k) {
    HeapDown(mWakeHeap.get(), mWakeCount, k, [](const CMgrWakeEntry& e) { return e.mTime; });
}

void CollisionManager::WakeUpPQ_FindAndRemove(const CollisionMgrObj* obj) {
    for (u32 k = 1; k <= mWakeCount; ++k) {
        if (mWakeHeap[k].mObj != obj) continue;
        // The last entry fills the hole. If the removed entry was itself the last, k now exceeds
        // the count and there is nothing to reorder.
        mWakeHeap[k] = mWakeHeap[mWakeCount];
        --mWakeCount;
        if (k <= mWakeCount) {
            // The last element may be earlier than its new parent as well as
            // later than its children.
            if (k > 1 && mWakeHeap[k].mTime < mWakeHeap[k / 2].mTime)
                WakeUpPQ_UpHeap(k);
            else
                WakeUpPQ_DownHeap(k);
        }
        return;
    }
}

// ---------------------------------------------------------------------------
// Collision objects

void* CollisionMgrObj::operator new(std::size_t size) {
    void* p = std::malloc(size);
    if (!p) throw std::bad_alloc();
    return p;
}

void CollisionMgrObj::operator delete(void* p) { std::free(p); }

CollisionMgrObj::CollisionMgrObj(const RTBTree* tree, const STree* spheres, const CMgrObjType& type,
                                 CollisionCallback callback, void* user, int userValue,
                                 const RTBTree* rayTree) {
    Init(tree, spheres, type, callback, user, userValue, rayTree);
}

void CollisionMgrObj::Create(const RTBTree* tree, const STree* spheres, const CMgrObjType& type,
                             CollisionCallback callback, void* user, int userValue, const RTBTree* rayTree) {
    Init(tree, spheres, type, callback, user, userValue, rayTree);
}

// Clears the index and the manager without telling the manager, so an object still filed there
// must be removed first or its record would keep pointing at it.
void CollisionMgrObj::Init(const RTBTree* tree, const STree* spheres, const CMgrObjType& type,
                           CollisionCallback callback, void* user, int userValue, const RTBTree* rayTree) {
    mXform = Matrix::_identity;
    mInvXform = Matrix::_identity;
    mWorldCentre = {0, 0, 0, 0};
    mLocalCentre = {0, 0, 0, 0};
    mRadius = 0.0f;
    mIndex = 0xFFFF;
    mSerial = 0xFFFF;
    mManager = nullptr;
    mCallback = callback;
    mType = type;
    mTree = tree;
    mSpheres = spheres;
    // Without a separate ray tree, rays use the collision tree.
    mRayTree = rayTree ? rayTree : tree;
    mUser = user;
    mUserValue = userValue;
    UpdateBoundingSphere(1.0f);
}

void CollisionMgrObj::ReInitObject(const RTBTree* tree, const STree* spheres, const RTBTree* rayTree,
                                   const CMgrObjType& type, CollisionCallback callback) {
    mCallback = callback;
    mType = type;
    mTree = tree;
    mSpheres = spheres;
    mRayTree = rayTree ? rayTree : tree;
    if (mManager) mManager->ReInitRecord(this);
    // Forced, because a different shape may have the same radius and the coherence kept for the
    // old one still has to go.
    UpdateBoundingSphere(1.0f, true);
}

void CollisionMgrObj::UpdateBoundingSphere(float scale) { UpdateBoundingSphere(scale, false); }

void CollisionMgrObj::UpdateBoundingSphere(float scale, bool forceRadiusChanged) {
    const float before = mRadius;
    if (mTree) {
        mLocalCentre = {mTree->mBound.mCentre, 1.0f};
        mRadius = mTree->mBound.mRadius;
    } else if (mSpheres) {
        mLocalCentre = {mSpheres->mBound.mCentre, 1.0f};
        mRadius = mSpheres->mBound.mRadius;
    }
    mLocalCentre.w = 1.0f;
    mRadius *= scale;
    mWorldCentre = mLocalCentre * mXform;

    // Init gets here with no manager set, so a new object only computes its sphere.
    if (!mManager) return;
    CollisionManager* mgr = mManager;
    const int status = GetObjectStatus();
    // Read before waking, which takes the object out of the wake queue. A sleeper is woken,
    // updated and put back so that the tree files it by its new sphere with the same time left.
    const u32 remaining = mgr->GetObjectWakeUpTime(this);
    const bool asleep = status == CMGR_ASLEEP || status == CMGR_ASLEEP_TIMED;
    if (asleep) mgr->WakeUpObject(this);
    mgr->UpdateObject(this, mWorldCentre.XYZ(), forceRadiusChanged || mRadius != before);
    if (asleep) mgr->PutObjectToSleep(this, int(remaining));
}

void CollisionMgrObj::SetXForm(const Matrix& m) {
    mXform = m;
    mInvXform = m;
    mInvXform.SelfInvert();
    mWorldCentre = mLocalCentre * mXform;
    // The sphere set is reached through a pointer, so objects sharing one set would overwrite each
    // other's world centres.
    if (mSpheres) mSpheres->SetXForm(m);
    if (mManager) mManager->UpdateObject(this, mWorldCentre.XYZ(), false);
}

// Gives -1 for an object that is in no manager.
int CollisionMgrObj::GetObjectStatus() const { return mManager ? mManager->Record(mIndex).mStatus : -1; }
