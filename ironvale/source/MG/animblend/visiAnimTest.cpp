// The "CVisiAnimTest" behaviour.
#include "animblend/visiAnimTest.h"

#include "animblend/animblend.h"
#include "animblend/animtracks.h"
#include "classfactory.h"
#include "error/fatalerror.h"
#include "plugin/hanim/vphanim.h"
#include "syscommands.h"
#include "tool/anim/vtanim.h"
#include "vpclump.h"
#include "vxframe.h"
#include "vxs_utils/skeleton.h"
#include "vxssystem.h"

namespace VXS::visi_anim_test {

namespace {

// Plays one looping-independent animation on a clump's hierarchy and drives a visibility track
// from the same clock. The constructor attaches the animation, ties the skinned atomics to the
// hierarchy, then reads and binds the track before linking the tick. Each running tick advances
// the interpolator, updates visibility and matrices, and marks the root frame as changed.
constexpr const char* kVisiSource = "visiAnimTest";

CAttributeHandler* CreateVisiAnimTest(const CAttributePacket& packet) { return new CVisiAnimTest(packet); }

const CClassRegistrar visiAnimTestRegistrar("CVisiAnimTest", CreateVisiAnimTest);

}  // namespace

CVisiAnimTest::CVisiAnimTest(const CAttributePacket& packet) {
    clump = CreateClumpFromPacket(packet, this);
    if (!clump) FatalError(kVisiSource, __LINE__, "Failed to create atomic");
    animation =
        static_cast<VtAnimAnimation*>(CSystemCommands::FindResourceByType(packet, "vxID_HANIMANIMATION"));
    if (!animation) FatalError(kVisiSource, __LINE__, "Failed to load CVisiAnimTest animation");
    // The order matters: the second test uses the hierarchy that the first one finds.
    if (!FindHierarchyInFrameTree(VpClumpGetFrame(clump), &hierarchy) ||
        !VtAnimInterpolatorAttachAnimation(hierarchy->interpolator, animation))
        FatalError(kVisiSource, __LINE__, "Failed to initialize CVisiAnimTest");
    VpClumpEachAtomic(clump, MG::SetSkinnedAtomicHierarchyCallback, hierarchy);
    // The flags make matrix updates write to the frames' modelling matrices and LTMs, so the
    // frames are attached before the first update.
    hierarchy->flags |= vpHANIMHIERARCHYUPDATEMODELLINGMATRICES | vpHANIMHIERARCHYUPDATELTMS;
    VpHierarchyAttachFrames(hierarchy);
    VpHierarchyUpdateMatrices(hierarchy);

    const auto* text =
        static_cast<const char*>(CSystemCommands::FindResourceByType(packet, "vxID_EXTENSION"));
    // Owned by this object and deleted in the destructor, unlike the animation, which is a
    // resource and is not released here.
    visibility = new MG::VisibilityTrack;
    if (!text || !visibility->Read(text))
        FatalError(kVisiSource, __LINE__, "Failed to load CVisiAnimTest visiAnim");
    visibility->Bind(clump);
    CSystemCommands::HandleSystemCommands(clump, packet);
    LinkMsg(iMsgRunningTick, nullptr, 0x8000);
}

CVisiAnimTest::~CVisiAnimTest() {
    UnlinkMsg(iMsgRunningTick);
    delete visibility;
    DestroyClumpAndClear(clump);
}

void CVisiAnimTest::HandleAttributes(const CAttributePacket& packet) {
    if (clump) CSystemCommands::HandleSystemCommands(clump, packet);
}

void CVisiAnimTest::HandleEvents(const CMsg& msg) {
    if (msg.id != iMsgRunningTick.node || !hierarchy) return;
    VtAnimInterpolatorAdvance(hierarchy->interpolator, frameTime);
    // Sampled after the advance, so the visibility matches the pose that the matrix update below
    // builds.
    visibility->Update(hierarchy->interpolator->currentTime);
    VpHierarchyUpdateMatrices(hierarchy);
    VxFrame* root = VpClumpGetFrame(clump);
    // Marks the root's matrix as changed and queues the frame, so that its hierarchy is
    // synchronised again with the new pose.
    VxMatrixMarkChanged(&root->modelling);
    VxFrameMarkDirty(root);
}

}  // namespace VXS::visi_anim_test
