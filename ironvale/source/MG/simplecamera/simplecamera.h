// "simplecamera": the level behaviour that passes the framework's render
// message on as the level's render message "render", which the HUD and the
// world's render behaviours listen to.
//
// Only the relay is built so far; placing the camera from "SET_SIMPLECAMERA",
// the camera shake, free flight and the director's camera switch are not.
//
// Attribute commands of the scope "simplecamera":
//   0 string: the render message (default "iMsgDoRender")
//   1 string: the relayed render message (default "render")
#pragma once

#include "attribute.h"
#include "vxsmsg.h"

namespace VXS::simplecamera {

// The relayed render message, registered as "render" with data "VxCamera*"
// while a simple camera exists.
extern CEventId RenderMsg;

class simplecamera : public CEventHandler, public CAttributeHandler {
public:
    simplecamera();
    ~simplecamera() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;

private:
    CEventId renderIn;
};

}  // namespace VXS::simplecamera
