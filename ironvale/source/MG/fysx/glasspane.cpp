// Glass panes: the crack pattern, the pane object and the "GlassPane"
// behaviour.
#include "fysx/glasspane.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "classfactory.h"
#include "draw/drawqueue.h"
#include "error/fatalerror.h"
#include "fysx/shardsteps.h"
#include "fysx/v3ops.h"
#include "maths/gamerand.h"
#include "maths/mgmaths.h"
#include "weapons/weapons.h"
#include "vpclump.h"
#include "vpworld.h"
#include "vxframe.h"
#include "vxs_utils/utils.h"
#include "vxtexture.h"

namespace VXS::fysx {

namespace {

// Builds a random pattern of glass triangles and breaks it on bullets, blasts and the hero's bash.
// HandleAttributes stores the settings, then calls BuildCrackPattern, which turns matrix, size and
// grid into shards. Shatter makes the shards visible and pushes them, Update steps them between
// two sets of positions, and Render draws and fades them and switches the pane off once none is
// visible. A blast or bash reaches Shatter at once, whereas a bullet hit is first recorded in the
// shared CollisionHit and breaks the pane in OnBulletHit.
constexpr const char* kPaneSource = "source/MG/fysx/glass";
constexpr float kPaneShatterPush = 0.033333335f;
const uint8_t kPaneEdges[3][2] = {{0, 1}, {1, 2}, {2, 0}};

std::string PaneCommandText(const CAttributeCommand& c) {
    const char* s = c.GetString();
    return std::string(s, strnlen(s, c.DataSize()));
}

float PaneWordAsFloat(uint32_t w) {
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}

CAttributeHandler* CreateGlassPane(const CAttributePacket& packet) { return new GlassPane(packet); }
const CClassRegistrar glassPaneRegistrar("GlassPane", CreateGlassPane);

// The triangles of the points by the Delaunay rule, in increasing order of
// their indices: every non-collinear triple whose circle holds no other
// point strictly inside. Co-circular points give more than 2n triangles,
// so the buffer grows as needed. Returns the triangle count.
uint32_t PaneTriangulate(const VxV3d* points, uint32_t n, uint32_t** out) {
    // Twice the point count is only a first guess. On an exactly regular 10 by 10 grid each of the
    // 81 cells has four co-circular corners and all four triples of them pass, giving 324
    // triangles against room for 200, so the buffer doubles to 400.
    uint32_t capacity = 2 * n, count = 0;
    uint32_t* tris = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * 3 * capacity));
    if (tris == nullptr) FatalError(kPaneSource, 1323, "Could not allocate IndexTri buffer");
    for (uint32_t p = 0; p < n; ++p) {
        for (uint32_t q = p + 1; q < n; ++q) {
            for (uint32_t s = q + 1; s < n; ++s) {
                const double ax = double(points[q].x) - points[p].x, ay = double(points[q].y) - points[p].y;
                const double bx = double(points[s].x) - points[p].x, by = double(points[s].y) - points[p].y;
                // (ux, uy) below is the circle's centre as an offset from point p. For p (0, 0), q
                // (4, 0) and s (0, 2), d is 16, the centre (2, 1) and r2 is 5.
                const double d = 2 * (ax * by - ay * bx);
                if (d == 0) continue;  // collinear
                const double a2 = ax * ax + ay * ay, b2 = bx * bx + by * by;
                const double ux = (by * a2 - ay * b2) / d, uy = (ax * b2 - bx * a2) / d;
                const double r2 = ux * ux + uy * uy;
                bool empty = true;
                for (uint32_t t = 0; t < n && empty; ++t) {
                    if (t == p || t == q || t == s) continue;
                    const double dx = double(points[t].x) - points[p].x - ux;
                    const double dy = double(points[t].y) - points[p].y - uy;
                    // A point on the circle (to rounding) does not reject it.
                    empty = !(dx * dx + dy * dy < r2 * (1 - 1e-9));
                }
                if (!empty) continue;
                if (count == capacity) {
                    capacity *= 2;
                    auto* grown = static_cast<uint32_t*>(std::realloc(tris, sizeof(uint32_t) * 3 * capacity));
                    if (grown == nullptr) FatalError(kPaneSource, 1323, "Could not allocate IndexTri buffer");
                    tris = grown;
                }
                // The corners stay in index order, not in a common winding, so triangles may run
                // either way round; the sphere test in the queries works out the winding itself.
                tris[3 * count] = p, tris[3 * count + 1] = q, tris[3 * count + 2] = s;
                ++count;
            }
        }
    }
    *out = tris;
    return count;
}

