/*
 * Switches a list of level lights on or off for objects that stand inside an axis-aligned box.
 * Attributes supply the box, from a placement matrix, and the list, from event names; game events
 * then drive the switching. The on and off events carry the object's position and are ignored by
 * boxes that do not contain it, while the off-all event needs no position. Names are resolved to
 * lights that are lit at that moment, so the list has to be read before those lights are switched
 * off. The box owns the pointer array but not the light behaviours in it.
 */
#include "ObrexWorld/lightbox.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "FX/fxlight.h"
#include "classfactory.h"
#include "dynobjlighting/dynobjlighting.h"
#include "error/fatalerror.h"
#include "vpclump.h"
#include "vplight.h"
#include "vxframe.h"

namespace VXS::LIGHTBOX {

namespace {

constexpr const char* kLightBoxFile = "source/MG/ObrexWorld/LightBox";
constexpr const char* kLightBoxClass = "CLightBox";
constexpr const char* kLightNameDelimiters = ";\n\f, ";
const CClassRegistrar lightBoxRegistrar(kLightBoxClass, CreateLightBox);

// A subscriber of a light's name is taken only when it is a light
// behaviour with a light that is switched on: any other game-event
// handler may listen to the same name.
FX::CFXBaseLight* LitLightBehaviour(GEventHandler* handler) {
    auto* light = dynamic_cast<FX::CFXBaseLight*>(handler);
    return light && light->light && (light->light->object.object.flags & vpLIGHTLIGHTATOMICS) ? light
                                                                                              : nullptr;
}

// Calls `fn` with every lit light behaviour subscribed to a name of `text`.
template <typename Fn>
void EachNamedLight(const char* text, Fn fn) {
    // strtok_r writes terminators into its input, so it works on a copy. Runs of delimiters yield
    // no empty names.
    std::string copy(text);
    char* rest = nullptr;
    for (char* t = strtok_r(copy.data(), kLightNameDelimiters, &rest); t;
         t = strtok_r(nullptr, kLightNameDelimiters, &rest)) {
        // A light subscribed to two of the names is visited twice. The counting and storing passes
        // both see it that way, so their totals still agree.
        GEventCursor cursor;
        for (GEventHandler* h = FindFirstGameEventHandler(GameEventIdFromName(t), &cursor); h;
             h = FindNextGameEventHandler(&cursor))
            if (FX::CFXBaseLight* light = LitLightBehaviour(h)) fn(light);
    }
}

}  // namespace

CAttributeHandler* CreateLightBox(const CAttributePacket& packet) { return new CLightBox(packet); }

float LightBoxFade(float radius, float distance) {
    // Tested first to avoid dividing by zero. With radius 10, a distance of 2.5 gives 0.75, and 12
    // gives -0.2, which is clamped to 0.
    if (radius <= 0.0f) return 0.0f;
    const float f = 1.0f - distance / radius;
    return f < 0.0f ? 0.0f : f > 1.0f ? 1.0f : f;
}

CLightBox::CLightBox(const CAttributePacket& packet) {
    clump = CloneClumpFromPacket(packet, this);
    // The ids are kept both to tell the events apart in HandleEvent and to unsubscribe in the
    // destructor.
    onId = SubscribeGameEventByName(this, "LightBoxMsgOn");
    offId = SubscribeGameEventByName(this, "LightBoxMsgOff");
    offAllId = SubscribeGameEventByName(this, "LightBoxOffAll");
}

CLightBox::~CLightBox() {
    delete[] lights;
    lights = nullptr;
    lightCount = 0;
    UnsubscribeGameEvent(this, onId);
    UnsubscribeGameEvent(this, offId);
    UnsubscribeGameEvent(this, offAllId);
    if (clump) DestroyClump(clump);
}

void CLightBox::HandleAttributes(const CAttributePacket& packet) {
    // Comes before the loop because the box is then taken from the clump's frame in preference to
    // the packet's matrix.
    if (clump) HandleSystemCommands(clump, packet);
    for (CAttributeIterator it(packet, "CSystemCommands"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        // A matrix command with too little data is skipped, which keeps the copy below within the
        // data.
        if (c.GetCommandId() != kSysMatrix || c.DataSize() < sizeof(VxMatrix)) continue;
        std::memcpy(&placement, c.GetData(), sizeof(VxMatrix));
        VxFrame* frame = clump ? VpClumpGetFrame(clump) : nullptr;
        const VxMatrix& m = frame ? frame->modelling : placement;
        // The box model is a 100-unit cube scaled by the placement's
        // diagonal; rotation is ignored.
        const float centre[3] = {m.pos.x, m.pos.y, m.pos.z};
        // A right.x of 2 gives a half width of 100, so a centre at 10 spans -90 to 110.
        const float half[3] = {50.0f * m.right.x, 50.0f * m.up.y, 50.0f * m.at.z};
        float* lo[3] = {&minimum.x, &minimum.y, &minimum.z};
        float* hi[3] = {&maximum.x, &maximum.y, &maximum.z};
        for (int i = 0; i < 3; ++i) {
            // A negative scale swaps the two ends; sorting them keeps minimum at or below maximum,
            // as Contains requires.
            const float a = centre[i] + half[i], b = centre[i] - half[i];
            *lo[i] = a < b ? a : b;
            *hi[i] = a < b ? b : a;
        }
    }
    for (CAttributeIterator it(packet, kLightBoxClass); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        // The name list must end inside the command's data, since it is read as a C string.
        if (c.GetCommandId() != 0 || c.DataSize() == 0 || !std::memchr(c.GetString(), '\0', c.DataSize()))
            continue;
        ReadLightNames(c.GetString());
    }
}

void CLightBox::ReadLightNames(const char* text) {
    if (!text || !*text) return;
    int32_t count = 0;
    // A first pass counts the lights so that the array can be sized; a second pass fills it.
    EachNamedLight(text, [&](FX::CFXBaseLight*) { ++count; });
    // When no lit light is found, the earlier list stays in use.
    if (count == 0) return;
    delete[] lights;
    lights = new FX::CFXBaseLight*[size_t(count)]();
    lightCount = count;
    int32_t stored = 0;
    EachNamedLight(text, [&](FX::CFXBaseLight* light) {
        // The bound prevents a write past the array if the second pass finds more lights; the
        // mismatch is then reported below.
        if (stored < count) lights[stored] = light;
        ++stored;
    });
    if (stored != count)
        FatalError(kLightBoxFile, __LINE__,
                   "Number of lights counted, does not equal number of lights added");
}

bool CLightBox::Contains(const VxV3d& p) const {
    // The faces count as inside. Before any placement, both corners are the origin, so only that
    // point is contained.
    return minimum.x <= p.x && p.x <= maximum.x && minimum.y <= p.y && p.y <= maximum.y && minimum.z <= p.z &&
           p.z <= maximum.z;
}

void CLightBox::SetLights(bool on, const VxV3d& position) {
    for (int32_t i = 0; i < lightCount; ++i) {
        FX::CFXBaseLight* entity = lights[i];
        VpLight* light = entity ? entity->light : nullptr;
        if (!light) continue;
        if (!on) {
            // Undoes any fade, so the weight for one object does not carry over to the next use of
            // the light.
            LightWeight(light) = 1.0f;
            light->object.object.flags &= VxUInt8(~vpLIGHTLIGHTATOMICS);
            continue;
        }
        light->object.object.flags |= vpLIGHTLIGHTATOMICS;
        // Lights in other modes are switched on with their weight unchanged.
        if (entity->option != kLightBoxFadeMode) continue;
        VxFrame* frame = static_cast<VxFrame*>(light->object.object.parent);
        if (!frame) FatalError(kLightBoxFile, __LINE__, "Light does not contain a frame");
        // The frame's world matrix is used, so a light attached to a parent frame is measured from
        // where it really is.
        const VxV3d at = VxFrameGetLTM(frame)->pos;
        const VxV3d d{at.x - position.x, at.y - position.y, at.z - position.z};
        LightWeight(light) = LightBoxFade(light->radius, VxV3dLength(&d));
    }
}

void CLightBox::HandleEvent(GEventId id, void* data) {
    // Clears the on flag and leaves the weights alone, unlike SetLights.
    if (id == offAllId) {
        for (int32_t i = 0; i < lightCount; ++i)
            if (lights[i] && lights[i]->light)
                lights[i]->light->object.object.flags &= VxUInt8(~vpLIGHTLIGHTATOMICS);
        return;
    }
    if (!data || (id != onId && id != offId)) return;
    const VxV3d& position = *static_cast<const VxV3d*>(data);
    // The off event is also tested against the box, so it must carry a position inside it,
    // normally the one sent with the on event, or the lights stay lit.
    if (Contains(position)) SetLights(id == onId, position);
}

}  // namespace VXS::LIGHTBOX
