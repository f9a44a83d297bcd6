/*
 * Builds and runs the menu's two overlay nodes. Blend keeps a ready GS packet for each frame
 * buffer and, when drawn, patches the alpha into one and copies it into the renderer's packet.
 * NHud builds its sprites once and then moves through phases: MoveTo starts kMoving, which Tick
 * ends in kWaiting; Settle starts kSettling, which Tick ends in kSteady. Tick writes the alphas
 * through colour[], while Retarget and Settle choose the textures.
 */
#include "blendhud.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "applist.h"
#include "display.h"
#include "gssettings.h"
#include "maps.h"
#include "menulinks.h"
#include "procs.h"
#include "renderer.h"
#include "resman.h"
#include "sprites.h"
#include "transforms.h"
#include "util.h"

namespace gs = ps2::gs;

// ---- Blend --------------------------------------------------------------------

namespace {

constexpr int kScreenW = 640, kScreenH = 480;
constexpr uint32_t kTexels = 10;  // 1024 x 1024: log2 of the side
constexpr int kColourAt = 5;      // first vertex colour write

void Put(Qword& q, uint64_t value, uint64_t reg) {
    q = Qword{{uint32_t(value), uint32_t(value >> 32), uint32_t(reg), uint32_t(reg >> 32)}};
}

}  // namespace

// Displays() must already hold its frame buffers: their addresses are baked into both packets
// here, and Packet() later rewrites only the vertex colours.
Blend::Blend(const char* name) : RenderNode(name) {
    AddSetting(new GsRegister(GsRegister::kAlpha1, kAdditive));
    frameTbp[0] = Displays().frameBuffer[0];
    frameTbp[1] = Displays().frameBuffer[1];
    Build(0);
    Build(1);
    SetFlag(FLAG_VISIBLE, false);
}

void Blend::Build(int buffer) {
    Qword* q = packets_[buffer];
    const uint64_t tag = gs::GifTag(kQwords - 1, true, gs::kGifPacked, 1);
    q[0] = Qword{{uint32_t(tag), uint32_t(tag >> 32), uint32_t(gs::kGifAd), 0}};
    // The GS drew this texture itself, so texels cached earlier must be dropped before it is
    // sampled.
    Put(q[1], 0, gs::reg::TEXFLUSH);
    // The other buffer, read as a 24-bit texture: colour only, so the alpha
    // comes from the vertex.
    Put(q[2], gs::Tex0(frameTbp[buffer ^ 1], kScreenW / 64, 0x01, kTexels, kTexels, 0, gs::kTfxModulate),
        gs::reg::TEX0_1);
    Put(q[3], gs::Clamp(0, 0, 0, 0, 0, 0), gs::reg::CLAMP_1);
    Put(q[4], gs::Prim(gs::kPrimTriangleStrip, gs::kPrimTme | gs::kPrimAbe | gs::kPrimFst), gs::reg::PRIM);
    const uint32_t ox = DrawOffsetX(), oy = DrawOffsetY();
    // The corners come as (0,0), (640,0), (0,480), (640,480), as a two-triangle strip needs. XYZ2
    // goes last because writing it submits the vertex with the colour and UV set so far. Units are
    // sixteenths, and the extra 8 aims at the texel centre: x = 640 gives U 10248.
    for (int v = 0; v < 4; ++v) {
        const uint32_t x = (v & 1) ? kScreenW : 0, y = (v & 2) ? kScreenH : 0;
        Put(q[kColourAt + 3 * v], gs::Rgbaq(0x80, 0x80, 0x80, 0), gs::reg::RGBAQ);
        Put(q[kColourAt + 3 * v + 1], gs::Uv(x * 16 + 8, y * 16 + 8), gs::reg::UV);
        Put(q[kColourAt + 3 * v + 2], gs::Xyz(ox + x * 16, oy + y * 16, 0), gs::reg::XYZ2);
    }
}

// Packet n samples frame buffer n ^ 1. Colour 0x80 leaves the texel as it is, and alpha 64 adds
// half of it. The result points into the node, so the next call for the same buffer changes it.
const Qword* Blend::Packet(int buffer) {
    Qword* q = packets_[buffer & 1];
    for (int v = 0; v < 4; ++v)
        Put(q[kColourAt + 3 * v], gs::Rgbaq(0x80, 0x80, 0x80, uint32_t(alpha)), gs::reg::RGBAQ);
    return q;
}

