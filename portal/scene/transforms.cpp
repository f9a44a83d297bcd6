/*
 * Places geometry by pushing world matrices on the renderer's stack and loading them as the model
 * matrix. Tick advances a clock or the local matrix, Apply builds world using the renderer's
 * current state, and Restore brings the enclosing matrix back. Each Apply therefore needs its own
 * Restore, in nested order. The script methods edit only the local matrix, since Apply works out
 * world anew each time.
 */
#include "transforms.h"

#include <cmath>
#include <cstring>

#include "binding.h"
#include "renderer.h"
#include "stream.h"

SchemeClass* Transform::sClass = nullptr;
SchemeClass* TranslateTF::sClass = nullptr;

Transform::Transform(const char* name) : Setting(name) {
    local.SetIdentity();
    world.SetIdentity();
    SetFlag(FLAG_RELATIVE);
}

// A subclass with its own record layout passes false for readMatrix, so that the stream is left
// right after the name; PRSTransform does this.
Transform::Transform(Stream* stream, bool readMatrix) : Setting(stream) {
    local.SetIdentity();
    world.SetIdentity();
    SetFlag(FLAG_RELATIVE);
    if (!readMatrix) return;
    // Read into a spare array first, because a short read still delivers the bytes that came and
    // would leave local half overwritten.
    float m[16];
    StreamReader in(stream);
    // A short record keeps the identity.
    if (in.Read(m, sizeof m)) std::memcpy(static_cast<void*>(&local), m, sizeof m);
}

void Transform::PushWorld(Renderer* r) {
    r->MatrixStack.Push(world);
    r->Packet()->LoadMatrix(r->MatrixStack.Top());
}

void Transform::Apply(Renderer* r) {
    // Without the flag the enclosing frame is ignored and local is taken as the world matrix
    // itself.
    if (GetFlag(FLAG_RELATIVE))
        Matrix::Multiply(world, local, r->MatrixStack.Top());
    else
        world = local;
    PushWorld(r);
}

void Transform::Restore(Renderer* r) {
    r->MatrixStack.Pop();
    // The packet must be told as well: popping alone would leave the model matrix of the finished
    // subtree loaded for whatever draws next.
    r->Packet()->LoadMatrix(r->MatrixStack.Top());
}

namespace {

class Transform* Tf(ArgSlot* a) {
    return static_cast<class Transform*>(a[0].o);
}

}  // namespace

void Transform::RegisterClass(SchemeContext* ctx) {
    if (sClass) return;
    // The parent goes first, because Setting::Class() is handed over as the base class below.
    Setting::RegisterClass(ctx);
    auto* cls = new SchemeClass;
    RegisterSchemeClass(cls, ctx, Setting::Class(), "transform%");
    sClass = cls;
    RegisterSchemeMethod(cls, "new", [](SchemeContext*, ArgSlot* a) { a[0].o = new class Transform(a[0].s); },
                         ArgDef::MakeObject(cls), {ArgDef::MakeString(nullptr)});
    // Copies the other transform's world matrix as its last Apply left it; before the first Apply
    // that is the identity.
    RegisterSchemeMethod(
        cls, "cpfmat",
        [](SchemeContext*, ArgSlot* a) { Tf(a)->local = static_cast<class Transform*>(a[1].o)->world; },
        ArgDef::None, {ArgDef::This, ArgDef::MakeObject(cls)});
    RegisterSchemeMethod(
        cls, "settranslate",
        [](SchemeContext*, ArgSlot* a) { Tf(a)->local.SetTranslation(a[1].f, a[2].f, a[3].f); }, ArgDef::None,
        {ArgDef::This, ArgDef::Real, ArgDef::Real, ArgDef::Real});
    RegisterSchemeMethod(
        cls, "setrotate",
        [](SchemeContext*, ArgSlot* a) { Tf(a)->local.SetRotationEuler(a[1].f, a[2].f, a[3].f); },
        ArgDef::None, {ArgDef::This, ArgDef::Real, ArgDef::Real, ArgDef::Real});
    RegisterSchemeMethod(cls, "setscale",
                         [](SchemeContext*, ArgSlot* a) { Tf(a)->local.SetScale(a[1].f, a[2].f, a[3].f); },
                         ArgDef::None, {ArgDef::This, ArgDef::Real, ArgDef::Real, ArgDef::Real});
    // The one-argument edits of the local matrix.
#define TF_OP(script, call)                                                                          \
    RegisterSchemeMethod(cls, script, [](SchemeContext*, ArgSlot* a) { Tf(a)->local.call(a[1].f); }, \
                         ArgDef::None, {ArgDef::This, ArgDef::Real})
    // In this table the l names go to the Translate and RotateLocal calls, the w names to the Move
    // and Rotate calls.
    TF_OP("ltransx", TranslateX);
    TF_OP("ltransy", TranslateY);
    TF_OP("ltransz", TranslateZ);
    TF_OP("wtransx", MoveX);
    TF_OP("wtransy", MoveY);
    TF_OP("wtransz", MoveZ);
    TF_OP("wrotx", RotateX);
    TF_OP("wroty", RotateY);
    TF_OP("wrotz", RotateZ);
    TF_OP("lrotx", RotateLocalX);
    TF_OP("lroty", RotateLocalY);
    TF_OP("lrotz", RotateLocalZ);
#undef TF_OP
}

// ---- PRSTransform ----------------------------------------------------------------

