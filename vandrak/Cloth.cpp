// Cloth.
#include "Cloth.h"

#include <algorithm>

#include "baseobj.h"
#include "map.h"
#include "strat.h"
#include "stratmgr.h"
#include "texture.h"

namespace {

constexpr u8 kClothProgram = 0x18;
// Bounds a batch: a full strip of 2 * 16 = 32 vertices fits twice, 70 / 32 = 2.
constexpr u32 kBatchVertices = 70;

// Moves both ends along their joining line to bring them rest apart, sharing the correction by
// weight. At length 1.2, rest 1.0 and weights 1 and 1, k is about 0.083 and each end moves 0.1;
// with b at weight 0, a moves the whole 0.2.
void LineConstraint(CCloth::CClothPoint& a, CCloth::CClothPoint& b, float rest) {
    const MathLib::Vec3f d = b.pos - a.pos;
    const float length = d.Length();
    const float w = length * (a.weight + b.weight);
    // Coincident points or two ends of weight 0 make w vanish; k is then 0 instead of a division
    // by zero.
    const float k = w > 1.1920929e-7f ? (length - rest) / w : 0.0f;
    a.pos += d * (k * a.weight);
    b.pos -= d * (k * b.weight);
}

}  // namespace

CCloth* CStratEffectMgr::NewCloth(CStrat* s, const MathLib::Vec3f& pos, u32 columns, u32 rows, u32 colour,
                                  TTextureBase* texture, float spacing) {
    auto* e = new (s) CCloth(s, pos, columns, rows, colour, texture, spacing);
    Add(e);
    return e;
}

// Builds a flat sheet at rest with pos as its top-left corner: columns run along +x, rows down -y.
// Members are initialised in declaration order, so stripVertices already sees the clamped rows.
CCloth::CCloth(CStrat* owner, const MathLib::Vec3f& pos, u32 c, u32 r, u32 colour, TTextureBase* texture,
               float space)
    : CStratEffect(owner),
      columns(std::clamp<u32>(c, 1, kMaxSide)),
      rows(std::clamp<u32>(r, 1, kMaxSide)),
      spacing(space),
      stripVertices(2 * rows) {
    for (u32 i = 0; i < columns; ++i)
        for (u32 j = 0; j < rows; ++j) {
            CClothPoint& p = points[i][j];
            p.pos = p.oldPos = pos + MathLib::Vec3f(float(i) * spacing, -float(j) * spacing, 0);
            p.weight = 1.0f;
            p.normal = MathLib::Vec3f(0, 0, 1);
        }

    // Draw data.
    SetMaterialColour(mat, 0x80808080u);
    mat.mTestMode = 3;
    StripLayout l;
    l.strips = columns - 1;
    l.vertices = stripVertices;
    l.perBatch = std::max<u32>(1, kBatchVertices / stripVertices);
    l.drawFlag = true;
    draw.CreateModelData(owner->Heap(), EffectRootNode(owner, true), false, &mat, kClothProgram, l,
                         std::max(float(columns) * spacing, float(rows) * spacing));
    draw.Part()->mFlags |= TMaterialRecord::kLit;
    SetColour(colour);
    if (texture) {
        SetMaterialTexture(mat, texture, texelU, texelV);
    } else {
        mat.mTexture = ToAddr(&gTextureNone);
    }
    SetTriangleStrips(draw.packet, l, strip);

    if (TMap* map = owner->Wad()->Map())
        draw.instance->mLightColours[3] = map->mAmbient;
    else
        draw.instance->mFlags |= baseobj::kRegionAmbient;
}

CCloth::~CCloth() { draw.Destroy(); }

// A pin holds for one simulated frame: Update empties the list afterwards, so a lasting pin must
// be set again each time. If a particle is pinned twice, both slots are used and the later target
// wins.
void CCloth::SetPoint(int c, int r, const MathLib::Vec3f& p) {
    if (pinCount == kMaxPins || c < 0 || r < 0 || u32(c) >= columns || u32(r) >= rows) return;
    pins[pinCount++] = {&points[c][r], p};
}

void CCloth::SetCollisionSphere(int index, const MathLib::Vec3f& centre, float radius) {
    if (index == 0 || index == 1) spheres[index] = {centre, radius};
}

void CCloth::SetColour(u32 colour) { SetMaterialColour(mat, colour | 0x80000000u); }

// Verlet moves all particles first; pinned ones then get weight 0 so that the constraints cannot
// drag them, and normals come from the settled shape. While the owner is suspended the cloth
// stands still and keeps its pins, but is still drawn.
void CCloth::Update() {
    if (!strat->Suspended()) {
        Verlet();
        for (u32 i = 0; i < pinCount; ++i) pins[i].point->weight = 0.0f;
        for (int pass = 0; pass < 4; ++pass) SatisfyConstraints();
        for (u32 i = 0; i < pinCount; ++i) pins[i].point->weight = 1.0f;
        pinCount = 0;
        CalculateNormals();
    }
    Render();
}

