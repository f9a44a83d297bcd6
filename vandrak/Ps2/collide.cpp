/*
 * Finds where a moving sphere touches the triangles of a leaf strip, standing in for the VU0
 * collision program. The registered body takes the sphere from registers, gets world-space
 * triangles from WalkStrip and stores each contact that CollideTriangle returns. The block at the
 * end carries the same program id.
 */
#include "Ps2/collide.h"

#include <cmath>
#include <cstring>

#include "ps2/vif.h"
#include "ps2/vu.h"

using MathLib::Vec3f;

namespace {

using ps2::vu::Vu;

MicroBlock<kCollideInstructions> gCollideBlock = MakeBlock<kCollideInstructions>(kCollideId);

void Collide(Vu& vu) {
    const float r = vu.vf[kColVfRadii].x;
    const Vec3f c = Xyz(vu.vf[kColVfCentre]), p = Xyz(vu.vf[kColVfPrevCentre]);
    u32 count = 0;
    WalkStrip(vu, [&](const StripTriangle& t) {
        // Returning false ends the walk, so the first 18 contacts in strip order are kept; the
        // last one fills quadwords 254 and 255.
        if (count >= collMaxCollide) return false;
        SphereContact contact;
        if (CollideTriangle(t, c, p, r, &contact)) {
            const u32 q = collOutputBuf + 2 * count;
            StoreQuad(vu, q, contact.point, WordAsFloat(contact.word));
            StoreQuad(vu, q + 1, contact.normal, contact.depth);
            ++count;
        }
        return true;
    });
    vu.SetVi(kColViCount, count);
}

ps2::vu::MicroprogramRegistration gRegisterCollide(kCollideId, &Collide, "collide");

}  // namespace

bool CollideTriangle(const StripTriangle& t, const Vec3f& c, const Vec3f& p, float r, SphereContact* out) {
    const float rDetect = r + 0.4f;
    const Vec3f bigN = (t.b - t.a).Cross(t.c - t.b);
    const float len = bigN.Length();
    if (!(len > 0)) return false;
    const Vec3f n = bigN * (1.0f / len);
    const float d = (c - t.a).Dot(n);
    const bool front = (c - t.a).Dot(bigN) >= 0;
    if (d > rDetect) return false;

    // A centre behind the plane both now and before gets no contact: this rules out the face, and
    // the edges need a positive d.
    bool face = !((p - t.a).Dot(bigN) < 0 && d < 0);
    const Vec3f* v[3] = {&t.a, &t.b, &t.c};
    for (int k = 0; k < 3 && face; ++k) {
        const Vec3f& from = *v[k];
        const Vec3f& to = *v[(k + 1) % 3];
        if ((c - from).Dot((to - from).Cross(bigN)) > 0) face = false;
    }
    // Detection reaches 0.4 past the radius, so depth can be negative: r = 1 and d = 1.3 give
    // -0.3.
    if (face) {
        *out = {c - n * r, t.word, n, r - d};
        return true;
    }
    // Edges in the order of the stored pairs, each with its two bits.
    for (int k = 0; k < 3; ++k) {
        const u32 bits = t.word >> (2 * k);
        if (!((bits & 2) || ((bits & 1) && front))) continue;
        const Vec3f& from = t.k[k];
        const Vec3f e = t.k[(k + 1) % 3] - from;
        const float e2 = e.LengthSq();
        if (!(e2 > 0.0001f && d > 0.0001f)) continue;
        const Vec3f cp = c - from;
        const float along = cp.Dot(e);
        if (along < 0 || along > e2) continue;
        const float elen = std::sqrt(e2);
        const Vec3f v2 = cp - e * (1.0f / elen) * (along / elen);
        const float v2len2 = v2.LengthSq();
        if (v2len2 > rDetect * rDetect || v2len2 <= 0.0001f) continue;
        const float vlen = std::sqrt(v2len2);
        // The first edge that passes is taken, not the nearest. The normal points from the edge to
        // the centre, and adding 512 sets kVtxEdgeContact when that bit is clear.
        const Vec3f m = v2 * (1.0f / vlen);
        *out = {c - m * r, u32(float(t.word) + 512.0f), m, r - vlen};
        return true;
    }
    return false;
}

unsigned int* const Setup_Col_DMA_Start = reinterpret_cast<unsigned int*>(&gCollideBlock);
unsigned int* const Setup_Col_DMA_End = reinterpret_cast<unsigned int*>(&gCollideBlock + 1);
