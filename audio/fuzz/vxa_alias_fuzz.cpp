// Fuzz target: the reader of definition aliases. The input is the stream from
// the 0x801 chunk header on; an alias read is instantiated and destroyed.
#include <cstdint>

#include "plcore/vxstream.h"
#include "vxa_alias_ee.h"
#include "vxa_alias_fuzz_def.h"

namespace {
ee::VxaObjDef* voice = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    voice = vxa_alias_fuzz::OpenVoice();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!voice || size > 1 << 16) return 0;
    VxStream s{};
    s.type = vxSTREAMMEMORY;
    s.access = vxSTREAMREAD;
    s.memory = {0, uint32_t(size), const_cast<uint8_t*>(data)};
    if (ee::VxaObjDefAlias* a = ee::VxaObjDefAliasStreamRead(&s)) {
        if (ee::VxaObjHandle* h = ee::VxaObjDefAliasInstantiate(a)) ee::VxaObjHandleRelease(h, nullptr);
        ee::VxaObjDefAliasDestroy(a);
    }
    return 0;
}
