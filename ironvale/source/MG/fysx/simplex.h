// Simplex bodies: the game's rigid bodies. A body is one to four points (a
// point, a rod, a triangle or a tetrahedron) moved by position integration
// under gravity and damping, held in shape by distance constraints between
// its points, collided point by point with line queries, and put to rest
// when it stops moving. After the last fixed step of each tick it writes its
// pose into the modelling matrix of a clump's root frame, so that the clump
// follows it. Bodies live in the "Simplex" list, which the FysxManager steps
// once per fixed step. Main thread only.
//
// The bodies with three and four points reseed the game's random generator
// (UnitRandomSeed) to 42 when they are built.
#pragma once

#include <cstdint>

#include "fysx/fysxobject.h"
#include "plcore/vxmatrix.h"

struct VpClump;
struct VxFrame;

namespace VXS::fysx {

// A lifetime of this many seconds never runs out.
constexpr float kSimplexUnlimited = 1.234568e9f;

// The states a body takes: inactive, resting (set by the body), active.
enum SimplexState : uint32_t { kSimplexInactive = 0, kSimplexResting = 1, kSimplexActive = 2 };

class Simplex : public FysxObject {
public:
    enum Flag : uint32_t {
        HitProxies = 1,   // line queries also search the proxy clumps
        ManageClump = 2,  // SetState adds the clump to the main world (2) or removes it (0)
        Sticky = 4,       // a triangle stops at its first hit and hangs on what it hit
        Stuck = 8,        // attached: a triangle rides on its attachment
        ExtraFlag = 16,   // kept for its owner; no meaning here
    };

    // Stores the state: 2 clears the still count, restores an expired
    // lifetime to unlimited and (ManageClump) puts the clump in the main
    // world; 0 (ManageClump) takes it out.
    void SetState(uint32_t s) override;
    void Render() override {}
    // The modelling matrix of the clump's frame.
    VxMatrix* GetMatrix() override;
    using FysxObject::SetMatrix;
    // Puts the body at its rest shape under `m`, motionless.
    void SetMatrix(const VxMatrix& m) { SetMatrix(&m); }
    // v in units per second: the next step moves every point by v/60
    // (gravity and damping aside).
    virtual void SetVelocity(const VxV3d& v) = 0;
    // w in radians per second about the body's own axes; a zero vector
    // turns nothing.
    virtual void SetAngularVelocity(const VxV3d& w) = 0;

    VxFrame* GetFrame() const;

    void SetImpactSoundList(uint32_t list) { impactSoundList = list; }
    void SetImpactLoss(float loss) { impactLoss = loss; }
    void SetHitProxies(bool on) { SetFlag(HitProxies, on); }
    void SetLifetime(bool manageClump, float seconds) {
        lifetime = seconds;
        SetFlag(ManageClump, manageClump);
    }
    void SetSticky(bool on) { SetFlag(Sticky, on); }
    void SetStuck(bool on) { SetFlag(Stuck, on); }
    void SetExtraFlag(bool on) { SetFlag(ExtraFlag, on); }
    bool HitsProxies() const { return flags & HitProxies; }
    bool ManagesClump() const { return flags & ManageClump; }
    bool IsSticky() const { return flags & Sticky; }
    bool IsStuck() const { return flags & Stuck; }
    bool HasExtraFlag() const { return flags & ExtraFlag; }

    VpClump* clump;
    uint32_t current = 0;  // which point buffer holds the newest positions
    float radius = 0.01f;  // lowers the world test of the line queries (2-4 points)
    uint32_t stillSteps = 0;
    float impactLoss = 0;  // fraction of a point's velocity lost on a hit
    uint32_t impactSoundList = 0;
    float lifetime = kSimplexUnlimited;
    FysxObject* attachedTo = nullptr;
    uint32_t flags = 0;

protected:
    explicit Simplex(VpClump* c);
    void SetFlag(Flag f, bool on) { flags = on ? (flags | f) : (flags & ~f); }
    // Counts the lifetime down one step; 0 when it runs out.
    void TickLifetime();
    // Collision radius: the clump's bounding radius less `shapeRadius`, at
    // least 0.01.
    void TakeClumpRadius(float shapeRadius);
};

// The shared point machinery of the kinds: two buffers of N world
// positions (`points[current]` the newest), the rest points in the clump's
// root-frame coordinates and the weights of the centre.
template <int N>
class SimplexPoints : public Simplex {
public:
    using Simplex::SetMatrix;
    void SetMatrix(const VxMatrix* m) override;
    void SetVelocity(const VxV3d& v) override;
    // The weighted centre of the newest points.
    VxV3d Centre() const { return CentreOf(points[current]); }

    VxV3d restPoints[N];
    VxV3d points[2][N];
    float weights[N];

protected:
    explicit SimplexPoints(VpClump* c, const VxV3d* rest);
    VxV3d CentreOf(const VxV3d* buffer) const;
    // The bound: centred on the weighted rest centre, reaching the farthest
    // rest point.
    void BoundRestShape();
    // Toggles the buffers and integrates one step; returns the still test's
    // measure.
    void Integrate();
    // One fixed step; `resolve` runs the constraints and collisions.
    template <typename Resolve>
    void Step(Resolve resolve);
    // Both buffers hold the start-of-step positions (zero velocity).
    void HoldStill();
    // One line query of point i from its start-of-step to its new position.
    bool QueryPoint(int i, uint32_t flags, float yOffset, struct LineQuery* q);
    void TurnOlderBuffer(const VxV3d& w);
    void Relax(int i, int j, float restSq);
};

class Simplex1 final : public SimplexPoints<1> {
public:
    // The rest points are not read: the body is its clump's origin.
    Simplex1(VpClump* c, const VxV3d* rest);
    void Update() override;
    void SetAngularVelocity(const VxV3d&) override {}

private:
    void SyncClumpMatrix();
};

class Simplex2 final : public SimplexPoints<2> {
public:
    // Fatal when the two points coincide along the rod's main axis.
    Simplex2(VpClump* c, const VxV3d* rest);
    void Update() override;
    void SetAngularVelocity(const VxV3d& w) override;

    uint32_t axis = 0;  // 0 x, 1 y, 2 z: the rod's main axis
    float restLengthSq = 0;

private:
    void Constrain();
    bool CollidePoints(bool pullBack);
    void SyncClumpMatrix();
};

class Simplex3 final : public SimplexPoints<3> {
public:
    // Fatal when three jittered attempts cannot solve the triangle.
    Simplex3(VpClump* c, const VxV3d* rest);
    void Update() override;
    void SetAngularVelocity(const VxV3d& w) override;

    float restLengthSq[3] = {};  // edges 0-1, 1-2, 2-0
    float rightCoeffs[3] = {};
    float upCoeffs[3] = {};

private:
    void Constrain();
    bool CollidePoints(bool pullBack);
    void FollowAttachment();
    void SyncClumpMatrix();
};

class Simplex4 final : public SimplexPoints<4> {
public:
    // Fatal when three jittered attempts cannot solve the tetrahedron.
    Simplex4(VpClump* c, const VxV3d* rest);
    void Update() override;
    void SetAngularVelocity(const VxV3d& w) override;

    VxMatrix inverseRest{};      // inverse of the rest points' matrix
    float restLengthSq[6] = {};  // edges 0-1, 1-2, 2-0, 0-3, 1-3, 2-3

private:
    void Constrain();
    bool CollidePoints(bool pullBack);
    void SyncClumpMatrix();
};

}  // namespace VXS::fysx
