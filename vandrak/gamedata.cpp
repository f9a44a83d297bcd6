/*
 * Sets up the hub object and parses the settings and level list texts. Construct builds the
 * renderer, view and camera and fills the renderer's hooks; Init then loads the settings, creates
 * the heap, streaming and managers, and records its main allocations so that the next Init can
 * free them. The camera and streaming reach the hub through two service objects that look up
 * GameData's members at each call, so a manager may be absent or replaced between calls. The level
 * list keeps its texts and map records in fixed pools inside itself and hands out pointers into
 * them.
 */
#include "gamedata.h"

#include <strings.h>

#include <cstring>

#include "2dsprite.h"
#include "ModelCloud.h"
#include "Ps2/depthofhaze.h"
#include "Ps2/filesystem.h"
#include "Ps2/renderer.h"
#include "Ps2/shadow.h"
#include "StratParticle.h"
#include "audio.h"
#include "baseobj.h"
#include "camera.h"
#include "dialog.h"
#include "debugprint.h"
#include "fade.h"
#include "font.h"
#include "line.h"
#include "map.h"
#include "panel.h"
#include "memorymanager.h"
#include "persistentdata.h"
#include "streammanager.h"
#include "stratmgr.h"
#include "texture.h"
#include "view.h"

namespace {

struct FlagKey {
    const char* key;
    u16 bit;
};
// Keys are matched as prefixes of a line, so no key may begin with another one, or a single line
// would change both bits. LEVEL_SELECT and DEMO_LEVEL_SELECT already differ in their first letter.
constexpr FlagKey kFlagKeys[] = {
    {"LEVEL_SELECT", GameInitData::kLevelSelect},
    {"DEMO_LEVEL_SELECT", GameInitData::kDemoLevelSelect},
    {"SOUND", GameInitData::kSound},
    {"PAL", GameInitData::kPal},
    {"DEBUG_CHEATS", GameInitData::kDebugCheats},
    {"DEBUG_TEXT", GameInitData::kDebugText},
    {"DEBUG_FLY", GameInitData::kDebugFly},
    {"DEMO_BUILD", GameInitData::kDemoBuild},
    {"DEMO_MAGAZINE", GameInitData::kDemoMagazine},
};

// Indexed by the language values of GameInitData, so both lists must keep the same order: FRENCH
// is entry 3, and so is kFrench.
constexpr const char* kLanguages[GameInitData::kLanguageCount] = {
    "ENGLISH",   "AMERICAN", "JAPANESE",  "FRENCH",  "GERMAN", "SPANISH", "ITALIAN",
    "PORTUGESE", "SWEDISH",  "NORWEGIAN", "FINNISH", "DUTCH",  "DANISH",
};

bool StartsWith(const char* text, const char* key) { return std::strncmp(text, key, std::strlen(key)) == 0; }
bool StartsWithAnyCase(const char* text, const char* key) {
    return strncasecmp(text, key, std::strlen(key)) == 0;
}

// Copies a text into a 32-byte field, cut to fit.
void CopyField(char (&field)[32], const char* text) {
    // Stopping at 31 leaves room for the terminator: a text of 40 characters keeps its first 31,
    // and field[31] becomes 0.
    const size_t n = strnlen(text, sizeof field - 1);
    std::memcpy(field, text, n);
    field[n] = 0;
}

}  // namespace

// The cast makes bytes above 127 count as letters; as signed chars they would be negative and pass
// for blanks.
char* GetWord(char* text) {
    while (*text != 0 && static_cast<unsigned char>(*text) <= 32) ++text;
    return text;
}

// Cuts the caller's buffer in place. The terminator also ends the scan, so an empty text stays
// empty.
void OnlyOneWord(char* text) {
    while (static_cast<unsigned char>(*text) > 32) ++text;
    *text = 0;
}

bool GetONorOFF(const char* text) { return StartsWithAnyCase(text, "ON"); }

// A null input passes through as null, so calls can be chained and only the last result tested.
// The caller must give `out` room for the whole piece and its terminator, and it must not overlap
// `from`.
const char* GetStringToChar(const char* from, char stop, char* out) {
    if (from == nullptr) return nullptr;
    const char* end = std::strchr(from, stop);
    // strchr finds the terminator itself when asked for 0, and end + 1 would then lie past the
    // text, so a zero stop is refused.
    if (end == nullptr || stop == 0) return nullptr;
    std::memcpy(out, from, size_t(end - from));
    out[end - from] = 0;
    return end + 1;
}

