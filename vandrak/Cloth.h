// A sheet of at most 16 x 16 particles with Verlet dynamics: gravity,
// damping, the world wind along each particle's normal, distance
// constraints along the grid edges, up to four pins a frame, a floor and
// two collision spheres. Drawn as triangle strips, one between every two
// neighbouring columns.
#pragma once
#include "Ps2/models.h"
#include "strateffect.h"
#include "stratstrip.h"

class TTextureBase;

class CCloth : public CStratEffect {
public:
    static constexpr u32 kMaxSide = 16;
    static constexpr u32 kMaxPins = 4;
    static constexpr float kFloorOff = -1.0e7f;

    struct CClothPoint {
        MathLib::Vec3f pos;
        MathLib::Vec3f oldPos;
        float weight;
        MathLib::Vec3f normal;
    };
    struct Sphere {
        MathLib::Vec3f centre;
        float radius;
    };
    struct Pin {
        CClothPoint* point;
        MathLib::Vec3f target;
    };

    // Columns and rows are held to 1..16.
    CCloth(CStrat* owner, const MathLib::Vec3f& pos, u32 columns, u32 rows, u32 colour, TTextureBase* texture,
           float spacing);
    ~CCloth() override;

    void Update() override;
    static constexpr const char* kName = "Cloth";
    const char* GetName() const override { return kName; }

    // A fifth pin in a frame, or a particle outside the grid, is ignored.
    void SetPoint(int column, int row, const MathLib::Vec3f& p);
    void SetLeftBasePoint(const MathLib::Vec3f& p) { SetPoint(0, 0, p); }
    void SetRightBasePoint(const MathLib::Vec3f& p) { SetPoint(int(columns) - 1, 0, p); }
    // Index 0 or 1; others are ignored. Radius 0 switches the sphere off.
    void SetCollisionSphere(int index, const MathLib::Vec3f& centre, float radius);
    void SetColour(u32 colour);

    Sphere spheres[2] = {};
    float collisionHeight = kFloorOff;
    u32 columns;
    u32 rows;
    float spacing;
    float texelU = 0.0f;
    float texelV = 0.0f;
    Pin pins[kMaxPins] = {};
    u32 pinCount = 0;
    CClothPoint points[kMaxSide][kMaxSide];  // [column][row]
    u32 stripVertices;
    StripArrays strip[kMaxSide - 1] = {};
    StripDraw draw;
    material mat{};

private:
    void Verlet();
    void SatisfyConstraints();
    void CollisionConstraint();
    void CalculateNormals();
    void Render();
};
