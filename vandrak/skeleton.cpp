/*
 * Turns weighted animation contributions into bone poses and poses into matrices, using bit sets
 * and heap blocks whose ownership is tracked by hand. Bone::AddTransform collects contributions,
 * BlendTransforms folds them into the bone's pose, and GetBoneMatrices writes the poses out as
 * parent-relative matrices. RecurseAccMatrices carries such matrices down the bone tree into model
 * space and applies the overrides added beforehand. Skeletons and their arrays come from a
 * TDynamicMemoryManager and go back through FreeToOwningHeap.
 */
#include "skeleton.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "MathLib.h"
#include "animationtrigger.h"
#include "debugprint.h"
#include "dynamicmemorymanager.h"
#include "ps2/addr.h"

namespace DOZU {

using MathLib::Matrix;
using MathLib::Vec3f;
using MathLib::Vec4f;

// ---- Bitfield ----

Bitfield::Bitfield(const Bitfield& other) : mWord0(other.mWord0), mWord1(other.mWord1) {
    // The plain copy of both words would leave two sets owning one array, and both would delete
    // it. Word 1 already holds the negative count, so only the address is replaced.
    if (other.IsOwned()) {
        int n = other.WordCount();
        u32* w = new u32[n];
        std::copy(other.Words(), other.Words() + n, w);
        mWord0 = ToAddr(w);
    }
}

Bitfield& Bitfield::operator=(const Bitfield& other) {
    if (this != &other) {
        // The copy is made before this set lets go of its words, so an allocation that throws
        // leaves it unchanged. Zeroing the copy afterwards makes it an empty inline set, whose
        // destructor frees nothing.
        Bitfield copy(other);
        Release();
        mWord0 = copy.mWord0;
        mWord1 = copy.mWord1;
        copy.mWord0 = 0;
        copy.mWord1 = 0;
    }
    return *this;
}

Bitfield::~Bitfield() { Release(); }

// IsOwned reads word 1, so the delete has to come before the zeroing. An empty inline set is left,
// so a second call does nothing.
void Bitfield::Release() {
    if (IsOwned()) delete[] Words();
    mWord0 = 0;
    mWord1 = 0;
}

// Inline, the two members serve as an array of two words from mWord0 on, so mWord1 has to stay
// directly behind it.
u32* Bitfield::Words() { return IsOwned() ? FromAddr<u32>(mWord0) : &mWord0; }

const u32* Bitfield::Words() const { return IsOwned() ? FromAddr<const u32>(mWord0) : &mWord0; }

// Reading 0 outside the set lets Covers, |= and &= combine sets of different lengths.
u32 Bitfield::Word(int i) const { return i >= 0 && i < WordCount() ? Words()[i] : 0; }

// Bit 40 is bit 8 of word 1: 40 >> 5 is 1 and 40 & 31 is 8.
bool Bitfield::Test(int bit) const { return bit >= 0 && ((Word(bit >> 5) >> (bit & 31)) & 1) != 0; }

void Bitfield::Set(int bit) {
    // Bit 63 of an inline set is the sign of word 1: setting it would make the set look owned and
    // word 0 be taken for an address. An owned set of two words may hold it.
    if (bit < 0 || (bit >> 5) >= WordCount() || (!IsOwned() && bit >= 63)) return;
    Words()[bit >> 5] |= 1u << (bit & 31);
}

void Bitfield::Initialise(int bits) {
    Release();
    if (bits < 64) return;
    // Rounds up to whole words: 64 bits take 2 and 70 take 3. The count is stored negated, which
    // is what marks the set as owned.
    int n = (bits + 31) >> 5;
    u32* w = new u32[n]();
    mWord0 = ToAddr(w);
    mWord1 = -n;
}

bool Bitfield::Covers(const Bitfield& b) const {
    for (int i = 0; i < b.WordCount(); ++i)
        if (b.Word(i) & ~Word(i)) return false;
    return true;
}

Bitfield& Bitfield::operator|=(const Bitfield& b) {
    int n = WordCount(), m = b.WordCount();
    // Two inline sets both have the sign of word 1 clear, so their union stays inline. An owned b
    // of just two words may hold bit 63, so an inline set has to move to an owned array even
    // though the counts are equal.
    if (m <= n && (IsOwned() || !b.IsOwned())) {
        u32* w = Words();
        for (int i = 0; i < m; ++i) w[i] |= b.Word(i);
        return *this;
    }
    // The other set is longer, or owned where this one is inline: this set
    // becomes owned with the larger word count.
    int count = std::max(n, m);
    u32* w = new u32[count];
    // The union is finished before Release, because Word still reads this set's old words.
    for (int i = 0; i < count; ++i) w[i] = Word(i) | b.Word(i);
    Release();
    mWord0 = ToAddr(w);
    mWord1 = -count;
    return *this;
}

Bitfield& Bitfield::operator&=(const Bitfield& b) {
    u32* w = Words();
    // An AND cannot set the sign of word 1, so an inline set stays inline. Words that b lacks read
    // as 0 and clear the ones here; the length is kept.
    for (int i = 0; i < WordCount(); ++i) w[i] &= b.Word(i);
    return *this;
}

Bitfield operator&(const Bitfield& a, const Bitfield& b) {
    Bitfield r(a);
    r &= b;
    return r;
}

// ---- template ----

const AnimationTable* SkeletonTemplate::GetAnimationTable() const {
    return FromAddr<const AnimationTable>(mAnimationTable);
}

const OMatrix* SkeletonTemplate::GetBindMatrices() const { return FromAddr<const OMatrix>(mBindMatrices); }

const BoneRecord* SkeletonTemplate::GetBoneRecord(int i) const {
    return FromAddr<const BoneRecord>(mBones) + i;
}

// ---- heap blocks ----

void FreeToOwningHeap(void* p) {
    if (!p) return;
    // A header sits directly before the block and its mLinkA holds the owning heap's address. So p
    // must be the exact pointer the heap gave out; any other would have unrelated bytes read as a
    // header.
    const TMemoryBlock* block = static_cast<const TMemoryBlock*>(p) - 1;
    FromAddr<TDynamicMemoryManager>(block->mLinkA)->Free(p);
}

// ---- geometry ----

GeometryInfo::GeometryInfo(TDynamicMemoryManager* heap, int n)
    : mPrefix(nullptr),
      mBoneUsage(static_cast<i32*>(heap->Allocate(u32(n) * sizeof(i32), false))),
      mBoneScale(static_cast<float*>(heap->Allocate(u32(n) * sizeof(float), false))),
      mBoneOffset(static_cast<Vec3f*>(heap->Allocate(u32(n) * sizeof(Vec3f), false))),
      mBoneCount(n),
      mFlip(0) {
    for (int i = 0; i < n; ++i) {
        mBoneUsage[i] = 1;
        mBoneScale[i] = 1.0f;
        mBoneOffset[i] = Vec3f(0.0f, 0.0f, 0.0f);
    }
}

GeometryInfo::GeometryInfo(GeometryInfo& other)
    : mPrefix(other.mPrefix),
      mBoneUsage(other.mBoneUsage),
      mBoneScale(other.mBoneScale),
      mBoneOffset(other.mBoneOffset),
      mBoneCount(other.mBoneCount),
      mFlip(other.mFlip) {
    // The source's destructor still runs, and on null arrays it frees nothing.
    other.mBoneUsage = nullptr;
    other.mBoneScale = nullptr;
    other.mBoneOffset = nullptr;
}

GeometryInfo::~GeometryInfo() {
    FreeToOwningHeap(mBoneUsage);
    FreeToOwningHeap(mBoneScale);
    FreeToOwningHeap(mBoneOffset);
}

// ---- bones ----

Bone::Bone()
    : mPose(Orientation(0.0f, 0.0f, 0.0f, 1.0f), Position{0.0f, 0.0f, 0.0f}),
      mWeightSum(0.0f),
      mCapacity(1.0f),
      mScale(1.0f),
      mTransforms(nullptr) {}

// With a capacity of 1 and 0.75 already taken, a weight of 0.5 at scale 1 is cut to 0.25. A share
// of exactly 0 is still linked. The orientation and position are kept as pointers until
// BlendTransforms reads them, so they must stay valid that long.
void Bone::AddTransform(const AnimationOrientation* o, const AnimationPosition* p, float weight,
                        float movementScale) {
    float w = MathLib::MIN(mCapacity - mWeightSum, weight * mScale);
    if (w < 0.0f) return;
    AnimationTransform* r = gATPool.Get();
    if (!r) return;  // the pool is spent: the share is not counted
    r->mOrientation = o;
    r->mPosition = p;
    r->mWeight = w;
    r->mMovementScale = movementScale;
    r->mNext = mTransforms;
    mTransforms = r;
    mWeightSum += w;
}

// Each step blends by the share's part of the total so far, which leaves every contribution with
// its own weight at the end. With 0.5 added first and 0.25 second, the total starts at 0.25: the
// newer blends in by 0.25 / 0.5, the older by 0.5 / 1. The old pose ends at 0.25, the newer at
// 0.25 and the older at 0.5.
void Bone::BlendTransforms() {
    float total = 1.0f - mWeightSum;
    for (const AnimationTransform* r = mTransforms; r; r = r->mNext) {
        total += r->mWeight;
        Transform x(*r->mOrientation, *r->mPosition);
        x.MovementScale(r->mMovementScale);
        // Equal means that nothing before this share had weight, so the pose is replaced outright.
        // It also catches a share of 0 on a total of 0, which would otherwise divide 0 by 0.
        if (r->mWeight == total)
            mPose = x;
        else
            mPose.BlendTo(x, r->mWeight / total);
    }
    ClearTransforms();
}

void Bone::ClearTransforms() {
    mTransforms = nullptr;
    mWeightSum = 0.0f;
    gATPool.Reset();
}

// ---- skeleton ----

Matrix RootConversionMatrix(bool flip) {
    Matrix m = Matrix::_zero;
    // The point (1, 2, 3) becomes (1, 3, 2), or (-1, 3, 2) with flip.
    m.m[0][0] = flip ? -1.0f : 1.0f;
    m.m[1][2] = 1.0f;
    m.m[2][1] = 1.0f;
    m.m[3][3] = 1.0f;
    return m;
}

void* Skeleton::operator new(size_t size, TDynamicMemoryManager* heap) {
    return heap->Allocate(u32(size), false);
}

void Skeleton::operator delete(void* p) { FreeToOwningHeap(p); }

// C++ calls this form when a constructor throws after the matching operator new. The block's
// header names the heap, so the argument is not needed.
void Skeleton::operator delete(void* p, TDynamicMemoryManager*) { FreeToOwningHeap(p); }

// mGeometry takes over g's arrays, so g's pointers are null once the initialisers have run and the
// body reads mGeometry alone. The arrays need at least t.mBoneCount entries, because the loops run
// to the template's count. A null bind leaves the bones at the pose Bone's constructor gives.
Skeleton::Skeleton(TDynamicMemoryManager* heap, SkeletonTemplate& t, GeometryInfo& g, const OMatrix* bind)
    : mTemplate(&t),
      mGeometry(g),
      mBones(nullptr),
      mBoneCount(t.mBoneCount),
      mControllers(nullptr),
      mPendingTriggerCount(0),
      mPendingTriggers{},
      mTriggerHandlers(nullptr) {
    mTriggerHandlers = new (heap->Allocate(sizeof(TriggerHandlerList), false)) TriggerHandlerList{};
    // A negative count would become a huge size in the cast to u32.
    int n = mBoneCount > 0 ? mBoneCount : 0;
    mBones = static_cast<Bone*>(heap->Allocate(u32(n) * sizeof(Bone), false));
    for (int i = 0; i < n; ++i) new (&mBones[i]) Bone;
    if (bind && n > 0) {
        mBones[0].mPose =
            Transform(OMatrix(RootConversionMatrix(mGeometry.mFlip != 0)), mGeometry.mBoneScale[0]);
        for (int i = 1; i < n; ++i) {
            OMatrix m = bind[i];
            // The offset is taken out of the bind translation because GetBoneMatrices adds it back
            // for used bones other than the template's root. A bind x of 5 with an offset of 2
            // goes into the pose as 3.
            m.m[3][0] -= mGeometry.mBoneOffset[i].x;
            m.m[3][1] -= mGeometry.mBoneOffset[i].y;
            m.m[3][2] -= mGeometry.mBoneOffset[i].z;
            mBones[i].mPose = Transform(m, mGeometry.mBoneScale[i]);
        }
    }
}

// The bones were built in place in raw heap memory, so their destructors are called by hand before
// the block goes back. mGeometry frees its own arrays after this body.
Skeleton::~Skeleton() {
    FreeToOwningHeap(mTriggerHandlers);
    for (int i = 0; i < mBoneCount; ++i) mBones[i].~Bone();
    FreeToOwningHeap(mBones);
}

int Skeleton::GetBoneUsage(int i) const {
    if (i < 0 || i >= mBoneCount) return 0;
    return mGeometry.mBoneUsage[i];
}

// Names that first differ at the 18th character count as the same here, and the lowest index wins.
int Skeleton::GetBoneIndex(const char* name) const {
    for (int i = 0; i < mBoneCount; ++i)
        if (mGeometry.mBoneUsage[i] && strncasecmp(mTemplate->GetBoneName(i), name, 17) == 0) return i;
    return -1;
}

// Bone 0 gets the fixed conversion whatever its pose or usage flag says. The caller's array needs
// room for mBoneCount entries.
void Skeleton::GetBoneMatrices(OMatrix* out) const {
    if (mBoneCount <= 0) return;
    out[0] = OMatrix(RootConversionMatrix(mGeometry.mFlip != 0));
    for (int i = 1; i < mBoneCount; ++i) {
        if (!mGeometry.mBoneUsage[i]) continue;
        mBones[i].mPose.GetMatrix(&out[i], mGeometry.mBoneScale[i]);
        if (i != mTemplate->mRootBone) {
            out[i].m[3][0] += mGeometry.mBoneOffset[i].x;
            out[i].m[3][1] += mGeometry.mBoneOffset[i].y;
            out[i].m[3][2] += mGeometry.mBoneOffset[i].z;
        }
    }
}

// ---- overridable skeleton ----

OverridableSkeleton::OverridableSkeleton(TDynamicMemoryManager* heap, SkeletonTemplate& t, GeometryInfo& g,
                                         const OMatrix* bind)
    : Skeleton(heap, t, g, bind), mOverrides{}, mOverrideCount(0) {}

void OverridableSkeleton::AddBoneOverride(int bone, const Vec3f& offset) {
    // The zero angle is the mark of an offset; RecurseAccMatrices tells the two kinds apart by it
    // alone.
    AddBoneOverride(bone, offset, 0.0f);
}

void OverridableSkeleton::AddBoneOverride(int bone, const Vec3f& axis, float angle) {
    if (mOverrideCount >= kMaxOverrides) {
        printfRedirector("Too many bone overrides (bone %d dropped).\n", bone);
        return;
    }
    mOverrides[mOverrideCount++] = {bone, angle, axis};
}

namespace {

// The parent matrices of the tree walk, in scratchpad from byte 8,192.
constexpr int kMatrixStackOffset = 8192;
// One matrix is held for each level of the tree, so this bounds the depth of the tree and not its
// number of bones.
constexpr int kMatrixStackDepth = (int(sizeof(ps2::g_scratchpad)) - kMatrixStackOffset) / int(sizeof(Matrix));
constexpr int kBoneStackDepth = 128;

Matrix* MatrixStack() { return reinterpret_cast<Matrix*>(ps2::g_scratchpad + kMatrixStackOffset); }

}  // namespace

// Walks the tree depth first with an explicit stack in place of recursion. Siblings of the
// starting bone are visited too, under the same parent matrix.
void OverridableSkeleton::RecurseAccMatrices(Matrix* out, int bone, const Matrix& parent,
                                             const Matrix* local) {
    // Each pending bone remembers the level of its parent's matrix: when it
    // is taken, everything above that level belongs to finished subtrees.
    struct Pending {
        i32 bone;
        i32 level;
    };
    Pending stack[kBoneStackDepth];
    int sp = 0;
    // The -1 at the bottom ends the loop. It is tested before the range check, which would skip it
    // and go on to pop an empty stack.
    stack[sp++] = {-1, 0};
    stack[sp++] = {bone, 0};
    Matrix* mats = MatrixStack();
    mats[0] = parent;
    int visits = 0;

    for (;;) {
        Pending e = stack[--sp];
        int b = e.bone;
        if (b == -1) break;
        if (b < 0 || b >= mBoneCount) continue;  // a link outside the skeleton
        // A proper tree visits each bone at most once, so in a skeleton of 30 bones a 31st visit
        // proves that the links loop.
        if (++visits > mBoneCount) {
            printfRedirector("Bone tree of %d bones has a cycle.\n", mBoneCount);
            break;
        }
        const Matrix& P = mats[e.level];
        // local[b] is read only here and the parent comes from the stack, which is why out and
        // local may be one array.
        out[b] = local[b] * P;

        for (int k = 0; k < mOverrideCount; ++k) {
            const BoneOverride& o = mOverrides[k];
            if (o.mBone != b) continue;
            if (o.mAngle == 0.0f) {
                out[b].m[3][0] += o.mVector.x;
                out[b].m[3][1] += o.mVector.y;
                out[b].m[3][2] += o.mVector.z;
                continue;
            }
            // Inverted as a copy, because siblings still to come use P itself. The axis is a
            // direction, so only the 3x3 part of the inverse is applied to it.
            Matrix inv = P;
            inv.SelfInvert();
            Vec3f v(o.mVector.x * inv.m[0][0] + o.mVector.y * inv.m[1][0] + o.mVector.z * inv.m[2][0],
                    o.mVector.x * inv.m[0][1] + o.mVector.y * inv.m[1][1] + o.mVector.z * inv.m[2][1],
                    o.mVector.x * inv.m[0][2] + o.mVector.y * inv.m[1][2] + o.mVector.z * inv.m[2][2]);
            Vec3f a = v.Normalised();
            float h = o.mAngle * 0.5f;
            // The table has 8,192 steps to a turn, and 0x800 further on is a quarter turn, which
            // gives the cosine. An angle of pi/2 has the half angle pi/4, so the sine is read near
            // entry 1,024 and the cosine near 3,072. The mask wraps negative angles into the
            // table.
            int i = MathLib::FloatToInt(h * (8192.0f / (MathLib::gPI + MathLib::gPI)));
            float s = MathLib::Sine_Table[i & 0x1FFF];
            float c = MathLib::Sine_Table[(i + 0x800) & 0x1FFF];
            Vec4f q4(a.x * s, a.y * s, a.z * s, c);
            q4 = q4 * (1.0f / q4.Length());
            Matrix R(MathLib::Quat(q4.x, q4.y, q4.z, q4.w), Vec4f(0.0f, 0.0f, 0.0f, 1.0f));
            // R has no translation and stands on the left, so the bone turns about its own origin
            // and keeps its position. A later override of the same bone works on this result.
            out[b] = R * out[b];
        }

        const BoneRecord* rec = mTemplate->GetBoneRecord(b);
        int sibling = rec->mNextSibling, child = rec->mFirstChild;
        // The sibling is pushed before the child so that the child's subtree is finished first.
        // That subtree writes only levels above e.level, so the sibling still finds its parent's
        // matrix intact.
        if (sibling != 0) {
            if (sp < kBoneStackDepth)
                stack[sp++] = {sibling, e.level};
            else
                printfRedirector("Bone stack overflow at bone %d.\n", sibling);
        }
        if (child != 0) {
            if (sp < kBoneStackDepth && e.level + 1 < kMatrixStackDepth) {
                // Copied after the overrides, so that the children inherit them.
                mats[e.level + 1] = out[b];
                stack[sp++] = {child, e.level + 1};
            } else {
                // A child dropped here takes its whole subtree with it, and those entries of out
                // are not written.
                printfRedirector("Bone stack overflow at bone %d.\n", child);
            }
        }
    }
}

}  // namespace DOZU
