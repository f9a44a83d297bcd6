// The particle effects' attribute packets as a level stream gives them: a
// well-formed packet of any commands, key blocks whole, short or full of
// nonsense counts and times, makes each effect entity, which then runs a
// few ticks and bursts and goes, its particles updated after it and never
// reading what it freed. The framework runs as in the program: a fresh
// console for each input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "attribute.h"
#include "classfactory.h"
#include "error/fatalerror.h"
#include "event/gevent.h"
#include "fysx/fysxobject.h"
#include "part/particles.h"
#include "ps2/testing.h"
#include "startup/sky/sky.h"
#include "vxsmsg.h"
#include "vxssystem.h"

namespace {

struct Stop {};

constexpr const char* kEffectClasses[] = {"BasicEmitter", "Explode", "CShockwave", "CDustStorm",
                                          "CDustStormOffBox"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16) || !VXS::IsWellFormedPacket(data, uint32_t(size))) return 0;
    // The packet aligned as the stream reader hands it over.
    std::vector<uint32_t> words((size + 3) / 4);
    std::memcpy(words.data(), data, size);
    const auto& packet = *reinterpret_cast<const VXS::CAttributePacket*>(words.data());
    ps2::testing::RunOnEE([&] {
        int w = 640, h = 448;
        if (!FrameworkStart(nullptr, w, h, 32, 0x200, 16, 0, nullptr)) std::abort();
        fatalErrorTestHook = [](int) { throw Stop{}; };
        VXS::fysx::FysxStepsThisFrame = 1;
        frameTime = 1.0f / 60.0f;
        try {
            for (const char* name : kEffectClasses) {
                VXS::CAttributeHandler* e = VXS::CClassFactory::Create(name, packet);
                if (!e) continue;
                float at[6] = {1, 2, 3, 0, 1, 0};
                for (int i = 0; i < 4; ++i) {
                    VXS::SendMsg(VXS::CMsg(VXS::iMsgRunningTick, 0));
                    SendGameEvent(GameEventIdFromName("Boom"), i % 2 ? at : nullptr);
                    FillParticleTanks();
                }
                delete e;
                FillParticleTanks();
            }
        } catch (const Stop&) {}
        fatalErrorTestHook = nullptr;
        ResetParticles();
        FrameworkStop();
    });
    return 0;
}
