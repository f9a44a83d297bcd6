// Strats: the game objects of vandrak. A strat is a drawable model instance
// that runs the Murl code of its strat type once a frame (the virtual
// machine, stratvm.cpp) and carries the state the code works on: position
// and orientation, a frame of 32-bit variable slots, triggers and a message
// queue, links to parent and children, collision, animation and sound.
//
// Strat types, spawn records and code come from strat WADs, laid out in
// console memory by the WAD stream: their pointers are 32-bit console
// addresses (FromAddr/ToAddr). A script slot that holds a strat, an array,
// a waypoint or any other object holds its console address.
#pragma once
#include <cstddef>

#include "MathLib.h"
#include "baseobj.h"
#include "ps2/addr.h"
#include "stratangle.h"
#include "stratcode.h"
#include "types.h"

class CStrat;
class CStratMgr;
class CStratWad;
class CStratRegion;
class CWayPoint;
class CStreamedSection;
class TDynamicMemoryManager;
class TMap;
class CBasicCollider;
class CollisionMgrObj;
class MurlSoundBlock;
class CStratEffect;
class skydome;
struct RTBTree;
namespace DOZU {
class Animation;
class Skeleton;
class OverridableSkeleton;
struct SkeletonTemplate;
class MultiCycleAnimationController;
}  // namespace DOZU

// One 32-bit script slot.
union MurlVar {
    i32 i;
    u32 u;
    float f;
};
static_assert(sizeof(MurlVar) == 4);

// Position and orientation of a strat.
struct MURL_POS {
    MathLib::Vec4f pos;  // x, y, z, w = 1
    float ang[3];        // about x, y, z; 4096 to a turn, not wrapped
    MathLib::Quat quat;  // used instead of the angles while strat flag 0x2000 is set
};

// Native commands. A procedure gets the calling strat and its first
// argument slot; a function also its result slot.
using MurlProc = void (*)(CStrat* strat, const MurlVar* args);
using MurlFunc = void (*)(CStrat* strat, MurlVar* result, const MurlVar* args);

constexpr int kNativeProcCount = 522;
constexpr int kNativeFuncCount = 268;
extern const MurlProc gNativeProcList[kNativeProcCount];
extern const MurlFunc gNativeFuncList[kNativeFuncCount];

// A linked native-call word (stratcode.h): the mark, the kind in bits 12-15
// (0 procedure, 1 function) and the table index in bits 0-11.
using murl::kLinkedNativeMark;
using murl::kLinkedNativeMask;

// An exported frame variable of a strat type.
struct CPublicVar {
    u32 mKey;
    u16 mSlot;
    u16 mSize;  // 3 for a vector
};
static_assert(sizeof(CPublicVar) == 8);

// An entry of a type's trigger table: what mrl_CreateTrigger n creates.
struct CTriggerDesc {
    u16 mKind;
    i16 mCount;
    u32 mData;  // handler code address
};
static_assert(sizeof(CTriggerDesc) == 8);

// A strat type as the strat WAD carries it (console addresses).
struct CStratType {
    u32 mWad;           // CStratWad*
    u32 mName;          // const char*
    u32 mCode;          // first code word
    u32 mTriggerTable;  // CTriggerDesc[mTriggerDescCount], named by mrl_CreateTrigger
    u16 mFrameSize;     // slots
    u16 mTriggerDescCount;
    u16 mTriggerCount;   // trigger slots
    u16 mCollBoneCount;  // collision-bone slots
    u16 mSpawnVarCount;  // spawn variables copied into the frame
    u16 mPublicVarCount;
    u32 mPublicVars;  // CPublicVar[mPublicVarCount]
    u32 mTextBase;    // base of the type's text data
    u32 mReserved24;
    u32 mTypeVars;  // MurlVar[], shared by all strats of the type

    CStratWad* Wad() const { return FromAddr<CStratWad>(mWad); }
    const char* Name() const { return FromAddr<const char>(mName); }
    u32* Code() const { return FromAddr<u32>(mCode); }
    MurlVar* TypeVars() const { return FromAddr<MurlVar>(mTypeVars); }
    const CPublicVar* PublicVars() const { return FromAddr<const CPublicVar>(mPublicVars); }
    const CTriggerDesc* TriggerTable() const { return FromAddr<const CTriggerDesc>(mTriggerTable); }
};
static_assert(sizeof(CStratType) == 44);
static_assert(offsetof(CStratType, mCode) == 8 && offsetof(CStratType, mFrameSize) == 16 &&
              offsetof(CStratType, mTriggerCount) == 20 && offsetof(CStratType, mCollBoneCount) == 22 &&
              offsetof(CStratType, mSpawnVarCount) == 24 && offsetof(CStratType, mPublicVarCount) == 26 &&
              offsetof(CStratType, mPublicVars) == 28 && offsetof(CStratType, mTextBase) == 32 &&
              offsetof(CStratType, mTriggerTable) == 12 && offsetof(CStratType, mTypeVars) == 40);

