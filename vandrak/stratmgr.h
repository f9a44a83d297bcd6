// The strat manager: the pool of 512 strats, the update list that orders
// their runs and drawing, the pool of 256 messages, the world block that
// scripts address as world words, the controllers' state for scripts and
// the strat collision pairs. The game makes one at start-up and updates it
// once a frame.
#pragma once
#include "strat.h"

class CStratEffect;
class CStratEffectMgr;

class CStratMgr {
public:
    enum POSITION_IN_LIST { kFirst = 0, kBefore = 1, kAfter = 2, kLast = 3 };
    static constexpr int kStratCount = 512;
    static constexpr int kMessageCount = 256;
    static constexpr int kPairCount = 2048;
    static constexpr int kWorldVarCount = 512;

    // World words.
    enum : int {
        kWCollisionOff = 512,
        kWResetWord = 513,
        kWFrameCounter = 514,
        kWGameSpeed = 515,
        kWSuspendedWads = 516,
        kWPlayer = 517,
        kWCamera = 518,
        kWRef3 = 519,
        kWRef4 = 520,
        kWController0 = 521,
        kWController1 = 532,
        kWEffectMgr = 543,
        kWLinkRecord = 544,
        kWWorldVector = 545,
        kWorldWords = 548,
    };
    // Controller block words.
    enum : int {
        kCHeld = 0,
        kCPressed,
        kCReleased,
        kCLeftX,
        kCLeftY,
        kCLeftAngle,
        kCLeftMag,
        kCRightX,
        kCRightY,
        kCRightAngle,
        kCRightMag,
        kControllerWords
    };

    CStratMgr();
    ~CStratMgr();
    CStratMgr(const CStratMgr&) = delete;
    CStratMgr& operator=(const CStratMgr&) = delete;

    void Reset();
    void ClearWorldGlobals();
    // Null (after a debug message) when the pool is empty.
    CStrat* Add(CStratType* type, const MurlVar* spawnVars, const MURL_POS& pos, CWayPoint* wp,
                CStratRegion* region, u32 spawnWord, CStrat* parent, int listPosition);
    void Add(CStrat* strat, int listPosition, CStrat* reference);
    void PutIntoList(CStrat* strat, int listPosition, CStrat* reference);
    void TakeOutOfList(CStrat* strat);
    void MoveAfterStrat(CStrat* strat, CStrat* reference);
    void MoveBeforeStrat(CStrat* strat, CStrat* reference);
    void MoveToFirst(CStrat* strat);
    void MoveToLast(CStrat* strat);
    void RemoveStrat(CStrat* strat, bool allowLingering);
    void RemoveStratsFromWad(CStratWad* wad);
    void RemoveStratReferences(CStrat* strat);
    void RemoveEffectReferences(CStratEffect* effect);
    // Null (after a debug message) when the pool is empty.
    CMessage* GetNewMessage(i32 kind, const u32* handler, CStrat* sender, float param, u32 flags);
    // The new queue head; the queue unchanged when no message is free.
    CMessage* AddNewMessage(CMessage* queue, i32 kind, const u32* handler, CStrat* sender, float param,
                            u32 flags);
    CMessage* FreeMessage(CMessage* m);
    void SendGroupMessage(CStrat* sender, u32 groupMask, i32 id, float param, u32 flags);
    void SendGroupMessage(CStrat* sender, const char* typeName, i32 id, float param, u32 flags);
    void SetSuspendFlags();
    void UpdateControllers();
    void UseControllerData(int leftX, int leftY, int rightX, int rightY, u32 held, u32 pressed, u32 released);
    void Update();
    // The strat's effects and the effects' update (the effect manager).
    void RemoveStratEffects(CStrat* strat);
    void UpdateEffects();

    // Strat collision pairs (stratcoll.cpp).
    void UpdateAndCheckStratCollisions();
    void CheckStratCollisions();
    void CheckStratCollision(CStrat* a, CStrat* b);

    // World words as slots.
    MurlVar& World(int i) { return mWorld[i]; }
    CStrat* WorldStrat(int i) const { return FromHandle<CStrat>(mWorld[i].u); }
    void SetWorldStrat(int i, CStrat* s) { mWorld[i].u = Handle(s); }
    CStrat* Player() const { return WorldStrat(kWPlayer); }
    CStrat* Camera() const { return WorldStrat(kWCamera); }
    u32 FrameCounter() const { return mWorld[kWFrameCounter].u; }
    float GameSpeed() const { return mWorld[kWGameSpeed].f; }
    u16 SuspendedWads() const { return u16(mWorld[kWSuspendedWads].u); }
    CStrat* First() const { return mHead; }
    CStrat* Last() const { return mTail; }
    bool IsLive(const CStrat* s) const;     // a pool element on the update list
    CStrat* PoolElement(u32 handle) const;  // the pool element at a handle, else null

    MurlVar mWorld[kWorldWords];

    int mLiveCount = 0, mLiveMax = 0;
    int mUpdatedCount = 0;
    CMessage* mMessagePool;
    CMessage* mFreeMessages = nullptr;
    CStrat* mPool;
    CStrat* mHead = nullptr;
    CStrat* mTail = nullptr;
    CStrat* mFreeStrats = nullptr;
    u32 mPendingActiveGroups = 0, mActiveGroups = 0;
    CStrat* mPendingExclusive = nullptr;
    CStrat* mExclusive = nullptr;
    CStrat* mCurrent = nullptr;
    CStrat* mNext = nullptr;
    int mPairCount = 0;
    bool mPairsDirty = false;
    CStrat* (*mPairs)[2];
    CStratEffectMgr* mEffectMgr = nullptr;
    u32 mLinkRecord[2] = {};  // world word 544 holds its address
};

float ConvertRawAnalogToFloat(int raw);
