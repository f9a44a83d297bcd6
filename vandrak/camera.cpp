#include "camera.h"

#include <cmath>

#include "MathLib.h"

using MathLib::Matrix;

namespace {

CCameraServices gDefaultServices;
CCameraServices* gServices = &gDefaultServices;

// The largest value of a 24-bit z buffer.
constexpr float kMaximumDepthZ24 = 16777215.0f;
constexpr float kAspect = 1.3333334f;

bool WideScreen() { return gServices->WideScreen() == 1; }

void CreatePerspectiveMatrix(Matrix& m, float fov, float aspect, float n, float f) {
    if (WideScreen()) {
        aspect = aspect * 1.3333334f;
        fov = fov * 0.85f;
    }
    m = Matrix::_identity;
    const float c = 1.0f / tanf(fov * 0.5f);
    const float q = -(n * f) / (f - n);
    m.m[0][0] = c / aspect;
    m.m[1][1] = c;
    m.m[2][2] = 1.0f - q / f;
    m.m[2][3] = 1.0f;
    m.m[3][2] = q;
    m.m[3][3] = 0.0f;
    // The haze palettes are built for the projection.
    gServices->SetHazeFlag(kHazeBlurPaletteStale);
    gServices->SetHazeFlag(kHazeFogPaletteStale);
}

void CreateOrthographicMatrix(Matrix& m, float l, float r, float t, float b, float n, float f) {
    const float k = WideScreen() ? 0.75f : 1.0f;
    m = Matrix::_identity;
    m.m[0][0] = 2.0f / (r - l) * k;
    m.m[1][1] = 2.0f / (t - b);
    m.m[2][2] = 1.0f / (f - n);
    m.m[3][0] = -(r + l) / (r - l);
    m.m[3][1] = -(t + b) / (t - b);
    m.m[3][2] = -n / (f - n);
}

// Into GS screen space: x = 2048 + 320·x/w, y = 2048 - 112·y/w,
// z = s·(1 - z/w). A depth reference d makes depth d land on 65535.
void TransformD3DMatrix(Matrix& m, float d) {
    float s = kMaximumDepthZ24;
    if (d >= 0.0f) {
        // No scale puts a depth at or past the far plane on 65535.
        const float denominator = d * (1.0f - m.m[2][2]) - m.m[3][2];
        if (denominator > 0.0f) s = d * 65535.0f / denominator;
    }
    const Matrix screen(320.0f, 0.0f, 0.0f, 0.0f, 0.0f, -112.0f, 0.0f, 0.0f, 0.0f, 0.0f, -s, 0.0f, 2048.0f,
                        2048.0f, s, 1.0f);
    m = m * screen;
}

}  // namespace

void SetCameraServices(CCameraServices* services) { gServices = services ? services : &gDefaultServices; }

TCamera::TCamera()
    : mWorldToScreen{},
      mProjection{},
      mPlacement{},
      mView{},
      mOrthographic(0.0f),
      mDistance(800.0f),
      mFOV((MathLib::gPI + MathLib::gPI) * 0.16666667f),
      mDepthReference(-1.0f) {}

void TCamera::Setup() {
    const float farPlane = mDistance * 1.2f + 150.0f;
    if (mOrthographic == 0.0f)
        CreatePerspectiveMatrix(mProjection, mFOV, kAspect, 1.0f, farPlane);
    else
        CreateOrthographicMatrix(mProjection, -320.0f, 320.0f, 240.0f, -240.0f, 1.0f, farPlane);
    // A reference at or beyond the far plane cannot land on 65535: it keeps
    // the whole range.
    TransformD3DMatrix(mProjection, mDepthReference < farPlane ? mDepthReference : -1.0f);
}

void TCamera::Update() {
    mView = mPlacement.OrthonormalInverse();
    mWorldToScreen = mView * mProjection;
}
