/*
 * Registers a creator under the class name, then lets attributes and messages drive the object it
 * makes. Attribute packets fill in render states, fog values and world flags, which wait in the
 * object until a message draws with them. A render message carries a camera's address: the world
 * is drawn through that camera between saving and restoring the render states, and the message
 * data is then forwarded. Without a world resource the object queues its own deletion.
 */
#include "transRender/transrender.h"

#include "classfactory.h"
#include "plugin/lodatomic/vplodatm.h"
#include "ps2/addr.h"
#include "vpworld.h"
#include "vxcamera.h"
#include "vxdevice.h"

namespace VXS::trans {

namespace {

constexpr const char* kClassName = "transRender";
// Being a namespace-scope object, it registers the creator during static initialisation, with no
// call needed from elsewhere.
const CClassRegistrar registrar(kClassName, CreateTransRender);

}  // namespace

using world::CommandName;
using world::CommandReal;
using world::CommandWord;
using world::StateValue;

CAttributeHandler* CreateTransRender(const CAttributePacket& packet) { return new transRender(packet); }

// `draw` starts at RenderWorld and is what Render calls, so another member can be put in its place
// without changing the state set-up around it.
transRender::transRender(const CAttributePacket& packet) : draw(&transRender::RenderWorld) {
    world::SetObjectClipping(1);
    world = static_cast<VpWorld*>(FindResourceByType(packet, "vxID_WORLD"));
    if (!world) {
        QueueDelete();
        return;
    }
    worldFlags.Take(world);
    world->renderOrder = vpWORLDRENDERBACK2FRONT;
}

transRender::~transRender() { messages.Drop(*this); }

void transRender::HandleAttributes(const CAttributePacket& packet) {
    for (CAttributeIterator it(packet, kClassName); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        uint32_t word = 0;
        float real = 0.0f;
        const bool hasWord = CommandWord(c, &word);
        CommandReal(c, &real);
        messages.HandleCommand(*this, c);
        // Attribute 5 maps to index 0 of the render states. A command without a word value is
        // skipped here too, so the cases below can rely on `word`.
        if (!hasWord || states.TakeAttribute(c.GetCommandId() - 5, word)) continue;
        switch (c.GetCommandId()) {
        case 11: objectClipping = word; break;
        case 12: worldFlags.Switch(world::kWorldPrelit, word != 0); break;
        case 13: worldFlags.Switch(world::kWorldDynamicLighting, word != 0); break;
        case 14:
            // A value above 3 is ignored and the former fog type stays.
            if (word <= 3) fogType = int32_t(word);
            break;
        case 15: fogColour = word; break;
        case 16: fogDensity = real; break;
        case 17: fogDistance = real; break;
        case 18: spareColour = word; break;
        case 19: spareFlags[0] = word; break;
        case 20: spareFlags[1] = word; break;
        case 21: spareValues[0] = real * 0.01f; break;
        case 22: spareValues[1] = real * 0.01f; break;
        default: break;
        }
    }
    // Applied once after the loop, so the switches of one packet reach the world together.
    worldFlags.Apply(world);
}

void transRender::HandleEvents(const CMsg& msg) {
    // Forwarding may bring a message back to this object; the flag makes such a nested call return
    // at once instead of drawing again.
    if (!messages.IsIn(msg) || rendering) return;
    rendering = true;
    auto* camera = msg.data ? FromAddr<VxCamera>(msg.data) : nullptr;
    if (camera && world) Render(camera);
    messages.Forward(msg.data);
    rendering = false;
}

void transRender::Render(VxCamera* camera) {
    // Paired with the removal at the end, which stands outside the update block so that it also
    // runs when the update can't begin.
    VpWorldAddCamera(world, camera);
    world::SetObjectClipping(objectClipping);
    if (VxCameraBeginUpdate(camera)) {
        VpLodAtomicSetCamera(camera);
        world::KeptRenderStates kept;
        // Must come before states.Set(), or Restore would bring back this pass's own states.
        kept.Keep();
        states.Set();
        bool fog = false;
        if (fogType != 0) {
            VxRenderStateSet(vxRENDERSTATEFOGENABLE, StateValue(1));
            fog = VxRenderStateSet(vxRENDERSTATEFOGTYPE, StateValue(uint32_t(fogType)));
        }
        // Fog stays on only if its type was accepted; with type 0 or a refused type it is switched
        // off explicitly.
        if (fog) {
            VxRenderStateSet(vxRENDERSTATEFOGCOLOUR, StateValue(fogColour));
            // The density is passed by address, while the other fog values travel inside the
            // pointer argument itself.
            VxRenderStateSet(world::kRenderStateFogDensity, &fogDensity);
            camera->fogPlane = fogDistance;
        } else {
            VxRenderStateSet(vxRENDERSTATEFOGENABLE, StateValue(0));
        }
        (this->*draw)(camera);
        kept.Restore();
        VxCameraEndUpdate(camera);
    }
    VpWorldRemoveCamera(world, camera);
}

void transRender::RenderWorld(VxCamera*) { VpWorldRender(world); }

}  // namespace VXS::trans
