/*
 * Runs the weapon panel's animation as a timed state machine and draws the result as layered
 * quads. Each running tick advances the low-level pulse, the pen's spring and then StateWork,
 * which writes the layers that Render draws. On arrival the panel waits, slides in, pauses, drops
 * and flickers; it then shows for a while and swings up to rest. Weapon and grenade events store
 * an icon index and call Change, which brings a resting panel back down. The base class gets the
 * tick last, with a temporary position and scale.
 */
#include "hudweapon.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "soundapi.h"
#include "classfactory.h"
#include "maths/mgmaths.h"
#include "vxraster.h"
#include "vxssystem.h"
#include "vxtexture.h"

namespace VXS::MG::HUD {

namespace {

CAttributeHandler* CreateWeaponDisplay(const CAttributePacket&) { return new HudWeaponDisplay; }
const CClassRegistrar registerWeaponDisplay("HudWeaponDisplay", CreateWeaponDisplay);

// The layers' places: arriving, in place, swung down, hidden, flickering.
constexpr WeaponDisplayLayer kK0{0, 19, 1, 1, 255};
constexpr WeaponDisplayLayer kK1{0, 83, 1, 1, 255};
constexpr WeaponDisplayLayer kK2{0, 39, 1, 1, 255};
constexpr WeaponDisplayLayer kK3{0, 20, 1.938f, 0, 174};
constexpr WeaponDisplayLayer kK4{0, 20, 1.938f, 1.6f, 174};
constexpr WeaponDisplayLayer kK5{0, 20, 1.938f, 0.5f, 174};
constexpr WeaponDisplayLayer kK6{0, 50.5f, 1.938f, 1.6f, 174};
constexpr WeaponDisplayLayer kK7{47, 22, 1.73f, 0, 255};
constexpr WeaponDisplayLayer kK8{47, 22, 1.73f, 1.4f, 255};
constexpr WeaponDisplayLayer kK9{47, 22, 1.73f, 0.34f, 255};
constexpr WeaponDisplayLayer kKW1{58, 24, 1, 1, 217};
constexpr WeaponDisplayLayer kKW2{58, -34, 1, 1, 217};
constexpr WeaponDisplayLayer kKG1{15, 20, 1.15f, 1.15f, 217};
constexpr WeaponDisplayLayer kKG2{15, -38, 1.15f, 1.15f, 217};
constexpr WeaponDisplayLayer kHidden{0, 0, 0, 0, 0};

constexpr int kL1 = 0, kL2 = 1, kL3 = 2, kL4 = 3, kL5 = 4;
constexpr int kFrameGrey = 118;
constexpr int kPulseLow = 59;

// Alpha is taken from a and not blended, so both ends of a swing need the same alpha. Halfway
// between y 19 and y 83 gives 51.
WeaponDisplayLayer Lerp(const WeaponDisplayLayer& a, const WeaponDisplayLayer& b, float t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.scaleX + (b.scaleX - a.scaleX) * t,
            a.scaleY + (b.scaleY - a.scaleY) * t, a.alpha};
}

// Keeps the pointer, not a copy: name must outlive the panel, as the string literals passed here
// do.
void Play(HudWeaponDisplay* panel, const char* name) {
    Sound::PlayByName(name, nullptr, 0, 1.0f);
    panel->lastSound = name;
}

uint32_t EventWord(const void* data) {
    uint32_t v = 0;
    if (data) std::memcpy(&v, data, sizeof v);
    return v;
}

float RasterHeight(const VxTexture* t) { return t && t->raster ? float(t->raster->height) : 0.0f; }

}  // namespace

// Indexed by State, so the rows must keep the enum's order. The durations from kWaiting up to
// kShowing add up to 1 + 0.2 + 0.5 + 0.25 + 1 = 2.95. The one for kAtRest is not counted down, as
// StateWork leaves that state to Change.
const HudWeaponDisplay::StateInfo HudWeaponDisplay::kStates[10] = {
    {5.0f, kDrop, 0},   {4.0f, kSwingUp, 1},  {5.0f, kSwingDown, 1}, {1.0f, kShowing, 0},
    {0.2f, kAtRest, 1}, {0.2f, kShowing, 1},  {1.0f, kSlideIn, 0},   {0.2f, kPause, 0},
    {0.5f, kDrop, 0},   {0.25f, kFlicker, 0},
};

HudWeaponDisplay::HudWeaponDisplay() {
    layers[kL1] = kK0;
    layers[kL2] = kK3;
    layers[kL3] = kK7;
    layers[kL4] = kHidden;
    layers[kL5] = kHidden;
}

