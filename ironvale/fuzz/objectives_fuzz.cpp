// Objective texts as a level gives them (a text resource, terminated):
// whatever the bytes say, the manager reads no further than them, makes
// no more objectives than it counted, keeps every text whole, and survives
// every objective's events and the typewriter's ticks. A level whose
// objectives all complete without an end-of-level one stops the program
// as it should. A fresh console for each input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "MG/event/ObjectiveManager.h"
#include "ResourceManager/resource.h"
#include "attribute.h"
#include "error/fatalerror.h"
#include "event/gevent.h"
#include "mklevel.h"
#include "ps2/testing.h"
#include "startup/sky/sky.h"
#include "vxsmsg.h"
#include "vxssystem.h"

namespace {

struct Stop {};

void Exercise(VXS::MG::HUD::CObjectiveManager& m) {
    using namespace VXS::MG::HUD;
    for (uint32_t i = 0; i < m.objectiveCount; ++i) {
        const CObjective& o = m.objectives[i];
        for (const char* t : {o.shortText, o.longText, o.doneText})
            if (t && std::strlen(t) > 127) std::abort();
    }
    ObjectiveDisplayRequest all{1, -1};
    SendGameEvent(m.enabledEvent, &all);
    for (uint32_t i = 0; i < m.objectiveCount; ++i) {
        const CObjective& o = m.objectives[i];
        for (GEventId id : {o.enableEvent, o.completeEvent, o.disableEvent}) {
            SendGameEvent(id, nullptr);
            frameTime = 0.05f;
            VXS::SendMsg(VXS::CMsg(VXS::iMsgRunningTick, 0));
        }
    }
    for (int i = 0; i < 40; ++i) VXS::SendMsg(VXS::CMsg(VXS::iMsgRunningTick, 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    ps2::testing::RunOnEE([&] {
        int w = 640, h = 448;
        if (!FrameworkStart(nullptr, w, h, 32, 0x200, 16, 0, nullptr)) std::abort();
        fatalErrorTestHook = [](int) { throw Stop{}; };
        // As the text handler keeps a text: its bytes and a terminator.
        char* text = new char[size + 1];
        if (size) std::memcpy(text, data, size);
        text[size] = '\0';
        VXS::AddResource("OBJ", "OBJ", "vxID_TEXTFILE", text, uint32_t(size));
        const mklevel::Bytes packet = mklevel::Packet().Scope("CSystemCommands").String(0, "OBJ").Build();
        {
            VXS::MG::HUD::CObjectiveManager m(*reinterpret_cast<const VXS::CAttributePacket*>(packet.data()));
            try {
                Exercise(m);
            } catch (const Stop&) {}
        }
        VXS::FreeResource(text);
        fatalErrorTestHook = nullptr;
        ClearGameEvents();
        FrameworkStop();
    });
    return 0;
}
