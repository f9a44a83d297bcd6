// The hero's class: construction, destruction, attributes, registration and
// the small accessors other modules call.
#include "hero/hero.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "audiotoolkit.h"
#include "animblend/animblend.h"
#include "classfactory.h"
#include "shadow/shadow.h"
#include "plugin/hanim/vphanim.h"
#include "tool/anim/vtanim.h"
#include "gamehooks.h"
#include "hero/herocamera.h"
#include "maths/mgmaths.h"
#include "prefs/userpreference.h"
#include "vpclump.h"
#include "vxframe.h"
#include "vxs_utils/utils.h"
#include "vxs_utils/screenefx.h"
#include "vxssystem.h"
#include "bullet/bulletsystem.h"
#include "hooks/heroview.h"

namespace VXS::hero {

// Set only by a hero that has its clump, so the free accessors below need to test just this
// pointer.
hero* HeroInstance = nullptr;
// A copy of the hero's own bone ids, filled by the constructor, which lets HeroJointIndex work
// without a hero pointer.
uint32_t HeroJointIds[kHeroJointCount];
GEventId HeroGameEventIds[kHeroGameEventCount];

// The position in this list is the index into msgIds, so it must keep step with the kMsg
// constants.
const char* const HeroMsgNames[kHeroMsgCount] = {
    "iMsgPadRawData",        "iMsgVibrationOn",
    "iMsgVibrationOff",      "iMsgVibrationEnable",
    "iMsgVibrationDisable",  "iMsgVibrationPause",
    "iMsgVibrationUnpause",  "SET_SIMPLECAMERA",
    "iMsgHealthPacAcquired", "iMsgHeroTargeting",
    "MSG_CROSSHAIRDATA",     "iMsgSniperScopeOn",
    "iMsgSniperScopeOff",    "iMsgSearchCylindricalCover",
};

// The position is the event's index in HeroGameEventIds. Several names occur more than once, and
// each occurrence holds a place of its own: dropping a repeat would shift every later event.
const char* const HeroGameEventNames[kHeroGameEventCount] = {
    "setHealthBar",
    "setAmmoRounds",
    "setAmmoClips",
    "setHudWeaponType",
    "setGrenadeCount",
    "setGrenadeType",
    "HeroBashing",
    "FootStepParticles",
    "StandCoverActivated",
    "StandCoverPokeLeftAvailable",
    "StandCoverPokeLeftActivated",
    "StandCoverPokeLeftFired",
    "StandCoverBlindFireActivated",
    "StandCoverPokeRightAvailable",
    "StandCoverPokeRightActivated",
    "StandCoverPokeRightFired",
    "StandCoverBlindFireActivated",
    "PillarCoverActivated",
    "PillarCoverPokeLeftAvailable",
    "PillarCoverPokeLeftActivated",
    "PillarCoverPokeLeftFired",
    "PillarCoverBlindFireActivated",
    "PillarCoverPokeRightAvailable",
    "PillarCoverPokeRightActivated",
    "PillarCoverPokeRightFired",
    "PillarCoverBlindFireActivated",
    "CrouchCoverActivated",
    "CrouchCoverPokeLeftAvailable",
    "CrouchCoverPokeLeftActivated",
    "CrouchCoverPokeLeftFired",
    "CrouchCoverBlindFireActivated",
    "CrouchCoverBlindFireActivated",
    "CrouchCoverPopUpAvailable",
    "CrouchCoverPopUpActivated",
    "CrouchCoverPopUpFired",
    "CrouchCoverPokeRightAvailable",
    "CrouchCoverPokeRightActivated",
    "CrouchCoverPokeRightFired",
    "CrouchCoverBlindFireActivated",
    "CrouchCoverBlindFireActivated",
    "CrouchCoverPopUpAvailable",
    "CrouchCoverPopUpActivated",
    "CrouchCoverPopUpFired",
};

namespace {

constexpr uint16_t kHeroPriority = 0x8000;
// The row ids of HeroAnimTable serve as slot numbers, so they have to stay below this.
constexpr int kHeroBlenderSlots = 235;

// The subscriptions of the hero's animation keys and the level's end.
GEventId rStepEvent, lStepEvent, endOfLevelEvent, footStepParticlesEvent;

CAttributeHandler* CreateHeroEntity(const CAttributePacket& packet) { return HeroCreate(packet); }
const CClassRegistrar heroRegistrar("hero", CreateHeroEntity);

// Reinterprets the bits instead of converting the number: 0x3F800000 becomes 1.0, not 1065353216.
float WordAsFloat(uint32_t w) {
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}

}  // namespace

int32_t HeroJointIndex(uint32_t nodeId) {
    // A linear search over the ids the constructor stored; an id that is no hero joint gives -1.
    for (int i = 0; i < kHeroJointCount; ++i)
        if (HeroJointIds[i] == nodeId) return i;
    return -1;
}

// Compares whole names, case included. Callers have to expect -1 for a name the table lacks.
int32_t HeroAnimId(const char* name) {
    for (const VXS::MG::HeroAnimRow& row : VXS::MG::HeroAnimTable)
        if (std::strcmp(row.name, name) == 0) return row.id;
    return -1;
}

// Brings an angle into -pi to pi by removing whole turns in one step; 0.159155 is 1 / (2 pi). For
// x = 7, (7 + 3.1416) * 0.159155 = 1.61, cut to 1 turn, leaves 0.717. For x = -4 one turn is
// added, giving 2.283. Angles already in range come back unchanged.
float HeroWrapAngle(float x) {
    constexpr float kTwoPi = 2 * kPi;
    if (x < -kPi) x += std::trunc(-(x - kPi) * 0.159155f) * kTwoPi;
    if (x > kPi) x -= std::trunc((x + kPi) * 0.159155f) * kTwoPi;
    return x;
}

CAttributeHandler* HeroCreate(const CAttributePacket& packet) {
    // Without its clump the hero has no skeleton to animate and no proxy to
    // be hit through: there is no hero to play.
    if (!CSystemCommands::FindResourceByType(packet, "vxID_CLUMP") &&
        !CSystemCommands::FindResourceByType(packet, "vxID_ATOMIC")) {
        std::printf("hero: the creation packet names no clump; no hero is created\n");
        return nullptr;
    }
    // The nothrow form turns a failed allocation of the hero itself into a null result, like the
    // other ways this function gives up.
    hero* h = new (std::nothrow) hero(packet);
    if (!h) return nullptr;
    // A packet can name a clump and still yield none. The constructor finishes in that case
    // without publishing the hero, so it can simply be deleted here.
    if (!h->clump) {
        std::printf("hero: no clump was made from the creation packet; no hero is created\n");
        delete h;
        return nullptr;
    }
    return static_cast<CAttributeHandler*>(h);
}

// Runs to its end even when no clump can be made; whatever needs the clump or the blender is
// guarded, and HeroCreate then deletes the object. The event ids come before the first event sent,
// and the hero is published near the end, once its parts exist.
hero::hero(const CAttributePacket& packet) {
    // Has to come before the link below, which uses one of these ids.
    for (int i = 0; i < kHeroMsgCount; ++i) RegisterMsg(msgIds[i], HeroMsgNames[i], nullptr);
    LinkMsg(msgIds[kMsgHealthPacAcquired], nullptr, kHeroPriority);

    for (int i = 0; i < kHeroGameEventCount; ++i)
        HeroGameEventIds[i] = GameEventIdFromName(HeroGameEventNames[i]);
    // The subscriptions are kept at file scope for the destructor, so a second hero alive at the
    // same time would overwrite those of the first.
    rStepEvent = SubscribeGameEventByName(this, "r_step");
    lStepEvent = SubscribeGameEventByName(this, "l_step");
    endOfLevelEvent = SubscribeGameEventByName(this, "iMsgEndOfLevel");
    footStepParticlesEvent = GameEventIdFromName("FootStepParticles");

    recoilState.recoilPhase = 2;
    VxMatrixSetIdentity(&scopeMatrix);
    for (HeroWeaponSlot& slot : weaponSlots) slot = HeroWeaponSlot{};

    float bar[2] = {1.0f, 0.0f};
    SendGameEvent(HeroGameEventIds[kEvSetHealthBar], bar);

    clump = CreateClumpFromResource(packet, this);
    if (clump) {
        // The blender exists only together with the clump. Both catalogues are set before the
        // loop, which loads the animations by name.
        animBlender = new VXS::MG::AnimBlender(kHeroBlenderSlots, clump);
        animBlender->SetAnimCatalogue("heroanim", 0);
        animBlender->SetMessageCatalogue("heromsganim", 1);
        for (const VXS::MG::HeroAnimRow& row : VXS::MG::HeroAnimTable)
            animBlender->LoadSlot(row.id, row.name, row.loop);
    }
    for (int i = 0; i < kHeroJointCount; ++i) {
        // A joint is identified by the checksum of its name, and HeroJointMatrix later finds the
        // skeleton node by that number.
        boneIds[i] = Crc32String(VXS::MG::HeroJointTable[i].name);
        HeroJointIds[i] = boneIds[i];
    }
    // The controller holds a plain copy of the blender pointer, null if there is no clump; the
    // destructor clears it again.
    poseController.animBlender = animBlender;
    poseController.probes = VXS::MG::HeroPoseWorldProbes();
    VXS::MG::HeroPoseInit(&poseController);

    LinkMsg(iMsgRunningTick, nullptr, kHeroPriority);
    LinkMsg(iMsgPausedTick, nullptr, kHeroPriority);
    aimMatrix = VxMatrixCreate();
    aimFrame = VxFrameCreate();

    // Starting values for the table that attributes 1 to 9 overwrite.
    const float tuning[9] = {0.7f, 0.1f, 0.7f, 0.9f, 0.9f, 0.9f, 0.5f, 1.0f, 1.0f};
    std::memcpy(heroTuning, tuning, sizeof heroTuning);
    // The two views differ only in their first entry, 5.8 against 3. The last one, pi / 4, is what
    // GetHeroViewLimit returns.
    const float view[6] = {5.8f, 16, 0.0610865f, 1.5707964f, 0.4f, 0.7853982f};
    std::memcpy(viewOffsets, view, sizeof viewOffsets);
    std::memcpy(altViewOffsets, view, sizeof altViewOffsets);
    altViewOffsets[0] = 3;
    crosshairOffset[0] = 0;
    crosshairOffset[1] = -0.0453786f;
    aimBlend[0] = aimBlend[1] = 5.8f;
    aimBlend[2] = 0;

    // The bullet system is shared: it is made here only if nobody has made it yet, and the
    // destructor leaves it standing.
    if (!VXS::MG::Bullet::GetBulletSystem()) VXS::MG::Bullet::CreateBulletSystem();
    // Grenades compare a shot's shooter with this pointer, so without it the hero's shots could
    // not set them off.
    VXS::heroview::SetHeroShooter(this);
    SubscribeBulletEvents(this);

    if (clump) {
        // The proxy gets the address of the blender's hierarchy pointer, not the hierarchy itself,
        // so the blender has to be there first.
        proxy.Build(clump, &animBlender->outputHierarchy);
        proxy.SetState(2);
        // The atomics of these two bones go only after the proxy has been built from the complete
        // clump.
        animBlender->RemoveBoneAtomics(int(Crc32String("M60")));
        animBlender->RemoveBoneAtomics(int(Crc32String("M60_2")));
    }
    LinkMsg(Startup::MG::AfterLevelLoad, nullptr, kHeroPriority);

    // A hero without a clump is not made known to anyone. The instance is set before its views are
    // published.
    if (clump) {
        HeroInstance = this;
        HeroPublishViews();
        lightData = DynObjLightingData{0, nullptr};
        DynObjLightingAttachClump(clump, &lightData);
    }
    cameraShakeEvent = GameEventIdFromName("SetCameraShake");
    cameraShake = HeroCameraShake{};
}

// Links and subscriptions go first, so that no message can reach a half-destroyed hero; then the
// weapons, the blender and last the clump they worked on.
hero::~hero() {
    delete shadow;
    shadow = nullptr;
    // A switch-off still running must not report to a hero that is gone.
    ScreenEfxForgetDone(&tvOutStage);
    for (CEventId& id : msgIds) UnlinkAndUnRegisterMsg(id);
    UnsubscribeBulletEvents(this);
    // Cleared only if it is still this hero, so that another one registered since keeps its place.
    if (VXS::heroview::HeroShooter() == this) VXS::heroview::SetHeroShooter(nullptr);
    UnlinkMsg(Startup::MG::AfterLevelLoad);
    UnlinkMsg(iMsgRunningTick);
    UnlinkMsg(iMsgPausedTick);
    UnsubscribeGameEvent(this, endOfLevelEvent);
    UnsubscribeGameEvent(this, lStepEvent);
    UnsubscribeGameEvent(this, rStepEvent);
    VxMatrixDestroy(aimMatrix);
    VxFrameDestroy(aimFrame);
    HeroDeleteWeapons();
    delete animBlender;
    animBlender = nullptr;
    // The pose controller's copy would otherwise point at the deleted blender.
    poseController.animBlender = nullptr;
    if (clump) DestroyClump(clump);
    clump = nullptr;
    // Not true for a hero that failed for want of a clump, which published no views and so has
    // none to withdraw.
    if (HeroInstance == this) {
        HeroInstance = nullptr;
        HeroWithdrawViews();
    }
}

void hero::HandleAttributes(const CAttributePacket& packet) {
    CAttributeHandler::HandleAttributes(packet);
    if (clump) HandleSystemCommands(clump, packet);
    VxFrame* frame = clump ? VpClumpGetFrame(clump) : nullptr;
    // Read after the system commands, which may just have moved the frame. It is refreshed by
    // every packet, whereas the start matrix is set only by a packet that carries a matrix.
    if (frame) startPos = frame->modelling.pos;
    for (CAttributeIterator it(packet, "CSystemCommands"); !it.IsFinished(); it.Next())
        if (it.GetCommand().GetCommandId() == kSysMatrix && frame)
            HeroSetStartMatrix(this, &frame->modelling);

    for (CAttributeIterator it(packet, "hero"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        const uint32_t id = c.GetCommandId();
        // Attributes 36 and 37 act by their presence alone: their data is not read, and so they
        // are handled before the size test.
        if (id == 36) {
            aimScaleA = 0.4f;
            continue;
        }
        if (id == 37) {
            aimScaleB = 0.4f;
            continue;
        }
        // Everything below reads one 32-bit word, so shorter data is skipped.
        if (c.DataSize() < 4) continue;
        const uint32_t w = c.GetWord();
        const float f = WordAsFloat(w);
        // Attributes 1 to 9 fill the camera tuning table column by column.
        static constexpr int kTuningIndex[9] = {0, 3, 6, 1, 4, 7, 2, 5, 8};
        // Attributes 1, 2 and 3 go to entries 0, 3 and 6, attribute 4 to entry 1, and so on to
        // attribute 9 in entry 8.
        if (id >= 1 && id <= 9) {
            heroTuning[kTuningIndex[id - 1]] = f;
            continue;
        }
        switch (id) {
        case 22: proxy.SetScale(f); break;
        case 27: heroParam27 = w; break;
        // Attributes 28 to 31 are not in index order: they fill entries 3, 2, 0 and 1. From 32 on
        // the entry is the id minus 28.
        case 28: heroParams[3] = w; break;
        case 29: heroParams[2] = w; break;
        case 30: heroParams[0] = w; break;
        case 31: heroParams[1] = w; break;
        case 32: heroParams[4] = w; break;
        case 33: heroParams[5] = w; break;
        case 34: heroParams[6] = w; break;
        case 35: heroParams[7] = w; break;
        case 42:
            // Switching on sends the event with the address of the hero's own shake record;
            // switching off only clears the flag and sends nothing.
            if (w != 0) {
                cameraShake.on = 1;
                cameraShake.reserved = 0;
                if (cameraShakeEvent == 0) cameraShakeEvent = GameEventIdFromName("SetCameraShake");
                SendGameEvent(cameraShakeEvent, &cameraShake);
            } else {
                cameraShake.on = 0;
            }
            break;
        case 43: cameraShake.amplitude = f; break;
        // Attributes 44 and 45 are fractions of the amplitude held at this moment, so 43 has to
        // come before them. With amplitude 2 and 0.25 for both, low becomes 0.5 and high 1.5.
        case 44: cameraShake.amplitudeLow = f * cameraShake.amplitude; break;
        case 45: cameraShake.amplitudeHigh = cameraShake.amplitude - f * cameraShake.amplitude; break;
        case 46: cameraShake.rate = f; break;
        case 47: cameraShake.mode = w; break;
        default: break;
        }
    }
}

// Runs once, as it unlinks its own message at the end. The inventory has to be loaded before the
// grenade count is shown and the current slot is selected.
void hero::HeroAfterLevelLoad() {
    HeroLoadInitialInventory();
    HeroShowGrenadeCount();
    HeroSelectWeapon(currentWeaponSlot);
    HeroLoadSounds();
    int32_t objectives[2] = {1, -1};
    SendGameEvent(GameEventIdFromName("iMsgEnabledObjectives"), objectives);
    UnlinkMsg(Startup::MG::AfterLevelLoad);
}

void hero::HeroLoadSounds() {
    sndSniperZoom = AudioToolkitManager::FindSoundByName("Sniperzoom 1");
    sndGrenadeThrow = AudioToolkitManager::FindSoundByName("Grenade Throw");
    sndFootstepR = AudioToolkitManager::FindSoundByName("Footstep R 1");
    sndFootstepL = AudioToolkitManager::FindSoundByName("Footstep L 1");
    sndDivingGrunt = AudioToolkitManager::FindSoundByName("DivingGrunt");
    sndDivingLanding = AudioToolkitManager::FindSoundByName("DivingLanding");
    sndGunbutt = AudioToolkitManager::FindSoundByName("Gunbutt");
}

// --- Accessors ---

void hero::HeroSetCornerPath(const VxV3d& a, const VxV3d& b) {
    // Entry 0 of the path is left as it was.
    cornerPath[1] = a;
    cornerPath[2] = b;
}

bool hero::HeroStickForward() const {
    // Direction code 0 rules out a resting stick, whose angle says nothing. Otherwise forward
    // reaches 45 degrees to either side: 0.5 rad counts, 1.0 does not.
    return stickDirCode != 0 && stickAngle >= -kPi / 4 && stickAngle <= kPi / 4;
}

int32_t hero::HeroStickDirCode() {
    VxV3d dir;
    float angle;
    return HeroReadStick(this, &dir, &angle);
}

int32_t hero::HeroSwitchAnim(int32_t id, float rate) {
    // Returns 1 with no blender or during a blend although nothing is switched, and the old rate
    // stays. A result of 1 is thus no proof that the new animation runs.
    if (!animBlender || HeroAnimLocked()) return 1;
    const int32_t result = animBlender->SwitchTo(id) ? 1 : 0;
    animRate = rate;
    return result;
}

int32_t hero::HeroSwitchAnimLoop(int32_t id, int32_t loop, float rate) {
    const int32_t result = HeroSwitchAnim(id, rate);
    // The loop flag is written even when the switch was held back by a running blend. The range
    // test catches the -1 of an unknown name.
    if (animBlender && id >= 0 && id < animBlender->slotCount) animBlender->slots[id].loop = loop;
    return result;
}

int32_t hero::HeroSwitchAnimAt(int32_t id, float rate, float time) {
    if (!animBlender || HeroAnimLocked()) return 1;
    const int32_t result = animBlender->SwitchToAtTime(id, time) ? 1 : 0;
    animRate = rate;
    return result;
}

int32_t hero::HeroSwitchAnimAtLoop(int32_t id, int32_t loop, float rate, float time) {
    const int32_t result = HeroSwitchAnimAt(id, rate, time);
    if (animBlender && id >= 0 && id < animBlender->slotCount) animBlender->slots[id].loop = loop;
    return result;
}

int32_t hero::HeroSwitchAnimAtFraction(int32_t id, float rate, float fraction) {
    float duration = 0;
    // The fraction is taken of the animation playing now, not of the one being started: if the
    // current one lasts 2 s, 0.25 starts the new one at 0.5 s. With nothing playing it starts at
    // 0.
    if (animBlender && animBlender->currentSlot && animBlender->currentSlot->animation)
        duration = animBlender->currentSlot->animation->duration;
    return HeroSwitchAnimAt(id, rate, fraction * duration);
}

int32_t hero::HeroSwitchAnimAtFractionLoop(int32_t id, int32_t loop, float rate, float fraction) {
    const int32_t result = HeroSwitchAnimAtFraction(id, rate, fraction);
    if (animBlender && id >= 0 && id < animBlender->slotCount) animBlender->slots[id].loop = loop;
    return result;
}

// Locked means that a blend is still under way; the switching methods above refuse until it is
// over.
bool hero::HeroAnimLocked() const { return animBlender && animBlender->blendRemaining > 0; }

int32_t hero::HeroCurrentAnim() const {
    if (!animBlender || !animBlender->currentSlot) return -1;
    return animBlender->targetIndex;
}

// During a blend this still names the animation being left, where HeroCurrentAnim already names
// the one being entered. Outside a blend both agree.
int32_t hero::HeroEffectiveAnim() const {
    if (!animBlender || !animBlender->currentSlot) return -1;
    return animBlender->IsBlending() ? animBlender->sourceIndex : animBlender->targetIndex;
}

bool hero::HeroAnimEnded() const {
    if (!animBlender || !animBlender->currentSlot || animBlender->IsBlending()) return false;
    const VtAnimAnimation* animation = animBlender->currentSlot->animation;
    if (!animation || !animBlender->currentHierarchy) return false;
    const VpHierarchy* hierarchy = animBlender->currentHierarchy;
    const float time = hierarchy->interpolator ? hierarchy->interpolator->currentTime : 0;
    // Counts as ended one blend length early, which leaves time to blend into the next animation:
    // at 2 s long with a blend of 0.2 s, it is true from 1.8 s.
    return time + animBlender->blendDuration >= animation->duration;
}

// Points into the clump's frame, so writing through it changes the hero's placement. Null without
// a clump.
VxMatrix* hero::HeroRootMatrix() const {
    VxFrame* frame = clump ? VpClumpGetFrame(clump) : nullptr;
    return frame ? &frame->modelling : nullptr;
}

void hero::HeroRootPosition(VxV3d* out) const {
    const VxMatrix* m = HeroRootMatrix();
    *out = m ? m->pos : VxV3d{0, 0, 0};
}

bool hero::HeroControlPressed(int control) const {
    // The control number indexes the slots unchecked, so it must be a valid one. A control with no
    // button assigned has mask 0 and does not count as pressed.
    const uint16_t mask = VXS::UserPreference::controlSlots[control];
    return mask != 0 && (newButtons & mask) != 0;
}

bool hero::HeroControlHeld(int control) const {
    const uint16_t mask = VXS::UserPreference::controlSlots[control];
    return mask != 0 && (buttonsHeld & mask) != 0;
}

bool hero::HeroCrouchHeld() const { return HeroControlHeld(0); }

// More than a query: while fire is held, each call stops the automatic pitch centring and sets its
// delay back to 1.5 s.
bool hero::HeroFireHeld() {
    if (!HeroControlHeld(2)) return false;
    pitchAutoCentre = 0;
    pitchAutoCentreDelay = 1.5f;
    return true;
}

bool hero::HeroReloadPressed() const { return HeroControlPressed(3); }
bool hero::HeroDivePressed() const { return HeroControlPressed(4); }
bool hero::HeroUsePressed() const { return HeroControlPressed(7); }

float hero::HeroButtonPressure(uint32_t mask) const {
    // At most 12 entries are read, whatever count the record claims. If the mask holds several
    // buttons, the first matching entry wins, not the strongest press.
    const uint32_t count = padRecord.pressureCount < 12 ? padRecord.pressureCount : 12;
    for (uint32_t i = 0; i < count; ++i)
        if (padRecord.pressures[i].button & mask) return padRecord.pressures[i].pressure;
    return 0;
}

int32_t hero::HeroBashRequested() {
    if (!HeroControlPressed(5)) return 0;
    // A new press also invalidates bashPrev, so this should be asked only where a bash can start.
    bashPrev.valid = 0;
    return 1;
}

bool hero::HeroIsBashing() const {
    const int32_t bash = HeroAnimId("H160_stance_bash");
    // The test for a negative id matters: with the name missing and no animation playing, both
    // sides would be -1 and compare equal.
    if (HeroCurrentAnim() != bash || bash < 0) return false;
    return (animBlender && animBlender->IsBlending()) || !HeroAnimEnded();
}

void hero::HeroRequestNextWeapon(int32_t forward) {
    pendingWeaponSlot = HeroFindNextWeapon(forward);
    // If the search comes back to the weapon in hand, the reload state and the timer are left
    // alone.
    if (pendingWeaponSlot != currentWeaponSlot) {
        reloadDone = 0;
        weaponSwitchTimer = 0.01f;
    }
}

void hero::HeroAddRecoverableDamage(float x) {
    // Three quarters of the damage can be won back: 20 adds 15. Each new hit also starts the full
    // delay again.
    healthToRecover += 0.75f * x;
    recoverDelay = recoverDelayFull;
}

// --- Free accessors of the one hero ---

void GetHeroTargetInfo(HeroTargetInfo* out) {
    // Without a hero the output is left untouched, so the caller must fill it beforehand.
    if (HeroInstance) std::memcpy(out, &HeroInstance->targetInfo, sizeof *out);
}

bool HeroIsScoped() { return HeroInstance && HeroInstance->scoped != 0; }

float GetHeroViewLimit() { return HeroInstance ? HeroInstance->viewOffsets[5] : 0.0f; }

float HeroAnimProgress(const hero* h) {
    const VXS::MG::AnimBlender* b = h->animBlender;
    if (!b || !b->currentSlot || !b->currentSlot->animation || !b->currentHierarchy ||
        !b->currentHierarchy->interpolator)
        return 0;
    const float duration = b->currentSlot->animation->duration;
    // The share of the current animation already played, 0.5 s of 2 s giving 0.25. The test avoids
    // dividing by an empty duration.
    return duration > 0 ? b->currentHierarchy->interpolator->currentTime / duration : 0;
}

const VxMatrix* HeroJointMatrix(const hero* h, int32_t jointRow) {
    if (!h->animBlender || jointRow < 0 || jointRow >= kHeroJointCount) return nullptr;
    const VpHierarchy* pose = h->animBlender->outputHierarchy;
    if (!pose) return nullptr;
    // The table row is not the node's index in the pose, so the node is looked up by its id. The
    // result points into the blender's output and must not outlive it.
    const VxInt32 index = VpHierarchyIndexOfId(pose, VxInt32(h->boneIds[jointRow]));
    if (index < 0 || index >= pose->numNodes) return nullptr;
    return &VpHierarchyMatrices(pose)[index];
}

float HeroAnimSpeed(int32_t anim) {
    // Uses the animation id directly as row number, so the table must be sorted by id without
    // gaps. Ids outside it play at normal speed.
    return anim >= 0 && anim < VXS::MG::kHeroAnimRows ? VXS::MG::HeroAnimTable[anim].speed : 1.0f;
}

}  // namespace VXS::hero
