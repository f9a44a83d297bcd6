// The native tables and the natives common to all commands: the empty
// ones and debug printing.
#include "stratcom.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "stratmgr.h"
#include "stratregion.h"

// The index argument is dropped, so an entry's slot is its position among the procedures of
// stratnatives.inc. The list has to stay in index order without gaps, or a native word would call
// the wrong command.
#define MURL_PROC(index, name) &mrl_##name,
#define MURL_FUNC(index, name)
const MurlProc gNativeProcList[kNativeProcCount] = {
#include "stratnatives.inc"
};
#undef MURL_PROC
#undef MURL_FUNC
// The same list read again with the roles swapped: procedures expand to nothing here, so functions
// are counted on their own from 0.
#define MURL_PROC(index, name)
#define MURL_FUNC(index, name) &mrl_##name,
const MurlFunc gNativeFuncList[kNativeFuncCount] = {
#include "stratnatives.inc"
};
#undef MURL_PROC
#undef MURL_FUNC

namespace {

// Built from the same list as the pointer tables, so a name and its command share one index.
#define MURL_PROC(index, name) #name,
#define MURL_FUNC(index, name)
const char* const kProcNames[kNativeProcCount] = {
#include "stratnatives.inc"
};
#undef MURL_PROC
#undef MURL_FUNC
#define MURL_PROC(index, name)
#define MURL_FUNC(index, name) #name,
const char* const kFuncNames[kNativeFuncCount] = {
#include "stratnatives.inc"
};
#undef MURL_PROC
#undef MURL_FUNC

}  // namespace

// Indices outside the table, negative ones included, give nullptr, so a caller may pass a number
// it has not checked but must test the answer.
const char* NativeProcName(int index) {
    return index >= 0 && index < kNativeProcCount ? kProcNames[index] : nullptr;
}
const char* NativeFuncName(int index) {
    return index >= 0 && index < kNativeFuncCount ? kFuncNames[index] : nullptr;
}

// ---- debug printing ----

char PrintBuffer[kPrintBufferSize];
// After an Append this points at the terminating zero, which is where the next text starts.
char* PrintBufferPtr = PrintBuffer;

namespace {

// Appends at PrintBufferPtr; a text that does not fit is cut at the end of
// the buffer, which always stays terminated.
[[gnu::format(printf, 1, 2)]] void Append(const char* format, ...) {
    // The pointer is visible to other files and may have been moved. Restarting at the front when
    // it lies outside keeps room between 1 and kPrintBufferSize, so room - 1 below cannot wrap.
    if (PrintBufferPtr < PrintBuffer || PrintBufferPtr >= PrintBuffer + kPrintBufferSize)
        PrintBufferPtr = PrintBuffer;
    size_t room = size_t(PrintBuffer + kPrintBufferSize - PrintBufferPtr);
    va_list ap;
    va_start(ap, format);
    // vsnprintf returns the length the whole text would have had, not what it stored. With room 6
    // and a text of 10 characters it stores 5 and a zero and returns 10; the pointer must then
    // move by 5, hence the min with room - 1.
    int n = std::vsnprintf(PrintBufferPtr, room, format, ap);
    va_end(ap);
    // A negative result is a formatting error; it counts as no text and the pointer stays.
    if (n < 0) n = 0;
    PrintBufferPtr += std::min<size_t>(size_t(n), room - 1);
}

// Prints the raw word without following it, so it works for a value that refers to nothing.
void PrintHex(const MurlVar* a) { Append("0x%X", a[0].u); }

}  // namespace

// Rewinding the pointer discards the previous line. The other print commands append, so a script
// has to begin each line with this one or the buffer fills up and further text is cut.
void mrl_PrintStart(CStrat* s, const MurlVar*) {
    PrintBufferPtr = PrintBuffer;
    Append("%s: ", s->mType->Name());
}
void mrl_ScreenPrintStart(CStrat* s, const MurlVar* a) { mrl_PrintStart(s, a); }
// Ending a line does nothing: the text stays in PrintBuffer until the next start command
// overwrites it.
void mrl_PrintCR(CStrat*, const MurlVar*) {}
void mrl_ScreenPrintCR(CStrat*, const MurlVar*) {}
void mrl_PrintStratList(CStrat*, const MurlVar*) {}
void mrl_PrintString(CStrat*, const MurlVar* a) {
    // The text goes through %s, so percent signs in a script's string are printed rather than
    // taken as formats.
    Append("%s", a[0].u ? FromAddr<const char>(a[0].u) : "(null)");
}
// %g keeps six significant digits: 1234567 prints as 1.23457e+06.
void mrl_PrintFloat(CStrat*, const MurlVar* a) { Append("%g", double(a[0].f)); }
void mrl_PrintInt(CStrat*, const MurlVar* a) { Append("%i", a[0].i); }
void mrl_PrintGameTxt(CStrat*, const MurlVar* a) { Append("%i", a[0].i); }
void mrl_PrintBool(CStrat*, const MurlVar* a) { Append("%s", a[0].i ? "true" : "false"); }
// A vector arrives as three consecutive argument words.
void mrl_PrintVec3(CStrat*, const MurlVar* a) {
    Append("%g,%g,%g", double(a[0].f), double(a[1].f), double(a[2].f));
}
void mrl_PrintHandle(CStrat*, const MurlVar* a) { PrintHex(a); }
void mrl_PrintModel(CStrat*, const MurlVar* a) { PrintHex(a); }
void mrl_PrintAnim(CStrat*, const MurlVar* a) { PrintHex(a); }
void mrl_PrintWav(CStrat*, const MurlVar* a) { PrintHex(a); }
void mrl_PrintStream(CStrat*, const MurlVar* a) { PrintHex(a); }
void mrl_PrintTexture(CStrat*, const MurlVar* a) { PrintHex(a); }
void mrl_PrintSkel(CStrat*, const MurlVar* a) { PrintHex(a); }
void mrl_PrintArray(CStrat*, const MurlVar* a) { PrintHex(a); }
void mrl_PrintStrat(CStrat*, const MurlVar* a) {
    CStrat* s = FromHandle<CStrat>(a[0].u);
    if (!s) {
        Append("(null)");
        return;
    }
    Append("%s(%g,%g,%g)", s->mType->Name(), double(s->mPos.pos.x), double(s->mPos.pos.y),
           double(s->mPos.pos.z));
}
void mrl_PrintWaypoint(CStrat*, const MurlVar* a) {
    CWayPoint* w = FromHandle<CWayPoint>(a[0].u);
    if (!w) {
        Append("(null)");
        return;
    }
    Append("0x%X(%g,%g,%g)", a[0].u, double(w->mPos.x), double(w->mPos.y), double(w->mPos.z));
}

