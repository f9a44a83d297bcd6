// What the game world's render behaviours share: the pair of named render
// messages that chains the passes of a frame (the camera travels as the
// data), their render-state settings, the switches of their world's flags
// and the attribute data they read. Main thread only.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "vxsmsg.h"

struct VpWorld;

namespace VXS::world {

// The data format of both render messages: the camera to draw into.
constexpr const char* kCameraFormat = "VxCamera*";

// World flag bits a behaviour may switch.
constexpr uint32_t kWorldPrelit = 0x08;
constexpr uint32_t kWorldDynamicLighting = 0x20;

// Render-state codes beyond the engine's list: the fog density (passed by
// address), and the device's own fog-end distance.
enum : int32_t {
    kRenderStateFogDensity = 17,
    kSkyRenderStateFogEnd = 4,
};

// A render-state value as the engine takes it.
inline void* StateValue(uint32_t value) { return reinterpret_cast<void*>(uintptr_t(value)); }

// Cull mode, blends, vertex alpha, z write and z test as engine values.
struct WorldRenderStates {
    uint32_t cullMode = 1;
    uint32_t srcBlend = 1;
    uint32_t destBlend = 1;
    uint32_t vertexAlpha = 0;
    uint32_t zWrite = 1;
    uint32_t zTest = 1;

    // 0, 1, 2: none, back, front; other values leave the mode.
    void SetCullMode(uint32_t value);
    // The world passes' six render-state attributes, in this order from
    // their first id: cull mode, source blend, destination blend, vertex
    // alpha, z write, z test. False for an offset outside them.
    bool TakeAttribute(uint32_t offset, uint32_t value);
    // Blend functions are numbered from 0; the engine's codes from 1.
    static uint32_t BlendCode(uint32_t value) { return value <= 10 ? value + 1 : 1; }
    // Into the current camera update.
    void Set() const;
};

// The states a pass changes, kept to be put back after it.
struct KeptRenderStates {
    void Keep();
    void Restore() const;
    int32_t srcBlend = 0, destBlend = 0, vertexAlpha = 0, zWrite = 0, zTest = 0, cullMode = 0, fogEnable = 0;
};

// The world's flags at creation, the flags wanted and those applied.
struct WorldFlags {
    void Take(const VpWorld* world);
    // Honoured only for a bit the world had at creation.
    void Switch(uint32_t bit, bool on);
    // Rebuilds the world with the wanted flags when they differ from the
    // applied ones; true when it did.
    bool Apply(VpWorld* world);
    uint32_t atCreation = 0, wanted = 0, applied = 0;
};

// The render-in message (listened to) and the render-out message (sent on
// with the same camera). Neither is named at first.
struct RenderMessages {
    // A new render-in name keeps the priority of the old link, or takes
    // 0xFFFF when there was none.
    void NameIn(CEventHandler& handler, const char* name);
    void NameOut(const char* name);
    void Relink(CEventHandler& handler, uint16_t priority);
    // The commands both render behaviours share: 0 the render-in name, 1
    // the render-out name, 2 the render-in priority.
    void HandleCommand(CEventHandler& handler, const CAttributeCommand& command);
    void Drop(CEventHandler& handler);
    bool IsIn(const CMsg& msg) const { return in.node && msg.id == in.node; }
    void Forward(uint32_t camera) const;
    CEventId in, out;
};

// Both clip selectors of the object pipelines.
void SetObjectClipping(uint32_t value);

// A command's first word; false when it holds none.
bool CommandWord(const CAttributeCommand& command, uint32_t* value);
bool CommandReal(const CAttributeCommand& command, float* value);
// A command's name, terminated inside it; "" for a name that says none
// (one beginning with '#'); null when it holds no terminated name.
const char* CommandName(const CAttributeCommand& command);

}  // namespace VXS::world
