// The level resource as a level's asset stream gives it: every chunk stays
// inside the resource, a resource that is not whole is refused and leaves
// nothing behind, a loaded one unloads. The framework runs as in the
// program: a fresh console for each input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "LevelResource/levelresource.h"
#include "MG/hooks/hooks.h"
#include "error/fatalerror.h"
#include "plcore/vxengine.h"
#include "plcore/vxstream.h"
#include "ps2/testing.h"
#include "startup/sky/sky.h"

namespace {

struct Stop {};

void* NoFile(const char*, const char*) { return nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    ps2::testing::RunOnEE([&] {
        int w = 640, h = 448;
        if (!FrameworkStart(nullptr, w, h, 32, 0x200, 16, 0, nullptr)) std::abort();
        // Textures the dictionary does not hold are not looked for in files.
        VxOsGetFileInterface()->open = NoFile;
        fatalErrorTestHook = [](int) { throw Stop{}; };
        VxStream stream{};
        stream.type = vxSTREAMMEMORY;
        stream.access = vxSTREAMREAD;
        stream.memory = {0, uint32_t(size), const_cast<uint8_t*>(data)};
        auto& level = VXS::MG::levelResource;
        try {
            void* loaded = level.Load("L", "OBREX_LEVEL", nullptr, &stream, uint32_t(size), nullptr);
            if (loaded && loaded != &level) std::abort();
            if (!loaded && (level.loaded || level.renderWorld || level.collisionWorld ||
                            level.texDictionary || level.transparentClumpCount || LevelCollisionWorld))
                std::abort();
            if (stream.memory.position > size) std::abort();
            if (loaded) level.UnLoad("OBREX_LEVEL", loaded);
        } catch (const Stop&) {
            // A fatal error in the middle of the load leaves the pieces read
            // so far: they go with this engine, not into the next input.
            level.UnLoad("OBREX_LEVEL", &level);
        }
        fatalErrorTestHook = nullptr;
        Startup::MG::CleanUpLevel();
        FrameworkStop();
    });
    return 0;
}
