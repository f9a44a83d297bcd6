// Toolkit open and close, the transformation stack and the mapping of 2D
// coordinates onto the bound camera.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tool/2d/vt2d.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxraster.h"

// Keeps the 2D toolkit's global state and maps 2D coordinates through the current matrix, the
// window and the view onto the camera's plane. Changes to the stack, window or camera only mark
// derived values stale; updateDeviceMatrices rebuilds the camera matrix and its inverse when a
// query next needs them. Vt2dOpen must come first, and a camera must be bound before such a query,
// since the view size and projection come from it.
Vt2dState _vt2dState;

namespace {

// deviceValid covers cameraMatrix and inverseMatrix, toleranceValid covers tolerance2. Code that
// alters an input of either must clear the matching flag, or old results stay in use.
void markDeviceStale() { _vt2dState.deviceValid = 0; }
void markToleranceStale() { _vt2dState.toleranceValid = 0; }
void markAllStale()
{
    _vt2dState.deviceValid = 0;
    _vt2dState.toleranceValid = 0;
}

// Depth of the 2D layer as the camera's projection sees it.
VxReal projectedDepth()
{
    return _vt2dState.camera->projectionType == vxPARALLEL ? 1.0f : _vt2dState.layerDepth;
}

void updateDeviceMatrices()
{
    Vt2dState &s = _vt2dState;
    if (s.deviceValid) {
        return;
    }
    const VxReal d = projectedDepth();
    const VxReal vw = s.viewSize.x;
    const VxReal vh = s.viewSize.y;
    const VxReal m = std::min(vw, vh);
    // The current matrix acts first, then the window; the steps below are appended after both.
    // Their order matters because the last translation is already in camera units.
    VxMatrixMultiply(&s.cameraMatrix, s.ctm[s.ctmTop], &s.windowMatrix);
    const VxV3d depthScale = {d, d, 1.0f};
    VxMatrixScale(&s.cameraMatrix, &depthScale, vxCOMBINEPOSTCONCAT);
    // One bare 2D unit is the shorter view side, and x is negated because it runs against the
    // camera's x axis. For a 2 by 1 view at depth 1, with identity matrices, (0, 0) lands on (1,
    // -0.5) and (2, 1) on (-1, 0.5).
    const VxV3d unitScale = {-m, m, 1.0f};
    VxMatrixScale(&s.cameraMatrix, &unitScale, vxCOMBINEPOSTCONCAT);
    const VxV3d origin = {vw * d * 0.5f, -vh * d * 0.5f, 0.0f};
    VxMatrixTranslate(&s.cameraMatrix, &origin, vxCOMBINEPOSTCONCAT);
    VxMatrixInvert(&s.inverseMatrix, &s.cameraMatrix);
    s.deviceValid = 1;
}

// Transforms a direction, so translation plays no part; use inversePoint for positions.
VxV2d inverseVector(const VxV3d &v)
{
    VxV3d out;
    VxV3dTransformVectors(&out, &v, 1, &_vt2dState.inverseMatrix);
    return {out.x, out.y};
}

VxV2d inversePoint(const VxV3d &p)
{
    VxV3d out;
    VxV3dTransformPoints(&out, &p, 1, &_vt2dState.inverseMatrix);
    return {out.x, out.y};
}

// One device pixel along each raster axis and the device origin, in the
// current 2D units.
void deviceMetric(VxV2d *xStep, VxV2d *yStep, VxV2d *origin)
{
    Vt2dState &s = _vt2dState;
    updateDeviceMatrices();
    const VxReal d = projectedDepth();
    *xStep = inverseVector({-d * s.viewSize.x / s.rasterSize.x, 0.0f, 0.0f});
    *yStep = inverseVector({0.0f, d * s.viewSize.y / s.rasterSize.y, 0.0f});
    *origin = inversePoint({s.viewSize.x * d * 0.5f, -s.viewSize.y * d * 0.5f, 0.0f});
}

// Takes the next stack slot, creating its matrix on first use.
VxMatrix *pushSlot()
{
    Vt2dState &s = _vt2dState;
    if (s.ctmTop >= vt2dCTMSTACKSIZE - 1) {
        return nullptr;
    }
    // Popped matrices stay in their slots and are reused, so a returned slot may hold old values
    // and the caller must fill it. ctmTop moves only on success, which leaves the stack unchanged
    // after a failed push.
    VxMatrix *&slot = s.ctm[s.ctmTop + 1];
    if (slot == nullptr) {
        slot = VxMatrixCreate();
        if (slot == nullptr) {
            return nullptr;
        }
    }
    s.ctmTop++;
    return slot;
}

} // namespace

