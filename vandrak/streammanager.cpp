/*
 * Turns streaming requests into loaded, running sections, one state of a machine per frame. Public
 * calls either queue a node or set a slot bit; Update applies the bits, begins any pending
 * removal, runs queued starts and suspends, and then lets RunState take a step of the current load
 * or removal. WadRelocate calls back into the manager, which fills in the section being loaded.
 * Loads share one request, one piece buffer and one relocation record, so they run one at a time.
 * Update must be called every frame, since nothing else moves the machine on.
 */
#include "streammanager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Ps2/filesystem.h"
#include "collidemgr.h"
#include "debugprint.h"
#include "dynamicmemorymanager.h"
#include "main.h"
#include "map.h"
#include "base/align.h"
#include "ps2/addr.h"
#include "strat.h"

// Raised by IssueRead and lowered by FileCallback or by a refused read. Being static, it can be
// reached from the callback, and kOpen waits for it to reach zero.
volatile i32 CStreamManager::mPendingReads = 0;

// ---- string32 ----

void string32::Set(const char* s) {
    std::memset(mText, 0, sizeof mText);
    // Copying one byte less than the buffer keeps the last zero from the memset, so a longer name
    // is cut to 31 characters and stays terminated.
    std::strncpy(mText, s, sizeof mText - 1);
}

void string32::Clear() { std::memset(mText, 0, sizeof mText); }

bool string32::operator==(const string32& o) const { return std::strncmp(mText, o.mText, sizeof mText) == 0; }

// ---- AsyncFileWrapper ----

void* AsyncFileWrapper::GetInterface(u32) { return nullptr; }

AsyncFileWrapper::~AsyncFileWrapper() {
    // A handle of -1 means there is no file to close.
    if (mHandle != -1) CFileCDA::Instance()->CloseFile(mHandle);
    mHandle = -1;
}

int AsyncFileWrapper::AddRef() { return ++mRefCount; }

int AsyncFileWrapper::Release() {
    // The count is kept in a local because the object may be gone by the time it is returned. A
    // wrapper starts with one reference, held in the section's mFile.
    int count = --mRefCount;
    if (count == 0) delete this;
    return count;
}

// ---- services left out ----

void CStreamServices::SetMemoryLayer(int) {}
// Zero means no sound memory was given, which makes kRelocTable skip the sound read and go
// straight to relocation.
u32 CStreamServices::AllocSPUMemory(u32, u32) { return 0; }
void CStreamServices::FreeSPUMemory(int) {}
u32 CStreamServices::LoadSoundBank(void*, int, u32, u32, AsyncFileWrapper*) { return 0; }
u32* CStreamServices::TreeNodeAccumulator() { return &RTBTree::sgNodeAdjustAcc; }
CollisionMgrObj* CStreamServices::CreateCollisionObject(void* tree) {
    return new CollisionMgrObj(static_cast<const RTBTree*>(tree), nullptr, CMgrObjType{1, 0, 0}, nullptr,
                               nullptr, 0, nullptr);
}
void CStreamServices::AddCollisionObject(CollisionMgrObj* obj) { colideMgr.AddObject(obj, 0, -1); }
void CStreamServices::RemoveCollisionObject(CollisionMgrObj* obj) { colideMgr.RemoveObject(obj); }
void CStreamServices::FreeCollisionObject(CollisionMgrObj* obj) { delete obj; }
void CStreamServices::ShowMap(TMap*) {}
void CStreamServices::HideMap(TMap*) {}
void CStreamServices::AttachStratWad(CStratWad*, TMap*, u16, u16, CStreamedSection*) {}
void CStreamServices::LinkVM(CStratWad*) {}
void CStreamServices::StartStrats(CStratWad*) {}
void CStreamServices::ReleaseStratWad(CStratWad*) {}
void CStreamServices::SetSlotSuspended(int, bool) {}
void CStreamServices::ResetDynamicTextures() {}
void CStreamServices::DrawObjects(baseobj*) {}

namespace {
// Stands in when the constructor is given null services, so the manager and its sections can call
// mServices without testing it.
CStreamServices gNoServices;
}

// ---- sections ----

void CStreamedSection::Start() {
    // The one-time part runs only for a section not yet started. Calling Start on a started but
    // suspended section just makes it active again.
    if (!(mFlags & kStarted)) {
        StreamPrintExecute("Starting - section %d:\"%s\".\n", int(mSlot), mName.c_str());
        if (mStratWad) {
            // The fixed seed gives strats that draw from rand while starting the same sequence
            // each time.
            std::srand(1);
            mServices->StartStrats(mStratWad);
        }
        // This has to be set before Unsuspend, which returns at once for a section that is not
        // started.
        mFlags |= kStarted;
    }
    Unsuspend();
}

