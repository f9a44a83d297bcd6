// WAD streaming. Level content lives in nine slots, -4 to 4 around the
// current position 0; each slot's section holds up to one map WAD
// ("name.psm") and one strat WAD ("name.pss") of the same name. Scripts ask
// for WADs to be streamed, started, stopped, suspended, unsuspended and
// removed; the manager queues the requests and works through them a step a
// frame: it reads through the disc arbiter, decodes, relocates and hands
// the results to the collision, map, strat and sound subsystems. Slots 0 to
// 4 stack their data from the bottom of the level heap, -4 to -1 from its
// top.
#pragma once
#include <cstddef>

#include "Ps2/filecda.h"
#include "baseobj.h"
#include "memorymanager.h"
#include "types.h"
#include "wadfile.h"

class baseobj;
class TMap;
class CStratWad;
class CollisionMgrObj;
class CStreamedSection;
class TDynamicMemoryManager;

// A name of at most 31 characters, zero-padded.
struct string32 {
    char mText[32];

    void Set(const char* s);
    void Clear();
    bool Empty() const { return mText[0] == 0; }
    const char* c_str() const { return mText; }
    bool operator==(const string32& o) const;
};
static_assert(sizeof(string32) == 32);

// The file of a WAD's streamed audio, handed to the sound library. Its
// virtual slots follow the sound library's file interface: the operations
// below take their places there (1-4, 11 and 12); the others keep the
// interface's defaults.
class AsyncFileWrapper {
public:
    explicit AsyncFileWrapper(_cdaHandle handle) : mHandle(handle), mRefCount(1) {}
    virtual void* GetInterface(u32 iid);
    virtual ~AsyncFileWrapper();
    virtual int AddRef();
    virtual int Release();
    virtual int GetMethod() { return 1; }  // asynchronous
    virtual _cdaHandle GetHandle() { return mHandle; }

private:
    _cdaHandle mHandle;
    int mRefCount;
};

// What streaming asks of the subsystems around it. The defaults do nothing
// (no sound, no strats), so that a subsystem not present is simply left
// out; collision trees become static objects of colideMgr.
class CStreamServices {
public:
    virtual ~CStreamServices() = default;

    // Sound memory and banks.
    virtual void SetMemoryLayer(int slot);
    virtual u32 AllocSPUMemory(u32 direction, u32 size);
    virtual void FreeSPUMemory(int slot);
    // Loads the bank at `bank` and binds it to its sound data and streamed
    // audio; gives the resource word stored over the bank.
    virtual u32 LoadSoundBank(void* bank, int slot, u32 soundAddress, u32 streamSector,
                              AsyncFileWrapper* file);

    // Collision: the trees' node accumulator, and objects for trees.
    virtual u32* TreeNodeAccumulator();
    virtual CollisionMgrObj* CreateCollisionObject(void* tree);
    virtual void AddCollisionObject(CollisionMgrObj* obj);
    virtual void RemoveCollisionObject(CollisionMgrObj* obj);
    virtual void FreeCollisionObject(CollisionMgrObj* obj);

    // The two maps drawn each frame: a map goes into the first empty one;
    // hiding empties every one holding it.
    virtual void ShowMap(TMap* map);
    virtual void HideMap(TMap* map);

    // Strats.
    virtual void AttachStratWad(CStratWad* wad, TMap* map, u16 slot, u16 slotBit, CStreamedSection* section);
    virtual void LinkVM(CStratWad* wad);
    virtual void StartStrats(CStratWad* wad);
    // Removes the WAD's strats and particles and gives back its dialog textures.
    virtual void ReleaseStratWad(CStratWad* wad);
    // The strat manager's suspended-slot mask.
    virtual void SetSlotSuspended(int slot, bool suspended);

    // Drawing.
    virtual void ResetDynamicTextures();
    virtual void DrawObjects(baseobj* head);
};

class CStreamedSection {
public:
    enum : u32 {
        kData = 0x1,
        kLoaded = 0x2,
        kStarted = 0x4,
        kActive = 0x8,
        kRemoved = 0x10,
        kSideChosen = 0x20,
        kMapLoading = 0x40,
        kStratsLoading = 0x80,
        kMapAsked = 0x100,
        kStratsAsked = 0x200,
    };

