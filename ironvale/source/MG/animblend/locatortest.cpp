// The "LocatorTest" behaviour.
#include "animblend/locator.h"
#include "classfactory.h"
#include "error/fatalerror.h"
#include "syscommands.h"
#include "vpclump.h"
#include "vxframe.h"
#include "vxssystem.h"
#include "vxs_utils/utils.h"

namespace VXS {

namespace {

// Builds a clump from the packet and, on each running tick, walks its frame tree from the root,
// passing the world matrix of every frame that has a locator hash to the debug hook. Later
// attribute packets go to the same system command handler that the constructor uses.
CAttributeHandler* CreateLocatorTest(const CAttributePacket& packet) { return new LocatorTest(packet); }

const CClassRegistrar locatorTestRegistrar("LocatorTest", CreateLocatorTest);

void ShowLocators(VxFrame* frame) {
    int hash = 0;
    // A frame without a hash is not shown, but its children are still visited.
    if (GetFrameCrc32Name(frame, &hash)) DebugShowMatrix(VxFrameGetLTM(frame));
    for (VxFrame* child = frame->child; child; child = child->next) ShowLocators(child);
}

}  // namespace

LocatorTest::LocatorTest(const CAttributePacket& packet) {
    clump = CreateClumpFromPacket(packet, this);
    if (!clump) FatalError("locator", __LINE__, "Failed to create atomic");
    CSystemCommands::HandleSystemCommands(clump, packet);
    // Linked last, once the clump that the handler walks exists.
    LinkMsg(iMsgRunningTick, nullptr, 0x8000);
}

LocatorTest::~LocatorTest() {
    // Ticks are unlinked before the clump they use is destroyed.
    UnlinkMsg(iMsgRunningTick);
    DestroyClumpAndClear(clump);
}

void LocatorTest::HandleAttributes(const CAttributePacket& packet) {
    if (clump) CSystemCommands::HandleSystemCommands(clump, packet);
}

void LocatorTest::HandleEvents(const CMsg& msg) {
    if (msg.id != iMsgRunningTick.node || !clump) return;
    if (VxFrame* root = VpClumpGetFrame(clump)) ShowLocators(root);
}

}  // namespace VXS
