// Animation catalogues as a level gives them: the bytes are an "ANIM_CAT"
// resource (the image in one more chunk), loaded through the registry;
// the image inside is also kept whole as a "TEXT" resource. Every entry is
// then looked up on both, by full name and by code, as the blender would:
// nothing is read outside either image, and a missing animation stops the
// program as it should. A fresh console for each input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MG/animblend/animtracks.h"
#include "MG/catfile/catfile.h"
#include "MG/hooks/hooks.h"
#include "ResourceManager/resource.h"
#include "error/fatalerror.h"
#include "plcore/vxstream.h"
#include "ps2/testing.h"
#include "startup/sky/sky.h"

namespace {

struct Stop {};

void* LoadFromBytes(const char* name, const char* type, const uint8_t* data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    VxMemory memory{copy.data(), uint32_t(copy.size())};
    VxStream* stream = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &memory);
    void* loaded = VXS::LoadResourceFromStream(name, name, type, stream, uint32_t(size));
    VxStreamClose(stream, nullptr);
    return loaded;
}

void LookUpEverything(const char* resource) {
    using namespace VXS::MG;
    for (int mode : {kAnimCatFullName, kAnimCatCode}) {
        AnimCatalogue cat;
        if (!cat.Open(resource)) return;
        cat.compareMode = mode;
        for (uint32_t i = 0; i < cat.image->entryCount; ++i) {
            char name[kAnimCatNameSize + 1];
            std::memcpy(name, cat.entries[i].name, kAnimCatNameSize);
            name[kAnimCatNameSize] = '\0';
            if (char* dot = std::strchr(name, '.')) *dot = '\0';
            delete cat.FindVisibilityTrack(name);
            delete cat.FindMessageTrack(name);
            try {
                if (!cat.FindAnimation(name)) std::abort();
            } catch (const Stop&) {}
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    ps2::testing::RunOnEE([&] {
        int w = 640, h = 448;
        if (!FrameworkStart(nullptr, w, h, 32, 0x200, 16, 0, nullptr)) std::abort();
        fatalErrorTestHook = [](int) { throw Stop{}; };
        LoadFromBytes("CAT", "ANIM_CAT", data, size);
        if (size > 12) LoadFromBytes("IMG", "TEXT", data + 12, size - 12);
        LookUpEverything("CAT");
        LookUpEverything("IMG");
        fatalErrorTestHook = nullptr;
        for (VXS::ResourceNode* n = VXS::FirstResource(); n; n = n->next) n->lockCount = 0;
        VXS::FreeUnlockedResources();
        Startup::MG::CleanUpLevel();
        FrameworkStop();
    });
    return 0;
}
