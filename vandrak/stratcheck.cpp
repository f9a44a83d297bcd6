// The bounds check of a strat WAD: every record that linking, spawning and
// the strats read in place must lie inside the WAD's image, and the code
// blocks and their native chains must be walkable.
#include "imagebounds.h"
#include "strat.h"
#include "stratregion.h"

namespace {

// One pass over one WAD. A check stops at the first broken record, and bounds are tested before a
// record is read, so later checks may dereference what earlier ones accepted.
struct Checker {
    const Bounds& b;
    const CStratWad* wad;
    const char** why;
    // codeHi is exclusive. Both are set in All before Type needs them.
    u32 codeLo, codeHi;  // console addresses of the code block

    bool Fail(const char* reason) {
        *why = reason;
        return false;
    }
    // An entry point must be a whole number of words from codeLo. For four words at 0x1000, 0x100C
    // passes while 0x100E and 0x1010 fail. With no code the range is empty and every address
    // fails.
    bool InCode(u32 a) const { return a >= codeLo && a < codeHi && (a - codeLo) % 4 == 0; }

    // Walks the blocks end to end. A block starts with two header words: the offset of its first
    // native fix-up, or kNoNatives, and its length in words, header included.
    bool Code() {
        const u32* code = wad->Code();
        const u32 n = wad->mCodeWords;
        for (u32 i = 0; i < n;) {
            // i stays below n here, so the subtraction cannot wrap, as adding a length to i could.
            if (n - i < 2) return Fail("code block header runs past the code");
            const u32 first = code[i], len = code[i + 1];
            if (len < 2 || len > n - i) return Fail("code block length out of range");
            if (first != murl::kNoNatives) {
                // Offsets count from the block's start, and 0 and 1 are the header itself, so the
                // first possible fix-up is at 2.
                if (first < 2 || first >= len) return Fail("native fix-up outside its block");
                // Distances are at least 1, so a chain ends within its block.
                for (u32 j = i + first;;) {
                    const murl::NativeFixup fix = murl::DecodeFixup(code[j]);
                    if ((fix.kind == murl::kNativeProc && fix.index >= u32(kNativeProcCount)) ||
                        (fix.kind == murl::kNativeFunc && fix.index >= u32(kNativeFuncCount)))
                        return Fail("native index outside its table");
                    // The end mark is tested before the distance, because it is not a distance and
                    // would be judged as one below.
                    if (fix.dist == murl::kFixupChainEnd) break;
                    // i + len - j is the number of words from j to the block's end. For a block at
                    // 10 with length 8, j = 15 leaves 3: a distance of 2 reaches word 17, the last
                    // one, and 3 is refused. A distance of 0 would loop forever.
                    if (fix.dist == 0 || fix.dist >= i + len - j)
                        return Fail("native fix-up chain leaves its block");
                    j += fix.dist;
                }
            }
            // len is at least 2, so the walk always advances, and at most n - i, so it ends
            // exactly at n.
            i += len;
        }
        return true;
    }

    // Runs once for each spawn record, so a type shared by several records is checked again each
    // time.
    bool Type(u32 at) {
        if (!b.Holds<CStratType>(at)) return Fail("strat type outside the wad");
        const CStratType& t = *FromAddr<const CStratType>(at);
        if (t.mWad != ToAddr(wad)) return Fail("strat type of another wad");
        if (!b.Text(t.mName)) return Fail("strat type name outside the wad");
        // A WAD that spawns anything therefore needs a code block, since InCode refuses every
        // address without one.
        if (!InCode(t.mCode)) return Fail("strat type code outside the code block");
        // Tables are checked wherever their pointer is set, even when empty.
        if (t.mPublicVars || t.mPublicVarCount) {
            if (!b.Holds<CPublicVar>(t.mPublicVars, t.mPublicVarCount))
                return Fail("public variables outside the wad");
            for (u32 i = 0; i < t.mPublicVarCount; ++i) {
                const CPublicVar& v = t.PublicVars()[i];
                // A variable of size 3 fills three slots, any other size one. In a frame of 8
                // slots, size 3 fits at slot 5 but not at slot 6.
                if (u32(v.mSlot) + (v.mSize == 3 ? 3u : 1u) > t.mFrameSize)
                    return Fail("public variable outside the frame");
            }
        }
        if (t.mTriggerTable || t.mTriggerDescCount) {
            if (!b.Holds<CTriggerDesc>(t.mTriggerTable, t.mTriggerDescCount))
                return Fail("trigger table outside the wad");
            // A handler of 0 is accepted as none; any other must be a word inside the code block.
            for (u32 i = 0; i < t.mTriggerDescCount; ++i)
                if (u32 h = t.TriggerTable()[i].mData; h && !InCode(h))
                    return Fail("trigger handler outside the code");
        }
        if (t.mTypeVars && !b.Holds<u32>(t.mTypeVars)) return Fail("type variables outside the wad");
        if (t.mTextBase && !b.In(t.mTextBase, 1)) return Fail("type text outside the wad");
        return true;
    }