// A strat to spawn when the WAD's section starts.
struct CSpawnRecord {
    float mQuat[4];
    float mPos[3];
    float mAng[3];
    u32 mType;      // CStratType*
    u32 mVars;      // MurlVar[], copied into the new frame
    u32 mWayPoint;  // CWayPoint*
    u32 mRegion;    // CStratRegion*
    u32 mSpawnWord;
};
static_assert(sizeof(CSpawnRecord) == 60);
static_assert(offsetof(CSpawnRecord, mType) == 40 && offsetof(CSpawnRecord, mSpawnWord) == 56);

// After spawning, slot mSlot of the strat of record mRecord holds a record
// index k and is replaced by the handle of the strat of record k.
struct CHandleFixup {
    u16 mRecord;
    u16 mSlot;
};
static_assert(sizeof(CHandleFixup) == 4);

// The strat WAD record (console addresses, laid out by the WAD stream).
class CStratWad {
public:
    // Binds every native-call site of the code to the native tables; once
    // per load, before any strat of the WAD is spawned. A WAD whose code
    // blocks or native indices are out of range is refused: the program
    // ends with exit(1) after a debug message.
    void LinkVM();
    // Spawns the WAD's strats in record order and resolves their handles.
    void StartStrats();
    const char* GetWadName() const;

    TDynamicMemoryManager* Heap() const { return FromAddr<TDynamicMemoryManager>(mHeap); }
    TMap* Map() const { return FromAddr<TMap>(mMap); }
    CStreamedSection* Section() const { return FromAddr<CStreamedSection>(mSection); }
    u32* Code() const { return FromAddr<u32>(mCode); }
    CSpawnRecord* Spawns() const { return FromAddr<CSpawnRecord>(mSpawns); }
    CHandleFixup* Fixups() const { return FromAddr<CHandleFixup>(mFixups); }

    u32 mHeap;  // TDynamicMemoryManager*, written before linking
    u32 mMap;   // TMap*, or 0
    u16 mSlot;
    u16 mSuspendMask;
    u32 mSection;  // CStreamedSection*
    u32 mCode;     // code block words
    u32 mReserved14;
    u32 mLink1;  // link record word 1
    u32 mCodeWords;
    u32 mReserved20;
    u32 mLink2;   // link record word 2
    u32 mSpawns;  // CSpawnRecord[mSpawnCount]
    u32 mFixups;  // CHandleFixup[mFixupCount]
    u16 mSpawnCount;
    u16 mFixupCount;
};
static_assert(sizeof(CStratWad) == 52);
static_assert(offsetof(CStratWad, mSuspendMask) == 10 && offsetof(CStratWad, mSection) == 12 &&
              offsetof(CStratWad, mCode) == 16 && offsetof(CStratWad, mLink1) == 24 &&
              offsetof(CStratWad, mCodeWords) == 28 && offsetof(CStratWad, mLink2) == 36 &&
              offsetof(CStratWad, mSpawns) == 40 && offsetof(CStratWad, mFixups) == 44 &&
              offsetof(CStratWad, mSpawnCount) == 48 && offsetof(CStratWad, mFixupCount) == 50);

// Checks that every record of the strat WAD that linking, spawning and the
// strats read in place lies inside the laid-out image [image, image + size),
// that its code blocks and native chains stay inside the code and name
// natives of the tables; false with the reason when not.
bool CheckStratWad(const CStratWad* wad, const u8* image, u32 size, const char** why);

// A queued message (the manager's pool).
struct CMessage {
    CMessage* mNext;
    CStrat* mSender;
    i32 mKind;  // script id (>= 0) or a system kind (< 0)
    float mParam;
    u32 mFlags;
    const u32* mHandler;
};

// A trigger slot (four words in the WAD heap).
struct CTrigger {
    u32 mKind;     // 0 inactive
    u32 mHandler;  // code address; 0 = free slot
    i32 mA, mB;
};
static_assert(sizeof(CTrigger) == 16);

// A collision-bone slot.
struct CCollBone {
    i32 mBone;
    float mRadius;
};
static_assert(sizeof(CCollBone) == 8);

