// Native commands that drive WAD streaming and make one slot's strats the
// only ones that run.
#include <cstdio>

#include "Ps2/controller.h"
#include "audio.h"
#include "dialog.h"
#include "fade.h"
#include "gamedata.h"
#include "stratcom.h"
#include "stratcomstate.h"
#include "stratmgr.h"
#include "streammanager.h"

namespace {
// The streaming commands reach the stream manager through Streams, which gives null for a slot
// outside -4 to 4 or when no manager exists, so such a call does nothing or answers 0. The loaded
// and started tests read one flag word per slot through SectionFlags. mrl_ExclusiveWad works
// without the manager object: it pauses sound, dialog box, rumble and fade, stores a mask of slots
// in a strat world variable, then calls the strat manager to set the suspend flags.
void PauseGameAudio(bool pause) { CAudio::Instance()->Pause(pause); }
}  // namespace
// Replaceable hook; mrl_ExclusiveWad tests it first, so null leaves the sound untouched.
void (*gExclusiveAudioPause)(bool pause) = PauseGameAudio;

namespace {

constexpr int kFirstSlot = -4, kLastSlot = 4;
bool ValidSlot(int n) { return n >= kFirstSlot && n <= kLastSlot; }

// The stream manager for a slot the script may name; null otherwise.
CStreamManager* Streams(int slot) { return ValidSlot(slot) ? GameData.mStreamManager : nullptr; }

const char* StreamStr(const MurlVar& v) { return FromHandle<const char>(v.u); }

// The hundreds become the first part and the remainder the second, padded to two digits: 1203
// gives "12-03" and 305 gives "3-05". The longest int fits in 32 bytes.
void StreamLevelName(int n, char (&out)[32]) { std::snprintf(out, sizeof out, "%i-%02i", n / 100, n % 100); }

u32 SectionFlags(int slot) {
    CStreamManager* m = Streams(slot);
    return m ? m->Section(slot).mFlags : 0;
}

}  // namespace

void mrl_StreamWad(CStrat*, const MurlVar* a) {
    if (CStreamManager* m = Streams(a[0].i); m && StreamStr(a[1])) m->StreamWad(a[0].i, StreamStr(a[1]));
}
void mrl_StreamWadI(CStrat*, const MurlVar* a) {
    char name[32];
    StreamLevelName(a[1].i, name);
    if (CStreamManager* m = Streams(a[0].i)) m->StreamWad(a[0].i, name);
}
void mrl_StreamStratWad(CStrat*, const MurlVar* a) {
    if (CStreamManager* m = Streams(a[0].i); m && StreamStr(a[1])) m->StreamStratWad(a[0].i, StreamStr(a[1]));
}
void mrl_StreamStratWadI(CStrat*, const MurlVar* a) {
    char name[32];
    StreamLevelName(a[1].i, name);
    if (CStreamManager* m = Streams(a[0].i)) m->StreamStratWad(a[0].i, name);
}
void mrl_StartWad(CStrat*, const MurlVar* a) {
    if (CStreamManager* m = Streams(a[0].i)) m->StartWad(a[0].i, false);
}
void mrl_ForceStartWad(CStrat*, const MurlVar* a) {
    if (CStreamManager* m = Streams(a[0].i)) m->StartWad(a[0].i, true);
}
void mrl_StopWad(CStrat*, const MurlVar* a) {
    if (CStreamManager* m = Streams(a[0].i)) m->StopWad(a[0].i);
}
void mrl_SuspendWad(CStrat*, const MurlVar* a) {
    if (CStreamManager* m = Streams(a[0].i)) m->SuspendWad(a[0].i);
}
void mrl_UnsuspendWad(CStrat*, const MurlVar* a) {
    if (CStreamManager* m = Streams(a[0].i)) m->UnsuspendWad(a[0].i);
}
void mrl_RemoveWad(CStrat*, const MurlVar* a) {
    if (CStreamManager* m = Streams(a[0].i)) m->RemoveWad(a[0].i);
}

void mrl_ExclusiveWad(CStrat* s, const MurlVar* a) {
    const int n = a[0].i;
    // A slot out of range leaves the present suspension as it is; only 0 lifts it.
    if (!ValidSlot(n)) return;
    const bool on = n != 0;
    if (gExclusiveAudioPause) gExclusiveAudioPause(on);
    if (GameData.mDialogBox) GameData.mDialogBox->mSuspended = on;
    GameData.mRumbleSuspended = on;
    gFade.mSuspended = on;
    // Every bit but the chosen slot's is set, cut to 16 bits: a Bit(n) of 0x0004 would store
    // 0xFFFB. The mask is stored before SetSuspendFlags so that the call finds the new value.
    s->mMgr->World(CStratMgr::kWSuspendedWads).u = on ? u16(~CStreamManager::Bit(n)) : 0u;
    s->mMgr->SetSuspendFlags();
}

void mrl_WadLayer(CStrat*, MurlVar* r, const MurlVar* a) {
    string32 name;
    name.Set(StreamStr(a[0]) ? StreamStr(a[0]) : "");
    r->i = GameData.mStreamManager ? GameData.mStreamManager->WadLayer(name) : 0;
}
void mrl_WadLayerThis(CStrat* s, MurlVar* r, const MurlVar*) {
    const CStratWad* w = s->mType->Wad();
    // The low 16 bits are read as signed, so 0xFFFE means slot -2.
    const int slot = i16(w->mSlot);
    r->i = ValidSlot(slot) ? slot : 0;
}
void mrl_WadNumber(CStrat*, MurlVar* r, const MurlVar* a) {
    CStreamManager* m = Streams(a[0].i);
    r->i = m ? m->WadNumber(a[0].i) : 0;
}
void mrl_WadLoaded(CStrat*, MurlVar* r, const MurlVar* a) {
    r->i = SectionFlags(a[0].i) & CStreamedSection::kLoaded ? 1 : 0;
}
void mrl_WadStarted(CStrat*, MurlVar* r, const MurlVar* a) {
    r->i = SectionFlags(a[0].i) & CStreamedSection::kStarted ? 1 : 0;
}
