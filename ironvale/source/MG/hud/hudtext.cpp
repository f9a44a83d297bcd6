/*
 * Implements three text elements: a fixed text, a counter that game events change and a countdown
 * that ends the demo. Each is registered by name with the class factory, takes its settings and
 * event names from attributes, and changes its state on events or running ticks. The counter and
 * the timer build on HudText: their Render writes the current value into the inherited text buffer
 * and then calls DrawOwnText. HudTimerRemaining links successive timers, as a new one starts from
 * it and a running one writes it back each tick.
 */
#include "hudtext.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "classfactory.h"
#include "modules/InputDevices/ps2controller.h"
#include "startup/sky/sky.h"
#include "vxssystem.h"
#include "vxtexture.h"

namespace VXS::MG::HUD {

// In seconds: 600 is shown as 10:00.00.
float HudTimerRemaining = 600.0f;

namespace {

// The packet is not read here, so a new element has its defaults until HandleAttributes runs.
template <typename T>
CAttributeHandler* CreateHudText(const CAttributePacket&) {
    return new T;
}

// These objects register the classes as a side effect of their construction, during static
// initialisation.
const CClassRegistrar registerText("HudText", CreateHudText<HudText>);
const CClassRegistrar registerCounter("HudCounter", CreateHudText<HudCounter>);
const CClassRegistrar registerTimer("HudTimer", CreateHudText<HudTimer>);

// A game event named by a string attribute ("#": none).
void Resubscribe(GEventHandler* handler, GEventId* slot, const char* name) {
    ResubscribeGameEventByName(handler, slot, HudIsNone(name) ? "" : name);
}

// Data shorter than a word reads as 0.
int32_t Signed(const CAttributeCommand& c) { return c.DataSize() >= 4 ? int32_t(c.GetWord()) : 0; }

}  // namespace

// Expands one integer conversion itself and copies the rest as text, so a format from level data
// cannot make snprintf read an argument that was not passed. "%03d/%d" with 7 gives "007/%d", and
// "%s" stays "%s".
void FormatCounter(char* out, int size, const char* format, int32_t value) {
    // Without room for even the terminator, `out` is left untouched.
    if (size <= 0) return;
    int used = 0;
    bool valueUsed = false;
    auto put = [&](const char* s, size_t n) {
        // One byte is held back for the terminator; whatever does not fit is cut off.
        const size_t room = size_t(size - 1 - used);
        if (n > room) n = room;
        std::memcpy(out + used, s, n);
        used += int(n);
    };
    for (const char* p = format ? format : ""; *p;) {
        if (*p != '%') {
            put(p++, 1);
            continue;
        }
        if (p[1] == '%') {
            put("%", 1);
            p += 2;
            continue;
        }
        // A conversion: flags, width, precision, then its letter.
        const char* q = p + 1;
        while (*q && std::strchr("-+ #0", *q)) ++q;
        while (*q >= '0' && *q <= '9') ++q;
        if (*q == '.') {
            ++q;
            while (*q >= '0' && *q <= '9') ++q;
        }
        // The letter counts only if there is one: "%03d" has length 4, a lone "%" at the end has
        // 1, so the loop never steps past the terminator.
        const size_t conversionLength = size_t(q - p) + (*q ? 1 : 0);
        // strchr also finds the terminator, hence the separate test of *q. The limit of 16 leaves
        // room for the terminator in `conversion`.
        if (!valueUsed && *q && std::strchr("diuxXoc", *q) && conversionLength < 16) {
            char conversion[16];
            std::memcpy(conversion, p, conversionLength);
            conversion[conversionLength] = '\0';
            char piece[64];
            const int n = std::snprintf(piece, sizeof piece, conversion, value);
            // strlen, not n: n is the untruncated length and may exceed the buffer, and "%c" with
            // value 0 writes no visible character.
            if (n > 0) put(piece, std::strlen(piece));
            valueUsed = true;
        } else {
            put(p, conversionLength);
        }
        p += conversionLength;
    }
    out[used] = '\0';
}

// ---------------------------------------------------------------- HudText

HudText::HudText() { HudFontAcquire(font); }

// The subscriptions were made with this object as handler, so they must end with it. The font
// release pairs with the acquire in the constructor.
HudText::~HudText() {
    UnsubscribeGameEvent(this, showEvent);
    UnsubscribeGameEvent(this, hideEvent);
    if (texture) VxTextureDestroy(texture);
    HudFontRelease(font);
}

// The base class reads its own attributes first. A command without data is skipped and leaves the
// earlier setting in place.
void HudText::HandleAttributes(const CAttributePacket& packet) {
    Hud::HandleAttributes(packet);
    for (CAttributeIterator it(packet, "HudText"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.DataSize() == 0) continue;
        switch (c.GetCommandId()) {
        case 1: HudReadTexture(texture, c.GetString()); break;
        case 2: real2 = HudCommandReal(c); break;
        case 3: real3 = HudCommandReal(c); break;
        case 4: word4 = c.DataSize() >= 4 ? c.GetWord() : 0; break;
        case 5: blink = c.DataSize() >= 4 ? c.GetWord() : 0; break;
        case 6:
            // "#" clears the text; anything else is cut to 78 characters.
            if (HudIsNone(c.GetString()))
                text[0] = '\0';
            else
                std::snprintf(text, sizeof text, "%.78s", c.GetString());
            break;
        case 7: Resubscribe(this, &showEvent, c.GetString()); break;
        case 8: Resubscribe(this, &hideEvent, c.GetString()); break;
        default: break;
        }
    }
}

void HudText::HandleEvents(const CMsg& msg) {
    if (msg.id != nullptr && msg.id == iMsgRunningTick.node && blink) {
        // The phase is a triangle wave over two seconds: it rises from 0 to 1 and falls back, so a
        // timer of 1.5 gives 0.5.
        blinkTimer += frameTime;
        if (blinkTimer > 2.0f) blinkTimer = 0.0f;
        blinkPhase = blinkTimer < 1.0f ? blinkTimer : 2.0f - blinkTimer;
    }
    Hud::HandleEvents(msg);
}

// An unset slot holds 0, so the test keeps id 0 from matching it. If one event is bound to both
// slots, hiding wins because it is tested last.
void HudText::HandleEvent(GEventId id, void* data) {
    if (id != 0 && id == showEvent) visible = 1;
    if (id != 0 && id == hideEvent) visible = 0;
    Hud::HandleEvent(id, data);
}

// The element's offset serves as the pen. No icon texture is passed, so '^', '#', '@' and '+' in
// the text are dropped and take no space.
void HudText::DrawOwnText(VxCamera* camera) {
    DrawText(font, nullptr, text, camera, position, offset, scale, red, green, blue, alpha, srcBlend,
             dstBlend);
}

// A prompt is recognised only by its first letter, so any text starting with a capital P
// disappears while the pad is out.
void HudText::Render(VxCamera* camera) {
    CheckCamera(camera, __LINE__);
    // The "press ..." prompts are hidden while the controller is out.
    if (InputDevices::PadDisconnected && text[0] == 'P') return;
    if (visible) DrawOwnText(camera);
}

// ---------------------------------------------------------------- HudCounter

HudCounter::~HudCounter() {
    // Only the counter's own events; ~HudText runs afterwards and drops the show and hide events.
    for (GEventId id : {incrementEvent, decrementEvent, resetEvent, setEvent}) UnsubscribeGameEvent(this, id);
}

void HudCounter::HandleAttributes(const CAttributePacket& packet) {
    HudText::HandleAttributes(packet);
    for (CAttributeIterator it(packet, "HudCounter"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.DataSize() == 0) continue;
        switch (c.GetCommandId()) {
        case 0:
            if (HudIsNone(c.GetString()))
                format[0] = '\0';
            else
                std::snprintf(format, sizeof format, "%.49s", c.GetString());
            break;
        // Stored for later: the current value does not change until the reset event arrives.
        case 1: resetValue = Signed(c); break;
        case 2: minimum = Signed(c); break;
        case 3: maximum = Signed(c); break;
        case 4: Resubscribe(this, &incrementEvent, c.GetString()); break;
        case 5: Resubscribe(this, &decrementEvent, c.GetString()); break;
        case 6: Resubscribe(this, &resetEvent, c.GetString()); break;
        case 7: Resubscribe(this, &setEvent, c.GetString()); break;
        default: break;
        }
    }
}

// The slots are tested in turn, so an event bound to both reset and increment gives resetValue +
// 1. Only a step is limited, and only in its own direction: a value set to 50 with maximum 10
// stays 50 until the next increment makes it 10.
void HudCounter::HandleEvent(GEventId id, void* data) {
    if (id != 0) {
        if (id == resetEvent) value = resetValue;
        if (id == incrementEvent) {
            value += 1;
            if (value > maximum) value = maximum;
        }
        if (id == decrementEvent) {
            value -= 1;
            if (value < minimum) value = minimum;
        }
        // `data` must point to at least four bytes holding the new value; null leaves the value as
        // it is.
        if (id == setEvent && data) std::memcpy(&value, data, sizeof value);
    }
    Hud::HandleEvent(id, data);
}

void HudCounter::Render(VxCamera* camera) {
    CheckCamera(camera, __LINE__);
    if (!visible) return;
    // Overwrites any text set through the HudText attributes on each visible draw.
    FormatCounter(text, sizeof text, format, value);
    DrawOwnText(camera);
}

// ---------------------------------------------------------------- HudTimer

HudTimer::HudTimer() : remaining(HudTimerRemaining) {}

// The third event needs nothing here, since its name was only turned into an id and never
// subscribed.
HudTimer::~HudTimer() {
    UnsubscribeGameEvent(this, startEvent);
    UnsubscribeGameEvent(this, stopEvent);
}

void HudTimer::HandleAttributes(const CAttributePacket& packet) {
    HudText::HandleAttributes(packet);
    for (CAttributeIterator it(packet, "HudTimer"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.DataSize() == 0) continue;
        switch (c.GetCommandId()) {
        case 1: Resubscribe(this, &startEvent, c.GetString()); break;
        case 2: Resubscribe(this, &stopEvent, c.GetString()); break;
        case 3: thirdEvent = HudIsNone(c.GetString()) ? 0 : GameEventIdFromName(c.GetString()); break;
        default: break;
        }
    }
}

void HudTimer::HandleEvents(const CMsg& msg) {
    if (msg.id != nullptr && msg.id == iMsgRunningTick.node && running) {
        // Stops at exactly 0 rather than below it. Clearing `running` keeps the time-out from
        // firing on every later tick, though another start event would fire it again.
        if (remaining > frameTime) {
            remaining -= frameTime;
        } else {
            remaining = 0.0f;
            ExitDemoTimeOut();
            running = 0;
        }
        // Written on the last tick too, so a timer created after the time-out starts at 0.
        HudTimerRemaining = remaining;
    }
    HudText::HandleEvents(msg);
}

// When one event is both start and stop, the timer ends up stopped.
void HudTimer::HandleEvent(GEventId id, void* data) {
    if (id != 0 && id == startEvent) running = 1;
    if (id != 0 && id == stopEvent) running = 0;
    Hud::HandleEvent(id, data);
}

void HudTimer::Render(VxCamera* camera) {
    CheckCamera(camera, __LINE__);
    if (!visible) return;
    // 75.5 seconds gives whole 75, minutes 1, seconds 15 and hundredths 50, shown as 01:15.50.
    const int32_t whole = int32_t(remaining);
    const int32_t minutes = int32_t(remaining / 60.0f);
    const int32_t seconds = whole % 60;
    // Also drives the blink below: 50 / 25 = 2 is even and shows the timer, 80 / 25 = 3 is odd and
    // hides it.
    const int32_t hundredths = int32_t((remaining - float(whole)) * 100.0f);
    // Under a minute the timer blinks: hidden in the second and fourth
    // quarter of every second.
    if (minutes <= 0 && ((hundredths / 25) & 1)) return;
    std::snprintf(text, sizeof text, "%02d:%02d.%02d", minutes, seconds, hundredths);
    DrawOwnText(camera);
}

}  // namespace VXS::MG::HUD
