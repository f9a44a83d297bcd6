// The soldiers' shared voices and steps.
#include "enemy/enemyroster.h"

#include <cstdlib>

#include "enemy/enemy1.h"
#include "vxframe.h"
#include "vxssystem.h"

namespace VXS::enemy {

namespace {

using VXS::Sound::SoundName;

// Soldiers' voices and footsteps pass through here on their way to the sound system. The name
// tables start with index -1 and get usable indices from ResolveEnemySounds, which has to run
// before SayGrenadeWarning or a step event reads them. Spoken lines go through SayLine, whose ring
// of keys and times is shared by the whole roster, while the cooldown belongs to the single
// soldier. Steps arrive as game events at one FootStepManager, created and destroyed by the free
// functions at the end.
SoundName bodySounds[] = {{"Enemy Hit 1", -1},   {"Enemy Hit 2", -1},  {"Enemy Death 1", -1},
                          {"Enemy Death 2", -1}, {"Footstep R 1", -1}, {"Footstep L 1", -1},
                          {"ENVO_losthim", -1},  {nullptr, -1}};
SoundName fireInTheHole[] = {
    {"ENVO_fireinthehole1", -1}, {"ENVO_fireinthehole2", -1}, {"ENVO_fireinthehole3", -1}, {nullptr, -1}};
SoundName grenade[] = {{"ENVO_grenade1", -1}, {"ENVO_grenade2", -1}, {"ENVO_grenade3", -1}, {nullptr, -1}};
SoundName takeHimDown[] = {{"ENVO_takehimdown1", -1},
                           {"ENVO_takehimdown2", -1},
                           {"ENVO_takehimdown3", -1},
                           {"ENVO_takehimdown4", -1},
                           {nullptr, -1}};
SoundName goGoGo[] = {{"ENVO_gogogo1", -1}, {"ENVO_gogogo2", -1}, {"ENVO_gogogo3", -1}, {nullptr, -1}};
SoundName getDown[] = {{"ENVO_getdown1", -1},
                       {"ENVO_getdown2", -1},
                       {"ENVO_getdown3", -1},
                       {"ENVO_getdown4", -1},
                       {nullptr, -1}};
SoundName contact[] = {{"ENVO_contact1", -1}, {"ENVO_contact2", -1}, {"ENVO_contact3", -1},
                       {"ENVO_contact4", -1}, {"ENVO_contact5", -1}, {nullptr, -1}};
SoundName there[] = {
    {"ENVO_there1", -1}, {"ENVO_there2", -1}, {"ENVO_there3", -1}, {"ENVO_there4", -1}, {nullptr, -1}};
SoundName manDown[] = {{"ENVO_mandown1", -1}, {"ENVO_mandown2", -1}, {"ENVO_mandown3", -1}, {nullptr, -1}};

// The order has to match the EnemySoundTable enum, because lookups index this array with the
// enum's value.
SoundName* const soundTables[kEnemySoundTableCount] = {
    bodySounds, fireInTheHole, grenade, takeHimDown, goGoGo, getDown, contact, there, manDown};

// Marks an empty ring slot, so no spoken line may use this value as its key.
constexpr uint32_t kNoLine = 0xFFFFFFFFu;
uint32_t recentLineKeys[kRecentLineCount] = {kNoLine, kNoLine, kNoLine, kNoLine, kNoLine, kNoLine,
                                             kNoLine, kNoLine, kNoLine, kNoLine, kNoLine, kNoLine,
                                             kNoLine, kNoLine, kNoLine, kNoLine};
uint32_t recentLineTimes[kRecentLineCount] = {};
int32_t recentLinePos = 0;

FootStepManager* footStepListener = nullptr;

// The record of "FootStepParticles": where and which way is up.
struct FootStepParticlesData {
    VxV3d position;
    VxV3d up;
};

// Steps are heard at full volume, as the hero's are.
constexpr float kFootStepVolume = 1.0f;
constexpr float kLineVolume = 1.0f;

}  // namespace

SoundName* EnemySoundTable(int32_t table) {
    return table >= 0 && table < kEnemySoundTableCount ? soundTables[table] : nullptr;
}

void ResolveEnemySounds() {
    for (SoundName* table : soundTables) VXS::Sound::ResolveSoundIndices(table);
}

void ClearRecentLines() {
    for (int32_t i = 0; i < kRecentLineCount; ++i) {
        recentLineKeys[i] = kNoLine;
        recentLineTimes[i] = 0;
    }
    recentLinePos = 0;
}

void SayLine(Cenemy1* soldier, uint32_t key, int32_t sound) {
    if (soldier->speechCooldown > 0) return;
    // A line recorded at 10000 ms blocks its key up to 13499 and may be spoken again at 13500,
    // whichever soldier asks.
    for (int32_t i = 0; i < kRecentLineCount; ++i)
        if (recentLineKeys[i] == key && lastTickTime - recentLineTimes[i] < kLineRepeatMs) return;
    recentLineKeys[recentLinePos] = key;
    recentLineTimes[recentLinePos] = lastTickTime;
    // The mask wraps the position only while the count is a power of two: (15 + 1) & 15 is 0, the
    // oldest slot.
    recentLinePos = (recentLinePos + 1) & (kRecentLineCount - 1);
    // Ring and cooldown are set before the test for sound 0, so a silent line also holds back
    // later ones. IntegrateMovement counts the cooldown down.
    soldier->speechCooldown = kSpeechCooldown;
    if (sound == 0) return;
    soldier->speechVoice = VXS::Sound::PlayByIndexWithProperty(sound, soldier->GetPositionRef(),
                                                               kEnemySoundProperty, 0, kLineVolume);
}

void SayGrenadeWarning(Cenemy1* soldier) {
    // The draw gives 0 to 2, which stays short of the null entry at index 3.
    SayLine(soldier, kLineKeyGrenade, grenade[std::rand() % 3].index);
}

FootStepManager::FootStepManager() {
    rightStep = GameEventIdFromName("v_r_step");
    leftStep = GameEventIdFromName("v_l_step");
    SubscribeGameEvent(this, rightStep);
    SubscribeGameEvent(this, leftStep);
}

FootStepManager::~FootStepManager() {
    UnsubscribeGameEvent(this, rightStep);
    UnsubscribeGameEvent(this, leftStep);
}

void FootStepManager::HandleEvent(GEventId id, void* data) {
    if (id == 0 || (id != rightStep && id != leftStep) || !data) return;
    const VxMatrix* ltm = VxFrameGetLTM(static_cast<VxFrame*>(data));
    // The dust's up is the world's up, however the foot is tilted. The record is a local, so its
    // address is good only until this method returns.
    FootStepParticlesData dust{ltm->pos, {0, 1, 0}};
    const int32_t sound = id == rightStep ? bodySounds[kSndFootstepR].index : bodySounds[kSndFootstepL].index;
    VXS::Sound::PlayByIndexWithProperty(sound, &dust.position, kEnemySoundProperty, 0, kFootStepVolume);
    SendGameEvent(GameEventIdFromName("FootStepParticles"), &dust);
}

FootStepManager* EnemyFootStepListener() { return footStepListener; }

void CreateEnemyFootStepListener() {
    // Dropping the old listener first ends its subscriptions; two live listeners would sound each
    // step twice.
    DestroyEnemyFootStepListener();
    footStepListener = new FootStepManager;
}

void DestroyEnemyFootStepListener() {
    delete footStepListener;
    footStepListener = nullptr;
}

}  // namespace VXS::enemy
