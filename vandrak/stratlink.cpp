// Linking a strat WAD's code to the native tables, and starting its strats.
#include <cstdlib>
#include <cstring>

#include "debugprint.h"
#include "streammanager.h"
#include "stratmgr.h"
#include "gamedata.h"

// Prepares a loaded WAD for running: its native calls are rewritten in place, then its spawn
// records become live strats. LinkVM walks the code block by block and follows each block's chain
// of fixups. StartStrats spawns every record first and patches handles afterwards, so a record can
// refer to one that comes later.
void CStratWad::LinkVM() {
    CStratMgr* mgr = GameData.mStratMgr;
    if (mLink1 && mgr) {
        mgr->mLinkRecord[0] = mLink1;
        mgr->mLinkRecord[1] = mLink2;
    }
    printfRedirector("Linker: Linking....\n");
    if (!mCodeWords) return;
    u32* code = Code();
    for (u32 i = 0; i < mCodeWords;) {
        if (code[i] != murl::kNoNatives) {
            for (u32 j = i + code[i];;) {
                // The word is decoded before it is overwritten because it also holds the distance
                // to the next fixup. With code[i] = 5 and a first distance of 3, words i+5 and i+8
                // are visited.
                const murl::NativeFixup fix = murl::DecodeFixup(code[j]);
                if (fix.kind == murl::kNativeProc || fix.kind == murl::kNativeFunc)
                    code[j] = murl::EncodeLinked(fix.kind, fix.index);
                if (fix.dist == murl::kFixupChainEnd) break;
                j += fix.dist;
            }
        }
        i += code[i + 1];
    }
}

const char* CStratWad::GetWadName() const { return Section() ? Section()->mName.c_str() : ""; }

void CStratWad::StartStrats() {
    CStratMgr* mgr = GameData.mStratMgr;
    const u32 n = mSpawnCount;
    // Counting stops at n. Passing this check also keeps n within the 512 entries of spawned,
    // since the pool has no more strats.
    int free = 0;
    for (CStrat* s = mgr->mFreeStrats; s && free < int(n); s = s->mNextStrat) ++free;
    if (u32(free) < n) {
        printfRedirector("Strats: wad \"%s\" spawns %u strats, %d are free.\n", GetWadName(), n, free);
        std::exit(1);
    }
    CStrat* spawned[CStratMgr::kStratCount] = {};
    for (u32 r = 0; r < n; ++r) {
        const CSpawnRecord& rec = Spawns()[r];
        MURL_POS pos;
        pos.pos = MathLib::Vec4f(rec.mPos[0], rec.mPos[1], rec.mPos[2], 1.0f);
        for (int k = 0; k < 3; ++k) pos.ang[k] = rec.mAng[k];
        pos.quat = MathLib::Quat(rec.mQuat[0], rec.mQuat[1], rec.mQuat[2], rec.mQuat[3]);
        spawned[r] = mgr->Add(FromAddr<CStratType>(rec.mType), FromHandle<const MurlVar>(rec.mVars), pos,
                              FromHandle<CWayPoint>(rec.mWayPoint), FromHandle<CStratRegion>(rec.mRegion),
                              rec.mSpawnWord, nullptr, CStratMgr::kLast);
    }
    // Until here the slot holds a record index, which is replaced by that strat's handle.
    for (u32 f = 0; f < mFixupCount; ++f) {
        const CHandleFixup& fix = Fixups()[f];
        CStrat* s = spawned[fix.mRecord];
        if (!s || !s->mFrame) continue;
        MurlVar& slot = s->mFrame[fix.mSlot];
        // A record index that names no spawned strat holds no strat.
        slot.u = slot.u < n ? Handle(spawned[slot.u]) : 0;
    }
}
