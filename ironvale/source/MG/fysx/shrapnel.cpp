// Shrapnel: the fragment pools, their bursts, flight and drawing, and the
// "ShrapnelBomb" behaviour.
#include "fysx/shrapnel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "classfactory.h"
#include "draw/drawqueue.h"
#include "fysx/glass.h"
#include "fysx/v3ops.h"
#include "maths/mgmaths.h"
#include "vpclump.h"
#include "vxframe.h"
#include "vxs_utils/utils.h"
#include "vxssystem.h"
#include "vxtexture.h"

namespace VXS::fysx {

namespace {

constexpr uint16_t kShrapnelTickPriority = 0x8000;

// Edge k here owns restLengthSq[k]: Init measures in this order and Update relaxes in it, so
// reordering the table is harmless only while both keep using it.
const uint8_t kShrapnelTriangleEdges[3][2] = {{0, 1}, {1, 2}, {2, 0}};
// The tetrahedron's edges as stored (rest lengths) and as relaxed.
const uint8_t kShrapnelTetraEdges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
const uint8_t kShrapnelTetraRelaxEdges[6][2] = {{0, 1}, {0, 3}, {1, 2}, {1, 3}, {2, 0}, {2, 3}};
// For relaxed edge k, the index of its rest length in the stored order. Relaxed edge 1 is {0, 3},
// which is stored edge 3, so entry 1 is 3. A change to either edge table must be carried over
// here.
const int kShrapnelTetraRelaxRest[6] = {0, 3, 1, 4, 2, 5};
const uint8_t kShrapnelTetraFaces[4][3] = {{0, 1, 2}, {1, 2, 3}, {2, 0, 3}, {0, 1, 3}};
// Indexed by corner number, so a tetra corner keeps one texture coordinate on the three faces that
// share it; triangles use the first three rows.
const float kShrapnelCornerUv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

// A draw of 0.5 gives the plain size. Size 0.2, jitter 0.05 and a draw of 0.75 give 0.2 + 0.5 x
// 0.05 = 0.225.
float ShrapnelSide(float size, float jitter) { return size + (2 * UnitRandom() - 1) * jitter; }

// The length is bounded by the command's data size, so text without a terminator is not read past
// its end; the copy then supplies the terminator that c_str() needs.
std::string ShrapnelCommandText(const CAttributeCommand& c) {
    const char* s = c.GetString();
    return std::string(s, strnlen(s, c.DataSize()));
}

// Copies the bits instead of converting the number: the word 0x3F800000 becomes 1.0.
float ShrapnelWordAsFloat(uint32_t w) {
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}

// Looks at slots 0 to 15 and no further. Render sizes its vertex batches with this count, so a
// larger pool would need a wider mask.
uint32_t ShrapnelLiveCount(uint32_t bits) { return uint32_t(std::popcount(bits & 0xFFFFu)); }

CAttributeHandler* CreateShrapnelBomb(const CAttributePacket& packet) { return new ShrapnelBomb(packet); }
const CClassRegistrar shrapnelBombRegistrar("ShrapnelBomb", CreateShrapnelBomb);

}  // namespace

// -------------------------------------------------------------- fragments

void ShrapnelTriangle::Init(float size, float jitter) {
    const float s1 = ShrapnelSide(size, jitter), s2 = ShrapnelSide(size, jitter),
                s3 = ShrapnelSide(size, jitter);
    // One corner on each axis, so with no jitter the edges are equal: size 1 gives a squared
    // length of 2 for all three. Writing both position sets alike leaves the triangle without
    // velocity.
    const VxV3d corners[3] = {{s1, 0, 0}, {0, s2, 0}, {0, 0, s3}};
    for (int i = 0; i < 3; ++i) positions[0][i] = positions[1][i] = corners[i];
    for (int k = 0; k < 3; ++k)
        restLengthSq[k] = v3::LengthSq(
            v3::Sub(corners[kShrapnelTriangleEdges[k][1]], corners[kShrapnelTriangleEdges[k][0]]));
    fadeCounter = 0;
}

// Shifts the shape held in set 0 so that its first corner lands on the point. Both sets end up
// equal, which removes the old velocity, and the cleared counter lets a reused fragment start
// unfaded.
void ShrapnelTriangle::MoveTo(const VxV3d& point) {
    const VxV3d d = v3::Sub(point, positions[0][0]);
    for (int i = 0; i < 3; ++i) positions[1][i] = positions[0][i] = v3::Add(positions[0][i], d);
    fadeCounter = 0;
}

void ShrapnelTetra::Init(float size, float jitter) {
    const float s1 = ShrapnelSide(size, jitter), s2 = ShrapnelSide(size, jitter),
                s3 = ShrapnelSide(size, jitter);
    // These are four alternate corners of a box. With no jitter the tetrahedron is regular, its
    // six squared edges all being 2 x size squared; jitter makes it uneven.
    const VxV3d corners[4] = {{0, 0, 0}, {s1, s2, 0}, {0, s2, s3}, {s3, 0, s1}};
    for (int i = 0; i < 4; ++i) positions[0][i] = positions[1][i] = corners[i];
    for (int k = 0; k < 6; ++k)
        restLengthSq[k] =
            v3::LengthSq(v3::Sub(corners[kShrapnelTetraEdges[k][1]], corners[kShrapnelTetraEdges[k][0]]));
    fadeCounter = 0;
}

void ShrapnelTetra::MoveTo(const VxV3d& point) {
    const VxV3d d = v3::Sub(point, positions[0][0]);
    for (int i = 0; i < 4; ++i) positions[1][i] = positions[0][i] = v3::Add(positions[0][i], d);
    fadeCounter = 0;
}

// --------------------------------------------------------------- Shrapnel

Shrapnel::Shrapnel() : FysxObject(ShrapnelList) { bound.radius = 0; }

Shrapnel::~Shrapnel() {
    if (texture) VxTextureDestroy(texture);
}

// Only the translation matters; rotation and scale in the matrix are ignored.
void Shrapnel::SetMatrix(const VxMatrix* matrix) { SetPosition(&matrix->pos); }

// The clamp keeps one burst from using a slot twice. Rebuilding covers the whole pool and puts
// live triangles back near the origin too, so set counts, size and jitter before a burst; Explode
// then moves the fragments it uses to the centre.
void Shrapnel::SetTriangleCount(uint32_t n) {
    triangleCount = std::min(n, kShrapnelPool);
    RandomizeTriangles();
}

void Shrapnel::SetTetraCount(uint32_t n) {
    tetraCount = std::min(n, kShrapnelPool);
    RandomizeTetras();
}

void Shrapnel::SetSize(float size) {
    fragmentSize = size;
    Randomize();
}

void Shrapnel::SetJitter(float jitter) {
    fragmentJitter = jitter;
    Randomize();
}

// Takes over the caller's reference and releases the one held. Null just releases, and leaves
// nothing for the destructor to release again.
void Shrapnel::SetTexture(VxTexture* t) {
    if (texture) VxTextureDestroy(texture);
    texture = t;
}

// The word is laid out as alpha, red, green, blue from the top byte down, but stored with alpha
// last: 0x80FF4000 becomes 255, 64, 0, 128.
void Shrapnel::SetColour(uint32_t argb) {
    colour[0] = uint8_t(argb >> 16), colour[1] = uint8_t(argb >> 8), colour[2] = uint8_t(argb);
    colour[3] = uint8_t(argb >> 24);
}

void Shrapnel::RandomizeTriangles() {
    for (ShrapnelTriangle& t : triangles) t.Init(fragmentSize, fragmentJitter);
}

void Shrapnel::RandomizeTetras() {
    for (ShrapnelTetra& t : tetras) t.Init(fragmentSize, fragmentJitter);
}

void Shrapnel::Randomize() {
    RandomizeTriangles();
    RandomizeTetras();
}

// Fragments gather at the bound's centre, so a new position has to be set before this call. The
// next-slot cursors are left where they are.
void Shrapnel::Reset() {
    SetState(kFysxInactive);
    liveTriangles = liveTetras = 0;
    for (ShrapnelTriangle& t : triangles) t.MoveTo(bound.centre);
    for (ShrapnelTetra& t : tetras) t.MoveTo(bound.centre);
    bound.radius = 0;
}

void Shrapnel::Explode(const VxV3d* aim, float scale) {
    // burstAim splits the speed between the aim and chance. With scale 1, speed 2 and burstAim
    // 0.25, A is 0.5 and B is 1.5; at burstAim 1 the random part vanishes.
    const float A = scale * burstSpeed * burstAim, B = scale * burstSpeed * (1 - burstAim);
    float window[3] = {UnitRandom(), UnitRandom(), UnitRandom()};
    auto velocity = [&] {
        return VxV3d{A * aim->x + B * (2 * window[0] - 1), A * aim->y + B * (2 * window[1] - 1),
                     A * aim->z + B * (2 * window[2] - 1)};
    };
    // One new random number per velocity: the three values shift along, so the old y and z values
    // serve as the new x and y. Successive velocities are therefore related, not independent.
    auto slide = [&] {
        window[0] = window[1], window[1] = window[2], window[2] = UnitRandom();
        return velocity();
    };
    VxV3d carried = velocity();
    for (uint32_t i = 0; i < triangleCount; ++i) {
        // The pool is used as a ring, so when it runs full a new burst takes over the slots filled
        // longest ago, even if they are still flying.
        const uint32_t slot = (nextTriangle + i) % kShrapnelPool;
        const VxV3d next = slide();
        ShrapnelTriangle& t = triangles[slot];
        t.MoveTo(bound.centre);
        // MoveTo has just made both sets equal. Adding to the current set alone creates a
        // difference between them, which the Verlet step reads as velocity per update.
        VxV3d* p = t.positions[currentSet];
        // Corners 0 and 2 get one velocity and corner 1 another, so the triangle tumbles instead
        // of gliding. The second velocity is carried on as the next fragment's first.
        p[0] = v3::Add(p[0], carried);
        p[1] = v3::Add(p[1], next);
        p[2] = v3::Add(p[2], carried);
        liveTriangles |= 1u << slot;
        carried = next;
    }
    // The random window and the carried velocity run on from the triangles. Here the corners are
    // split in pairs, 0 and 2 against 1 and 3.
    for (uint32_t i = 0; i < tetraCount; ++i) {
        const uint32_t slot = (nextTetra + i) % kShrapnelPool;
        const VxV3d next = slide();
        ShrapnelTetra& t = tetras[slot];
        t.MoveTo(bound.centre);
        VxV3d* p = t.positions[currentSet];
        p[0] = v3::Add(p[0], carried);
        p[2] = v3::Add(p[2], carried);
        p[1] = v3::Add(p[1], next);
        p[3] = v3::Add(p[3], next);
        liveTetras |= 1u << slot;
        carried = next;
    }
    // Advanced after the loops, which count from the old value. Starting at 0 with three
    // triangles, a burst fills slots 0, 1 and 2 and the next one begins at 3.
    nextTriangle = (nextTriangle + triangleCount) % kShrapnelPool;
    nextTetra = (nextTetra + tetraCount) % kShrapnelPool;
    SetState(kFysxActive);
}

void Shrapnel::Update() {
    if (state != kFysxActive) return;
    // The two sets swap roles: the newest positions become the previous ones, and the older set is
    // overwritten with the new step. Explode must write to currentSet for the same reason.
    const uint32_t previous = currentSet;
    currentSet ^= 1;
    for (uint32_t i = 0; i < kShrapnelPool; ++i) {
        if (!(liveTriangles & (1u << i))) continue;
        ShrapnelTriangle& t = triangles[i];
        VerletCorners(t.positions[previous], t.positions[currentSet], 3);
        // Corner 0 stands for the whole fragment. Clearing the bit retires the slot before
        // relaxing and collision are spent on it.
        if (BelowCollisionWorld(t.positions[currentSet][0])) {
            liveTriangles &= ~(1u << i);
            continue;
        }
        // Zero means no contact yet. The count goes 1, 3, 5 and so on; staying odd, it cannot
        // return to 0. Stepping it before the collision test makes the update of first contact end
        // at 1, not 3.
        if (t.fadeCounter != 0) t.fadeCounter += 2;
        RelaxEdges(t.positions[currentSet], t.restLengthSq, kShrapnelTriangleEdges, 3);
        // The collision call stands first in the condition so that it still runs once fading has
        // begun; with the operands swapped, fading fragments would skip the world.
        if (CollideCorners(t.positions[previous], t.positions[currentSet], 3) && t.fadeCounter == 0)
            t.fadeCounter = 1;
    }
    for (uint32_t i = 0; i < kShrapnelPool; ++i) {
        if (!(liveTetras & (1u << i))) continue;
        ShrapnelTetra& t = tetras[i];
        VerletCorners(t.positions[previous], t.positions[currentSet], 4);
        if (BelowCollisionWorld(t.positions[currentSet][0])) {
            liveTetras &= ~(1u << i);
            continue;
        }
        if (t.fadeCounter != 0) t.fadeCounter += 2;
        float rest[6];
        // Puts the rest lengths into the order of the relax edges, since RelaxEdges gets the two
        // as parallel arrays.
        for (int k = 0; k < 6; ++k) rest[k] = t.restLengthSq[kShrapnelTetraRelaxRest[k]];
        RelaxEdges(t.positions[currentSet], rest, kShrapnelTetraRelaxEdges, 6);
        if (CollideCorners(t.positions[previous], t.positions[currentSet], 4) && t.fadeCounter == 0)
            t.fadeCounter = 1;
    }
    // The centre stays at the burst point and the radius reaches out to the farthest live corner.
    // Comparing squares needs just one square root, and with nothing live the radius is 0.
    float radiusSq = 0;
    for (uint32_t i = 0; i < kShrapnelPool; ++i) {
        if (liveTriangles & (1u << i))
            for (const VxV3d& v : triangles[i].positions[currentSet])
                radiusSq = std::max(radiusSq, v3::LengthSq(v3::Sub(v, bound.centre)));
        if (liveTetras & (1u << i))
            for (const VxV3d& v : tetras[i].positions[currentSet])
                radiusSq = std::max(radiusSq, v3::LengthSq(v3::Sub(v, bound.centre)));
    }
    bound.radius = std::sqrt(radiusSq);
}

void Shrapnel::Render() {
    const uint8_t alpha0 = colour[3];
    auto vertex = [&](const VxV3d& p, int corner, uint8_t alpha) {
        DrawQueue::Vertex(p);
        DrawQueue::TexCoord(kShrapnelCornerUv[corner][0], kShrapnelCornerUv[corner][1]);
        DrawQueue::Color(colour[0], colour[1], colour[2], alpha);
    };
    // States 12 and 20 are changed for the node and set to fixed values again in end, so the two
    // must be called as a pair.
    auto begin = [&](uint32_t vertices) {
        DrawQueue::BeginTransparentNode();
        DrawQueue::RenderState(12, 1);
        DrawQueue::RenderState(20, 1);
        DrawQueue::Texture(texture);
        DrawQueue::BeginPrimitive(3, 0x11, vertices);
    };
    auto end = [] {
        DrawQueue::EndPrimitive();
        DrawQueue::RenderState(12, 0);
        DrawQueue::RenderState(20, 2);
        DrawQueue::EndTransparentNode(nullptr);
    };
    // Fragments are drawn when the frame's queue has room; they fade either way.
    if (const uint32_t live = ShrapnelLiveCount(liveTetras)) {
        // Four faces of three corners make 12 vertices a tetra, so 3 live ones ask for 36. The
        // count is taken before the loop starts clearing bits.
        const bool draw = TransparentNodeRoom(12 * live);
        if (draw) begin(12 * live);
        for (uint32_t i = 0; i < kShrapnelPool; ++i) {
            if (!(liveTetras & (1u << i))) continue;
            ShrapnelTetra& t = tetras[i];
            const uint8_t alpha = FadedAlpha(alpha0, t.fadeCounter);
            // Fading ends a fragment here, not in Update. Its vertices are still sent this once,
            // with alpha 0, because the primitive was begun with a count that includes them.
            if (alpha == 0) liveTetras &= ~(1u << i);
            if (!draw) continue;
            for (const auto& face : kShrapnelTetraFaces)
                for (uint8_t corner : face) vertex(t.positions[currentSet][corner], corner, alpha);
        }
        if (draw) end();
    }
    if (const uint32_t live = ShrapnelLiveCount(liveTriangles)) {
        const bool draw = TransparentNodeRoom(3 * live);
        if (draw) begin(3 * live);
        for (uint32_t i = 0; i < kShrapnelPool; ++i) {
            if (!(liveTriangles & (1u << i))) continue;
            ShrapnelTriangle& t = triangles[i];
            const uint8_t alpha = FadedAlpha(alpha0, t.fadeCounter);
            if (alpha == 0) liveTriangles &= ~(1u << i);
            if (!draw) continue;
            for (int corner = 0; corner < 3; ++corner) vertex(t.positions[currentSet][corner], corner, alpha);
        }
        if (draw) end();
    }
}

void Shrapnel::EmitFragmentEvents(GEventId id) {
    for (uint32_t i = 0; i < kShrapnelPool; ++i) {
        // Leaves out fragments whose counter has reached the colour's alpha: with alpha 128, a
        // counter of 127 still sends and 129 does not. Alpha 0 sends nothing.
        if (!(liveTriangles & (1u << i)) || triangles[i].fadeCounter >= colour[3]) continue;
        // The event lives on the stack for one pass of the loop, so a receiver has to copy what it
        // wants to keep.
        ShrapnelFragmentEvent e{triangles[i].positions[currentSet][0], {0, 1, 0}};
        SendGameEvent(id, &e);
    }
    for (uint32_t i = 0; i < kShrapnelPool; ++i) {
        if (!(liveTetras & (1u << i)) || tetras[i].fadeCounter >= colour[3]) continue;
        ShrapnelFragmentEvent e{tetras[i].positions[currentSet][0], {0, 1, 0}};
        SendGameEvent(id, &e);
    }
}

// ----------------------------------------------------------- ShrapnelBomb

ShrapnelBomb::ShrapnelBomb(const CAttributePacket& packet) {
    enabled = 1;
    clump = CreateClumpFromPacket(packet, this);
    LinkMsg(iMsgRunningTick, nullptr, kShrapnelTickPriority);
}

ShrapnelBomb::~ShrapnelBomb() {
    shrapnel.SetTexture(nullptr);
    UnlinkMsg(iMsgRunningTick);
    // A zero id means nothing was subscribed.
    if (triggerEventId) UnsubscribeGameEvent(this, triggerEventId);
    if (explodeAtEventId) UnsubscribeGameEvent(this, explodeAtEventId);
    if (clump) DestroyClumpAndClear(clump);
}

namespace {

// The clump's world position; the burst centre as it is without a clump.
VxV3d BombPosition(VpClump* clump, const Shrapnel& shrapnel) {
    VxFrame* frame = clump ? VpClumpGetFrame(clump) : nullptr;
    return frame ? VxFrameGetLTM(frame)->pos : shrapnel.bound.centre;
}

}  // namespace

void ShrapnelBomb::HandleAttributes(const CAttributePacket& packet) {
    for (CAttributeIterator it(packet, "ShrapnelBomb"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        const uint32_t id = c.GetCommandId();
        // Commands 0, 1, 2 and 4 carry text; the others are read as one word and need at least 4
        // bytes.
        if (id <= 4 && id != 3) {
            const std::string text = ShrapnelCommandText(c);
            if (id == 0)
                ResubscribeGameEventByName(this, &triggerEventId, text.c_str());
            else if (id == 1)
                ResubscribeGameEventByName(this, &explodeAtEventId, text.c_str());
            else if (id == 2)
                shrapnel.SetTexture(VxTextureRead(text.c_str(), nullptr));
            else
                fragmentEventId = GameEventIdFromName(text.c_str());
            continue;
        }
        if (c.DataSize() < 4) continue;
        const uint32_t w = c.GetWord();
        switch (id) {
        case 3: shrapnel.SetColour(w); break;
        // A negative count arrives as a huge unsigned one and is clamped to the full pool.
        case 5: shrapnel.SetTriangleCount(w); break;
        case 6: shrapnel.SetTetraCount(w); break;
        case 7: shrapnel.SetSize(ShrapnelWordAsFloat(w)); break;
        case 8: shrapnel.SetJitter(ShrapnelWordAsFloat(w)); break;
        case 9: shrapnel.SetBurstSpeed(ShrapnelWordAsFloat(w)); break;
        case 10: shrapnel.SetBurstAim(ShrapnelWordAsFloat(w)); break;
        case 11: {
            // The position is refreshed first because both branches place fragments around it. A
            // zero aim leaves just the random part of the burst, and the armed flag is not
            // touched.
            const VxV3d at = BombPosition(clump, shrapnel);
            shrapnel.SetPosition(&at);
            if (w != 0) {
                const VxV3d none{0, 0, 0};
                shrapnel.Explode(&none, 1);
            } else {
                shrapnel.Reset();
            }
            break;
        }
        default: break;
        }
    }
    // Runs after the bomb's own commands, and the reset below clears live fragments, so a matrix
    // in the same packet cancels a burst started by command 11.
    for (CAttributeIterator it(packet, "CSystemCommands"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.GetCommandId() != kSysMatrix || c.DataSize() < sizeof(VxMatrix)) continue;
        VxMatrix m;
        // Copied out because packet data need not be aligned for a matrix.
        std::memcpy(&m, c.GetData(), sizeof m);
        if (VxFrame* frame = clump ? VpClumpGetFrame(clump) : nullptr) {
            // The frame call takes a non-const pointer; handing it a copy keeps m.pos as sent for
            // the burst position.
            VxMatrix world = m;
            SetFrameWorldMatrix(frame, &world);
        }
        shrapnel.SetPosition(&m.pos);
        shrapnel.Reset();
    }
}

void ShrapnelBomb::HandleEvents(const CMsg& msg) {
    // The null test keeps a message without an id from matching a tick node that is itself null.
    if (msg.id != nullptr && msg.id == iMsgRunningTick.node && fragmentEventId != 0)
        shrapnel.EmitFragmentEvents(fragmentEventId);
}

void ShrapnelBomb::HandleEvent(GEventId id, void* data) {
    // Unset event ids are 0, so an id of 0 would otherwise match them.
    if (id == 0) return;
    if (id == triggerEventId) {
        // The trigger works once: the flag is cleared below, and later triggers do nothing while
        // it stays 0. If both events share an id, this branch wins.
        if (armed) {
            const VxV3d aim = BombPosition(clump, shrapnel);
            shrapnel.Explode(&aim, 1);
        }
        armed = 0;
    } else if (id == explodeAtEventId && data != nullptr) {
        // The sender must pass a ShrapnelExplodeAt, as the cast is unchecked. This path ignores
        // the armed flag, so it can burst repeatedly, each time at the point given.
        const auto* at = static_cast<const ShrapnelExplodeAt*>(data);
        shrapnel.SetPosition(&at->point);
        shrapnel.Explode(&at->aim, 1);
    }
}

}  // namespace VXS::fysx
