// Ropes.
#include "Rope.h"

#include <algorithm>
#include <new>

#include "baseobj.h"
#include "dynamicmemorymanager.h"
#include "skeleton.h"
#include "strat.h"
#include "stratstrip.h"

CRope* CStratEffectMgr::NewRope(CStrat* s, model* m, const MathLib::Vec3f& start, float linkLength,
                                u32 count) {
    auto* e = new (s) CRope(s, m, start, linkLength, count);
    Add(e);
    return e;
}

CRope::CRope(CStrat* owner, model* m, const MathLib::Vec3f& startPos, float length, u32 n)
    : CStratEffect(owner), linkModel(m), count(std::clamp<u32>(n, 1, kMaxPoints)), linkLength(length) {
    start = &points[0];
    end = &points[count - 1];
    for (u32 i = 0; i + 1 < count; ++i) NewLink(i);
    for (u32 i = 0; i < count; ++i) {
        points[i].pos = points[i].oldPos = startPos - MathLib::Vec3f(0, float(i) * linkLength, 0);
        points[i].weight = 1.0f;
    }
    // Weight is a point's share of a link correction: against a neighbour of 1.0 the first point
    // takes 0.1/1.1, about 9%. It is not pinned, and Verlet still lets it fall.
    points[0].weight = 0.1f;
}

CRope::~CRope() {
    for (u32 i = 0; i + 1 < count; ++i) FreeLink(i);
}

void CRope::NewLink(u32 i) {
    links[i] = ::new (strat->Heap()->Allocate(sizeof(baseobj), false)) baseobj(EffectRootNode(strat, false));
    links[i]->SetModel(linkModel);
}

// The link was built by placement new in the strat's heap, so it is destroyed by hand and its
// memory returned there instead of using delete.
void CRope::FreeLink(u32 i) {
    if (!links[i]) return;
    links[i]->~baseobj();
    DOZU::FreeToOwningHeap(links[i]);
    links[i] = nullptr;
}

void CRope::SetPoint(u32 index, const MathLib::Vec3f& p) {
    if (index < count) points[index].pos = p;
}

void CRope::SetLength(u32 n) {
    n = std::clamp<u32>(n, 1, kMaxPoints);
    if (n > count) {
        // Growing from 3 to 5 points makes links 2 and 3. The new points copy the old last one,
        // and SatisfyConstraints skips a link while its two ends coincide.
        for (u32 i = count - 1; i + 1 < n; ++i) NewLink(i);
        for (u32 i = count; i < n; ++i) points[i] = points[count - 1];
    } else {
        for (u32 i = n - 1; i + 1 < count; ++i) FreeLink(i);
    }
    count = n;
    end = &points[n - 1];
}

void CRope::AddPoint(const MathLib::Vec3f& p) {
    if (count == kMaxPoints) return;
    NewLink(count - 1);
    points[count] = {p, p, 1.0f};
    end = &points[count];
    ++count;
}

int CRope::GetNearestPoint(const MathLib::Vec3f& p, float radius) const {
    float best = radius * radius;
    int index = -1;
    for (u32 i = 0; i < count; ++i) {
        const float d = (points[i].pos - p).LengthSq();
        if (d < best) {
            best = d;
            index = int(i);
        }
    }
    return index;
}

void CRope::Update() {
    // Suspension stops only the free motion. The constraints still run, so a point moved by a
    // setter keeps pulling the rope. Correcting one link disturbs its neighbour, hence the
    // repeated passes.
    if (!strat->Suspended()) Verlet();
    for (int pass = 0; pass < 8; ++pass) SatisfyConstraints();
    Render();
}

// Velocity is not stored but read from the last move, so writing pos through a setter also gives
// the point speed. A move of 1.0 carries on as 0.995, and gravity is a fixed step per update.
void CRope::Verlet() {
    for (u32 i = 0; i < count; ++i) {
        Point& p = points[i];
        const MathLib::Vec3f velocity = (p.pos - p.oldPos) * 0.995f;
        p.oldPos = p.pos;
        p.pos = p.pos + velocity + MathLib::Vec3f(0, -0.01f, 0);
    }
}

void CRope::SatisfyConstraints() {
    for (u32 i = 0; i + 1 < count; ++i) {
        Point& a = points[i];
        Point& b = points[i + 1];
        const MathLib::Vec3f d = b.pos - a.pos;
        const float length = d.Length();
        // The length is part of w so that d need not be normalised. With linkLength 1, length 1.5
        // and both weights 1, w is 3 and k is 1/6, so each end moves 0.25 and the gap becomes 1.
        const float w = length * (a.weight + b.weight);
        // Points on top of each other have no direction to be pushed apart in.
        if (!(w > 1.1920929e-7f)) continue;
        const float k = (length - linkLength) / w;
        a.pos += d * (k * a.weight);
        b.pos -= d * (k * b.weight);
    }
}

void CRope::Render() {
    static constexpr MathLib::Matrix kQuarterX(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1);
    for (u32 i = 0; i + 1 < count; ++i) {
        baseobj* o = links[i];
        const MathLib::Vec3f dir = NormalisedOrZero(points[i + 1].pos - points[i].pos);
        MathLib::Quat q;
        // Turns the model's x axis onto the link, so the model has to lie along x.
        q.SetRotVec2Vec(MathLib::Vec4f(1, 0, 0, 0), MathLib::Vec4f(dir, 0));
        MathLib::Matrix m = MathLib::Matrix::_identity;
        m.Set3X3FromQuaternion(q);
        if (i & 1) m = kQuarterX * m;
        m.m[3][0] = points[i].pos.x;
        m.m[3][1] = points[i].pos.y;
        m.m[3][2] = points[i].pos.z;
        m.m[3][3] = 1.0f;
        o->mMatrix = m;
    }
}