HudWeaponDisplay::~HudWeaponDisplay() {
    for (GEventId id : {weaponEvent, grenadeEvent, levelEvent}) UnsubscribeGameEvent(this, id);
    for (VxTexture* t : {frameTexture, layer1Texture, glowTexture, layer3Texture})
        if (t) VxTextureDestroy(t);
    for (VxTexture* t : weaponIcons)
        if (t) VxTextureDestroy(t);
    for (VxTexture* t : grenadeIcons)
        if (t) VxTextureDestroy(t);
}

void HudWeaponDisplay::HandleAttributes(const CAttributePacket& packet) {
    Hud::HandleAttributes(packet);
    for (CAttributeIterator it(packet, "HudWeaponDisplay"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.DataSize() == 0) continue;
        const uint32_t id = c.GetCommandId();
        auto event = [&](GEventId* slot) {
            ResubscribeGameEventByName(this, slot, HudIsNone(c.GetString()) ? "" : c.GetString());
        };
        if (id == 0) {
            HudReadTexture(frameTexture, c.GetString());
        } else if (id == 1) {
            HudReadTexture(layer1Texture, c.GetString());
        } else if (id == 2) {
            HudReadTexture(glowTexture, c.GetString());
        } else if (id == 3) {
            HudReadTexture(layer3Texture, c.GetString());
        } else if (id == 4) {
            // Going back to kWaiting replays the whole arrival, now from the new x.
            startX = HudCommandReal(c);
            state = kWaiting;
            stateTimer = 0.0f;
        } else if (id == 5) {
            event(&levelEvent);
        } else if (id == 6) {
            event(&weaponEvent);
        } else if (id >= 7 && id <= 17) {
            HudReadTexture(weaponIcons[id - 7], c.GetString());
        } else if (id == 18) {
            event(&grenadeEvent);
        } else if (id >= 19 && id <= 22) {
            HudReadTexture(grenadeIcons[id - 19], c.GetString());
        }
    }
}

VxTexture* HudWeaponDisplay::WeaponIcon() const {
    // Index 11, the highest that HandleEvent lets through, lies past the weapon icons and shows
    // the first grenade icon.
    return weaponIndex < uint32_t(kWeaponIcons) ? weaponIcons[weaponIndex] : grenadeIcons[0];
}

VxTexture* HudWeaponDisplay::GrenadeIcon() const {
    return grenadeIndex < uint32_t(kGrenadeIcons) ? grenadeIcons[grenadeIndex] : nullptr;
}

// Returns true on the tick that leaves the state; `state` then already holds the next one. Time
// past the duration is dropped, not carried over.
bool HudWeaponDisplay::StepTimer() {
    stateTimer += frameTime;
    if (stateTimer > kStates[state].duration) {
        state = kStates[state].next;
        stateTimer = 0.0f;
        return true;
    }
    return false;
}

// Progress grows by swingRate * stateTimer * frameTime each tick, which sums to about swingRate *
// t * t / 2. The rate makes that 1 at the end: for t = 0.2 it is 50, and 50 * 0.04 / 2 = 1. The
// swing therefore starts slowly and speeds up.
void HudWeaponDisplay::StartSwing(uint32_t into) {
    const float t = kStates[into].duration;
    progress = 0.0f;
    swingRate = 2.0f / (t * t);
}

// Runs for every weapon or grenade event, even one that repeats the current index. At rest the
// panel swings down; while showing, its stay of 4 starts again. During the arrival or a swing down
// the state is left alone.
void HudWeaponDisplay::Change() {
    switch (state) {
    case kAtRest:
        state = kSwingDown;
        stateTimer = 0.0f;
        Play(this, "WeapHudDown");
        StartSwing(kSwingDown);
        break;
    case kShowing: stateTimer = 0.0f; break;
    case kSwingUp: {
        // The swing reverses from where it is.
        const float t = kStates[kSwingUp].duration;
        state = kSwingDown;
        stateTimer = t * (1.0f - stateTimer / t);
        swingRate = (1.0f - progress) * 2.0f / (t * t);
        break;
    }
    default: break;
    }
}

void HudWeaponDisplay::HandleEvent(GEventId id, void* data) {
    if (id != 0) {
        if (id == weaponEvent) {
            weaponIndex = std::min(EventWord(data), kMaxWeaponIndex);
            Change();
        }
        if (id == grenadeEvent) {
            grenadeIndex = std::min(EventWord(data), kNoGrenadeIndex);
            Change();
        }
        if (id == levelEvent && data) {
            float v;
            std::memcpy(&v, data, sizeof v);
            level = std::clamp(v, 0.0f, 1.0f);
            // clamp lets a NaN through, so it is replaced by 0, the lowest level.
            if (std::isnan(v)) level = 0.0f;
        }
    }
    Hud::HandleEvent(id, data);
}

