// Two nodes that dress the moving menu. Blend adds the previous frame,
// scaled by an alpha, onto the new one while the camera flies, so that a
// move leaves a trail. NHud is the flat overlay: title, top bar, the
// current item's action label with the Cross glyph, blinking arrows, the
// faces of the current item and its neighbours and the current item's
// logo, faded and blinked as the user moves and settles.
#pragma once
#include <cstdint>

#include "ps2/gs_regs.h"
#include "rendernode.h"
#include "vupacket.h"

class BcRegister;
class Sprite;

class Blend : public RenderNode {
public:
    // ALPHA_1: source x source alpha / 128 + destination.
    static constexpr uint64_t kAdditive = 0x48;
    static constexpr int kQwords = 17;  // GIF tag and 16 register writes

    explicit Blend(const char* name = "Blender");
    const char* ClassName() const override { return "Blend"; }
    void Draw(Renderer* r) override;
    // The packet that reads frame buffer `buffer` (0 or 1) with the vertex
    // colour of the current alpha.
    const Qword* Packet(int buffer);

    int alpha = 0;  // 0 to 128
    uint32_t frameTbp[2] = {};

private:
    void Build(int buffer);
    Qword packets_[2][kQwords];
};

class NHud : public RenderNode {
public:
    enum Phase : int { kSteady = 0, kMoving = 1, kWaiting = 2, kSettling = 3 };
    static constexpr float kBlinkSeconds = 2.0f;

    // The names of the items come from the catalogue (gMenu.apps); none
    // leaves the faces and logo on "BOGUS".
    NHud(int current, int left, int right);
    const char* ClassName() const override { return "NHud"; }
    void Tick() override;

    void MoveTo(int current, int left, int right, int direction);
    void Retarget(int current, int left, int right);
    void Settle();

    int downloading = 0;
    float visibility = 1.0f;
    int phase = kWaiting;
    float windowStart = 0, windowEnd = 0;
    float moveStart = 0, moveEnd = 0;
    int current = 0, left = 0, right = 0, direction = 0;

    // The fading elements and their colours (alpha in w).
    enum Element : int {
        kArrowsLeft,
        kArrowsRight,
        kBacking,
        kFace,
        kFaceLeft,
        kFaceRight,
        kLabel,
        kBar,
        kLogo,
        kElementCount
    };
    BcRegister* colour[kElementCount] = {};
    float Alpha(int element) const;

private:
    void SetAlpha(int element, float a);
    void ShowFace(int element, int item);
    void ShowLabel();
    Sprite* face_[3] = {};
    Sprite* logo_ = nullptr;
    RenderNode* play_ = nullptr;
    RenderNode* group_ = nullptr;
    Sprite* label_ = nullptr;
    Sprite* glyph_ = nullptr;
};