// ---- start-up settings ----

GameInitData::GameInitData() : name{}, wad{}, build{}, flags(0), language(kEnglish) {}

// Changes the settings named in the file and leaves the others at their current values.
bool GameInitData::Load(const char* file) {
    if (Open(file, false) != 0) return false;
    char line[kLineMax + 1];
    while (!Eof()) {
        // An empty read skips the line without ending the loop; Eof alone decides that.
        if (ReadLine(line, kLineMax) == 0) continue;
        for (const FlagKey& f : kFlagKeys) {
            if (!StartsWithAnyCase(line, f.key)) continue;
            // Anything that does not begin with ON clears the bit, including a key with nothing
            // after it.
            if (GetONorOFF(GetWord(line + std::strlen(f.key))))
                flags = u16(flags | f.bit);
            else
                flags = u16(flags & ~f.bit);
        }
        if (StartsWith(line, "NAME") || StartsWith(line, "WAD")) {
            const bool isName = StartsWith(line, "NAME");
            // The 4 and 3 are the lengths of NAME and WAD. The line is then cut after one word, so
            // "NAME Foo Bar" stores "Foo".
            char* word = GetWord(line + (isName ? 4 : 3));
            OnlyOneWord(word);
            CopyField(isName ? name : wad, word);
        } else if (StartsWith(line, "LANGUAGE")) {
            char* word = GetWord(line + 8);
            // The first language whose name begins the word wins, in exact capitals. With no match
            // the previous language stays.
            int found = -1;
            for (int i = 0; i < kLanguageCount && found < 0; ++i)
                if (StartsWith(word, kLanguages[i])) found = i;
            if (found >= 0)
                language = u16(found);
            else
                printfRedirector("ERROR unknown language %s\n", word);
        } else if (StartsWith(line, "BUILD")) {
            // Unlike NAME and WAD, the text is not cut at its first space, so a build text may
            // hold several words.
            CopyField(build, GetWord(line + 5));
            printfRedirector("%s\n", line);
        }
    }
    Close();
    return true;
}

// ---- level list ----

int CLevelList::FindLevel(const char* name) const {
    for (int i = 0; i < mLevelCount; ++i)
        if (strcasecmp(mLevels[i].name, name) == 0) return i;
    return -1;
}

// Walks the pool text by text, stepping over each terminator: after "AB" and "C" the texts start
// at 0 and 3 and mPoolUsed is 5. Returned pointers hold until the next Load, which refills the
// pool from the start.
const char* CLevelList::CopyString(const char* text) {
    for (int at = 0; at < mPoolUsed; at += int(std::strlen(mPool + at)) + 1)
        if (std::strcmp(mPool + at, text) == 0) return mPool + at;
    const int n = int(std::strlen(text)) + 1;
    if (n > kPoolBytes - mPoolUsed) return nullptr;
    char* copy = mPool + mPoolUsed;
    std::memcpy(copy, text, size_t(n));
    mPoolUsed += n;
    return copy;
}

// Appends the records behind those in use, so a second call for the same level takes new room and
// does not give back the old. With 250 records used, a count of 6 still fits and 7 is refused.
bool CLevelList::SetLevelMaps(int level, int count, const TMapInfo* maps) {
    if (level < 0 || level >= mLevelCount || count < 0 || count > kMaxMaps - mMapsUsed) return false;
    TMapInfo* first = mMaps + mMapsUsed;
    std::memcpy(first, maps, sizeof(TMapInfo) * size_t(count));
    mLevels[level].maps = first;
    mLevels[level].mapCount = count;
    mMapsUsed += count;
    return true;
}

