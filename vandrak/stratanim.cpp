// Strat models, skeletons and animation. Stand-in: no models or skeletons.
#include "strat.h"

void CStrat::SetModel(CStratModelWrapper*) {}
void CStrat::SetColModel(CStratModelWrapper*) {}
void CStrat::SetSkin(CStratModelWrapper*) {}
void CStrat::SetMorph(CStratModelWrapper*) {}
void CStrat::FreeSkin() {}
void CStrat::SetSkeleton(DOZU::SkeletonTemplate*) {}
void CStrat::FreeSkeleton() {
    mSkelTemplate = nullptr;
    mSkeleton = nullptr;
}
DOZU::Animation* CStrat::GetAnim(int) { return nullptr; }
DOZU::MultiCycleAnimationController* CStrat::GetNewMultiAnimController() { return nullptr; }
void CStrat::UpdateAnim() {}
