// Pick regions: invisible outlines placed like any other object, asked
// whether a screen point lies inside them.
#include <cstring>

#include "plcore/vxchunk.h"
#include "tool/2d/vt2d.h"

// Gives each pick region a path of its own and tests points against it. A point is carried back
// into the region's space with an inverse world matrix, which _vt2dPickRegionUpdate stores when
// pushing the region's matrix reports a recomputation. The test uses the inverse last stored, so a
// moved region must be updated before it is asked. The stream functions keep the path behind the
// object header and read it back into a newly created path.
VxBool _vt2dPickRegionInit(Vt2dPickRegion *region)
{
    region->data.pickRegion.path = Vt2dPathCreate();
    region->flags &= ~vt2dOBJECTFLAG_EDIT;
    return region->data.pickRegion.path != nullptr;
}

VxBool _vt2dPickRegionDestroyData(Vt2dPickRegion *region)
{
    Vt2dPath *path = region->data.pickRegion.path;
    // Cleared before the path is destroyed, so a second call finds nullptr and reports success
    // instead of destroying the path twice.
    region->data.pickRegion.path = nullptr;
    return path != nullptr ? Vt2dPathDestroy(path) : 1;
}

Vt2dPickRegion *Vt2dPickRegionCreate()
{
    Vt2dPickRegion *region = _vt2dObjectAlloc();
    if (region == nullptr) {
        return nullptr;
    }
    _vt2dObjectInit(region, vt2dOBJECTKINDPICKREGION);
    if (!_vt2dPickRegionInit(region)) {
        // Init fails when there is no path, so the record is all there is to give back.
        _vt2dObjectFree(region);
        return nullptr;
    }
    return region;
}

VxBool Vt2dPickRegionDestroy(Vt2dPickRegion *region)
{
    if (region == nullptr) {
        return 0;
    }
    return Vt2dObjectDestroy(region);
}

Vt2dPath *Vt2dPickRegionGetPath(Vt2dPickRegion *region) { return region->data.pickRegion.path; }

Vt2dPickRegion *_vt2dPickRegionUpdate(Vt2dPickRegion *region)
{
    if (!Vt2dObjectIsVisible(region)) {
        return region;
    }
    if (_vt2dObjectPushMatrix(region)) {
        VxMatrixInvert(&region->data.pickRegion.inverseWorldMatrix, &region->worldMatrix);
    }
    // The push is undone whether or not it recomputed the matrix, which keeps the matrix stack
    // balanced.
    Vt2dCTMPop();
    return region;
}

VxBool Vt2dPickRegionContainsPoint(Vt2dPickRegion *region, const VxV2d *point)
{
    if (!Vt2dObjectIsVisible(region) || region->data.pickRegion.path == nullptr) {
        return 0;
    }
    const VxV3d in = {point->x, point->y, 0.0f};
    VxV3d out;
    // The point enters on the z = 0 plane, and the z that comes out is dropped.
    VxV3dTransformPoints(&out, &in, 1, &region->data.pickRegion.inverseWorldMatrix);
    const VxV2d local = {out.x, out.y};
    return Vt2dPathContainsPoint(&local, region->data.pickRegion.path) ? 1 : 0;
}

VxUInt32 _vt2dPickRegionBodyStreamGetSize(const Vt2dPickRegion *region)
{
    // The extra chunk header is the one in front of the path, which the reader looks for as
    // vt2dID_PATH.
    return _vt2dObjectHeaderStreamGetSize(region) + VxUInt32(sizeof(VxChunkHeader)) +
           Vt2dPathStreamGetSize(region->data.pickRegion.path);
}

Vt2dPickRegion *_vt2dPickRegionBodyStreamWrite(Vt2dPickRegion *region, VxStream *stream)
{
    if (_vt2dObjectHeaderStreamWrite(region, stream) == nullptr ||
        Vt2dPathStreamWrite(region->data.pickRegion.path, stream) == nullptr) {
        return nullptr;
    }
    return region;
}

Vt2dPickRegion *_vt2dPickRegionBodyStreamRead(Vt2dPickRegion *region, VxStream *stream)
{
    if (!_vt2dPickRegionInit(region)) {
        return nullptr;
    }
    if (!VxStreamFindChunk(stream, vt2dID_PATH, nullptr, nullptr) ||
        Vt2dPathStreamReadInto(region->data.pickRegion.path, stream) == nullptr) {
        // Releases the path made above, so a caller whose read failed has no kind data left to
        // destroy.
        _vt2dPickRegionDestroyData(region);
        return nullptr;
    }
    return region;
}

Vt2dPickRegion *Vt2dPickRegionStreamWrite(Vt2dPickRegion *region, VxStream *stream)
{
    return _vt2dObjectChunkWrite(region, stream, vt2dID_PICKREGION);
}

VxUInt32 Vt2dPickRegionStreamGetSize(const Vt2dPickRegion *region)
{
    return _vt2dPickRegionBodyStreamGetSize(region);
}

Vt2dPickRegion *Vt2dPickRegionStreamRead(VxStream *stream)
{
    return _vt2dObjectStreamReadKind(stream, vt2dOBJECTKINDPICKREGION);
}