void CLevelList::Load(const char* file, char marker) {
    if (Open(file, false) != 0) return;
    // Reset only after the file has opened, so a missing file leaves the old list intact. From
    // here on, pointers taken from the earlier list refer to texts being overwritten.
    mPoolUsed = 0;
    mMapsUsed = 0;
    mLevelCount = 0;
    // The maps of the newest level wait here until a new level name or the end of the list, then
    // move to the pool together, because a level describes its maps as one unbroken run.
    TMapInfo pending[kMaxPending];
    int pendingCount = 0;
    bool full = false;
    int attached = -1;  // the last level given its maps

    char line[kLineMax + 1];
    // Each field buffer is as large as the line, so a single field can fill the whole line and
    // still fit.
    char levelName[kLineMax + 1], mapName[kLineMax + 1], author[kLineMax + 1];
    char description[kLineMax + 1], date[kLineMax + 1];
    while (!full && ReadLine(line, kLineMax) != 0) {
        // The level name is read from the line's start up to the first '-', and the map name from
        // the same start up to the first tab. "E1-Hall" therefore gives level "E1" and map
        // "E1-Hall".
        if (GetStringToChar(line, '-', levelName) == nullptr) continue;
        const char* at = GetStringToChar(line, '\t', mapName);
        at = GetStringToChar(at, '\t', author);
        at = GetStringToChar(at, '\t', description);
        at = GetStringToChar(at, '\n', date);
        // A missing separator at any earlier step arrives here as null, and the line is skipped.
        if (at == nullptr) continue;
        const char* shown = description;
        // With marker '*', the description "* Open yard" is stored as "Open yard". This test comes
        // before the level is added, so a level with no marked map gets no entry.
        if (marker != 0) {
            if (description[0] != marker) continue;
            ++shown;
            while (*shown == ' ') ++shown;
        }

        if (FindLevel(levelName) < 0) {
            if (mLevelCount > 0) {
                if (!SetLevelMaps(mLevelCount - 1, pendingCount, pending)) {
                    full = true;
                    break;
                }
                attached = mLevelCount - 1;
            }
            pendingCount = 0;
            // The level limit is tested first so that a full list does not spend pool space on a
            // name it cannot keep.
            const char* pooled = mLevelCount < kMaxLevels ? CopyString(levelName) : nullptr;
            if (pooled == nullptr) {
                full = true;
                break;
            }
            mLevels[mLevelCount++] = Level{pooled, 0, nullptr};
        }
        TMapInfo info{};
        info.name = CopyString(mapName);
        info.author = CopyString(author);
        info.date = CopyString(date);
        info.description = CopyString(shown);
        // On a full pool or pending list this map is dropped, but those already pending still
        // reach their level after the loop.
        if (pendingCount == kMaxPending || !info.name || !info.author || !info.description || !info.date) {
            full = true;
            break;
        }
        pending[pendingCount++] = info;
    }
    // Hands over the last level's maps. When the loop stopped because a new level did not fit, the
    // previous level already has its maps and pendingCount is 0 again; the `attached` test keeps
    // that level from being overwritten with none.
    if (mLevelCount > 0 && attached != mLevelCount - 1 &&
        !SetLevelMaps(mLevelCount - 1, pendingCount, pending))
        full = true;
    if (full) printfRedirector("Level list %s: too many levels, maps or texts; the rest is left out\n", file);
    Close();
}

// ---- the hub ----

gamedata GameData;