void Blend::Draw(Renderer* r) {
    // The packet draws inside the node's settings, as a sprite draws inside
    // its own: the additive ALPHA_1 holds while it is drawn.
    ApplySettings(r);
    // This frame's packet goes to the GS after the next flip, when today's
    // front buffer becomes the one drawn into: read the other, which then
    // holds the frame on screen.
    const int drawn = GetFrontBufferIndex();
    const Qword* src = Packet(drawn);
    VuPacket* p = r->Packet();
    p->EndBatch();
    p->OpenBlock();
    Qword* q = p->Reserve(1 + kQwords);
    q[0] = Qword{{Vu1CmdGifKick, kQwords, 0, 0}};
    std::memcpy(q + 1, src, sizeof(Qword) * kQwords);
    ElemVec::Draw(r);
    RestoreSettings(r);
}

// ---- NHud ---------------------------------------------------------------------

namespace {

MapRes* HudMap(const char* name, const char* group = nullptr) {
    ResMan* rm = ResMan::Instance();
    if (!rm) return nullptr;
    return group ? rm->GetMapInGroup(NameHash(name), group) : rm->GetMap(NameHash(name));
}

// The item's name (catalogue names fill 16 bytes and may have no NUL).
std::string ItemName(int index) {
    const AppRecord* r = gMenu.apps ? gMenu.apps->At(index) : nullptr;
    return r ? std::string(AppName(*r)) : std::string("BOGUS");
}

int ItemType(int index) {
    const AppRecord* r = gMenu.apps ? gMenu.apps->At(index) : nullptr;
    return r ? int(r->type) : 0;
}

Sprite* HudSprite(ElemVec* parent, const char* name, MapRes* map, float x, float y) {
    auto* s = new Sprite(map, name);
    s->GetSprt()->SetLoc(x, y, 0);
    parent->Add(s);
    return s;
}

BcRegister* Colour(RenderNode* node, const char* name = nullptr) {
    return static_cast<BcRegister*>(
        node->AddSetting(new BcRegister(BcRegister::kColorScale, name, 1, 1, 1, 1)));
}

}  // namespace

NHud::NHud(int cur, int l, int r) : RenderNode("HUD"), current(cur), left(l), right(r) {
    const float now = GetTimeSeconds();
    windowStart = now;
    windowEnd = now + kBlinkSeconds;
    HudSprite(this, "obrextitle", HudMap("obrex"), 23, 437);
    Sprite* bar = HudSprite(this, "barsprite", HudMap("bar"), 0, 45);
    bar->GetSprt()->SetSize(640, 45);
    colour[kBar] = Colour(bar);
    logo_ = HudSprite(this, "logosprite", HudMap("BOGUS", "logos"), 320, 66);
    colour[kLogo] = Colour(logo_);

    group_ = new RenderNode();
    auto* shift = new class Transform();
    shift->local.SetTranslation(0, 30, 0);
    // Nodes under group_ are moved by 30 in y: a face placed at 346 lands at 376. Title, bar and
    // logo stay outside.
    group_->AddSetting(shift);
    Add(group_);
    play_ = new RenderNode("playXXX");
    colour[kLabel] = Colour(play_, "playalpha");
    group_->Add(play_);
    const char* blinkNames[2] = {"blink0", "blink1"};
    const char* arrowNames[2][2] = {{"arrowsLeft", "arrowsLt"}, {"arrowsRight", "arrowsRt"}};
    for (int i = 0; i < 2; ++i) {
        auto* blink = new RenderNode(blinkNames[i]);
        // This index, and kFace + i below, rely on the order of Element: left arrows before right,
        // then current, left and right face in a row.
        colour[kArrowsLeft + i] = Colour(blink);
        group_->Add(blink);
        HudSprite(blink, arrowNames[i][0], HudMap(arrowNames[i][1]), 436, 359);
    }
    auto* faces = new RenderNode("faces");
    group_->Add(faces);
    colour[kBacking] = Colour(HudSprite(faces, "facebacking", HudMap("backing", "faces"), 478, 346));
    const char* faceNames[3] = {"facesprite", "facesprite0", "facesprite1"};
    for (int i = 0; i < 3; ++i) {
        face_[i] = HudSprite(faces, faceNames[i], HudMap("BOGUS", "faces"), 478, 346);
        colour[kFace + i] = Colour(face_[i]);
    }
}

float NHud::Alpha(int element) const { return colour[element] ? colour[element]->GetW() : 0.0f; }

void NHud::SetAlpha(int element, float a) {
    if (colour[element]) colour[element]->Set(1, 1, 1, a);
}

// element must be kFace, kFaceLeft or kFaceRight, for face_[0] to face_[2]. Without a map the old
// texture stays.
void NHud::ShowFace(int element, int item) {
    if (MapRes* m = HudMap(ItemName(item).c_str(), "faces")) face_[element - kFace]->SetTexture(m);
}

