// A chain of up to 64 points joined by rigid links (Verlet integration),
// drawn as one copy of a script's model on every link, every other link
// turned a quarter turn about its own axis.
#pragma once
#include "strateffect.h"
#include "vector.h"

class baseobj;
class model;

class CRope : public CStratEffect {
public:
    static constexpr u32 kMaxPoints = 64;

    struct Point {
        MathLib::Vec3f pos;
        MathLib::Vec3f oldPos;
        float weight;
    };

    // The count is held to 1..64.
    CRope(CStrat* owner, model* linkModel, const MathLib::Vec3f& start, float linkLength, u32 count);
    ~CRope() override;

    void Update() override;
    static constexpr const char* kName = "Rope";
    const char* GetName() const override { return kName; }

    void SetStart(const MathLib::Vec3f& p) { start->pos = p; }
    void SetEnd(const MathLib::Vec3f& p) { end->pos = p; }
    // An index outside the rope is ignored.
    void SetPoint(u32 index, const MathLib::Vec3f& p);
    // Held to 1..64.
    void SetLength(u32 newCount);
    // Ignored on a full rope.
    void AddPoint(const MathLib::Vec3f& p);
    // The nearest point strictly within the radius, or -1.
    int GetNearestPoint(const MathLib::Vec3f& p, float radius) const;

    Point points[kMaxPoints];
    baseobj* links[kMaxPoints - 1] = {};
    model* linkModel;
    Point* start;
    Point* end;
    u32 count;
    float linkLength;

private:
    void NewLink(u32 i);
    void FreeLink(u32 i);
    void Verlet();
    void SatisfyConstraints();
    void Render();
};
