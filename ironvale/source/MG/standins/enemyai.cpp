// The enemy AI's stand-ins for the physics objects.
#include "standins/enemyai.h"

namespace VXS::strategy {

BehaviorHandler::~BehaviorHandler() { UnsubscribeGameEvent(this, event); }

void BehaviorHandler::HandleEvent(GEventId id, void* data) {
    if (id != 0 && id == event && data) static_cast<BehaviorContext*>(data)->current = this;
}

void BehaviorHandler::SetEventName(const char* name) { ResubscribeGameEventByName(this, &event, name); }

}  // namespace VXS::strategy

namespace VXS::enemy {

int32_t Cenemy1::QueueStrategyEvent(GEventId) { return 0; }
int32_t Cenemy1::StartBehaviorThread(BehaviorThreadEntry, void*) { return 0; }
void Cenemy1::SlideDownRope(fysx::Rope*, float) {}
int32_t Cenemy1::SyncPosition() { return 0; }
void Cenemy1::SetAnimMovement() {}
void Cenemy1::ClearAnimMovement() {}

}  // namespace VXS::enemy

void DsThreadEnd(int32_t* thread) {
    if (thread) *thread = -1;
}

namespace VXS::enemy {
int32_t BodyCount = 0;
}  // namespace VXS::enemy

namespace VXS::coverh {

cover* FirstCover() { return nullptr; }
cover* NextActiveCover(cover*) { return nullptr; }
void ClearCoverActive(cover*) {}

}  // namespace VXS::coverh