void HudWeaponDisplay::StateWork() {
    switch (state) {
    case kUnused:
    case kWaiting:
    case kPause: StepTimer(); break;
    case kShowing:
        if (StepTimer()) {
            // StepTimer has already moved the state to kSwingUp, whose rate must be set before the
            // next tick uses it.
            Play(this, "WeapHudUp");
            StartSwing(kSwingUp);
        }
        break;
    case kAtRest: break;
    case kFlicker:
        if (StepTimer()) {
            // The flicker is over: both icons and layer 3 become visible, at the lowered places
            // from which the swing up starts.
            layers[kL3] = kK8;
            layers[kL4] = kKW1;
            layers[kL5] = kKG1;
            layers[kL2] = kK4;
        } else {
            progress = stateTimer / kStates[kFlicker].duration;
            layers[kL2] = kK6;
            // The limit of the random stretch grows with time: halfway it is 1.6 * 0.5 * 0.3 =
            // 0.24 times the random factor.
            layers[kL2].scaleY *= progress * 0.3f * UnitRandom();
        }
        break;
    case kSwingUp:
    case kSwingDown: {
        // Read before StepTimer, which changes the state on the last tick.
        const bool up = state == kSwingUp;
        if (StepTimer()) {
            // Exactly 1 puts the layers on their end places, whatever the frame times added up to.
            // The kick of 5 to the pen is then taken back by the spring in HandleEvents.
            progress = 1.0f;
            displayPen.y += up ? -5.0f : 5.0f;
        } else {
            progress += swingRate * stateTimer * frameTime;
        }
        if (up) {
            layers[kL1] = Lerp(kK1, kK2, progress);
            layers[kL2] = Lerp(kK4, kK5, progress);
            layers[kL3] = Lerp(kK8, kK9, progress);
            layers[kL4] = Lerp(kKW1, kKW2, progress);
            layers[kL5] = Lerp(kKG1, kKG2, progress);
        } else {
            layers[kL1] = Lerp(kK2, kK1, progress);
            layers[kL2] = Lerp(kK5, kK4, progress);
            layers[kL3] = Lerp(kK9, kK8, progress);
            layers[kL4] = Lerp(kKW2, kKW1, progress);
            layers[kL5] = Lerp(kKG2, kKG1, progress);
        }
        break;
    }
    case kSlideIn: {
        // A zero timer marks the first tick in this state, so the test has to come before
        // StepTimer. The layers return to their starting places because the arrival may be a
        // replay.
        if (stateTimer == 0.0f) {
            layers[kL1] = kK0;
            layers[kL2] = kK3;
            layers[kL3] = kK7;
            layers[kL4] = kHidden;
            layers[kL5] = kHidden;
            Play(this, "Weaponhud");
        }
        progress = StepTimer() ? 1.0f : stateTimer / kStates[kSlideIn].duration;
        displayPen = position;
        displayPen.x = startX + (position.x - startX) * progress;
        break;
    }
    case kDrop:
        progress = StepTimer() ? 1.0f : stateTimer / kStates[kDrop].duration;
        layers[kL1] = Lerp(kK0, kK1, progress);
        break;
    default: state = kWaiting; break;
    }
}

void HudWeaponDisplay::HandleEvents(const CMsg& msg) {
    if (msg.id == nullptr || msg.id != iMsgRunningTick.node) {
        Hud::HandleEvents(msg);
        return;
    }
    // Low-level pulse, faster as the level falls.
    if (level > 0.5f) {
        blinkTimer = 0.0f;
    } else {
        // One pulse runs the timer from 0 to 2. At level 0.5 it gains 3.2 times frameTime and at
        // level 0 it gains 11.2 times, so a pulse lasts about 0.63 or 0.18.
        blinkTimer += (0.7f - level) * frameTime * 16.0f;
        if (blinkTimer > 2.0f) blinkTimer = 0.0f;
    }
    // The pen follows the element's height like a damped spring.
    if (state != kWaiting && state != kSlideIn) {
        if (displayPen.y == position.y) {
            penSpeed = 0.0f;
        } else {
            // Starting at rest 5 units away, the speed becomes (0 + 25) * 0.8 = 20. The factor 0.8
            // applies once per tick, so the damping depends on the tick rate.
            penSpeed = (penSpeed + (position.y - displayPen.y) * 5.0f) * 0.8f;
            displayPen.y += penSpeed * frameTime;
        }
    }
    StateWork();
    // The group follows the panel's first layer, shrunk while it is hidden.
    const float savedY = position.y, savedScale = scale;
    position.y = displayPen.y + layers[kL1].y;
    if (!kStates[state].shown) scale = 0.01f;
    Hud::HandleEvents(msg);
    position.y = savedY;
    scale = savedScale;
}

