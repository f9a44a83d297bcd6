// Level behaviours that place test objects for the collision and body code:
//   "ColProxyTest"   a model with an active collision proxy; command 0 (f32)
//                    scales the proxy
//   "LightSaber", "SegmentTester"  a model; command 0 a 32-bit setting,
//                    1 to 6 switches
//   "AABBTest"       a model; commands 0 to 2 32-bit settings
//   "BSphereTest"    a model; command 0 a 32-bit setting
//   "SurfaceTester"  no model; commands 0 to 2 switches
//   "SimplexTest"    a model driven by its simplex body; command 0 (u32)
//                    activates the body (non-zero) or deactivates it, 1 (u32)
//                    sets its extra flag; the "CSystemCommands" matrix
//                    (id 1) places the model and the body, after the own
//                    commands
// The settings of the five models without a proxy or body are only stored.
// None of them does anything per tick.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "fysx/colproxy.h"
#include "syscommands.h"
#include "vxsmsg.h"

struct VpClump;

namespace VXS::fysx {

class Simplex;

// The common part: the framework's bases and the tick link.
class FysxTestBehaviour : public CSystemCommands, public CAttributeHandler, public CEventHandler {
public:
    ~FysxTestBehaviour() override;
    void HandleEvents(const CMsg&) override {}

protected:
    // Links iMsgRunningTick when `tick`.
    explicit FysxTestBehaviour(bool tick);

    CEventId tickId;
};

class ColProxyTest final : public FysxTestBehaviour {
public:
    explicit ColProxyTest(const CAttributePacket& packet);
    ~ColProxyTest() override;
    void HandleAttributes(const CAttributePacket& packet) override;

    ColProxyClump proxy;
    VpClump* clump = nullptr;
};

// LightSaber and SegmentTester.
class SwitchTester : public FysxTestBehaviour {
public:
    ~SwitchTester() override;
    void HandleAttributes(const CAttributePacket& packet) override;

    VpClump* clump = nullptr;
    uint32_t parameter = 0;
    uint32_t switches[6] = {};

protected:
    SwitchTester(const CAttributePacket& packet, const char* className);

private:
    const char* className;
};

class LightSaber final : public SwitchTester {
public:
    explicit LightSaber(const CAttributePacket& packet) : SwitchTester(packet, "LightSaber") {}
};

class SegmentTester final : public SwitchTester {
public:
    explicit SegmentTester(const CAttributePacket& packet) : SwitchTester(packet, "SegmentTester") {}
};

class AABBTest final : public FysxTestBehaviour {
public:
    explicit AABBTest(const CAttributePacket& packet);
    ~AABBTest() override;
    void HandleAttributes(const CAttributePacket& packet) override;

    VpClump* clump = nullptr;
    uint32_t parameters[3] = {};
};

class BSphereTest final : public FysxTestBehaviour {
public:
    explicit BSphereTest(const CAttributePacket& packet);
    ~BSphereTest() override;
    void HandleAttributes(const CAttributePacket& packet) override;

    VpClump* clump = nullptr;
    uint32_t parameter = 0;
};

class SurfaceTester final : public FysxTestBehaviour {
public:
    explicit SurfaceTester(const CAttributePacket& packet);
    void HandleAttributes(const CAttributePacket& packet) override;

    uint32_t switches[3] = {};
};

class SimplexTest final : public FysxTestBehaviour {
public:
    // Fatal when the model carries no usable simplex string.
    explicit SimplexTest(const CAttributePacket& packet);
    ~SimplexTest() override;
    void HandleAttributes(const CAttributePacket& packet) override;

    VpClump* clump = nullptr;
    Simplex* simplex = nullptr;
};

}  // namespace VXS::fysx
