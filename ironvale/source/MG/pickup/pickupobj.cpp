/*
 * Runs a model that falls under gravity, comes to rest on the world's triangles and sends a
 * message while the hero is near. Each running tick calls Update with a fixed step, which moves
 * the clump's frame, has SettleOnGround correct the position, and then tests the hero's distance.
 * `height` links one tick to the next: SettleOnGround returns it, and 0 means resting, so the next
 * Update skips the movement.
 */
#include "pickup/pickupobj.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "classfactory.h"
#include "error/fatalerror.h"
#include "fysx/worldcollision.h"
#include "hero/hero.h"
#include "ps2/addr.h"
#include "vxssystem.h"
#include "vpclump.h"
#include "vpworld.h"
#include "vxframe.h"

namespace VXS::pickupobj {

namespace {

constexpr const char* kPickupObjFile = "pickupobj";
constexpr uint16_t kPickupObjTickPriority = 0x8000;
// The hero is near within range factor x this.
constexpr float kPickupObjRangeScale = 10.0f;

CAttributeHandler* CreatePickupObj(const CAttributePacket& packet) { return new pickupobj(packet); }
const CClassRegistrar pickupObjRegistrar("pickupobj", CreatePickupObj);

}  // namespace

// Returns the height above the ground, or 0 after placing the position on it. Without a world or a
// ground hit, the step is undone: the old position comes back and the height passed in is
// returned, so a falling object still counts as falling.
float SettleOnGround(VxV3d* position, const VxV3d& old, VxV3d* velocity, float radius, float dt,
                     float height) {
    VpWorld* world = fysx::GetCollisionWorld();
    if (!world) {
        *position = old;
        return height;
    }
    const auto& box = world->boundingBox;
    position->x = std::clamp(position->x, box.inf.x, box.sup.x);
    position->z = std::clamp(position->z, box.inf.z, box.sup.z);
    // Moves the position out of what it touches.
    fysx::ResolveSphereCollision(position, velocity, radius);
    // Built after the collision step, which may have shifted x and z, so the probe runs straight
    // down from the corrected position to the bottom of the world box.
    VxV3d ground{position->x, box.inf.y, position->z};
    if (!fysx::ClipLineToWorldTriangles(nullptr, position, &ground)) {
        *position = old;
        return height;
    }
    const float h = position->y - ground.y;
    // The limit is the distance gravity adds within one step. With a gravity of -10 and a step of
    // 0.1 it would be 0.1, so anything closer to the ground than that is snapped onto it.
    if (h < -kPickupObjGravity * dt * dt) {
        position->y = ground.y;
        return 0;
    }
    return h;
}

pickupobj::pickupobj(const CAttributePacket& packet) {
    clump = CreateClumpFromPacket(packet, this);
    if (!clump) FatalError(kPickupObjFile, 56, "Failed to create atomic");
    RegisterMsg(acquired, "iMsgHealthPacAcquired", nullptr);
    LinkMsg(iMsgRunningTick, nullptr, kPickupObjTickPriority);
}

pickupobj::~pickupobj() {
    // The tick is unlinked before the message is unregistered, in the reverse order of the
    // constructor.
    UnlinkMsg(iMsgRunningTick);
    UnRegisterMsg(acquired);
    DestroyClumpAndClear(clump);
}

void pickupobj::HandleAttributes(const CAttributePacket& packet) {
    if (clump) HandleSystemCommands(clump, packet);
    for (CAttributeIterator it(packet, "pickupobj"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.DataSize() < 4) continue;
        const uint32_t word = c.GetWord();
        if (c.GetCommandId() == 0) {
            packType = int32_t(word);
        } else if (c.GetCommandId() == 1) {
            float real;
            std::memcpy(&real, &word, sizeof real);
            rangeFactor = real;
        }
    }
}

void pickupobj::HandleEvents(const CMsg& msg) {
    if (msg.id == iMsgRunningTick.node) Update(kPickupObjStep);
}

void pickupobj::Update(float dt) {
    VxFrame* frame = VpClumpGetFrame(clump);
    VxV3d& pos = frame->modelling.pos;
    const VxV3d old = pos;
    stepTime = dt;
    if (height != 0) {
        velocity.y += kPickupObjGravity * dt;
        pos.x += velocity.x * dt;
        pos.y += velocity.y * dt;
        pos.z += velocity.z * dt;
    }
    // Also runs while the object is resting, so if the ground below is gone a nonzero height comes
    // back and the fall starts again.
    height = SettleOnGround(&pos, old, &velocity, kPickupObjRadius, dt, height);
    // `pos` refers directly into the frame's matrix, so both the matrix and the frame have to be
    // marked as changed by hand.
    VxMatrixMarkChanged(&frame->modelling);
    VxFrameMarkDirty(frame);
    VxV3d heroAt;
    hero::GetHeroFramePosition(&heroAt);
    // A range factor of 0.5 reaches 5 units; 0 or less never sends. The message goes out again on
    // each tick the hero stays in range, and it carries the address of `packType`, not a copy.
    const float dx = heroAt.x - pos.x, dy = heroAt.y - pos.y, dz = heroAt.z - pos.z;
    if (std::sqrt(dx * dx + dy * dy + dz * dz) / kPickupObjRangeScale < rangeFactor && acquired.node)
        SendMsg(CMsg(acquired, ToAddr(&packType)));
}

}  // namespace VXS::pickupobj
