#include "simplecamera.h"

#include "classfactory.h"
#include "vxssystem.h"

namespace VXS::simplecamera {

CEventId RenderMsg;

namespace {

constexpr const char* kCameraFormat = "VxCamera*";

bool IsNone(const char* s) { return s[0] == '#'; }

CAttributeHandler* Create(const CAttributePacket&) { return new simplecamera; }

const CClassRegistrar registrar("simplecamera", Create);

}  // namespace

simplecamera::simplecamera() {
    ReLinkMsg(renderIn, "iMsgDoRender", kCameraFormat);
    UnRegisterMsg(RenderMsg);
    RegisterMsg(RenderMsg, "render", kCameraFormat);
}

simplecamera::~simplecamera() {
    UnlinkAndUnRegisterMsg(renderIn);
    UnRegisterMsg(RenderMsg);
}

void simplecamera::HandleAttributes(const CAttributePacket& packet) {
    CAttributeHandler::HandleAttributes(packet);
    for (CAttributeIterator it(packet, "simplecamera"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.DataSize() == 0) continue;
        switch (c.GetCommandId()) {
        case 0:
            UnlinkAndUnRegisterMsg(renderIn);
            if (!IsNone(c.GetString())) {
                RegisterMsg(renderIn, c.GetString(), kCameraFormat);
                LinkMsg(renderIn, kCameraFormat, 0x8000);
            }
            break;
        case 1:
            UnRegisterMsg(RenderMsg);
            if (!IsNone(c.GetString())) RegisterMsg(RenderMsg, c.GetString(), kCameraFormat);
            break;
        default: break;
        }
    }
}

void simplecamera::HandleEvents(const CMsg& msg) {
    if (msg.id == renderIn.node && msg.id != nullptr && RenderMsg.node != nullptr)
        SendMsg(CMsg(RenderMsg, msg.data));
}

}  // namespace VXS::simplecamera
