// Physics objects for the tests: a sphere-bounded object that counts its
// updates and draws, answers the queries with scripted results, and may
// delete itself; and the scope that holds a FysxManager for a test body.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "fysx/fysxmanager.h"
#include "fysx/fysxobject.h"
#include "fysx/queries.h"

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

}  // namespace fysxtest
