// Walks of a world's sector tree.
#pragma once

#include "plcore/vxengine.h"
#include "vpworld.h"

namespace vpworld {

// Fixed stack of the right subtrees a walk still has to visit.
struct SectorStack {
    VpSector *entries[vpSECTORSTACKDEPTH];
    VxInt32 count = 0;
    // A tree deeper than the stack is refused by the reader; should one
    // arrive anyway the walk loses the subtree instead of writing past the
    // stack.
    void push(VpSector *sector)
    {
        if (count < vpSECTORSTACKDEPTH) {
            entries[count++] = sector;
        } else {
            _vxErrorPost(vxMODULE_WORLD, VX_E_BADARG);
        }
    }
    VpSector *pop() { return count > 0 ? entries[--count] : nullptr; }
};

inline VpPlaneSector *asPlane(VpSector *sector)
{
    return reinterpret_cast<VpPlaneSector *>(sector);
}
inline VpWorldSector *asAtomic(VpSector *sector)
{
    return reinterpret_cast<VpWorldSector *>(sector);
}

// Depth first, left before right; f gets every sector with a negative type
// and answers false to stop. Answers false when f stopped the walk.
template <typename F>
bool eachAtomicSector(VpSector *root, F f)
{
    SectorStack stack;
    VpSector *sector = root;
    // Children not yet linked (a tree the reader is abandoning) are null.
    while (sector != nullptr || stack.count > 0) {
        if (sector == nullptr) {
            sector = stack.pop();
        } else if (sector->type < 0) {
            if (!f(asAtomic(sector))) {
                return false;
            }
            sector = stack.pop();
        } else {
            stack.push(asPlane(sector)->rightSubTree);
            sector = asPlane(sector)->leftSubTree;
        }
    }
    return true;
}

} // namespace vpworld
