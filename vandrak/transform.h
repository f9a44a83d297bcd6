// Bone transforms of the skeletal animation library: a pose is an orientation
// quaternion and a position. Animation keys hold the same in compact form;
// each frame a skeleton gathers weighted key contributions per bone from the
// transform pool and blends them into one transform.
#pragma once
#include <cstddef>

#include "matrix.h"
#include "quat.h"
#include "types.h"
#include "vector.h"

namespace DOZU {

// A quaternion with the layout and convention of MathLib::Quat.
struct Orientation : MathLib::Quat {
    Orientation() = default;
    constexpr Orientation(float x_, float y_, float z_, float w_) : MathLib::Quat(x_, y_, z_, w_) {}
    constexpr Orientation(const MathLib::Quat& q) : MathLib::Quat(q) {}
};
static_assert(sizeof(Orientation) == 16);

struct Position {
    float x, y, z;
};
static_assert(sizeof(Position) == 12);

// A 4x4 matrix with the layout of MathLib::Matrix (translation in row 3).
struct OMatrix : MathLib::Matrix {
    OMatrix() = default;
    constexpr OMatrix(const MathLib::Matrix& m) : MathLib::Matrix(m) {}
};
static_assert(sizeof(OMatrix) == 64);

// An orientation key as animation data stores it: x, y, z scaled by 32767,
// w with 10 fractional bits.
struct AnimationOrientation {
    i16 x, y, z, w;
};
static_assert(sizeof(AnimationOrientation) == 8);

// A position key as animation data stores it.
struct AnimationPosition {
    float x, y, z;
};
static_assert(sizeof(AnimationPosition) == 12);

Orientation Interpolate(const Orientation& a, const Orientation& b, float t);
Position Interpolate(const Position& a, const Position& b, float t);

struct Transform {
    Orientation mOrientation;
    Position mPosition;

    Transform() = default;
    Transform(const Orientation& o, const Position& p) : mOrientation(o), mPosition(p) {}
    // The rotation of m, and its translation divided by scale.
    Transform(const OMatrix& m, float scale);
    // A key decoded: the integers rescaled, the position copied.
    Transform(const AnimationOrientation& o, const AnimationPosition& p);

    // out = rotation of the orientation, translation = position × scale.
    // A null out does nothing.
    void GetMatrix(OMatrix* out, float scale) const;
    // Moves this toward other by t (orientation by slerp, position linearly).
    void BlendTo(const Transform& other, float t);
    // Scales a transform that describes root movement: 1 keeps it, 0 makes
    // it the identity, other values scale w and the position.
    void MovementScale(float s);
};

// One weighted contribution to one bone in one frame.
struct AnimationTransform {
    const AnimationOrientation* mOrientation;
    const AnimationPosition* mPosition;
    float mWeight;
    float mMovementScale;
    AnimationTransform* mNext;
};

// The per-frame store of contributions, handed out downward from the top and
// emptied at once by Reset.
class AnimationTransformPool {
public:
    static constexpr int kCapacity = 2048;

    AnimationTransformPool();
    virtual ~AnimationTransformPool();
    AnimationTransformPool(const AnimationTransformPool&) = delete;
    AnimationTransformPool& operator=(const AnimationTransformPool&) = delete;

    // The next free record, or null when all are in use.
    AnimationTransform* Get() {
        if (mTop - mBase < 1) return nullptr;
        return --mTop;
    }
    virtual void Reset() { mTop = mBase + kCapacity; }

    int GetFree() const { return int(mTop - mBase); }

private:
    AnimationTransform* mTop;
    AnimationTransform* mBase;
};

extern AnimationTransformPool gATPool;

// Factor the strat layer applies to a skeleton's root-movement offset.
extern const float movementOffsetScale;

}  // namespace DOZU
