#include "hooks.h"

#include "audiotoolkit.h"
#include "draw/fade.h"
#include "dynobjlighting/dynobjlighting.h"
#include "event/gevent.h"
#include "maths/mgmaths.h"
#include "plugin/userdata/vpusrdat.h"
#include "pluginslots.h"
#include "vxssystem.h"
#include "vxtexture.h"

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

void OpenGame() {
    VXS::RegisterMsg(AfterLevelLoad, "AfterLevelLoad", nullptr);
    UnitRandomSeed = 12345;
    InitMathTables();
    VXS::FADE::InitFades();
    // Open before the first level, whose wave dictionaries need the sound
    // system's wave storage.
    AudioToolkitManager::OpenSoundSystem();
    if (openGameHook) openGameHook();
}

void CloseGame() {}

void StartLevel() {
    // Again after each level load (only the first call of all does
    // anything), before the level's behaviours hear "AfterLevelLoad".
    AudioToolkitManager::OpenSoundSystem();
    if (AfterLevelLoad.node) VXS::SendMsg(VXS::CMsg(AfterLevelLoad));
    VxTexDictionarySetCurrent(nullptr);
    DynObjLightingCollectLights(worldSlots[0]);
}

void DestroyQueuedTexDictionaries() {
    for (int i = 0; i < texDictionaryCount; ++i) DestroyTexDictionary(texDictionaryQueue[i]);
    texDictionaryCount = 0;
}

void CleanUpLevel() {
    AudioToolkitManager::StopAllSoundVoices();
    VXS::FADE::ReleaseAllFades();
    ClearGameEvents();
    DynObjLightingClearExclusions();
    DestroyQueuedTexDictionaries();
    PurgePendingModeMessages();
}

}  // namespace Startup::MG
