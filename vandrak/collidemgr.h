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
};

// A node of the sleeping-object tree.
struct CMgrTreeNode {
    BBox3Opt mBox;
    u16 mKind;    // 1 inner, 2 leaf
    u16 mParent;  // 0xFFFF for the root
    u16 mFirst;   // leaf: first record; inner: left child; free: next free node
    u16 mEnd;     // leaf: one past the last record; inner: right child
};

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

    // Filing in and out of the sleeping-object tree. This build keeps the
    // whole sleeping region in the root leaf.
    void InsertIntoSTree(unsigned short record, unsigned int sleepTime);
    void DeleteFromSTree(unsigned short record, unsigned short target, unsigned char status);

    // Coherence bookkeeping of a record: all of it, or only the entries
    // recorded against non-static records. Without a coherence cache both
    // just empty the record's list.
    void DeleteAllCoherence(u16 record);
    void DeleteNonStaticCoheranceNodes(u16 record);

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
    void RefitRootLeaf();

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
};

// Microprogram ids of the collision and ray programs on VU0 (-1 until
// registered).
extern int gCollideMicrocodeID;
extern int gRaycastMicrocodeID;
// Registers one VU0 microprogram by name and returns its id; installed by
// the VU code manager. Null leaves the ids at -1.
using CollisionMicrocodeRegistrar = int (*)(const char* name);
extern CollisionMicrocodeRegistrar gCollisionMicrocodeRegistrar;

// Announces the collision system and registers its two VU0 programs.
void InitCollision();

// The collision manager of the game (2,000 records).
extern CollisionManager colideMgr;
