/*
 * Draws textured quads and bordered boxes and exposes them to scripts. A sprite is a render node
 * holding a texture setting and one quad; it fits the quad to the texture, and its script methods
 * act on that quad, while a box's methods act on the box itself. Setters only change stored
 * corners, colours and coordinates, which reach the renderer's packet at the next draw. Drawing
 * depends on the corner order: row by row for a quad, alternating outer and inner for a box. Each
 * class registers its parent before itself.
 */
#include "sprites.h"

#include "binding.h"
#include "gssettings.h"
#include "maps.h"
#include "renderer.h"
#include "resman.h"
#include "util.h"

SchemeClass* Sprite::sClass = nullptr;
SchemeClass* Box::sClass = nullptr;

namespace {

constexpr Vector kOrigin(0, 0, 0, 1);

void Fill(Vector* v, int n, const Vector& value) {
    for (int i = 0; i < n; ++i) v[i] = value;
}

}  // namespace

// The quad starts white with no extent, and every corner has texture coordinate (0, 0) until SetST
// is called.
Sprt::Sprt(const char* name) : Element(name) {
    Fill(corners, 4, kOrigin);
    Fill(colours, 4, Vector(1, 1, 1, 1));
    Fill(st, 4, Vector(0, 0, 1, 1));
}

// Unlike the named constructor, this leaves the colours black.
Sprt::Sprt() : Element(static_cast<const char*>(nullptr)) {
    Fill(corners, 4, kOrigin);
    Fill(colours, 4, kOrigin);
    Fill(st, 4, kOrigin);
}

void Sprt::Draw(Renderer* r) {
    VuPacket* p = r->Packet();
    for (int i = 0; i < 4; ++i) {
        const float pos[3] = {corners[i].x, corners[i].y, corners[i].z};
        const float rgb[3] = {colours[i].x, colours[i].y, colours[i].z};
        const float uv[2] = {st[i].x, st[i].y};
        p->LoadVertexST(pos, rgb, uv, i);
    }
    // The two triangles share the edge from corner 1 to corner 2, so they cover the quad only
    // while the corners are in row order.
    p->DrawTexturedTriangle(0, 1, 2);
    p->DrawTexturedTriangle(1, 2, 3);
}

// Corner 0 is the anchor and the others are rebuilt from it, which discards single corners moved
// by SetVertexPos. From (10, 20), a size of 30 by 40 gives (40, 20), (10, 60) and (40, 60).
void Sprt::SetSize(float w, float h) {
    const Vector& c = corners[0];
    corners[1] = Vector(c.x + w, c.y, c.z, c.w);
    corners[2] = Vector(c.x, c.y + h, c.z, c.w);
    corners[3] = Vector(c.x + w, c.y + h, c.z, c.w);
}

// Moves the quad without changing its shape. The offsets are taken before corner 0 is overwritten;
// otherwise they would all be 0.
void Sprt::SetLoc(float x, float y, float z) {
    const float dx = x - corners[0].x, dy = y - corners[0].y, dz = z - corners[0].z;
    for (int i = 1; i < 4; ++i)
        corners[i] = Vector(corners[i].x + dx, corners[i].y + dy, corners[i].z + dz, corners[i].w);
    corners[0] = Vector(x, y, z, corners[0].w);
}

void Sprt::SetColor(float r, float g, float b) { Fill(colours, 4, Vector(r, g, b, 1)); }

// s follows the column and t the row, so corner 1 gets (s1, t0) and corner 2 gets (s0, t1).
void Sprt::SetST(float s0, float t0, float s1, float t1) {
    const float s[4] = {s0, s1, s0, s1}, t[4] = {t0, t0, t1, t1};
    for (int i = 0; i < 4; ++i) {
        st[i].x = s[i];
        st[i].y = t[i];
    }
}

// Moving corner 0 also moves the anchor that SetSize and SetLoc work from.
bool Sprt::SetVertexPos(int index, float x, float y) {
    if (index < 0 || index > 3) return false;
    corners[index].x = x;
    corners[index].y = y;
    return true;
}

// ---- Sprite --------------------------------------------------------------------

namespace {

// Region clamp over the map's used part in both directions.
void SetClamp(MapRes* map) {
    // The limits are the last usable texels, hence the - 1: a map of 100 by 60 stores 99 at bit 14
    // and 59 at bit 34. The casts come before the shifts because the height field lies beyond 32
    // bits.
    map->SetReg((uint64_t(map->Width() - 1) << 14) | (uint64_t(map->Height() - 1) << 34) | 0xA);
}

// Gives null when there is no resource manager; the sprite constructor accepts that.
MapRes* FindMap(const char* name) {
    ResMan* rm = ResMan::Instance();
    return rm ? rm->GetMap(NameHash(name)) : nullptr;
}

}  // namespace

Sprite::Sprite(MapRes* map, const char* name) : RenderNode(name) {
    if (map) SetClamp(map);
    texture_ = static_cast<Texture*>(AddSetting(new Texture(map)));
    // The cast selects the named constructor with its white corners; Sprt() would make them black.
    sprt_ = static_cast<Sprt*>(Add(new Sprt(static_cast<const char*>(nullptr))));
    // Needs both texture_ and sprt_, so it comes last.
    Fit();
}

