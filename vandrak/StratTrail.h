// A ribbon behind a moving point: each new head position pulls every point
// half-way towards the one in front, and the ribbon is rebuilt facing the
// camera, optionally narrowing to nothing at the tail.
#pragma once
#include "Ps2/models.h"
#include "strateffect.h"
#include "stratstrip.h"

class TTextureBase;

class CStratTrail : public CStratEffect {
public:
    static constexpr u32 kMaxPoints = 32;

    // The count is held to 1..32.
    CStratTrail(CStrat* owner, const MathLib::Vec3f& pos, u32 colour, float width, u8 count);
    ~CStratTrail() override;

    void Update() override {}
    static constexpr const char* kName = "Trail";
    const char* GetName() const override { return kName; }

    void SetNewPos(const MathLib::Vec3f& pos);
    void SetTexture(TTextureBase* texture);
    void SetRenderMode(int mode) { mat.mAlphaMode = u8(mode); }
    void SetTrailAlpha(float alpha);

    float width;
    bool tapered = true;
    MathLib::Vec3f points[kMaxPoints];
    u32 colour;
    u8 pointCount;
    StripArrays strip{};
    StripDraw draw;
    material mat{};

private:
    void RecalcPoints();
};
