/*
 * Handles shot effects in two ways: smoke puffs and rocket spurts act at once, through a particle
 * or a game event, while muzzle flashes and tracers wait as records in effectQueues. Queueing
 * copies the vectors behind the caller's pointers, so a record does not depend on the bullet or
 * matrix it came from. FlushWeaponEffects later picks entries with PickTwoEffects, hands them to
 * DrawMuzzleFlash and DrawTracer, and resets both counts. Several steps draw from UnitRandom, so
 * reordering them changes what later draws give.
 */
#include "weapons/weaponeffects.h"

#include "draw/drawqueue.h"
#include "event/gevent.h"
#include "maths/mgmaths.h"
#include "part/particles.h"
#include "vxdevice.h"

// Paired by index with TracerEndColours. As the index rises the start loses blue and the end loses
// green, so the last rounds of a clip draw the reddest lines.
EffectColour TracerStartColours[kTracerColourCount] = {
    {255, 255, 255, 255}, {255, 192, 192, 255}, {255, 192, 168, 255}, {255, 192, 0, 255}};
EffectColour TracerEndColours[kTracerColourCount] = {
    {255, 182, 16, 255}, {255, 128, 16, 255}, {255, 64, 0, 255}, {255, 0, 0, 255}};
EffectColour MuzzleFlashColour{250, 229, 160, 200};
VxTexture* MuzzleFlashTexture = nullptr;
VxTexture* TracerTexture = nullptr;
VxTexture* NozzleFlashTexture = nullptr;

namespace {

constexpr uint8_t kFlashAlpha = 200;
constexpr float kFlashBaseHalfSize = 2.0f;
constexpr float kRocketLaunchFlashAge = 0.05f;
// A draw has to exceed this for the rocket to turn, so it is the share of updates that fly
// straight on.
constexpr float kRocketTurnChance = 0.9f;
// Draw-queue primitive flags: texture coordinates, vertex colours, additive.
constexpr uint32_t kEffectPrimFlags = DrawQueue::kFlagTextured | vxIM3D_VERTEXRGBA;
constexpr uint32_t kFlashPrimFlags = kEffectPrimFlags | DrawQueue::kFlagAdditive;
constexpr int32_t kFlashCullBack = 1, kFlashCullRestore = 3;

// Gun smoke.
constexpr uint8_t kSmokeGrey = 128;
// Both the first alpha and the life of a puff, because UpdateGunSmoke counts alpha down by one
// each step.
constexpr uint8_t kSmokeLife = 32;
constexpr float kSmokeSize = 5.0f;
// Added to both sides each step: from 5, a puff measures 5 + 32 x 0.8 = 30.6 after 32 steps.
constexpr float kSmokeGrowth = 0.8f;
constexpr float kSmokeJitter = 0.1f;
constexpr float kSmokeRise = 0.12f;
constexpr float kSmokeDrag = 0.91f;

// State kept in the particle's own data area, so a puff needs no separate allocation.
struct SmokePuff {
    VxV3d velocity;
};

struct EffectQueues {
    MuzzleFlashRecord flashes[kMuzzleFlashQueueSize];
    int32_t flashCount = 0;
    TracerRecord tracers[kTracerQueueSize];
    int32_t tracerCount = 0;
};
EffectQueues effectQueues;

// The static local looks the name up on the first call only; later calls reuse the id.
GEventId SpurtRocketEventId() {
    static const GEventId id = GameEventIdFromName("SpurtRocket");
    return id;
}

// The record lives in this stack frame, so its address is valid only until SendGameEvent returns.
void SendSpurtRocket(const VxV3d& position, const VxV3d& direction) {
    SpurtRocketRecord record{position, direction};
    SendGameEvent(SpurtRocketEventId(), &record);
}

VxV3d FlashCorner(const VxV3d& p, const VxV3d& a, float ka, const VxV3d& b, float kb) {
    return {p.x + a.x * ka + b.x * kb, p.y + a.y * ka + b.y * kb, p.z + a.z * ka + b.z * kb};
}

// Builds a square of side 2h around p in the plane of right and up. The corners go right-top,
// right-bottom, left-top, left-bottom, the zigzag a four-vertex strip needs to cover the square
// with two triangles.
void QueueFlashQuad(const VxV3d& p, const VxV3d& right, const VxV3d& up, float h) {
    const EffectColour& c = MuzzleFlashColour;
    DrawQueue::BeginPrimitive(vxPRIMTYPETRISTRIP, kFlashPrimFlags, 4);
    const struct {
        float kr, ku, u, v;
    } corners[4] = {{h, h, 1, 1}, {h, -h, 1, 0}, {-h, h, 0, 1}, {-h, -h, 0, 0}};
    for (const auto& k : corners) {
        DrawQueue::Color(c.r, c.g, c.b, c.a);
        DrawQueue::TexCoord(k.u, k.v);
        DrawQueue::Vertex(FlashCorner(p, right, k.kr, up, k.ku));
    }
    DrawQueue::EndPrimitive();
}

// The entries to draw of a queue of n: all of one or two, else two distinct
// ones picked at random. Returns how many were picked.
int32_t PickTwoEffects(int32_t n, int32_t picked[2]) {
    if (n <= 0) return 0;
    if (n <= 2) {
        for (int32_t i = 0; i < n; ++i) picked[i] = i;
        return n;
    }
    int32_t held = 0;
    while (held < 2) {
        const float f = UnitRandom();
        const int32_t index = static_cast<int32_t>(f * static_cast<float>(n));
        // A draw of 1, or rounding in the product, would give index n, one past the used entries,
        // so it is drawn again, as is a repeat of the first pick. With n = 5, draws of 0.5 and
        // 0.45 both give 2, and the second is discarded.
        if (index >= n || (held == 1 && picked[0] == index)) continue;
        picked[held++] = index;
    }
    return 2;
}

}  // namespace

