// Physics objects for the tests: a sphere-bounded object that counts its
// updates and draws, answers the queries with scripted results, and may
// delete itself; and the scope that holds a FysxManager for a test body.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "fysx/fysxmanager.h"
#include "fysx/fysxobject.h"
#include "fysx/queries.h"
#include "vxssystem.h"

namespace fysxtest {

class CountingObject : public VXS::fysx::FysxObject {
public:
    CountingObject(VXS::fysx::_FOList* l, const VxV3d& centre = {0, 0, 0}, float radius = 1) : FysxObject(l) {
        bound.centre = centre;
        bound.radius = radius;
        matrix = VXS::fysx::FysxIdentityMatrix;
    }
    void Update() override {
        ++updates;
        if (onUpdate) onUpdate(this);
    }
    void Render() override { ++draws; }
    void SetMatrix(const VxMatrix* m) override { matrix = *m; }
    VxMatrix* GetMatrix() override { return &matrix; }
    // A line hit at `lineHit` (when in [0, 1] and not beyond best).
    int IntersectLine(VXS::fysx::LineQuery* q) override {
        ++lineAsks;
        if (lineHit < 0 || lineHit > q->best) return 0;
        q->best = lineHit;
        q->hitObject = this;
        return 1;
    }
    int CollideSphere(VXS::fysx::SphereCollide* q) override {
        ++sphereAsks;
        return q->callback ? q->callback(nullptr, q->data) : 1;
    }
    int QuerySphere(VXS::fysx::SphereQuery* q) override {
        ++sphereAsks;
        return q->callback ? q->callback(nullptr, q->data) : 1;
    }

    int updates = 0, draws = 0, lineAsks = 0, sphereAsks = 0;
    float lineHit = -1;
    std::function<void(CountingObject*)> onUpdate;
    VxMatrix matrix;
};

// A static object in the "FysxStatic" list whose faces are the given
// triangles (each with its face plane, material and flags): it answers the
// volume query with every face whose flags miss the query's ignore mask.
class TriangleObject : public VXS::fysx::FysxObject {
public:
    struct Face {
        VxV3d a, b, c;
        uint16_t material = 0, flags = 0;
    };
    explicit TriangleObject(std::vector<Face> f)
        : FysxObject(VXS::fysx::FysxStaticList), faces(std::move(f)) {
        matrix = VXS::fysx::FysxIdentityMatrix;
        VxV3d lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
        for (const Face& x : faces) {
            for (const VxV3d& v : {x.a, x.b, x.c}) {
                lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
                hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
            }
            const VxV3d u{x.b.x - x.a.x, x.b.y - x.a.y, x.b.z - x.a.z};
            const VxV3d w{x.c.x - x.a.x, x.c.y - x.a.y, x.c.z - x.a.z};
            VxV3d n{u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
            const float l = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
            if (l > 0) n = {n.x / l, n.y / l, n.z / l};
            planes.push_back({n, n.x * x.a.x + n.y * x.a.y + n.z * x.a.z});
        }
        bound.centre = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
        const VxV3d h{hi.x - bound.centre.x, hi.y - bound.centre.y, hi.z - bound.centre.z};
        bound.radius = std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z);
        Activate();
    }
    void Update() override {}
    void Render() override {}
    void SetMatrix(const VxMatrix* m) override { matrix = *m; }
    VxMatrix* GetMatrix() override { return &matrix; }
    int QuerySphere(VXS::fysx::SphereQuery* q) override {
        ++sphereAsks;
        for (size_t i = 0; i < faces.size(); ++i) {
            const Face& x = faces[i];
            if (x.flags & q->ignoreMask) continue;
            const VXS::fysx::CollisionTriangleRef ref{&x.a, &x.b, &x.c, &planes[i], x.material, x.flags};
            if (q->callback && q->callback(&ref, q->data) == 0) return 0;
        }
        return 1;
    }

    std::vector<Face> faces;
    std::vector<VXS::fysx::FacePlane> planes;
    VxMatrix matrix;
    int sphereAsks = 0;
};

// A manager for the body (the physics globals put back to their start
// values first), deleted after it.
struct ManagerScope {
    ManagerScope() {
        using namespace VXS::fysx;
        FysxTime = 0;
        FysxAccumulator = 0;
        FysxStepsThisFrame = 1;
        FysxIsLastStep = false;
        FysxGravity = -98.0f;
        FysxStepGravity = FysxGravity * kFysxStepSquared;
        manager = new FysxManager;
    }
    ~ManagerScope() { delete manager; }
    ManagerScope(const ManagerScope&) = delete;
    ManagerScope& operator=(const ManagerScope&) = delete;
    VXS::fysx::FysxManager* manager;
};

// One running tick of `seconds` through the framework's messages.
inline void SendTick(float seconds) {
    frameTime = seconds;
    VXS::SendMsg(VXS::CMsg(VXS::iMsgRunningTick, 0));
}

}  // namespace fysxtest
