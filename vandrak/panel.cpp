/*
 * Builds an orthographic camera, a view and a set of lights, then draws the item list through
 * them. The constructor publishes the lights in gPanelLights, and Draw keeps their switch on only
 * between its setup and the end of the view.
 */
#include "panel.h"

#include <cmath>
#include <cstring>

#include "Ps2/renderer.h"
#include "camera.h"
#include "gamedata.h"
#include "view.h"

namespace {
constexpr float kPanelProjectionScale = 1000000.0f;
constexpr float kPanelCameraZ = -10.0f;
}  // namespace

CPanel::CPanel() {
    std::memset(mLights.mDirections, 0, sizeof mLights.mDirections);
    std::memset(mLights.mColours, 0, sizeof mLights.mColours);
    mLights.mSwitch = 0;
    mCamera = new TCamera;
    mCamera->mOrthographic = 1.0f;
    mCamera->Setup();
    mCamera->Setup();
    mCamera->mPlacement = MathLib::Matrix::_identity;
    mCamera->mPlacement.m[3][2] = kPanelCameraZ;
    mCamera->Update();
    mView = new TView;
    mView->Create(GameData.mRenderer->mDisplay, mCamera);
    mView->mProjectionScale = kPanelProjectionScale;
    mView->mFlags |= TView::kOwnProjectionScale;
    gPanelLights = &mLights;
}

CPanel::~CPanel() {
    // A panel built later may have taken over the pointer, so only its present owner clears it.
    if (gPanelLights == &mLights) gPanelLights = nullptr;
    delete[] mView->mBuckets;
    delete mView;
    delete mCamera;
}

void CPanel::SetPanelLight(int n, MathLib::Vec4f direction, MathLib::Vec4f colour) {
    if (n < 0 || n >= kLights) return;
    // The length is divided out, so (0, 0, -2) is stored as (0, 0, 1); a zero direction must not
    // be passed.
    mLights.mDirections[n] = -direction / direction.Length();
    mLights.mColours[n] = colour;
}

void CPanel::Draw(TRenderer* r) {
    mCamera->Setup();
    // Panel objects get no depth fog.
    float* const fog = r->mQuickFog;
    r->mQuickFog = r->mFogTable;
    mLights.mSwitch = 1;
    mView->Begin(r);
    mView->Select(r);
    r->ClearZBuffer();
    r->mTestMode = eTestZGequal;
    r->SetRegisters(r->mTest[eTestZGequal], ps2::gs::reg::TEST_1);
    for (baseobj* o = mItems.First(); o;) {
        // The link is read before drawing, so the walk survives an item that unlinks itself in
        // Draw.
        baseobj* next = o->mNext;
        o->Draw(r);
        o = next;
    }
    mView->End(r);
    mLights.mSwitch = 0;
    r->mQuickFog = fog;
}
