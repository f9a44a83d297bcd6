// Models for the physics behaviours' tests: clumps registered as
// "vxID_CLUMP" resources the way a level's assets are, destroyed when the
// registry unloads them; and a matrix as a "CSystemCommands" command's data.
// Make one ClumpResources inside a running framework; it frees every
// resource when it goes.
#pragma once

#include <cstring>

#include "ResourceManager/resource.h"
#include "mklevel.h"
#include "plcore/vxmatrix.h"
#include "resource_load.h"
#include "vpclump.h"
#include "vxframe.h"

namespace fysxtest {

class ClumpResources : public VXS::CResourceHandler {
public:
    ClumpResources() = default;
    ~ClumpResources() override { FreeAllResources(); }
    ClumpResources(const ClumpResources&) = delete;
    ClumpResources& operator=(const ClumpResources&) = delete;

    bool IsHandled(const char* t) override { return t && std::strcmp(t, "vxID_CLUMP") == 0; }
    void* Load(const char*, const char*, const char*, VxStream*, uint32_t, uint32_t*) override {
        return nullptr;
    }
    bool UnLoad(const char*, void* data) override {
        VpClumpDestroy(static_cast<VpClump*>(data));
        return true;
    }

    // `clump` (a root frame is given to one without) registered under `id`.
    static VpClump* Add(const char* id, VpClump* clump) {
        if (!VpClumpGetFrame(clump)) VpClumpSetFrame(clump, VxFrameCreate());
        VXS::AddResource(id, id, "vxID_CLUMP", clump, 0);
        return clump;
    }
    // An empty model (a root frame only) under `id`.
    static VpClump* AddEmpty(const char* id) { return Add(id, VpClumpCreate()); }
};

// A matrix's bytes as a command's data.
inline mklevel::Bytes MatrixBytes(const VxMatrix& m) {
    mklevel::Bytes b(sizeof m);
    std::memcpy(b.data(), &m, sizeof m);
    return b;
}

// The identity rotation at `pos`.
inline VxMatrix MatrixAt(const VxV3d& pos) {
    VxMatrix m{};
    VxMatrixSetIdentity(&m);
    m.pos = pos;
    VxMatrixMarkChanged(&m);
    return m;
}

}  // namespace fysxtest
