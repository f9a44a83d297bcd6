// Fuzz target: a texture dictionary of the PS2 device's native textures
// (raster headers, packets and plain pixel data, palettes and mipmaps),
// read on a fresh console with the engine started on that device. A read
// must leave no block behind.
#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"
#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "ps2/testing.h"
#include "skydevice.h"
#include "testsupport.h"
#include "vxobjstream.h"
#include "vxtexture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20)) {
        return 0;
    }
    bool leaked = false;
    ps2::testing::RunOnEE([&] {
        vxtest::MemoryCounter::reset();
        _vxEngineSetDriver(&vxSkyEngineDriver);
        VxInt32 parameter = 1;
        if (!VxEngineInit(&vxtest::countingMemory, 0, 0) || !VxEngineOpen(&parameter) ||
            !VxEngineSetVideoMode(77) || !VxEngineStart()) {
            std::fprintf(stderr, "the engine did not start\n");
            std::abort();
        }
        VxMemory m{const_cast<VxUInt8 *>(data), VxUInt32(size)};
        VxStream *s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &m);
        if (s != nullptr) {
            if (VxStreamFindChunk(s, vxID_TEXDICTIONARY, nullptr, nullptr)) {
                if (VxTexDictionary *d = VxTexDictionaryStreamRead(s)) {
                    VxTexDictionaryDestroy(d);
                }
            }
            VxStreamClose(s, nullptr);
        }
        VxEngineStop();
        VxEngineClose();
        VxEngineTerm();
        leaked = vxtest::MemoryCounter::live() != 0;
    });
    if (leaked) {
        std::fprintf(stderr, "the reader left %ld blocks behind\n", vxtest::MemoryCounter::live());
        std::abort();
    }
    return 0;
}
