// Locator lookups.
#include "animblend/locator.h"

#include <cstring>

#include "plugin/userdata/vpusrdat.h"
#include "vpclump.h"
#include "vxframe.h"

namespace {

// Finds frames and atomics by the hash stored in a frame's user data. Both lookups carry a
// LocatorSearch through their walk, one recursing over frames and the other as a clump callback,
// and test candidates with HasLocatorHash. A failed lookup, a null clump included, returns false
// and leaves the output untouched.
struct LocatorSearch {
    int hash;
    VxFrame* frame;
    VpAtomic* atomic;
};

bool HasLocatorHash(VxFrame* frame, int hash) {
    int own = 0;
    // The success test comes first, so a search for hash 0 does not match frames without a hash.
    return frame && GetFrameCrc32Name(frame, &own) && own == hash;
}

VxFrame* SearchLocatorFrame(VxFrame* frame, LocatorSearch* search) {
    if (HasLocatorHash(frame, search->hash)) {
        search->frame = frame;
        return frame;
    }
    // A non-null return only ends the walk; the match itself, perhaps deeper than this child, is
    // in search->frame.
    for (VxFrame* child = frame->child; child; child = child->next)
        if (SearchLocatorFrame(child, search)) return child;
    return nullptr;
}

VpAtomic* SearchLocatorAtomic(VpAtomic* atomic, void* data) {
    auto* search = static_cast<LocatorSearch*>(data);
    if (!HasLocatorHash(VpAtomicGetFrame(atomic), search->hash)) return atomic;
    search->atomic = atomic;
    // Returning null stops the clump's iteration, which keeps the first match.
    return nullptr;
}

}  // namespace

bool GetFrameCrc32Name(VxFrame* frame, int* out) {
    for (VxInt32 i = 0;; ++i) {
        const VpUserDataArray* array = VpUserDataFrameGetArray(frame, i);
        if (!array) return false;
        if (!array->data || !array->name || !std::strstr(array->name, ".crc32name")) continue;
        // Element 0 of an integer array; any other array names nothing.
        if (array->format != vpUSERDATAINT || array->numElements < 1) return false;
        *out = static_cast<const VxInt32*>(array->data)[0];
        return true;
    }
}

bool FindFrameByCrc32Name(VpClump* clump, int hash, VxFrame** out) {
    VxFrame* root = clump ? VpClumpGetFrame(clump) : nullptr;
    LocatorSearch search{hash, nullptr, nullptr};
    if (!root || !SearchLocatorFrame(root, &search)) return false;
    *out = search.frame;
    return true;
}

bool FindAtomicByCrc32Name(VpClump* clump, int hash, VpAtomic** out) {
    LocatorSearch search{hash, nullptr, nullptr};
    if (clump) VpClumpEachAtomic(clump, SearchLocatorAtomic, &search);
    if (!search.atomic) return false;
    *out = search.atomic;
    return true;
}