Sprite::Sprite(const char* mapName, const char* name) : Sprite(FindMap(mapName), name) {}

// A null map keeps the current texture. Either way the quad is fitted again, so an earlier custom
// size or custom coordinates are lost, while its location stays.
void Sprite::SetTexture(MapRes* map) {
    if (map) {
        SetClamp(map);
        texture_->SetMap(map);
    }
    Fit();
}

void Sprite::Fit() {
    const int32_t tw = texture_->Width(), th = texture_->Height();
    sprt_->SetSize(float(tw), float(th));
    // The coordinates are scaled to a power-of-two texture size, of which the map may fill only a
    // part: a width of 100 ends at 100 / 128 = 0.78125. A size of 0 skips the division.
    sprt_->SetST(0, 0, tw ? float(tw) / float(NextPowerOfTwo(tw)) : 0.0f,
                 th ? float(th) / float(NextPowerOfTwo(th)) : 0.0f);
}

namespace {

// The cast is unchecked, so this is only for methods whose slot 0 holds a sprite.
Sprt* SprtOf(ArgSlot* a) { return static_cast<Sprite*>(a[0].o)->GetSprt(); }

}  // namespace

void Sprite::RegisterClass(SchemeContext* ctx) {
    if (sClass) return;
    // The parent goes first because its class pointer is passed on just below.
    RenderNode::RegisterClass(ctx);
    auto* cls = new SchemeClass;
    RegisterSchemeClass(cls, ctx, RenderNode::Class(), "sprite%");
    sClass = cls;
    const ArgDef R = ArgDef::Real;
    RegisterSchemeMethod(cls, "new", [](SchemeContext*, ArgSlot* a) { a[0].o = new Sprite(a[0].s, a[1].s); },
                         ArgDef::MakeObject(cls), {ArgDef::String, ArgDef::MakeString(nullptr)});
    RegisterSchemeMethod(cls, "setloc",
                         [](SchemeContext*, ArgSlot* a) { SprtOf(a)->SetLoc(a[1].f, a[2].f, a[3].f); },
                         ArgDef::None, {ArgDef::This, R, R, ArgDef::MakeReal(0.0f)});
    RegisterSchemeMethod(cls, "setsize",
                         [](SchemeContext*, ArgSlot* a) { SprtOf(a)->SetSize(a[1].f, a[2].f); }, ArgDef::None,
                         {ArgDef::This, R, R});
    RegisterSchemeMethod(cls, "setcolor",
                         [](SchemeContext*, ArgSlot* a) { SprtOf(a)->SetColor(a[1].f, a[2].f, a[3].f); },
                         ArgDef::None, {ArgDef::This, R, R, R});
    RegisterSchemeMethod(cls, "getx", [](SchemeContext*, ArgSlot* a) { a[0].f = SprtOf(a)->GetX(); }, R,
                         {ArgDef::This});
    RegisterSchemeMethod(cls, "gety", [](SchemeContext*, ArgSlot* a) { a[0].f = SprtOf(a)->GetY(); }, R,
                         {ArgDef::This});
    RegisterSchemeMethod(cls, "width", [](SchemeContext*, ArgSlot* a) { a[0].f = SprtOf(a)->Width(); }, R,
                         {ArgDef::This});
    RegisterSchemeMethod(cls, "height", [](SchemeContext*, ArgSlot* a) { a[0].f = SprtOf(a)->Height(); }, R,
                         {ArgDef::This});
    RegisterSchemeMethod(cls, "setst",
                         [](SchemeContext*, ArgSlot* a) { SprtOf(a)->SetST(a[1].f, a[2].f, a[3].f, a[4].f); },
                         ArgDef::None, {ArgDef::This, R, R, R, R});
    // An index outside 0 to 3 changes nothing, and the script gets no result that tells it so.
    RegisterSchemeMethod(cls, "setvpos",
                         [](SchemeContext*, ArgSlot* a) { SprtOf(a)->SetVertexPos(a[1].i, a[2].f, a[3].f); },
                         ArgDef::None, {ArgDef::This, ArgDef::Int, R, R});
}

// ---- Box -------------------------------------------------------------------------

Box::Box() : Element(static_cast<const char*>(nullptr)) {
    Fill(corners, 8, kOrigin);
    Fill(strokes, 8, kOrigin);
    Fill(fills, 4, kOrigin);
}

Box::Box(const char* name, float x0, float y0, float x1, float y1, float width, const Vector& fill,
         const Vector& stroke)
    : Element(name), borderWidth(width) {
    Fill(corners, 8, kOrigin);
    Fill(strokes, 8, kOrigin);
    Fill(fills, 4, kOrigin);
    // Uses borderWidth, which the initialiser list has already set.
    SetExtent(x0, y0, x1, y1);
    // As an unsigned index, -1 is above the range and so colours all corners.
    FillColor(uint32_t(-1), fill);
    StrokeColor(uint32_t(-1), stroke);
}

