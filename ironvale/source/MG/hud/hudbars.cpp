/*
 * Draws the crosshair, the value bars and the sliding panel of the HUD. Messages and events store
 * their data in the element, the running tick moves the bar and panel animations on, and Render
 * draws from that stored state. HudCrossHair eases its spread in Render itself, so that step
 * follows the draw rate. HudBar and HudSlideBar swap a position, scale or stretch for a temporary
 * value around base or drawing calls and put it back afterwards, since the field also holds the
 * lasting value.
 */
#include "hudbars.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "classfactory.h"
#include "MG/hooks/heroview.h"
#include "ps2/addr.h"
#include "vxcamera.h"
#include "vxraster.h"
#include "vxssystem.h"
#include "vxtexture.h"

namespace VXS::MG::HUD {

namespace {

template <typename T>
CAttributeHandler* CreateBarElement(const CAttributePacket&) {
    return new T;
}
const CClassRegistrar registerCrossHair("HudCrossHair", CreateBarElement<HudCrossHair>);
const CClassRegistrar registerBar("HudBar", CreateBarElement<HudBar>);
const CClassRegistrar registerSlideBar("HudSlideBar", CreateBarElement<HudSlideBar>);

constexpr uint16_t kBarLinkPriority = 0x8000;

// A value held to [lo, hi]; NaN counts as lo.
float Held(float v, float lo, float hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }

}  // namespace

// ---------------------------------------------------------------- HudCrossHair

HudCrossHair::HudCrossHair() { ReLinkMsg(crosshairMsg, "MSG_CROSSHAIRDATA", nullptr); }

HudCrossHair::~HudCrossHair() {
    UnlinkAndUnRegisterMsg(crosshairMsg);
    for (VxTexture* t : textures)
        if (t) VxTextureDestroy(t);
}

void HudCrossHair::HandleAttributes(const CAttributePacket& packet) {
    Hud::HandleAttributes(packet);
    for (CAttributeIterator it(packet, "HudCrossHair"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.DataSize() == 0) continue;
        const uint32_t id = c.GetCommandId();
        if (id < uint32_t(kTextures)) {
            HudReadTexture(textures[id], c.GetString());
        } else if (id == 5) {
            if (HudIsNone(c.GetString()))
                UnlinkAndUnRegisterMsg(crosshairMsg);
            else
                ReLinkMsg(crosshairMsg, c.GetString(), "float*");
        } else if (id == 6) {
            baseSpread = HudCommandReal(c);
        } else if (id == 7) {
            maximumSpread = HudCommandReal(c);
        } else if (id == 8) {
            centreScale = HudCommandReal(c);
        }
    }
}

void HudCrossHair::HandleEvents(const CMsg& msg) {
    // The data is copied, so Render goes on using the last crosshair until the next message
    // arrives.
    if (msg.id != nullptr && msg.id == crosshairMsg.node && msg.data != 0)
        std::memcpy(&data, FromAddr<const CrossHairData>(msg.data), sizeof data);
    Hud::HandleEvents(msg);
}

HudPen HudCrossHair::Place(const CrossHairData& d, int width, int height) {
    const float cx = float(width / 2), cy = float(height / 2);
    // Angles are in radians. On 640 by 448 with a view angle of 90 degrees and tan(aimAngle) 0.1,
    // r is 32: direction 0 lands at (320, 256), a quarter turn at (288, 224). A zero view angle
    // gives the centre and avoids the division.
    const float half = std::tan(d.viewAngle * 0.5f);
    const float r = half != 0.0f ? cx * std::tan(d.aimAngle) / half : 0.0f;
    return {cx - r * std::sin(d.direction), cy + r * std::cos(d.direction), 0.0f, 0.0f};
}

void HudCrossHair::Render(VxCamera* camera) {
    CheckCamera(camera, __LINE__);
    if (!visible || !camera->frameBuffer) return;
    const HudPen at = Place(data, camera->frameBuffer->width, camera->frameBuffer->height);
    // The hero keeps no accuracy of its own: its held weapon's factor is the
    // whole of it.
    const float accuracy = heroview::HeroAimAccuracy();
    // Closes 70 percent of the gap to the target on each draw. With accuracy 0.5, baseSpread 1 and
    // spread 0 the target is 0.5 and the steps give 0.35, then 0.455. It runs before the index
    // test, so spread keeps settling while the index is negative.
    spread += ((1.0f - accuracy) * baseSpread - spread) * 0.7f;
    if (spread > maximumSpread) spread = maximumSpread;
    // A negative index draws nothing; one at or past kTextures draws just the centre.
    if (data.index < 0) return;
    if (data.index < kTextures)
        DrawSpritePixels(camera, textures[data.index], at, offset, scale + spread, red, green, blue, alpha,
                         srcBlend, dstBlend);
    DrawSpritePixels(camera, textures[kCentreTexture], at, offset, centreScale, red, green, blue, alpha,
                     srcBlend, dstBlend);
}

// ---------------------------------------------------------------- HudBar

HudBar::~HudBar() {
    UnsubscribeGameEvent(this, barEvent);
    if (texture) VxTextureDestroy(texture);
}

void HudBar::HandleAttributes(const CAttributePacket& packet) {
    Hud::HandleAttributes(packet);
    for (CAttributeIterator it(packet, "HudBar"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.DataSize() == 0) continue;
        switch (c.GetCommandId()) {
        case 0: HudReadTexture(texture, c.GetString()); break;
        case 1: value = HudCommandReal(c); break;
        case 2: second = HudCommandReal(c); break;
        case 3:
            ResubscribeGameEventByName(this, &barEvent, HudIsNone(c.GetString()) ? "" : c.GetString());
            break;
        case 4: pips = c.DataSize() >= 4 ? c.GetWord() : 0; break;
        default: break;
        }
    }
    // A packet may move the bar, so the kick rests at the new position; otherwise StepKick would
    // pull it over from the old one.
    kickX = position.x;
}

void HudBar::SetValues(float a, float b) {
    const float old = value;
    value = Held(a, 0.0f, 1.0f);
    // The two parts together stay within the whole: 0.7 and 0.5 become 0.7 and 0.3. value is held
    // first, so the upper bound here cannot fall below zero.
    second = Held(b, 0.0f, 1.0f - value);
    // A drop of more than a tenth in one update knocks a bar with pips to the left; a full bar is
    // put back at rest at once.
    if (pips != 0 && old - value > 0.1f) {
        kickX = position.x - kKick;
    } else if (value == 1.0f) {
        kickSpeed = 0.0f;
        kickX = position.x;
    }
}

void HudBar::HandleEvent(GEventId id, void* data) {
    if (id != 0 && id == barEvent && data) {
        HudBarValues v;
        std::memcpy(&v, data, sizeof v);
        SetValues(v.value, v.second);
    }
    Hud::HandleEvent(id, data);
}

void HudBar::StepKick() {
    if (kickX == position.x) {
        kickSpeed = 0.0f;
        return;
    }
    // A damped spring towards position.x: 10 units off, with no speed yet and a frame time of 0.02
    // s, gives a speed of 45 and a move of 0.9.
    kickSpeed = (kickSpeed + (position.x - kickX) * 5.0f) * 0.9f;
    kickX += kickSpeed * frameTime;
}

void HudBar::HandleEvents(const CMsg& msg) {
    if (msg.id == nullptr || msg.id != iMsgRunningTick.node) {
        Hud::HandleEvents(msg);
        return;
    }
    StepKick();
    if (pips == 0) {
        Hud::HandleEvents(msg);
        return;
    }
    StepKick();
    const float saved = position.x;
    // The base handler sends position to listeners when this bar is a transform source, so they
    // shake with it. The true position is put back because it is the spring's resting point.
    position.x = kickX;
    Hud::HandleEvents(msg);
    position.x = saved;
}

void HudBar::Render(VxCamera* camera) {
    CheckCamera(camera, __LINE__);
    if (!visible || !texture || !texture->raster) return;
    HudPen at = position;
    if (pips != 0) at.x = kickX;
    // Without pips both parts start at the same place, the second drawn over the first.
    if (pips == 0) {
        if (value > 0.0f)
            DrawQuad(camera, texture, at, offset, 0, 0, value, 1, scale, scale, red, green, blue, alpha,
                     false, srcBlend, dstBlend);
        if (second > 0.0f)
            DrawQuad(camera, texture, at, offset, 0, 0, second, 1, scale, scale, red, green, blue, alpha,
                     false, srcBlend, dstBlend);
        return;
    }
    const float n = float(pips);
    const float pip = 1.0f / n;
    const float w = float(texture->raster->width) * stretchX * scale;
    float open = 0.0f;  // the part of a pip the previous part left open
    const struct {
        float v;
        int r, g, b;
    } parts[2] = {{value, red, green, blue}, {second, kSecondRed, kSecondGreen, kSecondBlue}};
    // With 4 pips, value 0.6 and second 0.3, the first part draws two whole pips and 0.4 of a
    // third, and open becomes 0.1, the amount filled. The second part then fills the other 0.6 of
    // that pip from u 0.4, which uses up 0.15, and draws 0.6 of the next pip.
    for (const auto& part : parts) {
        float v = part.v;
        if (v <= 0.0f) continue;
        auto draw = [&](float u, float du) {
            DrawQuad(camera, texture, at, offset, u, 0, du, 1, scale, scale, part.r, part.g, part.b, alpha,
                     false, srcBlend, dstBlend);
        };
        if (open > 0.0f) {
            const float width = std::min(v, pip - open) * n;
            draw(open * n, width);
            at.x += w * width;
            v -= width / n;
            if (v <= 0.0f) {
                open = 0.0f;
                continue;
            }
        }
        // The strict test leaves the last pip, even a whole one, to the code below, so open gets
        // the amount used in it.
        while (v > pip) {
            draw(0.0f, 1.0f);
            at.x += w;
            v -= pip;
        }
        const float f = v * n;
        if (f != 0.0f) {
            draw(0.0f, f);
            at.x += w * f;
        }
        open = v;
    }
}

// ---------------------------------------------------------------- HudSlideBar

HudSlideBar::HudSlideBar() { LinkMsg(iMsgPausedTick, nullptr, kBarLinkPriority); }

HudSlideBar::~HudSlideBar() {
    UnlinkMsg(iMsgPausedTick);
    if (lineTexture) VxTextureDestroy(lineTexture);
    if (panelTexture) VxTextureDestroy(panelTexture);
}

void HudSlideBar::HandleAttributes(const CAttributePacket& packet) {
    Hud::HandleAttributes(packet);
    for (CAttributeIterator it(packet, "HudSlideBar"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.DataSize() == 0) continue;
        if (c.GetCommandId() == 0) HudReadTexture(lineTexture, c.GetString());
        if (c.GetCommandId() == 1) HudReadTexture(panelTexture, c.GetString());
    }
}

void HudSlideBar::HandleEvents(const CMsg& msg) {
    if (msg.id != nullptr && msg.id == iMsgPausedTick.node) {
        // A pause skips the animation: the panel is shown whole at once and stays open afterwards.
        if (state != kOpen) {
            state = kOpen;
            opening = 1.0f;
            length = kLength;
            timer = 0.0f;
        }
        Hud::HandleEvents(msg);
        return;
    }
    if (msg.id == nullptr || msg.id != iMsgRunningTick.node) {
        Hud::HandleEvents(msg);
        return;
    }
    timer += frameTime;
    // The stages run one way: 1 s closed, 0.6 s for the line to grow, 0.3 s to open. The timer
    // restarts at each change, and the end values are set outright because the last tick can
    // overshoot.
    switch (state) {
    case kClosed:
        if (timer > 1.0f) {
            state = kLine;
            length = 0.01f;
            timer = 0.0f;
        }
        break;
    case kLine:
        if (timer > 0.0f) length = timer * kLength / 0.6f;
        if (timer > 0.6f) {
            state = kOpening;
            length = kLength;
            opening = 0.01f;
            timer = 0.0f;
        }
        break;
    case kOpening:
        opening = timer / 0.3f;
        if (timer > 0.3f) {
            state = kOpen;
            opening = 1.0f;
            timer = 0.0f;
        }
        break;
    default: break;
    }
    const float saved = scale;
    // Until the panel is open, a bar that is a transform source sends its listeners a scale of
    // 0.01, so they stay tiny.
    if (state != kOpen) scale = 0.01f;
    Hud::HandleEvents(msg);
    scale = saved;
}

void HudSlideBar::Render(VxCamera* camera) {
    CheckCamera(camera, __LINE__);
    if (!visible || state == kClosed) return;
    const float savedStretch = stretchX;
    stretchX = length;
    auto line = [&](float dy) {
        HudPen at = position;
        at.y += dy;
        DrawSprite(camera, lineTexture, at, offset, scale, red, green, blue, alpha, srcBlend, dstBlend);
    };
    if (state == kLine) {
        line(0.0f);
    } else if (state == kOpening) {
        HudPen at = position;
        at.y += (1.0f - opening) * 15.0f;
        DrawQuad(camera, panelTexture, at, offset, 0, 0, 1, 1, scale, opening, red, green, blue, alpha, false,
                 srcBlend, dstBlend);
        line(-16.0f * opening);
        line(16.0f * opening);
    } else {
        DrawSprite(camera, panelTexture, position, offset, scale, red, green, blue, alpha, srcBlend,
                   dstBlend);
        line(-16.0f);
        line(16.0f);
    }
    stretchX = savedStretch;
}

}  // namespace VXS::MG::HUD