namespace {

// What the camera reads of the hub.
class CHubCameraServices : public CCameraServices {
public:
    int WideScreen() override { return int(GameData.mWideScreen); }
    void SetHazeFlag(u32 flag) override {
        if (GameData.mRenderer && GameData.mRenderer->mDepthOfHaze)
            GameData.mRenderer->mDepthOfHaze->mFlags |= flag;
    }
};
CHubCameraServices gHubCameraServices;

// What streaming asks of the hub's subsystems present so far; a WAD's sound
// memory and banks go to the sound front end.
class CHubStreamServices : public CAudioStreamServices {
public:
    void ResetDynamicTextures() override {
        if (TRenderer* r = GameData.mRenderer) {
            r->mTextureManager.DynamicReset();
            r->mPaletteManager.DynamicReset();
        }
    }
    // A map goes into the first empty slot; hiding empties every slot holding it.
    void ShowMap(TMap* map) override {
        // With both slots taken the map is not entered.
        for (TMap*& slot : GameData.mMaps)
            if (!slot) {
                slot = map;
                return;
            }
    }
    void HideMap(TMap* map) override {
        for (TMap*& slot : GameData.mMaps)
            if (slot == map) slot = nullptr;
    }
    // Strats: a strat WAD learns its map, slot and section when it arrives,
    // is linked once laid out, and spawns its strats when its section starts.
    void AttachStratWad(CStratWad* wad, TMap* map, u16 slot, u16 slotBit,
                        CStreamedSection* section) override {
        // A WAD without a map stores address 0.
        wad->mMap = map ? ToAddr(map) : 0;
        wad->mSlot = slot;
        wad->mSuspendMask = slotBit;
        wad->mSection = ToAddr(section);
    }
    void LinkVM(CStratWad* wad) override { wad->LinkVM(); }
    void StartStrats(CStratWad* wad) override {
        if (GameData.mStratMgr) wad->StartStrats();
    }
    // A stopped section's strats go, then its particles (before its
    // textures), and its textures are no longer drawn by the dialog box.
    void ReleaseStratWad(CStratWad* wad) override {
        if (GameData.mStratMgr) GameData.mStratMgr->RemoveStratsFromWad(wad);
        if (GameData.mParticleMgr) GameData.mParticleMgr->RemoveParticlesFromWad(wad);
        if (GameData.mDialogBox) GameData.mDialogBox->ReleaseTextures(wad);
    }
    void SetSlotSuspended(int slot, bool suspended) override {
        CStratMgr* m = GameData.mStratMgr;
        if (!m) return;
        // The mask belongs to the strat manager's world and holds one bit per slot, so the other
        // slots keep their state.
        u32& mask = m->World(CStratMgr::kWSuspendedWads).u;
        if (suspended)
            mask |= CStreamManager::Bit(slot);
        else
            mask &= ~u32(CStreamManager::Bit(slot));
        m->SetSuspendFlags();
    }
    // A section's objects: the next link is read before each draw.
    void DrawObjects(baseobj* head) override {
        for (baseobj* o = head; o;) {
            // A Draw may therefore unlink or free its own object, but not the one after it.
            baseobj* next = o->mNext;
            o->Draw(GameData.mRenderer);
            o = next;
        }
    }
};
CHubStreamServices gHubStreamServices;

}  // namespace

CStreamServices& HubStreamServices() { return gHubStreamServices; }

namespace {

// What the last Init made: a program started again in the same process (a
// test's next console) frees it at its next Init. The members may point at
// other objects meanwhile (tests put their own in, Construct lets go of the
// strat manager and the save data), so Init frees only these.
struct GameDataInitMade {
    CStratMgr* stratMgr = nullptr;
    CMemoryManager* levelHeap = nullptr;
    CStreamManager* streamManager = nullptr;
    CPersistentData* saveData = nullptr;
    CPersistentData* storedSaveData[3] = {};
    CLevelList* levelList = nullptr;
};
GameDataInitMade gGameDataInitMade;

// Frees what the last Init made, clearing the members still pointing at it.
void FreeGameDataInitMade(gamedata& g) {
    GameDataInitMade& made = gGameDataInitMade;
    // The member is cleared only if it still points at the recorded object; another object put
    // there stays. The recorded object is deleted in either case, and deleting null does nothing,
    // so the first Init passes through unharmed.
    auto drop = [](auto*& member, auto*& owned) {
        if (member == owned) member = nullptr;
        delete owned;
        owned = nullptr;
    };
    // The strats and streaming live in the level heap: they go first.
    drop(g.mStratMgr, made.stratMgr);
    drop(g.mStreamManager, made.streamManager);
    drop(g.mLevelHeap, made.levelHeap);
    drop(g.mSaveData, made.saveData);
    for (int i = 0; i < 3; ++i) drop(g.mStoredSaveData[i], made.storedSaveData[i]);
    drop(g.mLevelList, made.levelList);
}

}  // namespace

gamedata::gamedata() {}

