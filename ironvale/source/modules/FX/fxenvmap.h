// Environment maps of loaded objects: materials with an environment-map
// effect turn with a frame; those that no behaviour claims share one
// default frame.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "plcore/vxmatrix.h"
#include "syscommands.h"
#include "vxsmsg.h"

struct VpAtomic;
struct VpClump;
struct VpMaterial;
struct VpWorld;
struct VxFrame;

namespace VXS::FX {

// Created at first use and kept for the rest of the program.
VxFrame* DefaultEnvironmentMapFrame();
// Materials of effect type 2 or 3 get `frame` and `owner` (which lists
// them); others are left alone.
void AssignEnvironmentMap(VpMaterial* material, VxFrame* frame, MaterialHelper::CMaterialEvent* owner);
void AssignDefaultEnvironmentMap(VpWorld* world);
void AssignDefaultEnvironmentMap(VpClump* clump);
void AssignDefaultEnvironmentMap(VpAtomic* atomic);

// Gives its materials back to the default frame when it goes.
class CFXBaseEnvironmentMap : public MaterialHelper::CMaterialEvent {
public:
    ~CFXBaseEnvironmentMap() override;
    void Unused() override {}
    void OnMaterialCopy(VpMaterial*, VpMaterial*) override {}
    void OnMaterialDestroy(VpMaterial* material) override;
};

// "CFXEnvironmentMap": the materials of the packet's objects turn with a
// frame of their own. Mode 0 holds it still, 1 follows the camera, 2 turns
// it by the step angles every render, 3 holds the given angles.
class CFXEnvironmentMap : public CFXBaseEnvironmentMap,
                          public CSystemCommands,
                          public CAttributeHandler,
                          public CEventHandler {
public:
    CFXEnvironmentMap();
    ~CFXEnvironmentMap() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;

    uint32_t mode = 1;
    float angles[3] = {0, 0, 0};  // mode 3, degrees about x, y, z
    float steps[3] = {0, 0, 0};   // mode 2, degrees per render
    VxFrame* frame = nullptr;
    VxMatrix rotation;
    uint8_t counter = 0;

private:
    void SetUpFrame();
};

}  // namespace VXS::FX
