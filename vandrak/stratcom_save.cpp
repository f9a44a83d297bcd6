// Native commands on the save data: save variables and flags (numbered or
// the strat's own), the names of the WADs the next load uses, the stored
// copies of the record and the hearts.
#include <cstdio>
#include <cstring>

#include "gamedata.h"
#include "persistentdata.h"
#include "stratcom.h"

namespace {

// Null while there is no save record, so the commands test it: setters then do nothing and numeric
// getters give 0.
CPersistentData* Save() { return GameData.mSaveData; }

const char* SaveStr(const MurlVar& v) { return FromHandle<const char>(v.u); }

// The name of a level number: "%i-%02i" of n / 100 and n % 100 (the
// record cuts it to what a stored name holds).
void LevelName(int n, char (&out)[32]) { std::snprintf(out, sizeof out, "%i-%02i", n / 100, n % 100); }

// base with its part after the first '-' replaced by section, or "-" and
// section appended; cut to what a stored name holds.
void CombineWadName(const char* base, const char* section, char (&out)[CPersistentData::kNameSize]) {
    // The zeroed buffer and the copy of one byte less keep work terminated even when base fills
    // it. A null base leaves it empty.
    char work[32] = {};
    if (base) std::strncpy(work, base, sizeof work - 1);
    // The first dash counts: "3-05" with "12" gives "3-12", "hub" with "a" gives "hub-a", and
    // "a-b-c" with "d" gives "a-d".
    char* dash = std::strchr(work, '-');
    if (dash)
        dash[1] = 0;
    else
        std::strncat(work, "-", sizeof work - 1 - std::strlen(work));
    // strncat's limit leaves out the terminator it adds, hence the extra -1.
    if (section) std::strncat(work, section, sizeof work - 1 - std::strlen(work));
    std::snprintf(out, sizeof out, "%s", work);
}

// The strat's own index, asked for while it has none (0).
int OwnIndex(CStrat* s, u16 CStrat::*own, int (CPersistentData::*gen)(const char*, int)) {
    // Variables and flags share this routine through the member pointers. The index is kept in 16
    // bits, so generated numbers have to fit them. If the generator returns 0 the strat still has
    // none, and the next call asks again.
    CPersistentData* d = Save();
    if (!d) return 0;
    if (s->*own == 0) s->*own = u16((d->*gen)(s->mType->Wad()->GetWadName(), int(GameData.mFrameCounter)));
    return s->*own;
}
int OwnVar(CStrat* s) { return OwnIndex(s, &CStrat::mOwnSaveVar, &CPersistentData::GenVar); }
int OwnFlag(CStrat* s) { return OwnIndex(s, &CStrat::mOwnSaveFlag, &CPersistentData::GenFlag); }

// A stored copy by number; null for a number that names none.
CPersistentData* Stored(int n) { return n >= 0 && n < 3 ? GameData.mStoredSaveData[n] : nullptr; }

// Copies the record byte for byte over what the copy held. A member added to the record that owns
// memory would end up shared by both. Nothing happens for a bad number or when either record is
// missing.
void Store(int n) {
    CPersistentData* d = Save();
    if (CPersistentData* c = Stored(n); c && d) std::memcpy(static_cast<void*>(c), d, sizeof *d);
}
void Restore(int n) {
    CPersistentData* d = Save();
    // The way back goes through RestoreData instead of a plain copy, so the record itself decides
    // what it takes over.
    if (CPersistentData* c = Stored(n); c && d) d->RestoreData(*c);
}

// A name result: null for an empty name.
u32 NameOrNull(const char* name) { return name[0] ? ToAddr(name) : 0; }

}  // namespace

void mrl_SetSaveVar(CStrat*, const MurlVar* a) {
    if (CPersistentData* d = Save()) d->SetVar(a[0].i, a[1].i);
}
void mrl_GetSaveVar(CStrat*, MurlVar* r, const MurlVar* a) { r->i = Save() ? Save()->GetVar(a[0].i) : 0; }
void mrl_AddToSaveVar(CStrat*, const MurlVar* a) {
    // Reads, adds and writes back through the record's own accessors, the same ones the plain get
    // and set use.
    if (CPersistentData* d = Save()) d->SetVar(a[0].i, d->GetVar(a[0].i) + a[1].i);
}
void mrl_SetSaveFlag(CStrat*, const MurlVar* a) {
    if (CPersistentData* d = Save()) d->SetFlag(a[0].i, a[1].i != 0);
}
void mrl_GetSaveFlag(CStrat*, MurlVar* r, const MurlVar* a) { r->i = Save() ? Save()->GetFlag(a[0].i) : 0; }

