// The collision manager: every collidable thing of a level (streamed level
// sections, strat meshes, strat sphere bodies) is a CollisionMgrObj filed in
// one CollisionManager. The manager keeps a compact table of internal
// records split into four contiguous regions, each closed by a sentinel:
//
//   static [0, A) | A | asleep (A, B) | B | awake (B, C) | C | free (C, N)
//
// Sleeping records are filed in a spatial tree whose leaves own runs of the
// sleeping region; awake records are also listed in two arrays sorted by
// x - r and z - r. An owner's record index always equals its record's
// position in the table.
#pragma once
#include <cstddef>
#include <memory>
#include <vector>

#include <ps2/addr.h>

#include "MathLib.h"
#include "types.h"

class CollisionManager;
class CollisionMgrObj;
struct SurfaceDescriptor;

// What an object is, what it reacts to and its group. Two records interact
// when (A.type & B.receive) | (A.receive & B.type) is non-zero and their
// groups differ.
struct CMgrObjType {
    u8 mType;
    u8 mReceive;
    u16 mGroup;
};
static_assert(sizeof(CMgrObjType) == 4);

inline bool Interacts(const CMgrObjType& a, const CMgrObjType& b) {
    return ((a.mType & b.mReceive) | (a.mReceive & b.mType)) != 0 && a.mGroup != b.mGroup;
}

// Ray types of the ray-cast queries.
extern CMgrObjType gCol_RayCast_Type;
extern CMgrObjType gCol_VisCheck_Type;
extern CMgrObjType gCol_RayFFTriCount_Type;

// A triangle tree as level files carry it (used in place): the node array,
// the tree's bound in its own space and the leaf number base assigned at
// load.
struct RTBTree {
    // One 8-byte node. (mWord & 3) is the split axis (0 x, 1 y, 2 z) or 3 for
    // a leaf; an inner node's split is (i32)mWord >> 3 in 1/1024 units, mHigh
    // the child above it and mLow the one below (0xFFFF none). A leaf's
    // mHigh/mLow pair holds the address of its DMA packet.
    struct Node {
        u32 mWord;
        u16 mHigh;
        u16 mLow;
    };

    u32 mNodes;  // console address of the node array, node 0 the root
    u32 mUnused0[2];
    MathLib::BSphere mBound;
    u32 mUnused1[2];
    u32 mLeafBase;

    const Node* GetNodes() const { return FromAddr<const Node>(mNodes); }

    // Grows by each loaded tree's node count; gives every tree its base.
    static u32 sgNodeAdjustAcc;
};
static_assert(sizeof(RTBTree::Node) == 8);
static_assert(offsetof(RTBTree, mBound) == 12);
static_assert(offsetof(RTBTree, mLeafBase) == 40);
static_assert(sizeof(RTBTree) == 44);

// One sphere of a sphere set.
struct alignas(16) STreeNode {
    MathLib::Vec4f mCentre;  // local, w = 1
    float mR;                // contact radius
    float mDetectR;          // r + 0.4
    float mR2;               // r again
    float mDetectR2;         // r + 0.4 again
    MathLib::Vec4f mPrevWorldCentre;
    MathLib::Vec4f mWorldCentre;
    const SurfaceDescriptor* mSurface;
    u32 mTag;  // 0xFFFFFFFF
    u32 mZero[2];

    STreeNode() = default;
    STreeNode(const MathLib::Vec4f& centre, float r, const SurfaceDescriptor* surface);
};

// A set of spheres with their bound in local space.
struct STree {
    STreeNode* mNodes;
    int mCount;
    MathLib::BSphere mBound;

    // The bound of all mCount spheres (node 0's sphere when there are none).
    void CalcMinBSphere();
    // Moves every sphere's world centre to its local centre times m, keeping
    // the old one as the previous world centre.
    void SetXForm(const MathLib::Matrix& m) const;
};

using CollisionCallback = void (*)(const CollisionMgrObj*, const CollisionMgrObj*);

class alignas(16) CollisionMgrObj {
public:
    CollisionMgrObj(const RTBTree* tree, const STree* spheres, const CMgrObjType& type,
                    CollisionCallback callback, void* user, int userValue, const RTBTree* rayTree);

    // Storage from the runtime heap.
    static void* operator new(std::size_t size);
    static void operator delete(void* p);

