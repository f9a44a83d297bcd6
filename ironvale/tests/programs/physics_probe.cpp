// ironvale_physics_probe: ironvale with two test behaviours that fire at the
// level's physics objects the way the weapons do, after a delay:
//   "TestBlast"  command 0 (f32) the delay in seconds of running ticks,
//                1 (3 x f32) the centre, 2 (f32) the radius, 3 (u32) the
//                weapon id, 4 (f32) the weapon's damage
//   "TestShot"   command 0 (f32) the delay, 1 (3 x f32) the segment's
//                start, 2 (3 x f32) its end, 3 (u32) the weapon id, 4 (f32)
//                the weapon's damage
// Each fires once. A blast is sent live as "BulletExplosion" (its targets
// apply it themselves); a shot is sent live as "BulletCollision" and its hit
// applied to the object left in CollisionHit, as the bullet system does. The
// damage is written into the weapon table's row of the weapon id (an id
// outside the table fires nothing). Each says what it did on the console:
//   "TestBlast 1.00: sent", "TestShot 2.00 from (0.0, 1.5, 0.0): hit at
//   0.4625" or "...: no hit" (the delay, the segment's start, the fraction
//   of the segment where the nearest object was hit).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "attribute.h"
#include "bullet/bulletevents.h"
#include "classfactory.h"
#include "vxssystem.h"
#include "fysx/queries.h"
#include "weapons/weapons.h"
#include "startup/sky/sky.h"
#include "syscommands.h"
#include "vxsmsg.h"

namespace {

float ProbeWordAsFloat(uint32_t w) {
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}

// A command's first `n` floats; false when it holds fewer.
bool ProbeFloats(const VXS::CAttributeCommand& c, float* out, size_t n) {
    if (c.DataSize() < n * sizeof(float)) return false;
    std::memcpy(out, c.GetData(), n * sizeof(float));
    return true;
}

// The common part: the packet's timing and weapon, and the running tick
// that counts the delay down.
class ProbeShooter : public VXS::CSystemCommands, public VXS::CAttributeHandler, public VXS::CEventHandler {
public:
    ~ProbeShooter() override { UnlinkMsg(VXS::iMsgRunningTick); }

    void HandleAttributes(const VXS::CAttributePacket& packet) override {
        for (VXS::CAttributeIterator it(packet, className); !it.IsFinished(); it.Next()) {
            const VXS::CAttributeCommand& c = it.GetCommand();
            float v[3];
            switch (c.GetCommandId()) {
            case 0:
                if (ProbeFloats(c, v, 1)) delay = v[0];
                break;
            case 1:
                if (ProbeFloats(c, v, 3)) first = {v[0], v[1], v[2]};
                break;
            case 2:
                // A shot's end, or a blast's radius alone.
                if (ProbeFloats(c, v, 3))
                    second = {v[0], v[1], v[2]};
                else if (ProbeFloats(c, v, 1))
                    second = {v[0], 0, 0};
                break;
            case 3:
                if (c.DataSize() >= 4) weapon = int32_t(c.GetWord());
                break;
            case 4:
                if (c.DataSize() >= 4) damage = ProbeWordAsFloat(c.GetWord());
                break;
            default: break;
            }
        }
    }

    void HandleEvents(const VXS::CMsg& msg) override {
        if (fired || msg.id == nullptr || msg.id != VXS::iMsgRunningTick.node) return;
        elapsed += frameTime;
        if (elapsed < delay) return;
        fired = true;
        if (!VXS::MG::Weapons::IsValidWeaponId(weapon)) return;
        VXS::MG::Weapons::GetWeaponProperties(weapon)->damage = damage;
        Fire();
    }

protected:
    explicit ProbeShooter(const char* name) : className(name) {
        enabled = 1;
        LinkMsg(VXS::iMsgRunningTick, nullptr, 0x8000);
    }

    virtual void Fire() = 0;
    float Delay() const { return delay; }

    VxV3d first{0, 0, 0};   // blast centre, shot start
    VxV3d second{0, 0, 0};  // blast radius in x, shot end
    int32_t weapon = 0;

private:
    const char* className;
    float delay = 0.0f;
    float damage = 0.0f;
    float elapsed = 0.0f;
    bool fired = false;
};

class TestBlast final : public ProbeShooter {
public:
    explicit TestBlast(const VXS::CAttributePacket&) : ProbeShooter("TestBlast") {}

private:
    void Fire() override {
        BulletEvent e{};
        e.start = first;
        e.end = second;
        e.kind = kBulletBlast;
        e.apply = 1;
        e.isBlast = 1;
        e.blastWeapon = weapon;
        VXS::fysx::ResetCollisionHit();
        SendGameEvent(BulletExplosionEventId(), &e);
        std::printf("TestBlast %.2f: sent\n", double(Delay()));
    }
};

class TestShot final : public ProbeShooter {
public:
    explicit TestShot(const VXS::CAttributePacket&) : ProbeShooter("TestShot") {}

private:
    void Fire() override {
        BulletEvent e{};
        e.start = first;
        e.end = second;
        e.kind = kBulletSegment;
        e.apply = 1;
        e.direction = {second.x - first.x, second.y - first.y, second.z - first.z};
        e.length = std::sqrt(e.direction.x * e.direction.x + e.direction.y * e.direction.y +
                             e.direction.z * e.direction.z);
        VXS::fysx::ResetCollisionHit();
        SendGameEvent(BulletCollisionEventId(), &e);
        if (VXS::fysx::CollisionHit.object == nullptr ||
            !(VXS::fysx::CollisionHit.distance < VXS::fysx::kNoHitDistance)) {
            std::printf("TestShot %.2f from (%.1f, %.1f, %.1f): no hit\n", double(Delay()), double(first.x),
                        double(first.y), double(first.z));
            return;
        }
        const float f = VXS::fysx::CollisionHit.distance;
        std::printf("TestShot %.2f from (%.1f, %.1f, %.1f): hit at %.4f\n", double(Delay()), double(first.x),
                    double(first.y), double(first.z), double(f));
        const VxV3d point{first.x + e.direction.x * f, first.y + e.direction.y * f,
                          first.z + e.direction.z * f};
        static_cast<bulletHittable*>(VXS::fysx::CollisionHit.object)
            ->OnBulletHit(&point, &first, &e.direction, weapon);
    }
};

template <typename T>
VXS::CAttributeHandler* CreateProbeShooter(const VXS::CAttributePacket& packet) {
    return new T(packet);
}

const VXS::CClassRegistrar testBlastRegistrar("TestBlast", CreateProbeShooter<TestBlast>);
const VXS::CClassRegistrar testShotRegistrar("TestShot", CreateProbeShooter<TestShot>);

}  // namespace

int main(int argc, char** argv) { return SkyMain(argc, argv); }
