// Simplex strings: counting them over a clump, building the body of the
// first one, and the clump-and-body pair.
#include "fysx/simplexclump.h"

#include <cstring>

#include "error/fatalerror.h"
#include "fysx/simplex.h"
#include "pluginslots.h"
#include "tokenizer/tokenizer.h"
#include "vpclump.h"
#include "plugin/userdata/vpusrdat.h"
#include "vpworld.h"
#include "vxframe.h"
#include "vxs_utils/utils.h"

namespace VXS::fysx {

namespace {

constexpr const char* kSimplexClumpFile = "source/MG/fysx/Simplex";

// What one frame carries: the last count and the last description of the
// frame's arrays whose names contain the keys. Arrays of another format, or
// without an element, are passed over.
struct SimplexFrameStrings {
    int32_t count = 0;
    char* text = nullptr;
};

// A frame that has only one of the two arrays comes back with a zero count or a null text, and
// SearchSimplexFrame then passes it by. The text is the pointer the array hands out; nothing here
// copies or frees it.
SimplexFrameStrings ReadSimplexFrameStrings(VxFrame* frame) {
    SimplexFrameStrings s;
    const VxInt32 n = VpUserDataFrameCountArrays(frame);
    for (VxInt32 i = 0; i < n; ++i) {
        const VpUserDataArray* a = VpUserDataFrameGetArray(frame, i);
        if (a == nullptr || a->name == nullptr || a->data == nullptr || a->numElements < 1) continue;
        if (std::strstr(a->name, ".NumSimplexStrings") && a->format == vpUSERDATAINT)
            s.count = VpUserDataArrayGetInt(a, 0);
        else if (std::strstr(a->name, ".CSimplexString") && a->format == vpUSERDATASTRING)
            s.text = VpUserDataArrayGetString(a, 0);
    }
    return s;
}

// Adds up every matching array, where ReadSimplexFrameStrings keeps the last one: counts of 2 and
// 3 on one frame add 5 here but read as 3 there. The recursion is needed because the child walk
// covers direct children, and returning the frame keeps the parent's walk going.
VxFrame* CountSimplexFrame(VxFrame* frame, void* data) {
    auto* total = static_cast<int32_t*>(data);
    const VxInt32 n = VpUserDataFrameCountArrays(frame);
    for (VxInt32 i = 0; i < n; ++i) {
        const VpUserDataArray* a = VpUserDataFrameGetArray(frame, i);
        if (a && a->name && a->data && a->numElements > 0 && a->format == vpUSERDATAINT &&
            std::strstr(a->name, ".NumSimplexStrings"))
            *total += VpUserDataArrayGetInt(a, 0);
    }
    VxFrameForAllChildren(frame, CountSimplexFrame, data);
    return frame;
}

// The walk of CreateSimplexFromClump: `found` ends it.
struct SimplexSearch {
    VpClump* clump;
    bool found = false;
    Simplex* body = nullptr;
};

// The body a description gives, or null.
Simplex* BuildSimplexFromText(VpClump* clump, char* text) {
    VxV3d rest[4] = {};
    switch (ParseSimplexDescription(text, rest)) {
    case 1: return new Simplex1(clump, rest);
    case 2: return new Simplex2(clump, rest);
    case 3: return new Simplex3(clump, rest);
    case 4: return new Simplex4(clump, rest);
    default: return nullptr;
    }
}

VxFrame* SearchSimplexFrame(VxFrame* frame, void* data) {
    auto* search = static_cast<SimplexSearch*>(data);
    const SimplexFrameStrings s = ReadSimplexFrameStrings(frame);
    if (s.count != 0 && s.text != nullptr) {
        // Set before the description is parsed, so a frame whose description gives no body still
        // ends the search, with a null body.
        search->found = true;
        search->body = BuildSimplexFromText(search->clump, s.text);
        return nullptr;
    }
    VxFrameForAllChildren(frame, SearchSimplexFrame, data);
    // The child walk's own result is not looked at, so the flag carries the stop upwards.
    // Returning the frame after a find would let the parent's walk go on to the next sibling and
    // perhaps replace the body.
    return search->found ? nullptr : frame;
}

}  // namespace

// For example "0 2 0 0 0 1 0 0" gives 2, with points (0, 0, 0) and (1, 0, 0). On a result of 0
// some of the points may already have been written, so the array has meaning only with a count
// above 0.
int ParseSimplexDescription(char* text, VxV3d rest[4]) {
    VXS::MG::StripLineEnds(text);
    const char* cursor = text;
    int first = 0, count = 0;
    if (!VXS::MG::ReadInt(cursor, &first) || !VXS::MG::ReadInt(cursor, &count)) return 0;
    if (count <= 0) return 0;
    // The array holds four points, so the cap must come before the loop that fills it.
    if (count > 4) count = 4;
    for (int i = 0; i < count; ++i) {
        float* xyz[3] = {&rest[i].x, &rest[i].y, &rest[i].z};
        // A coordinate the description lacks leaves the shape unknown.
        for (float* c : xyz)
            if (!VXS::MG::ReadFloat(cursor, c)) return 0;
    }
    return count;
}

int32_t CountClumpSimplexStrings(VpClump* clump) {
    int32_t total = 0;
    VxFrame* frame = clump ? VpClumpGetFrame(clump) : nullptr;
    // Starts at the root of the hierarchy rather than the clump's own frame, as
    // CreateSimplexFromClump does, so both look at the same frames.
    if (frame) CountSimplexFrame(VxFrameGetRoot(frame), &total);
    return total;
}

Simplex* CreateSimplexFromClump(VpClump* clump) {
    VxFrame* frame = clump ? VpClumpGetFrame(clump) : nullptr;
    if (frame == nullptr) return nullptr;
    SimplexSearch search{clump};
    SearchSimplexFrame(VxFrameGetRoot(frame), &search);
    return search.body;
}

SimplexClump::~SimplexClump() {
    // The clump leaves its world and the body goes inactive while both still exist. The body was
    // built on the clump, so it is deleted before the clump is.
    Deactivate();
    delete simplex;
    RemoveAndDestroyClump(clump);
}

// Overwrites both pointers without releasing what they held, so it belongs on a fresh object. When
// the clone carries no usable body the result is false but the clone stays in place, and the
// destructor disposes of it.
bool SimplexClump::init(VpClump* source) {
    if (source == nullptr) FatalError(kSimplexClumpFile, 1460, "SimplexClump::init() can't clone NULL clump");
    clump = VpClumpClone(source);
    if (clump == nullptr) return false;
    simplex = CreateSimplexFromClump(clump);
    return simplex != nullptr;
}

void SimplexClump::Activate() {
    VpWorld* main = worldSlots[0];
    // The world test keeps a repeated call from adding the clump to the main world twice.
    if (clump && main && VpClumpGetWorld(clump) != main) VpWorldAddClump(main, clump);
    if (simplex) simplex->SetState(kSimplexActive);
}

void SimplexClump::Deactivate() {
    if (clump)
        if (VpWorld* world = VpClumpGetWorld(clump)) VpWorldRemoveClump(world, clump);
    if (simplex) simplex->SetState(kSimplexInactive);
}

void SimplexClump::SetMatrix(const VxMatrix& m) {
    if (clump) {
        // The call gets a local copy, so the body below receives the matrix exactly as the caller
        // passed it.
        VxMatrix world = m;
        SetObjectWorldMatrix(clump, &world);
    }
    if (simplex) simplex->SetMatrix(m);
}

}  // namespace VXS::fysx
