/*
 * Draws a model around the camera by way of the virtual table's thunk: DrawDome moves the matrix
 * to the camera, changes the depth state, draws and puts the state back.
 */
#include "skydome.h"

#include "Ps2/models.h"
#include "Ps2/renderer.h"

const baseobjvtable skydome::kVtbl = {&skydome::DrawThunk, &baseobj::DeferredDrawThunk,
                                      &skydome::DestroyThunk};

void skydome::DrawThunk(baseobjbase* o, TRenderer* r) { static_cast<skydome*>(o)->DrawDome(r); }
void skydome::DestroyThunk(baseobjbase* o) { delete static_cast<skydome*>(o); }

skydome::skydome(baseobjrootnode* root, model* m) : baseobj(root) {
    mVtbl = ToAddr(&kVtbl);
    if (m) SetModel(m);
}

void skydome::SetModel(model* m) {
    baseobj::SetModel(m);
    if (mModel) mModel->mEndOpaque = mModel->mEnd;
}

void skydome::DrawDome(TRenderer* r) {
    const MathLib::Vec4f& c = r->mView.mCameraPosition;
    mMatrix.SetRow(3, MathLib::Vec4f(c.x, c.y, c.z, 1.0f));
    // The renderer's mode fields and the GS registers change together, here and after the draw, so
    // the fields keep matching the hardware.
    r->mTestMode = eTestZAlways;
    r->mZMode = eZNoWrite;
    r->SetRegisters(r->mTest[eTestZAlways], ps2::gs::reg::TEST_1, r->mZbuf[eZNoWrite], ps2::gs::reg::ZBUF_1);
    r->mSkyDome = 1;
    DrawObject(r);
    r->mZMode = eZWrite;
    r->mTestMode = eTest3D;
    r->mSkyDome = 0;
    r->SetRegisters(r->mTest[eTest3D], ps2::gs::reg::TEST_1, r->mZbuf[eZWrite], ps2::gs::reg::ZBUF_1);
}
