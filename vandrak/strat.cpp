// Strat objects: allocation and release, the per-frame update, triggers,
// messages, suspension and handle clearing.
#include "strat.h"

#include "stratmgr.h"

CStrat* CStrat::CollideStrat = nullptr;
CStrat* CStrat::MessageSender = nullptr;
float CStrat::MessageParam = 0.0f;
u32 CStrat::MessageFlags = 0;
MathLib::Vec3f CStrat::AttachToDeltaPos{0, 0, 0};
float CStrat::AttachToDeltaYRot = 0.0f;

CStrat::CStrat() : baseobj(nullptr), mNextStrat(nullptr), mPrevStrat(nullptr), mMgr(nullptr) {}
CStrat::~CStrat() {}
void CStrat::Alloc(CStratType*, const MurlVar*, const MURL_POS&, CWayPoint*, CStratRegion*, u32, CStrat*) {}
void CStrat::Free() {}
void CStrat::FreeEverythingExceptSound() {}
void CStrat::Update() {}
void CStrat::CreateTrigger(u32, const u32*, i32) {}
int CStrat::GetNumberOfTriggers() const { return mType->mTriggerCount; }
void CStrat::ProcessMessage(CStrat*, i32, float, u32) {}
bool CStrat::ReceivesMessage(i32) const { return false; }
void CStrat::CollideWithStrat(CStrat*) {}
void CStrat::AnimationTriggerActivated(const char*) {}
void CStrat::CheckTriggers() {}
void CStrat::CheckSpawn() {}
CStrat* CStrat::SpawnStrat(const MurlVar*, int) { return nullptr; }
void CStrat::RemoveStratReferences(CStrat*) {}
void CStrat::RemoveEffectReferences(CStratEffect*) {}
CWayPoint* CStrat::GetFirstWP() const { return nullptr; }
CWayPoint* CStrat::GetLastWP() const { return nullptr; }
void CStrat::InitSound() {}
bool CStrat::PlayingAnyNonLoopingSfx() const { return false; }
void CStrat::SetSuspendFlag() {}
void CStrat::SetVisibilityFlags() {}
TDynamicMemoryManager* CStrat::Heap() const { return mType->Wad()->Heap(); }
CStratWad* CStrat::Wad() const { return mType->Wad(); }
void CStrat::ExecuteVM() {}
const u32* CStrat::ProcessNextMessage() { return nullptr; }
void CStrat::Fault(const char*) {}
void CStrat::ReadAVar(MurlVar*, CStrat*, int) {}
void CStrat::WriteAVar(CStrat*, int, const MurlVar*) {}
void CStrat::ReadPublicVar(MurlVar*, CStrat*, u32) {}
void CStrat::WritePublicVar(CStrat*, u32, const MurlVar*) {}
