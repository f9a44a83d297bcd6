// Strat collision: pairs, rebound, ground and wall collision, meshes.
// Stand-in: nothing collides yet.
#include "stratmgr.h"

void CStrat::ApplyRebound() {}
void CStrat::UpdateAfterStratCode() {}
void CStrat::DoGroundColl() {}
void CStrat::DoWallColl() {}
void CStrat::AddCollisionMesh(RTBTree*) {}
void CStrat::FreeCollisionMesh() { mCollObj = nullptr; }
void CStrat::SetCollisionFlags(u16 flags) { mCollFlags = flags; }
void CStrat::SetCollisionAgainstFlags(u16 flags) { mCollAgainstFlags = flags; }
void CStrat::SetWallCollisionRadius(int, float) {}
void CStrat::SetWallCollisionOuterRadius(int, float) {}
void CStrat::SetWallCollisionOffset(int, const MathLib::Vec3f&) {}
void CStrat::AddCollBone(const char*, float) {}
void CStrat::RemoveCollBone(const char*) {}
void CStratMgr::UpdateAndCheckStratCollisions() { mPairCount = 0; }
void CStratMgr::CheckStratCollisions() {}
void CStratMgr::CheckStratCollision(CStrat*, CStrat*) {}
