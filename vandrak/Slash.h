// The swept band of a blade: the last 16 base and tip points, drawn as one
// triangle strip between the two histories. Textured it is an alpha-blended
// ribbon; without a texture it samples the frame buffer behind it.
#pragma once
#include "Ps2/models.h"
#include "strateffect.h"
#include "stratstrip.h"

class TTextureBase;

class CSlash : public CStratEffect {
public:
    static constexpr int kHistory = 16;

    CSlash(CStrat* owner, TTextureBase* texture, u32 colour);
    ~CSlash() override;

    void Update() override;
    static constexpr const char* kName = "Slash";
    const char* GetName() const override { return kName; }

    void SetBasePoint(const MathLib::Vec3f& p) { base = p; }
    void SetTipPoint(const MathLib::Vec3f& p) { tip = p; }
    void Reset();

    // Frame-buffer pixel of a world point through the game camera; (0, 0)
    // on the camera plane.
    static void GetScreenPos(const MathLib::Vec4f& p, float& x, float& y);

    bool textured;
    float texelU = 0.0f;
    float texelV = 0.0f;
    MathLib::Vec3f tip{0, 0, 0};
    MathLib::Vec3f base{0, 0, 0};
    MathLib::Vec4f baseHistory[kHistory];
    MathLib::Vec4f tipHistory[kHistory];
    u32 colour;
    int historyCount = 0;
    StripArrays strip{};
    StripDraw draw;
    material mat{};

private:
    void RecalcPoints();
};