void NHud::ShowLabel() {
    static const struct {
        int type;
        const char* sprite;
        const char* texture;
    } kLabels[] = {{1, "playdemo", "playdemo"}, {2, "playvideo", "playvideo"}, {5, "playdown", "download"}};
    for (const auto& l : kLabels) {
        if (l.type != ItemType(current)) continue;
        if (label_ && std::strcmp(label_->Name(), l.sprite) == 0) return;
        if (label_) play_->Detach(label_);
        label_ = HudSprite(play_, l.sprite, HudMap(l.texture), 121, 365);
        if (!glyph_) glyph_ = HudSprite(play_, "xbar", HudMap("x_bar"), 85, 365);
        return;
    }
}

// The fade ends 0.6 s after windowStart, not after this call: a move made 0.2 s into the window
// fades over 0.4 s, and one made later than 0.6 s is over at the next Tick().
void NHud::MoveTo(int cur, int l, int r, int dir) {
    Retarget(cur, l, r);
    direction = dir;
    phase = kMoving;
    moveStart = GetTimeSeconds();
    moveEnd = windowStart + 0.6f;
}

void NHud::Retarget(int cur, int l, int r) {
    current = cur;
    left = l;
    right = r;
    ShowFace(kFace, cur);
}

// The current item's face is not set here but in Retarget(); Tick() fades it out while label, bar
// and logo come in.
void NHud::Settle() {
    phase = kSettling;
    windowStart = GetTimeSeconds();
    windowEnd = windowStart + 0.5f;
    ShowLabel();
    if (MapRes* m = HudMap(ItemName(current).c_str(), "logos")) {
        logo_->SetTexture(m);
        Sprt* s = logo_->GetSprt();
        s->SetLoc(320 - s->Width() / 2, 66 - s->Height() / 2, 0);
    }
    ShowFace(kFaceLeft, left);
    ShowFace(kFaceRight, right);
}

void NHud::Tick() {
    visibility = downloading ? std::max(0.0f, visibility - 0.1f) : std::min(1.0f, visibility + 0.1f);
    const float now = GetTimeSeconds();
    if (phase == kSettling) {
        // Remap does not clamp, so the overshoot is cut to 1, and that last tick still writes the
        // end values.
        float u = Remap(0, 1, now, windowStart, windowEnd);
        if (u > 1) {
            u = 1;
            phase = kSteady;
        }
        SetAlpha(kArrowsLeft, 0);
        SetAlpha(kArrowsRight, u);
        SetAlpha(kFaceLeft, 0);
        SetAlpha(kFaceRight, u);
        SetAlpha(kFace, 1 - u);
        SetAlpha(kLabel, u);
        SetAlpha(kBar, std::min(1.0f, Remap(0, 1, u, 0, 0.7f)));
        SetAlpha(kLogo, std::max(0.0f, Remap(0, 1, u, 0.3f, 1.0f)));
    } else if (phase == kSteady || phase == kMoving) {
        // f is the share of the steady look that is left: between moveStart 10.2 and moveEnd 10.6
        // it is 0.5 at 10.4. Once time is up, f = 0 is still applied below, and kWaiting keeps
        // those alphas until Settle().
        float f = 1;
        if (phase == kMoving) {
            if (now > moveEnd) {
                phase = kWaiting;
                f = 0;
            } else if (moveEnd > moveStart) {
                f = Remap(1, 0, now, moveStart, moveEnd);
            }
        }
        while (now > windowEnd) {
            windowStart = windowEnd;
            windowEnd = windowStart + kBlinkSeconds;
        }
        const float c = (now - windowStart) / kBlinkSeconds;
        // In the 2 s window b rises for 0.6 s, holds 1 for 0.4 s, falls for 0.6 s and rests at 0;
        // c = 0.15 and c = 0.65 both give 0.5. The right side gets 1 - b, so the sides alternate.
        const float b = c < 0.3f ? c / 0.3f : c < 0.5f ? 1.0f : c < 0.8f ? 1.0f - (c - 0.5f) / 0.3f : 0.0f;
        const float v = visibility;
        SetAlpha(kArrowsLeft, b * f * v);
        SetAlpha(kArrowsRight, (1 - b) * f * v);
        SetAlpha(kBacking, v == 1.0f ? 1.0f : 0.0f);
        SetAlpha(kFaceLeft, b * f * v);
        SetAlpha(kFaceRight, (1 - b) * f * v);
        SetAlpha(kLabel, f * v);
        // Logo and bar leave early in a move: f = 0.85 gives 0.5, and from 0.7 down they are gone.
        const float dress = std::max(0.0f, Remap(1, 0, f, 1, 0.7f));
        SetAlpha(kLogo, dress);
        SetAlpha(kBar, dress);
        SetAlpha(kFace, 1 - f);
    }
    RenderNode::Tick();
}
