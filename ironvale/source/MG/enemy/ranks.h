// Enemy ranks: five records of tuning values (turning, weight, stride,
// accuracy, weapon, reflexes, bursts, looks), one per rank 0 to 4, shared by
// all soldiers of that rank. The built-in defaults can be overwritten by an
// "enemyRanking" entity; there is one table for the whole program, so the
// last packet read wins and values stay from one level to the next.
//
// "enemyRanking" commands: 3 i32 immortal soldiers; 4 + 22 r + k for rank r
// (0-4) and field k: 0 f32 turn factor in percent, 2 f32 weight, 4 stride
// factor 0.7776 (the data is not read), 5 f32 accuracy, 6 i32 weapon id,
// 7 i32 quick reflexes, 8 f32 burst time, 9 face set, 10 uniform set,
// 11 i32 choice of appearance part 2 plus one (0 hides it), 12-21 i32
// appearance parts 3 to 12 shown (non-zero) or hidden (0). Others ignored.
#pragma once

#include <cstdint>

#include "attribute.h"

namespace VXS::enemyRanking {

constexpr int32_t kRankCount = 5;
constexpr int32_t kRankAppearanceBytes = 13;
constexpr int32_t kRankCommandsPerRank = 22;
constexpr int32_t kRocketLauncherWeaponId = 6;

struct EnemyRank {
    float turnFactor;
    float weight;
    float strideFactor;
    float accuracy;
    int32_t quickReflexes;
    float burstTime;
    int32_t weaponId;
    // 0 uniform set, 1 face set, 2 choice of appearance part 2 (-1 hides
    // it), 3-12 appearance parts 3 to 12 shown (0) or hidden (-1).
    int8_t appearance[kRankAppearanceBytes];
};

// Non-zero: a soldier is never killed by a hit.
extern int32_t immortalSoldiers;

// The defaults into all five records (program start).
void ResetRanks();

// A soldier's rank attribute as the rank it keeps: 5 and above, and
// negative values too, give rank 0 (a negative rank kept as it is would make
// every getter stop the game).
int32_t RankFromAttribute(int32_t value);

// A rank outside 0 to 4 is fatal.
const int8_t* GetRankAppearance(int32_t rank);
float GetRankStrideFactor(int32_t rank);
float GetRankTurnFactor(int32_t rank);
float GetRankWeight(int32_t rank);
float GetRankAccuracy(int32_t rank);
int32_t GetRankWeaponId(int32_t rank);
int32_t GetRankQuickReflexes(int32_t rank);
float GetRankBurstTime(int32_t rank);
bool RankHasNoRocketLauncher(int32_t rank);

class enemyRanking : public CAttributeHandler {
public:
    void HandleAttributes(const CAttributePacket& packet) override;
};

}  // namespace VXS::enemyRanking
