/*
 * Builds a menu from a text resource, steps it with the pad and draws it as a rolling or a plain
 * list. The paused tick moves only the animation (scroll and pulse); the pad is read from Render,
 * so input advances once per drawn frame. ReadInput changes the selection and the item values, and
 * Apply carries a changed value into the user preferences and on to the systems that use it.
 * Refresh goes the other way, from the preferences back into the items. The settings menu also
 * publishes itself through settingsInstance, so that a refresh can reach it from outside.
 */
#include "hudmenuelement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "MG/hooks/heroview.h"
#include "ObrexWorld/obrexworld.h"
#include "classfactory.h"
#include "prefs/userpreference.h"
#include "ps2/addr.h"
#include "soundapi.h"
#include "startup/sky/sky.h"
#include "vxs_utils/utils.h"
#include "vxssystem.h"
#include "vxtexture.h"

namespace VXS::MG::HUD {

HudMenu* HudMenu::settingsInstance = nullptr;

namespace {

CAttributeHandler* CreateHudMenu(const CAttributePacket& packet) { return new HudMenu(packet); }
const CClassRegistrar registerMenu("HudMenu", CreateHudMenu);

constexpr uint16_t kMenuLinkPriority = 0x8000;
constexpr float kStickThreshold = 0.3f;
// Added per unchanged poll, not per second: a held button passes the 1.0 limit in ReadInput after
// 34 polls (34 * 0.03 = 1.02).
constexpr float kHoldStep = 0.03f;
constexpr uint32_t kStartFrames = 6;
// Alpha factor by distance from the selected line: a neighbour gets half, the next one a quarter,
// and from five lines away nothing is left.
constexpr float kMenuFade[5] = {1.0f, 0.5f, 0.25f, 0.12f, 0.06f};

float Fade(int distance) { return distance >= 0 && distance < 5 ? kMenuFade[distance] : 0.0f; }

uint32_t Flag(float v) { return v > 0.0f ? 1u : 0u; }

// The refresh hook takes a plain function pointer, so this finds the object through the static
// instance.
void RefreshSettingsInstance() {
    if (HudMenu::settingsInstance) HudMenu::settingsInstance->Refresh();
}

}  // namespace

HudMenu::HudMenu(const CAttributePacket& packet) {
    HudFontAcquire(font);
    RegisterMsg(padMsg, "iMsgPadRawData", nullptr);
    RegisterMsg(musicVolumeMsg, "SetMusicVol", nullptr);
    RegisterMsg(changeTuneMsg, "ChangeTune", nullptr);
    RegisterMsg(vibrationDisableMsg, "iMsgVibrationDisable", nullptr);
    RegisterMsg(vibrationEnableMsg, "iMsgVibrationEnable", nullptr);
    LinkMsg(iMsgPausedTick, nullptr, kMenuLinkPriority);
    // The byte limit is the largest uint32_t, so the text's own terminator ends the parse and the
    // resource must have one. Without the resource the menu stays empty and Render draws no items.
    if (const char* text = static_cast<const char*>(FindNthPacketResource(packet, "vxID_TEXTFILE", 0)))
        ParseMenuDefinition(text, ~uint32_t(0), "AE_MENU1", &menu);
    if (menu.menuId == kSettingsMenu) {
        settingsInstance = this;
        HudMenuSetRefresh(RefreshSettingsInstance);
    }
}

HudMenu::~HudMenu() {
    // A settings menu created later replaces this one as the instance; only the current holder may
    // clear the pointer and the hook, or the newer menu would lose its refresh.
    if (settingsInstance == this) {
        settingsInstance = nullptr;
        HudMenuSetRefresh(nullptr);
    }
    UnlinkMsg(iMsgPausedTick);
    UnRegisterMsg(padMsg);
    UnRegisterMsg(musicVolumeMsg);
    UnRegisterMsg(changeTuneMsg);
    UnRegisterMsg(vibrationDisableMsg);
    UnRegisterMsg(vibrationEnableMsg);
    ReleaseMenuDefinition(&menu);
    if (texture) VxTextureDestroy(texture);
    if (glowTexture) VxTextureDestroy(glowTexture);
    HudFontRelease(font);
}

void HudMenu::HandleAttributes(const CAttributePacket& packet) {
    Hud::HandleAttributes(packet);
    for (CAttributeIterator it(packet, "HudMenu"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.DataSize() == 0) continue;
        switch (c.GetCommandId()) {
        case 1: metrics.advance = HudCommandReal(c); break;
        case 2: metrics.lineHeight = HudCommandReal(c); break;
        case 3: word3 = c.DataSize() >= 4 ? c.GetWord() : 0; break;
        case 4: HudReadTexture(texture, c.GetString()); break;
        case 5: HudReadTexture(glowTexture, c.GetString()); break;
        default: break;
        }
    }
}

void HudMenu::HandleEvents(const CMsg& msg) {
    if (msg.id != nullptr && msg.id == iMsgPausedTick.node) {
        if (menu.menuType == 1) {
            // The list rolls at 11.2 lines a second. At 60 frames a second a step is about 0.187,
            // so one line takes six frames, the last of which snaps to the target instead of
            // overshooting it.
            const float step = frameTime * 0.7f * 16.0f;
            const float target = float(menu.selected);
            if (std::fabs(target - scroll) <= step)
                scroll = target;
            else
                scroll += target > scroll ? step : -step;
        } else {
            scroll = float(menu.selected);
        }
        // The timer runs from 0 to 2 in one second and the pulse is a triangle over it: 0.5 gives
        // 0.5, 1.0 gives 1.0 and 1.5 gives 0.5 again.
        pulseTimer += 2.0f * frameTime;
        if (pulseTimer > 2.0f) pulseTimer = 0.0f;
        pulse = 1.0f - std::fabs(1.0f - pulseTimer);
    } else if (msg.id != nullptr && msg.id == iMsgRunningTick.node) {
        // Each return to play restarts the count that ReadInput needs before it accepts Start.
        pausedFrames = 0;
    }
    Hud::HandleEvents(msg);
}

void HudMenu::Play(const char* name) {
    Sound::PlayByName(name, nullptr, 0, 1.0f);
    lastSound = name;
}

void HudMenu::Apply(int index, float previous) {
    (void)previous;
    // The checks let callers pass an index that names no item; nothing happens then.
    if (index < 0 || index >= menu.count || !menu.items) return;
    const HudMenuItem& item = menu.items[index];
    const float v = item.value;
    if (menu.menuId == kLevelSelectMenu) {
        // In the level select the tag is a choice number that MenuChoiceLevel maps to a level, not
        // one of the setting tags below.
        MenuSelectLevel(int(item.tag));
        loading = 1;
        return;
    }
    if (menu.menuId != kSettingsMenu) return;
    UserPreference::GameSettings& s = UserPreference::gameSettings;
    switch (item.tag) {
    case kTagQuit: ExitDemoQuit(); break;
    case kTagResume: SetRunningMode(); break;
    case kTagIntegerOption: s.integerOption = MenuIntegerPart(v); break;
    case kTagOption1:
    case kTagOption2:
    // The flag's index is the tag's distance from kTagOption1, so the three option tags must stay
    // consecutive and in the order of the flags.
    case kTagOption3: UserPreference::optionFlags[item.tag - kTagOption1] = Flag(v); break;
    case kTagInvulnerable:
        s.optionFlag4 = Flag(v);
        heroview::HeroSetInvulnerable(s.optionFlag4);
        break;
    case kTagSoundVolume:
        // Sliders work in percent and the preferences in fractions: 75 is stored as 0.75, and
        // Refresh multiplies it back.
        s.soundVolume = v / 100.0f;
        Sound::SetVolumeScale(s.soundVolume);
        break;
    case kTagMusicVolume:
        s.musicVolume = v / 100.0f;
        // The message carries the address of the stored setting, so the new value has to be
        // written before it is sent.
        SendMsg(CMsg(musicVolumeMsg, ToAddr(&s.musicVolume)));
        break;
    case kTagMusicTrack:
        s.musicTrack = MenuIntegerPart(v);
        SendMsg(CMsg(changeTuneMsg, ToAddr(&s.musicTrack)));
        break;
    case kTagBrightness:
        s.brightness = v / 100.0f;
        SendGameEvent(world::SetBrightnessId, &s.brightness);
        break;
    case kTagVibration:
        s.vibration = Flag(v);
        SendMsg(CMsg(s.vibration ? vibrationEnableMsg : vibrationDisableMsg, 0));
        break;
    default: break;
    }
}

// Copies the stored preferences into the items and sends the volumes, track, brightness, vibration
// and invulnerability out again, so the running systems agree with what the menu shows. It
// bypasses Apply and Play, so no sound is heard. Items such as quit and resume hold no setting and
// are left alone.
void HudMenu::Refresh() {
    if (menu.menuId != kSettingsMenu || !menu.items) return;
    UserPreference::GameSettings& s = UserPreference::gameSettings;
    // Every item, however many the menu has.
    for (int i = 0; i < menu.count; ++i) {
        HudMenuItem& item = menu.items[i];
        switch (item.tag) {
        case kTagIntegerOption: item.value = float(s.integerOption); break;
        case kTagOption1:
        case kTagOption2:
        case kTagOption3:
            item.value = UserPreference::optionFlags[item.tag - kTagOption1] ? 1.0f : 0.0f;
            break;
        case kTagInvulnerable:
            item.value = s.optionFlag4 ? 1.0f : 0.0f;
            heroview::HeroSetInvulnerable(s.optionFlag4);
            break;
        case kTagSoundVolume:
            item.value = s.soundVolume * 100.0f;
            Sound::SetVolumeScale(s.soundVolume);
            break;
        case kTagMusicVolume:
            item.value = s.musicVolume * 100.0f;
            SendMsg(CMsg(musicVolumeMsg, ToAddr(&s.musicVolume)));
            break;
        case kTagMusicTrack:
            item.value = float(s.musicTrack);
            SendMsg(CMsg(changeTuneMsg, ToAddr(&s.musicTrack)));
            break;
        case kTagBrightness:
            item.value = s.brightness * 100.0f;
            SendGameEvent(world::SetBrightnessId, &s.brightness);
            break;
        case kTagVibration:
            item.value = s.vibration ? 1.0f : 0.0f;
            SendMsg(CMsg(s.vibration ? vibrationEnableMsg : vibrationDisableMsg, 0));
            break;
        default: break;
        }
    }
}

float HudMenu::DrawLine(const char* text, const HudPen& pen, VxCamera* camera, int distance,
                        float lineScale) {
    // The distance dims the element's own alpha, so a fade of the whole element still affects
    // every line.
    const int a = int(float(alpha) * Fade(distance));
    return DrawText(font, nullptr, text, camera, position, pen, lineScale, red, green, blue, a, srcBlend,
                    dstBlend);
}

// Reads the pad and steps the selection and the selected item's value;
// false when the menu takes no input.
bool HudMenu::ReadInput() {
    pad = {};
    SendMsg(CMsg(padMsg, ToAddr(&pad)));
    buttons = pad.buttons;
    // Buttons down now that were up at the last poll; this must be worked out before
    // previousButtons is overwritten below. Any change in the set of held buttons also restarts
    // the hold time.
    const uint16_t newly = uint16_t(buttons & ~previousButtons);
    if (previousButtons != 0 && previousButtons == buttons) {
        holdTime += kHoldStep;
    } else {
        holdTime = 0.0f;
        previousButtons = buttons;
    }
    // After the sign change a positive stickX acts like Right and a positive stickY like Down.
    const float stickX = -pad.leftRadial[0];
    const float stickY = -pad.leftRadial[1];
    const bool restricted = menu.menuId == kLevelSelectMenu && !HudMenuLevelSelect();

    // The selection.
    const bool upDown = (newly & (kMenuButtonUp | kMenuButtonDown)) != 0;
    const bool sideways = (buttons & (kMenuButtonLeft | kMenuButtonRight)) != 0;
    // A stick pushed sideways is meant for the item's value, so it blocks the selection unless Up
    // or Down is newly pressed with neither Left nor Right held.
    if (std::fabs(stickX) < kStickThreshold || (upDown && !sideways)) {
        if (restricted) {
            // Without the level-select flag the choice is pinned to item 1, and scroll is set with
            // it so that the list does not roll there.
            menu.selected = 1;
            scrollTarget = scroll = 1.0f;
        } else {
            const uint32_t flags = ((newly & kMenuButtonUp) ? kMenuStepUp : 0u) |
                                   ((newly & kMenuButtonDown) ? kMenuStepDown : 0u);
            const int before = MenuIntegerPart(scrollTarget);
            // The selection is the integer part of scrollTarget. With five items the upper limit
            // is 4.9, which still gives 4, the last item; a step down from 2.1 gives 3.1 and a
            // step up gives 1.9, so 3 or 1.
            menu.selected = MenuAdjustValue(&lastStick, &scrollTarget, flags, stickY, 0.0f,
                                            float(menu.count) - 0.1f, kStickThreshold);
            if (menu.selected != before) Play("MenuScroll");
        }
    }
    if (menu.selected < 0 || menu.selected >= menu.count) return true;

    // The selected item's value.
    if (std::fabs(stickY) >= kStickThreshold) return true;
    HudMenuItem& item = menu.items[menu.selected];
    const float before = item.value;
    bool selectedNow = false;
    switch (item.kind) {
    case kMenuChoice:
        // Each direction leads to one fixed value, so holding the stick does not flip the choice
        // back and forth.
        if (item.value == 0.0f && (stickX > kStickThreshold || (newly & kMenuButtonRight)))
            item.value = 1.0f;
        else if (item.value == 1.0f && (stickX < -kStickThreshold || (newly & kMenuButtonLeft)))
            item.value = 0.0f;
        break;
    case kMenuSlider:
        item.value += stickX;
        // A new press moves a whole unit; once the hold time passes 1.0 a held button adds 0.1 per
        // poll, one unit in about ten polls.
        if (newly & kMenuButtonRight)
            item.value += 1.0f;
        else if (newly & kMenuButtonLeft)
            item.value -= 1.0f;
        else if (holdTime > 1.0f && (buttons & kMenuButtonRight))
            item.value += 0.1f;
        else if (holdTime > 1.0f && (buttons & kMenuButtonLeft))
            item.value -= 0.1f;
        // The minimum is applied last, so it wins if a menu text gives a range with the ends
        // reversed.
        item.value = std::max(std::min(item.value, item.maximum), item.minimum);
        break;
    case kMenuExit:
        if (buttons & UserPreference::controlSlots[7]) {
            SetRunningMode();
            return true;
        }
        if (buttons & kMenuButtonCross) {
            selectedNow = true;
        } else {
            // Start counts as a selection only after six polls with it released, so the press that
            // opened the pause cannot pick a level. Clearing the count afterwards makes one long
            // press select once.
            if (!(buttons & kMenuButtonStart) && pausedFrames < kStartFrames) ++pausedFrames;
            if (pausedFrames == kStartFrames && (buttons & kMenuButtonStart) &&
                menu.menuId == kLevelSelectMenu) {
                selectedNow = true;
                pausedFrames = 0;
            }
        }
        break;
    default: break;
    }
    // Acts only when the whole number changes: a slider going from 50.2 to 50.8 stays silent,
    // while 50.8 to 51.0 is applied. Exit items keep their value, so they need selectedNow.
    if (MenuIntegerPart(item.value) != MenuIntegerPart(before) || selectedNow) {
        Apply(menu.selected, before);
        Play(selectedNow ? "MenuSelect" : "MenuScroll");
    }
    return true;
}

// The pen is a copy, so moving it along the row leaves the caller's line position alone. DrawLine
// returns the x where the next piece continues.
void HudMenu::DrawItem(int index, HudPen pen, VxCamera* camera, int distance, float lineScale) {
    const HudMenuItem& item = menu.items[index];
    const float gap = 2.0f * metrics.advance * lineScale * pen.scale;
    pen.x = DrawLine(item.label, pen, camera, distance, lineScale);
    if (item.kind == kMenuChoice) {
        pen.x += gap;
        // The text not in force is drawn as if one line away, at half alpha: value 0 shows the
        // first choice bright and the second dim.
        pen.x = DrawLine(item.firstChoice, pen, camera, item.value == 1.0f ? 1 : 0, lineScale);
        pen.x += gap;
        DrawLine(item.secondChoice, pen, camera, item.value == 0.0f ? 1 : 0, lineScale);
    } else if (item.kind == kMenuSlider) {
        char number[16];
        std::snprintf(number, sizeof number, "%d", MenuIntegerPart(item.value));
        pen.x += gap;
        DrawLine(number, pen, camera, 0, lineScale);
    }
}

void HudMenu::Render(VxCamera* camera) {
    CheckCamera(camera, __LINE__);
    if (!visible) return;
    // The notice replaces the whole menu and returns before ReadInput, so no selection or value
    // changes while the pad is missing.
    if (InputDevices::PadDisconnected) {
        DrawLine(kControllerMissingText, {60.0f, position.y - 154.0f, 0.0f, 1.0f}, camera, 0, 0.32f);
        return;
    }
    if (menu.count <= 0 || !menu.items) return;
    // Input comes first so that the layout below uses the selection of this frame.
    ReadInput();

    HudPen pen = offset;
    const float step = 2.0f * metrics.lineHeight * scale * pen.scale;
    const bool restricted = menu.menuId == kLevelSelectMenu && !HudMenuLevelSelect();
    const int selected = menu.selected;
    if (menu.menuType == 1) {
        // While scroll lags behind the selection the rows are shifted by the difference: selected
        // 3 with scroll 2.5 draws them half a step lower, and they rise into place as scroll
        // catches up.
        pen.y += (float(selected) - scroll) * step;
        for (int i = selected - 2; i <= selected + 2; ++i) {
            // The pen moves before the row is skipped, so missing neighbours leave a gap and the
            // selected item keeps the third row even at the ends of the list.
            pen.y += step;
            if (i < 0 || i >= menu.count || (restricted && i != 1)) continue;
            if (i == selected) {
                if (glowTexture)
                    DrawWordGlow(camera, glowTexture, menu.items[i].label, position, pen, scale * 1.2f, pulse,
                                 red, green, blue, metrics);
                DrawItem(i, pen, camera, 0, scale * 1.2f);
            } else {
                DrawItem(i, pen, camera, std::abs(i - selected), scale);
            }
        }
        if (loading) {
            DrawLine("LOADING", {50.0f, 0.0f, 0.0f, pen.scale}, camera, 0, scale * 2.0f);
            // Cleared at once, so each request shows the notice for a single draw.
            loading = 0;
        }
    } else {
        for (int i = 0; i < menu.count; ++i) {
            pen.y += step;
            DrawItem(i, pen, camera, i == selected ? 0 : 1, scale);
        }
    }
}

}  // namespace VXS::MG::HUD
