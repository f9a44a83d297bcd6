// The enemy AI's stand-ins for the physics objects and the AI runtime.
#include "standins/enemyai.h"

#include "vxssystem.h"

namespace VXS::enemy {

// The stamps start long enough ago that every slot may fire at once.
constexpr uint32_t kSlotStampAge = 30000;

Cenemy1::Cenemy1() {
    behavior.owner = this;
    for (uint32_t& stamp : slotFiredAt) stamp = lastTickTime - kSlotStampAge;
    strategy::TrackBehaviorContext(&behavior);
}

Cenemy1::~Cenemy1() { strategy::UntrackBehaviorContext(&behavior); }

int32_t Cenemy1::QueueStrategyEvent(GEventId id) {
    if (id == 0 || id == behavior.currentEvent) return 0;
    pendingBehaviorEvent = id;
    switchPending = 1;
    return 1;
}

int32_t Cenemy1::StartBehaviorThread(BehaviorThreadEntry, void*) { return 0; }
void Cenemy1::SlideDownRope(fysx::Rope*, float) {}
int32_t Cenemy1::SyncPosition() { return 0; }
void Cenemy1::SetAnimMovement() {}
void Cenemy1::ClearAnimMovement() {}

int32_t BodyCount = 0;

void WarnEnemiesOfGrenade(const VxV3d*, float) {}

}  // namespace VXS::enemy

namespace VXS::coverh {

cover* FirstCover() { return nullptr; }
cover* NextActiveCover(cover*) { return nullptr; }
void ClearCoverActive(cover*) {}
void ReleaseCover(cover*, enemy::Cenemy1* soldier) {
    if (soldier) soldier->behavior.claimedCover = nullptr;
}

}  // namespace VXS::coverh