    // Re-initialises this object in place as if newly constructed.
    void Create(const RTBTree* tree, const STree* spheres, const CMgrObjType& type,
                CollisionCallback callback, void* user, int userValue, const RTBTree* rayTree);
    // New shapes, type and callback; keeps transform, centres, user data and
    // the object's place in its manager. The radius always counts as changed.
    void ReInitObject(const RTBTree* tree, const STree* spheres, const RTBTree* rayTree,
                      const CMgrObjType& type, CollisionCallback callback);
    void UpdateBoundingSphere(float scale);
    void SetXForm(const MathLib::Matrix& m);
    // The record's status, or -1 outside a manager.
    int GetObjectStatus() const;

    MathLib::Matrix mXform;
    MathLib::Matrix mInvXform;
    MathLib::Vec4f mWorldCentre;
    MathLib::Vec4f mLocalCentre;
    float mRadius;
    u16 mIndex;
    u16 mSerial;
    CollisionManager* mManager;
    CollisionCallback mCallback;
    CMgrObjType mType;
    const RTBTree* mTree;
    const STree* mSpheres;
    const RTBTree* mRayTree;
    void* mUser;
    int mUserValue;

private:
    void Init(const RTBTree* tree, const STree* spheres, const CMgrObjType& type, CollisionCallback callback,
              void* user, int userValue, const RTBTree* rayTree);
    void UpdateBoundingSphere(float scale, bool forceRadiusChanged);
};

struct CMgr_RaycastJob;

// The manager's record of one object.
struct CMgrInternalObj {
    float x, y, z, r;
    CMgrObjType mType;
    CollisionMgrObj* mOwner;
    // Asleep: the tree leaf. Awake: x-array position (low half) and z-array
    // position (high half). 0xFFFFFFFF otherwise.
    u32 mPlacement;
    u8 mFlags;
    u8 mStatus;
    u16 mCoherenceHead;

    // The ray type interacts with the record and the segment passes within
    // the record's radius.
    bool Overlaps(const CMgr_RaycastJob& job, const MathLib::Vec3f& dir, float length) const;
};

// Shape flags of a record.
enum : u8 {
    CMGR_HAS_TREE = 0x01,
    CMGR_HAS_SPHERES = 0x02,
    CMGR_COHERENCE = 0x40,
    CMGR_NO_PAIRS = 0x80,
};

// Record status.
enum : u8 {
    CMGR_STATIC = 0,
    CMGR_ASLEEP = 1,
    CMGR_ASLEEP_TIMED = 2,
    CMGR_AWAKE = 3,
    CMGR_FREE = 4,
    CMGR_SENTINEL = 5,
};

struct BBox3Opt {
    float mMin[3];
    float mMax[3];

    void Add(const MathLib::Vec3f& p);
    void Add(const CMgrInternalObj& rec);
    bool ObjectInsideNode(const CMgrInternalObj& rec) const;
    // Separating-axis test of the job's segment (unit dir, length) against
    // the box.
    bool Overlaps(const CMgr_RaycastJob& job, const MathLib::Vec3f& dir, float length) const;
};

// A node of the sleeping-object tree.
struct CMgrTreeNode {
    BBox3Opt mBox;
    u16 mKind;    // 1 inner, 2 leaf
    u16 mParent;  // 0xFFFF for the root
    u16 mFirst;   // leaf: first record; inner: left child; free: next free node
    u16 mEnd;     // leaf: one past the last record; inner: right child
};

// A batched ray cast: the caller fills the segment, type and surface mask;
// processing writes the results into the first fields.
struct CMgr_RaycastJob {
    MathLib::Vec3f mHitPoint;
    u16 mHitSurface;
    u16 mHitCount;
    MathLib::Vec3f mHitNormal;
    // 1.0e7 until a hit: t in [0, 1] on VU0, the distance on the EE, a
    // height for the vertical probe.
    float mHitValue;
    MathLib::Vec3f mStart;
    CMgrObjType mType;  // the group selects the mode
    MathLib::Vec3f mEnd;
    CollisionMgrObj* mHitObject;
    // 0: tested on VU0, two-sided. Otherwise tested on the EE, one-sided,
    // skipping triangles whose surface shares a bit with the mask.
    u32 mSurfaceMask;
};
static_assert(offsetof(CMgr_RaycastJob, mHitSurface) == 12);
static_assert(offsetof(CMgr_RaycastJob, mHitNormal) == 16);
static_assert(offsetof(CMgr_RaycastJob, mHitValue) == 28);
static_assert(offsetof(CMgr_RaycastJob, mStart) == 32);
static_assert(offsetof(CMgr_RaycastJob, mType) == 44);
static_assert(offsetof(CMgr_RaycastJob, mEnd) == 48);

