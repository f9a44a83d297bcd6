/*
 * Turns an attribute packet into a wrapper around one scene resource, and forwards later packets
 * or render messages to it. CreateEntity picks the wrapper by the resource's type string. The
 * atomic and clump wrappers own what they hold and destroy it with themselves. The world wrapper
 * destroys nothing: it publishes its world through the shared worldSlots[0] and currentWorld, and
 * draws it when iMsgDoRender brings a camera.
 */
#include "entity.h"

#include <cmath>
#include <cstring>

#include "MG/vxs_utils/skeleton.h"
#include "ResourceManager/resource.h"
#include "classfactory.h"
#include "pluginslots.h"
#include "ps2/addr.h"
#include "startup/sky/sky.h"
#include "syscommands.h"
#include "vpclump.h"
#include "vpworld.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxssystem.h"

namespace VXS::Generic {

namespace {

const CClassRegistrar registrar("CEntity", CreateEntity);

}  // namespace

CVpAtomicEntity::~CVpAtomicEntity() { DestroyAtomic(atomic); }

void CVpAtomicEntity::HandleAttributes(const CAttributePacket& packet) {
    if (atomic) CSystemCommands::HandleAtomicSystemCommands(atomic, packet);
}

CVpClumpEntity::~CVpClumpEntity() { DestroyClump(clump); }

void CVpClumpEntity::HandleAttributes(const CAttributePacket& packet) {
    if (clump) CSystemCommands::HandleSystemCommands(clump, packet);
}

CVpWorldEntity::CVpWorldEntity(VpWorld* world) : world(world) {
    if (world) {
        worldSlots[0] = world;
        currentWorld = world;
        LinkMsg(iMsgDoRender, "VxCamera*", 0x8000);
    } else {
        // Deletion is queued because the constructor is still running and CreateEntity still
        // returns this pointer to its caller.
        QueueDelete();
    }
}

CVpWorldEntity::~CVpWorldEntity() {
    // Slot 0 may already hold the world of a later entity; the comparison keeps this destructor
    // from clearing that one.
    if (world && worldSlots[0] == world) {
        worldSlots[0] = nullptr;
        currentWorld = nullptr;
    }
    UnlinkMsg(iMsgDoRender);
}

void CVpWorldEntity::HandleEvents(const CMsg& msg) {
    if (msg.id != iMsgDoRender.node || msg.data == 0 || !world) return;
    auto* camera = FromAddr<VxCamera>(msg.data);
    const VxV3d& sup = world->boundingBox.sup;
    const VxV3d& inf = world->boundingBox.inf;
    const float dx = sup.x - inf.x, dy = sup.y - inf.y, dz = sup.z - inf.z;
    // The far plane lies at one and a half box diagonals: a box of 30 by 40 by 0 has a diagonal of
    // 50 and gives 75.
    VxCameraSetFarClipPlane(camera, 1.5f * std::sqrt(dx * dx + dy * dy + dz * dz));
    // The world is attached to the camera for this one render, and detached below even when the
    // update could not begin.
    VpWorldAddCamera(world, camera);
    VxRGBA clear{0, 0, 128, 255};
    VxCameraClear(camera, &clear, vxCAMERACLEARIMAGE | vxCAMERACLEARZ);
    if (VxFrame* frame = VxCameraGetFrame(camera)) frame->modelling.flags = 3;
    if (VxCameraBeginUpdate(camera)) {
        VpWorldRender(world);
        VxCameraEndUpdate(camera);
    }
    VpWorldRemoveCamera(world, camera);
}

CAttributeHandler* CreateEntity(const CAttributePacket& packet) {
    const char* id = CSystemCommands::GetResourceId(packet);
    if (!id) return nullptr;
    const char* type = nullptr;
    FindResourceById(id, &type, nullptr, nullptr);
    if (!type) return nullptr;
    if (std::strcmp(type, "vxID_ATOMIC") == 0) {
        auto* entity = new CVpAtomicEntity;
        VpAtomic* atomic = CreateAtomicFromPacket(packet, nullptr);
        if (atomic != entity->atomic) {
            DestroyAtomic(entity->atomic);
            entity->atomic = atomic;
        }
        return entity;
    }
    if (std::strcmp(type, "vxID_CLUMP") == 0) {
        auto* entity = new CVpClumpEntity;
        VpClump* clump = CreateClumpFromPacket(packet, nullptr);
        if (clump != entity->clump) {
            DestroyClump(entity->clump);
            entity->clump = clump;
        }
        if (entity->clump) BindClumpHierarchy(entity->clump);
        return entity;
    }
    if (std::strcmp(type, "vxID_WORLD") == 0) {
        auto* world = static_cast<VpWorld*>(CSystemCommands::FindResourceByType(packet, "vxID_WORLD"));
        // CEntity is the second base, so the pointer is converted to that part of the object
        // before it is returned.
        return static_cast<CEntity*>(new CVpWorldEntity(world));
    }
    return nullptr;
}

}  // namespace VXS::Generic
