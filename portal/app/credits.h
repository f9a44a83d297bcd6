// Two text overlays of the menu. Credits scroll the disc's credits over a
// darkened screen while the user holds Square on an item; a Message is a
// boxed text that fades in while some code keeps asking for it and fades
// out shortly after it stops (the controller prompt, the unlock texts).
#pragma once
#include "rendernode.h"

class BcRegister;
class Box;
class Label;

class Credits : public RenderNode {
public:
    static constexpr float kTop = 200.0f, kLineStep = 23.0f;
    static constexpr float kWrapBelow = -1700.0f, kWrapTo = 480.0f;

    Credits();
    const char* ClassName() const override { return "Credits"; }
    void Tick() override;
    void Start() override;

    int running = 0;
    float alpha = 0;
    float showUntil = 0;
    float scroll = 0;
    int LineCount() const { return int(lines_.size()); }
    int HeadingCount() const { return headings_; }
    Label* LineLabel(int i) const { return lines_[size_t(i)]; }

private:
    Box* back_ = nullptr;
    BcRegister* colour_ = nullptr;
    std::vector<Label*> lines_;
    int headings_ = 0;
};

// The credits of the menu (gMenu.credits), when they exist.
void StartCredits();

class Message : public RenderNode {
public:
    static const char* const kControllerText;

    Message(const char* text, int lines, float y, float holdSeconds);
    const char* ClassName() const override { return "Message"; }
    void Tick() override;
    void Show();

    int shown = 0;
    float hideAt = 0;
    float holdSeconds;
    float alpha = 0;
    const char* Text() const;

private:
    Box* back_ = nullptr;
    BcRegister* colour_ = nullptr;
    Label* label_ = nullptr;
};