void mrl_SetMySaveVar(CStrat* s, const MurlVar* a) {
    // A non-zero index implies that the save record exists, since OwnIndex returns 0 without one;
    // Save() can therefore be used here without another test. The other commands on a strat's own
    // variable or flag rely on the same rule.
    if (int n = OwnVar(s)) Save()->SetVar(n, a[0].i);
}
void mrl_GetMySaveVar(CStrat* s, MurlVar* r, const MurlVar*) {
    // Reading is enough to claim a number: a strat without one gets it here, just as when writing.
    int n = OwnVar(s);
    r->i = n ? Save()->GetVar(n) : 0;
}
void mrl_AddToMySaveVar(CStrat* s, const MurlVar* a) {
    if (int n = OwnVar(s)) Save()->SetVar(n, Save()->GetVar(n) + a[0].i);
}
void mrl_SetMySaveFlag(CStrat* s, const MurlVar* a) {
    if (int n = OwnFlag(s)) Save()->SetFlag(n, a[0].i != 0);
}
void mrl_GetMySaveFlag(CStrat* s, MurlVar* r, const MurlVar*) {
    int n = OwnFlag(s);
    r->i = n ? Save()->GetFlag(n) : 0;
}
// Asks for a number on each call and hands it to the script. It is not kept in mOwnSaveVar, so the
// script has to hold on to it.
void mrl_GenerateSaveVar(CStrat* s, MurlVar* r, const MurlVar*) {
    r->i = Save() ? Save()->GenVar(s->mType->Wad()->GetWadName(), int(GameData.mFrameCounter)) : 0;
}
void mrl_GenerateSaveFlag(CStrat* s, MurlVar* r, const MurlVar*) {
    r->i = Save() ? Save()->GenFlag(s->mType->Wad()->GetWadName(), int(GameData.mFrameCounter)) : 0;
}

void mrl_SetStartWad(CStrat*, const MurlVar* a) {
    if (CPersistentData* d = Save()) d->SetStartWad(SaveStr(a[0]));
}
// Takes the level as one number: 1203 becomes "12-03" and 305 becomes "3-05".
void mrl_SetStartWadI(CStrat*, const MurlVar* a) {
    char name[32];
    LevelName(a[0].i, name);
    if (CPersistentData* d = Save()) d->SetStartWad(name);
}
void mrl_SetHubWad(CStrat*, const MurlVar* a) {
    if (CPersistentData* d = Save()) d->SetHubWad(SaveStr(a[0]));
}
// Builds the name from two strings, so a script can keep the part before the dash and swap the
// section.
void mrl_SetHubWad2(CStrat*, const MurlVar* a) {
    char name[CPersistentData::kNameSize];
    CombineWadName(SaveStr(a[0]), SaveStr(a[1]), name);
    if (CPersistentData* d = Save()) d->SetHubWad(name);
}
void mrl_SetSharedWad(CStrat*, const MurlVar* a) {
    if (CPersistentData* d = Save()) d->SetSharedWad(SaveStr(a[0]));
}
void mrl_SetSharedWadI(CStrat*, const MurlVar* a) {
    char name[32];
    LevelName(a[0].i, name);
    if (CPersistentData* d = Save()) d->SetSharedWad(name);
}
void mrl_SetSharedWad2(CStrat*, const MurlVar* a) {
    char name[CPersistentData::kNameSize];
    CombineWadName(SaveStr(a[0]), SaveStr(a[1]), name);
    if (CPersistentData* d = Save()) d->SetSharedWad(name);
}
void mrl_GetStartWad(CStrat*, MurlVar* r, const MurlVar*) {
    // Static, so that its address is still valid after the command returns. Unlike the hub and
    // shared names below, this result is a string address even without a save record.
    static const char kNone[] = "";
    r->u = ToAddr(Save() ? Save()->StartWad() : kNone);
}
void mrl_GetHubWad(CStrat*, MurlVar* r, const MurlVar*) { r->u = Save() ? NameOrNull(Save()->HubWad()) : 0; }
void mrl_GetSharedWad(CStrat*, MurlVar* r, const MurlVar*) {
    r->u = Save() ? NameOrNull(Save()->SharedWad()) : 0;
}
void mrl_GetThisWad(CStrat* s, MurlVar* r, const MurlVar*) { r->u = ToAddr(s->mType->Wad()->GetWadName()); }

void mrl_ResetSaveData(CStrat*, const MurlVar*) {
    if (CPersistentData* d = Save()) d->ResetData();
}
void mrl_ResetDynamicSaveData(CStrat*, const MurlVar*) {
    if (CPersistentData* d = Save()) d->ResetDynamicData();
}
// The plain forms use copy 0, the same one that number 0 reaches through the numbered forms.
// Numbers outside 0 to 2 are ignored.
void mrl_StoreGame(CStrat*, const MurlVar*) { Store(0); }
void mrl_StoreGame2(CStrat*, const MurlVar* a) { Store(a[0].i); }
void mrl_RestoreGame(CStrat*, const MurlVar*) { Restore(0); }
void mrl_RestoreGame2(CStrat*, const MurlVar* a) { Restore(a[0].i); }

// Setting 0 is the current number of hearts and setting 1 the most there can be. The loss stops at
// zero: 0.5 would become -0.5 and is set to 0.
void mrl_LoseHeart(CStrat*, const MurlVar*) {
    CPersistentData* d = Save();
    if (!d) return;
    d->mSetting[0] -= 1.0f;
    if (d->mSetting[0] < 0.0f) d->mSetting[0] = 0.0f;
}
void mrl_GainHeart(CStrat*, const MurlVar*) {
    CPersistentData* d = Save();
    if (!d) return;
    d->mSetting[0] += 1.0f;
    // With 2.5 of 3 hearts the sum 3.5 is cut to 3. A count that was above the maximum already is
    // brought down to it as well.
    if (d->mSetting[0] > d->mSetting[1]) d->mSetting[0] = d->mSetting[1];
}
