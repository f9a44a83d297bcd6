/*
 * Runs a timed fade on the HUD and draws a static logo. The fade element advances its clock on
 * each running tick and turns the clock into fadeAlpha, which Render passes on to the sprite. The
 * pad is asked for its state only after two seconds, so a button can shorten the middle part but
 * not the opening. Each element owns its texture and frees it on destruction.
 */
#include "hudinfo.h"

#include <cstring>

#include "classfactory.h"
#include "ps2/addr.h"
#include "startup/sky/sky.h"
#include "vxssystem.h"
#include "vxtexture.h"

namespace VXS::MG::HUD {

namespace {

template <typename T>
CAttributeHandler* CreateHudInfo(const CAttributePacket&) {
    return new T;
}

const CClassRegistrar registerInfo("hudinfo", CreateHudInfo<hudinfo>);
const CClassRegistrar registerLogo("obrexlogo", CreateHudInfo<obrexlogo>);

// (1 - f)^2 of full alpha, f in 0-1.
uint8_t FadeAlpha(float f) {
    // The square makes the change steepest near f = 0: f = 0.5 gives 0.25 * 255 = 63.75, stored as
    // 63. A negative f, from a clock past the duration, would give more than 255 and is held
    // there.
    float a = (1.0f - f) * (1.0f - f) * 255.0f;
    if (a > 255.0f) a = 255.0f;
    if (a < 0.0f) a = 0.0f;
    return uint8_t(a);
}

}  // namespace

// ---------------------------------------------------------------- hudinfo

hudinfo::hudinfo() { RegisterMsg(padMsg, "iMsgPadRawData", nullptr); }

hudinfo::~hudinfo() {
    UnRegisterMsg(padMsg);
    if (texture) VxTextureDestroy(texture);
}

void hudinfo::HandleAttributes(const CAttributePacket& packet) {
    Hud::HandleAttributes(packet);
    for (CAttributeIterator it(packet, "hudinfo"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.DataSize() == 0) continue;
        switch (c.GetCommandId()) {
        case 0: HudReadTexture(texture, c.GetString()); break;
        case 1: {
            const float seconds = HudCommandReal(c);
            // Also refuses a duration that is not a number.
            duration = seconds >= kMinimumDuration ? seconds : kMinimumDuration;
            break;
        }
        default: break;
        }
    }
}

void hudinfo::HandleEvents(const CMsg& msg) {
    if (msg.id != nullptr && msg.id == iMsgRunningTick.node) {
        time += frameTime;
        if (time < 1.0f) {
            fadeAlpha = FadeAlpha(time);
        } else if (time - frameTime < 1.0f) {
            fadeAlpha = 0;  // the opening fade ends clear, however long the last frame
        }
        if (time > 2.0f) {
            // Cleared first, so a request that nobody answers reads as no button pressed.
            pad = {};
            if (padMsg.node) SendMsg(CMsg(padMsg, ToAddr(&pad)));
            // The jump only goes forward: with a duration of 10, Cross at 4 s sets the clock to 9
            // s, which leaves the whole closing second to play; after 9 s it changes nothing.
            if ((pad.buttons & kCrossButton) && time < duration - 1.0f) time = duration - 1.0f;
        }
        const float left = duration - time;
        if (left < 1.0f) fadeAlpha = FadeAlpha(left);
        if (time > duration) {
            // The texture stays at full alpha while the exit flag goes up; further ticks would
            // start the cycle again from zero.
            time = 0.0f;
            fadeAlpha = 255;
            exitFlag = 1;
        }
    }
    Hud::HandleEvents(msg);
}

void hudinfo::Render(VxCamera* camera) {
    CheckCamera(camera, __LINE__);
    if (visible)
        DrawSprite(camera, texture, position, offset, scale, red, green, blue, fadeAlpha, srcBlend, dstBlend);
}

// ---------------------------------------------------------------- obrexlogo

obrexlogo::~obrexlogo() {
    if (texture) VxTextureDestroy(texture);
}

void obrexlogo::HandleAttributes(const CAttributePacket& packet) {
    Hud::HandleAttributes(packet);
    for (CAttributeIterator it(packet, "obrexlogo"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.DataSize() == 0) continue;
        if (c.GetCommandId() == 0) HudReadTexture(texture, c.GetString());
        if (c.GetCommandId() == 1) setting = HudCommandReal(c);
    }
}

void obrexlogo::Render(VxCamera* camera) {
    CheckCamera(camera, __LINE__);
    if (visible)
        DrawSprite(camera, texture, position, offset, scale, red, green, blue, 128, srcBlend, dstBlend);
}

}  // namespace VXS::MG::HUD
