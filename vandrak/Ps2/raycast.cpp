/*
 * Finds where a segment first meets a triangle strip, as a VU0 microprogram registered under
 * kRaycastId. Raycast takes both end points from VF registers, has WalkStrip feed it triangles,
 * and keeps the nearest crossing. Results go back in VF registers, with a hit flag in a VI
 * register.
 */
#include "Ps2/raycast.h"

#include <cstring>

#include "Ps2/collide.h"

using MathLib::Vec3f;

namespace {

MicroBlock<kRaycastInstructions> gRaycastBlock = MakeBlock<kRaycastInstructions>(kRaycastId);

void Raycast(ps2::vu::Vu& vu) {
    const Vec3f s = Xyz(vu.vf[kRayVfStart]), e = Xyz(vu.vf[kRayVfEnd]);
    const Vec3f d = e - s;
    float best = 1000000.0f;
    u32 hit = 0;
    WalkStrip(vu, [&](const StripTriangle& t) {
        const Vec3f n = (t.b - t.a).Cross(t.c - t.b);
        const float dS = (s - t.a).Dot(n), dE = (e - t.a).Dot(n);
        // A positive product means both ends lie on one side of the plane. Zero, an end on the
        // plane, goes on to the edge tests.
        if (dS * dE > 0) return true;
        const Vec3f* v[3] = {&t.a, &t.b, &t.c};
        for (int k = 0; k < 3; ++k) {
            const Vec3f& from = *v[k];
            const Vec3f& to = *v[(k + 1) % 3];
            const float side = d.Dot((to - from).Cross(s - from));
            // The sign to reject follows the start's side, so both faces can be hit; 0 passes, so
            // edges belong to the triangle.
            if (dS >= 0 ? side > 0 : side < 0) return true;
        }
        // A segment in the triangle's plane divides by zero: the unit's
        // all-ones result (the most negative value to the unit, read as
        // t = 0 by the EE), which no later crossing can beat.
        const float denom = dS - dE;
        float t01;
        Vec3f point = s;
        if (denom == 0) {
            const u32 ones = 0xFFFFFFFFu;
            std::memcpy(&t01, &ones, 4);
            best = -3.4028235e38f;
        } else {
            t01 = dS / denom;
            // On a tie the later triangle replaces the earlier one.
            if (!(t01 <= best)) return true;
            best = t01;
            point = s + d * t01;
        }
        vu.vf[kRayVfPoint] = {point.x, point.y, point.z, WordAsFloat(t.word)};
        const Vec3f unit = n.Normalised();
        vu.vf[kRayVfNormal] = {unit.x, unit.y, unit.z, t01};
        hit = 1;
        return true;
    });
    vu.SetVi(kColViCount, hit);
}

ps2::vu::MicroprogramRegistration gRegisterRaycast(kRaycastId, &Raycast, "raycast");

}  // namespace

unsigned int* const Setup_Ray_DMA_Start = reinterpret_cast<unsigned int*>(&gRaycastBlock);
unsigned int* const Setup_Ray_DMA_End = reinterpret_cast<unsigned int*>(&gRaycastBlock + 1);
