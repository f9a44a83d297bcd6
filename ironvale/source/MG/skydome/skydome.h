// Sky domes: models placed as "Skydome" entities, taken out of the world so
// that the world pass does not draw them. The level's world behaviour draws
// the domes of list 0 right after its opaque world and those of list 1 just
// before its transparent objects, each list in the order of the domes' keys,
// each dome with its own render states, fog and clip distances. A dome may
// follow the hero in x and z. Main thread only.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "list/linklist.h"
#include "plcore/vxmatrix.h"
#include "syscommands.h"
#include "vxsmsg.h"

struct VpClump;
struct VxCamera;
struct VxFrame;

namespace VXS::SKYDOME {

// Compared as a whole: two domes in a row with equal blocks set the
// render states once.
struct SkydomeStates {
    int32_t cullMode;
    int32_t srcBlend;
    int32_t destBlend;
    uint32_t zWrite;
    uint32_t zTest;
    uint32_t spare;
    uint32_t fogColour;
    int32_t fogType;  // 0 none, 1 linear
    float fogDistance;
    float fogEnd;
    int32_t fogMode;  // kept, no effect
    float fogDensity;
    float spareDistance;  // kept, no effect
    float nearClip;       // 0: the camera keeps its own
    float farClip;        // 0: the camera keeps its own
};
static_assert(sizeof(SkydomeStates) == 60);

class Skydome : public linkList, public CSystemCommands, public CAttributeHandler, public CEventHandler {
public:
    explicit Skydome(const CAttributePacket& packet);
    ~Skydome() override;
    Skydome(const Skydome&) = delete;
    Skydome& operator=(const Skydome&) = delete;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;

    // Draws the atomics the current camera sees, once a frame each.
    void RenderAtomics();

    VpClump* clump = nullptr;
    uint32_t followHero = 0;
    SkydomeStates states{};
    VxV3d lastHeroPosition{0, 0, 0};
    VxMatrix placement{};
    int32_t orderKey = 0;
    int32_t list = 0;  // 0 or 1; other values: in no list
    VxFrame* frame = nullptr;
};

struct SkydomeList {
    uint32_t count = 0;
    Skydome* first = nullptr;
    Skydome* last = nullptr;
};

class SkydomeManager {
public:
    SkydomeManager() = default;
    // Unlinks every dome of both lists without destroying them.
    virtual ~SkydomeManager();
    SkydomeManager(const SkydomeManager&) = delete;
    SkydomeManager& operator=(const SkydomeManager&) = delete;

    // In key order; equal keys keep the order they came in. Lists other
    // than 0 and 1 do nothing.
    void Insert(Skydome* dome, int32_t list);
    // A dome that is not in the list is left alone.
    void Remove(Skydome* dome, int32_t list);
    void RenderList(VxCamera* camera, int32_t list);
    bool Contains(const Skydome* dome, int32_t list) const;

    SkydomeList lists[2];
};

extern SkydomeManager Skydomes;

CAttributeHandler* CreateSkydome(const CAttributePacket& packet);

}  // namespace VXS::SKYDOME

// The domes of list 0, after the opaque world.
void RenderSkydomesAfterWorld(VxCamera* camera);
// The domes of list 1, before the transparent objects.
void RenderSkydomesBeforeTransparents(VxCamera* camera);