// Sets the defaults and creates the bottom matrix of the stack. Slots are nulled without being
// freed, so an earlier open must have been closed first.
VxBool _vt2dGStateOpen()
{
    Vt2dState &s = _vt2dState;
    for (VxMatrix *&m : s.ctm) {
        m = nullptr;
    }
    s.ctm[0] = VxMatrixCreate();
    if (s.ctm[0] == nullptr) {
        return 0;
    }
    VxMatrixSetIdentity(s.ctm[0]);
    s.ctmTop = 0;
    s.tolerance = 0.5f;
    s.subdivisionDepth = 7;
    s.layerDepth = 1.0f;
    markAllStale();
    VxMatrixSetIdentity(&s.windowMatrix);
    for (VxInt32 i = 0; i < 256; i++) {
        s.identityIndices[i] = VxUInt16(i);
    }
    s.fillScratch = nullptr;
    s.fillScratchBytes = 0;
    s.window[0] = 0.0f;
    s.window[1] = 0.0f;
    s.window[2] = 1.0f;
    s.window[3] = 1.0f;
    s.camera = nullptr;
    return 1;
}

VxBool _vt2dGStateClose()
{
    Vt2dState &s = _vt2dState;
    for (VxMatrix *&m : s.ctm) {
        if (m != nullptr) {
            VxMatrixDestroy(m);
            m = nullptr;
        }
    }
    s.ctmTop = 0;
    if (s.fillScratch != nullptr) {
        _vxFree(s.fillScratch);
        s.fillScratch = nullptr;
    }
    s.fillScratchBytes = 0;
    return 1;
}

VxBool Vt2dOpen(VxCamera *camera)
{
    _vt2dState.im3dFlags = 0;
    _vt2dTriOpen();
    _vt2dPathModuleOpen();
    _vt2dBrushOpen();
    _vt2dGStateOpen();
    _vt2dFontOpen();
    _vt2dObjectOpen();
    _vt2dPipesOpen();
    // The camera is bound last because _vt2dGStateOpen clears the binding. Opening without one is
    // allowed; Vt2dDeviceSetCamera can follow later.
    if (camera == nullptr) {
        return 1;
    }
    return Vt2dDeviceSetCamera(camera);
}

// Closes the modules in the reverse of the order in which Vt2dOpen opened them.
VxBool Vt2dClose()
{
    _vt2dPipesClose();
    _vt2dObjectClose();
    _vt2dFontClose();
    _vt2dGStateClose();
    _vt2dBrushClose();
    _vt2dPathModuleClose();
    _vt2dTriClose();
    _vt2dState.camera = nullptr;
    return 1;
}

// Null unbinds the camera yet returns 0, while a camera without a frame buffer is refused and the
// earlier binding stays.
VxBool Vt2dDeviceSetCamera(VxCamera *camera)
{
    Vt2dState &s = _vt2dState;
    if (camera == nullptr) {
        s.camera = nullptr;
        return 0;
    }
    if (camera->frameBuffer == nullptr) {
        return 0;
    }
    s.camera = camera;
    // The sizes are copied, so a later change to the camera's raster or view window takes effect
    // only after another call. viewWindow holds half extents, hence the doubling.
    s.rasterSize = {VxReal(camera->frameBuffer->width), VxReal(camera->frameBuffer->height)};
    s.viewSize = {camera->viewWindow.x * 2.0f, camera->viewWindow.y * 2.0f};
    markDeviceStale();
    return 1;
}

