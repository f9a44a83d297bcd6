/*
 * Turns a level's objective text into a linked array of objectives, moves them between inactive,
 * enabled and completed as game events arrive, and draws their texts and a use prompt on the HUD.
 * `Parse` builds the array and subscribes the manager to each objective's events. `HandleEvent`
 * changes the states and sends display requests, which come back to it as events and call `Show`.
 * A showing objective links itself to the running tick to type its text and time its display, and
 * `Render` draws what is showing. Objectives find the display settings through the static
 * `current`.
 */
#include "ObjectiveManager.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "classfactory.h"
#include "error/fatalerror.h"
#include "soundapi.h"
#include "tokenizer/tokenizer.h"
#include "vxs_utils/utils.h"
#include "vxssystem.h"
#include "vxtexture.h"

namespace VXS::MG::HUD {

CObjectiveManager* CObjectiveManager::current = nullptr;
// Scale and step of the prompt's pulsing are static, so they carry over from one manager to the
// next.
float CObjectiveManager::promptScale = 1.0f;
float CObjectiveManager::promptStep = 0.025f;

namespace {

constexpr const char* kObjectiveFile = "source/MG/event/ObjectiveManager";
constexpr uint16_t kObjectivePriority = 0x8000;
constexpr float kMinimumInterval = 0.01f;
GEventId displayCanUseId = 0;

CAttributeHandler* CreateObjectiveManager(const CAttributePacket& packet) {
    return new CObjectiveManager(packet);
}
const CClassRegistrar registerObjectives("CObjectiveManager", CreateObjectiveManager);

// A text as the objectives keep it: the characters, the terminator and a
// spare byte where the typewriter parks the character it holds back.
char* CopyText(const char* s, uint32_t* length) {
    const size_t n = std::strlen(s);
    char* out = new char[n + 2];
    std::memcpy(out, s, n);
    out[n] = '\0';
    // A zero in the spare byte means that no character is held. "ABC" is stored as A, B, C, 0, 0
    // with length 3, and the spare byte is at index 4.
    out[n + 1] = '\0';
    *length = uint32_t(n);
    return out;
}

void ReplaceText(char*& slot, uint32_t* length, const char* s) {
    // The old text is freed before the new one is copied, so `s` must not point into the slot.
    delete[] slot;
    slot = CopyText(s, length);
}

GEventId SuffixedId(const char* name, const char* suffix) {
    char full[CObjective::kNameSize + 16];
    std::snprintf(full, sizeof full, "%s%s", name, suffix);
    return GameEventIdFromName(full);
}

// The next word of the text; an empty word at a line's end and a comment
// pass over the rest of the line. False at the end of the text.
bool NextWord(const char*& cursor, char (&word)[kTokenSize]) {
    for (;;) {
        if (*cursor == '\0') return false;
        if (!ReadWord(cursor, word) || word[0] == '#') {
            SkipToNextLine(cursor);
            continue;
        }
        return true;
    }
}

// Whether the word at `at` is the first of its line.
bool FirstOnLine(const char* text, const char* at) {
    while (at > text && (at[-1] == ' ' || at[-1] == '\t')) --at;
    return at == text || at[-1] == '\n' || at[-1] == '\r';
}

bool Empty(const char* text) { return text == nullptr || text[0] == '\0'; }

}  // namespace

// ---------------------------------------------------------------- CObjective

CObjective::CObjective() { UnlinkMsg(iMsgFindEventHandler); }

CObjective::~CObjective() {
    StopTicks();
    delete[] shortText;
    delete[] longText;
    delete[] doneText;
}

void CObjective::ListenToTicks() {
    // Unlinking first means that repeated calls leave one link, not several, and time is not
    // counted twice.
    StopTicks();
    LinkMsg(iMsgRunningTick, nullptr, kObjectivePriority);
}

void CObjective::StopTicks() {
    if (IsLinked(iMsgRunningTick)) UnlinkMsg(iMsgRunningTick);
}

bool CObjective::CursorAtEnd() const {
    // A missing text or cursor counts as the end, so callers may follow a false result with a read
    // through the cursor.
    return !shortText || !shortCursor || shortCursor >= shortText + shortLength;
}

// Swaps the character at the cursor with the spare byte, which cuts the string there; a second
// call at the same place restores it. "HOLD" with the cursor at 1 becomes H, 0, L, D, 0, O and
// draws as "H". The cursor must not move while a character is held.
void CObjective::HoldCharacter() {
    if (!shortText || !shortCursor || shortCursor > shortText + shortLength) return;
    std::swap(*shortCursor, shortText[shortLength + 1]);
}

void CObjective::EndShort() {
    // The held character goes back, so the text is whole next time.
    if (shortText && shortText[shortLength + 1] != '\0') HoldCharacter();
    // The tick link is left alone here, because `Show` goes on using it for the done text. Callers
    // that are finished call `StopTicks` themselves.
    shortShowing = 0;
    shortDisplayTimer = 0.0f;
    chain = 1;
}

void CObjective::Show(bool single) {
    CObjectiveManager* m = CObjectiveManager::current;
    if (state == kObjectiveEnabled) {
        // A repeated request does not restart a text that is already being typed.
        if (shortShowing) return;
        shortShowing = 1;
        if (m) m->visible = 1;
        ListenToTicks();
        // A single request does not go on to the next objective once its text is typed.
        chain = single ? 0 : 1;
        typeTimer = 0.0f;
        if (shortText) {
            // The cursor starts behind the first letter, so that letter shows at once. An empty
            // text starts at its end with nothing to hold.
            shortCursor = shortLength > 0 ? shortText + 1 : shortText;
            if (shortLength > 0) HoldCharacter();
        }
    } else if (state == kObjectiveCompleted) {
        if (doneShowing) return;
        doneShowing = 1;
        doneDisplayTimer = 0.0f;
        if (m) m->visible = 1;
        // A short text still on screen gives way to the done text and its tick link is taken over;
        // otherwise a new link is made.
        if (shortShowing)
            EndShort();
        else
            ListenToTicks();
    }
}

void CObjective::Deactivate() {
    if (state == kObjectiveInactive) return;
    state = kObjectiveInactive;
    // Puts back a held character, so the text is whole if the objective is enabled again.
    EndShort();
    doneShowing = 0;
    doneDisplayTimer = 0.0f;
    StopTicks();
}

void CObjective::TypewriterTick(float dt) {
    CObjectiveManager* m = CObjectiveManager::current;
    // Without a manager the text is typed, at 0.08 seconds a character.
    const uint32_t mode = m ? m->enabledDisplayMode : 1;
    const float interval = m ? m->characterInterval : 0.08f;
    if (mode == 0) {
        // Whole at once; then it stays for the display time like a typed one.
        if (shortText[shortLength + 1] != '\0') HoldCharacter();
        shortCursor = shortText + shortLength;
    } else if (!CursorAtEnd()) {
        typeTimer += dt;
        if (typeTimer > interval) {
            // The timer restarts from zero and drops the excess, so at most one step is made in a
            // tick. With an interval of 0.08 and ticks of 0.03 a step comes on every third tick.
            typeTimer = 0.0f;
            // Restore, advance, then hold again, in this order, since the swap works at the
            // cursor. In "GO UP" with O held, the step restores O, passes over the space and holds
            // U, so "GO " is drawn. At the end nothing is held and the text is whole.
            HoldCharacter();
            ++shortCursor;
            while (!CursorAtEnd() && *shortCursor == ' ') ++shortCursor;
            if (!CursorAtEnd()) HoldCharacter();
        }
    }
    // With time passing, the timer is exactly zero here only after a step, so the beep marks each
    // new character but the last, where the cursor is at the end.
    if (mode != 0 && typeTimer == 0.0f && !CursorAtEnd())
        Sound::PlayByNameWithProperty("AirstrikeSingleBeep 2", nullptr, 3, 0, 0.5f);
    if (mode != 0 && chain && CursorAtEnd()) {
        // Cleared first, so the following enabled objective is started once and not on every tick
        // of the display time. It is shown with chaining on and so passes the turn along the list.
        chain = 0;
        for (CObjective* o = next; o; o = o->next) {
            if (o->state == kObjectiveEnabled) {
                o->Show(false);
                break;
            }
        }
    }
}

void CObjective::HandleEvents(const CMsg& msg) {
    if (msg.id == nullptr || msg.id != iMsgRunningTick.node) return;
    CObjectiveManager* m = CObjectiveManager::current;
    const float displayTime = m ? m->displayTime : 2.0f;
    const float dt = frameTime;
    if (shortShowing) {
        // Leaving here on a missing or empty text is what lets `TypewriterTick` index the text
        // without a null test.
        if (Empty(shortText)) {
            EndShort();
            StopTicks();
            return;
        }
        TypewriterTick(dt);
        // The display time begins only when the whole text is out, so long texts stay readable as
        // long as short ones.
        if (CursorAtEnd()) shortDisplayTimer += dt;
        if (shortDisplayTimer > displayTime) {
            EndShort();
            StopTicks();
        }
    } else if (doneShowing) {
        if (Empty(doneText)) {
            doneShowing = 0;
            doneDisplayTimer = 0.0f;
            StopTicks();
            return;
        }
        doneDisplayTimer += dt;
        if (doneDisplayTimer > displayTime) {
            doneShowing = 0;
            doneDisplayTimer = 0.0f;
            StopTicks();
        }
    } else {
        // `EnableObjective` links the tick even when no text came up; such an objective drops the
        // link here.
        StopTicks();
    }
}

// ---------------------------------------------------------------- CObjectiveManager

CObjectiveManager::CObjectiveManager(const CAttributePacket& packet) {
    HudFontAcquire(font);
    buttonTexture = VxTextureRead("PSX_Butn", nullptr);
    LinkMsg(iMsgSetPausedMode, nullptr, kObjectivePriority);
    LinkMsg(iMsgSetRunningMode, nullptr, kObjectivePriority);
    completedEvent = SubscribeGameEventByName(this, "iMsgCompletedObjectives");
    enabledEvent = SubscribeGameEventByName(this, "iMsgEnabledObjectives");
    heroDeadEvent = SubscribeGameEventByName(this, "HeroIsDead");
    // This event is only sent by the manager, so its id is looked up without a subscription.
    endOfLevelEvent = GameEventIdFromName("iMsgEndOfLevel");
    displayCanUseId = SubscribeGameEventByName(this, "DisplayCanUse");
    if (const char* text = static_cast<const char*>(FindNthPacketResource(packet, "vxID_TEXTFILE", 0)))
        Parse(text);
}

void CObjectiveManager::Parse(const char* text) {
    // Count the lines that begin an objective.
    uint32_t count = 0;
    const char* first = nullptr;
    char word[kTokenSize];
    for (const char* line = text; *line != '\0';) {
        // Reads through a copy of the pointer, so that `line` still stands at the line's start
        // when it is kept as `first` or moved on.
        const char* at = line;
        if (ReadWord(at, word) && std::strcmp(word, "-objective") == 0) {
            if (!first) first = line;
            ++count;
        }
        SkipToNextLine(line);
    }
    // A text without objectives leaves `current` as it was and makes no array.
    if (count == 0) return;
    objectiveCount = count;
    objectives = new CObjective[count];
    current = this;

    const char* cursor = first;
    CObjective* o = nullptr;
    int32_t index = -1;
    while (NextWord(cursor, word)) {
        if (std::strcmp(word, "-objective") == 0) {
            // Objectives begin at the start of a line, as they were counted:
            // a "-objective" inside a line is passed over with its name.
            if (!FirstOnLine(text, cursor - std::strlen(word)) || uint32_t(index + 1) >= count) {
                ReadWord(cursor, word);
                // Clearing `o` makes the options that follow be skipped, so they do not overwrite
                // the objective before.
                o = nullptr;
                continue;
            }
            o = &objectives[++index];
            if (!ReadWord(cursor, word)) word[0] = '\0';
            std::snprintf(o->name, sizeof o->name, "%s", word);
            // The events follow from the name: "bridge" listens to "bridge_start",
            // "bridge_complete", "bridge_enable" and "bridge_disable". A missing name leaves the
            // bare suffixes.
            o->startEvent = SuffixedId(o->name, "_start");
            o->completeEvent = SuffixedId(o->name, "_complete");
            o->enableEvent = SuffixedId(o->name, "_enable");
            o->disableEvent = SuffixedId(o->name, "_disable");
            continue;
        }
        if (!o) continue;
        if (std::strcmp(word, "-shorttext") == 0 || std::strcmp(word, "-longtext") == 0 ||
            std::strcmp(word, "-donetext") == 0) {
            // The letter after the dash tells the three options apart: s, l or d. It is taken
            // before the value is read.
            const char kind = word[1];
            char value[kTokenSize];
            if (!ReadString(cursor, value)) value[0] = '\0';
            // Left in place, the closing quote would be read as part of the next word.
            if (*cursor == '"') ++cursor;  // past the closing quote
            if (kind == 's') ReplaceText(o->shortText, &o->shortLength, value);
            if (kind == 'l') ReplaceText(o->longText, &o->longLength, value);
            if (kind == 'd') ReplaceText(o->doneText, &o->doneLength, value);
        } else if (std::strcmp(word, "-enabled") == 0) {
            o->state = kObjectiveEnabled;
        } else if (std::strcmp(word, "-endlevel") == 0) {
            o->endLevel = 1;
        } else if (std::strcmp(word, "-optional") == 0) {
            o->optional = 1;
        } else if (std::strcmp(word, "-overrideC") == 0 || std::strcmp(word, "-overrideD") == 0) {
            // Index 9 is the last letter of "-overrideC" and "-overrideD". It must be read before
            // `word` is overwritten with the event's name.
            const bool complete = word[9] == 'C';
            if (ReadWord(cursor, word))
                (complete ? o->completeEvent : o->disableEvent) = GameEventIdFromName(word);
        } else if (std::strcmp(word, "-trigger") == 0) {
            // "-trigger gate" keeps the id of "gate_enable", the event that enables the objective
            // named gate, so completing this one starts that one.
            if (ReadWord(cursor, word)) o->triggerEvent = SuffixedId(word, "_enable");
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        objectives[i].previous = i > 0 ? &objectives[i - 1] : nullptr;
        objectives[i].next = i + 1 < count ? &objectives[i + 1] : nullptr;
        // If several objectives carry "-endlevel", the last one is used.
        if (objectives[i].endLevel) endLevelObjective = &objectives[i];
        // Subscribed only after the whole text is read, when the overrides have set the final ids.
        for (GEventId id : {objectives[i].startEvent, objectives[i].completeEvent, objectives[i].enableEvent,
                            objectives[i].disableEvent})
            SubscribeGameEvent(this, id);
    }
}

CObjectiveManager::~CObjectiveManager() {
    UnsubscribeGameEvent(this, completedEvent);
    UnsubscribeGameEvent(this, enabledEvent);
    UnsubscribeGameEvent(this, heroDeadEvent);
    UnsubscribeGameEvent(this, displayCanUseId);
    UnlinkMsg(iMsgSetPausedMode);
    UnlinkMsg(iMsgSetRunningMode);
    // The ids are stored in the objectives, so the subscriptions must go before the array is
    // deleted.
    for (uint32_t i = 0; i < objectiveCount; ++i)
        for (GEventId id : {objectives[i].startEvent, objectives[i].completeEvent, objectives[i].enableEvent,
                            objectives[i].disableEvent})
            UnsubscribeGameEvent(this, id);
    delete[] objectives;
    // A newer manager may have made itself current, and its pointer must survive this one.
    if (current == this) current = nullptr;
    if (buttonTexture) VxTextureDestroy(buttonTexture);
    if (highlightTexture) VxTextureDestroy(highlightTexture);
    HudFontRelease(font);
}

void CObjectiveManager::HandleAttributes(const CAttributePacket& packet) {
    Hud::HandleAttributes(packet);
    for (CAttributeIterator it(packet, "CObjectiveManager"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.DataSize() == 0) continue;
        switch (c.GetCommandId()) {
        case 1: HudReadTexture(highlightTexture, c.GetString()); break;
        case 2: highlightAdvance = HudCommandReal(c); break;
        case 3: lineHeight = HudCommandReal(c); break;
        case 4: objectiveSpacing = HudCommandReal(c); break;
        case 5: doneOffset = HudCommandReal(c); break;
        case 6: pulse = c.DataSize() >= 4 ? c.GetWord() : 0; break;
        case 7: {
            const float v = HudCommandReal(c);
            // NaN passes the lower-bound test, so it is checked apart: no timer compares greater
            // than NaN, and typing would never advance.
            characterInterval = v < kMinimumInterval || std::isnan(v) ? kMinimumInterval : v;
            break;
        }
        case 8: displayTime = HudCommandReal(c); break;
        case 9:
            ResubscribeGameEventByName(this, &enabledEvent, HudIsNone(c.GetString()) ? "" : c.GetString());
            break;
        case 10:
            ResubscribeGameEventByName(this, &completedEvent, HudIsNone(c.GetString()) ? "" : c.GetString());
            break;
        default: break;
        }
    }
}

// Null becomes -1, which in a display request means no particular objective.
int32_t CObjectiveManager::IndexOf(const CObjective* o) const { return o ? int32_t(o - objectives) : -1; }

void CObjectiveManager::Send(GEventId id, uint32_t mode, int32_t index) {
    // The request lives on this stack frame, so a receiver has to copy what it needs during the
    // send, as `HandleEvent` does.
    ObjectiveDisplayRequest r{mode, index};
    SendGameEvent(id, &r);
}

bool CObjectiveManager::EndConditionHolds() const {
    for (uint32_t i = 0; i < objectiveCount; ++i) {
        const CObjective& o = objectives[i];
        // The end objective is left out, as it can only be finished once this holds; optional ones
        // never block the end.
        if (&o != endLevelObjective && !o.optional && o.state != kObjectiveCompleted) return false;
    }
    return true;
}

void CObjectiveManager::CompleteEvent(uint32_t index) {
    CObjective& o = objectives[index];
    const bool isEnd = &o == endLevelObjective;
    // The end objective passes in any state, because its event may arrive before the others are
    // done and is answered further down.
    if (o.state != kObjectiveEnabled && !isEnd) return;
    if (!isEnd) {
        // The state changes before the request is sent, since `Show` picks the done text by it.
        o.state = kObjectiveCompleted;
        Send(completedEvent, 0, int32_t(index));
        if (o.triggerEvent) SendGameEvent(o.triggerEvent, nullptr);
    }
    if (!endLevelReached && EndConditionHolds()) {
        // Reached when all required objectives are completed but the text marked none with
        // "-endlevel".
        if (!endLevelObjective) FatalError(kObjectiveFile, __LINE__, "Bad end level condition");
        endLevelReached = 1;
        // An end objective already enabled only has to be shown. An inactive one is sent its
        // enable event, which returns through `HandleEvent` to `EnableObjective`.
        if (endLevelObjective->state == kObjectiveEnabled)
            Send(enabledEvent, 1, IndexOf(endLevelObjective));
        else
            SendGameEvent(endLevelObjective->enableEvent, nullptr);
    }
    if (isEnd) {
        // The condition was tested just above, so one event can both reach the end and finish the
        // level. If it came too early, the player is shown the first objective still enabled
        // instead.
        if (endLevelReached) {
            if (o.shortShowing) o.EndShort();
            o.state = kObjectiveCompleted;
            SendGameEvent(endOfLevelEvent, nullptr);
        } else {
            Send(enabledEvent, 1, -1);
        }
    }
}

void CObjectiveManager::EnableObjective(uint32_t index) {
    CObjective& o = objectives[index];
    // Set before the request, because the display code passes over objectives that are not
    // enabled.
    o.state = kObjectiveEnabled;
    Send(enabledEvent, 1, int32_t(index));
    SendGameEvent(o.startEvent, nullptr);
    // The request may already have linked the tick through `Show`, and a second link would run the
    // typing twice as fast.
    if (o.IsLinked(iMsgRunningTick)) o.UnlinkMsg(iMsgRunningTick);
    o.LinkMsg(iMsgRunningTick, nullptr, kObjectivePriority);
}

void CObjectiveManager::HandleEvent(GEventId id, void* data) {
    Hud::HandleEvent(id, data);
    if (id == 0) return;
    if (id == enabledEvent || id == completedEvent) {
        // A request names an objective by its index: one the manager does
        // not have is taken as none.
        if (!data) return;
        ObjectiveDisplayRequest r;
        std::memcpy(&r, data, sizeof r);
        const bool known = r.index >= 0 && uint32_t(r.index) < objectiveCount;
        if (id == enabledEvent) {
            enabledDisplayMode = r.mode;
            // A valid index shows that objective alone. An unknown or not enabled one falls
            // through to the list below.
            if (r.index != -1 && known && objectives[r.index].IsEnabled()) {
                objectives[r.index].Show(true);
                return;
            }
            for (uint32_t i = 0; i < objectiveCount; ++i) {
                if (!objectives[i].IsEnabled()) continue;
                objectives[i].Show(false);
                // In mode 0 all enabled objectives come up together. In other modes only the first
                // does, and its chaining brings up the rest one by one.
                if (r.mode != 0) break;
            }
        } else {
            completedDisplayMode = r.mode;
            if (r.index != -1) {
                // Unlike the enabled request, an unknown index shows nothing here; only -1 shows
                // all the completed ones.
                if (known) objectives[r.index].Show(true);
                return;
            }
            for (uint32_t i = 0; i < objectiveCount; ++i)
                if (objectives[i].IsCompleted()) objectives[i].Show(false);
        }
        return;
    }
    if (id == heroDeadEvent) {
        for (uint32_t i = 0; i < objectiveCount; ++i) objectives[i].Deactivate();
        promptActive = 0;
        promptTicks = 0;
        // Without this a later use event would bring the prompt back after the hero's death.
        UnsubscribeGameEvent(this, displayCanUseId);
        return;
    }
    if (id == displayCanUseId) {
        if (!data) return;
        float p[3];
        std::memcpy(p, data, sizeof p);
        promptPosition = {p[0], p[1] + 20.0f, p[2]};
        // Every new event restarts the prompt's life, so it stays up as long as events keep
        // coming.
        promptTicks = 0;
        promptActive = 1;
        return;
    }
    // The loop does not stop at a match, because overrides can give several objectives the same
    // event. Each objective takes at most one action for it.
    for (uint32_t i = 0; i < objectiveCount; ++i) {
        CObjective& o = objectives[i];
        if (id == o.completeEvent) {
            CompleteEvent(i);
        } else if (id == o.enableEvent && o.state == kObjectiveInactive) {
            EnableObjective(i);
        } else if (id == o.disableEvent && o.state == kObjectiveEnabled) {
            o.Deactivate();
        }
    }
}

void CObjectiveManager::HandleEvents(const CMsg& msg) {
    if (msg.id != nullptr) {
        if (msg.id == iMsgSetPausedMode.node) paused = 1;
        if (msg.id == iMsgSetRunningMode.node) paused = 0;
        if (msg.id == iMsgRunningTick.node) {
            if (pulse) {
                pulseTimer += frameTime;
                // The timer runs over two seconds and the value rises and falls with it: 0.25
                // gives 0.25, and 1.5 gives 0.5.
                if (pulseTimer > 2.0f) pulseTimer = 0.0f;
                pulseValue = pulseTimer < 1.0f ? pulseTimer : 2.0f - pulseTimer;
            }
            if (promptActive && ++promptTicks > kPromptTicks) {
                promptTicks = 0;
                promptActive = 0;
            }
        }
    }
    Hud::HandleEvents(msg);
}

void CObjectiveManager::Render(VxCamera* camera) {
    if (!camera) FatalError(kObjectiveFile, __LINE__, "NO HUD CAMERA");
    if (visible && !paused) {
        // Cleared and then set again by any objective still displaying, so the scan stops by
        // itself until `Show` sets it. A pause leaves it set, and the texts return afterwards.
        visible = 0;
        HudPen pen = offset;
        // The enabled and the done texts stack apart: a count of texts and
        // of line feeds for each.
        uint32_t texts[2] = {0, 0}, feeds[2] = {0, 0};
        for (uint32_t i = 0; i < objectiveCount; ++i) {
            const CObjective& o = objectives[i];
            if (o.state == kObjectiveInactive || !o.IsDisplaying()) continue;
            visible = 1;
            const bool done = o.state == kObjectiveCompleted;
            const char* text = done ? o.doneText : o.shortText;
            if (Empty(text)) continue;
            const int section = done ? 1 : 0;
            HudPen at = position;
            // A text is moved down by the texts above it and by their line feeds. After one text
            // with a single feed, the next lies one `objectiveSpacing` plus one scaled
            // `lineHeight` lower.
            at.y += float(texts[section]) * objectiveSpacing +
                    float(feeds[section]) * lineHeight * scale * pen.scale + (done ? doneOffset : 0.0f);
            for (const char* c = text; *c; ++c) feeds[section] += *c == '\n' ? 1u : 0u;
            ++texts[section];
            if (pulse && highlightTexture)
                DrawWordGlow(camera, highlightTexture, text, at, offset, scale, pulseValue, red, green, blue,
                             {highlightAdvance, lineHeight});
            // The pulse never fades a text out: with an alpha of 128 it moves between 64 and 128.
            const int a = pulse ? int(float(alpha) * (0.5f + 0.5f * pulseValue)) : alpha;
            DrawText(font, buttonTexture, text, camera, at, pen, scale, red, green, blue, a, srcBlend,
                     dstBlend);
        }
    }
    if (promptActive && !paused) {
        VxV3d view{};
        if (ProjectToViewWindow(&view, &promptPosition)) {
            const HudPen at{view.x * kHudWidth, view.y * kHudHeight, position.z, 0.0f};
            // The scale moves by one step for each drawn frame, not by time. At a limit it is
            // clamped and the step changes sign, so the next frame moves back inside.
            const float s = promptScale + promptStep;
            if (s >= kPromptUpper) {
                promptScale = kPromptUpper;
                promptStep = -promptStep;
            } else if (s <= kPromptLower) {
                promptScale = kPromptLower;
                promptStep = -promptStep;
            } else {
                promptScale = s;
            }
            // The member is changed for this icon only and put back, so other drawing keeps its
            // own alignment.
            const uint32_t savedCentred = centred;
            centred = 1;
            DrawIcon(0, camera, buttonTexture, at, offset, scale * promptScale, 255, 255, 255, kPromptAlpha,
                     srcBlend, dstBlend);
            centred = savedCentred;
        }
    } else if (!promptActive && !paused) {
        // A new prompt starts from the smallest size. During a pause the scale is left alone, so a
        // prompt still active resumes where it stopped.
        promptScale = kPromptLower;
    }
}

}  // namespace VXS::MG::HUD
