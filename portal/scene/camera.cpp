/*
 * Turns a camera's frame and focal length into the matrices that take world points to screen and
 * clip space, and moves two kinds of camera from the pad. The projection is rebuilt only by
 * UpdateProjection, which SetFov calls, while the view is rebuilt from the frame in each Apply.
 * Tick therefore only edits the frame, and the change shows at the next Apply. Vectors are rows
 * multiplied from the left, so products read from world towards screen. The RegisterClass
 * functions offer these operations to scripts, base class first.
 */
#include "camera.h"

#include <cmath>
#include <cstring>

#include "binding.h"
#include "controlpad.h"
#include "display.h"
#include "renderer.h"
#include "vupacket.h"

SchemeClass* Camera::sClass = nullptr;
SchemeClass* PadCam::sClass = nullptr;
SchemeClass* OrbitCam::sClass = nullptr;

namespace {

constexpr float kPi = 3.1415925f;
constexpr uint16_t kPadL1 = 0x0004, kPadStart = 0x0800;

// Rows i and j are the two axes after the given one in cyclic order, so one formula serves all
// three: axis 1 gives i = 2 and j = 0.
Matrix Rot(int axis, float a) {
    Matrix m = Matrix::Identity();
    const float c = std::cos(a), s = std::sin(a);
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    // Rx: (1,1)=c (1,2)=s (2,1)=-s (2,2)=c; Ry and Rz follow the same cycle.
    m[i][i] = c;
    m[i][j] = s;
    m[j][i] = -s;
    m[j][j] = c;
    return m;
}

float Dot3(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

Vector Normalised(const Vector& v) {
    const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z + v.w * v.w);
    // A vector too short to divide by comes back unchanged, and the negated test also catches a
    // NaN length. The w component counts in the length, so a direction needs w = 0 to come out
    // with unit x, y, z.
    if (!(len > 1e-5f)) return v;
    const float k = 1.0f / len;
    return Vector(v.x * k, v.y * k, v.z * k, v.w * k);
}

// The w of the result is a plain product: a direction with w = 0 on either side gives 0. LookAt
// relies on this to clear w from its rows.
Vector Cross4(const Vector& a, const Vector& b) {
    return Vector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, a.w * b.w);
}

void FrameRotateLocal(Matrix& m, int axis, float a) { Matrix::PreMultiply(m, Rot(axis, a)); }

void FrameTranslateLocal(Matrix& m, int axis, float d) {
    Vector v(0, 0, 0, 1);
    v[axis] = d;
    const Vector saved = m[3];
    // With row 3 zeroed, the w of 1 in v adds no translation and moved is just d times the chosen
    // row. Moving 5 along a row (0,1,0,0) adds (0,5,0,0) to the saved location.
    m[3] = Vector(0, 0, 0, 0);
    const Vector moved = Transform(v, m);
    m[3] = Vector(saved.x + moved.x, saved.y + moved.y, saved.z + moved.z, saved.w + moved.w);
}

// ---- Camera ------------------------------------------------------------------

Camera::Camera(const char* name) : Setting(name) {
    frame.SetIdentity();
    SetFov(90.0f);
}

void Camera::SetFov(float degrees) {
    // Degrees times pi / 360 is half the angle in radians: 90 degrees on a screen 640 wide gives
    // 320 / tan(45 degrees) = 320.
    focal = float(GetScreenWidth()) * 0.5f / std::tan(degrees * kPi / 360.0f);
    UpdateProjection();
}

void Camera::UpdateProjection() {
    const float w = float(GetScreenWidth()), h = float(GetScreenHeight());
    const float sx = w / 640.0f, sy = h / 480.0f;
    const float n = 0.1f, f = 655360.0f, zmax = 16777215.0f, g = 2000.0f;
    // After P, w holds the view depth z, so the divide leaves A + B / z as the stored depth. A and
    // B make that zmax at z = n and 1 at z = f: nearer points get larger values. Centre, focal
    // length and screen size are baked in below, so changing one of them needs another call.
    const float A = (f - zmax * n) / (f - n), B = f * n * (zmax - 1) / (f - n);
    const float d = focal;
    const Matrix P(d, 0, 0, 0, 0, d, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0);
    const Matrix S(sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, B, 0, centreX, centreY, A, 1);
    Matrix::Multiply(projToScreen, P, S);
    // Here too w is the view depth, with z / w running from -1 at n to 1 at f. Sideways the limit
    // is where d * x / z reaches g, so at a screen scale of 1 and a centre of 2048 the clip volume
    // spans 48 to 4048.
    camToClip =
        Matrix(d / g, 0, 0, 0, 0, d / g, 0, 0, 0, 0, (f + n) / (f - n), 1, 0, 0, -2 * f * n / (f - n), 0);
}

