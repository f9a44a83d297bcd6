// Fuzz target: geometries and worlds with the PS2 world pipes attached, so
// that native instance data (plugin 0x510: chains whose reference tags are
// relocated on reading) and the instance arrays of the extensions are read.
// A fresh console per input; a read must leave no block behind.
#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"
#include "ps2worldsupport.h"
#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "ps2/testing.h"
#include "skydevice.h"
#include "testsupport.h"
#include "vpgeometry.h"
#include "vppds.h"
#include "vpworld.h"
#include "vpworldpipes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20)) {
        return 0;
    }
    bool leaked = false;
    ps2::testing::RunOnEE([&] {
        vxtest::MemoryCounter::reset();
        if (!startPs2WorldEngine(&vxtest::countingMemory, 1 << 20)) {
            std::fprintf(stderr, "the engine did not start\n");
            std::abort();
        }
        VxMemory m{const_cast<VxUInt8 *>(data), VxUInt32(size)};
        VxStream *s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &m);
        VxUInt32 type = 0, length = 0, version = 0, build = 0;
        if (s != nullptr && VxStreamGetChunkHeader(s, &type, &length, &version, &build)) {
            VxStreamClose(s, nullptr);
            s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &m);
            if (type == vxID_GEOMETRY && VxStreamFindChunk(s, vxID_GEOMETRY, nullptr, nullptr)) {
                if (VpGeometry *g = VpGeometryStreamRead(s)) {
                    VpGeometryDestroy(g);
                }
            } else if (type == vxID_WORLD && VxStreamFindChunk(s, vxID_WORLD, nullptr, nullptr)) {
                if (VpWorld *w = VpWorldStreamRead(s)) {
                    VpWorldDestroy(w);
                }
            }
        }
        if (s != nullptr) {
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
