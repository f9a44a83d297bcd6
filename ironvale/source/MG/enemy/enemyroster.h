// What all soldiers share: the sound tables of their voices and steps, the
// ring of lines spoken lately, and the listener that turns the soldier
// animations' step messages into sounds and dust. Main game thread only.
#pragma once

#include <cstdint>

#include "event/gevent.h"
#include "soundapi.h"

namespace VXS::enemy {

class Cenemy1;

// The voice and step sound tables, by name; each ends with a null name.
enum EnemySoundTable : int32_t {
    kEnemyBodySounds = 0,
    kFireInTheHoleLines,
    kGrenadeLines,
    kTakeHimDownLines,
    kGoGoGoLines,
    kGetDownLines,
    kContactLines,
    kThereLines,
    kManDownLines,
    kEnemySoundTableCount,
};
// Entries of the body sounds.
enum EnemyBodySound : int32_t {
    kSndEnemyHit1 = 0,
    kSndEnemyHit2,
    kSndEnemyDeath1,
    kSndEnemyDeath2,
    kSndFootstepR,
    kSndFootstepL,
    kSndLostHim,
};

constexpr int32_t kRecentLineCount = 16;
// A line is not spoken again by anyone within this many milliseconds.
constexpr uint32_t kLineRepeatMs = 3500;
// A soldier says nothing for this long after a line of its own.
constexpr float kSpeechCooldown = 3.0f;
// The sound property of voices and steps.
constexpr int kEnemySoundProperty = 3;
// Line keys.
constexpr uint32_t kLineKeyGrenade = 2;

// The table's entries with their resolved sound indices.
VXS::Sound::SoundName* EnemySoundTable(int32_t table);
// Resolves every table against the loaded sound banks.
void ResolveEnemySounds();

// Speaks `sound` (0: only records the line) unless the soldier's cooldown
// runs or anyone spoke `key` within the last 3.5 s.
void SayLine(Cenemy1* soldier, uint32_t key, int32_t sound);
// "Grenade!": one of the three grenade lines.
void SayGrenadeWarning(Cenemy1* soldier);
// Forgets every line spoken (a new roster).
void ClearRecentLines();

// Plays the step sound of "v_r_step" / "v_l_step" at the foot's frame and
// asks for step dust.
class FootStepManager final : public VXS::GEventHandler {
public:
    FootStepManager();
    ~FootStepManager();
    void HandleEvent(GEventId id, void* data) override;

    GEventId rightStep = 0;
    GEventId leftStep = 0;
};

// The step listener of the current roster, or null.
FootStepManager* EnemyFootStepListener();
// Made with the roster, dropped with it.
void CreateEnemyFootStepListener();
void DestroyEnemyFootStepListener();

}  // namespace VXS::enemy