void Camera::LookAt(const Vector& t) {
    target = t;
    const Vector& l = frame[3];
    // The order matters: the side axis needs the new direction and the old row 1, and row 1 is
    // then rebuilt at right angles to both. The target must not lie along the old row 1, since
    // their cross product would be zero.
    frame[0] = Normalised(Vector(t.x - l.x, t.y - l.y, t.z - l.z, t.w - l.w));
    frame[2] = Normalised(Cross4(frame[0], frame[1]));
    frame[1] = Normalised(Cross4(frame[2], frame[0]));
}

void Camera::SetRoll(const Vector& up) {
    // Negated because row 1 points down the screen; aiming at the stored target again then squares
    // the frame with the new reference.
    frame[1] = Vector(-up.x, -up.y, -up.z, -up.w);
    LookAt(target);
}

void Camera::UpdateView() {
    Vector F = frame[0];
    const Vector U = frame[1], L = frame[3];
    // Works on copies and leaves the frame as it is. Row 1 may lean towards the viewing direction,
    // since only its part perpendicular to F survives the two cross products.
    const Vector X = Normalised(Cross4(U, F));
    F = Normalised(F);
    const Vector Y = Cross4(F, X);
    // The axes fill the columns, which inverts the rotation, and the last row moves the location
    // to the origin: a camera at (0,-500,0) looking along +y sees the world origin at depth 500.
    view = Matrix(X.x, Y.x, F.x, 0, X.y, Y.y, F.y, 0, X.z, Y.z, F.z, 0, -Dot3(L, X), -Dot3(L, Y), -Dot3(L, F),
                  L.w);
    Matrix::Multiply(worldToScreen, view, projToScreen);
    Matrix::Multiply(worldToClip, view, camToClip);
}

void Camera::Upload(VuPacket* p) {
    std::memcpy(p->WriteVu1(vu1mem::kScreenMatrix, 4), &worldToScreen, sizeof(Matrix));
    std::memcpy(p->WriteVu1(vu1mem::kClipMatrix, 4), &worldToClip, sizeof(Matrix));
}

void Camera::Apply(Renderer* r) {
    UpdateView();
    r->CameraStack.Push(this);
    Upload(r->Packet());
    r->Packet()->LoadMatrix(r->MatrixStack.Top());
}

void Camera::Restore(Renderer* r) {
    r->CameraStack.Pop();
    // The camera below still has the matrices from its own Apply, so they are only uploaded again,
    // not recomputed. One camera must remain on the stack after the pop.
    r->CameraStack.Top()->Upload(r->Packet());
    r->Packet()->LoadMatrix(r->MatrixStack.Top());
}

namespace {
Camera* Cam(ArgSlot* a) { return static_cast<Camera*>(a[0].o); }
OrbitCam* Orbit(ArgSlot* a) { return static_cast<OrbitCam*>(a[0].o); }
}  // namespace

void Camera::RegisterClass(SchemeContext* ctx) {
    if (sClass) return;
    // The base goes first because its class record is passed as the parent below. The guard above
    // lets PadCam and OrbitCam both call this, with the second call doing nothing.
    Setting::RegisterClass(ctx);
    auto* cls = new SchemeClass;
    RegisterSchemeClass(cls, ctx, Setting::Class(), "camera%");
    sClass = cls;
    const ArgDef R = ArgDef::Real;
    // Slot 0 is the name here, not an object, and is read before the new camera overwrites it. The
    // null default lets scripts leave the name out.
    RegisterSchemeMethod(cls, "new", [](SchemeContext*, ArgSlot* a) { a[0].o = new Camera(a[0].s); },
                         ArgDef::MakeObject(cls), {ArgDef::MakeString(nullptr)});
    RegisterSchemeMethod(cls, "setfov", [](SchemeContext*, ArgSlot* a) { Cam(a)->SetFov(a[1].f); },
                         ArgDef::None, {ArgDef::This, R});
    RegisterSchemeMethod(
        cls, "lookat", [](SchemeContext*, ArgSlot* a) { Cam(a)->LookAt(Vector(a[1].f, a[2].f, a[3].f, 1)); },
        ArgDef::None, {ArgDef::This, R, R, R});
    RegisterSchemeMethod(
        cls, "setroll",
        [](SchemeContext*, ArgSlot* a) { Cam(a)->SetRoll(Vector(a[1].f, a[2].f, a[3].f, 1)); }, ArgDef::None,
        {ArgDef::This, R, R, R});
    RegisterSchemeMethod(cls, "setloc",
                         [](SchemeContext*, ArgSlot* a) { Cam(a)->SetLocation(a[1].f, a[2].f, a[3].f); },
                         ArgDef::None, {ArgDef::This, R, R, R});
}

