// A fixture with the animation toolkit, the hierarchical animation plugin
// and the compressed scheme, and builders of keyframe animations.
#pragma once

#include <vector>

#include "plugin/hanim/vpcompkey.h"
#include "plugin/hanim/vphanim.h"
#include "testsupport.h"

namespace vxtest {

class AnimTest : public EngineTest {
protected:
    void registerPlugins() override;
    void SetUp() override;
};

// One key of one node: time, rotation (x, y, z, w) and translation.
struct Key {
    VxReal time;
    VtQuat q;
    VxV3d t;
};

// Keys of each node, in time order; the first at 0 and the last at the
// duration.
using NodeKeys = std::vector<std::vector<Key>>;

// The storage index of each node's keys under the animation key order.
std::vector<std::vector<VxInt32>> keyOrder(const NodeKeys &nodes);

// A standard-key animation of the nodes' keys.
VtAnimAnimation *makeStdAnimation(const NodeKeys &nodes, VxReal duration, VxInt32 flags = 0);

// A compressed-key animation of the nodes' keys (translations stored as
// (t - offset) / scale).
VtAnimAnimation *makeCompressedAnimation(const NodeKeys &nodes, VxReal duration,
                                         const VpCompressedKeyCustomData &custom);

inline VtQuat identityQuat() { return VtQuat{{0, 0, 0}, 1}; }
// Rotation about a unit axis by degrees.
VtQuat axisAngle(VxV3d axis, VxReal degrees);

// Translation-only keys of one node moving along x.
std::vector<Key> slide(const std::vector<std::pair<VxReal, VxReal>> &timeAndX);

inline VpStdInterpKey *stdKey(VtAnimInterpolator *interpolator, VxInt32 node)
{
    return static_cast<VpStdInterpKey *>(VtAnimInterpolatorKey(interpolator, node));
}

} // namespace vxtest