// Ray groups with a mode of their own.
enum : u16 {
    kRayGroupProbe = 0xFFFC,    // vertical probe, 10,000 above to 10,000 below the start
    kRayGroupCount = 0xFFFD,    // counts front-facing crossings (EE)
    kRayGroupVisible = 0xFFFE,  // any hit
};
constexpr float kRayNoHit = 1.0e7f;

// One leaf a ray job passes through.
struct CMgrRayLeaf {
    u32 mPacket;  // console address of the leaf's DMA packet
    u16 mJob;
    u16 mRecord;
};
static_assert(sizeof(CMgrRayLeaf) == 8);

// One contact of a sphere-set query.
struct CMgrCollision {
    MathLib::Vec3f mPoint;  // on the sphere's surface
    // Low half: the triangle's vertex flags; high half: its surface (0xFFFF
    // for a sphere pair).
    u32 mWord;
    MathLib::Vec3f mNormal;  // from the first towards the second
    float mDepth;
    CollisionMgrObj* mFirst;  // the tree object of a triangle contact
    // A triangle contact: its surface; a sphere pair: the console address
    // of the first sphere's surface.
    u32 mFirstSurface;
    CollisionMgrObj* mSecond;
    const SurfaceDescriptor* mSecondSurface;
    u32 mSpare[4];
};
static_assert(offsetof(CMgrCollision, mWord) == 12);
static_assert(offsetof(CMgrCollision, mNormal) == 16);
static_assert(offsetof(CMgrCollision, mDepth) == 28);

struct CMgrCollisionDatabase {
    static constexpr u32 kCapacity = 1024;
    CMgrCollision mRecords[kCapacity];
    u32 mCount;

    // Merges the records of [first, end) whose normals run near-parallel
    // (dot of the running sum above 0.95) into averages; the new end.
    static CMgrCollision* CleanUpCol(CMgrCollision* first, CMgrCollision* end);
};

// A pair of records whose bounds overlap.
struct Overlap {
    u16 mFirst;
    u16 mSecond;
};

// A sphere-versus-leaf job of a query.
struct CMgrSBJob {
    u32 mLeaf;  // leaf node index + the tree's leaf base
    u16 mSphere;
    u16 mUnused;
    u16 mTreeRecord;
    u16 mSphereRecord;
};
static_assert(sizeof(CMgrSBJob) == 12);

// The coherence cache: per (sphere object, tree object) pair, the jobs of
// the last walk and the box in the tree's space within which every sphere
// centre may move without changing them. Headers and entry nodes share one
// pool of 64-byte elements.
struct CMgr_BTC_Headder {
    u16 mNext;       // next header of the record
    u16 mFirstNode;  // first entry node, 0xFFFF none
    u16 mKey;        // the tree object's serial
    u8 mStatus;      // the tree record's status when filled
    u8 mUsed;
    float mMin[3];
    float mMax[3];
};
struct CMgr_BTC_Entry {
    u32 mLeaf;  // 0xFFFFFFFF ends a node that is not full
    u16 mSphere;
    u16 mUnused;
};
struct CMgr_BTC_Node {
    static constexpr int kEntries = 7;
    u16 mNext;
    u16 mUnused;
    CMgr_BTC_Entry mEntries[kEntries];
};
union CMgrCoherenceElem {
    CMgr_BTC_Headder mHeader;
    CMgr_BTC_Node mNode;
    u16 mFreeNext;
    u8 mRaw[64];
};
static_assert(sizeof(CMgr_BTC_Headder) == 32 && sizeof(CMgr_BTC_Node) == 60 &&
              sizeof(CMgrCoherenceElem) == 64);

// One entry of an awake array.
struct CMgrAwakeEntry {
    float mKey;
    u32 mRecord;
};

// One entry of the wake queue.
struct CMgrWakeEntry {
    u32 mTime;
    const CollisionMgrObj* mObj;
};

