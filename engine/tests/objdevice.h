// Raster storage in main memory behind the standard functions, an image
// file table in memory, and a fixture that installs both over the test
// device of the engine fixture.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "testsupport.h"
#include "vximage.h"
#include "vxraster.h"

namespace vxtest {

struct ObjDevice {
    static std::set<VxInt32> refused;     // standard-function slots that fail
    static std::vector<std::string> log;  // calls of interest, in order
    static VxInt32 wantWidth, wantHeight; // format query answer (0: the image's size)
    static bool palettiseTextures;        // format query picks a palette for 4/8-bit images
    static bool mipmapsAllowed;           // format query keeps the mip flags
    static void reset();
    static void install(); // over ourGlobals.standardFunctions
};

// Image "files": name -> image contents, read by the ".tst" format.
struct FakeFile {
    VxInt32 width, height, depth;
    std::vector<VxUInt8> pixels;  // one byte per index, or 4 per 32-bit pixel, packed rows
    std::vector<VxUInt8> palette; // 4 x 2^depth bytes for depth 4 and 8
};
extern std::map<std::string, FakeFile> fakeFiles;
extern std::vector<std::string> fakeReads; // names the reader was given
VxImage *fakeRead(const char *name);
VxBool fakeExists(const char *name);

FakeFile solidFile(VxInt32 w, VxInt32 h, VxRGBA colour);
FakeFile indexedFile(VxInt32 w, VxInt32 h, VxInt32 depth, const std::vector<VxRGBA> &palette);

class ObjTest : public EngineTest {
protected:
    void SetUp() override;
    void TearDown() override;
    VxFileInterface savedFiles{};
};

// Bytes written to a memory stream by f, then freed.
template <typename F>
std::vector<VxUInt8> written(F &&f)
{
    VxMemory m{nullptr, 0};
    VxStream *s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMWRITE, &m);
    f(s);
    VxMemory out{nullptr, 0};
    VxStreamClose(s, &out);
    std::vector<VxUInt8> bytes(out.base, out.base + out.byteLength);
    if (out.base != nullptr) {
        _vxFree(out.base);
    }
    return bytes;
}

inline VxStream *openBytes(std::vector<VxUInt8> &bytes)
{
    VxMemory m{bytes.data(), VxUInt32(bytes.size())};
    return VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &m);
}

} // namespace vxtest
