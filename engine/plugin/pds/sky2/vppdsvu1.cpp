// The plugin pipes' shared VU1 steps: the triangle expander and the list
// set-up of the GIF tag.
#include "vppdsvu1.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ps2/gs_regs.h"

void VpPdsTriangleExpander::add(const VpPdsVu1Vertex &p)
{
    // Vertices are drawn whenever `chunk` are held, so `chunk` must be a multiple of three to keep
    // triangles whole. The caller flushes once at the end for the remainder.
    const uint32_t at = scratch + layout.stride * n;
    float *q = vu.F(at + uint32_t(layout.xyz));
    q[0] = p.x, q[1] = p.y, q[2] = p.z, q[3] = 1.0f;
    if (layout.uv >= 0) {
        float *t = vu.F(at + uint32_t(layout.uv));
        t[0] = p.u, t[1] = p.v, t[2] = 1.0f, t[3] = 0;
    }
    if (layout.rgba >= 0) {
        uint32_t *w = vu.W(at + uint32_t(layout.rgba));
        for (int k = 0; k < 4; k++) {
            w[k] = uint32_t(std::lround(std::clamp(p.rgba[k], 0.0f, 255.0f)));
        }
    }
    if (layout.normal >= 0) {
        float *m = vu.F(at + uint32_t(layout.normal));
        m[0] = p.normal[0], m[1] = p.normal[1], m[2] = p.normal[2], m[3] = 0;
    }
    if (++n == chunk) {
        flush();
    }
}

void VpPdsTriangleExpander::flush()
{
    if (n == 0) {
        return;
    }
    // The draw routine takes its batch from top and itop, so these are pointed at the scratch area
    // and then restored for a caller still reading its own batch.
    const uint32_t top = vu.top, itop = vu.itop;
    vu.top = scratch;
    vu.itop = n;
    _vxPs2AllVu1Draw(vu, layout, programBits);
    vu.top = top, vu.itop = itop;
    n = 0;
}

void _vpPdsVu1PrepareTriangleList(ps2::vu::Vu &vu, const uint32_t *tag, bool unitColourScale)
{
    uint64_t t;
    std::memcpy(&t, tag, 8);
    // Only the primitive type changes, to 3 for a triangle list: a strip with 0x5C becomes 0x5B.
    // Just the low 64 bits are stored, so the register list already at the tag's address stays.
    const uint64_t prim = (ps2::gs::giftag::PRIM.Get(t) & ~uint64_t(7)) | 3;
    t = (t & ~ps2::gs::giftag::PRIM.Put(0x7FF)) | ps2::gs::giftag::PRIM.Put(prim);
    uint32_t *g = vu.W(vxPS2ALLVU1GIFTAG);
    std::memcpy(g, &t, 8);
    if (unitColourScale) {
        std::fill_n(vu.F(vxPS2ALLVU1COLOURSCALE), 4, 1.0f);
    }
    vu.W(vxPS2ALLVU1SWITCH)[0] |= 4; // lists
}