void CCloth::Verlet() {
    const MathLib::Vec3f wind(strat->mMgr->World(CStratMgr::kWWorldVector).f,
                              strat->mMgr->World(CStratMgr::kWWorldVector + 1).f,
                              strat->mMgr->World(CStratMgr::kWWorldVector + 2).f);
    for (u32 j = 0; j < rows; ++j)
        for (u32 i = 0; i < columns; ++i) {
            CClothPoint& p = points[i][j];
            // Damping limits the fall: under gravity alone the step settles where 0.005 of it
            // equals 0.006, at 1.2 units a frame. Wind acts only along the normal, whose sign does
            // not matter.
            const MathLib::Vec3f velocity = (p.pos - p.oldPos) * 0.995f;
            const MathLib::Vec3f force = p.normal * wind.Dot(p.normal) + MathLib::Vec3f(0, -0.006f, 0);
            p.oldPos = p.pos;
            p.pos = p.pos + velocity + force * p.weight;
        }
}

void CCloth::SatisfyConstraints() {
    // Repeated on every pass because CollisionConstraint moves pinned particles too. Writing
    // oldPos as well keeps the jump to the target from becoming velocity.
    for (u32 i = 0; i < pinCount; ++i) pins[i].point->pos = pins[i].point->oldPos = pins[i].target;
    for (u32 r = 0; r + 1 < rows; ++r)
        for (u32 c = 0; c + 1 < columns; ++c) {
            LineConstraint(points[c][r], points[c + 1][r], spacing);
            LineConstraint(points[c + 1][r], points[c + 1][r + 1], spacing);
            LineConstraint(points[c + 1][r + 1], points[c][r + 1], spacing);
            LineConstraint(points[c][r + 1], points[c][r], spacing);
        }
    if (collisionHeight > kFloorOff || spheres[0].radius != 0.0f || spheres[1].radius != 0.0f)
        CollisionConstraint();
}

void CCloth::CollisionConstraint() {
    for (u32 i = 0; i < columns; ++i)
        for (u32 j = 0; j < rows; ++j) {
            MathLib::Vec3f& pos = points[i][j].pos;
            if (pos.y < collisionHeight) pos.y = collisionHeight;
            for (const Sphere& s : spheres) {
                const MathLib::Vec3f d = pos - s.centre;
                const float l2 = d.LengthSq();
                // Radius 0 never passes this test. A particle 1 from the centre of a radius 2
                // sphere has d scaled by 2 and lands on the surface.
                if (!(l2 < s.radius * s.radius)) continue;
                // At the very centre there is no way out: go out upwards.
                pos = l2 > 0.0f ? s.centre + d * (s.radius / std::sqrt(l2))
                                : s.centre + MathLib::Vec3f(0, s.radius, 0);
            }
        }
}

void CCloth::CalculateNormals() {
    for (u32 c = 0; c < columns; ++c)
        for (u32 r = 0; r < rows; ++r) {
            // One column or one row has no tangent that way: the normal stays.
            const MathLib::Vec3f across =
                points[std::min(c + 1, columns - 1)][r].pos - points[c ? c - 1 : 0][r].pos;
            const MathLib::Vec3f down =
                points[c][std::min(r + 1, rows - 1)].pos - points[c][r ? r - 1 : 0].pos;
            // For the sheet as built, down (-y) cross across (+x) gives +z, the constructor's
            // normal. A collapsed neighbourhood gives zero and the previous normal stays.
            const MathLib::Vec3f n = NormalisedOrZero(down.Cross(across));
            if (n.LengthSq() > 0.0f) points[c][r].normal = n;
        }
}

void CCloth::Render() {
    const MathLib::Vec3f& mid = points[columns / 2][rows / 2].pos;
    draw.SetCentre(mid);
    draw.instance->UpdateLights(MathLib::Vec4f(mid, 1.0f), 0.0f, false);
    // u runs down the rows and v across the columns, inset at both ends. With texelU 1/64 and 16
    // rows, u goes from 1/64 to 63/64 in 15 steps.
    const float du = rows > 1 ? (1.0f - 2.0f * texelU) / float(rows - 1) : 0.0f;
    const float dv = columns > 1 ? (1.0f - 2.0f * texelV) / float(columns - 1) : 0.0f;
    for (u32 s = 0; s + 1 < columns; ++s)
        for (u32 j = 0; j < stripVertices; ++j) {
            // Vertices zigzag between the two columns: j = 0, 1, 2, 3 gives (s, 0), (s + 1, 0),
            // (s, 1), (s + 1, 1).
            const u32 r = j / 2;
            const u32 c = s + (j & 1);
            const CClothPoint& p = points[c][r];
            PutStripPos(strip[s].positionData, j, p.pos);
            PutStripTex(strip[s].texCoordData, j, texelU + float(r) * du, texelV + float(c) * dv);
            for (int k = 0; k < 3; ++k)
                strip[s].normalData[3 * j + k] = u8(i8(MathLib::FloatToInt(p.normal[k] * 127.0f)));
        }
    // The owner's own lighting, when it has a model.
    const CStrat* o = strat;
    // Comes after UpdateLights so that the owner's directions and colours are the ones left in the
    // instance.
    if (o->mModel) {
        baseobj* in = draw.instance;
        for (int i = 0; i < 4; ++i) {
            in->mLightDirections[i] = o->mLightDirections[i];
            if (o->mFlags & baseobj::kScaled)
                for (int k = 0; k < 3; ++k) in->mLightDirections[i][k] *= o->mScale[k];
        }
        for (int i = 0; i < 4; ++i) in->mLightColours[i] = o->mLightColours[i];
        in->mFlags |= baseobj::kSkipLighting;
    }
}
