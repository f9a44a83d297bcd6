// The "animatable" behaviour.
#include "animblend/animatable.h"

#include <cstdio>
#include <cstring>

#include "animblend/animblend.h"
#include "animblend/locator.h"
#include "classfactory.h"
#include "error/fatalerror.h"
#include "plugin/lodatomic/vplodatm.h"
#include "plugin/skin/vpskin.h"
#include "syscommands.h"
#include "vpclump.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxs_utils/utils.h"
#include "vxssystem.h"

namespace VXS::MG::animatable {

namespace {

// Plays one skeletal animation on a prop's clump through an AnimBlender with a single slot.
// Attribute commands load the animation, store loop and speed, name the start and stop events and
// add level-of-detail models. Those events link or unlink the running tick, and each tick received
// moves the blender on, so the link itself is the playing state. Level-of-detail models lend their
// geometry to the prop's own atomics, and a depth callback picks the level to draw.
constexpr const char* kAnimatableSource = "animatable";

CAttributeHandler* CreateAnimatable(const CAttributePacket& packet) { return new animatable(packet); }

const CClassRegistrar animatableRegistrar("animatable", CreateAnimatable);

// A string command's text when it is terminated inside the command.
const char* CommandString(const CAttributeCommand& command) {
    // The terminator must lie inside the command's own bytes, since GetString hands back plain
    // text without a length. Empty or unterminated data gives null, which callers treat as no
    // name.
    if (command.DataSize() == 0 || !std::memchr(command.GetData(), 0, command.DataSize())) return nullptr;
    return command.GetString();
}

bool IsSkinned(const VpAtomic* atomic) { return atomic->geometry && VpSkinOfGeometry(atomic->geometry); }

struct LodMatch {
    VpClump* model;
    int level;
};

struct ModelSearch {
    bool byHash;
    int hash;
    VpAtomic* found;
};

VpAtomic* FindModelAtomic(VpAtomic* atomic, void* data) {
    auto* search = static_cast<ModelSearch*>(data);
    if (search->byHash) {
        int hash = 0;
        VxFrame* frame = VpAtomicGetFrame(atomic);
        if (!frame || !GetFrameCrc32Name(frame, &hash) || hash != search->hash) return atomic;
    } else if (!IsSkinned(atomic)) {
        return atomic;
    }
    // The null returned next ends the walk over the clump, so the first match is kept.
    search->found = atomic;
    return nullptr;
}

// Gives atomic A of the prop the matching geometry of the model as level
// `level`.
VpAtomic* MatchLodAtomic(VpAtomic* atomic, void* data) {
    const auto* match = static_cast<const LodMatch*>(data);
    int hash = 0;
    VxFrame* frame = VpAtomicGetFrame(atomic);
    // A frame name decides before a skin does: a skinned atomic on a named frame is matched by
    // name only, and the first skinned atomic of the model serves those without one.
    const bool hashed = frame && GetFrameCrc32Name(frame, &hash);
    const bool skinned = IsSkinned(atomic);
    if (!hashed && !skinned) {
        std::printf("Unidentified atomic\n");
        return atomic;
    }
    ModelSearch search{hashed, hash, nullptr};
    VpClumpEachAtomic(match->model, FindModelAtomic, &search);
    if (!search.found) {
        if (hashed)
            std::printf("Could not find match for %d\n", hash);
        else
            std::printf("Could not find match for skin\n");
        return atomic;
    }
    // A match that has no geometry leaves this level unset, and the level callback then falls back
    // to a nearer one.
    if (!search.found->geometry) {
        if (IsSkinned(atomic) && !hashed)
            FatalError(kAnimatableSource, __LINE__, "Unable to get skin geometry");
        return atomic;
    }
    if (!VpLodAtomicSetLevelGeometry(atomic, match->level, search.found->geometry))
        FatalError(kAnimatableSource, __LINE__, "Unable to set LOD");
    VpLodAtomicSetLevelCallback(atomic, AnimatableLodLevelCallback);
    VpLodAtomicEnable(atomic);
    return atomic;
}

// Level 0 of every atomic is its own geometry.
VpAtomic* OwnGeometryAsLevelZero(VpAtomic* atomic, void*) {
    // Filled only while level 0 is empty, so the command for a second model keeps what the first
    // one stored.
    if (atomic->geometry && !VpLodAtomicGetLevelGeometry(atomic, 0))
        if (!VpLodAtomicSetLevelGeometry(atomic, 0, atomic->geometry))
            FatalError(kAnimatableSource, __LINE__, "Unable to set LOD");
    return atomic;
}

}  // namespace

int32_t AnimatableLodLevelCallback(VpAtomic* atomic) {
    VxFrame* frame = VpAtomicGetFrame(atomic);
    VxFrame* eye = mainCamera ? VxCameraGetFrame(mainCamera) : nullptr;
    if (!frame || !eye) return 0;
    const VxMatrix* at = VxFrameGetLTM(frame);
    const VxMatrix* view = VxFrameGetLTM(eye);
    const VxV3d d{at->pos.x - view->pos.x, at->pos.y - view->pos.y, at->pos.z - view->pos.z};
    // A depth of 20 gives 2.5 bands, so level 2, or level 1 if 2 has no geometry. Atomics behind
    // the camera get 0, and from 72 units on the search starts at level 9. The limit is tested as
    // a float, before the cast, because a huge depth would not fit an int32_t.
    const float bands = (d.x * view->at.x + d.y * view->at.y + d.z * view->at.z) / kAnimatableLodBand;
    int32_t level = 0;
    if (bands >= float(vpLODATOMICMAXLOD - 1))
        level = vpLODATOMICMAXLOD - 1;
    else if (bands > 0)
        level = int32_t(bands);
    while (level > 0 && !VpLodAtomicGetLevelGeometry(atomic, level)) --level;
    return level;
}

bool animatable::IsPlaying() const { return IsLinked(iMsgRunningTick); }

animatable::animatable(const CAttributePacket& packet) {
    // The clump comes first because the blender keeps a pointer to it.
    clump = CreateClumpFromResource(packet, this);
    blender = new AnimBlender(1, clump);
}

animatable::~animatable() {
    // The blender goes before the clump, since its destructor may still put a hierarchy on the
    // clump's root frame.
    delete blender;
    UnsubscribeGameEvent(this, startEvent);
    UnsubscribeGameEvent(this, stopEvent);
    if (IsLinked(iMsgRunningTick)) UnlinkMsg(iMsgRunningTick);
    DestroyClumpAndClear(clump);
}

void animatable::Start() {
    if (!IsLinked(iMsgRunningTick)) LinkMsg(iMsgRunningTick, nullptr, 0x8000);
}

void animatable::Stop() {
    if (IsLinked(iMsgRunningTick)) UnlinkMsg(iMsgRunningTick);
}

void animatable::HandleAttributes(const CAttributePacket& packet) {
    if (clump) CSystemCommands::HandleSystemCommands(clump, packet);
    for (CAttributeIterator it(packet, "animatable"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        const uint32_t id = c.GetCommandId();
        if (id == kAnimatableStartEvent || id == kAnimatableStopEvent) {
            if (const char* name = CommandString(c))
                ResubscribeGameEventByName(this, id == kAnimatableStartEvent ? &startEvent : &stopEvent,
                                           name);
        } else if (id == kAnimatablePlayNow) {
            if (c.DataSize() >= 4 && c.GetWord() != 0) Start();
        } else if (id == kAnimatableLoop) {
            // Only stored here; each tick copies it to the slot, so this command may come before
            // or after the animation.
            loop = 1;
        } else if (id == kAnimatableAnimation) {
            const char* name = CommandString(c);
            if (name && *name) blender->LoadLoopingSlot(0, name);
        } else if (id == kAnimatableSpeed) {
            if (c.DataSize() >= 4) std::memcpy(&speed, c.GetData(), 4);
        } else if (id >= kAnimatableFirstLod && id <= kAnimatableLastLod) {
            const char* model = CommandString(c);
            // Id 6 gives level 1 and id 14 level 9; id 15 gives 10, which SetLodModel refuses.
            if (model && *model) SetLodModel(int(id) - 5, model);
        }
    }
}

void animatable::SetLodModel(int level, const char* model) {
    // The record has levels 0-9: a model for a level past them is refused.
    if (level >= vpLODATOMICMAXLOD) {
        std::printf("No level of detail %d for %s\n", level, model);
        return;
    }
    // Level 0 is filled before other levels are enabled, as the level callback returns it without
    // looking for a geometry.
    VpClumpEachAtomic(clump, OwnGeometryAsLevelZero, nullptr);
    std::printf("%s\n", model);
    VpClump* lodModel = FindClumpResourceByName(model);
    if (!lodModel) FatalError(kAnimatableSource, __LINE__, "Can't load level of detail model");
    blender->ShareHierarchy(lodModel);
    LodMatch match{lodModel, level};
    VpClumpEachAtomic(clump, MatchLodAtomic, &match);
}

void animatable::HandleEvents(const CMsg& msg) {
    if (msg.id != iMsgRunningTick.node || !blender->currentSlot) return;
    blender->slots[0].loop = loop;
    blender->MarkRootFrameChanged();
    blender->Update(nullptr, nullptr, frameTime * speed);
}

void animatable::HandleEvent(GEventId id, void*) {
    // Event ids that were never set are 0, so an id of 0 would match them. If one event is both
    // start and stop, Stop runs last and wins.
    if (id == 0) return;
    if (id == startEvent) Start();
    if (id == stopEvent) Stop();
}

}  // namespace VXS::MG::animatable