// Trigger kinds and their message kinds.
enum eTriggerKind : u32 {
    kTriggerEvery = 2,       // every a frames        -> -7
    kTriggerTouch = 4,       // touched by a strat    -> -1
    kTriggerMessage = 8,     // script message a      -> a
    kTriggerRandom = 16,     // random bursts         -> -4
    kTriggerOnce = 32,       // once after a frames   -> -6
    kTriggerAnim = 64,       // animation event named -> -3
    kTriggerFadeIdle = 128,  // once when the fade is idle -> -5
    kTriggerWall = 512,      // wall touched          -> -2
};
enum eMessageKind : i32 {
    kMsgCollision = -1,
    kMsgWall = -2,
    kMsgAnim = -3,
    kMsgRandom = -4,
    kMsgFadeIdle = -5,
    kMsgOnce = -6,
    kMsgEvery = -7,
};

class CStrat : public baseobj {
public:
    // Strat flags.
    enum : u32 {
        kYield = 0x1,
        kRepeatNative = 0x2,
        kDead = 0x4,
        kStopped = 0x8,
        kTriggersHeld = 0x20,
        kHasMessageTrigger = 0x40,
        kGroundCollision = 0x80,
        kWallCollision = 0x100,
        kWallTouched = 0x200,
        kHidden = 0x800,
        kWallTouched2 = 0x1000,
        kUseQuat = 0x2000,
        kReleased = 0x4000,
        kInCollisionPair = 0x8000,
        kOnGround = 0x10000,
        kPanelItem = 0x20000,
        kSuspendAlways = 0x80000,
        kSuspendIfNotVisible = 0x100000,
        kNotDrawn2 = 0x200000,
        kSuspendIfTooFar = 0x400000,
        kNotDrawn1 = 0x800000,
        kSuspendWithParent = 0x1000000,
        kSuspended = 0x2000000,
        kStratCollision = 0x4000000,
        kDirtyScale = 0x8000000,
        kDirtyPosition = 0x10000000,
        kDirtyOrientation = 0x20000000,
    };
    static constexpr int kCallStackSize = 16;

    CStrat();
    ~CStrat();

    // ---- object (strat.cpp) ----
    void Alloc(CStratType* type, const MurlVar* spawnVars, const MURL_POS& pos, CWayPoint* wp,
               CStratRegion* region, u32 spawnWord, CStrat* parent);
    void Free();
    void FreeEverythingExceptSound();
    void Update();
    void CreateTrigger(u32 kind, const u32* handler, i32 parameter);
    int GetNumberOfTriggers() const;
    void ProcessMessage(CStrat* sender, i32 id, float param, u32 flags);
    bool ReceivesMessage(i32 id) const;
    void CollideWithStrat(CStrat* other);
    void AnimationTriggerActivated(const char* name);
    void CheckTriggers();
    void CheckSpawn();
    CStrat* SpawnStrat(const MurlVar* args, int listPosition);
    void RemoveStratReferences(CStrat* s);
    void RemoveEffectReferences(CStratEffect* e);
    CWayPoint* GetFirstWP() const;
    CWayPoint* GetLastWP() const;
    void InitSound();
    bool PlayingAnyNonLoopingSfx() const;
    void SetSuspendFlag();
    void SetVisibilityFlags();
    bool Suspended() const { return mStratFlags & kSuspended; }
    TDynamicMemoryManager* Heap() const;
    CStratWad* Wad() const;
    // Triggers fire and messages queue only while this holds.
    bool TriggerGate() const;
    void Queue(const CTrigger& t, i32 kind, CStrat* sender = nullptr, float param = 0.0f, u32 flags = 0);
    // Clears every frame slot holding the handle.
    void ClearSlots(u32 handle);
    // The sound block (created by the sound commands).
    void UpdateSound();
    void FreeSound();

    // ---- virtual machine (stratvm.cpp) ----
    void ExecuteVM();
    const u32* ProcessNextMessage();
    // Stops the machine of a strat whose code went wrong (flags 0x1 | 0x8),
    // after a debug message naming the type and the reason.
    void Fault(const char* what);

    // ---- attribute and public variables (stratvars.cpp) ----
    void ReadAVar(MurlVar* dst, CStrat* requester, int index);
    void WriteAVar(CStrat* requester, int index, const MurlVar* src);
    void ReadPublicVar(MurlVar* dst, CStrat* requester, u32 key);
    void WritePublicVar(CStrat* requester, u32 key, const MurlVar* src);
    // The type's first public-variable entry with the key, or null.
    const CPublicVar* FindPublicVar(u32 key) const;

