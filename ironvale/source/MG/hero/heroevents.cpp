// The hero's side of the outside world: the framework's messages that drive
// it, the game events it subscribes to, the damage shots and blasts do to
// it, the knock-back of a melee blow and the dying state, which plays the
// death, switches the screen off and restarts the level at its checkpoint.
#include <cmath>

#include "Loader/levelloader.h"
#include "animblend/animblend.h"
#include "animblend/heroanimtable.h"
#include "fysx/queries.h"
#include "gamehooks.h"
#include "fysx/surfaces.h"
#include "hero/heroaim.h"
#include "hero/heroaimcontrol.h"
#include "ObrexWorld/visbox.h"
#include "hero/hero.h"
#include "hero/heromotion.h"
#include "menu/menumanager.h"
#include "plugin/hanim/vphanim.h"
#include "soundapi.h"
#include "soundstream.h"
#include "enemy/enemy1.h"
#include "part/hitparticles.h"
#include "weapons/weapons.h"
#include "vxframe.h"
#include "vxs_utils/screenefx.h"
#include "vxssystem.h"
#include "bullet/bulletevents.h"
#include "shadow/shadow.h"

namespace VXS::hero {

namespace {

// The screen's switch-off when the hero dies.
constexpr float kTvOutAmplitude = 0.04f;
constexpr float kTvOutFlickerPeriod = 0.4f;
constexpr float kTvOutDuration = 4.0f;
// The row of HeroJointTable the blasts push the hero from.
constexpr int kHeroSpineRow = 12;

GEventId EventsIdOf(const char* name) { return GameEventIdFromName(name); }

// The world position of the hero's spine; the root when the skeleton does
// not have it.
VxV3d HeroEventsSpinePoint(const hero& h) {
    VxV3d p;
    h.HeroRootPosition(&p);
    if (const VxMatrix* spine = HeroJointMatrix(&h, kHeroSpineRow)) p = spine->pos;
    return p;
}

// The death animation's progress: its time over its duration, 0 while the
// blender cross-fades into it.
float HeroEventsDeathProgress(const hero& h) {
    return h.animBlender && !h.animBlender->IsBlending() ? HeroAnimProgress(&h) : 0;
}

}  // namespace

void hero::HandleEvents(const CMsg& msg) {
    if (msg.id == nullptr) return;
    if (msg.id == iMsgPausedTick.node) {
        HeroReadPad(this, 0, 0);
    } else if (msg.id == iMsgRunningTick.node) {
        HeroReadPad(this, 0, 0);
        frameDt = frameTime;
        frameScale = frameDt * 60;
        // The hero casts its shadow from its first running tick.
        if (!shadow && clump) shadow = new VXS::shadow::CShadow(clump, kHeroShadowRadius);
        if (weaponBusyTime > 0) weaponBusyTime -= frameDt;
        HeroUpdate();
        UpdateVisBoxes(HeroFramePosition);
    } else if (msg.id == msgIds[kMsgHealthPacAcquired].node) {
        // The sender reads back whether the pickup was of a known kind.
        const int32_t* kind = FromAddr<const int32_t>(msg.data);
        const int32_t known = kind ? HeroPrintPickupText(*kind) : 0;
        const_cast<CMsg&>(msg).data = static_cast<uint32_t>(known);
    } else if (msg.id == Startup::MG::AfterLevelLoad.node) {
        HeroAfterLevelLoad();
    }
}

void hero::HandleEvent(GEventId id, void* data) {
    if (id == 0) return;
    if (id == BulletCollisionEventId()) {
        auto* shot = static_cast<BulletEvent*>(data);
        if (!shot || shot->shooter == this || shot->shooter == static_cast<bulletHittable*>(this)) return;
        const int32_t r = HeroTestBullet(shot);
        if (r == kBulletHit) {
            // The bullet system calls OnBulletHit on the nearest object hit.
            VXS::fysx::CollisionHit.surface = {0, VXS::fysx::kSurfaceShotRefracted};
            VXS::fysx::CollisionHit.object = static_cast<bulletHittable*>(this);
        } else if (r == kBulletNearMiss) {
            VxV3d root;
            HeroRootPosition(&root);
            HeroMarkNearMiss(*shot, root);
        }
    } else if (id == BulletExplosionEventId()) {
        auto* shot = static_cast<BulletEvent*>(data);
        if (!shot) return;
        const int32_t r = BulletTestCharacter(shot, &proxy);
        const bool exposed = r == kBulletHit && proxy.IsExposedToPoint(&shot->start, shot->BlastRadius());
        if (HeroResolveBlast(*shot, r, exposed) != HeroBlastOutcome::kDamaged) return;
        const VxV3d aim = HeroEventsSpinePoint(*this);
        VxV3d push{aim.x - shot->start.x, aim.y - shot->start.y, aim.z - shot->start.z};
        const float length = std::sqrt(push.x * push.x + push.y * push.y + push.z * push.z);
        if (length > 0) push = {push.x / length * 100, push.y / length * 100, push.z / length * 100};
        const VxV3d centre = shot->start;
        OnBulletHit(&aim, &centre, &push, shot->blastWeapon);
    } else if (id == EventsIdOf("r_step") || id == EventsIdOf("l_step")) {
        auto* frame = static_cast<VxFrame*>(data);
        if (!frame) return;
        const VxV3d at = VxFrameGetLTM(frame)->pos;
        VXS::Sound::PlayByIndexWithProperty(id == EventsIdOf("r_step") ? sndFootstepR : sndFootstepL, &at, 4,
                                            0, 1.0f);
        float particles[6] = {at.x, at.y, at.z, 0, 1, 0};
        SendGameEvent(HeroGameEventIds[kEvFootStepParticles], particles);
    } else if (id == EventsIdOf("iMsgEndOfLevel")) {
        if (EndOfLevelTimer <= 0) {
            MenuDisable();
            EndOfLevelTimer = 3.0f;
        }
        inputEnabled = 0;
    }
}

int32_t hero::HeroTestBullet(BulletEvent* shot) {
    int32_t r = BulletTestCharacter(shot, &proxy);
    if (r == kBulletHit && VXS::fysx::CollisionHit.nodeId != 0 && HeroIsBlindFiring()) {
        // While blind-firing from cover only the trunk can be hit.
        int32_t row = -1;
        for (int i = 0; i < kHeroJointCount && row < 0; ++i)
            if (boneIds[i] == VXS::fysx::CollisionHit.nodeId) row = i;
        if (HeroJointHiddenWhileBlindFiring(row)) r = kBulletNearMiss;
    }
    return r;
}

void hero::OnBulletHit(const VxV3d* point, const VxV3d*, const VxV3d* vector, int32_t weaponId) {
    SpawnHitParticles(point, vector, 16);
    if (health <= 0) return;  // already dying
    if (scoped) SendGameEvent(EventsIdOf("SniperScopePainEfx"), nullptr);
    const bool dead = HeroTakeDamage({health, healthToRecover, recoverDelay, recoverDelayFull},
                                     VXS::MG::Weapons::GetWeaponDamageAt(weaponId, -1.0f), invulnerable != 0);
    HeroVibrateSmall(this, 0, 0, 255, 0.2f);
    if (!dead) return;
    HeroClearRecovery();
    if (scoped) HeroScopeOff(this);
    state = kHeroDying;
    SendGameEvent(EventsIdOf("HeroIsDead"), nullptr);
    tvOutStage = 0;
    if (heldWeapon && heldWeapon->IsCarried()) heldWeapon->Drop();
}

void hero::HeroApplyKnockback(VxV3d* direction, int32_t melee) {
    direction->y += 0.02f;
    if (melee == 0) {
        velocity = {velocity.x + 250 * direction->x, velocity.y + 250 * direction->y,
                    velocity.z + 250 * direction->z};
        return;
    }
    VxV3d root;
    HeroRootPosition(&root);
    VXS::Sound::PlayByIndexWithProperty(sndGunbutt, &root, 3, 0, 1.0f);
    if ((state == kHeroIdle || state == kHeroNormal || state == kHeroCrouching) && !HeroAnimLocked())
        HeroSwitchAnim(HeroAnimId("H215_hit_back"), 1.0f);
}

void hero::HeroDying() {
    MenuDisable();
    accel = {0, 0, 0};
    dragXZ = 0.5f;
    dragY = 1.0f;
    airGap = HeroMoveAndCollide(this);
    HeroCommitRootFrame();
    if (animBlender) animBlender->Update(nullptr, nullptr, frameDt * HeroAnimSpeed(HeroEffectiveAnim()));

    const int32_t fallDeath = HeroAnimId("H196_S2DIE_F45RIGHT");
    const int32_t spinDeath = HeroAnimId("H217_spin_death");
    const int32_t playing = HeroEffectiveAnim();
    if (playing != fallDeath && playing != spinDeath) {
        if (!HeroAnimLocked()) HeroSwitchAnim(spinDeath, 1.0f);
        return;
    }
    // The music goes before the screen does; the stop waits until the
    // stream has stopped.
    if (VXS::Sound::SoundStream* stream = VXS::Sound::SoundStream::Current()) stream->StopStream();

    switch (HeroDeathProgress(HeroEventsDeathProgress(*this), HeroAnimEnded(), tvOutStage)) {
    case HeroDeathStep::kWait: break;
    case HeroDeathStep::kStartTvOut:
        ScreenEfxStartTvOut(HeroTvOutDone, &tvOutStage, kTvOutAmplitude, kTvOutFlickerPeriod, kTvOutDuration);
        break;
    case HeroDeathStep::kRestart: {
        VXS::CLevelLoader::GetInstance()->RequestRestart();
        health = maxHealth;
        float bar[2] = {1.0f, 0.0f};
        SendGameEvent(HeroGameEventIds[kEvSetHealthBar], bar);
        VXS::enemy::enemiesKilled = 0;
        if (animBlender) animBlender->Update(nullptr, nullptr, 0);
        HeroCommitRootFrame();
        state = kHeroNormal;
        SendGameEvent(EventsIdOf("CameraShakeOff"), nullptr);
        break;
    }
    }
}

}  // namespace VXS::hero
