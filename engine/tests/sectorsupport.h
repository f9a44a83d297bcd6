// A bare world sector for tests and benchmarks that build worlds by hand.
#pragma once

#include <cstring>

#include "plcore/vxmemory.h"
#include "vpworld.h"

namespace vxtest {

// An atomic sector with a cell box, allocated and constructed as a created
// world's root is.
inline VpWorldSector *newSector(const VxBBox &box)
{
    auto *s = static_cast<VpWorldSector *>(_vxMalloc(size_t(sectorTKList.objectSize)));
    std::memset(s, 0, sizeof(VpWorldSector));
    s->type = vpSECTORATOMIC;
    _vxLLInit(&s->collAtomicsInWorldSector);
    _vxLLInit(&s->noCollAtomicsInWorldSector);
    _vxLLInit(&s->lightsInWorldSector);
    s->boundingBox = s->tightBoundingBox = box;
    VxPluginRegistryInitObject(&sectorTKList, s);
    return s;
}

} // namespace vxtest