void CStreamedSection::Unsuspend() {
    // The kActive test keeps a second call from adding the collision object or showing the map
    // twice.
    if (!(mFlags & kStarted) || (mFlags & kActive)) return;
    StreamPrintExecute("Unsuspending - section %d:\"%s\".\n", int(mSlot), mName.c_str());
    if (mMap) mServices->ShowMap(mMap);
    if (mCollision) mServices->AddCollisionObject(mCollision);
    mFlags |= kActive;
    mServices->SetSlotSuspended(mSlot, false);
}

void CStreamedSection::Suspend() {
    if (!(mFlags & kStarted) || !(mFlags & kActive)) return;
    StreamPrintExecute("Suspending - section %d:\"%s\".\n", int(mSlot), mName.c_str());
    if (mCollision) mServices->RemoveCollisionObject(mCollision);
    if (mMap) mServices->HideMap(mMap);
    mFlags &= ~kActive;
    mServices->SetSlotSuspended(mSlot, true);
}

void CStreamedSection::Stop() {
    // Suspend comes first because it does nothing once kStarted is cleared, and the map and
    // collision object would then stay in use.
    Suspend();
    if (!(mFlags & kStarted)) return;
    StreamPrintExecute("Stopping - section %d:\"%s\".\n", int(mSlot), mName.c_str());
    // The mStratWad pointer is kept, since the WAD's data is still in the heap until the section
    // is finalised.
    if (mStratWad) mServices->ReleaseStratWad(mStratWad);
    mFlags &= ~kStarted;
}

void CStreamedSection::Remove() {
    if (!(mFlags & kData)) return;
    Stop();
    StreamPrintExecute("Removing section %d:\"%s\".\n", int(mSlot), mName.c_str());
    // Stop has already taken the object out of the collision manager if the section was active, so
    // it can be freed here. The map and strat pointers stay until Finalise.
    if (mCollision) mServices->FreeCollisionObject(mCollision);
    mCollision = nullptr;
    mFlags = (mFlags & ~kData) | kRemoved;
}

void CStreamedSection::Finalise() {
    StreamPrintExecute("Finalizing section %d:\"%s\".\n", int(mSlot), mName.c_str());
    // A section streamed again under a new name while its old data was
    // being removed keeps what was asked of it.
    u32 asked = mName.Empty() ? 0 : mFlags & (kMapAsked | kStratsAsked);
    // The wrapper of a load abandoned by the removal.
    if (mFile) mFile->Release();
    // The name, slot and services are copied out because the whole section is reset next; the slot
    // and services are otherwise set only by the manager's constructor.
    string32 name = mName;
    i32 slot = mSlot;
    CStreamServices* services = mServices;
    *this = CStreamedSection{};
    mName = name;
    mSlot = slot;
    mServices = services;
    mFlags = asked;
}

// ---- the manager ----

CStreamManager::CStreamManager(CMemoryManager* levelHeap, CStreamServices* services)
    : CWadRelocationHandler(),
      mState(kIdle),
      mPieceBuffer(mPieceStorage + kWadPieceMargin),
      mHandle(-1),
      mRequest{},
      mReadRefused(false),
      mStreamSector(0),
      mSoundSize(0),
      mFileSector(0),
      mHeader{},
      mStream{},
      mReloc{},
      mSoundAddress(0),
      mHead(nullptr),
      mTail(nullptr),
      mFree(nullptr),
      mCurrent(nullptr),
      mSuspendMask(0),
      mUnsuspendMask(0),
      mStartMask(0),
      mStopMask(0),
      mPendingRemovalMask(0),
      mRemovalMask(0),
      mStateAfterImage{},
      mSection(nullptr),
      mStratHeapSize(0),
      mHeap(levelHeap),
      mServices(services ? services : &gNoServices),
      mSections{},
      mNodes{} {
    for (int i = 0; i < kSlots; ++i) {
        // Index 0 is slot -4 and index 8 is slot 4, matching the offset used by Section and Bit.
        mSections[i].mSlot = i - 4;
        mSections[i].mServices = mServices;
    }
    // Freeing from the last node down leaves mNodes[0] at the front of the free list.
    for (int i = kNodes - 1; i >= 0; --i) FreeNode(&mNodes[i]);
    CFileCDA::Instance()->Init(u32(DemoMedia()));
}

