// "CObjectiveManager": the level's mission objectives, read from the
// packet's text resource, run as a small state machine on game events, and
// shown on the HUD: an enabled objective's short text typed out character
// by character with a beep each, stacked under the texts already shown, a
// completed objective's done text, and the use prompt (a pulsing button
// icon) over the point a usable object names with "DisplayCanUse". When
// every needed objective is completed, the "-endlevel" objective is
// enabled; completing it wins the level ("iMsgEndOfLevel").
//
// Objective text, word by word ("#" starts a comment to the line's end):
//   -objective NAME     begins an objective (its events NAME_start,
//                       NAME_complete, NAME_enable, NAME_disable)
//   -shorttext "..."    shown when enabled     -longtext "..."  kept
//   -donetext "..."     shown when completed   -enabled  starts enabled
//   -endlevel           the end-of-level objective
//   -optional           not needed to finish the level
//   -overrideC EVENT    completes on EVENT     -overrideD EVENT  disables on EVENT
//   -trigger NAME       on completion sends NAME_enable
//
// Scope "CObjectiveManager": 1 str highlight texture; 2 f32 highlight
// advance; 3 f32 line height; 4 f32 objective spacing; 5 f32 done offset;
// 6 u32 pulse; 7 f32 character interval (at least 0.01); 8 f32 display
// time; 9 str enabled event's name; 10 str completed event's name.
#pragma once

#include <cstdint>

#include "MG/hud/hud.h"
#include "syscommands.h"
#include "vxcamera.h"

namespace VXS::MG::HUD {

class CObjectiveManager;

// The data of "iMsgEnabledObjectives" and "iMsgCompletedObjectives".
struct ObjectiveDisplayRequest {
    uint32_t mode;  // 1: typed out, one after another
    int32_t index;  // -1: all
};

enum ObjectiveState : uint32_t { kObjectiveInactive = 0, kObjectiveEnabled = 1, kObjectiveCompleted = 2 };

class CObjective : public CEventHandler {
public:
    static constexpr int kNameSize = 128;

    CObjective();
    ~CObjective() override;
    void HandleEvents(const CMsg& msg) override;

    bool IsEnabled() const { return state == kObjectiveEnabled; }
    bool IsCompleted() const { return state == kObjectiveCompleted; }
    bool IsDisplaying() const { return shortShowing || doneShowing; }
    // Starts showing the short text (enabled) or the done text (completed).
    void Show(bool single);
    // Back to inactive, every display stopped.
    void Deactivate();
    // Ends the short text's display, its held character put back.
    void EndShort();
    // Whether the typewriter has reached the short text's end.
    bool CursorAtEnd() const;

    char name[kNameSize] = {};
    char* shortText = nullptr;
    char* shortCursor = nullptr;
    uint32_t shortLength = 0;
    char* longText = nullptr;
    uint32_t longLength = 0;
    char* doneText = nullptr;
    uint32_t doneLength = 0;
    uint32_t state = kObjectiveInactive;
    GEventId startEvent = 0, completeEvent = 0, enableEvent = 0, disableEvent = 0;
    GEventId triggerEvent = 0;
    uint32_t endLevel = 0;
    uint32_t optional = 0;
    CObjective* next = nullptr;
    CObjective* previous = nullptr;
    uint32_t shortShowing = 0;
    float typeTimer = 0.0f;
    float shortDisplayTimer = 0.0f;
    uint32_t doneShowing = 0;
    float doneDisplayTimer = 0.0f;
    uint32_t chain = 1;

private:
    void ListenToTicks();
    void StopTicks();
    void HoldCharacter();  // swaps the character at the cursor and the parking byte
    void TypewriterTick(float dt);
};

class CObjectiveManager : public Hud, public CSystemCommands {
public:
    explicit CObjectiveManager(const CAttributePacket& packet);
    ~CObjectiveManager() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;
    void HandleEvent(GEventId id, void* data) override;
    void Render(VxCamera* camera) override;

    // The manager made last (null when none); the objectives read their
    // display settings from it.
    static CObjectiveManager* current;

    // The use prompt's scale, shared by every manager: it bounces between
    // the bounds by the step each drawn frame.
    static float promptScale;
    static float promptStep;
    static constexpr float kPromptLower = 1.2f;
    static constexpr float kPromptUpper = 1.8f;
    static constexpr int kPromptAlpha = 150;
    static constexpr uint32_t kPromptTicks = 15;

    uint32_t objectiveCount = 0;
    CObjective* objectives = nullptr;
    CObjective* endLevelObjective = nullptr;
    uint32_t endLevelReached = 0;
    GEventId completedEvent = 0, enabledEvent = 0, endOfLevelEvent = 0, heroDeadEvent = 0;
    uint32_t enabledDisplayMode = 0;
    uint32_t completedDisplayMode = 0;

    float characterInterval = 0.08f;
    float highlightAdvance = 32.0f;
    float lineHeight = 64.0f;
    float objectiveSpacing = 0.0f;
    float doneOffset = 0.0f;
    float displayTime = 2.0f;
    uint32_t pulse = 0;
    float pulseTimer = 0.0f;
    float pulseValue = 0.0f;
    HudFont font;
    VxTexture* buttonTexture = nullptr;
    VxTexture* highlightTexture = nullptr;
    uint32_t paused = 0;
    uint32_t promptActive = 0;
    uint32_t promptTicks = 0;
    VxV3d promptPosition{};

private:
    void Parse(const char* text);
    void CompleteEvent(uint32_t index);
    void EnableObjective(uint32_t index);
    bool EndConditionHolds() const;
    void Send(GEventId id, uint32_t mode, int32_t index);
    int32_t IndexOf(const CObjective* o) const;
};

}  // namespace VXS::MG::HUD