void SpawnGunSmoke(const VxV3d* position, const VxV3d* drift) {
    Particle* p = AllocParticle();
    if (!p) return;
    p->x = position->x, p->y = position->y, p->z = position->z;
    SmokePuff* smoke = p->Data<SmokePuff>();
    // Draw order x, y, z: each draw moves the shared sequence.
    smoke->velocity.x = (UnitRandom() - 0.5f) * kSmokeJitter;
    smoke->velocity.y = (UnitRandom() - 0.5f) * kSmokeJitter;
    smoke->velocity.z = (UnitRandom() - 0.5f) * kSmokeJitter;
    // Added on top of the jitter of at most 0.05 per axis, so a unit aim direction dominates the
    // puff's first steps.
    if (drift) {
        smoke->velocity.x += drift->x;
        smoke->velocity.y += drift->y;
        smoke->velocity.z += drift->z;
    }
    p->r = p->g = p->b = kSmokeGrey;
    p->a = kSmokeLife;
    p->width = p->height = kSmokeSize;
    p->kind = kParticleKindAlpha;
    p->update = UpdateGunSmoke;
    AddParticle(p);
}

uint32_t UpdateGunSmoke(Particle* p) {
    SmokePuff* smoke = p->Data<SmokePuff>();
    VxV3d& v = smoke->velocity;
    p->x += v.x, p->y += v.y, p->z += v.z;
    // Adding the rise before the drag makes the upward speed settle instead of growing: it
    // approaches 0.12 x 0.91 / 0.09, about 1.21 per step.
    v.y = (v.y + kSmokeRise) * kSmokeDrag;
    v.x *= kSmokeDrag;
    v.z *= kSmokeDrag;
    p->width = p->height = p->height + kSmokeGrowth;
    // Tested before the decrement so alpha cannot pass below zero; the step that brings it to 0
    // still returns 1.
    if (p->a == 0) return 0;
    --p->a;
    return 1;
}

void FireSmoke(const VxV3d* muzzle, const VxV3d*, const VXS::MG::Weapons::CWeapon*, float, float) {
    SpawnGunSmoke(muzzle, nullptr);
}

void FireDriftingSmoke(const VxV3d* muzzle, const VxV3d* direction, const VXS::MG::Weapons::CWeapon*, float,
                       float) {
    SpawnGunSmoke(muzzle, direction);
}

void FireRocketSpurt(const VxV3d* muzzle, const VxV3d* direction, const VXS::MG::Weapons::CWeapon*, float,
                     float) {
    SendSpurtRocket(*muzzle, *direction);
}

void QueueTracerSegment(const VxV3d* start, const VxV3d* end, int32_t tracer, int32_t rounds, float width) {
    if (!tracer || effectQueues.tracerCount >= kTracerQueueSize) return;
    // Two rounds give index 1, thirty give -27, which is raised to 0, and a negative count is held
    // at the last colour.
    int32_t colour = 3 - rounds;
    if (colour < 0) colour = 0;
    if (colour >= kTracerColourCount) colour = kTracerColourCount - 1;
    effectQueues.tracers[effectQueues.tracerCount++] = {*start, *end, colour, width};
}

bool RocketTrailSpurt(const VxMatrix* bulletMatrix) {
    SendSpurtRocket(bulletMatrix->pos, bulletMatrix->at);
    return UnitRandom() > kRocketTurnChance;
}

