// Fuzz target: the resource manager reading one resource stream from memory
// with the menu's factory, on a console; every seed read is grown, every
// parameter set, download, map and font looked into, then the table is
// emptied.
#include <cstdio>
#include <vector>

#include "fonts.h"
#include "fuzz_support.h"
#include "maps.h"
#include "ps2/testing.h"
#include "resman.h"
#include "resources.h"
#include "stream.h"
#include "vram.h"

namespace {

std::vector<Resource*> made;

Resource* Recording(Stream* s, uint16_t code) {
    Resource* r = ResourceFactory(s, code);
    if (r) made.push_back(r);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ResMan* rm = [] {
        // The readers print every record; the fuzzer reports on stderr.
        if (!freopen("/dev/null", "w", stdout)) return static_cast<ResMan*>(nullptr);
        ResetPageTable();
        return new ResMan(Recording, 64);
    }();
    if (!rm || size > (1u << 20)) return 0;
    made.clear();
    // The last input's resources are gone: its pages and the allocator's
    // hints go too, so each input places its maps as it would alone.
    ResetPageTable();
    // Map readers yield to other threads while they read: on a console.
    ps2::testing::RunOnEE([&] {
        MemStream s(data, uint32_t(size));
        rm->Read(&s);
    });

    std::vector<Resource*> kept;
    for (int i = 0; i < rm->Capacity(); ++i) {
        const ResEntry& e = rm->Entry(i);
        if (e.type == RM_End) continue;
        kept.push_back(e.resource);
        if (e.type == kResSeed) delete static_cast<Seed*>(e.resource)->Grow();
        if (e.type == kResTexRes || e.type == kResMultiTex) static_cast<MapRes*>(e.resource)->GetReg();
        if (e.type == kResMultiTex) static_cast<MultiTex*>(e.resource)->PingPong(2);
        if (e.type == kResFont) {
            auto* f = static_cast<Font*>(e.resource);
            for (int c = 0; c < 256; ++c)
                if (const FontGlyph* g = f->Glyph(uint8_t(c))) (void)g->advance;
            f->Kerning('A', 'V');
            if (f->Map()) f->Map()->GetReg();
        }
        if (e.type == kResParamSet) static_cast<ParamSet*>(e.resource)->Lookup("dirname");
        if (e.type == kResDownload) {
            auto* d = static_cast<Download*>(e.resource);
            d->CardSpaceNeeded();
            for (int f = 0; f < d->FileCount(); ++f) {
                d->FileName(f);
                d->FileSize(f);
            }
        }
    }
    // A name collision leaves the older resource to whoever still holds it;
    // here nothing does. (The newest one missing from the table was
    // destroyed by the read when the table was full.)
    for (size_t i = 0; i + 1 < made.size(); ++i) {
        bool inTable = false;
        for (Resource* r : kept) inTable = inTable || r == made[i];
        if (!inTable) delete made[i];
    }
    rm->RemoveAll();
    return 0;
}