// From level 0.3 to 0.5 the alpha fades up and down: a timer of 0.5 gives 59 + 196 * 0.5 = 157,
// and 1 gives 255. Below 0.3 it jumps between 255 and 59 instead.
int HudWeaponDisplay::PulseAlpha() const {
    if (blinkTimer == 0.0f) return kPulseLow;
    if (level < 0.3f) return blinkTimer < 1.0f ? 255 : kPulseLow;
    return int(float(kPulseLow) + 196.0f * (1.0f - std::fabs(1.0f - blinkTimer)));
}

void HudWeaponDisplay::DrawLayer(VxCamera* camera, VxTexture* texture, const WeaponDisplayLayer& layer,
                                 float dy, int r, int g, int b, int a, float u, float v, float du, float dv,
                                 int32_t src, int32_t dst) {
    if (!texture || layer.scaleY == 0.0f) return;
    HudPen at = displayPen;
    at.x += layer.x;
    at.y += layer.y + dy;
    DrawQuad(camera, texture, at, offset, u, v, du, dv, scale * layer.scaleX, scale * layer.scaleY, r, g, b,
             a, false, src, dst);
}

void HudWeaponDisplay::DrawIconLayer(VxCamera* camera, VxTexture* icon, const WeaponDisplayLayer& layer,
                                     bool smallShift) {
    if (!icon || layer.scaleY == 0.0f) return;
    HudPen at = displayPen;
    at.x += layer.x;
    const float raster = RasterHeight(icon);
    // The shift centres a 32-high icon in the space of a 64-high one.
    if (smallShift && raster < 64.0f) at.y += 16.0f * scale * layer.scaleY;
    const float h = raster * scale * layer.scaleY;
    float v = 0.0f, dv = 1.0f;
    if (layer.y < 20.0f && h != 0.0f) {
        // Swung above the panel's top: the part above it is cut off.
        at.y += 20.0f;
        // For a 64-high icon at scale 1 with layer.y at -12, v is 32 / 64 = 0.5, so only the lower
        // half is drawn, starting at 20.
        v = (20.0f - layer.y) / h;
        dv = 1.0f - v;
        if (dv <= 0.0f) return;
    } else {
        at.y += layer.y;
    }
    DrawQuad(camera, icon, at, offset, 0.0f, v, 1.0f, dv, scale * layer.scaleX, scale * layer.scaleY, red,
             green, blue, int(layer.alpha & 0xFF), false, srcBlend, dstBlend);
}

void HudWeaponDisplay::Render(VxCamera* camera) {
    CheckCamera(camera, __LINE__);
    if (!visible) return;
    const int pulse = PulseAlpha();
    const bool low = level < 0.15f;
    const int tr = low ? 128 : red, tg = low ? 0 : green, tb = low ? 0 : blue;
    float glowShift = 0.0f;
    if (state == kFlicker && GrenadeIcon())
        glowShift = -0.5f * RasterHeight(GrenadeIcon()) * scale * layers[kL2].scaleY;
    DrawLayer(camera, glowTexture, layers[kL2], glowShift, tr, tg, tb, pulse, 0, 0, 1, 1, kBlendSrcAlpha,
              kBlendOne);
    DrawLayer(camera, layer3Texture, layers[kL3], 0.0f, red, green, blue, 128, 0, 0, 1, 1, srcBlend,
              dstBlend);
    DrawLayer(camera, layer1Texture, layers[kL1], 0.0f, kFrameGrey, kFrameGrey, kFrameGrey, alpha, 0.0015f, 0,
              0.9985f, 1, srcBlend, dstBlend);
    DrawIconLayer(camera, GrenadeIcon(), layers[kL5], true);
    DrawIconLayer(camera, WeaponIcon(), layers[kL4], false);
    // The frame is drawn last and follows displayPen without a layer offset, so the layers swing
    // while it stays, apart from the pen's small kick.
    DrawQuad(camera, frameTexture, displayPen, offset, 0.0015f, 0.015f, 0.9985f, 0.985f, scale, scale,
             kFrameGrey, kFrameGrey, kFrameGrey, alpha, false, srcBlend, dstBlend);
}

}  // namespace VXS::MG::HUD