bool CStreamManager::ValidSlot(int slot) {
    if (slot >= -4 && slot <= 4) return true;
    printfRedirector("Invalid wad slot %d\n", slot);
    return false;
}

// Pushes the node on the front of the free list. It must already be out of the request queue,
// because its links are overwritten here.
void CStreamManager::FreeNode(Node* n) {
    n->mNext = mFree;
    n->mPrev = nullptr;
    mFree = n;
}

// A node without a neighbour on one side is at that end of the queue, so mHead or mTail is changed
// in place of the neighbour's link.
void CStreamManager::Unlink(Node* n) {
    (n->mPrev ? n->mPrev->mNext : mHead) = n->mNext;
    (n->mNext ? n->mNext->mPrev : mTail) = n->mPrev;
    n->mNext = n->mPrev = nullptr;
}

void CStreamManager::Queue(int kind, int slot, const char* name) {
    Node* n = mFree;
    // The node of the load in progress is also missing from the free list, so with 25 nodes only
    // 24 requests can wait during a load. Running out ends the program.
    if (!n) {
        printfRedirector("Too many stream requests (%d)\n", kNodes);
        std::exit(1);
    }
    mFree = n->mNext;
    n->mKind = kind;
    n->mSlot = slot;
    if (name)
        n->mName.Set(name);
    else
        n->mName.Clear();
    n->mNext = nullptr;
    n->mPrev = mTail;
    (mTail ? mTail->mNext : mHead) = n;
    mTail = n;
}

void CStreamManager::StreamWad(int slot, const char* name) {
    if (!ValidSlot(slot)) return;
    StreamPrintIssue("StreamWad %d:\"%s\".\n", slot, name);
    StreamFiles(slot, name, true);
}

void CStreamManager::StreamStratWad(int slot, const char* name) {
    if (!ValidSlot(slot)) return;
    StreamPrintIssue("StreamStratWad %d:\"%s\".\n", slot, name);
    StreamFiles(slot, name, false);
}

void CStreamManager::StreamFiles(int slot, const char* name, bool map) {
    string32 n;
    // Going through Set cuts the name to its stored length, so a long name still compares equal to
    // the copy kept in a section or node.
    n.Set(name);
    bool present = Section(slot).mName == n || (mCurrent && mCurrent->mName == n);
    for (Node* q = mHead; q && !present; q = q->mNext)
        present = q->mSlot == slot && (q->mKind == kLoadMap || q->mKind == kLoadStrats) && q->mName == n;
    if (present) {
        // Already there or on its way: drop the slots beyond it instead.
        if (slot == 0) {
            RemoveWad(1);
            RemoveWad(-1);
        } else if (slot >= 1 && slot <= 3) {
            RemoveWad(slot + 1);
        } else if (slot >= -3 && slot <= -1) {
            RemoveWad(slot - 1);
        }
        return;
    }
    // This must precede the queueing and the naming below, since RemoveWad drops queued requests
    // and clears names. It also empties the slots further out: a new name in slot 2 removes 2, 3
    // and 4.
    RemoveWad(slot);
    // The map is queued ahead of the strats so that mMap is already set when StratWad passes it to
    // AttachStratWad.
    if (map) Queue(kLoadMap, slot, n.c_str());
    Queue(kLoadStrats, slot, n.c_str());
    CStreamedSection& s = Section(slot);
    s.mName = n;
    s.mFlags |=
        map ? CStreamedSection::kMapAsked | CStreamedSection::kStratsAsked : CStreamedSection::kStratsAsked;
}

