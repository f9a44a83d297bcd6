// The title screen over the intro movie.
#include "title/titlescreen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "plcore/vxstream.h"
#include "prefs/userpreference.h"
#include "ps2/pad.h"

namespace VXS::MG::Title {

// Runs the title as a small state machine over shared state: the frame update advances the bar
// animation, turns pad input into menu moves and reports a chosen level, and the draw step then
// turns that same state into sprites without changing it. The menus and image headers live outside
// the state, so a reset keeps them. Menu text and images pass through a work area lent by the
// caller, which can be reused once each load returns. Images are loaded before the first frame,
// because drawing reads their headers.
const char* const kTitleImageNames[kTitleImages] = {"LMENU\\FONT1.PMI", "LMENU\\SGLOWWD.PMI",
                                                    "LMENU\\BLKBAR.PMI", "LMENU\\WHTBAR.PMI"};
PmiHeader titleImages[kTitleImages] = {};
const char* const kLegalLine = "IRONVALE (C) VEXIL INTERACTIVE. ALL RIGHTS RESERVED.";

namespace {

using HUD::HudMenuDefinition;
using HUD::HudMenuItem;

constexpr const char* kMenuNames[2] = {"AE_MENU1", "AE_OPTION"};
constexpr const char* kNoPadMessage =
    "ANALOG CONTROLLER (DUALSHOCK(R)2)\n    IS NOT INSERTED INTO\n    CONTROLLER PORT 1.";
constexpr const char* kPressStart = "PRESS START BUTTON";

// Seconds that phases 0, 1 and 2 last. At 1/30 s a frame that is 30, 18 and 9 frames; phase 3 has
// no entry because it lasts until a reset.
constexpr float kPhaseTimes[3] = {1.0f, 0.6f, 0.3f};
// A frame step of 1/30 s adds up to a phase's time a hair late or early:
// phases end within this of their time.
constexpr float kTimeSlack = 1e-4f;
// The furthest the cursor moves in one update, in items. It is not scaled by the frame time: a
// move of one item takes three updates, 0.373, 0.747, then the remaining 0.253.
constexpr float kCursorStep = 0.37334079f;
constexpr float kLineGap = 28.8f;
constexpr float kMenuY = 313.0f;
constexpr float kAdvance = 28.0f, kLineHeight = 32.0f;
constexpr float kFades[5] = {1.0f, 0.5f, 0.25f, 0.12f, 0.06f};

constexpr uint32_t kMenuUp = 1, kMenuDown = 2;

struct State {
    int phase = 0;
    float phaseTimer = 0;
    // In widths of the 32-pixel bar image, so 20 spans 640 pixels.
    float barWidth = 0.01f;
    float opening = 0.01f;
    int menuOpen = 0;
    int currentMenu = 0;
    float selection[2] = {0, 0};  // the value stepper's value per menu
    float cursor = 0;             // smoothed selection
    float lastStick = 0;          // the previous vertical stick value
    float pulseTimer = 0;
    float pulse = 0;
    int padConnected = 1;
};

State st;
HudMenuDefinition menus[2] = {};

// Maps a stick byte to -1.0 up to just under 1.0, with 128 giving 0. Against the 0.3 threshold
// used below, 166 (0.297) is still at rest and 167 (0.305) counts as pushed.
float Stick(uint8_t byte) { return (float(byte) - 128.0f) / 128.0f; }

// Moves on at most one phase a call and drops any time left over, so a long frame does not skip a
// phase. The sizes are worked out after the change of phase, from the restarted timer: 0.3 s into
// phase 1 gives a bar width of 10, half the screen.
void AdvancePhase(float dt) {
    st.phaseTimer += dt;
    if (st.phase < 3 && st.phaseTimer >= kPhaseTimes[st.phase] - kTimeSlack) {
        st.phaseTimer = 0;
        ++st.phase;
    }
    if (st.phase == 1) st.barWidth = std::max(0.01f, st.phaseTimer * 20.0f / 0.6f);
    if (st.phase == 2) {
        st.barWidth = 20.0f;
        st.opening = std::max(0.01f, st.phaseTimer / 0.3f);
    }
    if (st.phase == 3) {
        st.barWidth = 20.0f;
        st.opening = 1.0f;
    }
    // A triangle wave independent of the phases: 0 at the start, 1 after one second, 0 again after
    // two. The single subtraction relies on frame steps shorter than two seconds.
    st.pulseTimer += dt;
    if (st.pulseTimer >= 2.0f) st.pulseTimer -= 2.0f;
    st.pulse = 1.0f - std::fabs(1.0f - st.pulseTimer);
}

HudMenuItem* Selected(HudMenuDefinition& m) {
    if (m.count <= 0 || !m.items) return nullptr;
    return &m.items[m.selected];
}

// Resets the item index and the stepper's value together, since the next index is derived from
// that value. The cursor is left alone, so it glides back unless the caller zeroes it too.
void SelectFirst(int which) {
    menus[which].selected = 0;
    st.selection[which] = 0;
}

// Reads a whole file into the work area; the byte count, or -1 when it
// cannot be read or does not fit (with room for a terminator when `text`).
long ReadWhole(const char* name, void* work, uint32_t workBytes, bool text) {
    VxFileInterface* files = VxOsGetFileInterface();
    if (!files || !files->open || !work || workBytes < 2) return -1;
    void* f = files->open(name, text ? "r" : "rb");
    if (!f) {
        std::printf("Cannot open %s\n", name);
        return -1;
    }
    auto* out = static_cast<char*>(work);
    const uint32_t room = text ? workBytes - 1 : workBytes;
    // The file's size when the file system tells it; else read to the end.
    long size = -1;
    if (files->seek && files->tell && files->seek(f, 0, SEEK_END) == 0) {
        size = files->tell(f);
        if (files->seek(f, 0, SEEK_SET) != 0) size = -1;
    }
    // A file known to be too large is refused before anything is read, so the work area stays
    // untouched.
    bool more = size > long(room);
    uint32_t got = 0;
    const uint32_t want = size >= 0 && !more ? uint32_t(size) : room;
    // A read may return fewer bytes than asked for, so it repeats until the wanted count is in or
    // a read gives nothing. A file that ends early is still a success, with the shorter count
    // returned.
    while (!more && got < want) {
        const size_t n = files->read(out + got, 1, want - got, f);
        if (n == 0) break;
        got += uint32_t(n);
    }
    char extra;
    // With the size unknown, a full buffer could mean an exact fit or a cut-off file; trying to
    // read one more byte tells them apart.
    if (!more && size < 0) more = got == room && files->read(&extra, 1, 1, f) == 1;
    files->close(f);
    if (more) {
        std::printf("%s is larger than the work area (%u bytes)\n", name, unsigned(workBytes));
        return -1;
    }
    if (text) out[got] = '\0';
    return long(got);
}

void DrawBars() {
    const PmiHeader* black = &titleImages[kBlackBar];
    const PmiHeader* white = &titleImages[kWhiteBar];
    const float bh = black->height ? black->height : 32.0f;
    const float wh = white->height ? white->height : 2.0f;
    auto whiteLine = [&](float y) { DrawImage(white, 32, wh, 255, 0, y, 20.0f, 2.0f / wh); };
    switch (st.phase) {
    // The line grows outwards from the screen's centre at x = 320: a bar width of 10 is 320
    // pixels, starting at x = 160.
    case 1: {
        const float w = 32.0f * st.barWidth;
        DrawImage(white, 32, wh, 255, 320.0f - w / 2, 321, st.barWidth, 2.0f / wh);
        break;
    }
    // The band opens from the middle. At f = 0.5 the black bar covers y 312.5 to 328.5 with lines
    // at 313 and 329; at f = 1 the lines reach 305 and 337, the places phase 3 uses, so nothing
    // jumps at the change.
    case 2: {
        const float f = std::min(st.opening, 1.0f);
        DrawImage(black, 32, bh, 116, 0, 305 + 15 * (1 - f), 20.0f, 32 * f / bh);
        whiteLine(305 + 16 * (1 - f));
        whiteLine(321 + 16 * f);
        break;
    }
    case 3:
        if (st.padConnected) {
            DrawImage(black, 32, bh, 116, 0, 305, 20.0f, 32 / bh);
            whiteLine(305);
            whiteLine(337);
        } else {
            // The band is 80 pixels high here instead of 32, to hold the three lines of the
            // controller message.
            DrawImage(black, 32, bh, 116, 0, 305, 20.0f, 80 / bh);
            whiteLine(305);
            whiteLine(385);
        }
        break;
    default: break;
    }
}

void DrawMenu() {
    HudMenuDefinition& m = menus[st.currentMenu];
    if (m.count <= 0 || !m.items) return;
    const PmiHeader* font = &titleImages[kFont];
    const float x = st.currentMenu == 0 ? 231.0f : 171.0f;
    // Draws the selected item and its direct neighbours, skipping places beyond either end of the
    // list.
    for (int i = m.selected - 1; i <= m.selected + 1; ++i) {
        if (i < 0 || i >= m.count) continue;
        const HudMenuItem& item = m.items[i];
        const int distance = std::abs(i - m.selected);
        const float scale = distance == 0 ? 0.54f : 0.45f;
        const int alpha = int(255.0f * kFades[std::min(distance, 4)]);
        // Positions follow the smoothed cursor, not the selection, so the list slides. Just after
        // a move from item 0 to 1 the cursor is 0.373 and item 1 stands at about y = 331, on its
        // way to 313.
        const float y = kMenuY + (float(i) - st.cursor) * kLineGap;
        char label[33];
        std::snprintf(label, sizeof label, "%.32s", item.label);
        if (distance == 0)
            DrawGlow(&titleImages[kGlow], label, x, y, 255, 255, 255, st.pulse, st.pulse, kAdvance,
                     kLineHeight, scale);
        float pen = DrawText(font, label, alpha, x, y, kAdvance, kLineHeight, scale, 1.0f);
        const float gap = kAdvance * scale * 2;
        if (item.kind == 1) {
            char number[16];
            std::snprintf(number, sizeof number, "%d", int(item.value));
            DrawText(font, number, alpha, pen + gap, y, kAdvance, kLineHeight, scale, 1.0f);
        } else if (item.kind == 0) {
            char first[33], second[33];
            std::snprintf(first, sizeof first, "%.32s", item.firstChoice);
            std::snprintf(second, sizeof second, "%.32s", item.secondChoice);
            // Both choices are shown, the current one at alpha 255 and the other at 120.
            const bool one = item.value >= 0.5f;
            pen = DrawText(font, first, one ? 120 : 255, pen + gap, y, kAdvance, kLineHeight, scale, 1.0f);
            DrawText(font, second, one ? 255 : 120, pen + gap, y, kAdvance, kLineHeight, scale, 1.0f);
        }
    }
}

}  // namespace

// Newly pressed buttons are those held now but not in the previous call. While the pad is not
// ready the stored word becomes 0, so a button still held when it returns counts as pressed again.
// With a null `previous`, every held button counts as pressed.
TitlePad TitlePadRead(int port, int slot, uint16_t* previous) {
    TitlePad pad;
    const int state = scePadGetState(port, slot);
    // A pad in the port, even one still being set up, is not "not inserted".
    pad.connected = state != scePadStateDiscon;
    alignas(16) unsigned char data[32] = {};
    if ((state == scePadStateStable || state == scePadStateFindCTP1) && scePadRead(port, slot, data) &&
        data[0] == 0) {
        // The pad reports a pressed button as a 0 bit, so the word is inverted: 0xF7FF becomes
        // 0x0800, one button held.
        pad.held = uint16_t(((uint32_t(data[2]) << 8) | data[3]) ^ 0xFFFF);
        // Sticks only in the analog modes (a digital report has none).
        if ((data[1] >> 4) == 7) {
            pad.stickX = data[6];
            pad.stickY = data[7];
        }
    }
    const uint16_t before = previous ? *previous : 0;
    pad.pressed = uint16_t(pad.held & ~before);
    if (previous) *previous = pad.held;
    return pad;
}

void TitleScreenReset() {
    // The connected flag survives the reset, so the controller message does not change before the
    // next pad reading.
    const int connected = st.padConnected;
    st = State{};
    st.padConnected = connected;
    SelectFirst(0);
    SelectFirst(1);
}

void TitleScreenParseMenus(const char* text, uint32_t bytes) {
    // The old definitions are released before the parser fills the same two slots again.
    TitleScreenFreeMenus();
    for (int i = 0; i < 2; ++i) {
        ParseMenuDefinition(text, bytes, kMenuNames[i], &menus[i]);
        // A parser's count beyond its items, or a selection outside them,
        // is not trusted.
        if (!menus[i].items || menus[i].count < 0) menus[i].count = 0;
        SelectFirst(i);
    }
}

bool TitleScreenLoadMenus(void* work, uint32_t workBytes) {
    const long n = ReadWhole(kMenuTextName, work, workBytes, true);
    if (n < 0) {
        // A failed read also drops any menus parsed earlier, so stale ones are not shown.
        TitleScreenFreeMenus();
        return false;
    }
    TitleScreenParseMenus(static_cast<const char*>(work), uint32_t(n));
    return true;
}

void TitleScreenFreeMenus() {
    for (HudMenuDefinition& m : menus) ReleaseMenuDefinition(&m);
}

// The mask keeps the index within the two menus: 2 gives menu 0 and 3 gives menu 1.
HUD::HudMenuDefinition& TitleMenu(int which) { return menus[which & 1]; }

int TitleScreenLoadImages(void* work, uint32_t workBytes) {
    TitleScreenReset();
    // Each load stacks its images from the same first block, overwriting the previous set. A
    // refused image takes no blocks, so the next one goes in its place.
    g_nextTex = kTitleFirstBlock;
    int loaded = 0;
    for (int i = 0; i < kTitleImages; ++i) {
        titleImages[i] = PmiHeader{};
        const long n = ReadWhole(kTitleImageNames[i], work, workBytes, false);
        if (n < 0) continue;
        PmiHeader* file = PmiFixUp(work, uint32_t(n));
        if (!file) {
            std::printf("%s is not a usable PMI image\n", kTitleImageNames[i]);
            continue;
        }
        // The header is copied out because the next file overwrites the work area. The load must
        // come before that, as the copy's data address still points there; afterwards the pixels
        // are in GS memory.
        titleImages[i] = *file;
        if (LoadPMIfromRAM(&titleImages[i], kTitleImageNames[i]))
            ++loaded;
        else
            titleImages[i] = PmiHeader{};
    }
    return loaded;
}

// Start is accepted in any phase, so a menu can open before the bars have finished. Without a pad
// the buttons are ignored and the sticks count as centred, but the animation runs on and an open
// menu stays open.
int UpdateTitleScreen(const TitlePad& pad, float frameTime) {
    AdvancePhase(frameTime);
    st.padConnected = pad.connected;
    const uint16_t pressed = pad.connected ? pad.pressed : 0;
    const float sx = pad.connected ? Stick(pad.stickX) : 0.0f;
    const float sy = pad.connected ? Stick(pad.stickY) : 0.0f;
    int result = 0;
    if (!st.menuOpen) {
        if (pressed & SCE_PADstart) {
            st.menuOpen = 1;
            st.currentMenu = 0;
            SelectFirst(0);
        }
    } else {
        HudMenuDefinition& m = menus[st.currentMenu];
        const bool up = pressed & SCE_PADLup, down = pressed & SCE_PADLdown;
        const bool left = pressed & SCE_PADLleft, right = pressed & SCE_PADLright;
        if (m.count > 0) {
            // Vertical movement takes precedence: in a frame with both directions, the item's
            // value is left unchanged.
            if (std::fabs(sy) > 0.3f || up || down) {
                const uint32_t flags = (up ? kMenuUp : 0) | (down ? kMenuDown : 0);
                // The stepper works on a float whose whole part is the item. The upper limit of
                // count - 0.1 keeps it below the count: with three items, 2.9 still means item 2.
                float& value = st.selection[st.currentMenu];
                const int to =
                    MenuAdjustValue(&st.lastStick, &value, flags, sy, 0.0f, float(m.count) - 0.1f, 0.5f);
                // The selection stays on the items, whatever the stepper says.
                m.selected = std::clamp(to, 0, m.count - 1);
                value = std::clamp(value, 0.0f, float(m.count) - 0.1f);
            } else if (HudMenuItem* item = Selected(m); item && item->kind == 0) {
                // Right only turns 0 into 1 and left only 1 into 0, so a stick held over changes
                // the value once. The preference is written on that change, not every frame.
                const float before = item->value;
                if ((right || sx > 0.3f) && item->value == 0.0f)
                    item->value = 1.0f;
                else if ((left || sx < -0.3f) && item->value == 1.0f)
                    item->value = 0.0f;
                if (item->value != before) VXS::UserPreference::SetPreferenceOption(item->tag, item->value);
            }
        }
        const bool cross = pressed & SCE_PADRdown, start = pressed & SCE_PADstart;
        const bool back = start || (pressed & SCE_PADRup);
        if (st.currentMenu == 0) {
            // The first item of the main menu starts the level, and its result goes back to the
            // caller; any other item opens the options.
            if (cross && m.count > 0 && m.selected == 0) {
                st.menuOpen = 0;
                result = MenuSelectLevel(1);
            } else if (cross && m.count > 0) {
                st.currentMenu = 1;
                SelectFirst(1);
                // Without this the options list would slide in from the main menu's cursor
                // position.
                st.cursor = 0;
            } else if (back) {
                SelectFirst(0);
                st.menuOpen = 0;
            }
        } else if (back) {
            st.currentMenu = 0;
            SelectFirst(0);
            st.cursor = 0;
            // Start leaves the menus altogether, while the other back button returns to the main
            // menu.
            if (start) st.menuOpen = 0;
        }
    }
    st.lastStick = sy;  // the stepper's "previous stick" follows the stick every frame
    const float target = float(menus[st.currentMenu].selected);
    st.cursor += std::clamp(target - st.cursor, -kCursorStep, kCursorStep);
    return result;
}

void DrawTitleScreen() {
    const PmiHeader* font = &titleImages[kFont];
    // The bars go into the packet first, so that the text lands on top of them.
    DrawBars();
    DrawText(font, kLegalLine, 255, 60, 400, 18.5f, kLineHeight, 0.5f, 0.67f);
    // The controller message takes the place of the menu or the prompt; the menu state is kept, so
    // an open menu shows again once a pad is back.
    if (!st.padConnected) {
        DrawText(font, kNoPadMessage, 255, 50, 313, kAdvance, kLineHeight, 0.6f, 1.0f);
    } else if (st.menuOpen) {
        DrawMenu();
    } else if (st.phase == 3) {
        DrawGlow(&titleImages[kGlow], kPressStart, 171, 313, 255, 255, 255, st.pulse, st.pulse, kAdvance,
                 kLineHeight, 0.54f);
        DrawText(font, kPressStart, 255, 171, 313, kAdvance, kLineHeight, 0.54f, 1.0f);
    }
}

int TitleScreenOverlay(float frameTime, const TitlePad& pad, OverlayPacket* packet) {
    const int chosen = UpdateTitleScreen(pad, frameTime);
    // A chosen level returns before the packet is switched, so nothing is drawn for that frame and
    // the caller's current packet stays set.
    if (chosen) return chosen;
    OverlayPacket* saved = OverlayCurrent();
    OverlaySetCurrent(packet);
    DrawTitleScreen();
    OverlaySetCurrent(saved);
    return 0;
}

TitleView TitleScreenView() {
    return {st.phase, st.phaseTimer, st.menuOpen, st.currentMenu, st.padConnected};
}

}  // namespace VXS::MG::Title