// ---- empty commands ----

void mrl_DeadCommand(CStrat*, const MurlVar*) {}
void mrl_DeadFunction(CStrat*, MurlVar*, const MurlVar*) {}
void mrl_BreakPoint(CStrat*, const MurlVar*) {}
void mrl_Wait(CStrat*, const MurlVar*) {}
void mrl_Shadow(CStrat*, const MurlVar*) {}
void mrl_DrawAxis(CStrat*, const MurlVar*) {}
void mrl_DrawAxisCol(CStrat*, const MurlVar*) {}
void mrl_DrawLine(CStrat*, const MurlVar*) {}
void mrl_SetNextArea(CStrat*, const MurlVar*) {}
void mrl_SetSystemModel(CStrat*, const MurlVar*) {}
void mrl_SetSystemText(CStrat*, const MurlVar*) {}
void mrl_SetVisableDistance(CStrat*, const MurlVar*) {}
void mrl_CalcWPPath(CStrat*, MurlVar*, const MurlVar*) {}
void mrl_LoadGame(CStrat*, const MurlVar*) {}
void mrl_SaveGame(CStrat*, const MurlVar*) {}
void mrl_MemcardMount(CStrat*, const MurlVar*) {}
void mrl_MemcardUnmount(CStrat*, const MurlVar*) {}
void mrl_MemcardLoadSlot(CStrat*, const MurlVar*) {}
void mrl_MemcardSaveSlot(CStrat*, const MurlVar*) {}
void mrl_MemcardFormat(CStrat*, const MurlVar*) {}
void mrl_MemcardSetIcon(CStrat*, const MurlVar*) {}
// This and the next three write 0, so a script that reads the result gets a defined value.
void mrl_MemcardStatus(CStrat*, MurlVar* r, const MurlVar*) { r->i = 0; }
void mrl_MemcardFreeKB(CStrat*, MurlVar* r, const MurlVar*) { r->i = 0; }
void mrl_MemcardSaveKB(CStrat*, MurlVar* r, const MurlVar*) { r->i = 0; }
void mrl_MemcardGetChecksum(CStrat*, MurlVar* r, const MurlVar*) { r->i = 0; }
void mrl_avpPlay(CStrat*, const MurlVar*) {}
void mrl_avpStop(CStrat*, const MurlVar*) {}
void mrl_avpPause(CStrat*, const MurlVar*) {}
void mrl_avpResume(CStrat*, const MurlVar*) {}
void mrl_avpIsPlaying(CStrat*, MurlVar*, const MurlVar*) {}

// ---- spawning, messages and triggers ----

void mrl_SpawnFirst(CStrat* s, const MurlVar* a) { s->mLastSpawned = s->SpawnStrat(a, CStratMgr::kFirst); }
// The spawn commands differ just in the placement they pass. Each overwrites mLastSpawned, so a
// script that needs an earlier spawn must save it first.
void mrl_SpawnAfter(CStrat* s, const MurlVar* a) { s->mLastSpawned = s->SpawnStrat(a, CStratMgr::kAfter); }
void mrl_SpawnLast(CStrat* s, const MurlVar* a) { s->mLastSpawned = s->SpawnStrat(a, CStratMgr::kLast); }
void mrl_SendMessage(CStrat* s, const MurlVar* a) {
    // A target the pool lookup does not find drops the message silently.
    if (CStrat* target = s->mMgr->PoolElement(a[0].u)) target->ProcessMessage(s, a[1].i, 0.0f, 0);
}
void mrl_CreateTrigger(CStrat* s, const MurlVar* a) {
    const CStratType* t = s->mType;
    // Checked before the table is read: with 3 descriptors, indices 0 to 2 pass while -1 and 3
    // fault and create nothing.
    if (a[0].i < 0 || a[0].i >= t->mTriggerDescCount) {
        s->Fault("trigger index outside the type's trigger table");
        return;
    }
    const CTriggerDesc& d = t->TriggerTable()[a[0].i];
    s->CreateTrigger(d.mKind, FromHandle<const u32>(d.mData), d.mCount);
}