// ---- PadCam ------------------------------------------------------------------

PadCam::PadCam(const char* name) : Camera(name) {
    frame[3] = Vector(0, -500, 0, 1);
    // The identity's row 1 is (0,1,0), the very direction from this location to the origin, so it
    // has to be replaced before LookAt can find a side axis.
    SetRoll(Vector(0, 0, 1, 1));
    LookAt(Vector(0, 0, 0, 1));
}

void PadCam::Tick() {
    // Cubing keeps the sign and softens small movements: 0.5 becomes 0.125, so at the default gain
    // that axis value moves the camera 6.25 a tick instead of 25.
    auto axis = [](int k) {
        const float v = PadGetAxis(k, -1, 0);
        return v * v * v;
    };
    constexpr float kTurn = 0.05f;
    // While held, the sticks roll about the viewing direction and pitch about the side axis;
    // otherwise they move the camera and yaw it about row 1. Each step uses the axes left by the
    // one before.
    if (PadHeld(kPadL1, 0)) {
        FrameRotateLocal(frame, 0, kTurn * axis(4));
        FrameRotateLocal(frame, 2, kTurn * axis(5));
    } else {
        FrameTranslateLocal(frame, 1, gain * axis(5));
        FrameTranslateLocal(frame, 2, -gain * axis(4));
        FrameRotateLocal(frame, 1, kTurn * axis(6));
        FrameTranslateLocal(frame, 0, -2 * gain * axis(7));
    }
    if (PadPressed(kPadStart, 0)) {
        // The distance scales with gain: the default 50 gives 500, the constructor's starting
        // place, while 5 gives 50.
        frame[3] = Vector(0, -10 * gain, 0, 1);
        SetRoll(Vector(0, 0, 1, 1));
        LookAt(Vector(0, 0, 0, 1));
    }
}

void PadCam::RegisterClass(SchemeContext* ctx) {
    if (sClass) return;
    Camera::RegisterClass(ctx);
    auto* cls = new SchemeClass;
    RegisterSchemeClass(cls, ctx, Camera::Class(), "padcam%");
    sClass = cls;
    RegisterSchemeMethod(cls, "new", [](SchemeContext*, ArgSlot* a) { a[0].o = new PadCam(a[0].s); },
                         ArgDef::MakeObject(cls), {ArgDef::MakeString(nullptr)});
    RegisterSchemeMethod(cls, "setgain",
                         [](SchemeContext*, ArgSlot* a) { static_cast<PadCam*>(a[0].o)->SetGain(a[1].f); },
                         ArgDef::None, {ArgDef::This, ArgDef::Real});
}

// ---- OrbitCam ----------------------------------------------------------------

OrbitCam::OrbitCam(const char* name) : Camera(name) {}

void OrbitCam::Tick() {
    constexpr float kQuarter = 1.5707963f;
    radius += gain * PadGetAxis(5, -1, 0);
    if (radius < minRadius) radius = minRadius;
    if (radius > maxRadius) radius = maxRadius;
    theta += 0.01f * PadGetAxis(6, -1, 0);
    // The angle is applied four times below, so a quarter turn here is a whole turn of the orbit
    // and taking it off leaves the heading alone: 1.6 becomes about 0.029, and four times either
    // is the same direction.
    if (theta > kQuarter) theta -= kQuarter;
    if (theta < -kQuarter) theta += kQuarter;
    // The decay draws phi back to 0 when the axis rests. An axis held at 1 settles where (phi +
    // 0.02) * 0.99 = phi, at 1.98, inside the default limits.
    phi = (phi + 0.02f * PadGetAxis(7, -1, 0)) * phiDecay;
    if (phi > maxPhi) phi = maxPhi;
    if (phi < minPhi) phi = minPhi;
    // Starting from basis each tick keeps rounding from building up, and drops whatever lookat or
    // setloc wrote to the frame. The move back comes after the turns, which keeps the focus
    // straight ahead: with both angles 0 and radius 100, the default basis puts the camera at
    // (-100,0,0) looking along +x.
    frame = basis;
    for (int i = 0; i < 4; ++i) FrameRotateLocal(frame, 1, theta);
    FrameRotateLocal(frame, 2, phi);
    FrameTranslateLocal(frame, 0, -radius);
}