VxCamera *Vt2dDeviceGetCamera() { return _vt2dState.camera; }

// Makes x, y, w, h the 2D coordinates that span the raster. It measures a pixel under the bare
// mapping and scales it to one window unit; w and h are divisors and must not be zero.
VxBool Vt2dDeviceSetWindow(VxReal x, VxReal y, VxReal w, VxReal h)
{
    Vt2dState &s = _vt2dState;
    VxMatrixSetIdentity(&s.windowMatrix);
    // The bare device mapping: an identity CTM on top of the stack. On a
    // full stack the top matrix is borrowed instead of popping the
    // caller's matrix afterwards.
    const VxBool pushed = Vt2dCTMPushMatrix(nullptr);
    VxMatrix saved;
    if (!pushed) {
        VxMatrixCopy(&saved, s.ctm[s.ctmTop]);
        VxMatrixSetIdentity(s.ctm[s.ctmTop]);
    }
    markDeviceStale();
    VxV2d a, b, o;
    deviceMetric(&a, &b, &o);
    // A step of one pixel times the pixel count gives the full raster side, and dividing by w
    // gives one window unit. With a 2 by 1 view and w = 640 the full width is 2 bare units, so sx
    // = 2 / 640 = 0.003125.
    a = {a.x * (s.rasterSize.x / w), a.y * (s.rasterSize.x / w)};
    b = {b.x * (s.rasterSize.y / h), b.y * (s.rasterSize.y / h)};
    const VxReal sx = VxV2dLength(&a);
    const VxReal sy = VxV2dLength(&b);
    const VxV3d toOrigin = {o.x, o.y, 0.0f};
    // Each PRECONCAT step acts before the earlier ones, so a point is first moved by (-x, -y),
    // then scaled, then moved to the origin. The corner (x, y) thus lands on the device origin.
    VxMatrixTranslate(&s.windowMatrix, &toOrigin, vxCOMBINEPRECONCAT);
    const VxV3d scale = {sx, sy, 1.0f};
    VxMatrixScale(&s.windowMatrix, &scale, vxCOMBINEPRECONCAT);
    const VxV3d fromCorner = {-x, -y, 0.0f};
    VxMatrixTranslate(&s.windowMatrix, &fromCorner, vxCOMBINEPRECONCAT);
    s.window[0] = x;
    s.window[1] = y;
    s.window[2] = w;
    s.window[3] = h;
    if (pushed) {
        Vt2dCTMPop();
    } else {
        VxMatrixCopy(s.ctm[s.ctmTop], &saved);
    }
    // deviceMetric left the matrices marked valid, but they were built with an identity window and
    // stack top, so they must be rebuilt.
    markAllStale();
    return 1;
}

VxBool Vt2dDeviceGetWindow(VxReal *x, VxReal *y, VxReal *w, VxReal *h)
{
    *x = _vt2dState.window[0];
    *y = _vt2dState.window[1];
    *w = _vt2dState.window[2];
    *h = _vt2dState.window[3];
    return 1;
}

VxBool Vt2dDeviceSetLayerDepth(VxReal depth)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (!(depth > 0.0f)) {
        return 0;
    }
    _vt2dState.layerDepth = depth;
    markDeviceStale();
    return 1;
}

VxBool Vt2dDeviceSetTolerance(VxReal tolerance)
{
    if (!(tolerance > 0.0f)) {
        return 0;
    }
    _vt2dState.tolerance = tolerance;
    markToleranceStale();
    return 1;
}

VxBool Vt2dDeviceSetIm3DFlags(VxUInt32 flags)
{
    _vt2dState.im3dFlags = flags;
    return 1;
}

VxBool Vt2dDeviceGetMetric(VxV2d *xStep, VxV2d *yStep, VxV2d *origin)
{
    deviceMetric(xStep, yStep, origin);
    return 1;
}