void PaneDrawState(bool begin) {
    DrawQueue::RenderState(begin ? 12 : 20, begin ? 1 : 2);
    DrawQueue::RenderState(begin ? 20 : 12, begin ? 1 : 0);
}

}  // namespace

// x is the weight of a: 1 gives a and 0 gives b. Each product is cut to a whole number before
// adding, so mixing 255 with 255 at 0.5 gives 127 + 127 = 254.
PaneColour ColourLerp(PaneColour a, PaneColour b, float x) {
    auto mix = [x](uint8_t p, uint8_t q) { return uint8_t(int(float(p) * x) + int(float(q) * (1 - x))); };
    return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a)};
}

// -------------------------------------------------------------- PaneShard

void PaneShard::Init(const VxV3d* corners, const float (*uvs)[2]) {
    for (int i = 0; i < 3; ++i) {
        positions[0][i] = positions[1][i] = corners[i];
        uv[i][0] = uvs[i][0], uv[i][1] = uvs[i][1];
    }
    for (int k = 0; k < 3; ++k)
        restLengthSq[k] = v3::LengthSq(v3::Sub(corners[kPaneEdges[k][1]], corners[kPaneEdges[k][0]]));
    fadeCounter = 0;
}

void PaneShard::Relax(uint32_t set) { RelaxEdges(positions[set], restLengthSq, kPaneEdges, 3); }

bool PaneShard::CollideWorld(uint32_t previous, uint32_t current) {
    return CollideCorners(positions[previous], positions[current], 3);
}

// ------------------------------------------------------------------- Pane

Pane::Pane() : FysxObject(FysxStaticList), matrix(FysxIdentityMatrix) {}

Pane::~Pane() {
    delete[] shardFlags;
    delete[] shards;
    if (paneTexture) VxTextureDestroy(paneTexture);
    if (shardTexture) VxTextureDestroy(shardTexture);
    impactSounds.Clear();
}

// The plane, the bound and the shard corners keep their old place until BuildCrackPattern runs,
// while the intact quad is drawn from the matrix and moves at once.
void Pane::SetMatrix(const VxMatrix* m) {
    matrix.right = m->right;
    matrix.up = m->up;
    matrix.at = m->at;
    matrix.pos = m->pos;
}

void Pane::SetRegularity(float r) { regularity = r < 0 ? 0 : r > 0.999f ? 0.999f : r; }

void Pane::SetColour(uint32_t argb) {
    colour[0] = uint8_t(argb >> 16), colour[1] = uint8_t(argb >> 8), colour[2] = uint8_t(argb);
    colour[3] = uint8_t(argb >> 24);
}

void Pane::SetPaneTexture(VxTexture* t) {
    if (paneTexture) VxTextureDestroy(paneTexture);
    paneTexture = t;
}

void Pane::SetShardTexture(VxTexture* t) {
    if (shardTexture) VxTextureDestroy(shardTexture);
    shardTexture = t;
}

