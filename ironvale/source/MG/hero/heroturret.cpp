// The hero at a mounted gun (see heroturret.h).
#include "hero/heroturret.h"

#include <algorithm>
#include <cmath>

#include "animblend/animblend.h"
#include "hero/hero.h"
#include "hero/heroaimcontrol.h"
#include "hero/herocamera.h"
#include "hero/heromotion.h"
#include "hero/heroprobe.h"
#include "hero/heroweapon.h"
#include "weapons/stationaryuse.h"

namespace VXS::hero {

using VXS::MG::Weapons::CStationaryWeaponUse;

const HeroTurretAnims HeroMinigunAnims{217, 218, 219, 0.5235988f};
const HeroTurretAnims HeroMountedGunAnims{220, 221, 222, 0.05235988f};

namespace {

// The body turns 2 degrees per 1/60 s.
constexpr float kTurretTurnStep = 2 * 0.017453292f;
// A turn within 0.1 degree of its target has arrived.
constexpr float kTurretArrived = 0.0017453294f;
// The hero mans a gun whose user position is within this of its feet.
constexpr float kTurretMountRange = 10.0f;

// The body's turn toward `target` by the animation `a`.
void TurretTurn(hero* h, const HeroTurretAnims& anims, int32_t a, float target) {
    const float d = HeroWrapAngle(target - h->yaw);
    const float step = kTurretTurnStep * h->frameScale;
    if (a == anims.turnLeft || a == anims.turnRight) {
        const bool left = a == anims.turnLeft;
        // A target on the other side, or nearer than a step, is taken at
        // once; the animation plays on until it ends there.
        const float s = left ? std::max(d, -step) : std::min(d, step);
        h->yaw += s;
        const float rest = d - s;
        if (left ? rest >= 0 : rest <= 0) h->yaw = target;
        if (std::fabs(rest) <= kTurretArrived && h->HeroAnimEnded()) h->HeroSwitchAnim(anims.idle, 1.0f);
        h->yaw = HeroWrapAngle(h->yaw);
    } else if (a == anims.idle) {
        if (std::fabs(d) <= anims.deadZone || !h->animBlender || h->HeroAnimLocked()) return;
        h->animBlender->SwitchTo(d > 0 ? anims.turnRight : anims.turnLeft);
        h->animRate = 1.0f;
    } else {
        h->HeroSwitchAnim(anims.idle, 1.0f);
    }
}

void TurretControl(hero* h, const HeroTurretAnims& anims) {
    CStationaryWeaponUse* w = HeroHeldStationaryWeapon(h);
    VxMatrix* root = h->HeroRootMatrix();
    if (!w || !root) return;
    // 1. The hero keeps its height; the gun's position.
    const float height = root->pos.y;
    const VxV3d g = *w->GetPosition();
    h->animRate = 1.0f;
    // 2. The stick aims the gun.
    float yawDifference = 0, yaw = 0, pitch = 0;
    w->AimByStick(&yawDifference, &yaw, &pitch, HeroAimYaw(h), HeroAimPitch(h));
    // 3. The camera orbits the gun.
    yaw = HeroWrapAngle(yaw);
    const float c = std::cos(pitch);
    HeroAimCamera(h, &g, 0, pitch + h->viewOffsets[2], yaw, w->GetCameraDistance() * 10,
                  w->GetCameraHeight() * c * c + 0.1f);
    // 4. The gun's parts face the aim point; the body's target.
    const float target = w->FaceUser(&h->aimTarget[0]) + w->GetYawOffset();
    h->aimYaw = yaw;
    h->aimPitch = pitch;
    // 5. The body turns.
    TurretTurn(h, anims, h->HeroCurrentAnim(), target);
    // 6. Behind the gun at the body's yaw.
    const float s = std::sin(h->yaw), k = std::cos(h->yaw);
    root->right = {k, 0, -s};
    root->up = {0, 1, 0};
    root->at = {s, 0, k};
    const float back = w->GetUserDistance();
    root->pos = {g.x - back * s, height, g.z - back * k};
    // 7. On the ground under the stand point: half way up out of it, at
    // once down onto it.
    fysx::TriangleSurface surface{};
    const float ground = HeroFindGround(root, &surface, 1.0f, -100.0f, 10.0f);
    HeroSetShadowLevel(h, surface.flags);
    root->pos.y += ground > 0 ? ground / 2 : ground;
    // 8.
    h->HeroCommitRootFrame();
    if (h->animBlender)
        h->animBlender->Update(nullptr, nullptr,
                               h->frameDt * h->animRate * HeroAnimSpeed(h->HeroEffectiveAnim()));
    HeroRunPosePass(h);
}

}  // namespace

CStationaryWeaponUse* HeroHeldStationaryWeapon(const hero* h) {
    return dynamic_cast<CStationaryWeaponUse*>(h->heldWeapon);
}

float HeroMountStationaryWeapon(hero* h, CStationaryWeaponUse* weapon) {
    if (h->heldWeapon) h->heldWeapon->RemoveFromWorld();
    h->heldWeapon = weapon->GetWeaponInstance();
    return weapon->SetYaw(h->yaw);
}

void HeroDismountStationaryWeapon(hero* h) {
    if (CStationaryWeaponUse* w = HeroHeldStationaryWeapon(h)) w->DropAsPickup();
    h->heldWeapon = h->weaponSlots[h->currentWeaponSlot].instance;
    if (h->heldWeapon) h->heldWeapon->AddToWorld();
}

bool HeroTryMountStationaryWeapon(hero* h) {
    VxV3d root;
    h->HeroRootPosition(&root);
    CStationaryWeaponUse* w = CStationaryWeaponUse::FindNearest(h, &root, kTurretMountRange);
    if (!w || !w->SetUser(h)) return false;
    HeroMountStationaryWeapon(h, w);
    h->state = kHeroUsingStationaryWeapon;
    if (w->GetWeaponInstance()->GetWeaponId() == kHeroMountedGunId) {
        float yawDifference = 0;
        w->AimByStick(&yawDifference, &h->aimYaw, &h->aimPitch, 0, 0);
        h->yaw = h->aimYaw + w->GetYawOffset();
    }
    return true;
}

void HeroControlMinigun(hero* h) { TurretControl(h, HeroMinigunAnims); }
void HeroControlMountedGun(hero* h) { TurretControl(h, HeroMountedGunAnims); }

void hero::HeroUsingStationaryWeapon() {
    const int32_t id = heldWeapon ? heldWeapon->GetWeaponId() : -1;
    if (id == kHeroMinigunId)
        HeroControlMinigun(this);
    else if (id == kHeroMountedGunId)
        HeroControlMountedGun(this);
    if (useAction == kUseOnMountedWeapon) {
        HeroDismountStationaryWeapon(this);
        state = kHeroNormal;
        return;
    }
    state = HeroChooseState(state);
    // A dive off the gun leaves it free and the hand weapon in hand.
    if (state != kHeroUsingStationaryWeapon) HeroDismountStationaryWeapon(this);
}

}  // namespace VXS::hero
