#include "SndEmitter.h"

#include "../Ps2/SndDriverPS2.h"
#include "SndEngine.h"

namespace Ruvo {

CSndPool<CSndCustom3DContext> CSndCustom3DContext::_pool("CSndCustom3DContext", 256);

namespace {

const CSndDriver3D* Listener() {
    ISndSystem* system = ISndSystem::GetInstance(nullptr);
    return system ? static_cast<const CSndDriver3D*>(system->GetInterface(IID_ISndDriver3D, nullptr))
                  : nullptr;
}

float Length(const MathLib::Vec3f& v) { return std::sqrt(v.Dot(v)); }

}  // namespace

int CSndCustom3DContext::GetAttentuation() const {
    const CSndDriver3D* l = Listener();
    const float range = maxDistance - minDistance;
    if (!l || mode == eOff || !(range > 0)) return 0;
    float d;
    if (mode == eHeadRelative)
        d = Length(position);
    else if (mode == eWorld)
        d = Length(l->GetPosition() - position);
    else
        return 0;
    if (d <= minDistance) return 0;
    const float gain = d < maxDistance ? (maxDistance - d) / range : 0.0f;
    return Math::Linear2Decibels(gain);
}

void CSndCustom3DContext::GetPan2D(int& left, int& right) const {
    left = right = 0;
    const CSndDriver3D* l = Listener();
    const float range = maxDistance - minDistance;
    if (!l || mode != eWorld || !(range > 0)) return;
    const MathLib::Vec3f v = l->GetPosition() - position;
    const float d = Length(v);
    const float gain = d <= minDistance ? 1.0f : d < maxDistance ? (maxDistance - d) / range : 0.0f;
    if (d <= 0.0001f) return;
    const MathLib::Vec3f n = v / d;
    const float p = n.Dot(l->GetUpwards().Cross(l->GetForwards())) + 1.0f;
    left = Math::Linear2Decibels(p <= 1.0f ? p * gain : gain);
    right = Math::Linear2Decibels(p > 1.0f ? (2.0f - p) * gain : gain);
}

}  // namespace Ruvo
