// What the plugin pipes' VU1 programs share: expanding their batch into a
// triangle list in a scratch area of VU1 memory, a few triangles at a time,
// and drawing each chunk with the world routine.
#pragma once

#include <array>
#include <cstdint>

#include "ps2allvu1.h"

// A vertex of the expanded list: position, texture coordinates, colour
// (0-255 a component) and normal (used when the layout has one).
struct VpPdsVu1Vertex {
    float x, y, z, u, v;
    float rgba[4];
    float normal[3];
};

// Collects triangles at `scratch` with the layout's stride (xyz, uv, rgba
// and normal where the layout puts them) and draws every `chunk` vertices.
struct VpPdsTriangleExpander {
    ps2::vu::Vu &vu;
    const VxPs2AllVu1Layout &layout;
    uint32_t scratch;
    uint32_t chunk;
    uint32_t programBits;
    uint32_t n = 0;
    void add(const VpPdsVu1Vertex &p);
    void triangle(const VpPdsVu1Vertex &a, const VpPdsVu1Vertex &b, const VpPdsVu1Vertex &c)
    {
        add(a), add(b), add(c);
    }
    void flush();
};

// The GIF tag at 1018 set to a triangle list with the attributes of `tag`,
// the list bit of the switch word set; the colour scale 1 when asked.
void _vpPdsVu1PrepareTriangleList(ps2::vu::Vu &vu, const uint32_t *tag, bool unitColourScale);

// The uploads of eight programs, ids base | 0 to base | 7 (one a code
// index), and the code table of a pipe pointing at them.
constexpr std::array<VxPs2AllVu1Upload, 8> _vpPdsVu1Uploads(uint32_t base)
{
    std::array<VxPs2AllVu1Upload, 8> u{};
    for (uint32_t i = 0; i < 8; i++) {
        u[i] = _vxPs2AllVu1MakeUpload(base | i);
    }
    return u;
}
constexpr std::array<const void *, 8> _vpPdsVu1Code(const std::array<VxPs2AllVu1Upload, 8> &u)
{
    return {&u[0], &u[1], &u[2], &u[3], &u[4], &u[5], &u[6], &u[7]};
}