    // ---- collision (stratcoll.cpp) ----
    void ApplyRebound();
    void UpdateAfterStratCode();
    void DoGroundColl();
    void DoWallColl();
    void AddCollisionMesh(RTBTree* tree);
    void FreeCollisionMesh();
    void SetCollisionFlags(u16 flags);
    void SetCollisionAgainstFlags(u16 flags);
    void SetWallCollisionRadius(int sphere, float radius);
    void SetWallCollisionOuterRadius(int sphere, float radius);
    void SetWallCollisionOffset(int sphere, const MathLib::Vec3f& offset);
    void AddCollBone(const char* bone, float radius);
    void RemoveCollBone(const char* bone);
    // Places the collision object at the draw matrix (end of the update).
    void UpdateCollisionObject();
    void FreeWallCollider();

    // ---- matrices and drawing (stratdraw.cpp) ----
    void GetMatrix(MathLib::Matrix& m, const MURL_POS& pos) const;
    void GetDrawMatrix(MathLib::Matrix& m, const MURL_POS& pos) const;
    void GetShadowMatrix();
    void Draw();
    // Destroys the owned shadow and sky dome.
    void FreeShadowAndSkyDome();

    // ---- models, skeletons and animation (stratanim.cpp) ----
    void SetModel(struct CStratModelWrapper* wrapper);
    void SetColModel(struct CStratModelWrapper* wrapper);
    void SetSkin(struct CStratModelWrapper* wrapper);
    void SetMorph(struct CStratModelWrapper* wrapper);
    void FreeSkin();
    void SetSkeleton(DOZU::SkeletonTemplate* tmpl);
    void FreeSkeleton();
    DOZU::Animation* GetAnim(int index);
    DOZU::MultiCycleAnimationController* GetNewMultiAnimController();
    void UpdateAnim();

    // ---- statics ----
    static CStrat* CollideStrat;
    static CStrat* MessageSender;
    static float MessageParam;
    static u32 MessageFlags;
    static MathLib::Vec3f AttachToDeltaPos;
    static float AttachToDeltaYRot;
    static const baseobjvtable kStratVtbl;

    // ---- members ----
    MURL_POS mPos;
    u32 mStratFlags;
    u16 mWadSuspendMask;
    u32 mGroupMask;
    CStrat* mNextStrat;  // update list; the free list's link too
    CStrat* mPrevStrat;
    u32 mSpawnWord;
    CStratType* mType;
    CStratMgr* mMgr;
    const u32* mCallStack[kCallStackSize];
    const u32* mPC;
    const u32** mCallStackTop;
    MurlVar* mFrame;
    CTrigger* mTriggers;
    CCollBone* mCollBones;
    CMessage* mMessages;
    CWayPoint* mWayPoint;
    CStratRegion* mRegion;
    MURL_POS mSpawnPos;
    MURL_POS mOldPos;
    i32 mWait;
    u16 mOwnSaveFlag, mOwnSaveVar;
    CStrat* mParent;
    CStrat* mLastSpawned;
    MathLib::Vec4f mBonePos;
    baseobj* mShadow;
    skydome* mSkyDome;
    CStrat* mAttachedTo;
    DOZU::SkeletonTemplate* mSkelTemplate;
    DOZU::OverridableSkeleton* mSkeleton;
    DOZU::MultiCycleAnimationController* mController;
    i32 mCurrentAnim;
    MathLib::Vec4f mRootMotion;
    float mRootMotionYRot;
    u32 mTouchMask, mReboundMask;
    MathLib::Vec3f mRebound;
    u32 mReboundCount;
    float mCollRadius;
    MathLib::Vec4f mCollOffset;
    MathLib::Vec3f mWallNormal, mWallPoint;
    CStrat* mWallStrat;
    MathLib::Vec3f mGroundNormal;
    float mGroundHeight;
    CStrat* mGroundStrat;
    u8 mGroundHit, mWallHit, mSurfaceMask;
    CBasicCollider* mWallCollider;
    CollisionMgrObj* mCollObj;
    u16 mCollFlags, mCollAgainstFlags;
    MurlSoundBlock* mSoundBlock;
};

// Slots an attribute variable takes (1, or 3 for a vector); 0 for an index
// that is not one.
int AVarSlots(int index);

// The strat runtime's random generator (the platform's rand).
float RandomFraction();  // rand() * 2^-31

// The handle a script slot holds for an object, and back.
template <typename T>
inline u32 Handle(T* p) {
    return p ? ToAddr(p) : 0;
}
template <typename T>
inline T* FromHandle(u32 h) {
    return h ? FromAddr<T>(h) : nullptr;
}

// A model of a strat WAD: the model and its collision tree, skin data or
// morph template.
struct CStratModelWrapper {
    u32 mModel;   // model*
    u32 mSecond;  // RTBTree*, skin data or morph template
};
static_assert(sizeof(CStratModelWrapper) == 8);