void gamedata::Construct() {
    mRumbleSuspended = 0;
    // Back to no flags and English, so that settings from an earlier run do not survive into the
    // next Load.
    mInitData = GameInitData();
    // The panel's view draws into the renderer's display.
    delete mPanel;
    mPanel = nullptr;
    delete mRenderer;
    // The view's bucket array is shared with the renderer's copy of the
    // view, gone with the renderer above.
    if (mView) delete[] mView->mBuckets;
    delete mView;
    delete mCamera;
    SetCameraServices(&gHubCameraServices);
    InstallTextureVirtualTables();
    TMapModel::InstallVirtualTable();
    mRenderer = new TRenderer;
    mView = new TView;
    mCamera = new TCamera;
    // The hooks belong to the renderer just created and must be set again for each new one. Those
    // using Init's managers look them up when called, because the managers do not exist yet on the
    // first start.
    mRenderer->mHooks.DrawShadows = &DrawShadowsPass;
    mRenderer->mHooks.PrintRender = &CPrintCtrl::Render;
    mRenderer->mHooks.RenderLines = [](TRenderer* r) { gDbgLines.RenderLines(r); };
    mRenderer->mHooks.DoFade = [](TRenderer* r) { gFade.DoFade(r); };
    mRenderer->mHooks.RenderSprites = [](TRenderer* r) {
        if (GameData.mSpriteRenderer) GameData.mSpriteRenderer->Render(r);
    };
    mRenderer->mHooks.DrawParticles = [](TRenderer* r) {
        // Model clouds are drawn even when there is no particle manager.
        DrawDeferedModelClouds(r);
        if (GameData.mParticleMgr) GameData.mParticleMgr->DrawParticles(r);
    };
    mRenderer->mHooks.DrawDepthEffects = [](TRenderer* r) { r->mDepthOfHaze->Draw(r); };
    mRenderer->mHooks.DrawDialogBox = [](TRenderer*) {
        if (GameData.mDialogBox) GameData.mDialogBox->Draw();
    };
    mRenderer->mHooks.SpritesInFront = [] {
        return GameData.mSpriteRenderer ? GameData.mSpriteRenderer->mInFront : 0;
    };
    // The view must be created before SetView, because the renderer holds a copy of it that shares
    // its bucket array.
    mView->Create(mRenderer->mDisplay, mCamera);
    mRenderer->SetView(mView);
    // Only the pointers are dropped here. Objects made by Init are still recorded in
    // gGameDataInitMade, and the next Init frees them.
    mStratMgr = nullptr;
    mSaveData = nullptr;
    for (CPersistentData*& s : mStoredSaveData) s = nullptr;
    mWideScreen = 0;
}

void gamedata::PlatformSpecificInit() {
    mLevelHeap = new CMemoryManager(kLevelHeapSize);
    CreateWhiteTexture();
}

void gamedata::Init() {
    // Must come before the members are assigned below, while they can still be compared with the
    // record.
    FreeGameDataInitMade(*this);
    // The result is ignored: without the file the game runs on the settings already in mInitData.
    mInitData.Load("cdgame.txt");
    mSkyDome = nullptr;
    mSkyDomeList.SetFirst(nullptr);
    Begin();
    delete mPanel;
    mPanel = new CPanel;
    // Creates mLevelHeap, which the stream manager takes on the next line.
    PlatformSpecificInit();
    mStreamManager = new CStreamManager(mLevelHeap, &HubStreamServices());
    // Null marks a slot as free for ShowMap.
    mMaps[0] = mMaps[1] = nullptr;
    mFrameCounter = 0;
    mGameTime = 0.0f;
    mWideScreen = 0;
    mFrameStep = 1.0f / 60.0f;
    mScriptFlag = 1;
    mDrawMaps = 1;
    // Created once and kept through later Inits, like the particle manager and the dialog box, so
    // none of the three is recorded below.
    if (!mSpriteRenderer) mSpriteRenderer = new T2dSpriteRenderer;
    delete mStratMgr;
    mStratMgr = new CStratMgr;
    mSaveData = new CPersistentData;
    if (!mParticleMgr) mParticleMgr = new CParticleMgr;
    for (CPersistentData*& s : mStoredSaveData) s = new CPersistentData;
    mLevelList = new CLevelList;
    if (!mDialogBox) mDialogBox = new CDialogBox;
    // An object that Init creates anew each time must be recorded here and dropped in
    // FreeGameDataInitMade, or a restart in the same process would leak it.
    GameDataInitMade& made = gGameDataInitMade;
    made.stratMgr = mStratMgr;
    made.levelHeap = mLevelHeap;
    made.streamManager = mStreamManager;
    made.saveData = mSaveData;
    for (int i = 0; i < 3; ++i) made.storedSaveData[i] = mStoredSaveData[i];
    made.levelList = mLevelList;
}