void CStreamManager::RemoveWad(int slot) {
    if (!ValidSlot(slot)) return;
    StreamPrintIssue("RemoveWad %d:\"%s\".\n", slot, Section(slot).mName.c_str());
    // Slots stack outwards from 0 in the heap, so a slot cannot be given back without those beyond
    // it. Slot 2 affects 2 to 4, slot -3 affects -3 and -4, and slot 0 affects all nine.
    auto affected = [slot](int s) { return slot == 0 || (slot > 0 && s >= slot) || (slot < 0 && s <= slot); };
    for (Node* q = mHead; q;) {
        // The next node is fetched first because Unlink clears the links of the node it takes out.
        Node* next = q->mNext;
        if (affected(q->mSlot)) {
            Unlink(q);
            FreeNode(q);
        }
        q = next;
    }
    for (int s = -4; s <= 4; ++s) {
        CStreamedSection& sec = Section(s);
        if (!affected(s)) continue;
        if (!(sec.mFlags & CStreamedSection::kData)) {
            // Its loads were only queued, and are dropped: it is asked for
            // nothing any more.
            if (sec.mFlags & (CStreamedSection::kMapAsked | CStreamedSection::kStratsAsked)) {
                sec.mName.Clear();
                sec.mFlags &= ~(CStreamedSection::kMapAsked | CStreamedSection::kStratsAsked);
            }
            continue;
        }
        // Without its name and kLoaded the section no longer matches in WadLayer, and streaming
        // the same name again counts as a new load even though the old data is still in memory.
        sec.mName.Clear();
        sec.mFlags &= ~CStreamedSection::kLoaded;
        // Only bits are set here. The next Update applies the stop in ApplyMasks before it looks
        // at the pending removal.
        StopWad(s);
        mPendingRemovalMask |= Bit(s);
    }
}

void CStreamManager::StartWad(int slot, bool now) {
    if (!ValidSlot(slot)) return;
    StreamPrintIssue("Starting Wad %d:\"%s\".\n", slot, Section(slot).mName.c_str());
    // An immediate start goes through the mask and passes the queue. The other kind waits behind
    // the loads queued before it.
    if (now) {
        mStartMask |= Bit(slot);
        return;
    }
    // An earlier queued start of this slot is dropped, so one start remains, at the end of the
    // queue.
    for (Node* q = mHead; q;) {
        Node* next = q->mNext;
        if (q->mKind == kStart && q->mSlot == slot) {
            Unlink(q);
            FreeNode(q);
        }
        q = next;
    }
    Queue(kStart, slot, nullptr);
}

void CStreamManager::StopWad(int slot) {
    if (!ValidSlot(slot)) return;
    StreamPrintIssue("Stopping Wad %d:\"%s\".\n", slot, Section(slot).mName.c_str());
    mStopMask |= Bit(slot);
}

// A slot is busy while a mask bit, the current load or a queued request still concerns it.
bool CStreamManager::SlotBusy(int slot) const {
    u16 bit = Bit(slot);
    if ((mSuspendMask | mUnsuspendMask | mStartMask | mStopMask | mPendingRemovalMask | mRemovalMask) & bit)
        return true;
    if (mCurrent && mCurrent->mSlot == slot) return true;
    for (const Node* q = mHead; q; q = q->mNext)
        if (q->mSlot == slot) return true;
    return false;
}

void CStreamManager::SuspendWad(int slot) {
    if (!ValidSlot(slot)) return;
    StreamPrintIssue("Suspending Wad %d:\"%s\".\n", slot, Section(slot).mName.c_str());
    // The mask is used only when nothing is outstanding for the slot, which keeps requests in
    // order. After StartWad(1, false), a suspend put in the mask would run before the queued
    // start, find the section not started and be lost.
    if ((Section(slot).mFlags & CStreamedSection::kStarted) && !SlotBusy(slot))
        mSuspendMask |= Bit(slot);
    else
        Queue(kSuspend, slot, nullptr);
}

void CStreamManager::UnsuspendWad(int slot) {
    if (!ValidSlot(slot)) return;
    StreamPrintIssue("Unsuspending Wad %d:\"%s\".\n", slot, Section(slot).mName.c_str());
    if ((Section(slot).mFlags & CStreamedSection::kStarted) && !SlotBusy(slot))
        mUnsuspendMask |= Bit(slot);
    else
        Queue(kUnsuspend, slot, nullptr);
}

int CStreamManager::WadLayer(const string32& name) const {
    for (int s = -4; s <= 4; ++s) {
        const CStreamedSection& sec = Section(s);
        if ((sec.mFlags & CStreamedSection::kLoaded) && sec.mName == name) return s;
    }
    // Zero is also the answer for a name found in slot 0, so callers cannot tell the two cases
    // apart from this result.
    return 0;
}

int CStreamManager::WadNumber(int slot) const {
    if (!ValidSlot(slot)) return 0;
    // Digits are joined wherever they stand in the name, so "a1b23" gives 123 and a name without
    // digits gives 0. The sum is unsigned, so a long run of digits wraps round.
    u32 n = 0;
    for (const char* p = Section(slot).mName.c_str(); *p && p < Section(slot).mName.c_str() + 32; ++p)
        if (*p >= '0' && *p <= '9') n = n * 10 + u32(*p - '0');
    return int(n);
}