PRSTransform::PRSTransform(Stream* stream) : Transform(stream, false) {
    StreamReader in(stream);
    // Bytes 0-3 are the duration as a float, byte 4 the before mode and byte 5 the after mode; the
    // other two are read only to reach the tracks. A short head leaves duration 0 and the tracks
    // unread.
    uint8_t head[8] = {};
    if (!in.Read(head, sizeof head)) return;
    std::memcpy(&duration, head, 4);
    beforeMode = int8_t(head[4]);
    afterMode = int8_t(head[5]);
    // Looping is on by default, so the loop range has to cover the whole duration from the start.
    loopEnd = duration;
    position.Read(stream);
    rotation.Read(stream);
    scale.Read(stream);
}

PRSTransform::PRSTransform(float d, const char* name) : Transform(name), duration(d), loopEnd(d) {}

void PRSTransform::Tick() {
    clock += rate;
    if (loop) {
        // The clock jumps to the other end and drops the overshoot. With a range of 0 to 10 and
        // rate 0.5, 10 itself is still played and 10.5 becomes 0. Testing the rate's sign lets a
        // clock that was set outside the range run into it.
        if (clock > loopEnd && rate > 0) clock = loopStart;
        if (clock < loopStart && rate < 0) clock = loopEnd;
    }
    ResolveTime();
}

namespace {

// The repeat modes' wrap into [0, duration): one remainder instead of a
// step per duration, so that it ends for any time; a duration that is not
// positive cannot be repeated and clamps.
float Wrap(float t, float duration, float clampTo) {
    // Written as a negation so that a NaN duration is caught along with 0 and negative ones.
    if (!(duration > 0)) return clampTo;
    // fmod keeps the sign of t, hence the correction below: with duration 10, 23 gives 3, and -3
    // stays -3 and becomes 7.
    float r = std::fmod(t, duration);
    if (r < 0) r += duration;
    return r;
}

}  // namespace

void PRSTransform::ResolveTime() {
    // The modes change sampleTime and, for ping-pong, the rate; the clock itself is left as it is.
    sampleTime = clock;
    if (duration <= sampleTime) {
        if (afterMode == 2 || afterMode == 3) {
            sampleTime = Wrap(sampleTime, duration, duration);
        } else if (afterMode == 4) {
            // With duration 10, rate 0.5 and the clock at 10, the rate becomes -0.5 and the sample
            // time 9.5; the next Tick then moves the clock to 9.5 too.
            rate = -rate;
            sampleTime = duration + rate;
        } else {
            sampleTime = duration;
        }
    } else if (sampleTime < 0) {
        if (beforeMode == 2 || beforeMode == 3) {
            sampleTime = Wrap(sampleTime, duration, 0);
        } else if (beforeMode == 4) {
            rate = -rate;
            sampleTime = rate;
        } else {
            sampleTime = 0;
        }
    }
}

// Builds its matrix from the tracks at sampleTime, which Tick or SetTime must have resolved
// before. Neither local nor FLAG_RELATIVE is looked at, so the result is always combined with the
// enclosing frame.
void PRSTransform::Apply(Renderer* r) {
    const Vector s = scale.Sample(sampleTime, true);
    Matrix rot, sc, l;
    QuatToMatrix(rotation.Sample(sampleTime), rot);
    sc.SetScale(s.x, s.y, s.z);
    Matrix::Multiply(l, rot, sc);
    const Vector p = position.Sample(sampleTime, false);
    // The position goes into row 3 after the product, so that neither the rotation nor the scale
    // alters it.
    l[3].x = p.x;
    l[3].y = p.y;
    l[3].z = p.z;
    Matrix::Multiply(world, l, r->MatrixStack.Top());
    PushWorld(r);
}

// ---- TranslateTF -------------------------------------------------------------------

void TranslateTF::Tick() { local.Translate(velocity); }

void TranslateTF::RegisterClass(SchemeContext* ctx) {
    if (sClass) return;
    Transform::RegisterClass(ctx);
    auto* cls = new SchemeClass;
    RegisterSchemeClass(cls, ctx, Transform::Class(), "translatetf%");
    sClass = cls;
    // The name is the optional argument and so comes last in the script call, though the
    // constructor takes it first.
    RegisterSchemeMethod(
        cls, "new",
        [](SchemeContext*, ArgSlot* a) { a[0].o = new TranslateTF(a[3].s, a[0].f, a[1].f, a[2].f); },
        ArgDef::MakeObject(cls), {ArgDef::Real, ArgDef::Real, ArgDef::Real, ArgDef::MakeString(nullptr)});
}

// ---- Billboard -----------------------------------------------------------------------

void Billboard::Apply(Renderer* r) {
    // Only the origin of the enclosing frame is used; its rotation and scale do not reach the
    // children.
    const Vector p = r->MatrixStack.Top()[3];
    const Vector e = r->CameraStack.Top()->frame[3];
    // Dropping the height difference keeps the turn about the z axis. For a camera at (5, 0, 3)
    // and an origin at 0, d becomes (1, 0, 0), x (0, 1, 0) and the middle row (0, 0, 1).
    Vector d(e.x - p.x, e.y - p.y, 0, e.w - p.w);
    d = Normalised(d);
    const Vector x = Normalised(Cross4(Vector(0, 0, 1, 0), d));
    world[0] = x;
    world[1] = Cross4(d, x);
    world[2] = d;
    world[3] = p;
    // Overwrites any edit made to local since the last Apply.
    local = world;
    PushWorld(r);
}
