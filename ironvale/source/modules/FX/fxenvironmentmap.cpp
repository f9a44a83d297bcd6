/*
 * Gives the environment maps of a packet's objects a frame that this behaviour controls. Attribute
 * commands choose the mode and angles, and the frame is prepared from them before the named
 * atomics, clumps and worlds are searched for materials to claim. Claimed materials point at the
 * frame, so changing that one frame turns all their maps together. The render message then updates
 * it in modes 1 and 2, while the other modes leave it as prepared. The base class keeps the list
 * of claimed materials and returns them to the shared default frame.
 */
#include <cstring>

#include "ResourceManager/resource.h"
#include "classfactory.h"
#include "fxenvmap.h"
#include "ps2/addr.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vpworld.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxssystem.h"

namespace VXS::FX {

namespace {

CAttributeHandler* Create(const CAttributePacket&) { return new CFXEnvironmentMap; }
const CClassRegistrar registrar("CFXEnvironmentMap", Create);

// Carries the frame and owner through the single data pointer that the engine's material and
// atomic walks pass to their callbacks.
struct Claim {
    VxFrame* frame;
    MaterialHelper::CMaterialEvent* owner;
};

VpMaterial* ClaimMaterial(VpMaterial* material, void* data) {
    auto* claim = static_cast<Claim*>(data);
    AssignEnvironmentMap(material, claim->frame, claim->owner);
    return material;
}

VpAtomic* ClaimAtomic(VpAtomic* atomic, void* data) {
    if (atomic->geometry) VpGeometryEachMaterial(atomic->geometry, ClaimMaterial, data);
    return atomic;
}

// Rotation about x, then y, then z.
void RotateXYZ(VxMatrix* m, const float degrees[3]) {
    const VxV3d axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // The first rotation replaces the matrix, so old angles do not add up when the set-up runs
    // again; the other two are applied after it.
    VxMatrixRotate(m, &axes[0], degrees[0], vxCOMBINEREPLACE);
    VxMatrixRotate(m, &axes[1], degrees[1], vxCOMBINEPOSTCONCAT);
    VxMatrixRotate(m, &axes[2], degrees[2], vxCOMBINEPOSTCONCAT);
}

}  // namespace

CFXBaseEnvironmentMap::~CFXBaseEnvironmentMap() {
    // The walk needs the reference list, so the list is cleared only afterwards. The null owner
    // means no new reference is added on the way.
    ForEachMaterial(
        [](VpMaterial* material, void*) -> void* {
            AssignEnvironmentMap(material, DefaultEnvironmentMapFrame(), nullptr);
            return material;
        },
        nullptr);
    ClearMaterialReferences();
}

// A material can be referenced more than once, for instance when two named objects share it, so
// references are removed until none is left to a material about to vanish.
void CFXBaseEnvironmentMap::OnMaterialDestroy(VpMaterial* material) {
    while (ReferenceCount(material) > 0) RemoveMaterialReference(material);
}

CFXEnvironmentMap::CFXEnvironmentMap() {
    frame = VxFrameCreate();
    if (frame) VxFrameSetIdentity(frame);
    VxMatrixSetIdentity(&rotation);
    rotation.flags = vxMATRIXINTERNALIDENTITY | vxMATRIXTYPEORTHONORMAL;
    LinkMsg(iMsgDoRender, "VxCamera*", 0x8000);
}

CFXEnvironmentMap::~CFXEnvironmentMap() {
    UnlinkMsg(iMsgDoRender);
    if (frame) VxFrameDestroy(frame);
}

// Brings the frame to the starting state of the current mode. In mode 2 the step angles go into
// the separate rotation matrix and the frame restarts from identity; in mode 3 the angles go
// straight into the frame's matrix, which must then be marked dirty. Mode 1 has nothing to
// prepare, as the next render copies the camera.
void CFXEnvironmentMap::SetUpFrame() {
    if (!frame) return;
    switch (mode) {
    case 2:
        RotateXYZ(&rotation, steps);
        VxFrameSetIdentity(frame);
        break;
    case 0: VxFrameSetIdentity(frame); break;
    case 3:
        RotateXYZ(&frame->modelling, angles);
        VxFrameMarkDirty(frame);
        break;
    default: break;
    }
    VxFrameOrthoNormalize(frame);
}

void CFXEnvironmentMap::HandleAttributes(const CAttributePacket& packet) {
    for (CAttributeIterator it(packet, "CFXEnvironmentMap"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        const uint32_t id = c.GetCommandId();
        if (c.DataSize() >= 4) {
            float value;
            std::memcpy(&value, c.GetData(), 4);
            if (id == 0)
                mode = c.GetWord();
            else if (id >= 1 && id <= 3)
                angles[id - 1] = value;
            else if (id >= 4 && id <= 6)
                steps[id - 4] = value;
        }
        // Run after each command, so mode and angles may come in either order: angles sent before
        // mode 3 are stored and take effect when the mode arrives.
        SetUpFrame();
    }
    Claim claim{frame, this};
    for (CAttributeIterator it(packet, "CSystemCommands"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.GetCommandId() != kSysResourceId || c.DataSize() == 0) continue;
        const char* type = nullptr;
        void* data = FindResourceById(c.GetString(), &type, nullptr, nullptr);
        if (!data || !type) continue;
        if (std::strcmp(type, "vxID_ATOMIC") == 0)
            ClaimAtomic(static_cast<VpAtomic*>(data), &claim);
        else if (std::strcmp(type, "vxID_CLUMP") == 0)
            VpClumpEachAtomic(static_cast<VpClump*>(data), ClaimAtomic, &claim);
        else if (std::strcmp(type, "vxID_WORLD") == 0)
            VpWorldEachMaterial(static_cast<VpWorld*>(data), ClaimMaterial, &claim);
    }
}

void CFXEnvironmentMap::HandleEvents(const CMsg& msg) {
    if (msg.id != iMsgDoRender.node || !frame) return;
    if (mode == 1) {
        auto* camera = msg.data ? FromAddr<VxCamera>(msg.data) : nullptr;
        VxFrame* cameraFrame = camera ? VxCameraGetFrame(camera) : nullptr;
        if (cameraFrame) {
            // Writing the matrix directly bypasses the frame functions, so the engine learns of
            // the change only through the dirty mark.
            frame->modelling = cameraFrame->modelling;
            VxFrameMarkDirty(frame);
        }
    } else if (mode == 2) {
        VxMatrixClassify(&rotation, nullptr);
        VxFrameTransform(frame, &rotation, vxCOMBINEPOSTCONCAT);
        // Repeated multiplication lets rounding errors skew the matrix. The counter passes 128 on
        // the 129th render, when the axes are made orthonormal again and the count restarts.
        if (++counter > 128) {
            VxFrameOrthoNormalize(frame);
            counter = 0;
        }
    }
}

}  // namespace VXS::FX