void CStreamManager::FileCallback(u32 bytes, void* request) {
    auto* r = static_cast<_OverlappedData*>(request);
    // A zero id tells kHeader and Stream that the read is complete.
    r->mId = 0;
    // Moving the sector on by what was read lets the next IssueRead carry on from there with the
    // same request: after 16 sectors from 100, it stands at 116.
    r->mSector += bytes / kWadSectorSize;
    mPendingReads = mPendingReads - 1;
}

void CStreamManager::IssueRead() {
    // Counted before the call, so that a callback running before ReadFile returns finds its read
    // already included.
    mPendingReads = mPendingReads + 1;
    mReadRefused = !CFileCDA::Instance()->ReadFile(mHandle, &mRequest, FileCallback);
    // A read the arbiter had no room for is asked for again next frame.
    if (mReadRefused) mPendingReads = mPendingReads - 1;
}

void CStreamManager::Decompress() { WadDecompress(mStream, mPieceBuffer); }

// Called once a frame while data is coming in. It waits for the read, decodes the piece and asks
// for the next; true comes only on a later call, when the request is complete and the output is
// full. In kSound the stream is already done, so it simply waits for the sound read.
bool CStreamManager::Stream() {
    if (mRequest.mId != 0 || mReadRefused) return false;
    if (mStream.Done()) return true;
    Decompress();
    if (!mStream.Done()) IssueRead();
    return false;
}

bool CStreamManager::Finish() {
    // With streamed audio the wrapper owns the handle, so only this reference is dropped and the
    // file stays open while others hold one. Otherwise the manager closes the handle itself.
    if (mSection && mSection->mFile) {
        mSection->mFile->Release();
        mSection->mFile = nullptr;
    } else if (mHandle != -1) {
        CFileCDA::Instance()->CloseFile(mHandle);
        mHandle = -1;
    }
    return mRequest.mId == 0;
}

void CStreamManager::ApplyMasks() {
    struct {
        u16* mask;
        void (CStreamedSection::*op)();
    } steps[] = {
        {&mUnsuspendMask, &CStreamedSection::Unsuspend},
        {&mSuspendMask, &CStreamedSection::Suspend},
        {&mStartMask, &CStreamedSection::Start},
        {&mStopMask, &CStreamedSection::Stop},
    };
    // The order of the table settles conflicts within a frame: a slot with both its start and stop
    // bits set is started and then stopped, and suspending likewise wins over unsuspending.
    for (auto& step : steps) {
        for (int s = -4; s <= 4; ++s)
            if (*step.mask & Bit(s)) (Section(s).*step.op)();
        *step.mask = 0;
    }
}

void CStreamManager::Update() {
    ApplyMasks();

    // A load of a slot that stays finishes before the removal begins; one
    // of a slot being removed is abandoned.
    bool loadStays = mCurrent && !(mPendingRemovalMask & Bit(mCurrent->mSlot));
    if (mRemovalMask == 0 && mPendingRemovalMask != 0 && !loadStays) {
        // The pending mask is taken over whole. Slots marked while this removal runs wait until
        // Release clears mRemovalMask.
        mRemovalMask = mPendingRemovalMask;
        mPendingRemovalMask = 0;
        if (mCurrent) FreeNode(mCurrent);
        mCurrent = nullptr;
        // A refused read of the abandoned load must not be asked for again, and RunState would be
        // held back as long as the flag stayed set.
        mReadRefused = false;
        mState = kRemove;
    }

    if (mState == kIdle) {
        // Requests other than loads run in order until a load reaches the head. After StreamWad(1,
        // name) and StartWad(1, false) the queue holds map, strats, start, so the start runs only
        // when both loads are finished.
        while (mHead && mHead->mKind != kLoadMap && mHead->mKind != kLoadStrats) {
            Node* n = mHead;
            Unlink(n);
            CStreamedSection& sec = Section(n->mSlot);
            if (n->mKind == kStart)
                sec.Start();
            else if (n->mKind == kSuspend)
                sec.Suspend();
            else
                sec.Unsuspend();
            FreeNode(n);
        }
    }

    // While a read is refused the state machine stands still, so no state mistakes a request that
    // was not accepted for a finished one.
    if (mReadRefused) IssueRead();
    if (!mReadRefused) RunState();

    for (CStreamedSection& sec : mSections) {
        if (!sec.mStratWad) continue;
        // A strat WAD being relocated or finalised has no heap yet.
        if (&sec == mSection && mCurrent && (mState == kRelocate || mState == kFinalise)) continue;
        u32 heap;
        // The first word of a strat WAD holds the address of its heap, written there in kFinalise.
        std::memcpy(&heap, sec.mStratWad, 4);
        if (heap) FromAddr<TDynamicMemoryManager>(heap)->Update();
    }
}