// Even corners are the outer ones and odd corners the inner ones, going round from (x0, y0). For
// 0, 0, 100, 50 and a border of 4, the inner corners are (4, 4), (96, 4), (96, 46) and (4, 46).
// The border lies inside the extent only if x0 < x1 and y0 < y1.
void Box::SetExtent(float x0, float y0, float x1, float y1) {
    const float e = borderWidth;
    const float xy[8][2] = {{x0, y0}, {x0 + e, y0 + e}, {x1, y0}, {x1 - e, y0 + e},
                            {x1, y1}, {x1 - e, y1 - e}, {x0, y1}, {x0 + e, y1 - e}};
    for (int i = 0; i < 8; ++i) corners[i] = Vector(xy[i][0], xy[i][1], 0, 1);
}

// Fill colour i belongs to inner corner 2 * i + 1; an index above 3 sets all four.
void Box::FillColor(uint32_t index, const Vector& c) {
    if (index > 3)
        Fill(fills, 4, c);
    else
        fills[index] = c;
}

// One colour for each of the eight corners, so outer and inner edge can differ and the border can
// shade between them.
void Box::StrokeColor(uint32_t index, const Vector& c) {
    if (index > 7)
        Fill(strokes, 8, c);
    else
        strokes[index] = c;
}

// Lasts until the next SetExtent, which rewrites all eight corners.
bool Box::SetVertexPos(int index, float x, float y) {
    if (index < 0 || index > 7) return false;
    corners[index] = Vector(x, y, 0, 1);
    return true;
}

void Box::Draw(Renderer* r) {
    VuPacket* p = r->Packet();
    for (int i = 0; i < 8; ++i) {
        const float pos[3] = {corners[i].x, corners[i].y, corners[i].z};
        p->LoadVertex(pos, strokes[i], i);
    }
    // Consecutive triples form the border strip, and the modulo closes it: the last triangle is 7,
    // 0, 1.
    for (int i = 0; i < 8; ++i) p->DrawTriangle(i, (i + 1) % 8, (i + 2) % 8);
    // The inner corners serve both border and interior. They take the fill colours only after the
    // border triangles are issued, or the border would be drawn with them.
    for (int i = 0; i < 4; ++i) p->SetVertexColor(fills[i], 2 * i + 1);
    // The interior is split along the diagonal from corner 3 to corner 7.
    p->DrawTriangle(1, 3, 7);
    p->DrawTriangle(3, 7, 5);
}

namespace {

Box* BoxOf(ArgSlot* a) { return static_cast<Box*>(a[0].o); }

}  // namespace

void Box::RegisterClass(SchemeContext* ctx) {
    if (sClass) return;
    Element::RegisterClass(ctx);
    auto* cls = new SchemeClass;
    RegisterSchemeClass(cls, ctx, Element::Class(), "box%");
    sClass = cls;
    const ArgDef R = ArgDef::Real;
    RegisterSchemeMethod(cls, "new",
                         [](SchemeContext*, ArgSlot* a) {
                             // Slots 0 to 3 are the extent, 4 the border width, 5 to 8 the fill, 9
                             // to 12 the stroke, and the name comes last.
                             a[0].o = new Box(a[13].s, a[0].f, a[1].f, a[2].f, a[3].f, a[4].f,
                                              Vector(a[5].f, a[6].f, a[7].f, a[8].f),
                                              Vector(a[9].f, a[10].f, a[11].f, a[12].f));
                         },
                         ArgDef::MakeObject(cls),
                         {R, R, R, R, R, R, R, R, R, R, R, R, R, ArgDef::MakeString(nullptr)});
    RegisterSchemeMethod(cls, "fillcolor",
                         [](SchemeContext*, ArgSlot* a) {
                             BoxOf(a)->FillColor(uint32_t(a[5].i), Vector(a[1].f, a[2].f, a[3].f, a[4].f));
                         },
                         ArgDef::None, {ArgDef::This, R, R, R, R, ArgDef::MakeInt(-1)});
    RegisterSchemeMethod(cls, "strokecolor",
                         [](SchemeContext*, ArgSlot* a) {
                             BoxOf(a)->StrokeColor(uint32_t(a[5].i), Vector(a[1].f, a[2].f, a[3].f, a[4].f));
                         },
                         ArgDef::None, {ArgDef::This, R, R, R, R, ArgDef::MakeInt(-1)});
    RegisterSchemeMethod(
        cls, "setext",
        [](SchemeContext*, ArgSlot* a) { BoxOf(a)->SetExtent(a[1].f, a[2].f, a[3].f, a[4].f); }, ArgDef::None,
        {ArgDef::This, R, R, R, R});
    // The index follows the coordinates here, while the sprite's setvpos takes it first.
    RegisterSchemeMethod(cls, "vertpos",
                         [](SchemeContext*, ArgSlot* a) { BoxOf(a)->SetVertexPos(a[3].i, a[1].f, a[2].f); },
                         ArgDef::None, {ArgDef::This, R, R, ArgDef::Int});
}