bool Pane::BuildCrackPattern() {
    // A rebuild, unlike the first build, starts the tint at full strength. Count and pointers are
    // cleared with the buffers, so the early return for too small a grid leaves a pane with no
    // shards.
    if (shards) {
        highlight = 255;
        delete[] shards;
        delete[] shardFlags;
        shards = nullptr;
        shardFlags = nullptr;
        shardCount = 0;
    }
    // The plane holds the points x with at . x = plane[3], so heights above it are true distances
    // only while at has unit length. The bound reaches from centre to corner: 15 by 8 gives
    // sqrt(56.25 + 16) = 8.5.
    plane[0] = matrix.at.x, plane[1] = matrix.at.y, plane[2] = matrix.at.z;
    plane[3] = v3::Dot(matrix.at, matrix.pos);
    bound.centre = matrix.pos;
    bound.radius = std::sqrt(width * width / 4 + height * height / 4);
    broken = 0;
    currentSet = 0;
    // A grid needs two points a side (its fractions divide by the side
    // less one); it is cut to the largest the triangulation can afford.
    if (columns < 2 || rows < 2) return false;
    const uint32_t cols = std::min(columns, kMaxPaneGridSide), rws = std::min(rows, kMaxPaneGridSide);
    const uint32_t n = cols * rws;
    auto* points = new (std::nothrow) VxV3d[n];
    if (points == nullptr) FatalError(kPaneSource, 1288, "Could not allocate vertex buffer");
    auto* uvs = new (std::nothrow) float[n][2];
    if (uvs == nullptr) FatalError(kPaneSource, 1290, "Could not allocate texture coordinate buffer");
    for (uint32_t i = 0; i < rws; ++i) {
        for (uint32_t j = 0; j < cols; ++j) {
            const float r1 = UnitRandom(), r2 = UnitRandom();
            // Border points lose only the jitter across the border: a point on the left edge keeps
            // u = 0 but may slide along v. The four corners stay put, so the shards fill the whole
            // rectangle.
            const float a = (j == 0 || j == cols - 1) ? 1 : regularity;
            const float b = (i == 0 || i == rws - 1) ? 1 : regularity;
            // Grid place and random place are blended by weight. With five columns, regularity
            // 0.75, j = 1 and r1 = 0.5, u is 0.75 * 0.25 + 0.25 * 0.5 = 0.3125.
            const float u = a * float(j) / float(cols - 1) + (1 - a) * r1;
            const float v = b * float(i) / float(rws - 1) + (1 - b) * r2;
            const uint32_t k = j + i * cols;
            uvs[k][0] = u, uvs[k][1] = v;
            points[k] = {(u - 0.5f) * width, (v - 0.5f) * height, 0};
        }
    }
    uint32_t* tris = nullptr;
    const uint32_t count = PaneTriangulate(points, n, &tris);
    // The points move to world space only now, because PaneTriangulate looks at x and y alone and
    // needs them in the pane's own plane.
    for (uint32_t k = 0; k < n; ++k) points[k] = v3::TransformPoint(points[k], matrix);
    shards = new (std::nothrow) PaneShard[count > 0 ? count : 1];
    shardFlags = new (std::nothrow) uint8_t[count > 0 ? count : 1];
    if (shards == nullptr || shardFlags == nullptr)
        FatalError(kPaneSource, 1401, "COULD NOT ALLOCATE MEMORY FOR GLASS");
    shardCount = count;
    // The shards answer collision queries from the start but are not visible: until Shatter sets
    // ShardVisible, the quad is drawn in their place.
    std::memset(shardFlags, ShardCollidable, count);
    minFalloff = 1;
    for (uint32_t t = 0; t < count; ++t) {
        const VxV3d corners[3] = {points[tris[3 * t]], points[tris[3 * t + 1]], points[tris[3 * t + 2]]};
        const float cornerUvs[3][2] = {{uvs[tris[3 * t]][0], uvs[tris[3 * t]][1]},
                                       {uvs[tris[3 * t + 1]][0], uvs[tris[3 * t + 1]][1]},
                                       {uvs[tris[3 * t + 2]][0], uvs[tris[3 * t + 2]][1]}};
        shards[t].Init(corners, cornerUvs);
        for (float r : shards[t].restLengthSq) minFalloff = std::max(minFalloff, r);
    }
    // minFalloff is a squared length: a quarter of the longest squared edge is the square of half
    // that edge. A longest edge of 4 gives 16 * 0.25 = 4, and the start value of 1 keeps the
    // result at 0.25 or more.
    minFalloff *= 0.25f;
    std::free(tris);
    delete[] uvs;
    delete[] points;
    return count > 0;
}