void OrbitCam::RegisterClass(SchemeContext* ctx) {
    if (sClass) return;
    Camera::RegisterClass(ctx);
    auto* cls = new SchemeClass;
    RegisterSchemeClass(cls, ctx, Camera::Class(), "orbitcam%");
    sClass = cls;
    const ArgDef R = ArgDef::Real, T = ArgDef::This;
    RegisterSchemeMethod(cls, "new", [](SchemeContext*, ArgSlot* a) { a[0].o = new OrbitCam(a[0].s); },
                         ArgDef::MakeObject(cls), {ArgDef::MakeString(nullptr)});
    RegisterSchemeMethod(cls, "setbasis",
                         [](SchemeContext*, ArgSlot* a) {
                             Matrix& b = Orbit(a)->basis;
                             // Slots 1 to 3 fill row 0, 4 to 6 row 1 and 7 to 9 row 2; the focus
                             // in row 3 stays. Rows are stored as given, so callers pass
                             // perpendicular unit vectors.
                             for (int r = 0; r < 3; ++r)
                                 b[r] = Vector(a[1 + 3 * r].f, a[2 + 3 * r].f, a[3 + 3 * r].f, 0);
                         },
                         ArgDef::None, {T, R, R, R, R, R, R, R, R, R});
    RegisterSchemeMethod(
        cls, "setfocus",
        [](SchemeContext*, ArgSlot* a) { Orbit(a)->basis[3] = Vector(a[1].f, a[2].f, a[3].f, 1); },
        ArgDef::None, {T, R, R, R});
    // Setters of plain fields; limits apply at the next tick.
    using Field = float OrbitCam::*;
    struct Named {
        const char* set;
        Field field;
    };
    static const Named kFields[] = {
        {"setgain", &OrbitCam::gain},         {"setminrad", &OrbitCam::minRadius},
        {"setmaxrad", &OrbitCam::maxRadius},  {"setrad", &OrbitCam::radius},
        {"setphidecay", &OrbitCam::phiDecay}, {"setphi", &OrbitCam::phi},
        {"settheta", &OrbitCam::theta},       {"setmaxphi", &OrbitCam::maxPhi},
        {"setminphi", &OrbitCam::minPhi},
    };
    // The thunks are plain functions: each field gets one from a table.
    static Field sFields[9];
    // Entry i reads sFields[i], which is static so that lambdas without captures can reach it.
    // Another field needs an entry here and in kFields, and larger array sizes and loop bound.
    static MethodThunk kSetters[9] = {
        [](SchemeContext*, ArgSlot* a) { Orbit(a)->*sFields[0] = a[1].f; },
        [](SchemeContext*, ArgSlot* a) { Orbit(a)->*sFields[1] = a[1].f; },
        [](SchemeContext*, ArgSlot* a) { Orbit(a)->*sFields[2] = a[1].f; },
        [](SchemeContext*, ArgSlot* a) { Orbit(a)->*sFields[3] = a[1].f; },
        [](SchemeContext*, ArgSlot* a) { Orbit(a)->*sFields[4] = a[1].f; },
        [](SchemeContext*, ArgSlot* a) { Orbit(a)->*sFields[5] = a[1].f; },
        [](SchemeContext*, ArgSlot* a) { Orbit(a)->*sFields[6] = a[1].f; },
        [](SchemeContext*, ArgSlot* a) { Orbit(a)->*sFields[7] = a[1].f; },
        [](SchemeContext*, ArgSlot* a) { Orbit(a)->*sFields[8] = a[1].f; },
    };
    for (int i = 0; i < 9; ++i) {
        sFields[i] = kFields[i].field;
        RegisterSchemeMethod(cls, kFields[i].set, kSetters[i], ArgDef::None, {T, R});
    }
    RegisterSchemeMethod(cls, "getrad", [](SchemeContext*, ArgSlot* a) { a[0].f = Orbit(a)->radius; },
                         ArgDef::Real, {T});
    RegisterSchemeMethod(cls, "getphi", [](SchemeContext*, ArgSlot* a) { a[0].f = Orbit(a)->phi; },
                         ArgDef::Real, {T});
    // Gives the stored angle, a quarter of the actual turn: 0.5 means the orbit stands at 2
    // radians.
    RegisterSchemeMethod(cls, "gettheta", [](SchemeContext*, ArgSlot* a) { a[0].f = Orbit(a)->theta; },
                         ArgDef::Real, {T});
}
