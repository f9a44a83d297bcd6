// Simplex strings and simplex clumps. A model that moves as a rigid body
// carries its body in user data of one of its frames: ".NumSimplexStrings"
// (integer element 0: how many strings the frame carries; a frame counts
// only when it is not 0) and ".CSimplexString" (string element 0: the
// description). An array counts when its name contains the text, so a
// prefix such as a model name is allowed; of several matching arrays on one
// frame the last of each kind is taken.
//
// Description, words separated by blanks (line ends are deleted first, so a
// line break must follow a blank; a word is at most 126 characters):
//   first        decimal integer, required, not used
//   point count  1 to 4 give one to four points; more are taken as 4; 0 or
//                less give no body
//   points       x y z decimal reals per point, in the coordinates of the
//                clump's root frame; every one is required
// Words after the last point are ignored.
#pragma once

#include <cstdint>

#include "plcore/vxmatrix.h"

struct VpClump;

namespace VXS::fysx {

class Simplex;

// Reads a description (its line ends deleted in place) into `rest`: the
// number of points, 1 to 4, or 0 when it gives no body.
int ParseSimplexDescription(char* text, VxV3d rest[4]);

// The sum of the ".NumSimplexStrings" integers over all frames of the clump;
// 0 means the model has no body.
int32_t CountClumpSimplexStrings(VpClump* clump);

// The body of the first frame (depth first from the root, a frame before
// its children) that carries a simplex string: new, inactive, in the
// "Simplex" list, placed at the clump's frame; the caller owns it. Null when
// that frame's description gives no body (a missing word, a count of 0 or
// less) or when no frame carries a string; the search ends at the first
// frame that carries one. The description loses its line ends in place.
Simplex* CreateSimplexFromClump(VpClump* clump);

// A cloned clump and its body: what weapons use for shell casings and other
// objects for dropped or thrown models.
struct SimplexClump {
    SimplexClump() = default;
    SimplexClump(const SimplexClump&) = delete;
    SimplexClump& operator=(const SimplexClump&) = delete;
    // Deactivates, deletes the body and destroys the clone.
    ~SimplexClump();

    // Clones `source` and builds the clone's body: true when both exist.
    // A null source is fatal; a failed clone gives false without a body.
    bool init(VpClump* source);
    // The clone into the main world, the body active.
    void Activate();
    // The clone out of its world, the body inactive.
    void Deactivate();
    // The clone's frame at `m` and the body at rest under it.
    void SetMatrix(const VxMatrix& m);

    VpClump* clump = nullptr;
    Simplex* simplex = nullptr;
};

}  // namespace VXS::fysx