void CStreamManager::RunState() {
    using S = CStreamedSection;
    switch (mState) {
    case kIdle: {
        if (!mHead) return;
        mCurrent = mHead;
        Unlink(mCurrent);
        bool map = mCurrent->mKind == kLoadMap;
        StreamPrintExecute(map ? "Loading Map %d \"%s\".\n" : "Loading Strats %d \"%s\".\n",
                           int(mCurrent->mSlot), mCurrent->mName.c_str());
        mSection = &Section(mCurrent->mSlot);
        mSection->mFlags |= map ? S::kMapLoading : S::kStratsLoading;
        // Marked from the very start of the load, so that RemoveWad sends a half-loaded section
        // through the full removal instead of treating it as merely queued.
        mSection->mFlags |= S::kData;
        mState = kOpen;
        return;
    }
    case kOpen: {
        // A read left over from an abandoned load still uses mRequest and mPieceBuffer, so neither
        // may be set up again until its callback has run.
        if (mPendingReads != 0) return;
        mHandle = 0;
        // The longest name has 31 characters; with the four of the extension and the final zero
        // that makes 36 bytes.
        char file[40];
        std::snprintf(file, sizeof file, "%s%s", mCurrent->mName.c_str(),
                      mCurrent->mKind == kLoadMap ? ".psm" : ".pss");
        u32 sector = FileGetLSN(file);
        mRequest = _OverlappedData{sector, kPieceSectors, ToAddr(mPieceBuffer), 0, 0};
        mFileSector = sector;
        StreamPrintExecute("Opening %d:\"%s\".\n", int(mCurrent->mSlot), file);
        printfRedirector("Opening %s...\n", file);
        IssueRead();
        mState = kHeader;
        return;
    }
    case kHeader: {
        if (mRequest.mId != 0) return;
        // Copied out because later pieces are read over the same buffer.
        std::memcpy(&mHeader, mPieceBuffer, sizeof mHeader);
        CheckWadHeader(mHeader);
        const int slot = mSection->mSlot;
        // Done for the first WAD of a section only. The saved state then lies below both of its
        // WADs, and restoring it in Release frees them together.
        if (!(mSection->mFlags & S::kSideChosen)) {
            mHeap->SetDefaultDirection(slot >= 0 ? eDirectionLow : eDirectionHigh);
            mSection->mMemoryState = mHeap->GetState();
            mSection->mFlags |= S::kSideChosen;
            mServices->SetMemoryLayer(slot);
        }
        u8* image = static_cast<u8*>(mHeap->Allocate(mHeader.mImageSize, eDirectionDefault));
        // Taken between the two allocations, so restoring it after relocation frees the table and
        // keeps the image.
        mStateAfterImage = mHeap->GetState();
        u8* table = static_cast<u8*>(mHeap->Allocate(mHeader.mRelocSize, eDirectionDefault));
        mReloc = WadRelocation{image, mHeader.mImageSize, reinterpret_cast<const u32*>(table),
                               reinterpret_cast<const u32*>(table) + mHeader.mRelocSize / 4,
                               mServices->TreeNodeAccumulator()};
        mStream.Begin(mPieceBuffer + kWadHeaderSize, mHeader.mImageCompressed, image, mHeader.mImageSize);
        // Reads are counted in whole sectors, so the size is rounded up to them.
        mSoundSize = AlignUp(mHeader.mSoundSize, kWadSectorSize);
        mFileSector += WadSoundSector(mHeader);
        // Streamed audio follows the sound data: with that data at sector 200 and 3 sectors long,
        // it begins at 203.
        mStreamSector = mHeader.mStreamedAudio ? mFileSector + mSoundSize / kWadSectorSize : 0;
        Decompress();
        // The wrapper has to exist before relocation, where SoundBank hands it to the sound
        // services.
        if (mHeader.mStreamedAudio) mSection->mFile = new AsyncFileWrapper(mHandle);
        if (!mStream.Done()) IssueRead();
        mState = kImage;
        return;
    }
    case kImage:
        if (!Stream()) return;
        mState = kRelocTable;
        // The packed table follows the packed image, so decoding goes on from where the image's
        // input ended, possibly within the piece already in the buffer.
        mStream.Begin(mStream.mRead, mHeader.mRelocCompressed,
                      const_cast<u8*>(reinterpret_cast<const u8*>(mReloc.mPos)), mHeader.mRelocSize);
        Decompress();
        if (!mStream.Done()) IssueRead();
        return;
    case kRelocTable:
        if (!Stream()) return;
        // Cleared so that a WAD without sound, or one that got no sound memory, does not pass the
        // previous WAD's address to SoundBank.
        mSoundAddress = 0;
        if (mSoundSize) {
            mSoundAddress = mServices->AllocSPUMemory(u32(mHeap->GetDefaultDirection()), mSoundSize);
            if (mSoundAddress) {
                mRequest = _OverlappedData{mFileSector, mSoundSize / kWadSectorSize, mSoundAddress, 0, 2};
                IssueRead();
                mState = kSound;
                return;
            }
        }
        mState = kRelocate;
        return;
    case kSound:
        if (!Stream()) return;
        mState = kRelocate;
        return;
    case kRelocate:
        // While this gives false the state is kept, and the same relocation record is passed in
        // again next frame.
        if (!WadRelocate(mReloc, *this)) return;
        // The map this WAD carries (a section's other WAD was checked when it loaded).
        if (TMap* map = mSection->mMap; map && u32(ToAddr(map) - ToAddr(mReloc.mImage)) < mReloc.mImageSize &&
                                        !CheckMapImage(map, mReloc.mImage, mReloc.mImageSize)) {
            StreamPrintExecute("Map of section \"%s\" reaches outside its wad; left out.\n",
                               mSection->mName.c_str());
            // With no map pointer, Unsuspend and Suspend skip the map calls and the rest of the
            // section still works.
            mSection->mMap = nullptr;
        }
        // A strat WAD that would lead linking, spawning or its strats outside
        // its image is bad data like any other.
        if (CStratWad* wad = mSection->mStratWad;
            wad && u32(ToAddr(wad) - ToAddr(mReloc.mImage)) < mReloc.mImageSize) {
            const char* why = nullptr;
            if (!CheckStratWad(wad, mReloc.mImage, mReloc.mImageSize, &why)) {
                printfRedirector("Strat wad of section \"%s\" refused: %s.\n", mSection->mName.c_str(), why);
                std::exit(1);
            }
        }
        Finish();
        // Frees the relocation table, which is used up, before kFinalise allocates the strat heap.
        mHeap->RestoreState(mStateAfterImage, mHeap->GetDefaultDirection());
        mState = kFinalise;
        return;
    case kFinalise: {
        if (mSection->mStratWad) {
            void* memory = mHeap->Allocate(mStratHeapSize, eDirectionDefault);
            TDynamicMemoryManager* heap = TDynamicMemoryManager::Create(memory, mStratHeapSize);
            u32 word = ToAddr(heap);
            // The heap's address goes into the WAD's first word before LinkVM is called; Update
            // reads it back from there each frame.
            std::memcpy(mSection->mStratWad, &word, 4);
            mServices->LinkVM(mSection->mStratWad);
        }
        u32& f = mSection->mFlags;
        if (f & S::kMapLoading) f &= ~(S::kMapLoading | S::kMapAsked);
        if (f & S::kStratsLoading) f &= ~(S::kStratsLoading | S::kStratsAsked);
        // The section counts as loaded once nothing asked for is left. After StreamWad, finishing
        // the map takes the flags from 0x361 to 0x221, with kStratsAsked still set; finishing the
        // strats takes 0x2a1 to 0x21, and kLoaded makes that 0x23.
        if (!(f & (S::kMapAsked | S::kStratsAsked))) f |= S::kLoaded;
        // Growth at both ends of the heap is added up, counted from the state saved before the
        // section's first WAD. If the low mark went from 1000 to 1500 and the high one did not
        // move, 500 bytes are in use.
        CMemoryState now = mHeap->GetState();
        mSection->mMemoryUsed =
            (now.mLow - mSection->mMemoryState.mLow) + (mSection->mMemoryState.mHigh - now.mHigh);
        FreeNode(mCurrent);
        mCurrent = nullptr;
        mState = kIdle;
        return;
    }
    case kRemove:
        mServices->ResetDynamicTextures();
        for (int s = -4; s <= 4; ++s) {
            if (!(mRemovalMask & Bit(s))) continue;
            StreamPrintExecute("Removing %d.\n", s);
            Section(s).Remove();
        }
        mState = kRemoveWait1;
        return;
    // Two further updates pass between taking the sections out of use and giving back their
    // memory, which stays intact until Release.
    case kRemoveWait1: mState = kRemoveWait2; return;
    case kRemoveWait2: mState = kRelease; return;
    case kRelease:
        Release();
        mState = kIdle;
        return;
    }
}

