#include "hooks.h"

#include <cmath>

#include "ObrexWorld/visbox.h"
#include "audiotoolkit.h"
#include "draw/drawqueue.h"
#include "draw/fade.h"
#include "dynobjlighting/dynobjlighting.h"
#include "event/gevent.h"
#include "heroview.h"
#include "hud/hudtools.h"
#include "maths/gamerand.h"
#include "maths/mgmaths.h"
#include "menu/menumanager.h"
#include "multitask/dsthread.h"
#include "part/particles.h"
#include "plugin/userdata/vpusrdat.h"
#include "pluginslots.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxs_utils/screenefx.h"
#include "vxssystem.h"
#include "vxtexture.h"
#include "weapons/weaponeffects.h"

namespace {

VxTexDictionary* texDictionaryQueue[kTexDictionaryQueueSize];
int texDictionaryCount = 0;

void DestroyTexDictionary(VxTexDictionary* dictionary) {
    VxTexDictionaryForAllTextures(dictionary, RemoveTextureUserData, nullptr);
    VxTexDictionaryDestroy(dictionary);
}

}  // namespace

VxTexture* DropTextureUserData(VxTexture* texture, void*) {
    for (VxInt32 i = VpUserDataTextureCountArrays(texture) - 1; i >= 0; --i)
        VpUserDataTextureRemoveArray(texture, i);
    return texture;
}

VxTexture* RemoveTextureUserData(VxTexture* texture, void*) {
    return texture->refCount < 2 ? DropTextureUserData(texture) : texture;
}

void QueueTexDictionaryDestroy(VxTexDictionary* dictionary) {
    if (!dictionary) return;
    if (texDictionaryCount == kTexDictionaryQueueSize) {
        DestroyTexDictionary(dictionary);
        return;
    }
    texDictionaryQueue[texDictionaryCount++] = dictionary;
}

int QueuedTexDictionaries() { return texDictionaryCount; }

namespace Startup::MG {

VXS::CEventId AfterLevelLoad;
void (*openGameHook)() = nullptr;

namespace {
const WorldEffectsHooks* worldEffectsHooks = nullptr;
}  // namespace

void SetWorldEffectsHooks(const WorldEffectsHooks* hooks) { worldEffectsHooks = hooks; }

void OpenGame() {
    VXS::RegisterMsg(AfterLevelLoad, "AfterLevelLoad", nullptr);
    UnitRandomSeed = 12345;
    SeedGameRand(1);
    InitMathTables();
    DrawQueue::Reset();
    VXS::FADE::InitFades();
    // Open before the first level, whose wave dictionaries need the sound
    // system's wave storage.
    AudioToolkitManager::OpenSoundSystem();
    DsThreadInitForLevel();
    InitParticleTanks();
    if (worldEffectsHooks && worldEffectsHooks->start) worldEffectsHooks->start();
    if (openGameHook) openGameHook();
}

// The dictionaries a level's unload queued die with the game, while the
// engine that made them is still open: a game opened again starts with an
// empty queue.
void CloseGame() {
    DestroyQueuedTexDictionaries();
    DsThreadRelease();
    ReleaseParticleTanks();
    if (worldEffectsHooks && worldEffectsHooks->stop) worldEffectsHooks->stop();
}

void StartLevel() {
    // Again after each level load (only the first call of all does
    // anything), before the level's behaviours hear "AfterLevelLoad".
    AudioToolkitManager::OpenSoundSystem();
    if (AfterLevelLoad.node) VXS::SendMsg(VXS::CMsg(AfterLevelLoad));
    VxTexDictionarySetCurrent(nullptr);
    InitVisBoxes();
    ScreenEfxReset();
    DynObjLightingCollectLights(worldSlots[0]);
    if (worldEffectsHooks && worldEffectsHooks->levelStart) worldEffectsHooks->levelStart();
    VXS::MG::HUD::HudToolsLevelStart();
}

void DestroyQueuedTexDictionaries() {
    for (int i = 0; i < texDictionaryCount; ++i) DestroyTexDictionary(texDictionaryQueue[i]);
    texDictionaryCount = 0;
}

void CleanUpLevel() {
    AudioToolkitManager::StopAllSoundVoices();
    VXS::FADE::ReleaseAllFades();
    // Every AI coroutine goes with the level (its owners go with it too).
    DsThreadReset();
    ClearGameEvents();
    ResetParticles();
    DynObjLightingClearExclusions();
    ClearVisBoxes();
    DestroyQueuedTexDictionaries();
    PurgePendingModeMessages();
    MenuEnable();
}

}  // namespace Startup::MG

int RenderQueuedEffects(VxCamera* camera) {
    FlushWeaponEffects();
    if (!camera || !VxCameraBeginUpdate(camera)) return 0;
    VxFrame* frame = VxCameraGetFrame(camera);
    const VxMatrix* cameraMatrix = frame ? VxFrameGetLTM(frame) : nullptr;
    VxMatrix view = IdentityMatrix;
    if (cameraMatrix) VxMatrixInvert(&view, cameraMatrix);
    // The particles are seen along the hero's view line, or without a hero
    // from the camera along its view.
    VxV3d from{0, 0, 0}, to{0, 0, 1};
    if (!VXS::heroview::HeroViewLine(&from, &to) && cameraMatrix) {
        from = cameraMatrix->pos;
        to = {from.x + cameraMatrix->at.x, from.y + cameraMatrix->at.y, from.z + cameraMatrix->at.z};
    }
    VxV3d direction{to.x - from.x, to.y - from.y, to.z - from.z};
    const float length =
        std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    if (length != 0.0f) direction = {direction.x / length, direction.y / length, direction.z / length};
    RenderParticles(camera, direction, from);
    return DrawQueue::Flush(camera, &view, cameraMatrix) ? 1 : 0;
}