// The result lights the scene, so a flash that finds the queue full still gives light although it
// is not drawn.
int32_t QueueMuzzleFlash(const VxV3d* position, const VxMatrix* matrix, float) {
    if (effectQueues.flashCount < kMuzzleFlashQueueSize) {
        effectQueues.flashes[effectQueues.flashCount++] = {*position, matrix->right, matrix->up, matrix->at,
                                                           matrix->pos};
    }
    return 1;
}

int32_t RocketLaunchFlash(const VxV3d*, const VxMatrix* matrix, float age) {
    if (age > kRocketLaunchFlashAge) return 0;
    SendSpurtRocket(matrix->pos, matrix->at);
    return 1;
}

// Draws two additive squares over each other, the inner at half size, so the centre is brighter. A
// draw of 0.5 gives half sizes of 3 and 1.5. Fog and culling are set back inside the same node, so
// the changes do not reach later nodes.
void DrawMuzzleFlash(const VxV3d* position, const VxMatrix* matrix) {
    MuzzleFlashColour.a = kFlashAlpha;
    const float h = kFlashBaseHalfSize + kFlashBaseHalfSize * UnitRandom();
    DrawQueue::BeginTransparentNode();
    DrawQueue::RenderState(vxRENDERSTATEFOGENABLE, 0);
    DrawQueue::RenderState(vxRENDERSTATECULLMODE, kFlashCullBack);
    DrawQueue::Texture(MuzzleFlashTexture);
    QueueFlashQuad(*position, matrix->right, matrix->up, h);
    QueueFlashQuad(*position, matrix->right, matrix->up, h * 0.5f);
    DrawQueue::RenderState(vxRENDERSTATECULLMODE, kFlashCullRestore);
    DrawQueue::RenderState(vxRENDERSTATEFOGENABLE, 1);
    DrawQueue::EndTransparentNode(position);
}

void DrawTracer(const VxV3d* start, const VxV3d* end, int32_t colourIndex, float width) {
    // QueueTracerSegment already keeps its index in range; this covers direct callers.
    if (colourIndex < 0 || colourIndex >= kTracerColourCount) colourIndex = 0;
    const EffectColour& a = TracerStartColours[colourIndex];
    const EffectColour& b = TracerEndColours[colourIndex];
    DrawQueue::BeginOpaqueNode();
    DrawQueue::Texture(TracerTexture);
    DrawQueue::BeginPrimitive(DrawQueue::PRIM_WIDTHLINE, kEffectPrimFlags, 2);
    DrawQueue::Color(a.r, a.g, a.b, a.a);
    DrawQueue::TexCoord(0, 0);
    DrawQueue::LineWidth(width);
    DrawQueue::Vertex(*start);
    DrawQueue::Color(b.r, b.g, b.b, b.a);
    DrawQueue::TexCoord(1, 1);
    DrawQueue::LineWidth(width);
    DrawQueue::Vertex(*end);
    DrawQueue::EndPrimitive();
    DrawQueue::EndOpaqueNode();
}

void FlushWeaponEffects() {
    int32_t picked[2];
    const int32_t flashes = PickTwoEffects(effectQueues.flashCount, picked);
    for (int32_t i = 0; i < flashes; ++i) {
        MuzzleFlashRecord& f = effectQueues.flashes[picked[i]];
        // Records hold bare rows, so a matrix is rebuilt for DrawMuzzleFlash, with its remaining
        // members zeroed.
        VxMatrix m{};
        m.right = f.right, m.up = f.up, m.at = f.at, m.pos = f.pos;
        DrawMuzzleFlash(&f.position, &m);
    }
    // Reuses picked, which is free again once the flashes are drawn.
    const int32_t tracers = PickTwoEffects(effectQueues.tracerCount, picked);
    for (int32_t i = 0; i < tracers; ++i) {
        const TracerRecord& t = effectQueues.tracers[picked[i]];
        DrawTracer(&t.start, &t.end, t.colourIndex, t.width);
    }
    // Only the counts are reset. Old records stay in the arrays, so readers of QueuedMuzzleFlashes
    // and QueuedTracers must stop at the matching count.
    effectQueues.flashCount = 0;
    effectQueues.tracerCount = 0;
}

int32_t QueuedMuzzleFlashCount() { return effectQueues.flashCount; }
int32_t QueuedTracerCount() { return effectQueues.tracerCount; }
const MuzzleFlashRecord* QueuedMuzzleFlashes() { return effectQueues.flashes; }
const TracerRecord* QueuedTracers() { return effectQueues.tracers; }
