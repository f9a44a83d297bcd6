// Resource bytes loaded the way the level stream loads them: through the
// registry, or through one handler outside it.
#pragma once

#include <cstdint>
#include <vector>

#include "ResourceManager/resource.h"
#include "plcore/vxstream.h"

// Loads `bytes` as a resource of `type` through the registry.
inline void* LoadBytes(const char* id, const char* type, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> copy = bytes;
    VxMemory m{copy.data(), uint32_t(copy.size())};
    VxStream* s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &m);
    void* data = VXS::LoadResourceFromStream(id, id, type, s, uint32_t(copy.size()));
    VxStreamClose(s, nullptr);
    return data;
}

// Loads `bytes` with one handler, outside the registry, as a resource of
// `type`.
inline void* LoadWith(VXS::CResourceHandler& handler, const std::vector<uint8_t>& bytes,
                      const char* type = "") {
    std::vector<uint8_t> copy = bytes;
    VxMemory m{copy.data(), uint32_t(copy.size())};
    VxStream* s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &m);
    uint32_t size = 0;
    void* data = handler.Load("", type, nullptr, s, uint32_t(copy.size()), &size);
    VxStreamClose(s, nullptr);
    return data;
}

// Every resource unlocked and freed.
inline void FreeAllResources() {
    for (VXS::ResourceNode* n = VXS::FirstResource(); n; n = n->next) n->lockCount = 0;
    VXS::FreeUnlockedResources();
}
