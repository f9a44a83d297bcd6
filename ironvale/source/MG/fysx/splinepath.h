// Spline paths: named, smooth curves through knots that the level places
// one by one ("SplinePathKnot"). Each knot carries a position, an up vector
// and a speed; a path interpolates all three with cubic Hermite segments
// whose tangents are central differences of the neighbouring knots
// (Catmull-Rom) and measures each segment's arc length, so that a path is
// travelled by distance. The helicopter finds a path by name, finds where
// on it it is, and asks for the matrix and the speed at a distance.
//
// A segment runs from knot j to knot (j + 1) mod knotCount: an open path
// has knotCount - 1 segments, a looped one knotCount. A path of fewer than
// two knots has none: it is its one knot (or nothing), of length 0.
//
// Distances outside 0..totalLength: a looped path wraps them; on an open
// path a distance in (-totalLength, 0) counts back from the end, anything
// below that gives the start and anything at or beyond totalLength the end.
//
// "SplinePathKnot" commands (after the "CSystemCommands" matrix, id 1,
// which moves the knot on its path):
//   0 string: the path's name (case-sensitive; the path is made when no
//             path has it); a knot already on a path leaves that path
//   1 i32:    the path is looped (non-zero) or open
//   2 f32:    the knot's speed (1.0 until set)
// Main thread only.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "plcore/vxmatrix.h"
#include "plcore/vxtypes.h"
#include "syscommands.h"

struct VpClump;

// One knot with the coefficients of the segment that starts at it; each
// curve of the segment is ((A s + B) s + C) s + D for s in 0..1, D being the
// knot's own value and C its tangent.
struct SplineKnot {
    VxV3d positionA, positionB, positionC;
    VxV3d position;
    VxV3d upA, upB, upC;
    VxV3d up;
    float speedA, speedB, speedC;
    float speed;
    float segmentLength;  // arc length to the next knot; 0 where no segment starts
};

class SplinePath {
public:
    SplinePath(const SplinePath&) = delete;
    SplinePath& operator=(const SplinePath&) = delete;
    // Frees the knots and the name and leaves the list.
    ~SplinePath();

    // Appends a knot (the matrix's position and up rows, the speed).
    void AddKnot(const VxMatrix* m, float knotSpeed);
    // The knot nearest to the matrix's position leaves the path; nothing
    // on an empty path.
    void RemoveKnot(const VxMatrix* m);
    // The knot nearest to the matrix's position takes its position, up row
    // and the speed.
    void SetKnotSpeed(const VxMatrix* m, float knotSpeed);
    // The knot nearest to the old matrix's position takes the new matrix's
    // position and up row, and speed 1.0.
    void MoveKnot(const VxMatrix* oldMatrix, const VxMatrix* newMatrix);
    // Rebuilds only when the flag changes.
    void SetLooped(int32_t on);
    // Index of the knot nearest to the position (the first of equals);
    // -1 on an empty path.
    int32_t NearestKnot(const VxV3d* p) const;

    // The segment and the parameter s in it at a distance along the path;
    // segment -1 (s 0) on an empty path.
    void DistanceToSegment(float distance, int32_t* segment, float* s) const;
    void ParamToSegment(float t, int32_t* segment, float* s) const;
    // Positions, matrices and speeds; on an empty path `out` is left as it
    // is and the speed is 0.
    VxV3d* PositionAtParam(VxV3d* out, float t) const;
    VxV3d* PositionAtDistance(VxV3d* out, float distance) const;
    // Position row on the curve, at row its direction of travel, up row from
    // the up curve, right = up x at, all normalised. When up lies along the
    // travel direction the right row keeps what `out` held and up and at
    // stay unnormalised.
    VxMatrix* MatrixAtParam(VxMatrix* out, float t) const;
    VxMatrix* MatrixAtDistance(VxMatrix* out, float distance) const;
    float SpeedAtParam(float t) const;
    float SpeedAtDistance(float distance) const;
    // The parameter of the sample nearest to the position, sampling t = 0,
    // step, 2 step ... up to 1; 0 for an empty path or a step that is not
    // above 0.
    float NearestParam(const VxV3d* p, float step) const;
    float NearestDistance(const VxV3d* p, float step) const;

    // The tangents, coefficients and arc lengths after a change of knots.
    void Rebuild();
    // The segments of the path.
    uint32_t SegmentCount() const;

    SplinePath* next = nullptr;
    SplinePath* prev = nullptr;
    uint32_t knotCount = 0;
    SplineKnot* knots = nullptr;
    int32_t looped = 0;
    float totalLength = 0;
    char* name = nullptr;

private:
    friend SplinePath* CreateSplinePath(SplinePath** list, const char* name);
    SplinePath() = default;
    // The knot array resized to `count`, the knots that fit kept (left as
    // it was when no memory is left).
    void Resize(uint32_t count);

    SplinePath** list = nullptr;  // the head this path is linked into
};

// Every path of the level, newest first.
extern SplinePath* SplinePathList;

// The first path of the list whose name equals `name` exactly.
SplinePath* FindSplinePath(SplinePath* const* list, const char* name);
// A new empty, open path with a copy of the name, at the front of the list.
SplinePath* CreateSplinePath(SplinePath** list, const char* name);

namespace VXS {

class SplinePathKnot : public CSystemCommands, public CAttributeHandler {
public:
    // Fatal without a clump in the packet.
    explicit SplinePathKnot(const CAttributePacket& packet);
    // Leaves its path; a path left without knots is destroyed.
    ~SplinePathKnot() override;
    SplinePathKnot(const SplinePathKnot&) = delete;
    SplinePathKnot& operator=(const SplinePathKnot&) = delete;

    void HandleAttributes(const CAttributePacket& packet) override;

    // The knot's matrix: its clump frame's world matrix.
    const VxMatrix* KnotMatrix() const;
    // The path the knot is on, or null.
    SplinePath* Path() const;

    VpClump* clump = nullptr;
    char* pathName = nullptr;
    float speed = 1.0f;
};

}  // namespace VXS
