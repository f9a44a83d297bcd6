// The rank table and "enemyRanking".
#include "enemy/ranks.h"

#include "classfactory.h"
#include "error/fatalerror.h"
#include "fysx/commandwords.h"

namespace VXS::enemyRanking {

int32_t immortalSoldiers = 0;

namespace {

constexpr const char* kRanksFile = "ranks";
constexpr int32_t kFirstRankCommand = 4;
// Field 4 of a rank's block sets this stride factor whatever it carries.
constexpr float kRankCommandStride = 0.7776f;

// Values follow the order of EnemyRank's fields, so weapon id 3 comes after reflexes 0 and burst
// time 0; the empty braces set every appearance byte to 0.
constexpr EnemyRank kDefaultRank{1.5f, 80.0f, 0.2f, 0.95f, 0, 0.0f, 3, {}};

// One entry is written out per rank: if kRankCount grew, entries left out here would be all zero
// until ResetRanks ran.
EnemyRank rankTable[kRankCount] = {kDefaultRank, kDefaultRank, kDefaultRank, kDefaultRank, kDefaultRank};

CAttributeHandler* CreateEnemyRanking(const CAttributePacket&) { return new enemyRanking; }
const CClassRegistrar enemyRankingRegistrar("enemyRanking", CreateEnemyRanking);

// The getters pass their own __LINE__, so the fatal error points at the getter that was called and
// not at this check.
const EnemyRank& Rank(int32_t rank, int line, const char* message) {
    if (rank < 0 || rank >= kRankCount) FatalError(kRanksFile, line, "%s", message);
    return rankTable[rank];
}

constexpr const char* kRankFault = "Huh? need reload or recompile?";

}  // namespace

void ResetRanks() {
    for (EnemyRank& r : rankTable) r = kDefaultRank;
    immortalSoldiers = 0;
}

int32_t RankFromAttribute(int32_t value) { return value >= 0 && value < kRankCount ? value : 0; }

const int8_t* GetRankAppearance(int32_t rank) { return Rank(rank, __LINE__, "Huh?").appearance; }
float GetRankStrideFactor(int32_t rank) { return Rank(rank, __LINE__, "Huh?").strideFactor; }
float GetRankTurnFactor(int32_t rank) { return Rank(rank, __LINE__, kRankFault).turnFactor; }
float GetRankWeight(int32_t rank) { return Rank(rank, __LINE__, kRankFault).weight; }
float GetRankAccuracy(int32_t rank) { return Rank(rank, __LINE__, kRankFault).accuracy; }
int32_t GetRankWeaponId(int32_t rank) { return Rank(rank, __LINE__, kRankFault).weaponId; }
int32_t GetRankQuickReflexes(int32_t rank) { return Rank(rank, __LINE__, kRankFault).quickReflexes; }
float GetRankBurstTime(int32_t rank) { return Rank(rank, __LINE__, kRankFault).burstTime; }
// Checked like the others: an unchecked rank would read outside the table.
bool RankHasNoRocketLauncher(int32_t rank) {
    return Rank(rank, __LINE__, kRankFault).weaponId != kRocketLauncherWeaponId;
}

void enemyRanking::HandleAttributes(const CAttributePacket& packet) {
    for (CAttributeIterator it(packet, "enemyRanking"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        const int32_t id = int32_t(c.GetCommandId());
        uint32_t word = 0;
        // The same data is read both as a word and as a float; hasWord alone decides below whether
        // a field is written, float fields included.
        const bool hasWord = fysx::cmd::Word(c, &word);
        float real = 0;
        fysx::cmd::Real(c, &real);
        if (id == 3) {
            if (hasWord) immortalSoldiers = int32_t(word);
            continue;
        }
        if (id < kFirstRankCommand || id >= kFirstRankCommand + kRankCount * kRankCommandsPerRank) continue;
        // Id 31 gives 27 / 22 = rank 1 with remainder 5, its accuracy. The range test above keeps
        // the index within 0 to 4.
        EnemyRank& r = rankTable[(id - kFirstRankCommand) / kRankCommandsPerRank];
        const int32_t k = (id - kFirstRankCommand) % kRankCommandsPerRank;
        // Tested before hasWord, since this field needs no readable data.
        if (k == 4) {
            r.strideFactor = kRankCommandStride;
            continue;
        }
        if (!hasWord) continue;
        const auto value = int32_t(word);
        switch (k) {
        // Percent to factor: 150 gives 1.5, the default.
        case 0: r.turnFactor = real * 0.01f; break;
        case 2: r.weight = real; break;
        case 5: r.accuracy = real; break;
        case 6: r.weaponId = value; break;
        case 7: r.quickReflexes = value; break;
        case 8: r.burstTime = real; break;
        case 9: r.appearance[1] = int8_t(word & 0xFF); break;
        case 10: r.appearance[0] = int8_t(word & 0xFF); break;
        // The level counts from 1: 0 becomes -1, hidden, and 1 becomes choice 0.
        case 11: r.appearance[2] = int8_t(value - 1); break;
        default:
            // Fields 12 to 21 land in bytes 3 to 12, the last of the 13. Fields 1 and 3 also come
            // here and are ignored.
            if (k >= 12) r.appearance[k - 9] = value != 0 ? 0 : -1;
            break;
        }
    }
}

}  // namespace VXS::enemyRanking