// Sorts a[1..n] into descending order of key(element) with a 1-based
// min-heap: a sift-down takes the child with the smaller key (the right one
// only when strictly smaller) and stops at a child that is not smaller; the
// top is swapped to the end each round.
template <typename T, typename Key>
void HeapDown(T* a, u32 n, u32 k, Key key) {
    const T v = a[k];
    while (2 * k <= n) {
        u32 j = 2 * k;
        if (j < n && key(a[j + 1]) < key(a[j])) ++j;
        if (!(key(a[j]) < key(v))) break;
        a[k] = a[j];
        k = j;
    }
    a[k] = v;
}
template <typename T, typename Key>
void HeapSortDescending(T* a, u32 n, Key key) {
    for (u32 k = n / 2; k >= 1; --k) HeapDown(a, n, k, key);
    for (u32 end = n; end > 1; --end) {
        const T top = a[1];
        a[1] = a[end];
        a[end] = top;
        HeapDown(a, end - 1, 1, key);
    }
}

class CollisionManager {
public:
    static constexpr float MIN_SENTINEL_KEY_VALUE = -1.0e10f;
    static constexpr float MAX_SENTINEL_KEY_VALUE = 1.0e10f;
    static constexpr int RAY_JOB_COUNT = 1024;

    explicit CollisionManager(unsigned short maxObjects);
    ~CollisionManager();
    CollisionManager(const CollisionManager&) = delete;
    CollisionManager& operator=(const CollisionManager&) = delete;

    // mode 0 static, 1 asleep for ever, 2 asleep for sleepTime, 3 awake.
    int AddObject(CollisionMgrObj* obj, int mode, int sleepTime);
    int RemoveObject(CollisionMgrObj* obj);
    int PutObjectToSleep(CollisionMgrObj* obj, int time);
    int WakeUpObject(CollisionMgrObj* obj);
    void UpdateObject(const CollisionMgrObj* obj, MathLib::Vec3f centre, bool radiusChanged);
    u32 GetObjectWakeUpTime(CollisionMgrObj* obj);
    // The record follows its object's new type and shapes.
    void ReInitRecord(const CollisionMgrObj* obj);

    void InsertIntoAwakeArray(u16 record);
    void RemoveFromAwakeArray(u16 record);
    void MoveInternalObject(u16 from, u16 to, u8 status, u16 leaf);

    void WakeUpPQ_Insert(u32 time, const CollisionMgrObj* obj);
    void WakeUpPQ_FindAndRemove(const CollisionMgrObj* obj);
    void WakeUpPQ_UpHeap(u32 k);
    void WakeUpPQ_DownHeap(u32 k);

    // Filing in and out of the sleeping-object tree: a k-d tree of boxes
    // whose leaves (at most 7 records each, while the node pool lasts) own
    // consecutive runs of the sleeping region, left to right.
    void InsertIntoSTree(unsigned short record, unsigned int sleepTime);
    void DeleteFromSTree(unsigned short record, unsigned short target, unsigned char status);
    // The node becomes a leaf over [first, end); an inner node's subtrees go
    // back to the free list.
    void FoldNodeAndSubTreeIntoLeaf(unsigned short node, unsigned short first, unsigned short end);
    // Splits the leaf over [first, end) at the median of its longest axis
    // until every leaf holds fewer than 8 records. When the node pool runs
    // dry the leaf stays oversized.
    void RebuildTreeFromNode(unsigned short node, unsigned short first, unsigned short end);
    void DelNode(unsigned short node);
    void Find_LeftMost_And_RightMost(unsigned short node, unsigned short& first, unsigned short& end) const;
    int FindLongestAxisAndBBox(unsigned short first, unsigned short end, BBox3Opt* box) const;
    int FindMedianAndPartitionX(int lo, int hi) const { return FindMedianAndPartition(lo, hi, 0); }
    int FindMedianAndPartitionY(int lo, int hi) const { return FindMedianAndPartition(lo, hi, 1); }
    int FindMedianAndPartitionZ(int lo, int hi) const { return FindMedianAndPartition(lo, hi, 2); }

