// The software 3D context of an emitter or a 3D buffer group: position,
// velocity, distances and head mode, and the attenuation and two-channel
// pan they give against the listener of the 3D driver.
#pragma once
#include <cstdint>

#include "SndPool.h"
#include "vector.h"

namespace Ruvo {

class CSndCustom3DContext {
public:
    enum eHeadMode : uint32_t { eWorld = 0, eHeadRelative = 1, eOff = 2 };

    CSndCustom3DContext() { InitializeListHead(&link); }
    ~CSndCustom3DContext() { RemoveEntryList(&link); }
    RUVO_POOLED_CLASS

    // Distance attenuation, hundredths of a decibel (0 without a listener).
    int GetAttentuation() const;
    // Left and right levels, hundredths of a decibel (0 without a listener).
    void GetPan2D(int& left, int& right) const;

    int64_t stamp = 0;
    _LIST_ENTRY link;
    uint32_t mode = eWorld;
    float minDistance = 1.0f;
    float maxDistance = 100.0f;
    MathLib::Vec3f position{0, 0, 0};
    MathLib::Vec3f velocity{0, 0, 0};

    static CSndPool<CSndCustom3DContext> _pool;
};

}  // namespace Ruvo
