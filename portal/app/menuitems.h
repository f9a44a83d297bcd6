// The menu's items. Every catalogue record becomes a DemoBlock: a node of
// the 3D scene holding up to five picture billboards (ItemNode) that
// cross-fade as a slideshow, bright while the item has the controller's
// focus and dim otherwise. The focused item answers the controller: Left
// and Right fly the camera to a neighbour, Square starts the credits and
// Cross the record's action (a demo, a video or a save-data download).
#pragma once
#include <string>

#include "applist.h"
#include "rendernode.h"

class BcRegister;
class LightSet;
class Message;
class Sprite;
class Transition;
class Billboard;

class ItemNode : public RenderNode {
public:
    explicit ItemNode(const char* name);
    const char* ClassName() const override { return "ItemNode"; }
    SchemeClass* GetSchemeClass() const override { return sClass; }

    // Billboards of the textures' size times s, standing on their base;
    // the reflection, when there is one, hangs upside down below.
    void SetScale(float s);
    void SetHeight(float h);
    void SetBrightness(float b);

    int locked = 0;
    BcRegister* colour = nullptr;  // "alpha"
    Sprite* main = nullptr;
    Sprite* reflection = nullptr;

    // "itemnode%": setscale, setheight, setlock.
    static void RegisterClass(SchemeContext* ctx);
    static SchemeClass* Class() { return sClass; }

private:
    static SchemeClass* sClass;
};

class DemoBlock : public RenderNode {
public:
    static constexpr int kMaxNodes = 5;
    static constexpr float kDim = 30.0f, kBright = 100.0f, kStep = 7.0f;
    static constexpr float kSlideStep = 1.0f / 240.0f;

    DemoBlock(const AppRecord& record, int index);
    ~DemoBlock() override;
    const char* ClassName() const override { return "DemoBlock"; }
    void Tick() override;
    void GotFocus() override;
    void LostFocus() override;
    void X() override;
    void Left() override;
    void Right() override;

    void SetBrightness(float b);
    // Node i's alpha for the slideshow's phase (1 always for a locked node).
    float NodeAlpha(int i) const;

    Transition* prevTransition = nullptr;
    Transition* nextTransition = nullptr;
    std::string name;  // the record's name (16 bytes at most)
    AppRecord record;
    LightSet* lightSet = nullptr;
    float brightness = kDim;
    int focused = 0;
    int index;
    BcRegister* colours[kMaxNodes] = {};
    ItemNode* nodes[kMaxNodes] = {};
    int nodeCount = 0;
    float phase = 0;
    Message* unlockMessage = nullptr;

private:
    void Move(int direction);
};

// The item's unlock text, or null (the table ends with "END").
const char* UnlockText(const char* itemName);
// Makes the item's unlock message, when it has one, and adds it to `messages`.
void AddUnlockMessage(DemoBlock* item, ElemVec* messages);
// The runtime library's random value from 0 to 1.
float MenuRandom();