    // Coherence bookkeeping of a record: all of its headers with their
    // entry nodes, or only those recorded against static tree objects.
    void DeleteAllCoherence(u16 record) { DeleteAllCoheranceNodes(mRecords[record]); }
    void DeleteNonStaticCoheranceNodes(u16 record) { DeleteNonStaticCoheranceNodes(mRecords[record]); }
    void DeleteAllCoheranceNodes(CMgrInternalObj& rec);
    void DeleteNonStaticCoheranceNodes(CMgrInternalObj& rec);
    // The record's first header keyed on the tree serial, else 0xFFFF.
    u16 FindHeadderIdx(const CMgrInternalObj& rec, unsigned short key) const;
    // Gives all entry nodes of the header back and empties its list.
    void FreeHeadderNodeList(CMgr_BTC_Headder& h);
    const CMgrCoherenceElem& CoherenceElem(u16 i) const { return mCoherence[i]; }
    u16 CoherenceFreeHead() const { return mCoherenceFree; }
    // Caching of walks (replays and new headers); off for comparisons.
    bool mCoherenceEnabled = true;
    // Merging of each job's near-parallel contacts; off to see them all.
    bool mMergeContacts = true;

    // ---- sphere-set queries ----
    // Every contact of obj's sphere set (obj outside the manager) with the
    // records its bound overlaps; the number of contacts in db.
    int CollideSTreeWithWorld(CMgrCollisionDatabase* db, CollisionMgrObj* obj);
    void PotentialColDetect_SingleAwake(const CMgrInternalObj& rec, short index);
    void ProcessOverlap(const Overlap* pair, CMgrCollisionDatabase* db);
    void CollideSTreeWithSTree(const CollisionMgrObj* a, const CollisionMgrObj* b,
                               CMgrCollisionDatabase* db) const;
    // Appends the sphere-versus-leaf jobs of the spheres of S against T's
    // tree, from the coherence cache when S stays in its box.
    void TraverseBTree(const CollisionMgrObj* tree, const CollisionMgrObj* spheres);
    void ProcessSBJobs(CMgrCollisionDatabase* db);
    void SBJobs_HeapSort() const;
    void SBJobs_DownHeap(unsigned int count, unsigned int k) const;
    void AllocScratchMemory();
    // Jobs of the current query (1-based) and the counts of its areas.
    static constexpr u32 kMaxPairs = 1027;
    static constexpr u32 kMaxJobs = 958;
    static constexpr u32 kMaxStack = 64;
    static constexpr u32 kMaxLocalSpheres = 16;
    u16 PairCount() const { return u16(mPairCount - 1); }
    u32 JobCount() const { return mJobCount; }
    // Empties the job array (a query does at its start).
    void ClearJobs() { mJobCount = 0; }
    const CMgrSBJob& Job(u32 k) const { return mJobs[k]; }
    // Leaf packets sent to VU0 by sphere queries (a count for tests).
    u32 mSBLeavesSent = 0;

    // ---- ray casts ----
    // The ticket of the queued job, 0 when the queue is full.
    unsigned int SubmitRaycastJob(const CMgr_RaycastJob& job);
    // Runs every queued job.
    void ProcessRaycastJobs();
    // The job of a ticket of the last processing, else null.
    CMgr_RaycastJob* GetRaycastResults(unsigned int ticket);
    // The leaf search: every leaf of every tree each queued job passes.
    void RayJobsSubmit();
    void RayTreeTraverse(unsigned short job, unsigned short record, unsigned short* stackTop);
    // Tests the listed (job, leaf) entries.
    void RayJobsProcess() const;
    void RayJobs_HeapSort() const;
    void RayJobs_DownHeap(unsigned int count, unsigned int k) const;
    // Room of the ray-leaf list; a fuller list is processed and emptied.
    static constexpr u32 kRayLeafCapacity = 1535;
    u16 QueuedRayJobs() const { return mRayQueued; }
    // The ray-leaf list of the last leaf search (1-based).
    u16 RayLeafCount() const { return mRayLeafCount; }
    const CMgrRayLeaf& RayLeaf(u16 k) const { return mRayLeaves[k]; }
    // Leaf packets sent to VU0 by ray processing (a count for tests).
    u32 mRayLeavesSent = 0;

    // Byte size of the fallback scratch buffer for a table of n records.
    static u32 ScratchBytes(u32 n);

    // Read access for the queries and for tests.
    const CMgrInternalObj& Record(u16 i) const { return mRecords[i]; }
    // The record a query builds for its sphere set; outside the table.
    CMgrInternalObj& QueryRecord() { return mRecords[mN]; }
    const CMgrAwakeEntry* AwakeX() const { return mAwakeX + 1; }
    const CMgrAwakeEntry* AwakeZ() const { return mAwakeZ + 1; }
    const CMgrTreeNode& TreeNode(u16 i) const { return mNodes[i]; }
    u16 MarkerA() const { return mA; }
    u16 MarkerB() const { return mB; }
    u16 MarkerC() const { return mC; }
    u16 Capacity() const { return mN; }
    u16 WakeQueueCount() const { return mWakeCount; }
    const CMgrWakeEntry* WakeHeap() const { return mWakeHeap.get(); }
    u16 NeedsSortingX() const { return mNeedsSortX; }
    u16 NeedsSortingZ() const { return mNeedsSortZ; }
    u16 FreeNodeHead() const { return mFreeNode; }
    u32 ScratchSize() const { return mScratchSize; }