    // A chain whose links stay in the image and end within as many steps
    // as the image has waypoints.
    bool WayPoint(u32 at) {
        if (!b.Holds<CWayPoint>(at)) return Fail("waypoint outside the wad");
        // Follows mPrev links first, then mNext links, both from the same waypoint. Each link is
        // bounds-checked before it is read, and a ring of waypoints is refused once the step limit
        // is passed.
        for (int dir = 0; dir < 2; ++dir) {
            u32 w = at;
            for (u32 steps = 0;; ++steps) {
                if (!b.Holds<CWayPoint>(w)) return Fail("waypoint outside the wad");
                if (steps > wad->mSpawnCount + 65536u) return Fail("waypoint chain without an end");
                const CWayPoint* p = FromAddr<const CWayPoint>(w);
                w = dir ? p->mNext : p->mPrev;
                if (!w) break;
            }
        }
        return true;
    }

    bool Region(u32 at) {
        if (!b.Holds<CStratRegion>(at)) return Fail("region outside the wad");
        const CStratRegion& r = *FromAddr<const CStratRegion>(at);
        if (r.mType > 6) return Fail("region of no known shape");
        // Only types 5 and 6 have their points checked, and with a count of 0 the pointer is not
        // looked at.
        if ((r.mType == 5 || r.mType == 6) && r.mPointCount &&
            !b.Holds<MathLib::Vec3f>(r.mPoints, r.mPointCount))
            return Fail("region points outside the wad");
        return true;
    }

    // The order matters: the code range comes first because Type tests against it, and the spawn
    // records come before the fix-ups, which read the types of those records.
    bool All() {
        codeLo = wad->mCode;
        codeHi = codeLo;
        if (wad->mCodeWords) {
            if (!b.Holds<u32>(wad->mCode, wad->mCodeWords)) return Fail("code block outside the wad");
            codeHi = codeLo + 4 * wad->mCodeWords;
            if (!Code()) return false;
        }
        if (wad->mSpawnCount) {
            if (!b.Holds<CSpawnRecord>(wad->mSpawns, wad->mSpawnCount))
                return Fail("spawn records outside the wad");
            for (u32 i = 0; i < wad->mSpawnCount; ++i) {
                const CSpawnRecord& r = wad->Spawns()[i];
                if (!Type(r.mType)) return false;
                const CStratType& t = *FromAddr<const CStratType>(r.mType);
                // The smaller count is what must lie in the image: 10 variables for a frame of 6
                // slots need only 6 words.
                u32 vars = t.mSpawnVarCount < t.mFrameSize ? t.mSpawnVarCount : t.mFrameSize;
                if (r.mVars && !b.Holds<u32>(r.mVars, vars)) return Fail("initial variables outside the wad");
                if (r.mWayPoint && !WayPoint(r.mWayPoint)) return false;
                if (r.mRegion && !Region(r.mRegion)) return false;
            }
        }
        if (wad->mFixupCount) {
            if (!b.Holds<CHandleFixup>(wad->mFixups, wad->mFixupCount))
                return Fail("handle fix-ups outside the wad");
            for (u32 i = 0; i < wad->mFixupCount; ++i) {
                const CHandleFixup& f = wad->Fixups()[i];
                if (f.mRecord >= wad->mSpawnCount) return Fail("handle fix-up of no spawn record");
                // Read without a check of its own, because the loop above has already passed the
                // type of every spawn record.
                const CStratType& t = *FromAddr<const CStratType>(wad->Spawns()[f.mRecord].mType);
                if (f.mSlot >= t.mFrameSize) return Fail("handle fix-up outside the frame");
            }
        }
        return true;
    }
};

}  // namespace

bool CheckStratWad(const CStratWad* wad, const u8* image, u32 size, const char** why) {
    const char* reason = nullptr;
    Bounds b(image, size);
    // The WAD record itself must lie in the image before the Checker reads its fields. The comma
    // expression sets the reason and yields false.
    bool ok = b.Holds<CStratWad>(ToAddr(wad)) ? Checker{b, wad, &reason, 0, 0}.All()
                                              : (reason = "wad record outside the image", false);
    // The reason is a string literal, or null when the check passes. A caller that does not want
    // it may pass null.
    if (why) *why = reason;
    return ok;
}