bool Pane::Shatter(const VxV3d* point, const VxV3d* impulse, float radius) {
    if (radius < 0) radius = 0;
    // The flags are set on the first break only. Setting them again on a later hit would bring
    // back shards that have already faded.
    if (broken == 0) {
        std::memset(shardFlags, ShardVisible | ShardCollidable, shardCount);
        broken = 1;
    }
    // The reach grows with the hit's distance from the centre, held between minFalloff and the
    // bound. With minFalloff 4, bound radius 8.5 and radius 0, hits 1, 3 and 20 units from the
    // centre give squared reaches of 4, 9 and 72.25.
    const float centreSq = v3::LengthSq(v3::Sub(*point, bound.centre));
    const float reachSq =
        radius * radius + std::min(bound.radius * bound.radius, std::max(minFalloff, centreSq));
    PushShardsFromPoint(*this, shards, shardFlags, shardCount, currentSet, *point, *impulse, reachSq,
                        kPaneShatterPush);
    if (holdCount == 0) return true;
    const int32_t id =
        impactSounds.count > 0 ? impactSounds.ids[uint32_t(GameRand()) % impactSounds.count] : -1;
    return impactSounds.Play(id, point);
}

void Pane::Update() {
    if (state != kFysxActive) return;
    // The old current set becomes the previous one. Render and the collision queries find
    // positions through currentSet, so they all change over to the new set together.
    const uint32_t previous = currentSet;
    currentSet ^= 1;
    StepFallingShards(shards, shardFlags, shardCount, previous, currentSet, 1);
    Release();
}

void Pane::Render() {
    const PaneColour own{colour[0], colour[1], colour[2], colour[3]};
    // The tint takes precedence over both the intact and the broken drawing and shows the shards
    // whatever their flags say. The counter drops even when there is no room to draw, so a crowded
    // queue does not prolong it.
    if (highlight != 0) {
        if (shardCount > 0 && TransparentNodeRoom(3 * shardCount)) {
            const float x = float(highlight) / 255;
            const PaneColour tints[3] = {
                ColourLerp({0, 0, 255, 255}, own, x),
                ColourLerp({0, 255, 0, 255}, own, x),
                ColourLerp({255, 0, 0, 255}, own, x),
            };
            DrawQueue::BeginTransparentNode();
            PaneDrawState(true);
            DrawQueue::BeginPrimitive(3, 0x10, 3 * shardCount);
            for (uint32_t i = 0; i < shardCount; ++i) {
                for (int k = 0; k < 3; ++k) {
                    DrawQueue::Vertex(shards[i].positions[currentSet][k]);
                    DrawQueue::Color(tints[k].r, tints[k].g, tints[k].b, tints[k].a);
                }
            }
            DrawQueue::EndPrimitive();
            PaneDrawState(false);
            DrawQueue::EndTransparentNode(&matrix.pos);
        }
        --highlight;
        return;
    }
    if (broken == 0) {
        if (!TransparentNodeRoom(6)) return;
        const VxV3d R = v3::Scale(matrix.right, width / 2), U = v3::Scale(matrix.up, height / 2);
        const VxV3d A = v3::Sub(v3::Sub(matrix.pos, R), U), B = v3::Add(v3::Sub(matrix.pos, R), U);
        const VxV3d C = v3::Add(v3::Add(matrix.pos, R), U), D = v3::Sub(v3::Add(matrix.pos, R), U);
        struct Corner {
            const VxV3d* p;
            float u, v;
        };
        // The two triangles share the diagonal A-C and wind the same way. The texture coordinates
        // match those BuildCrackPattern gives the shards, so a shared texture lines up when the
        // quad gives way to them.
        const Corner quad[6] = {{&A, 0, 0}, {&C, 1, 1}, {&B, 0, 1}, {&C, 1, 1}, {&A, 0, 0}, {&D, 1, 0}};
        DrawQueue::BeginTransparentNode();
        PaneDrawState(true);
        DrawQueue::Texture(paneTexture);
        DrawQueue::BeginPrimitive(3, 0x11, 6);
        for (const Corner& c : quad) {
            DrawQueue::Vertex(*c.p);
            DrawQueue::TexCoord(c.u, c.v);
            DrawQueue::Color(colour[0], colour[1], colour[2], colour[3]);
        }
        DrawQueue::EndPrimitive();
        PaneDrawState(false);
        DrawQueue::EndTransparentNode(&matrix.pos);
        return;
    }
    uint32_t visible = 0;
    for (uint32_t i = 0; i < shardCount; ++i) visible += (shardFlags[i] & ShardVisible) != 0;
    // Once the last shard has faded the pane goes inactive, which stops Update and makes
    // TestBullet pass it by.
    if (visible == 0) {
        SetState(kFysxInactive);
        return;
    }
    // Without room in the queue the loop below still runs, so faded shards leave play even though
    // nothing is drawn.
    const bool draw = TransparentNodeRoom(3 * visible);
    if (draw) {
        DrawQueue::BeginTransparentNode();
        PaneDrawState(true);
        DrawQueue::Texture(shardTexture ? shardTexture : paneTexture);
        DrawQueue::BeginPrimitive(3, 0x11, 3 * visible);
    }
    for (uint32_t i = 0; i < shardCount; ++i) {
        if (!(shardFlags[i] & ShardVisible)) continue;
        PaneShard& s = shards[i];
        const uint8_t alpha = FadedAlpha(colour[3], s.fadeCounter);
        // Clearing the whole flag byte also ends collisions. The shard's three vertices are still
        // sent in this draw, as the primitive was opened for 3 * visible vertices.
        if (alpha == 0) shardFlags[i] = 0;
        if (!draw) continue;
        for (int k = 0; k < 3; ++k) {
            DrawQueue::Vertex(s.positions[currentSet][k]);
            DrawQueue::TexCoord(s.uv[k][0], s.uv[k][1]);
            DrawQueue::Color(colour[0], colour[1], colour[2], alpha);
        }
    }
    if (draw) {
        DrawQueue::EndPrimitive();
        PaneDrawState(false);
        DrawQueue::EndTransparentNode(nullptr);
    }
}