    u32 mRayBatch = 1;
    u32 mClock = 0;

private:
    u16 AwakeCount() const { return u16(mC - mB - 1); }
    void RemoveFromArray(CMgrAwakeEntry* arr, u16 pos, u16 count, bool high);
    void InsertIntoArray(CMgrAwakeEntry* arr, float key, u16 record, u16 count, bool high);
    void SetArrayPos(u16 record, bool high, u16 pos);
    u16 ArrayPos(u16 record, bool high) const;
    // Leaf ranges after one record left `leftLeaf` and/or joined
    // `joinedLeaf` (kNone for neither): the leaves tile (A, B) in order.
    void RetileLeaves(u16 leftLeaf, u16 joinedLeaf);
    int FindMedianAndPartition(int lo, int hi, int axis) const;
    u16 NewNode();
    // An inner node's two subtrees go back to the free list.
    void DelChildren(u16 node);
    void RefitLeafBox(u16 leaf);

    std::unique_ptr<CMgrInternalObj[]> mRecordStore;
    CMgrInternalObj* mRecords;
    u16 mA = 0, mB = 1, mC = 2;
    u16 mN;
    std::unique_ptr<CMgrTreeNode[]> mNodes;
    u16 mFreeNode = 0;
    u16 mWakeCount = 0;
    std::unique_ptr<CMgrWakeEntry[]> mWakeHeap;
    u16 mNeedsSortX = 1;
    u16 mNeedsSortZ = 1;
    std::unique_ptr<CMgrAwakeEntry[]> mAwakeBlock;
    CMgrAwakeEntry* mAwakeX;  // guard entry, then N elements
    CMgrAwakeEntry* mAwakeZ;
    u16 mSerial = 0;
    std::unique_ptr<u8[]> mScratch;
    u32 mScratchSize;
    std::vector<u16> mTreeStack;

    // Sphere queries.
    u16 NewCoherenceElem();
    void FreeCoherenceElem(u16 i);
    void AppendJob(const CMgrSBJob& job);
    std::unique_ptr<CMgrCoherenceElem[]> mCoherence;
    u16 mCoherenceFree = 0;
    Overlap* mPairs = nullptr;  // 1-based
    u16 mPairCount = 1;
    CMgrSBJob* mJobs = nullptr;  // 1-based
    u32 mJobCount = 0;
    u32* mTravStack = nullptr;       // {u16 node, u16 sphere mask}
    float* mLocalSpheres = nullptr;  // x, y, z, r each
    CMgrCollisionDatabase* mQueryDb = nullptr;
    bool mWalkFlushed = false;  // the current walk's jobs were processed early

    // Ray jobs.
    void PushRayLeaf(u32 packet, u16 job, u16 record);
    u16 mRayLeafCount = 0;
    CMgrRayLeaf* mRayLeaves;  // 1-based, in scratch memory
    std::unique_ptr<CMgr_RaycastJob[]> mRayJobs;
    u16 mRayQueued = 0;
    u16 mRayPublished = 0;
    u16* mRayStackLimit = nullptr;  // the ray-tree stack stays above it
    bool mRayStackWarned = false;
};

// Checks a collision tree carried in a WAD image of `size` bytes at
// `image`, relocated: its record, every node reachable from the root (none
// reached twice) and every leaf's packet and strip lie inside the image,
// and each leaf packet is a REF of 1 to 220 strip vertices unpacked (V4-32)
// within VU0 quadwords 0-219, then an END. Queries read nothing else.
bool CheckCollisionTree(const u8* image, u32 size, const void* tree);

// Microprogram ids of the collision and ray programs on VU0 (-1 until
// registered).
extern int gCollideMicrocodeID;
extern int gRaycastMicrocodeID;

// Announces the collision system and registers its two VU0 programs with
// gVU0CodeMgr (made before).
void InitCollision();

// The collision manager of the game (2,000 records).
extern CollisionManager colideMgr;
