// Angles of strats: floats in 1/4096 of a turn, never wrapped when stored.
// Free functions for the signed difference of two angles, a bounded turn
// toward a target, the yaw and pitch from one point to another and
// horizontal distances.
#pragma once
#include "MathLib.h"

// a wrapped into [-2048, 2048).
float AngleDiff(float a);
// The signed shortest turn from `from` to `to`.
float AngleDiff(float from, float to);

// One step of at most |step| from `current` toward `target` the short way
// round; the result is not wrapped. A step of half a turn or more lands on
// the target.
float TurnToAngle(float current, float target, float step);

// Yaw from one point to another: 0 looks along +z, 1024 along +x.
float VectorAngY(const MathLib::Vec3f& from, const MathLib::Vec3f& to);
// Pitch from one point to another, in [-2048, 2048): positive is upward.
float VectorAngX(const MathLib::Vec3f& from, const MathLib::Vec3f& to);

// Distance in the XZ plane and its square.
float VectorDistXZ(const MathLib::Vec3f& a, const MathLib::Vec3f& b);
float VectorDistXZQ(const MathLib::Vec3f& a, const MathLib::Vec3f& b);