    void Start();
    void Stop();
    void Suspend();
    void Unsuspend();
    void Remove();
    void Finalise();

    string32 mName;
    u32 mFlags;
    baseobjrootnode mObjects;  // drawables of a WAD without map regions
    CollisionMgrObj* mCollision;
    TMap* mMap;
    CStratWad* mStratWad;
    CMemoryState mMemoryState;
    i32 mSlot;
    AsyncFileWrapper* mFile;
    u32 mMemoryUsed;
    CStreamServices* mServices;
};

class CStreamManager : private CWadRelocationHandler {
public:
    // A slot's bit in the masks of slots (bit slot + 4).
    static u16 Bit(int slot) { return u16(1u << (slot + 4)); }
    enum eState : u32 {
        kRemove = 0,
        kRemoveWait1 = 1,
        kRemoveWait2 = 2,
        kRelease = 3,
        kIdle = 4,
        kOpen = 5,
        kHeader = 6,
        kImage = 7,
        kRelocTable = 8,
        kSound = 9,
        kRelocate = 10,
        kFinalise = 11,
    };
    enum eRequest : i32 { kLoadMap = 0, kLoadStrats = 1, kStart = 2, kSuspend = 3, kUnsuspend = 4 };
    static constexpr int kSlots = 9;
    static constexpr int kNodes = 25;
    static constexpr u32 kPieceSectors = kWadPieceSize / kWadSectorSize;

    // Opens the arbiter link (DVD when demo_mediatype is 1, else CD). WAD
    // data goes into `levelHeap`; `services` (null: none) are the
    // subsystems the sections are handed to.
    CStreamManager(CMemoryManager* levelHeap, CStreamServices* services);
    CStreamManager(const CStreamManager&) = delete;
    CStreamManager& operator=(const CStreamManager&) = delete;

    void StreamWad(int slot, const char* name);
    void StreamStratWad(int slot, const char* name);
    void StartWad(int slot, bool now);
    void StopWad(int slot);
    void SuspendWad(int slot);
    void UnsuspendWad(int slot);
    void RemoveWad(int slot);
    int WadLayer(const string32& name) const;
    int WadNumber(int slot) const;

    void Update();
    void Draw();

    bool Stream();
    void Decompress();
    bool Finish();
    static void FileCallback(u32 bytes, void* request);

    CStreamedSection& Section(int slot) { return mSections[slot + 4]; }
    const CStreamedSection& Section(int slot) const { return mSections[slot + 4]; }
    u32 State() const { return mState; }

    static volatile i32 mPendingReads;

private:
    struct Node {
        Node* mNext;
        Node* mPrev;
        i32 mKind;
        i32 mSlot;
        string32 mName;
    };

    static bool ValidSlot(int slot);

    void Queue(int kind, int slot, const char* name);
    void Unlink(Node* n);
    void FreeNode(Node* n);
    bool SlotBusy(int slot) const;
    void StreamFiles(int slot, const char* name, bool map);
    void IssueRead();
    void ApplyMasks();
    void RunState();
    void Release();

    // Relocation words that hand things to the section being loaded.
    void CollisionTree(void* tree) override;
    void Map(void* map) override;
    void StratWad(void* wad) override;
    u32 SoundBank(void* bank) override;
    void StratHeapSize(u32 size) override;

    u32 mState;
    u8* mPieceBuffer;
    _cdaHandle mHandle;
    _OverlappedData mRequest;
    bool mReadRefused;
    u32 mStreamSector;
    u32 mSoundSize;
    u32 mFileSector;
    WadHeader mHeader;
    WadStream mStream;
    WadRelocation mReloc;
    u32 mSoundAddress;
    Node* mHead;
    Node* mTail;
    Node* mFree;
    Node* mCurrent;
    u16 mSuspendMask;
    u16 mUnsuspendMask;
    u16 mStartMask;
    u16 mStopMask;
    u16 mPendingRemovalMask;
    u16 mRemovalMask;
    CMemoryState mStateAfterImage;
    CStreamedSection* mSection;
    u32 mStratHeapSize;
    CMemoryManager* mHeap;
    CStreamServices* mServices;
    CStreamedSection mSections[kSlots];
    Node mNodes[kNodes];
    alignas(64) u8 mPieceStorage[kWadPieceMargin + kWadPieceSize];
};
