// Strat panels: 2D items a strat puts on the screen, a sprite showing a
// texture or a number showing a persistent save variable, optionally placed
// relative to a parent panel.
#pragma once
#include "strateffect.h"
#include "types.h"

class T2dSprite;
class TTextureBase;

class CStratPanel : public CStratEffect {
public:
    CStratPanel(CStrat* owner, TTextureBase* tex, float x, float y, CStratPanel* parent);
    CStratPanel(CStrat* owner, int saveVar, float x, float y, int align, CStratPanel* parent);
    ~CStratPanel() override;
    void Update() override;
    const char* GetName() const override { return "Panel"; }

    void SetPos(float x, float y);
    void SetSpritePos(float x, float y) const;
    void SetGfx(TTextureBase* tex);
    void SetColour(int r, int g, int b);
    void SetAlpha(int a);
    void SetScale(float sx, float sy);
    void SetClip(float a, float b, float c, float d);
    void SetAngle(float radians);
    // 0 for a number panel.
    int GetWidth() const;
    int GetHeight() const;
    // The offset from the screen centre a point (x, y) of this panel is shown at.
    void ScreenOffset(float x, float y, float* ox, float* oy) const;

    T2dSprite* sprite = nullptr;
    CStratPanel* parent;
    float x = 0.0f, y = 0.0f;
    i16 saveVar = 0;
    i16 align = 0;
    u8 colour[4] = {0, 0, 0, 128};

private:
    void Link();
    // Every live panel, so that a deleted parent can let go of its children.
    static CStratPanel* sFirst;
    bool mNumber = false;
    CStratPanel* mNextPanel = nullptr;
    CStratPanel* mPrevPanel = nullptr;
};
