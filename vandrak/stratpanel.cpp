// Strat panels.
#include "stratpanel.h"

#include <cstdio>
#include <new>

#include "2dsprite.h"
#include "MathLib.h"
#include "dynamicmemorymanager.h"
#include "font.h"
#include "gamedata.h"
#include "persistentdata.h"
#include "skeleton.h"
#include "strat.h"
#include "texture.h"

namespace {

// The screen's top-left corner in the sprite renderer's coordinates.
constexpr float kSpriteLeft = 1728.0f, kSpriteTop = 1936.0f;

// Puts the pivot at the middle of the texture: 64 by 32 gives 32, 16. Without a texture it is 0,
// 0.
void Pivot(T2dSprite* s, TTextureBase* tex) {
    unsigned w = 0, h = 0;
    if (tex) tex->GetWidthHeight(&w, &h);
    s->mPivotX = float(w) * 0.5f;
    s->mPivotY = float(h) * 0.5f;
}

}  // namespace

CStratPanel* CStratPanel::sFirst = nullptr;

// The sprite is built in the owner's heap, so the destructor must destroy it by hand and return
// the block. A panel left without a sprite still exists and can be a parent, but the sprite
// setters do nothing on it.
CStratPanel::CStratPanel(CStrat* owner, TTextureBase* tex, float px, float py, CStratPanel* p)
    : CStratEffect(owner), parent(p) {
    Link();
    // Without a texture, or without the game's sprite renderer, there is
    // nothing to show.
    if (tex && GameData.mSpriteRenderer) {
        void* mem = owner->Heap()->Allocate(sizeof(T2dSprite), false);
        sprite = new (mem) T2dSprite(kSpriteLeft, kSpriteTop, tex, GameData.mSpriteRenderer);
        Pivot(sprite, tex);
    }
    SetPos(px, py);
}

// A number panel never gets a sprite: Update prints it each frame from colour, x and y.
CStratPanel::CStratPanel(CStrat* owner, int var, float px, float py, int al, CStratPanel* p)
    : CStratEffect(owner), parent(p), saveVar(i16(var)), align(i16(al)), mNumber(true) {
    Link();
    SetPos(px, py);
}

void CStratPanel::Link() {
    mNextPanel = sFirst;
    if (sFirst) sFirst->mPrevPanel = this;
    sFirst = this;
}

CStratPanel::~CStratPanel() {
    if (sprite) {
        sprite->~T2dSprite();
        DOZU::FreeToOwningHeap(sprite);
    }
    // Children stay where they are but no longer follow this panel.
    for (CStratPanel* q = sFirst; q; q = q->mNextPanel)
        if (q->parent == this) q->parent = nullptr;
    if (mNextPanel) mNextPanel->mPrevPanel = mPrevPanel;
    if (mPrevPanel)
        mPrevPanel->mNextPanel = mNextPanel;
    else
        sFirst = mNextPanel;
}

// Only the parent's own x and y are added, not those of its parent. On a wide screen the child's
// offset shrinks but the parent's x does not: x = 40 under a parent at 100 gives 30 + 100 = 130.
void CStratPanel::ScreenOffset(float px, float py, float* ox, float* oy) const {
    *ox = px;
    *oy = py;
    if (parent) {
        if (GameData.mWideScreen == 1) *ox *= 0.75f;
        *ox += parent->x;
        *oy += parent->y;
    }
}

void CStratPanel::SetPos(float px, float py) {
    x = px;
    y = py;
    if (sprite) SetSpritePos(px, py);
}

// Does not store the position, so Update can call it again with the same x and y. The screen
// centre is 2048 in sixteenths of a pixel, and y is halved: offset -320, -224 gives 1728 * 16 and
// 1936 * 16, the top-left corner.
void CStratPanel::SetSpritePos(float px, float py) const {
    if (!sprite) return;
    float ox, oy;
    ScreenOffset(px, py, &ox, &oy);
    sprite->mX = (2048.0f + ox) * 16.0f;
    sprite->mY = (2048.0f + oy * 0.5f) * 16.0f;
    sprite->mDirty = 1;
}

