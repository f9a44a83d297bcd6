// Strat models, skeletons and animation: the model a strat shows (plain,
// with a collision tree, skinned or morphing), its skeleton, the animation
// step of its update with the movement the animation gives the strat, and
// animation events as triggers.
#include <cmath>
#include <cstring>
#include <new>

#include "animationcontroller.h"
#include "animationtrigger.h"
#include "dynamicmemorymanager.h"
#include "gamedata.h"
#include "Ps2/models.h"
#include "skeleton.h"
#include "skin.h"
#include "strat.h"

using MathLib::Matrix;
using MathLib::Vec3f;
using MathLib::Vec4f;

namespace {

// Drawable flags a strat's model decides.
constexpr u32 kModelShadowFlag = 0x80;
constexpr u32 kModelLightFlag = 0x100;
constexpr u32 kMorphInUse = 0x2000;

// Root motion and turn smaller than this (per frame) are dropped.
constexpr float kRootMotionCut = 0.001f;

// The multi-cycle controllers of all strats.
DOZU::AnimationControllerPool<DOZU::MultiCycleAnimationController> MCACPool;

model* ModelOf(const CStratModelWrapper* w) { return w && w->mModel ? FromAddr<model>(w->mModel) : nullptr; }

// The template's inverse bind matrices (from the bone's rest frame to model
// space), or null when it carries none.
const DOZU::OMatrix* InverseBind(const DOZU::SkeletonTemplate* t) {
    return t->mInverseBindMatrices ? FromAddr<const DOZU::OMatrix>(t->mInverseBindMatrices) : nullptr;
}

// m[i] = inverse bind[i] x m[i] for every bone.
void ToSkinSpace(const DOZU::SkeletonTemplate* t, Matrix* m, int n) {
    const DOZU::OMatrix* inv = InverseBind(t);
    if (!inv) return;
    for (int i = 0; i < n; ++i) m[i] = inv[i] * m[i];
}

float CutSmall(float v) { return std::fabs(v) < kRootMotionCut ? 0.0f : v; }

}  // namespace

void CStrat::SetModel(CStratModelWrapper* wrapper) {
    FreeSkin();
    FreeCollisionMesh();
    mFlags &= ~(kModelShadowFlag | kModelLightFlag);
    model* m = ModelOf(wrapper);
    if (!m) return;
    mStratFlags |= kDirtyPosition | kDirtyOrientation;
    baseobj::SetModel(m);
    if (m->mFlags & 0x3) mFlags |= kModelShadowFlag;
    if (m->mFlags & 0x100) mFlags |= kModelLightFlag;
}

void CStrat::SetColModel(CStratModelWrapper* wrapper) {
    SetModel(wrapper);
    if (wrapper && wrapper->mSecond) AddCollisionMesh(FromAddr<RTBTree>(wrapper->mSecond));
}

namespace {

// The model of a skin or morph wrapper, in two instances when `second` is
// set: the drawable flips between them as it redraws.
void TakeSkinModels(CStrat* s, model* m, bool twoInstances) {
    if (twoInstances) {
        s->baseobj::SetModel(GetSkinModel(s->Heap(), m, false));
        s->mModel2 = GetSkinModel(s->Heap(), m, false);
    } else {
        s->baseobj::SetModel(m);
    }
    if (m->mFlags & 0x3) s->mFlags |= kModelShadowFlag;
    if (m->mFlags & 0x100) s->mFlags |= kModelLightFlag;
}

}  // namespace

namespace {

// What setting a skin or a morph begins with: the old skin released, and the
// wrapper's model (null when there is nothing more to do).
model* TakeWrapper(CStrat* s, const CStratModelWrapper* wrapper) {
    s->FreeSkin();
    s->mFlags &= ~(kModelShadowFlag | kModelLightFlag);
    if (!wrapper || (!wrapper->mModel && !wrapper->mSecond)) return nullptr;
    s->mStratFlags |= CStrat::kDirtyPosition | CStrat::kDirtyOrientation;
    return ModelOf(wrapper);
}

}  // namespace

void CStrat::SetSkin(CStratModelWrapper* wrapper) {
    model* m = TakeWrapper(this, wrapper);
    if (!m) return;
    TakeSkinModels(this, m, wrapper->mSecond != 0);
    if (wrapper->mSecond) mUpdater = FromAddr<TModelUpdater>(wrapper->mSecond);
}

void CStrat::SetMorph(CStratModelWrapper* wrapper) {
    model* m = TakeWrapper(this, wrapper);
    if (!m) return;
    TakeSkinModels(this, m, wrapper->mSecond != 0);
    if (!wrapper->mSecond) return;
    // The morph's own copy of the template with its weights, all 0.
    auto* morph = static_cast<TMorph*>(Heap()->Allocate(sizeof(TMorph), false));
    std::memcpy(morph, FromAddr<const TMorph>(wrapper->mSecond), sizeof(TMorph));
    auto* weights = static_cast<u32*>(Heap()->Allocate(morph->mShapeCount * 4, false));
    std::memset(weights, 0, morph->mShapeCount * 4);
    morph->mWeights = ToAddr(weights);
    mUpdater = &morph->mBase;
    mFlags |= kMorphInUse;
}

