#include "part/holes.h"

HoleSet HoleSets[kHoleSets];
int32_t NextHoleSet = 0;

namespace VXS {

holeManager::holeManager() = default;
holeManager::~holeManager() = default;
void holeManager::MakeBulletHole(const VxV3d*, const VxV3d*, int32_t) {}
bool holeManager::NearBulletHole(const VxV3d*) { return false; }
bool holeManager::IsInitialised() { return false; }

}  // namespace VXS

void RenderBulletHoles() {}
