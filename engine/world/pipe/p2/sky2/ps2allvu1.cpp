// The world pipes' VU1 programs as host microprograms.
#include "ps2allvu1.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "base/align.h"
#include "ps2/gs_regs.h"

namespace {

// End-of-packet bit of the GIF tag, bit 15, just above the 15-bit NLOOP count that kick fills in.
constexpr uint32_t kEop = 0x8000;
constexpr uint32_t kAdcOff = 0;
// GS coordinates stay within the 4096-pixel window, a little inside it.
constexpr float kWindowLow = 8.0f, kWindowHigh = 4088.0f;
// Each plane adds at most one vertex to a convex polygon, so 3 + 6 = 9. Callers' poly arrays need
// this many slots, because clipPolygon writes its result back in place.
constexpr uint32_t kMaxClipped = 9; // a triangle clipped by six planes

uint32_t bitsOf(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

struct V3 {
    float x, y, z;
};
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 normalise(V3 v)
{
    const float l = std::sqrt(dot(v, v));
    // A zero vector comes back unchanged instead of being divided by zero; its dot products in
    // light then give 0.
    return l > 0 ? V3{v.x / l, v.y / l, v.z / l} : v;
}

// Row-vector transforms by the four rows at `rows`.
V3 transformPoint(const float *rows, V3 p)
{
    // Elements 3, 7, 11 and 15 are not read, which lets the lighting matrix carry a scale in m[3].
    return {p.x * rows[0] + p.y * rows[4] + p.z * rows[8] + rows[12],
            p.x * rows[1] + p.y * rows[5] + p.z * rows[9] + rows[13],
            p.x * rows[2] + p.y * rows[6] + p.z * rows[10] + rows[14]};
}
V3 transformVector(const float *rows, V3 p)
{
    return {p.x * rows[0] + p.y * rows[4] + p.z * rows[8],
            p.x * rows[1] + p.y * rows[5] + p.z * rows[9],
            p.x * rows[2] + p.y * rows[6] + p.z * rows[10]};
}

// A vertex between the stages; every field interpolates linearly.
struct Vtx {
    float x, y, z; // camera space, then screen x, y and GS z
    float u, v, q;
    float r, g, b, a;
    float fog;
};
// lerp walks a Vtx as this many consecutive floats, so a member of another type would be blended
// as if its bits were a float.
constexpr int kFields = sizeof(Vtx) / sizeof(float);

Vtx lerp(const Vtx &p, const Vtx &q, float t)
{
    Vtx out;
    const float *a = &p.x, *b = &q.x;
    float *o = &out.x;
    for (int i = 0; i < kFields; i++) {
        o[i] = a[i] + (b[i] - a[i]) * t;
    }
    return out;
}

// Keeps the part of the polygon where f(vertex) >= 0.
template <typename F>
uint32_t clipPolygon(Vtx *poly, uint32_t n, F f)
{
    // A separate buffer is needed because a and b still refer to poly while the results are
    // gathered.
    Vtx out[kMaxClipped + 3];
    uint32_t m = 0;
    // Walks the closed outline edge by edge: keeps a when it is inside, and adds the crossing
    // point when the two ends disagree. A line is a two-vertex outline whose edge is walked both
    // ways, so its crossing appears twice, but the first two results are still the ends of the
    // visible segment.
    for (uint32_t i = 0; i < n; i++) {
        const Vtx &a = poly[i], &b = poly[(i + 1) % n];
        const float da = f(a), db = f(b);
        if (da >= 0) {
            out[m++] = a;
        }
        if ((da >= 0) != (db >= 0) && m < kMaxClipped + 3) {
            // The signs differ here, so the divisor cannot be 0. With da = 2 and db = -6, t = 2 /
            // 8 = 0.25, a quarter of the way from a to b.
            out[m++] = lerp(a, b, da / (da - db));
        }
    }
    m = std::min(m, kMaxClipped);
    std::copy(out, out + m, poly);
    return m;
}

// State of one draw call. The pointers refer to constants in VU1 memory, while the GIF tag is
// copied; out and count follow the packet being built and are reset by openPacket.
struct Context {
    ps2::vu::Vu &vu;
    const float *matrix = nullptr, *size = nullptr, *shift = nullptr, *centre = nullptr;
    const float *fogq = nullptr, *clipX = nullptr, *clipY = nullptr;
    const float *colourScale = nullptr, *surface = nullptr;
    uint32_t tag[4] = {};
    bool fog = false, clip = false, lines = false, parallel = false, cull = false;
    bool cullFront = false;
    float nearZ = 0, farZ = 0;
    uint32_t output = vxPS2ALLVU1OUTPUT, outputEnd = vxPS2ALLVU1OUTPUTEND;
    uint32_t out = 0;   // next output quadword
    uint32_t count = 0; // vertices in the open packet
};

void openPacket(Context &c)
{
    // Leaves the first quadword free for the GIF tag, which can be written only once the vertex
    // count is known.
    c.out = c.output + 1;
    c.count = 0;
}

// Completes the open packet by writing its tag, sends it and starts the next one at the same
// address, so the old contents are overwritten. An empty packet is not sent.
void kick(Context &c)
{
    if (c.count == 0) {
        return;
    }
    uint32_t *t = c.vu.W(c.output);
    const uint64_t tag = uint64_t(c.tag[1]) << 32 | c.tag[0];
    const uint64_t prim = ps2::gs::giftag::PRIM.Get(tag);
    const uint64_t type = c.lines ? 1 : 3; // line or triangle lists
    // Replaces only the loop count and the low three bits of PRIM, the primitive type: 0x1C (a
    // strip) becomes 0x1B (a triangle list). Everything else comes through as uploaded, so the
    // tag's register list must match the three quadwords per vertex that emit writes.
    const uint64_t out =
        (tag & ~(ps2::gs::giftag::NLOOP.Put(0x7FFF) | ps2::gs::giftag::PRIM.Put(0x7FF))) |
        ps2::gs::giftag::NLOOP.Put(c.count) | kEop |
        ps2::gs::giftag::PRIM.Put((prim & ~uint64_t(7)) | type) | ps2::gs::giftag::PRE.Put(1);
    t[0] = uint32_t(out), t[1] = uint32_t(out >> 32), t[2] = c.tag[2], t[3] = c.tag[3];
    c.vu.XgKick(c.output);
    openPacket(c);
}

// Compares before converting, because converting an out-of-range float to an unsigned integer is
// undefined. Fractions are cut off: 254.9 gives 254.
uint32_t clampByte(float f) { return f <= 0 ? 0 : f >= 255 ? 255 : uint32_t(f); }

// Appends one vertex as three quadwords: texture coordinates with Q, colour, then position with
// fog. It does not check for space; primitive compares count with the packet's room first.
void emit(Context &c, const Vtx &v)
{
    uint32_t *st = c.vu.W(c.out++);
    st[0] = bitsOf(v.u), st[1] = bitsOf(v.v), st[2] = bitsOf(v.q), st[3] = 0;
    uint32_t *rgba = c.vu.W(c.out++);
    rgba[0] = clampByte(v.r), rgba[1] = clampByte(v.g), rgba[2] = clampByte(v.b);
    rgba[3] = clampByte(v.a);
    uint32_t *xyzf = c.vu.W(c.out++);
    // Fixed point with 4 fraction bits: 2048.5 becomes 32776. Going through a signed integer lets
    // negative values wrap into 16 bits; a coordinate of 4096 or more wraps too, 4097 giving 16,
    // which the window clip prevents when clipping is on.
    xyzf[0] = uint32_t(int32_t(v.x * 16.0f)) & 0xFFFF;
    xyzf[1] = uint32_t(int32_t(v.y * 16.0f)) & 0xFFFF;
    // Depth is held to 24 bits (16777215 is 2^24 - 1) and shifted by 4, where the packed XYZF
    // format expects it; fog sits 4 bits up in its word for the same reason.
    const float z = v.z < 0 ? 0 : v.z > 16777215.0f ? 16777215.0f : v.z;
    xyzf[2] = uint32_t(z) << 4;
    xyzf[3] = (c.fog ? clampByte(v.fog) << 4 : 0) | kAdcOff;
    c.count++;
}

// Camera space to screen: x, y in GS pixels, z the depth value, u and v
// become S and T.
void project(const Context &c, Vtx &v)
{
    const float w = c.size[0], h = c.size[1];
    // Screen position of the view's top left corner. With a width of 640 and a centre of 2048 this
    // is 1728, so x / z from 0 to 1 lands on 1728 to 2368.
    const float ox = c.centre[0] - w / 2, oy = c.centre[1] - h / 2;
    if (c.parallel) {
        v.q = 1.0f;
        v.x = v.x * w + ox;
        v.y = v.y * h + oy;
        v.z = c.size[2] * v.z + c.shift[2];
    } else {
        // Needs a non-zero z, so near clipping has to come before projection. The GS divides S and
        // T by Q for each pixel, hence the factor q on u and v; after this every field is linear
        // on screen and can be clipped again by plain interpolation.
        const float q = 1.0f / v.z;
        v.q = q;
        v.u *= q;
        v.v *= q;
        v.x = v.x * q * w + ox;
        v.y = v.y * q * h + oy;
        v.z = c.size[2] * q + c.shift[2];
    }
}

// Clips one primitive (2 or 3 vertices in camera space) and sends it.
void primitive(Context &c, Vtx *poly, uint32_t n, bool flip)
{
    if (c.clip) {
        const float nearZ = c.nearZ, farZ = c.farZ;
        n = clipPolygon(poly, n, [&](const Vtx &v) { return v.z - nearZ; });
        n = clipPolygon(poly, n, [&](const Vtx &v) { return farZ - v.z; });
        if (n < (c.lines ? 2u : 3u)) {
            return;
        }
    }
    for (uint32_t i = 0; i < n; i++) {
        project(c, poly[i]);
    }
    // Whole primitives outside the clip rectangle are dropped.
    const float cx = c.centre[0], cy = c.centre[1], ex = c.clipX[0], ey = c.clipY[0];
    // A flag survives only if all vertices lie beyond the same edge. With cx = 2048 and ex = 320,
    // left needs every x below 1728; a primitive with vertices beyond different edges is kept.
    bool left = true, right = true, top = true, bottom = true;
    for (uint32_t i = 0; i < n; i++) {
        left &= poly[i].x<cx - ex, right &= poly[i].x> cx + ex;
        top &= poly[i].y<cy - ey, bottom &= poly[i].y> cy + ey;
    }
    if (left || right || top || bottom) {
        return;
    }
    if (!c.lines && c.cull && n >= 3) {
        // Twice the signed area of the first three vertices: (0,0), (10,0), (0,10) gives 100, a
        // front face unless flip is set. An area of 0 counts as front. cullFront swaps which side
        // is dropped.
        const float area = (poly[1].x - poly[0].x) * (poly[2].y - poly[0].y) -
                           (poly[2].x - poly[0].x) * (poly[1].y - poly[0].y);
        const bool back = flip ? area > 0 : area < 0;
        if (back != c.cullFront) {
            return;
        }
    }
    // Keeps the coordinates inside the range emit can store: 4088 x 16 = 65408 still fits in 16
    // bits.
    if (c.clip) {
        n = clipPolygon(poly, n, [](const Vtx &v) { return v.x - kWindowLow; });
        n = clipPolygon(poly, n, [](const Vtx &v) { return kWindowHigh - v.x; });
        n = clipPolygon(poly, n, [](const Vtx &v) { return v.y - kWindowLow; });
        n = clipPolygon(poly, n, [](const Vtx &v) { return kWindowHigh - v.y; });
    }
    // Vertices that fit after the tag quadword, at three quadwords each: with the default region
    // (976 - 552 - 1) / 3 = 141.
    const uint32_t room = (c.outputEnd - c.output - 1) / 3;
    if (c.lines) {
        if (n < 2) {
            return;
        }
        if (c.count + 2 > room) {
            kick(c);
        }
        emit(c, poly[0]);
        emit(c, poly[1]);
        return;
    }
    // Splits the convex polygon into a fan: five vertices give (0,1,2), (0,2,3) and (0,3,4), and
    // fewer than three give nothing. Room is checked per triangle so that none is split between
    // two packets.
    for (uint32_t i = 1; i + 1 < n; i++) {
        if (c.count + 3 > room) {
            kick(c);
        }
        emit(c, poly[0]);
        emit(c, poly[i]);
        emit(c, poly[i + 1]);
    }
}

// The colour of a vertex before the material colour scale: prelight plus
// the lights of the block.
void light(const Context &c, V3 p, V3 n, float *rgb)
{
    const float *m = c.vu.F(vxPS2ALLVU1LIGHTS);
    const float scale = m[3];
    n = normalise(n);
    // Records have different lengths, so each branch moves at past its own. The list ends at type
    // 0, at an unknown type or at the address of the object matrix.
    for (uint32_t at = vxPS2ALLVU1LIGHTS + 4; at < vxPS2ALLVU1MATRIX;) {
        const float *head = c.vu.F(at);
        const uint32_t type = c.vu.W(at)[3];
        float k = 0;
        if (type == 0) {
            break;
        }
        if (type == 2) { // ambient
            k = c.surface[0];
            at += 1;
        } else if (type == 1) { // directional
            const float *d = c.vu.F(at + 1);
            const V3 dir = normalise(transformVector(m, {d[0], d[1], d[2]}));
            // The stored direction is the way the light travels, so a surface facing the light has
            // a negative dot product.
            k = std::max(0.0f, -dot(n, dir)) * c.surface[2];
            at += 2;
        } else if (type == 0x80 || type == 0x81 || type == 0x82) {
            const float *q = c.vu.F(at + 1);
            const V3 lp = transformPoint(m, {q[0], q[1], q[2]});
            const float radius = q[3] * scale;
            const V3 toLight = lp - p;
            const float dist = std::sqrt(dot(toLight, toLight));
            // Falls off linearly: at distance 25 with radius 100 the factor is 0.75. A vertex
            // exactly at the light is skipped, as it has no direction to it.
            if (dist < radius && dist > 0) {
                const V3 l = normalise(toLight);
                k = std::max(0.0f, dot(n, l)) * (1.0f - dist / radius) * c.surface[2];
                if (type != 0x80) {
                    const float *s = c.vu.F(at + 2);
                    const V3 axis = normalise(transformVector(m, {s[0], s[1], s[2]}));
                    // Cosine of the angle between the cone's axis and the ray from light to
                    // vertex. s[3] holds the negated cosine of the cone's limit: with s[3] = -0.5,
                    // a value of 0.6 is lit and 0.4 is dark.
                    const float along = -dot(l, axis);
                    if (along < -s[3]) {
                        k = 0;
                    }
                }
            }
            at += type == 0x80 ? 2 : 3;
        } else {
            break; // an unknown record ends the list
        }
        // head was taken before at moved on, so it still points to this record's colour.
        rgb[0] += head[0] * k;
        rgb[1] += head[1] * k;
        rgb[2] += head[2] * k;
    }
}

// Vertex i of the batch. A morphing object (non-zero morph factor) has the
// end target's positions and normals after the batch's vertices, one a
// quadword: positions at ITOP x stride, normals ITOP further.
Vtx vertex(const Context &c, const VxPs2AllVu1Layout &l, uint32_t top, uint32_t count, uint32_t i)
{
    Vtx v{};
    const uint32_t base = top + i * l.stride;
    const float *p = c.vu.F(base + uint32_t(l.xyz));
    const float t = c.surface[3];
    V3 pos{p[0], p[1], p[2]};
    if (t != 0) {
        // With stride 4 and 30 vertices, vertex 5 finds its end position at top + 125 and its end
        // normal at top + 155.
        const float *e = c.vu.F(top + count * l.stride + i);
        pos = {p[0] + (e[0] - p[0]) * t, p[1] + (e[1] - p[1]) * t, p[2] + (e[2] - p[2]) * t};
    }
    const V3 cam = transformPoint(c.matrix, pos);
    v.x = cam.x, v.y = cam.y, v.z = cam.z;
    if (l.uv >= 0) {
        // This t hides the morph factor inside this block only; the normal blend below uses the
        // outer one.
        const float *t = c.vu.F(base + uint32_t(l.uv));
        v.u = t[0], v.v = t[1];
    }
    float rgb[3] = {0, 0, 0};
    float alpha = 255;
    if (l.rgba >= 0) {
        const uint32_t *w = c.vu.W(base + uint32_t(l.rgba));
        rgb[0] = float(w[0] & 0xFF), rgb[1] = float(w[1] & 0xFF), rgb[2] = float(w[2] & 0xFF);
        alpha = float(w[3] & 0xFF);
    }
    if (l.normal >= 0) {
        // Normals are integers of any common scale, since light normalises them after the blend.
        const int32_t *w = reinterpret_cast<const int32_t *>(c.vu.W(base + uint32_t(l.normal)));
        V3 n{float(w[0]), float(w[1]), float(w[2])};
        if (t != 0) {
            const int32_t *e =
                reinterpret_cast<const int32_t *>(c.vu.W(top + count * (l.stride + 1) + i));
            n = {n.x + (float(e[0]) - n.x) * t, n.y + (float(e[1]) - n.y) * t,
                 n.z + (float(e[2]) - n.z) * t};
        }
        // Takes the object-space position, not cam, because light compares it with lights moved
        // into object space.
        light(c, pos, n, rgb);
    }
    v.r = rgb[0] * c.colourScale[0];
    v.g = rgb[1] * c.colourScale[1];
    v.b = rgb[2] * c.colourScale[2];
    v.a = alpha * c.colourScale[3];
    // Linear in depth and 0 at z = fogq[3]: with fogq[3] = 200 and fogq[2] = -2.55, z = 100 gives
    // 255. emit clamps the rest.
    v.fog = (cam.z - c.fogq[3]) * c.fogq[2];
    return v;
}

} // namespace

// Collects the constants into a Context, cuts the batch into lines or triangles and passes each to
// primitive, which sends full packets on its way. The constants must be in VU1 memory before the
// call.
void _vxPs2AllVu1Draw(ps2::vu::Vu &vu, const VxPs2AllVu1Layout &layout, uint32_t programBits)
{
    Context c{vu};
    c.output = layout.output;
    c.outputEnd = layout.outputEnd;
    c.matrix = vu.F(vxPS2ALLVU1MATRIX);
    c.fogq = vu.F(vxPS2ALLVU1CAMERA);
    c.size = vu.F(vxPS2ALLVU1CAMERA + 1);
    c.shift = vu.F(vxPS2ALLVU1CAMERA + 2);
    c.centre = vu.F(vxPS2ALLVU1CAMERA + 3);
    std::memcpy(c.tag, vu.W(vxPS2ALLVU1GIFTAG), 16);
    c.colourScale = vu.F(vxPS2ALLVU1COLOURSCALE);
    c.surface = vu.F(vxPS2ALLVU1SURFACE);
    c.clipX = vu.F(vxPS2ALLVU1CLIP);
    c.clipY = vu.F(vxPS2ALLVU1CLIP + 1);
    const uint32_t *sw = vu.W(vxPS2ALLVU1SWITCH);
    c.fog = (sw[0] & 1) != 0;
    c.clip = (sw[0] & 2) != 0;
    const bool list = (sw[0] & 4) != 0;
    c.cullFront = (sw[2] & 0x20) != 0;
    c.lines = (programBits & vxPS2ALLVU1LINES) != 0;
    c.parallel = (programBits & vxPS2ALLVU1PARALLEL) != 0;
    c.cull = (programBits & vxPS2ALLVU1CULL) != 0;
    // The fourth components of the two clip vectors carry the far and near distances.
    c.farZ = c.clipX[3];
    c.nearZ = c.clipY[3];
    if (c.parallel) {
        c.nearZ = 0; // parallel depth runs from the near plane as 0
    }
    const uint32_t top = vu.Xtop(), count = vu.Xitop();
    openPacket(c);
    auto at = [&](uint32_t i) { return vertex(c, layout, top, count, i); };
    if (c.lines) {
        // Line lists in pairs, polylines through consecutive vertices.
        const uint32_t step = list ? 2 : 1;
        // Written as i + 1 < count so that an empty batch does not wrap below zero. In a line list
        // an odd last vertex is ignored.
        for (uint32_t i = 0; i + 1 < count; i += step) {
            Vtx poly[kMaxClipped] = {at(i), at(i + 1)};
            primitive(c, poly, 2, false);
        }
    } else if (list) {
        for (uint32_t i = 0; i + 2 < count; i += 3) {
            Vtx poly[kMaxClipped] = {at(i), at(i + 1), at(i + 2)};
            primitive(c, poly, 3, false);
        }
    } else {
        // Five vertices give (0,1,2), (1,2,3) and (2,3,4). Odd triangles have the opposite
        // winding, which flip undoes in the culling test.
        for (uint32_t i = 0; i + 2 < count; i++) {
            Vtx poly[kMaxClipped] = {at(i), at(i + 1), at(i + 2)};
            primitive(c, poly, 3, (i & 1) != 0);
        }
    }
    // Sends what is left in the last, partly filled packet.
    kick(c);
}

// ---------------------------------------------------------------------------
// The uploads: each a ret tag whose VIF half holds NOP and MPG of two
// instruction pairs at 0, the routine's marker and a NOP pair.

namespace {

// Four quadwords per vertex: position, texture coordinates, colour, normal. The output region
// keeps its defaults.
constexpr VxPs2AllVu1Layout kWorldLayout{4, 0, 1, 2, 3};

// The bits are a template argument so that each program is a plain function whose address can
// stand in the registration table.
template <uint32_t Bits>
void worldProgram(ps2::vu::Vu &vu)
{
    _vxPs2AllVu1Draw(vu, kWorldLayout, Bits);
}

constexpr VxPs2AllVu1Upload upload(uint32_t bits)
{
    return _vxPs2AllVu1MakeUpload(vxPS2ALLVU1IDBASE | bits);
}

// Entry i must carry the id that kRegistrations binds to worldProgram<i>.
constexpr std::array<VxPs2AllVu1Upload, vxPS2ALLVU1NUMPROGRAMS> kUploads = {
    upload(0), upload(1), upload(2), upload(3), upload(4), upload(5), upload(6), upload(7),
};

// Ids 5 and 7 set the culling bit as well, but primitive does not cull lines, so they draw the
// same as 4 and 6.
const ps2::vu::MicroprogramRegistration kRegistrations[vxPS2ALLVU1NUMPROGRAMS] = {
    {vxPS2ALLVU1IDBASE | 0, &worldProgram<0>, "world"},
    {vxPS2ALLVU1IDBASE | 1, &worldProgram<1>, "world cull"},
    {vxPS2ALLVU1IDBASE | 2, &worldProgram<2>, "world parallel"},
    {vxPS2ALLVU1IDBASE | 3, &worldProgram<3>, "world parallel cull"},
    {vxPS2ALLVU1IDBASE | 4, &worldProgram<4>, "world lines"},
    {vxPS2ALLVU1IDBASE | 5, &worldProgram<5>, "world lines"},
    {vxPS2ALLVU1IDBASE | 6, &worldProgram<6>, "world parallel lines"},
    {vxPS2ALLVU1IDBASE | 7, &worldProgram<7>, "world parallel lines"},
};

} // namespace

const void *const vxPs2AllWorldVuCode[vxPS2ALLVU1NUMPROGRAMS] = {
    &kUploads[0], &kUploads[1], &kUploads[2], &kUploads[3],
    &kUploads[4], &kUploads[5], &kUploads[6], &kUploads[7],
};