void CStrat::FreeSkin() {
    if (mModel2) {
        DeleteSkinModel(mModel);
        DeleteSkinModel(mModel2);
        mModel = mModel2 = nullptr;
    } else if (mModel && (mModel->mFlags & model::kPrivateCopy)) {
        // A model made the strat's own when its materials were changed.
        DeleteSkinModel(mModel);
        mModel = nullptr;
    }
    if (mFlags & kMorphInUse) {
        auto* morph = reinterpret_cast<TMorph*>(mUpdater);
        DOZU::FreeToOwningHeap(FromAddr<void>(morph->mWeights));
        DOZU::FreeToOwningHeap(morph);
    }
    mUpdater = nullptr;
    mFlags &= ~kMorphInUse;
}

// ---- skeletons ----

void CStrat::SetSkeleton(DOZU::SkeletonTemplate* tmpl) {
    FreeSkeleton();
    if (!tmpl) return;
    mSkelTemplate = tmpl;
    const int n = tmpl->mBoneCount;
    TDynamicMemoryManager* heap = Heap();
    DOZU::GeometryInfo geometry(heap, n);
    for (int i = 1; i < n; ++i) {
        const DOZU::BoneRecord* bone = tmpl->GetBoneRecord(i);
        if (bone->mValue24 == i) {
            geometry.mBoneScale[i] = 1.0f;
            continue;
        }
        const Vec4f offset(bone->mOffset[0], bone->mOffset[1], bone->mOffset[2], bone->mOffset[3]);
        geometry.mBoneOffset[i] = offset.XYZ();
        geometry.mBoneScale[i] = std::sqrt(offset.Dot(offset));
    }
    mBoneMatrices = static_cast<Matrix*>(heap->Allocate(u32(n) * sizeof(Matrix), false));
    mBoneMatrixCount = u32(n);
    mSkeleton = new (heap) DOZU::OverridableSkeleton(heap, *tmpl, geometry, tmpl->GetBindMatrices());
    mSkeleton->GetBoneMatrices(static_cast<DOZU::OMatrix*>(mBoneMatrices));
    mSkeleton->RecurseAccMatrices(mBoneMatrices, 0, Matrix::_identity, mBoneMatrices);
    ToSkinSpace(tmpl, mBoneMatrices, n);
}

void CStrat::FreeSkeleton() {
    DOZU::FreeToOwningHeap(mBoneMatrices);
    mBoneMatrices = nullptr;
    mBoneMatrixCount = 0;
    delete mSkeleton;
    mSkeleton = nullptr;
    mSkelTemplate = nullptr;
}

DOZU::Animation* CStrat::GetAnim(int index) {
    return mSkeleton ? const_cast<DOZU::Animation*>(mSkeleton->GetAnimation(index)) : nullptr;
}

DOZU::MultiCycleAnimationController* CStrat::GetNewMultiAnimController() {
    mController = MCACPool.Get();
    return mController;
}

void CStrat::UpdateAnim() {
    mRootMotion = Vec4f(0, 0, 0, 0);
    mRootMotionYRot = 0.0f;
    if (!mSkeleton || !mSkeleton->GetAnimationController(0)) return;

    const float dt = GameData.mFrameStep;
    const int n = int(mBoneMatrixCount);
    mSkeleton->UpdateAnimations(dt);
    mSkeleton->ApplyAnimations();
    mSkeleton->GetBoneMatrices(static_cast<DOZU::OMatrix*>(mBoneMatrices));
    mSkeleton->RecurseAccMatrices(mBoneMatrices, 0, Matrix::_identity, mBoneMatrices);

    // The movement bone moves the strat: its offset (y and z exchanged)
    // turned and scaled by the strat, and its turn about y.
    const int root = mSkelTemplate->mRootBone;
    if (root >= 0 && root < n) {
        const Matrix& b = mBoneMatrices[root];
        const float scale = dt * DOZU::movementOffsetScale;
        const Vec3f v(b.m[3][0], b.m[3][2], b.m[3][1]);
        const Vec3f motion = v.TransformVector(mMatrix) * scale;
        mRootMotion = Vec4f(CutSmall(motion.x), CutSmall(motion.y), CutSmall(motion.z), 0.0f);
        const float turn = CutSmall(std::atan2(b.m[2][0], b.m[0][0]));
        mRootMotionYRot = turn * (4096.0f / (MathLib::gPI + MathLib::gPI)) * scale;
    }

    ToSkinSpace(mSkelTemplate, mBoneMatrices, n);

    for (int i = 0; i < mSkeleton->GetPendingTriggerCount(); ++i)
        AnimationTriggerActivated(mSkeleton->GetPendingTrigger(i)->GetName());
}
