// Material colour fades of clumps and atomics from one colour to another
// over a time, from a fixed pool of 64 nodes. Fading below full alpha
// hands the object to the transparent pass through game events.
#pragma once

#include <cstdint>

#include "list/linklist.h"
#include "plcore/vxtypes.h"

struct VpAtomic;
struct VpClump;

namespace VXS::FADE {

constexpr int kFadeNodes = 64;

class CFadeNode : public linkList {
public:
    uint32_t kind = 0;  // 1 clump, 2 atomic
    void* target = nullptr;
    VxRGBA from{255, 255, 255, 255};
    VxRGBA to{255, 255, 255, 255};
    float duration = 0;
    float elapsed = 0;
};

void InitFades();
void FadeClump(VpClump* clump, const VxRGBA* from, const VxRGBA* to, float duration);
void FadeAtomic(VpAtomic* atomic, const VxRGBA* from, const VxRGBA* to, float duration);
void StopFade(void* target);
CFadeNode* FindFade(void* target);
void UpdateFades();
void ReleaseAllFades();
int ActiveFades();

}  // namespace VXS::FADE