void CStreamManager::Release() {
    CMemoryState low{}, high{};
    bool positive = false, negative = false;
    // Going inwards leaves `low` with the state of the removed slot nearest 0. Removing 2 to 4
    // ends with slot 2's, and restoring that frees the other two as well. The negative slots
    // mirror this at the top of the heap.
    for (int s = 4; s >= 1; --s) {
        if (!(mRemovalMask & Bit(s))) continue;
        mServices->FreeSPUMemory(s);
        // Read before Finalise, which resets the section and its saved state with it.
        low = Section(s).mMemoryState;
        Section(s).Finalise();
        positive = true;
    }
    for (int s = -4; s <= -1; ++s) {
        if (!(mRemovalMask & Bit(s))) continue;
        mServices->FreeSPUMemory(s);
        high = Section(s).mMemoryState;
        Section(s).Finalise();
        negative = true;
    }
    if (mRemovalMask & Bit(0)) {
        mServices->FreeSPUMemory(0);
        // RemoveWad(0) takes in the slots on both sides, so slot 0's state is used to wind back
        // both ends of the heap.
        CMemoryState saved = Section(0).mMemoryState;
        Section(0).Finalise();
        if (saved.mLow) mHeap->RestoreState(saved, eDirectionLow);
        if (saved.mHigh) mHeap->RestoreState(saved, eDirectionHigh);
    } else {
        // A section abandoned before its header step has no saved state, and its zero marks are
        // not restored.
        if (positive && low.mLow) mHeap->RestoreState(low, eDirectionLow);
        if (negative && high.mHigh) mHeap->RestoreState(high, eDirectionHigh);
    }
    mRemovalMask = 0;
}

