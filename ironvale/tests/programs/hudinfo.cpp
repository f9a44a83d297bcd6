// "hudinfo", the probe's stand-in for the HUD's closing fade: placed in the
// END level, it fades the picture to black and then sets the program's exit
// flag, which ends the main loop. To go when the HUD is built.
//
// Attribute command 0 of the scope "hudinfo": the fade's length in seconds
// (a real; 1 unless given).
#include <cstring>

#include "attribute.h"
#include "classfactory.h"
#include "ps2/addr.h"
#include "startup/sky/sky.h"
#include "vxcamera.h"
#include "vxssystem.h"

namespace {

using namespace VXS;

class HudInfo : public CEventHandler, public CAttributeHandler {
public:
    HudInfo() {
        LinkMsg(iMsgRunningTick, nullptr, 0x8000);
        LinkMsg(iMsgDoRender, nullptr, 0x8000);
    }
    ~HudInfo() override {
        UnlinkMsg(iMsgRunningTick);
        UnlinkMsg(iMsgDoRender);
    }

    void HandleAttributes(const CAttributePacket& packet) override {
        CAttributeHandler::HandleAttributes(packet);
        for (CAttributeIterator it(packet, "hudinfo"); !it.IsFinished(); it.Next()) {
            const CAttributeCommand& c = it.GetCommand();
            if (c.GetCommandId() != 0 || c.DataSize() < 4) continue;
            float seconds;
            std::memcpy(&seconds, c.GetData(), sizeof seconds);
            if (seconds > 0) length = left = seconds;
        }
    }

    void HandleEvents(const CMsg& msg) override {
        if (msg.id == iMsgRunningTick.node) {
            if (left <= 0) return;
            left -= frameTime;
            if (left <= 0) exitFlag = 1;
        } else if (msg.id == iMsgDoRender.node && msg.data != 0) {
            // Grey to black over the fade.
            const float f = left > 0 ? left / length : 0;
            const auto grey = static_cast<VxUInt8>(128 * f);
            VxRGBA colour{grey, grey, grey, 255};
            VxCameraClear(FromAddr<VxCamera>(msg.data), &colour, vxCAMERACLEARIMAGE | vxCAMERACLEARZ);
        }
    }

private:
    float length = 1;
    float left = 1;
};

CAttributeHandler* Create(const CAttributePacket&) { return new HudInfo; }

const CClassRegistrar registrar("hudinfo", Create);

}  // namespace