// -------------------------------------------------------------- GlassPane

GlassPane::GlassPane(const CAttributePacket& packet) {
    enabled = 1;
    clump = CreateClumpFromPacket(packet, this);
    if (clump)
        if (VpWorld* world = VpClumpGetWorld(clump)) VpWorldRemoveClump(world, clump);
    SubscribeBulletEvents(this);
    heroBashingId = GameEventIdFromName("HeroBashing");
    SubscribeGameEvent(this, heroBashingId);
}

GlassPane::~GlassPane() {
    UnsubscribeGameEvent(this, heroBashingId);
    UnsubscribeBulletEvents(this);
    if (clump) DestroyClumpAndClear(clump);
}

void GlassPane::HandleAttributes(const CAttributePacket& packet) {
    for (CAttributeIterator it(packet, "CSystemCommands"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.GetCommandId() != kSysMatrix || c.DataSize() < sizeof(VxMatrix)) continue;
        VxMatrix m;
        std::memcpy(&m, c.GetData(), sizeof m);
        if (VxFrame* frame = clump ? VpClumpGetFrame(clump) : nullptr) {
            VxMatrix world = m;
            SetFrameWorldMatrix(frame, &world);
        }
        pane.SetMatrix(&m);
    }
    for (CAttributeIterator it(packet, "GlassPane"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        const uint32_t id = c.GetCommandId();
        if (id >= 7 && id <= 9) {
            const std::string text = PaneCommandText(c);
            if (id == 9)
                pane.impactSounds.Parse(text.c_str(), 2);
            else if (id == 7)
                pane.SetPaneTexture(VxTextureRead(text.c_str(), nullptr));
            else
                pane.SetShardTexture(VxTextureRead(text.c_str(), nullptr));
            continue;
        }
        if (c.DataSize() < 4) continue;
        const uint32_t w = c.GetWord();
        switch (id) {
        case 0: pane.SetState(w != 0 ? kFysxActive : kFysxInactive); break;
        case 1: pane.SetWidth(PaneWordAsFloat(w) * 10); break;
        case 2: pane.SetHeight(PaneWordAsFloat(w) * 10); break;
        case 3: pane.SetColumns(w); break;
        case 4: pane.SetRows(w); break;
        case 5: pane.SetRegularity(PaneWordAsFloat(w)); break;
        case 6: pane.SetColour(w); break;
        default: break;
        }
    }
    // This must come after both loops, since it reads what they stored. It mends a broken pane but
    // does not touch its state, so one that Render switched off needs command 0 to become active
    // again.
    pane.BuildCrackPattern();
}

namespace {

// The line passes the pane's bound: near enough, and through the sphere.
bool PaneBoundPasses(const Pane& pane, const LineQuery& q) {
    const VxV3d d = v3::Sub(q.midpoint, pane.bound.centre);
    if (v3::LengthSq(d) > pane.bound.radius * pane.bound.radius + q.halfLengthSq) return false;
    return pane.bound.IntersectLine(q.start, q.end);
}

}  // namespace

void GlassPane::HandleEvent(GEventId id, void* data) {
    if (id == BulletCollisionEventId() || id == BulletExplosionEventId()) {
        TestBullet(static_cast<BulletEvent*>(data));
        return;
    }
    if (id != heroBashingId || heroBashingId == 0 || data == nullptr) return;
    const auto* bash = static_cast<const HeroBashRecord*>(data);
    LineQuery q = MakeLineQuery(&bash->spine, &bash->butt, QueryStaticsAndWorld);
    if (!PaneBoundPasses(pane, q) || !pane.IntersectLine(&q)) return;
    // The push is three times the butt's travel from its previous position: a move of 0.5 pushes
    // by 1.5.
    const VxV3d push = v3::Scale(v3::Sub(bash->butt, bash->previousButt), 3);
    pane.Shatter(&q.hitPoint, &push, 0);
}

int32_t GlassPane::TestBullet(BulletEvent* e) {
    if (e == nullptr || e->apply == 0 || pane.state == kFysxInactive) return 0;
    if (e->isBlast) {
        const VxV3d d = v3::Sub(pane.bound.centre, e->start);
        const float rb = e->BlastRadius();
        const float distanceSq = v3::LengthSq(d);
        if (!(distanceSq < pane.bound.radius * pane.bound.radius + rb * rb)) return 0;
        const float distance = std::sqrt(distanceSq);
        // The push points from the blast to the pane's centre with a length of 100: d = (0, 0, 4)
        // is scaled by 25. A blast exactly on the centre has no direction, so it gets a zero push
        // instead of a division by zero.
        const VxV3d push = distance > 0 ? v3::Scale(d, 100 / distance) : VxV3d{0, 0, 0};
        // The radius passed is how far the blast reaches beyond the centre, 6 for a blast radius
        // of 10 at distance 4; Shatter raises a negative value to 0.
        pane.Shatter(&e->start, &push, rb - distance);
        return 1;
    }
    LineQuery q = MakeLineQuery(&e->start, &e->end, QueryStaticsAndWorld);
    // IntersectLine drops shards farther than q.best, so starting from the stored distance keeps
    // the pane from replacing a nearer hit. The value is compared with a fraction of the line, not
    // a length.
    q.best = CollisionHit.distance;
    if (!PaneBoundPasses(pane, q) || !pane.IntersectLine(&q)) return 0;
    StoreObjectHit(&q);
    // The object is set after the hit is stored, because q.hitObject names the inner pane while
    // OnBulletHit belongs to this behaviour.
    CollisionHit.object = static_cast<bulletHittable*>(this);
    return 1;
}

// The break is placed at the point stored in CollisionHit, not at the first argument, so this must
// run before another query replaces that hit.
void GlassPane::OnBulletHit(const VxV3d*, const VxV3d*, const VxV3d* vector, int32_t weaponId) {
    const VxV3d push = v3::Scale(*vector, VXS::MG::Weapons::GetImpactForce(weaponId));
    pane.Shatter(&CollisionHit.triangle.point, &push, 0);
}

}  // namespace VXS::fysx