void CStreamManager::Draw() {
    for (int s = -4; s <= 4; ++s) {
        const CStreamedSection& sec = Section(s);
        if ((sec.mFlags & CStreamedSection::kActive) && sec.mObjects.mFirst)
            mServices->DrawObjects(sec.mObjects.First());
    }
}

// ---- relocation words ----

void CStreamManager::CollisionTree(void* tree) {
    // A tree that would lead a query outside the image is left out.
    if (!CheckCollisionTree(mReloc.mImage, mReloc.mImageSize, tree)) {
        printfRedirector("Collision tree at %08x refused.\n", ToAddr(tree));
        return;
    }
    // The object is only created here; Unsuspend adds it to the collision manager.
    mSection->mCollision = mServices->CreateCollisionObject(tree);
}

// Only stored for now; kRelocate checks the map once relocation is complete.
void CStreamManager::Map(void* map) { mSection->mMap = static_cast<TMap*>(map); }

void CStreamManager::StratWad(void* wad) {
    // The services fill in the record's first words: it must lie in the image.
    const u32 at = u32(ToAddr(wad) - ToAddr(mReloc.mImage));
    // An address before the image wraps to a large offset and fails too. The size is tested first
    // because the subtraction would otherwise wrap for an image smaller than the record.
    if (mReloc.mImageSize < sizeof(CStratWad) || at > mReloc.mImageSize - sizeof(CStratWad)) {
        printfRedirector("Strat wad record of section \"%s\" reaches outside its wad.\n",
                         mSection->mName.c_str());
        std::exit(1);
    }
    mSection->mStratWad = static_cast<CStratWad*>(wad);
    int slot = mSection->mSlot;
    // The slot is passed as 16 bits, so -1 arrives as 0xffff, while its mask bit is 0x8.
    mServices->AttachStratWad(mSection->mStratWad, mSection->mMap, u16(i16(slot)), Bit(slot), mSection);
}

u32 CStreamManager::SoundBank(void* bank) {
    return mServices->LoadSoundBank(bank, mSection->mSlot, mSoundAddress, mStreamSector, mSection->mFile);
}

// Kept until kFinalise, which allocates a heap of this size for the strats.
void CStreamManager::StratHeapSize(u32 size) { mStratHeapSize = size; }
