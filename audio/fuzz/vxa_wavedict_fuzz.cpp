// Fuzz target: the wave-dictionary reader. The input is a dictionary chunk
// as mkwavedict writes it (the 0x809 header is passed over when it is
// there); a dictionary read is searched and destroyed. The first byte of
// the input picks how waves find their definition: the one stored in the
// file, or the memory definition given.
#include <cstdint>
#include <cstdlib>

#include "plcore/vxmemory.h"
#include "plcore/vxstream.h"
#include "vxa_core_ee.h"
#include "vxa_wave_ee.h"
#include "vxa_wavedict_ee.h"

namespace {
bool open = false;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static const VxMemoryInterface heap{&std::malloc, &std::free, &std::realloc, &std::calloc};
    open = ee::_vxaCoreOpen(&heap, 1) == 1 && ee::VxaRegisterClasses() == 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!open || size < 1 || size > 1 << 20) return 0;
    const bool given = data[0] & 1;
    VxStream s{};
    s.type = vxSTREAMMEMORY;
    s.access = vxSTREAMREAD;
    s.memory = {1, uint32_t(size), const_cast<uint8_t*>(data)};
    if (size >= 13 && data[1] == 0x09 && data[2] == 0x08 && data[3] == 0 && data[4] == 0)
        s.memory.position = 13;
    ee::VxaWaveDef* def = given ? ee::VxaEEWaveStorage() : nullptr;
    const int before = ee::VxaWaveDictGetCount();
    if (ee::VxaWaveDict* d = ee::VxaWaveDictStreamRead(nullptr, &s, nullptr, def, nullptr, 0)) {
        for (int i = 0, n = ee::VxaWaveDictGetWaveCount(d); i < n; ++i) {
            ee::VxaWave* w = ee::VxaWaveDictGetWave(d, i);
            if (w->id.name && ee::VxaWaveDictFindWaveByName(d, w->id.name) == nullptr) abort();
        }
        ee::VxaWaveDictDestroy(d);
    }
    if (ee::VxaWaveDictGetCount() != before) abort();  // nothing left behind
    return 0;
}