void CStratPanel::SetGfx(TTextureBase* tex) {
    if (!sprite || !tex) return;
    sprite->SetTexture(tex);
    // The new texture may differ in size, so the pivot is worked out again.
    Pivot(sprite, tex);
}

void CStratPanel::SetColour(int r, int g, int b) {
    // The sprite carries its own colour; the panel's array serves only panels without one.
    u8* c = sprite ? sprite->mPacket.colour : colour;
    c[0] = u8(r);
    c[1] = u8(g);
    c[2] = u8(b);
}

void CStratPanel::SetAlpha(int a) {
    if (a >= 256) a = 255;
    (sprite ? sprite->mPacket.colour : colour)[3] = u8(a);
}

void CStratPanel::SetScale(float sx, float sy) {
    if (!sprite) return;
    sprite->mScaleX = sx;
    sprite->mScaleY = sy;
    sprite->mDirty = 1;
}

void CStratPanel::SetClip(float a, float b, float c, float d) {
    if (sprite) sprite->Cut(a, b, c, d);
}

void CStratPanel::SetAngle(float radians) {
    if (!sprite) return;
    // The table has 8192 steps to a turn, and the mask wraps negative angles: a quarter turn back
    // is -2048, which becomes 6144. The cosine is read a quarter turn further on, so the table
    // must reach index 10239.
    const int i = MathLib::FloatToInt(radians * (8192.0f / (MathLib::gPI + MathLib::gPI))) & 0x1FFF;
    sprite->mAngle = radians;
    sprite->mSin = MathLib::Sine_Table[i];
    sprite->mCos = MathLib::Sine_Table[i + 2048];
    sprite->mDirty = 1;
}

// The size is that of the texture; SetScale does not change it.
int CStratPanel::GetWidth() const {
    unsigned w = 0, h = 0;
    if (sprite && sprite->mTexture) sprite->mTexture->GetWidthHeight(&w, &h);
    return int(w);
}

int CStratPanel::GetHeight() const {
    unsigned w = 0, h = 0;
    if (sprite && sprite->mTexture) sprite->mTexture->GetWidthHeight(&w, &h);
    return int(h);
}

void CStratPanel::Update() {
    if (!mNumber) {
        // The parent may have moved since the last frame. A panel without a parent was already
        // placed by SetPos.
        if (parent) SetSpritePos(x, y);
        return;
    }
    char text[16];
    // The longest int takes 11 characters and the terminator, so 16 is enough. Without save data
    // the number shown is 0.
    std::snprintf(text, sizeof text, "%i", GameData.mSaveData ? GameData.mSaveData->GetVar(saveVar) : 0);
    float ox, oy;
    ScreenOffset(x, y, &ox, &oy);
    const int tx = int(320.0f + ox), ty = int(112.0f + oy * 0.5f);
    const auto* t = reinterpret_cast<const unsigned char*>(text);
    // Negative align uses AtRight, 0 centres and positive uses At; alpha is passed before the
    // colour.
    if (align < 0)
        LargePrinter.AtRight(t, tx, ty, 1.0f, colour[3], colour[0], colour[1], colour[2]);
    else if (align == 0)
        LargePrinter.CenterAt(t, tx, ty, 1.0f, colour[3], colour[0], colour[1], colour[2]);
    else
        LargePrinter.At(t, tx, ty, 1.0f, colour[3], colour[0], colour[1], colour[2]);
}

// The panel is now in two lists: the manager's, which updates it, and the panels' own, which
// serves parent links.
CStratPanel* CStratEffectMgr::NewPanel(CStrat* s, TTextureBase* tex, float x, float y, CStratPanel* parent) {
    auto* p = new (s) CStratPanel(s, tex, x, y, parent);
    Add(p);
    return p;
}

CStratPanel* CStratEffectMgr::NewPanel(CStrat* s, int saveVar, float x, float y, int align,
                                       CStratPanel* parent) {
    auto* p = new (s) CStratPanel(s, saveVar, x, y, align, parent);
    Add(p);
    return p;
}