// Refills the caller's path with the view's outline in current 2D units. It fits only the matrices
// in force now, so fetch it again after they change.
Vt2dPath *Vt2dDeviceGetClipPath(Vt2dPath *path)
{
    Vt2dState &s = _vt2dState;
    updateDeviceMatrices();
    const VxReal d = projectedDepth();
    const VxReal hx = s.viewSize.x * d * 0.5f;
    const VxReal hy = s.viewSize.y * d * 0.5f;
    const VxV3d corners[4] = {{-hx, -hy, 0.0f}, {-hx, hy, 0.0f}, {hx, hy, 0.0f}, {hx, -hy, 0.0f}};
    VxV2d p[4];
    for (VxInt32 i = 0; i < 4; i++) {
        p[i] = inversePoint(corners[i]);
    }
    Vt2dPathEmpty(path);
    Vt2dPathMoveto(path, p[0].x, p[0].y);
    for (VxInt32 i = 1; i < 4; i++) {
        Vt2dPathLineto(path, p[i].x, p[i].y);
    }
    Vt2dPathClose(path);
    return path;
}

VxBool Vt2dDeviceRectIsVisible(VxReal x, VxReal y, VxReal w, VxReal h)
{
    Vt2dState &s = _vt2dState;
    updateDeviceMatrices();
    const VxReal d = projectedDepth();
    const VxReal hx = s.viewSize.x * d * 0.5f;
    const VxReal hy = s.viewSize.y * d * 0.5f;
    const VxV3d corners[4] = {
        {x, y, 0.0f}, {x + w, y, 0.0f}, {x + w, y + h, 0.0f}, {x, y + h, 0.0f}};
    VxV3d camera[4];
    VxV3dTransformPoints(camera, corners, 4, &s.cameraMatrix);
    // Each corner gets a bit for every side of the view it lies beyond, and the AND keeps the
    // sides shared by all four. Four corners left of the view leave 1, so the rectangle is hidden.
    // Corners beyond different sides leave 0 and count as visible, even where a rotated rectangle
    // misses the view.
    VxUInt32 common = 15;
    for (const VxV3d &c : camera) {
        VxUInt32 code = 0;
        if (c.x > hx) {
            code |= 2;
        } else if (c.x < -hx) {
            code |= 1;
        }
        if (c.y > hy) {
            code |= 8;
        } else if (c.y < -hy) {
            code |= 4;
        }
        common &= code;
    }
    return common == 0;
}

VxBool Vt2dDeviceIsMirrored()
{
    const VxMatrix *d = _vt2dCTMGetDeviceMatrix();
    // The sign of the 2D determinant tells the handedness: right (1, 0) and up (0, 1) give 1,
    // while right (-1, 0) gives -1 and counts as mirrored.
    return d->right.x * d->up.y - d->right.y * d->up.x < 0.0f ? 1 : 0;
}

VxMatrix *Vt2dDeviceGetInverseMatrix()
{
    updateDeviceMatrices();
    return &_vt2dState.inverseMatrix;
}

// Carries the camera matrix on through the camera frame. The product is formed anew on each call
// because the frame can move without any stale mark here. The result lives in shared state and is
// overwritten by the next call.
VxMatrix *_vt2dCTMGetDeviceMatrix()
{
    Vt2dState &s = _vt2dState;
    updateDeviceMatrices();
    VxFrame *frame = VxCameraGetFrame(s.camera);
    if (frame == nullptr) {
        VxMatrixCopy(&s.deviceMatrix, &s.cameraMatrix);
    } else {
        VxMatrixMultiply(&s.deviceMatrix, &s.cameraMatrix, VxFrameGetLTM(frame));
    }
    return &s.deviceMatrix;
}

VxReal _vt2dDeviceGetTolerance2()
{
    Vt2dState &s = _vt2dState;
    if (s.toleranceValid) {
        return s.tolerance2;
    }
    // The inverse must be current before it carries the pixel length back into 2D units. The
    // result stays squared, so it can be compared with squared distances without a root.
    updateDeviceMatrices();
    const VxV3d pixel = {s.viewSize.x / s.rasterSize.x * s.layerDepth * s.tolerance, 0.0f, 0.0f};
    VxV3d v;
    VxV3dTransformVectors(&v, &pixel, 1, &s.inverseMatrix);
    s.tolerance2 = v.x * v.x + v.y * v.y + v.z * v.z;
    s.toleranceValid = 1;
    return s.tolerance2;
}

