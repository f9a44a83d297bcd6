// Cameras: settings that project the geometry below them. Applying one
// computes its view from its look-at frame (row 0 the viewing direction,
// row 1 the up reference pointing to the screen's bottom, row 2 the side
// axis, row 3 the location), pushes it and writes its world-to-screen and
// world-to-clip matrices into VU1 memory; restoring writes the camera
// below again. PadCam flies from the sticks, OrbitCam orbits a focus.
#pragma once
#include "elements.h"
#include "vecmath.h"

class VuPacket;

class Camera : public Setting {
public:
    explicit Camera(const char* name = nullptr);
    const char* ClassName() const override { return "Camera"; }
    SchemeClass* GetSchemeClass() const override { return sClass; }
    void Apply(Renderer* r) override;
    void Restore(Renderer* r) override;
    virtual void Upload(VuPacket* p);

    void SetFov(float degrees);
    void LookAt(const Vector& target);
    void SetRoll(const Vector& up);
    void SetLocation(float x, float y, float z) { frame.SetTranslation(x, y, z); }
    void UpdateView();
    void UpdateProjection();

    Matrix frame;
    Vector target{0, 0, 1000, 1};
    float focal = 0;
    float centreX = 2048.0f, centreY = 2048.0f;
    Matrix projToScreen, camToClip;
    Matrix view, worldToScreen, worldToClip;

    static void RegisterClass(SchemeContext* ctx);
    static SchemeClass* Class() { return sClass; }

private:
    static SchemeClass* sClass;
};

class PadCam : public Camera {
public:
    explicit PadCam(const char* name = nullptr);
    const char* ClassName() const override { return "PadCam"; }
    SchemeClass* GetSchemeClass() const override { return sClass; }
    void Tick() override;
    void SetGain(float g) { gain = g; }
    float gain = 50.0f;
    static void RegisterClass(SchemeContext* ctx);

private:
    static SchemeClass* sClass;
};

class OrbitCam : public Camera {
public:
    explicit OrbitCam(const char* name = nullptr);
    const char* ClassName() const override { return "OrbitCam"; }
    SchemeClass* GetSchemeClass() const override { return sClass; }
    void Tick() override;

    Matrix basis{1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    float gain = 10.0f, minRadius = 20.0f, maxRadius = 10000.0f;
    float minPhi = -2.7488933f, maxPhi = 2.7488933f;
    float theta = 0, phi = 0, radius = 100.0f, phiDecay = 0.99f;
    static void RegisterClass(SchemeContext* ctx);

private:
    static SchemeClass* sClass;
};

// The frame operations of transforms, on a matrix: local rotations and
// moves along the matrix's own axes.
void FrameRotateLocal(Matrix& m, int axis, float a);
void FrameTranslateLocal(Matrix& m, int axis, float d);
Vector Normalised(const Vector& v);
Vector Cross4(const Vector& a, const Vector& b);
