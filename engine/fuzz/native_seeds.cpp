// Seed inputs of engine_native_fuzz: texture dictionaries written on the
// console by the PS2 device's own writer, one for each kind of native
// texture (packets, plain and plain arranged pixels; palettes of 16 and 256
// entries; mipmaps).
#include <cstdio>
#include <string>

#include "plcore/vxengine.h"
#include "ps2/testing.h"
#include "skydevice.h"
#include "testsupport.h"
#include "vxobjstream.h"
#include "vxraster.h"
#include "vxtexture.h"

namespace {

// The choice between plain and packet pixels is made while the raster is created, so the device
// flag is set just for that call. Returns null when no raster could be made; otherwise the caller
// gets the texture, with the raster inside it.
VxTexture *makeTexture(const char *name, VxInt32 w, VxInt32 h, VxInt32 depth, VxInt32 flags,
                       bool plain)
{
    vxSkyState.plainPixelMemory = plain ? 1 : 0;
    VxRaster *r = VxRasterCreate(w, h, depth, flags);
    // The flag is device-wide state, so it is cleared before the null check; a failed creation
    // must not leave later rasters plain.
    vxSkyState.plainPixelMemory = 0;
    if (r == nullptr) {
        return nullptr;
    }
    for (VxInt32 level = 0; level < VxRasterGetNumLevels(r); level++) {
        if (VxUInt8 *p = VxRasterLock(r, VxUInt8(level), vxRASTERLOCKWRITE | 0x08)) {
            // Adding level * 7 gives the levels different bytes: level 0 starts at 0, level 1 at
            // 7. Values wrap at 256, so i = 20 in level 0 stores 4.
            for (VxInt32 i = 0; i < r->height * r->stride; i++) p[i] = VxUInt8(i * 13 + level * 7);
            VxRasterUnlock(r);
        }
    }
    if (r->palette != nullptr) {
        if (VxUInt8 *p = VxRasterLockPalette(r, vxRASTERLOCKWRITE)) {
            // Entry size times entry count. 0x2504 gives 4 bytes by 256 entries, 1024 in all;
            // 0x4104 gives 2 by 16, or 32.
            const int bytes = (((flags >> 8) & 0xF) == 1 ? 2 : 4) * (flags & 0x2000 ? 256 : 16);
            for (int i = 0; i < bytes; i++) p[i] = VxUInt8(i * 5 + 1);
            VxRasterUnlockPalette(r);
        }
    }
    VxTexture *t = VxTextureCreate(r);
    VxTextureSetName(t, name);
    return t;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        return 2;
    }
    const std::string folder = argv[1];
    int failures = 0;
    ps2::testing::RunOnEE([&] {
        _vxEngineSetDriver(&vxSkyEngineDriver);
        VxInt32 parameter = 1;
        if (!VxEngineInit(&vxtest::countingMemory, 0, 0) || !VxEngineOpen(&parameter) ||
            !VxEngineSetVideoMode(77) || !VxEngineStart()) {
            failures++;
            // This leaves just the lambda; the exit code comes from failures, which is captured by
            // reference.
            return;
        }
        const struct {
            const char *name;
            VxInt32 w, h, depth, flags;
            bool plain;
        } made[] = {
            {"pal8", 16, 16, 8, 0x2504, false},      {"pal4", 16, 16, 4, 0x4104, false},
            {"rgba", 16, 8, 32, 0x0504, false},      {"mipmapped", 32, 32, 32, 0x8504, false},
            {"pal8_plain", 16, 16, 8, 0x2504, true}, {"rgba16_plain", 8, 8, 16, 0x0104, true},
        };
        for (const auto &s : made) {
            VxTexDictionary *d = VxTexDictionaryCreate();
            if (VxTexture *t = makeTexture(s.name, s.w, s.h, s.depth, s.flags, s.plain)) {
                VxTexDictionaryAddTexture(d, t);
            }
            VxMemory m{nullptr, 0};
            VxStream *w = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMWRITE, &m);
            const bool ok = VxTexDictionaryStreamWrite(d, w) != nullptr;
            VxMemory out{nullptr, 0};
            // Closing the stream hands the written buffer to out, so out is read only after this
            // call. The buffer comes from the engine's allocator and has to be freed while the
            // engine is still up.
            VxStreamClose(w, &out);
            if (!ok) {
                failures++;
            } else if (FILE *f = std::fopen((folder + "/" + s.name).c_str(), "wb")) {
                std::fwrite(out.base, 1, out.byteLength, f);
                std::fclose(f);
            }
            if (out.base != nullptr) {
                _vxFree(out.base);
            }
            VxTexDictionaryDestroy(d);
        }
        VxEngineStop();
        VxEngineClose();
        VxEngineTerm();
    });
    return failures == 0 ? 0 : 1;
}