// Needs no stale mark, because the new top equals the old one.
VxBool Vt2dCTMPush()
{
    Vt2dState &s = _vt2dState;
    const VxMatrix *current = s.ctm[s.ctmTop];
    VxMatrix *slot = pushSlot();
    if (slot == nullptr) {
        return 0;
    }
    VxMatrixCopy(slot, current);
    return 1;
}

VxBool Vt2dCTMPushMultiply(const VxMatrix *matrix)
{
    Vt2dState &s = _vt2dState;
    markAllStale();
    // Fetched before pushSlot moves ctmTop; afterwards the same expression would name the new
    // slot.
    const VxMatrix *current = s.ctm[s.ctmTop];
    VxMatrix *slot = pushSlot();
    if (slot == nullptr) {
        return 0;
    }
    if (matrix == nullptr) {
        VxMatrixCopy(slot, current);
    } else {
        VxMatrixMultiply(slot, matrix, current);
    }
    return 1;
}

VxBool Vt2dCTMPushMatrix(const VxMatrix *matrix)
{
    markAllStale();
    VxMatrix *slot = pushSlot();
    if (slot == nullptr) {
        return 0;
    }
    if (matrix == nullptr) {
        VxMatrixSetIdentity(slot);
    } else {
        VxMatrixCopy(slot, matrix);
    }
    return 1;
}

VxBool Vt2dCTMPop()
{
    Vt2dState &s = _vt2dState;
    // The bottom matrix cannot be popped, so there is always a current one while the toolkit is
    // open.
    if (s.ctmTop <= 0) {
        return 0;
    }
    s.ctmTop--;
    markAllStale();
    return 1;
}

// Returns the live top matrix, not a copy. Writing through it does not mark anything stale, unlike
// the calls below.
VxMatrix *Vt2dCTMGetMatrix() { return _vt2dState.ctm[_vt2dState.ctmTop]; }

VxBool Vt2dCTMSetIdentity()
{
    VxMatrixSetIdentity(Vt2dCTMGetMatrix());
    markAllStale();
    return 1;
}

VxBool Vt2dCTMScale(VxReal sx, VxReal sy)
{
    const VxV3d scale = {sx, sy, 1.0f};
    // The new scale acts on coordinates before what is already in the matrix. After
    // Vt2dCTMTranslate(10, 0) and Vt2dCTMScale(2, 2), the point (1, 0) goes to (2, 0) and then to
    // (12, 0).
    VxMatrixScale(Vt2dCTMGetMatrix(), &scale, vxCOMBINEPRECONCAT);
    markAllStale();
    return 1;
}

VxBool Vt2dCTMTranslate(VxReal tx, VxReal ty)
{
    const VxV3d move = {tx, ty, 0.0f};
    VxMatrixTranslate(Vt2dCTMGetMatrix(), &move, vxCOMBINEPRECONCAT);
    markAllStale();
    return 1;
}

VxBool Vt2dCTMRotate(VxReal angleDegrees)
{
    const VxV3d axis = {0.0f, 0.0f, 1.0f};
    VxMatrixRotate(Vt2dCTMGetMatrix(), &axis, angleDegrees, vxCOMBINEPRECONCAT);
    markAllStale();
    return 1;
}

// Undoes the current matrix alone, without the window or camera. The inverse is computed on each
// call, and `in` is read before `out` is written, so both may be the same vector.
VxBool Vt2dCTMInvertPoint(VxV2d *out, const VxV2d *in)
{
    VxMatrix inverse;
    VxMatrixInvert(&inverse, Vt2dCTMGetMatrix());
    const VxV3d p = {in->x, in->y, 0.0f};
    VxV3d q;
    VxV3dTransformPoints(&q, &p, 1, &inverse);
    out->x = q.x;
    out->y = q.y;
    return 1;
}
