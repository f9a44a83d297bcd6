/*
 * Flies the menu's camera along keyed curves between items that stand on an arc. BuildRing
 * computes the camera keys and hangs a Right and a Left transition on the items, plus one for the
 * intro. The transition in focus advances by the clock, writes its spline's pose to the shared
 * camera in gMenu, then passes the focus to its target, or straight to the next transition while a
 * direction is held. SplineCam and SplineViewer form a curve editor, switched by gMenu.cameraEdit,
 * which also halts the transitions.
 */
#include "spline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "blendhud.h"
#include "controlpad.h"
#include "menuitems.h"
#include "menulinks.h"
#include "procs.h"
#include "renderer.h"
#include "util.h"
#include "vupacket.h"

namespace {

// Keeps a's w, so a position stays a position whatever is added; Scale3 sets w to 0, as for a
// direction.
Vector Add3(const Vector& a, const Vector& b, float s = 1.0f) {
    return Vector(a.x + s * b.x, a.y + s * b.y, a.z + s * b.z, a.w);
}
Vector Scale3(const Vector& v, float s) { return Vector(v.x * s, v.y * s, v.z * s, 0); }
float Dot4(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

}  // namespace

// ---- Spline -------------------------------------------------------------------

Spline::Spline(const key_t* keys, int count, bool reversed) {
    // Reversed keys are read from the back with mirrored times, so 0, 0.3, 1 become 0, 0.7, 1 and
    // the way back passes the same key poses.
    for (int i = 0; i < count; ++i) {
        key_t k = keys[reversed ? count - 1 - i : i];
        if (reversed) k.time = 1.0f - k.time;
        keys_.push_back(k);
    }
    Finish();
}

// Must run after keys change and before evaluation: Locate needs ascending times and the
// interpolation needs the tangents. The sort is stable, so keys sharing a time keep their order.
void Spline::Finish() {
    std::stable_sort(keys_.begin(), keys_.end(),
                     [](const key_t& a, const key_t& b) { return a.time < b.time; });
    // q and -q are the same rotation; flipping a key whose dot product with the one before is
    // negative makes the blend take the short way round. Going upwards compares each key with one
    // already settled.
    for (size_t i = 1; i < keys_.size(); ++i)
        if (Dot4(keys_[i].rotation, keys_[i - 1].rotation) < 0)
            QuatNegate(keys_[i].rotation, keys_[i].rotation);
    const size_t n = keys_.size();
    for (size_t i = 0; i < n; ++i) {
        key_t& k = keys_[i];
        // An end key stands in for its missing neighbour, which makes its outer tangent zero.
        const key_t& p = keys_[i ? i - 1 : 0];
        const key_t& q = keys_[i + 1 < n ? i + 1 : i];
        const float span = q.time - p.time;
        const Vector d = Scale3(Add3(q.position, p.position, -1.0f), 0.5f);
        // A key alone (or keys sharing one time) has no slope to follow.
        if (span > 0) {
            // Tangents are per segment, so uneven spacing needs scaling: for times 0, 0.25, 1 the
            // middle key gets 0.5 d in and 1.5 d out, the same speed on both sides. Even spacing
            // gives d for both.
            k.inTangent = Scale3(d, 2.0f * (k.time - p.time) / span);
            k.outTangent = Scale3(d, 2.0f * (q.time - k.time) / span);
        } else {
            k.inTangent = k.outTangent = Vector(0, 0, 0, 0);
        }
        QuatSquadTangents(p.rotation, k.rotation, q.rotation, k.a, k.b);
    }
}

// Gives the index of the first key not before t. onKey is also true outside the keys' range, where
// callers clamp the index and so hold the end pose. When it is false, t lies strictly between keys
// i - 1 and i, so the callers never divide by a zero span.
int Spline::Locate(float t, bool* onKey) const {
    const int n = Count();
    int i = 0;
    while (i < n && keys_[size_t(i)].time < t) ++i;
    *onKey = i == 0 || i == n || keys_[size_t(i)].time == t;
    return i;
}

Vector Spline::EvaluatePosition(float t) const {
    if (keys_.empty()) return Vector(0, 0, 0, 1);
    bool onKey;
    const int i = Locate(t, &onKey);
    if (onKey) return keys_[size_t(std::min(i, Count() - 1))].position;
    const key_t& k0 = keys_[size_t(i - 1)];
    const key_t& k1 = keys_[size_t(i)];
    // With keys at 0, 0.5 and 1, t = 0.7 falls in the second segment at s = 0.4.
    const float s = (t - k0.time) / (k1.time - k0.time);
    const float s2 = s * s, s3 = s2 * s;
    // Cubic Hermite weights: at s = 0.5 they are 0.5, 0.125, -0.125 and 0.5. h0 and h3 add up to
    // 1, so the curve moves with its keys.
    const float h0 = 2 * s3 - 3 * s2 + 1, h1 = s3 - 2 * s2 + s, h2 = s3 - s2, h3 = -2 * s3 + 3 * s2;
    Vector p(0, 0, 0, 1);
    p = Add3(p, k0.position, h0);
    p = Add3(p, k0.outTangent, h1);
    p = Add3(p, k1.inTangent, h2);
    p = Add3(p, k1.position, h3);
    return p;
}

Matrix Spline::Evaluate(float t) const {
    if (keys_.empty()) return Matrix::Identity();
    bool onKey;
    const int i = Locate(t, &onKey);
    Vector rot;
    if (onKey) {
        rot = keys_[size_t(std::min(i, Count() - 1))].rotation;
    } else {
        const key_t& k0 = keys_[size_t(i - 1)];
        const key_t& k1 = keys_[size_t(i)];
        // k0.b and k1.a are the inner control rotations facing this segment, filled by Finish.
        QuatSquad(rot, k0.rotation, k0.b, k1.a, k1.rotation, (t - k0.time) / (k1.time - k0.time));
    }
    Matrix m;
    QuatToMatrix(rot, m);
    const Vector p = EvaluatePosition(t);
    m[3] = Vector(p.x, p.y, p.z, 1.0f);
    return m;
}

// Writes the keys as C++ source for a key table. The tangents are left out because the constructor
// derives them again.
void Spline::Print() const {
    printf("const static Spline::key_t @NAME@[] = {\n");
    for (const key_t& k : keys_) {
        printf("  Spline::key_t(%ff, Quat(%ff, %ff, %ff, %ff),\n", double(k.time), double(k.rotation.x),
               double(k.rotation.y), double(k.rotation.z), double(k.rotation.w));
        printf("                Vector(%ff, %ff, %ff, %ff)),\n", double(k.position.x), double(k.position.y),
               double(k.position.z), double(k.position.w));
    }
    printf("};\n");
}

// ---- Transition ---------------------------------------------------------------

Transition::Transition(float seconds, Spline* s, DemoBlock* to)
    : EventHandler("Transition"), spline(s), target(to), duration(seconds) {}

Transition::~Transition() = default;

// Fixes absolute times: with a delay of 1 and a duration of 2.5, focus at 10 s gives a flight from
// 11 to 13.5.
void Transition::GotFocus() {
    active = 1;
    handedOn = 0;
    startTime = GetTimeSeconds() + delay;
    endTime = startTime + duration;
    if (gMenu.blend) {
        gMenu.blend->alpha = 0;
        gMenu.blend->SetFlag(FLAG_VISIBLE, true);
    }
}

// Clearing active is what stops Tick; reaching the end of the flight does not clear it.
void Transition::LostFocus() {
    PlayMenuSfx(5);
    active = 0;
}

namespace {

constexpr int kStickX = 6;  // the left stick's horizontal axis
constexpr float kStickPush = 0.9f;

// The neighbours are the targets of the item's own links; where a link is missing, the item's own
// index stands in.
void HudTarget(DemoBlock* t, int direction, bool move) {
    if (!gMenu.hud || !t) return;
    const int left =
        t->prevTransition && t->prevTransition->target ? t->prevTransition->target->index : t->index;
    const int right =
        t->nextTransition && t->nextTransition->target ? t->nextTransition->target->index : t->index;
    if (move)
        gMenu.hud->MoveTo(t->index, left, right, direction);
    else
        gMenu.hud->Retarget(t->index, left, right);
}

void GiveFocus(EventHandler* h) {
    if (gPad0 && h) gPad0->SetFocus(h);
}

}  // namespace

void DemoBlockHudMove(DemoBlock* target, int direction) { HudTarget(target, direction, true); }

void Transition::Tick() {
    if (gMenu.cameraEdit || !active) return;
    const float now = GetTimeSeconds();
    // Progress along the flight: below 0 during the delay, above 1 when a frame lands past the
    // end. Camera editing halts the steps but not the clock, so a flight resumes further on.
    const float u = Remap(0.0f, 1.0f, now, startTime, endTime);
    if (u < 0) return;
    if (startSound) {
        startSound = 0;
        PlayMenuSfx(1);
    }
    if (gMenu.blend) {
        // 0x73 is 115, and the fade starts from 0.9 * 128, also 115, so alpha does not jump at u =
        // 0.7; at 0.85 it is 57.
        int alpha = 0x73;
        if (u > 1.0f)
            alpha = 0;
        else if (u > 0.7f)
            alpha = int(Remap(0.9f, 0.0f, u, 0.7f, 1.0f) * 128.0f);
        gMenu.blend->alpha = alpha;
    }
    // In the last tenth a held direction chains into the target's next link without a stop; Right
    // wins if both are held. The first tick with none held sets handedOn, which ends the checking
    // for this flight.
    if (!handedOn && u > 0.9f && target) {
        const bool left = PadHeld(ControlPad::kLeft, 0), right = PadHeld(ControlPad::kRight, 0);
        const float x = PadGetAxis(kStickX, -1, 0);
        if (!left && !right && x >= -kStickPush && x <= kStickPush) {
            handedOn = 1;
            if (gMenu.hud) gMenu.hud->Settle();
        } else {
            Transition* next = right || x > kStickPush ? target->nextTransition : target->prevTransition;
            KillMenuSfx(0);
            PlayMenuSfx(0);
            if (next) HudTarget(next->target, 0, false);
            GiveFocus(next);
        }
    }
    if (!gMenu.splineCam || !spline) return;
    // Frames rarely hit the end exactly, so the last pose is taken at 1.0 and the camera rests on
    // the final key.
    if (u >= 1.0f) {
        gMenu.splineCam->frame = spline->Evaluate(1.0f);
        GiveFocus(target);
        if (gMenu.blend) gMenu.blend->SetFlag(FLAG_VISIBLE, false);
    } else {
        gMenu.splineCam->frame = spline->Evaluate(u);
    }
}

// ---- SplineCam ----------------------------------------------------------------

SplineCam::SplineCam(const char* name) : PadCam(name) {
    SetFov(kFov);
    remembered = frame;
}

void SplineCam::SetViewport(float x, float y, float w, float h) {
    viewport[0] = x;
    viewport[1] = y;
    viewport[2] = w;
    viewport[3] = h;
}

// The times are forced to 0 and 1 whatever the keys carry, and keys added in the editor are
// dropped. Tick passes the members themselves, which works as plain self-assignment; passed the
// other way round, the first assignment would overwrite the second argument.
void SplineCam::SetEndKeys(const Spline::key_t& start, const Spline::key_t& end) {
    startKey = start;
    endKey = end;
    startKey.time = 0.0f;
    endKey.time = 1.0f;
    edit.Clear();
    edit.AddKey(startKey);
    edit.AddKey(endKey);
    edit.Finish();
}

void SplineCam::Tick() {
    ++frames;
    if (gFrameHooks.devMode && PadPressed(ControlPad::kSelect, 0)) gMenu.cameraEdit = !gMenu.cameraEdit;
    if (!gMenu.cameraEdit) return;
    const float now = GetTimeSeconds();
    // Playback owns the camera until its time is up, then restores the view held at its start.
    // With playSeconds at 0 it ends at once, before Remap gets an empty range.
    if (playing) {
        if (now >= playStart + playSeconds) {
            playing = false;
            frame = remembered;
        } else {
            frame = edit.Evaluate(Remap(0.0f, 1.0f, now, playStart, playStart + playSeconds));
        }
        return;
    }
    const bool left = PadHeld(ControlPad::kLeft, 0), right = PadHeld(ControlPad::kRight, 0);
    // While R1 or R2 is held, Left and Right change a setting instead; the early return skips
    // PadCam::Tick, so the camera holds still. At 0.02 a tick, editTime crosses its range in about
    // 50 ticks.
    if (PadHeld(ControlPad::kR1, 0)) {
        if (left) editTime = std::max(0.0f, editTime - 0.02f);
        if (right) editTime = std::min(1.0f, editTime + 0.02f);
        if (frames % 5 == 0) printf("time is %f\n", double(editTime));
        return;
    }
    if (PadHeld(ControlPad::kR2, 0)) {
        if (left) playSeconds = std::max(0.0f, playSeconds - 0.05f);
        if (right) playSeconds = std::min(10.0f, playSeconds + 0.05f);
        printf("maxtime is %f\n", double(playSeconds));
        return;
    }
    if (PadPressed(ControlPad::kSquare, 0)) {
        remembered = frame;
        playing = true;
        playStart = now;
        return;
    }
    // The key is taken before PadCam::Tick moves the camera, so it records the pose left by the
    // previous tick.
    if (PadPressed(ControlPad::kCross, 0)) {
        Vector q;
        QuatFromMatrix(q, frame);
        edit.AddKey(Spline::key_t(editTime, q, Vector(frame[3].x, frame[3].y, frame[3].z, 1.0f)));
        edit.Finish();
    }
    PadCam::Tick();
    if (PadPressed(ControlPad::kTriangle, 0)) SetEndKeys(startKey, endKey);
    if (PadPressed(ControlPad::kCircle, 0)) edit.Print();
}

// ---- SplineViewer -------------------------------------------------------------

namespace {

const Vector kWhite(1, 1, 1, 1), kRed(1, 0, 0, 1), kGreen(0, 1, 0, 1), kBlue(0, 0, 1, 1);

void Line(VuPacket* p, const Vector& a, const Vector& ca, const Vector& b, const Vector& cb) {
    const float pa[3] = {a.x, a.y, a.z}, pb[3] = {b.x, b.y, b.z};
    p->LoadVertex(pa, ca, 0);
    p->LoadVertex(pb, cb, 1);
    p->DrawLine(0, 1);
}

// The axes are 10 units long, with y and z drawn towards their negative side.
void Triad(VuPacket* p, const Matrix& m) {
    const Vector& o = m[3];
    Line(p, o, kWhite, Add3(o, m[0], 10.0f), kRed);
    Line(p, o, kWhite, Add3(o, m[1], -10.0f), kGreen);
    Line(p, o, kWhite, Add3(o, m[2], -10.0f), kBlue);
}

}  // namespace

SplineViewer::SplineViewer(Spline* s, int n) : Element("SplineViewer"), spline(s), samples(n) {}

void SplineViewer::Draw(Renderer* r) {
    // samples is a divisor below, so zero is refused here.
    if (!gMenu.cameraEdit || !spline || spline->Count() < 2 || mode == 0 || samples <= 0) return;
    VuPacket* p = r->Packet();
    // Mode 1 draws the curve as line segments with a triad at each key; other nonzero modes draw
    // samples + 1 triads, evenly spaced in time.
    if (mode == 1) {
        Vector prev = spline->EvaluatePosition(0.0f);
        for (int i = 1; i <= samples; ++i) {
            const Vector cur = spline->EvaluatePosition(float(i) / float(samples));
            Line(p, prev, kWhite, cur, kWhite);
            prev = cur;
        }
        for (int k = 0; k < spline->Count(); ++k) Triad(p, spline->Evaluate(spline->Key(k).time));
    } else {
        for (int i = 0; i <= samples; ++i) Triad(p, spline->Evaluate(float(i) / float(samples)));
    }
}

// ---- the ring -----------------------------------------------------------------

// The items stand on an arc about the world's vertical (z) axis, facing out
// towards the camera, which looks at each from further out on the same
// radius. The intro's first key is the camera's starting frame: at
// (0, -500, 0) looking along +y with z up on the screen; slot s of n turns
// that frame by the slot's angle about z.
const int kDiscRing[kDiscRingItems] = {2, 13, 3, 1, 0, 4, 5, 12, 6, 7, 11, 8, 10, 9};

namespace {

constexpr float kSlotStep = 0.2f;      // radians between neighbouring slots
constexpr float kItemRadius = 300.0f;  // where the items stand
constexpr float kCamRadius = 420.0f;   // where the camera looks at one from
constexpr float kCamHeight = 20.0f;
const Vector kIntroRotation(0.5f, 0.5f, -0.5f, 0.5f);
const Vector kIntroPosition(0, -500, 0, 1);

// Keys and seconds of the disc ring's Right links, in ring order.
constexpr int kDiscKeys[kDiscRingItems] = {3, 2, 3, 4, 3, 2, 2, 2, 2, 2, 3, 2, 3, 5};
constexpr float kWrapSeconds = 2.0f, kStepSeconds = 1.0f;
constexpr int kStepKeys = 3, kWrapKeys = 5, kOwnLeftWrapKeys = 4;

// Centres the slots on angle 0: with 14, slot 0 is at -1.3 radians and slot 13 at 1.3. Fractional
// slots are allowed, and Flight uses them between items.
float SlotAngle(float slot, int count) { return (slot - float(count - 1) * 0.5f) * kSlotStep; }

// The pose at `angle` on the arc, `radius` out and `height` up.
Spline::key_t ArcKey(float angle, float radius, float height, float time) {
    // One turn serves both orientation and position, so the camera keeps facing the axis. It ends
    // at (radius sin a, -radius cos a, height), the same direction as ItemSlotPosition.
    const float c = std::cos(angle), s = std::sin(angle);
    const Matrix turn(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    Matrix base, m;
    QuatToMatrix(kIntroRotation, base);
    Matrix::Multiply(m, base, turn);
    Vector q;
    QuatFromMatrix(q, m);
    const Vector p = Transform(Vector(0, -radius, height, 1), turn);
    return Spline::key_t(time, q, Vector(p.x, p.y, p.z, 1.0f));
}

// A flight of `keys` keys from slot a to slot b, swinging `out` further
// out and `up` higher half-way.
std::vector<Spline::key_t> Flight(int a, int b, int count, int keys, float out, float up) {
    // The swing is 0 at both ends, so a flight meets the items' own camera poses, and full
    // half-way: 5 keys with out 500 and up 200 peak at radius 920, height 220. Two keys sample
    // just the ends and get no swing; fewer would divide by zero.
    std::vector<Spline::key_t> k;
    for (int i = 0; i < keys; ++i) {
        const float t = float(i) / float(keys - 1);
        const float swing = std::sin(kMenuPi * t);
        const float slot = float(a) + (float(b) - float(a)) * t;
        k.push_back(ArcKey(SlotAngle(slot, count), kCamRadius + out * swing, kCamHeight + up * swing, t));
    }
    return k;
}

// Owns the splines that the transitions hold as raw pointers; the vector may grow, since the
// splines themselves do not move.
std::vector<std::unique_ptr<Spline>> gSplines;
Transition* gIntro = nullptr;

Spline* Keep(Spline* s) {
    gSplines.emplace_back(s);
    return s;
}

}  // namespace

Vector ItemSlotPosition(int slot, int count) {
    const float a = SlotAngle(float(slot), count);
    return Vector(kItemRadius * std::sin(a), -kItemRadius * std::cos(a), 0, 1);
}

Spline::key_t SlotCameraKey(int slot, int count, float time) {
    return ArcKey(SlotAngle(float(slot), count), kCamRadius, kCamHeight, time);
}

Transition* MenuIntro() { return gIntro; }

// The items' transitions still point at the splines freed here, so they must not tick afterwards.
void DestroyRing() {
    delete gIntro;
    gIntro = nullptr;
    gSplines.clear();
}

// A Right link starts at its own item's slot, so its first key is that item's camera pose. An item
// without one gets the intro's starting pose.
Spline::key_t CameraKeyOf(const DemoBlock* item) {
    if (!item || !item->nextTransition || !item->nextTransition->spline ||
        !item->nextTransition->spline->Count())
        return Spline::key_t(0, kIntroRotation, kIntroPosition);
    return item->nextTransition->spline->Key(0);
}

void BuildRing(DemoBlock* const* items, int count, int selected, SplineCam* cam) {
    if (count <= 0) return;
    // The ring in order of slots: the disc's for 14 items, else the catalogue's.
    const bool disc = count == kDiscRingItems;
    // Maps a slot to a catalogue index. On the disc slot 0 holds item 2 and slot 1 item 13, so the
    // first pass makes 13 the Right of 2, and 2 the Left of 13.
    std::vector<int> ring(static_cast<size_t>(count));
    for (int s = 0; s < count; ++s) ring[size_t(s)] = disc ? kDiscRing[s] : s;
    for (int s = 0; s < count; ++s) {
        // The last slot links round to slot 0; a single item links to itself.
        const int next = (s + 1) % count;
        const bool wrap = next == 0;
        const int keys = disc ? kDiscKeys[s] : (wrap ? kWrapKeys : kStepKeys);
        const float seconds = wrap ? kWrapSeconds : kStepSeconds;
        const std::vector<Spline::key_t> table =
            wrap ? Flight(s, next, count, keys, 500.0f, 200.0f) : Flight(s, next, count, keys, 40.0f, 0.0f);
        DemoBlock* from = items[ring[size_t(s)]];
        DemoBlock* to = items[ring[size_t(next)]];
        from->nextTransition = new Transition(seconds, Keep(new Spline(table.data(), keys)), to);
        Spline* back;
        // Left links replay the Right curve backwards, except for the disc's wrap, which gets its
        // own 4-key flight with a smaller swing.
        if (disc && wrap) {
            const std::vector<Spline::key_t> own = Flight(next, s, count, kOwnLeftWrapKeys, 350.0f, 100.0f);
            back = new Spline(own.data(), kOwnLeftWrapKeys);
        } else {
            back = new Spline(table.data(), keys, true);
        }
        to->prevTransition = new Transition(seconds, Keep(back), from);
    }
    if (selected < 0 || selected >= count) selected = 0;
    // CameraKeyOf reads the links, so the intro has to be built after the loop. selected is a
    // catalogue index, not a slot.
    const Spline::key_t intro[2] = {
        Spline::key_t(0.0f, kIntroRotation, kIntroPosition),
        Spline::key_t(1.0f, CameraKeyOf(items[selected]).rotation, CameraKeyOf(items[selected]).position)};
    delete gIntro;
    gIntro = new Transition(2.5f, Keep(new Spline(intro, 2)), items[selected]);
    gIntro->delay = 1.0f;
    gIntro->startSound = 1;
    if (cam) cam->SetEndKeys(CameraKeyOf(items[count > 1 ? 1 : 0]), CameraKeyOf(items[0]));
}
