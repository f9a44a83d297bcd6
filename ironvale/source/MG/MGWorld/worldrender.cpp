/*
 * Turns attribute data into engine render states, world flags and message links for the render
 * behaviours. States and flags are gathered first and take effect later: Set writes the states,
 * and Apply rebuilds the world's meshes if the flags differ. A pass calls Keep before Set and
 * Restore after drawing. The message pair is built up by commands and has to be released with Drop
 * while the handler still exists.
 */
#include "MGWorld/worldrender.h"

#include <cstring>

#include "plcore/vxresource.h"
#include "skydevice.h"
#include "vpworld.h"
#include "vxdevice.h"

namespace VXS::world {

namespace {

void Set(int32_t state, uint32_t value) { VxRenderStateSet(state, StateValue(value)); }

int32_t Get(int32_t state) {
    // Starts at 0, so a query that writes nothing yields 0.
    int32_t value = 0;
    VxRenderStateGet(state, &value);
    return value;
}

}  // namespace

void WorldRenderStates::SetCullMode(uint32_t value) {
    if (value <= 2) cullMode = value + 1;
}

bool WorldRenderStates::TakeAttribute(uint32_t offset, uint32_t value) {
    switch (offset) {
    case 0: SetCullMode(value); return true;
    // An out-of-range blend falls back to code 1 instead of keeping the old one: 4 becomes 5, 11
    // becomes 1.
    case 1: srcBlend = BlendCode(value); return true;
    case 2: destBlend = BlendCode(value); return true;
    case 3: vertexAlpha = value; return true;
    case 4: zWrite = value; return true;
    case 5: zTest = value; return true;
    default: return false;
    }
}

void WorldRenderStates::Set() const {
    // The qualifier is needed because the member Set hides the free function of the same name.
    world::Set(vxRENDERSTATESRCBLEND, srcBlend);
    world::Set(vxRENDERSTATEDESTBLEND, destBlend);
    world::Set(vxRENDERSTATEVERTEXALPHAENABLE, vertexAlpha);
    world::Set(vxRENDERSTATEZWRITEENABLE, zWrite);
    world::Set(vxRENDERSTATEZTESTENABLE, zTest);
    world::Set(vxRENDERSTATECULLMODE, cullMode);
}

void KeptRenderStates::Keep() {
    srcBlend = Get(vxRENDERSTATESRCBLEND);
    destBlend = Get(vxRENDERSTATEDESTBLEND);
    vertexAlpha = Get(vxRENDERSTATEVERTEXALPHAENABLE);
    zWrite = Get(vxRENDERSTATEZWRITEENABLE);
    zTest = Get(vxRENDERSTATEZTESTENABLE);
    cullMode = Get(vxRENDERSTATECULLMODE);
    fogEnable = Get(vxRENDERSTATEFOGENABLE);
}

void KeptRenderStates::Restore() const {
    Set(vxRENDERSTATESRCBLEND, uint32_t(srcBlend));
    Set(vxRENDERSTATEDESTBLEND, uint32_t(destBlend));
    Set(vxRENDERSTATEVERTEXALPHAENABLE, uint32_t(vertexAlpha));
    Set(vxRENDERSTATEZWRITEENABLE, uint32_t(zWrite));
    Set(vxRENDERSTATEZTESTENABLE, uint32_t(zTest));
    Set(vxRENDERSTATECULLMODE, uint32_t(cullMode));
    Set(vxRENDERSTATEFOGENABLE, uint32_t(fogEnable));
}

// Without a world the creation flags are 0, so Switch refuses every bit afterwards.
void WorldFlags::Take(const VpWorld* world) { atCreation = wanted = applied = world ? world->flags : 0; }

void WorldFlags::Switch(uint32_t bit, bool on) {
    // A world created with 0x28 can drop 0x08, leaving 0x20, and regain it later. One created with
    // 0x20 can never gain 0x08.
    if ((atCreation & bit) == 0) return;
    wanted = on ? wanted | bit : wanted & ~bit;
}

bool WorldFlags::Apply(VpWorld* world) {
    // Switching a bit off and on again before this call leaves both values equal and costs no
    // rebuild.
    if (!world || wanted == applied) return false;
    // The old meshes go while the flags they were built with are still in place; the new ones are
    // built after the change.
    VpWorldDestroySectorMeshes(world);
    world->flags = wanted;
    VpWorldBuildSectorMeshes(world);
    // Every sector is instanced again with the new flags when next drawn.
    VxResourcesEmptyArena();
    applied = wanted;
    return true;
}

void RenderMessages::NameIn(CEventHandler& handler, const char* name) {
    // Read first, because the link that carries the priority is removed next. A negative result
    // means there was no link.
    const int priority = handler.GetLinkPriority(in);
    while (in.linkCount > 0 && handler.IsLinked(in)) handler.UnlinkMsg(in);
    ReRegisterMsg(in, name, kCameraFormat);
    handler.LinkMsg(in, kCameraFormat, priority >= 0 ? uint16_t(priority) : 0xFFFF);
}

void RenderMessages::NameOut(const char* name) { ReRegisterMsg(out, name, kCameraFormat); }

void RenderMessages::Relink(CEventHandler& handler, uint16_t priority) {
    while (in.linkCount > 0 && handler.IsLinked(in)) handler.UnlinkMsg(in);
    // The loop above removes any existing links first, so the handler ends up with one link, at
    // the new priority.
    handler.LinkMsg(in, kCameraFormat, priority);
}

void RenderMessages::HandleCommand(CEventHandler& handler, const CAttributeCommand& command) {
    uint32_t word = 0;
    switch (command.GetCommandId()) {
    case 0:
        // Null means the data held no terminated name, and the message then keeps its present one.
        if (const char* name = CommandName(command)) NameIn(handler, name);
        break;
    case 1:
        if (const char* name = CommandName(command)) NameOut(name);
        break;
    case 2:
        if (CommandWord(command, &word)) Relink(handler, uint16_t(word));
        break;
    default: break;
    }
}

// Unlinks the handler before the registrations go, then repeats each release until the node is
// null, since one call may not drop the last registration.
void RenderMessages::Drop(CEventHandler& handler) {
    while (in.linkCount > 0 && handler.IsLinked(in)) handler.UnlinkMsg(in);
    while (in.node) UnRegisterMsg(in);
    while (out.node) UnRegisterMsg(out);
}

void RenderMessages::Forward(uint32_t camera) const {
    // An unnamed render-out message ends the chain here.
    if (out.node) SendMsg(CMsg(out, camera));
}

void SetObjectClipping(uint32_t value) {
    VxSkySetObjectClipScreen(value);
    VxSkySetObjectClipGuardBand(value);
}

bool CommandWord(const CAttributeCommand& command, uint32_t* value) {
    // On failure the output is left untouched, so callers that ignore the result must initialise
    // it.
    if (command.DataSize() < 4) return false;
    *value = command.GetWord();
    return true;
}

bool CommandReal(const CAttributeCommand& command, float* value) {
    uint32_t word;
    if (!CommandWord(command, &word)) return false;
    // Copies the bits without converting the number: 0x3F800000 becomes 1.0.
    std::memcpy(value, &word, 4);
    return true;
}

const char* CommandName(const CAttributeCommand& command) {
    const char* name = command.GetString();
    // The search stays within the command's data. Empty data has no terminator and gives null, so
    // name[0] is not read.
    if (std::memchr(name, '\0', command.DataSize()) == nullptr) return nullptr;
    return name[0] == '#' ? "" : name;
}

}  // namespace VXS::world
