#include "animtestsupport.h"

#include <algorithm>
#include <cmath>

namespace vxtest {

void AnimTest::registerPlugins()
{
    ASSERT_TRUE(VtAnimPluginAttach());
    ASSERT_TRUE(VpHierarchyPluginAttach());
}

void AnimTest::SetUp()
{
    EngineTest::SetUp();
    ASSERT_TRUE(VpCompressedKeySchemeRegister());
    takeError();
}

std::vector<std::vector<VxInt32>> keyOrder(const NodeKeys &nodes)
{
    const VxInt32 n = VxInt32(nodes.size());
    std::vector<std::vector<VxInt32>> index(nodes.size());
    for (VxInt32 i = 0; i < n; i++) {
        index[size_t(i)].assign(nodes[size_t(i)].size(), -1);
        index[size_t(i)][0] = i;
        index[size_t(i)][1] = n + i;
    }
    // Further keys by the time of the key they follow; ties keep node order.
    struct Later {
        VxReal prevTime;
        VxInt32 node;
        VxInt32 k;
    };
    std::vector<Later> later;
    for (VxInt32 i = 0; i < n; i++) {
        for (size_t k = 2; k < nodes[size_t(i)].size(); k++) {
            later.push_back({nodes[size_t(i)][k - 1].time, i, VxInt32(k)});
        }
    }
    std::stable_sort(later.begin(), later.end(),
                     [](const Later &a, const Later &b) { return a.prevTime < b.prevTime; });
    VxInt32 next = 2 * n;
    for (const Later &l : later) {
        index[size_t(l.node)][size_t(l.k)] = next++;
    }
    return index;
}

namespace {

template <typename Fill>
VtAnimAnimation *build(VxInt32 typeId, const NodeKeys &nodes, VxReal duration, VxInt32 flags,
                       Fill fill)
{
    VxInt32 total = 0;
    for (const auto &keys : nodes) {
        total += VxInt32(keys.size());
    }
    VtAnimAnimation *a = VtAnimAnimationCreate(typeId, total, flags, duration);
    if (a == nullptr) {
        return nullptr;
    }
    const auto index = keyOrder(nodes);
    for (size_t i = 0; i < nodes.size(); i++) {
        for (size_t k = 0; k < nodes[i].size(); k++) {
            VtAnimKeyHeader *key = VtAnimAnimationKey(a, index[i][k]);
            key->time = nodes[i][k].time;
            key->prevKey =
                k == 0 ? vtANIMNOKEY : _vtAnimKeyLink(a, VtAnimAnimationKey(a, index[i][k - 1]));
            fill(key, nodes[i][k]);
        }
    }
    return a;
}

} // namespace

VtAnimAnimation *makeStdAnimation(const NodeKeys &nodes, VxReal duration, VxInt32 flags)
{
    return build(vpSTDKEYTYPEID, nodes, duration, flags, [](VtAnimKeyHeader *h, const Key &k) {
        auto *key = reinterpret_cast<VpStdKeyFrame *>(h);
        key->q = k.q;
        key->t = k.t;
    });
}

VtAnimAnimation *makeCompressedAnimation(const NodeKeys &nodes, VxReal duration,
                                         const VpCompressedKeyCustomData &custom)
{
    VtAnimAnimation *a =
        build(vpCOMPRESSEDKEYTYPEID, nodes, duration, 0, [&](VtAnimKeyHeader *h, const Key &k) {
            auto *key = reinterpret_cast<VpCompressedKeyFrame *>(h);
            const VxReal q[4] = {k.q.imag.x, k.q.imag.y, k.q.imag.z, k.q.real};
            const VxReal t[3] = {k.t.x, k.t.y, k.t.z};
            const VxReal o[3] = {custom.offset.x, custom.offset.y, custom.offset.z};
            const VxReal s[3] = {custom.scale.x, custom.scale.y, custom.scale.z};
            for (int c = 0; c < 4; c++) {
                key->q[c] = VpCompressedKeyCompressFloat(q[c]);
            }
            for (int c = 0; c < 3; c++) {
                key->t[c] = VpCompressedKeyCompressFloat(s[c] != 0 ? (t[c] - o[c]) / s[c] : 0);
            }
        });
    if (a != nullptr) {
        *static_cast<VpCompressedKeyCustomData *>(a->customData) = custom;
    }
    return a;
}

VtQuat axisAngle(VxV3d axis, VxReal degrees)
{
    const VxReal half = degrees * 3.14159265f / 360.0f;
    const VxReal s = std::sin(half);
    return VtQuat{{axis.x * s, axis.y * s, axis.z * s}, std::cos(half)};
}

std::vector<Key> slide(const std::vector<std::pair<VxReal, VxReal>> &timeAndX)
{
    std::vector<Key> keys;
    for (const auto &[time, x] : timeAndX) {
        keys.push_back({time, identityQuat(), {x, 0, 0}});
    }
    return keys;
}

} // namespace vxtest
