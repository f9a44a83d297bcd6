// A "Cenemy1" made through the class factory with the soldier art loaded,
// inside a running framework with a physics manager.
#pragma once

#include <functional>
#include <memory>

#include "attribute_packets.h"
#include "classfactory.h"
#include "enemy/enemy1.h"
#include "framework_run.h"
#include "fysx_objects.h"
#include "soldier_resources.h"

namespace soldier_fixture {

inline GEventId Id(const char* name) { return GameEventIdFromName(name); }

// A sleeping soldier woken by `wakeName`.
inline std::unique_ptr<VXS::enemy::Cenemy1> MakeSoldier(const char* wakeName = "_wave1") {
    const auto bytes = mklevel::Packet()
                           .Create("Cenemy1")
                           .Scope("CSystemCommands")
                           .String(0, "V001_Run")
                           .Scope("Cenemy1")
                           .String(0, wakeName)
                           .Build();
    VXS::CAttributeHandler* h = VXS::CClassFactory::Create("Cenemy1", AsPacket(bytes));
    return std::unique_ptr<VXS::enemy::Cenemy1>(
        h ? static_cast<VXS::enemy::Cenemy1*>(static_cast<VXS::strategy::strategy*>(h)) : nullptr);
}

inline void WithSoldierFramework(const std::function<void()>& body) {
    SoldierResources();
    WithFramework([&] {
        LoadSoldierResources();
        fysxtest::ManagerScope physics;  // the slots' proxies join it
        body();
    });
}

}  // namespace soldier_fixture
