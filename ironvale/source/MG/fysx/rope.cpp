// Ropes and the "FysxRope" behaviour.
#include "fysx/rope.h"

#include <cmath>

#include "classfactory.h"
#include "draw/drawqueue.h"
#include "error/fatalerror.h"
#include "fysx/commandwords.h"
#include "fysx/fysxmanager.h"
#include "fysx/pointresponse.h"
#include "fysx/queries.h"
#include "fysx/v3ops.h"
#include "vpclump.h"
#include "vpworld.h"
#include "vxframe.h"
#include "vxs_utils/utils.h"
#include "vxssystem.h"
#include "vxtexture.h"

namespace VXS::fysx {

namespace {

// The constraint passes over-relax by this much.
constexpr float kRopeOverRelax = 1.25f;
// The share of the way to its target the anchor eases per call.
constexpr float kRopeAnchorEase = 0.05f;

CAttributeHandler* CreateFysxRope(const CAttributePacket& packet) { return new FysxRope(packet); }

const CClassRegistrar fysxRopeRegistrar("FysxRope", CreateFysxRope);

// Two points are the least that form a segment, and they keep the divisions by pointCount - 1
// valid.
uint32_t RopeClampCount(uint32_t count) {
    return count < 2 ? 2 : count > kRopeMaxPoints ? kRopeMaxPoints : count;
}

}  // namespace

// ------------------------------------------------------------------ Rope

Rope::Rope() : FysxObject(RopeList) {}

Rope::~Rope() {
    if (texture) VxTextureDestroy(texture);
}

void Rope::SetState(uint32_t s) {
    state = s;
    // A woken rope needs a fresh count; with the old one, its first quiet step would put it back
    // to rest.
    if (s == kFysxActive) quietSteps = 0;
}

void Rope::SetMatrix(const VxMatrix* m) { SetAnchor(&m->pos); }

// The rope takes over the texture and destroys it on replacement or in its destructor. Setting the
// same texture again leaves it alive.
void Rope::SetTexture(VxTexture* t) {
    if (texture && texture != t) VxTextureDestroy(texture);
    texture = t;
}

void Rope::Attach(uint32_t segment, float weight, float fraction) {
    // The last point is a valid segment here, with fraction 0, although no point follows it. The
    // check also applies when a weight of 0 or less detaches.
    if (segment >= pointCount)
        FatalError("source/MG/fysx/rope", 421, "Asked to attach to invalid rope segment");
    attached = weight > 0;
    attachSegment = segment;
    attachFraction = fraction;
    // Impulses gathered for an earlier attachment must not push the new one.
    attachVelocity = {0, 0, 0};
}

void Rope::AttachAtParam(float weight, float t) {
    uint32_t segment;
    float fraction;
    ParamToSegment(t, &segment, &fraction);
    Attach(segment, weight, fraction);
}

// Impulses add up until the next Update of an attached rope applies and clears them.
void Rope::PushAttached(const VxV3d* impulse) { attachVelocity = v3::Add(attachVelocity, *impulse); }

// Maps 0 at the anchor to 1 at the last point. With 11 points, t 0.57 gives 5.7, so segment 5 and
// fraction 0.7; t 1 gives segment 10 and fraction 0.
void Rope::ParamToSegment(float t, uint32_t* segment, float* fraction) const {
    t = t > 0 ? (t < 1 ? t : 1) : 0;  // NaN too goes to the top
    const float span = float(pointCount - 1);
    uint32_t s = uint32_t(std::floor(span * t));
    if (s > pointCount - 1) s = pointCount - 1;
    *segment = s;
    *fraction = s < pointCount - 1 ? t * span - float(s) : 0;
}

// The test for a zero fraction also keeps the last point from being blended with one beyond the
// array.
VxV3d* Rope::PointAtParam(VxV3d* out, float t) const {
    uint32_t segment;
    float fraction;
    ParamToSegment(t, &segment, &fraction);
    const VxV3d* p = GetPoints();
    *out =
        fraction == 0 ? p[segment] : v3::AddScaled(p[segment], v3::Sub(p[segment + 1], p[segment]), fraction);
    return out;
}

// Dividing by the length turns a distance into a parameter: speed 5, frameTime 0.1 and length 20
// advance t by 0.025. The result stays within 0 to 1.
float Rope::AdvanceParam(float t, float speed) const {
    const float next = t + speed * frameTime / length;
    return next > 0 ? (next < 1 ? next : 1) : 0;
}

void Rope::SetPointCount(uint32_t count) {
    count = RopeClampCount(count);
    // Written as a negation so that NaN is replaced as well as a length too small to divide by.
    if (!(length >= 0.01f)) length = 0.01f;
    segmentLength = length / float(pointCount - 1);
    segmentLengthSq = segmentLength * segmentLength;
    // A new count discards the rope's shape; an unchanged one leaves the points where they are.
    if (count != pointCount) {
        pointCount = count;
        LayOutStraight();
    }
}

void Rope::SetPointCountClamped(uint32_t count) {
    SetPointCount(count < kRopeMaxPoints ? count : kRopeMaxPoints);
}

// The points stay in place, and the constraint passes of later updates draw them to the new
// length.
void Rope::SetLength(float newLength) {
    length = newLength;
    SetPointCount(pointCount);
}

// Both buffers get the same positions, which leaves the rope without velocity, since that is the
// difference between them.
void Rope::LayOutStraight() {
    for (uint32_t i = 0; i < pointCount; ++i) {
        const VxV3d p{anchor.x, anchor.y - float(i) * segmentLength, anchor.z};
        points[0][i] = p;
        points[1][i] = p;
    }
}

void Rope::SetAnchor(const VxV3d* position) {
    anchor = *position;
    points[0][0] = anchor;
    points[1][0] = anchor;
    // Update skips an inactive rope, so its points would otherwise stay behind at the old anchor.
    if (state == kFysxInactive) LayOutStraight();
    quietSteps = 0;
    UpdateBounds();
}

// Covers 5% of the remaining distance per call: from 10 units away it moves 0.5, then 0.475. The
// speed therefore depends on how often it is called.
void Rope::EaseAnchorToward(const VxV3d* target) {
    const VxV3d eased = v3::AddScaled(anchor, v3::Sub(*target, anchor), kRopeAnchorEase);
    SetAnchor(&eased);
}

void Rope::Update() {
    if (state == kFysxInactive) return;
    // The buffers swap roles: `x` is the latest state, and the older one is overwritten in place,
    // each point being read before it is replaced.
    const VxV3d* x = points[currentBuffer];
    currentBuffer ^= 1;
    VxV3d* next = points[currentBuffer];  // holds the previous positions until written
    const float d = FysxRopeDamping;
    float moved = 0;
    for (uint32_t i = 1; i < pointCount; ++i) {
        // Equals x + (1 - d) * (x - previous), so velocity is implied by the two buffers. With d
        // 0.1, x 10 and previous 9, the result is 10.9 before gravity. Point 0 is skipped because
        // the anchor places it.
        VxV3d p = v3::Sub(v3::Scale(x[i], 2 - d), v3::Scale(next[i], 1 - d));
        p.y += FysxStepGravity;
        moved += v3::LengthSq(v3::Sub(p, x[i]));
        next[i] = p;
    }
    if (attached) {
        attachVelocity.y += FysxStepGravity;
        const VxV3d push = v3::Scale(attachVelocity, kFysxStep);
        // The push is split between the two points around the attachment: fraction 0.25 gives 0.75
        // to the upper and 0.25 to the lower.
        next[attachSegment] = v3::AddScaled(next[attachSegment], push, 1 - attachFraction);
        if (attachSegment + 1 < pointCount)
            next[attachSegment + 1] = v3::AddScaled(next[attachSegment + 1], push, attachFraction);
        attachVelocity = {0, 0, 0};
    }
    // Compares the mean squared step before constraints, so FysxRopeRestDistance is a squared
    // distance. One larger step restarts the count.
    if (moved / float(pointCount) <= FysxRopeRestDistance)
        ++quietSteps;
    else
        quietSteps = 0;
    if (quietSteps < FysxRopeRestSteps) {
        // Stiffness and collisions both disturb the segment lengths, so a constraint pass follows
        // each. That last pass can draw points through a surface again, which the final collision
        // pass corrects by pulling them back.
        SatisfyConstraints();
        ApplyStiffness();
        SatisfyConstraints();
        CollidePoints(false);
        SatisfyConstraints();
        CollidePoints(true);
        UpdateBounds();
        return;
    }
    // Quiet long enough: the update is undone and the rope rests.
    for (uint32_t i = 1; i < pointCount; ++i) next[i] = x[i];
    // Both buffers now hold the same points, so no velocity remains. SetState leaves quietSteps
    // alone for this state, so further quiet updates are undone too.
    SetState(kRopeResting);
}

// Weights for points s - 1 to s + 2 around attachment segment s. An attachMass of 4 at fraction
// 0.25 gives 1, 4, 2, 1.
void Rope::ConstraintWeights(float w[4]) const {
    w[0] = 1;
    w[1] = 1 + attachMass * (1 - attachFraction);
    w[2] = 1 + attachMass * attachFraction;
    w[3] = 1;
}

void Rope::SatisfyConstraints() {
    // The pass moves point 0 like its neighbours, so it is put back on the anchor each time.
    points[0][0] = anchor;
    points[1][0] = anchor;
    VxV3d* p = points[currentBuffer];
    const float l2 = segmentLengthSq;
    auto plain = [&](uint32_t j) {
        const VxV3d delta = v3::Sub(p[j], p[j + 1]);
        // Approximates the length correction without a square root and is zero at the right
        // length. At twice the length it is (0.5 - 0.2) * 1.25 = 0.375 per point, which closes the
        // gap to half a segment.
        const float e = (0.5f - l2 / (v3::LengthSq(delta) + l2)) * kRopeOverRelax;
        p[j + 1] = v3::AddScaled(p[j + 1], delta, e);
        p[j] = v3::AddScaled(p[j], delta, -e);
    };
    if (!attached) {
        for (uint32_t j = 0; j + 1 < pointCount; ++j) plain(j);
        return;
    }
    const uint32_t s = attachSegment;
    float w[4];
    ConstraintWeights(w);
    // Segments clear of the attachment use the plain rule, and the up to three that touch its two
    // points use the weights. Writing j + 1 < s avoids an unsigned wrap when s is 0.
    for (uint32_t j = 0; j + 1 < s; ++j) plain(j);
    const uint32_t end = s + 2 < pointCount - 1 ? s + 2 : pointCount - 1;
    for (uint32_t j = s > 0 ? s - 1 : 0; j < end; ++j) {
        // w[0] is point s - 1.
        const float wj = w[j + 1 - s], wNext = w[j + 2 - s];
        const VxV3d delta = v3::Sub(p[j], p[j + 1]);
        // Twice the plain factor, because k and 1 - k split it between the points; equal weights
        // give the plain result. The heavier point moves less: weights 4 and 2 give k 1/3, so
        // point j takes a third.
        const float e = (1 - 2 * l2 / (v3::LengthSq(delta) + l2)) * kRopeOverRelax;
        const float k = wNext / (wj + wNext);
        p[j + 1] = v3::AddScaled(p[j + 1], delta, e * (1 - k));
        p[j] = v3::AddScaled(p[j], delta, -e * k);
    }
    for (uint32_t j = s + 2; j + 1 < pointCount; ++j) plain(j);
}

void Rope::ApplyStiffness() {
    points[0][0] = anchor;
    points[1][0] = anchor;
    VxV3d* p = points[currentBuffer];
    // Points two apart are drawn toward twice the segment length, hence the 4 on the squared
    // value. A right-angle bend gives 0.5 - 4 / 6, a negative factor that pushes them apart and
    // straightens the rope.
    const float l2 = 4 * segmentLengthSq;
    for (uint32_t i = 0; i + 2 < pointCount; ++i) {
        const VxV3d delta = v3::Sub(p[i], p[i + 2]);
        const float e = stiffness * (0.5f - l2 / (v3::LengthSq(delta) + l2));
        p[i + 2] = v3::AddScaled(p[i + 2], delta, e);
        p[i] = v3::AddScaled(p[i], delta, -e);
    }
}

bool Rope::CollidePoints(bool pullBack) {
    VxV3d* current = points[currentBuffer];
    VxV3d* previous = points[currentBuffer ^ 1];
    bool hit = false;
    for (uint32_t i = 0; i < pointCount; ++i) {
        // Each point's path from its previous to its current position is tested, against statics
        // and world only. The response may move both positions and so changes the velocity of the
        // next step. Sound list 0 keeps it silent.
        LineQuery q = MakeLineQuery(&previous[i], &current[i], QueryStaticsAndWorld, 4, width * 0.5f);
        if (FysxManager::QueryLine(&q)) {
            PointCollisionResponse(&q, 0, pullBack);
            hit = true;
        }
    }
    return hit;
}

void Rope::UpdateBounds() {
    const VxV3d* p = GetPoints();
    // The sphere is centred on the middle point and reaches the farthest one, so it holds all
    // points without being the smallest such sphere.
    bound.centre = p[pointCount / 2];
    float largest = 0;
    for (uint32_t i = 0; i < pointCount; ++i) {
        const float d = v3::LengthSq(v3::Sub(p[i], bound.centre));
        if (d > largest) largest = d;
    }
    bound.radius = std::sqrt(largest);
}

bool Rope::FindGrabPoint(RopeGrabQuery* q) const {
    const VxV3d* p = GetPoints();
    const float h = q->hand.y;
    for (uint32_t j = 0; j + 1 < pointCount; ++j) {
        const VxV3d& upper = p[j];
        const VxV3d& lower = p[j + 1];
        // The half-open range gives a height shared by two segments to just one of them. Segments
        // whose later point is higher are passed over.
        if (!(lower.y < h && h <= upper.y) || lower.y == upper.y) continue;
        const float t = (h - lower.y) / (upper.y - lower.y);
        const VxV3d grab = v3::AddScaled(lower, v3::Sub(upper, lower), t);
        const VxV3d delta = v3::Sub(grab, q->hand);
        const float dist = std::sqrt(v3::LengthSq(delta));
        // The first segment at the hand's height decides; lower ones are not tried if it is out of
        // reach or outside the facing angle.
        if (dist > q->reach) return false;
        if (std::sin(q->heading) * delta.x + std::cos(q->heading) * delta.z < dist * q->cosLimit)
            return false;
        q->grabPoint = grab;
        // Shrinking the reach lets a search over several ropes accept only one at least as near.
        q->reach = dist;
        q->segment = int32_t(j);
        // Measured up from the lower point, the reverse of ParamToSegment's fraction: heights 2
        // and 4 with the hand at 3.5 give 0.75.
        q->fraction = t;
        return true;
    }
    return false;
}

// Keeps the grab on the same place of the rope as it swings, and does nothing if the stored
// segment no longer exists.
void Rope::UpdateGrabPoint(RopeGrabQuery* q) const {
    if (q->segment < 0 || uint32_t(q->segment) + 1 >= pointCount) return;
    const VxV3d* p = GetPoints();
    const VxV3d& lower = p[q->segment + 1];
    q->grabPoint = v3::AddScaled(lower, v3::Sub(p[q->segment], lower), q->fraction);
}

void Rope::Render() {
    if (texture) DrawQueue::AddSnake(pointCount, GetPoints(), texture, width, textureScale * segmentLength);
}

// Each success shortens the query's reach, so the last rope found is the nearest, and the query
// holds its grab data. On a tie the later rope wins.
Rope* FindGrabbableRope(RopeGrabQuery* q) {
    Rope* found = nullptr;
    FysxObject* cursor = nullptr;
    while (RopeList->GetNext(&cursor, true))
        if (auto* rope = dynamic_cast<Rope*>(cursor); rope && rope->FindGrabPoint(q)) found = rope;
    return found;
}

// -------------------------------------------------------------- FysxRope

namespace {

// The coroutine of a soldier that runs the rope's AI state.
// The arguments are copied first: the record is shared by every start.
void FysxRopeSlide(DsThreadArgs* args) {
    // Run passes the handler as a BehaviorHandler pointer, so the void pointer must go back
    // through that same type before the downcast.
    auto* self = static_cast<FysxRope*>(static_cast<strategy::BehaviorHandler*>(args->first));
    auto* context = static_cast<strategy::BehaviorContext*>(args->second);
    enemy::Cenemy1* soldier = context->owner;
    soldier->SlideDownRope(self->GetRope(), self->slideTarget);
    soldier->SyncPosition();
    soldier->QueueStrategyEvent(self->arrivalEvent);
    DsThreadEnd(&context->thread);
}

}  // namespace

FysxRope::FysxRope(const CAttributePacket& packet) {
    enabled = 1;
    // The clump leaves its world but is kept: HandleAttributes still places its frame, and the
    // destructor destroys it.
    clump = CreateClumpFromPacket(packet, this);
    if (clump)
        if (VpWorld* world = VpClumpGetWorld(clump)) VpWorldRemoveClump(world, clump);
}

FysxRope::~FysxRope() {
    UnsubscribeGameEvent(this, wakeEvent);
    // The trails point into the rope's buffers.
    DrawQueue::ClearSnakes();
    if (clump) DestroyClumpAndClear(clump);
}

void FysxRope::HandleAttributes(const CAttributePacket& packet) {
    for (CAttributeIterator it(packet, "CSystemCommands"); !it.IsFinished(); it.Next()) {
        VxMatrix m;
        if (it.GetCommand().GetCommandId() != kSysMatrix || !cmd::Matrix(it.GetCommand(), &m)) continue;
        const VxV3d anchor = m.pos;
        if (clump) SetFrameWorldMatrix(VpClumpGetFrame(clump), &m);
        rope.SetAnchor(&anchor);
    }
    for (CAttributeIterator it(packet, "FysxRope"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        const uint32_t id = c.GetCommandId();
        uint32_t w = 0;
        float f = 0;
        const char* s = nullptr;
        // These commands carry a string and the others a word; one that cannot be read is skipped.
        if (id == 0 || id == 6 || id == 8 || id == 9) {
            if (!(s = cmd::String(c))) continue;
        } else if (!cmd::Word(c, &w)) {
            continue;
        }
        cmd::Real(c, &f);
        switch (id) {
        case 0: ResubscribeGameEventByName(this, &wakeEvent, s); break;
        case 1: rope.SetState(w != 0 ? kFysxActive : kFysxInactive); break;
        case 2: {
            // The command counts segments, so 10 makes 11 points. The wider type keeps the
            // addition from overflowing, and negative counts end up as 2 points.
            const int64_t points = int64_t(int32_t(w)) + 1;
            rope.SetPointCount(points < 2 ? 2 : points > kRopeMaxPoints ? kRopeMaxPoints : uint32_t(points));
            break;
        }
        case 3: rope.SetLength(f * 10); break;
        case 4: rope.SetWidth(f * 10); break;
        case 5: rope.SetStiffness(f); break;
        case 6:
            // A failed read keeps the current texture.
            if (VxTexture* t = VxTextureRead(s, nullptr)) rope.SetTexture(t);
            break;
        case 7: rope.SetTextureScale(f); break;
        case 8: SetEventName(s); break;
        case 9: arrivalEvent = GameEventIdFromName(s); break;
        case 10: slideTarget = f; break;
        default: break;
        }
    }
}

void FysxRope::HandleEvent(GEventId id, void* data) {
    if (id == 0) return;
    if (id == event) BehaviorHandler::HandleEvent(id, data);
    // Not an else, since one event can be both the behaviour's own and the wake event.
    if (id == wakeEvent) rope.SetState(kFysxActive);
}

void FysxRope::Run(strategy::BehaviorContext* context) {
    if (context && context->owner)
        context->owner->StartBehaviorThread(FysxRopeSlide, static_cast<strategy::BehaviorHandler*>(this));
}

void FysxRope::Exit(strategy::BehaviorContext* context) {
    if (context && context->owner) context->owner->SetAnimMovement();
}

}  // namespace VXS::fysx
