/*
 * Creates an engine light and drives it from attribute packets. The constructor makes the light
 * with default settings but keeps it out of the world while its type is 0. The base handler then
 * applies type, cone, radius and flags, and the colour handler runs after it, sets the colour and
 * finally adds a typed light to the world. A change of type swaps the engine light for a new one,
 * so pointers to the old light must not be kept.
 */
#include "fxlight.h"

#include <cstring>

#include "classfactory.h"
#include "plcore/vxmatrix.h"
#include "vpclump.h"
#include "vplight.h"
#include "vpworld.h"
#include "vxframe.h"

namespace VXS::FX {

namespace {

// Radians per degree: the default cone of 45 degrees becomes about 0.785.
constexpr float kDegrees = 0.017453292f;
// Indexed by the value of command 3: 0 lights atomics and world, 1 atomics only, 2 the world only.
constexpr uint8_t kLightFlags[] = {vpLIGHTLIGHTATOMICS | vpLIGHTLIGHTWORLD, vpLIGHTLIGHTATOMICS,
                                   vpLIGHTLIGHTWORLD};

VxFrame* FrameOf(VpLight* light) { return static_cast<VxFrame*>(light->object.object.parent); }

CAttributeHandler* CreateColorLight(const CAttributePacket& packet) { return new CFXColorLight(packet); }
const CClassRegistrar colorLightRegistrar("CFXColorLight", CreateColorLight);

}  // namespace

uint32_t LightTypeFromCode(uint32_t code) {
    constexpr uint32_t kTypes[] = {vpNALIGHTTYPE, vpLIGHTDIRECTIONAL, vpLIGHTAMBIENT,
                                   vpLIGHTPOINT,  vpLIGHTSPOT,        vpLIGHTSPOTSOFT};
    // Code 3, for example, gives vpLIGHTPOINT, while a value of 6 or more is taken as an engine
    // type already.
    return code < 6 ? kTypes[code] : code;
}

CFXBaseLight::CFXBaseLight(const CAttributePacket& packet) {
    if (VpClump* made = CreateClumpFromPacket(packet, nullptr)) {
        DestroyClump(clump);
        clump = made;
    }
    if (VpLight* made = VpLightCreate(VxInt32(lightType))) {
        DestroyLight(light);
        light = made;
        if (VxFrame* frame = VxFrameCreate()) {
            VxFrameSetIdentity(frame);
            _vxObjectHasFrameSetFrame(light, frame);
        }
        VpLightSetConeAngle(light, 45.0f * kDegrees);
        VpLightSetRadius(light, 1000.0f);
        const VxRGBAReal white{1, 1, 1, 1};
        VpLightSetColor(light, &white);
        light->object.object.flags = vpLIGHTLIGHTATOMICS | vpLIGHTLIGHTWORLD;
        // lightType is still 0 from its initializer here, so the light waits outside the world
        // until a type has been set.
        if (lightType) AddLightToWorld(light);
    }
    option = 0;
}

CFXBaseLight::~CFXBaseLight() {
    DestroyClump(clump);
    DestroyLight(light);
    if (eventId) UnsubscribeGameEvent(this, eventId);
}

void CFXBaseLight::SetType(uint32_t type) {
    if (type == 0) {
        lightType = 0;
        // The light only leaves the world; the object stays, so its radius, colour, cone, flags
        // and frame can pass to the next type.
        if (light && VpLightGetWorld(light)) VpWorldRemoveLight(VpLightGetWorld(light), light);
        return;
    }
    // A new light is made first, so that if creation fails the old light and its type stay in use.
    VpLight* made = VpLightCreate(VxInt32(type));
    if (!made) return;
    lightType = type;
    if (light) {
        VxFrame* frame = FrameOf(light);
        VpWorld* world = VpLightGetWorld(light);
        VpLightSetRadius(made, light->radius);
        VpLightSetColor(made, &light->color);
        VpLightSetConeAngle(made, VpLightGetConeAngle(light));
        made->object.object.flags = light->object.object.flags;
        if (world) VpWorldRemoveLight(world, light);
        // The frame is detached before the old light is destroyed, then given to the new one,
        // which so keeps the position.
        _vxObjectHasFrameSetFrame(light, nullptr);
        VpLightDestroy(light);
        _vxObjectHasFrameSetFrame(made, frame);
        // The new light joins a world only if the old one was in it; otherwise the colour handler
        // adds it at the end of the packet.
        if (world) VpWorldAddLight(world, made);
    }
    light = made;
}

void CFXBaseLight::HandleAttributes(const CAttributePacket& packet) {
    if (clump) HandleSystemCommands(clump, packet);
    if (light) HandleFrameSystemCommands(light, packet);
    for (CAttributeIterator it(packet, "CFXBaseLight"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        const bool word = c.DataSize() >= 4;
        // Commands take effect in packet order, but a radius or cone sent before the type is not
        // lost, since SetType copies it across.
        switch (c.GetCommandId()) {
        case 0:
            if (word) SetType(LightTypeFromCode(c.GetWord()));
            break;
        case 1:
            if (word && light) {
                float degrees;
                std::memcpy(&degrees, c.GetData(), 4);
                VpLightSetConeAngle(light, degrees * kDegrees);
            }
            break;
        case 2:
            if (word && light) {
                float radius;
                std::memcpy(&radius, c.GetData(), 4);
                VpLightSetRadius(light, radius);
            }
            break;
        case 3:
            // Values of 3 and above would run past the flag table and are ignored.
            if (word && light && c.GetWord() < 3) light->object.object.flags = kLightFlags[c.GetWord()];
            break;
        case 4: ResubscribeGameEventByName(this, &eventId, c.GetString()); break;
        case 5:
            if (word) option = c.GetWord();
            break;
        }
    }
}

void CFXColorLight::HandleAttributes(const CAttributePacket& packet) {
    // The base runs first because a type command replaces the light object, and the colour must
    // reach the light that remains.
    CFXBaseLight::HandleAttributes(packet);
    for (CAttributeIterator it(packet, "CFXColorLight"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.GetCommandId() != 0 || c.DataSize() < 4 || !light) continue;
        // The bytes from the top are alpha, red, green and blue: 0x80FF8000 gives alpha 0.502, red
        // 1, green 0.502 and blue 0.
        const uint32_t argb = c.GetWord();
        const VxRGBAReal colour{float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f,
                                float(argb & 0xFF) / 255.0f, float(argb >> 24) / 255.0f};
        VpLightSetColor(light, &colour);
    }
    // The world check keeps a second packet from adding the same light twice.
    if (lightType && light && !VpLightGetWorld(light)) AddLightToWorld(light);
}

}  // namespace VXS::FX
