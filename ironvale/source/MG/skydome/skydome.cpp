/*
 * Keeps sky models in two lists and draws one list at a time, changing the camera's clip planes
 * and the render states for the pass and putting them back afterwards. A new dome is in no list:
 * attribute commands fill in its states and put it into one, and only then can RenderList reach
 * it. On the running tick a dome that follows the hero is shifted by the hero's movement since the
 * tick before. The lists hold plain pointers, chained through the domes' own links, so a dome
 * takes itself out before it dies.
 */
#include "skydome/skydome.h"

#include <cstring>

#include "MGWorld/worldrender.h"
#include "audiotoolkit.h"
#include "classfactory.h"
#include "plcore/vxengine.h"
#include "pluginslots.h"
#include "ps2/addr.h"
#include "skydevice.h"
#include "startup/sky/sky.h"
#include "vpclump.h"
#include "vpworld.h"
#include "vxcamera.h"
#include "vxdevice.h"
#include "vxframe.h"
#include "vxssystem.h"

namespace VXS::SKYDOME {

namespace {

constexpr const char* kSkydomeClass = "Skydome";
constexpr uint16_t kSkydomeTickPriority = 0x8000;
const CClassRegistrar skydomeRegistrar(kSkydomeClass, CreateSkydome);

Skydome* NextDome(const Skydome* dome) { return static_cast<Skydome*>(dome->next); }
Skydome* PreviousDome(const Skydome* dome) { return static_cast<Skydome*>(dome->prev); }

// While no position is published the origin stands in, so callers can subtract without a null
// check.
VxV3d PublishedHeroPosition() {
    const VxV3d* p = AudioToolkitManager::HeroPosition();  // the hero publishes its position there
    return p ? *p : VxV3d{0, 0, 0};
}

// A dome's distance of 0 (not set by the level) leaves the camera's own:
// a zero near plane would give the camera no depth mapping at all.
void SetDomeClipPlanes(VxCamera* camera, const SkydomeStates& s, float keptNear, float keptFar) {
    // Near and far fall back separately. With kept planes 1 and 2000, a dome with nearClip 0 and
    // farClip 5000 is drawn with 1 and 5000.
    VxCameraSetNearClipPlane(camera, s.nearClip > 0.0f ? s.nearClip : keptNear);
    VxCameraSetFarClipPlane(camera, s.farClip > 0.0f ? s.farClip : keptFar);
}

void ClassifyCameraMatrix(VxCamera* camera) {
    if (VxFrame* f = VxCameraGetFrame(camera)) VxMatrixClassify(VxFrameGetLTM(f), nullptr);
}

void SetDomeStates(const SkydomeStates& s) {
    using world::StateValue;
    VxRenderStateSet(vxRENDERSTATESRCBLEND, StateValue(uint32_t(s.srcBlend)));
    VxRenderStateSet(vxRENDERSTATEDESTBLEND, StateValue(uint32_t(s.destBlend)));
    VxRenderStateSet(vxRENDERSTATEZWRITEENABLE, StateValue(s.zWrite));
    VxRenderStateSet(vxRENDERSTATEZTESTENABLE, StateValue(s.zTest));
    VxRenderStateSet(vxRENDERSTATECULLMODE, StateValue(uint32_t(s.cullMode)));
    bool fog = false;
    if (s.fogType != 0) {
        VxRenderStateSet(vxRENDERSTATEFOGENABLE, StateValue(1));
        // The fog type can be refused, and fog is already enabled by then. The result therefore
        // decides whether colour and density follow or fog is switched off again, which is also
        // the path for type 0.
        fog = VxRenderStateSet(vxRENDERSTATEFOGTYPE, StateValue(uint32_t(s.fogType)));
    }
    if (fog) {
        VxRenderStateSet(vxRENDERSTATEFOGCOLOUR, StateValue(s.fogColour));
        float density = s.fogDensity;
        // Density goes in by address, unlike the states above, which are passed as values.
        VxRenderStateSet(world::kRenderStateFogDensity, &density);
    } else {
        VxRenderStateSet(vxRENDERSTATEFOGENABLE, StateValue(0));
    }
}

}  // namespace

SkydomeManager Skydomes;

CAttributeHandler* CreateSkydome(const CAttributePacket& packet) { return new Skydome(packet); }

Skydome::Skydome(const CAttributePacket& packet) {
    clump = CreateClumpFromPacket(packet, this);
    if (clump) {
        if (VpWorld* w = VpClumpGetWorld(clump)) VpWorldRemoveClump(w, clump);
        // The frame belongs to the clump. It stays null when no clump could be made, and the tick
        // handler checks for that.
        frame = VpClumpGetFrame(clump);
    }
    LinkMsg(iMsgRunningTick, nullptr, kSkydomeTickPriority);
}

Skydome::~Skydome() {
    Skydomes.Remove(this, list);
    UnlinkMsg(iMsgRunningTick);
    if (clump) DestroyClump(clump);
}

void Skydome::HandleAttributes(const CAttributePacket& packet) {
    if (clump) HandleSystemCommands(clump, packet);
    for (CAttributeIterator it(packet, "CSystemCommands"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        // The size check keeps a short command from being read past its end. The clump has already
        // had the same packet through HandleSystemCommands; this is the dome's own copy.
        if (c.GetCommandId() == kSysMatrix && c.DataSize() >= sizeof(VxMatrix))
            std::memcpy(&placement, c.GetData(), sizeof(VxMatrix));
    }
    for (CAttributeIterator it(packet, kSkydomeClass); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        uint32_t word = 0;
        float real = 0.0f;
        if (!world::CommandWord(c, &word)) continue;
        world::CommandReal(c, &real);
        switch (c.GetCommandId()) {
        case 0:
            // Words 0 to 2 become cull modes 1 to 3, and a larger word leaves the mode as it was.
            if (word <= 2) states.cullMode = int32_t(word + 1);
            break;
        case 1: states.srcBlend = int32_t(world::WorldRenderStates::BlendCode(word)); break;
        case 2: states.destBlend = int32_t(world::WorldRenderStates::BlendCode(word)); break;
        case 3: states.zWrite = word; break;
        case 4: states.zTest = word; break;
        case 5: states.fogColour = word; break;
        case 6:
            if (word <= 1) states.fogType = int32_t(word);
            break;
        // The distances of the level data are scaled by ten on the way in, so 50 is kept as 500.
        // The fog density in command 10 is not a distance and is taken unscaled.
        case 7: states.fogDistance = real * 10.0f; break;
        case 8: states.fogEnd = real * 10.0f; break;
        case 9:
            if (word <= 3) states.fogMode = int32_t(word);
            break;
        case 10: states.fogDensity = real; break;
        case 11: states.spareDistance = real * 10.0f; break;
        case 12: states.nearClip = real * 10.0f; break;
        case 13: states.farClip = real * 10.0f; break;
        case 14:
            followHero = word ? 1 : 0;
            // Taking the position now makes the first tick move the dome only by what the hero has
            // walked since. With the hero at x 100 here and 103 at the tick, the dome moves by 3,
            // not by 103.
            lastHeroPosition = PublishedHeroPosition();
            break;
        case 15:
            // Removal must come before `list` is overwritten, because Remove looks only in the
            // list it is given. A word other than 0 or 1 leaves the dome in no list, so it is not
            // drawn.
            Skydomes.Remove(this, list);
            list = int32_t(word);
            Skydomes.Insert(this, list);
            break;
        case 16:
            orderKey = int32_t(word);
            // A changed key does not move a dome that is already linked, so it is taken out and
            // inserted again. This also enters a dome that was in no list yet.
            Skydomes.Remove(this, list);
            Skydomes.Insert(this, list);
            break;
        default: break;
        }
    }
}

void Skydome::HandleEvents(const CMsg& msg) {
    if (msg.id != iMsgRunningTick.node || !followHero) return;
    const VxV3d h = PublishedHeroPosition();
    // Height is left out: a hero going from (10, 2, 5) to (12, 9, 5) shifts the dome by (2, 0, 0).
    const VxV3d delta{h.x - lastHeroPosition.x, 0.0f, h.z - lastHeroPosition.z};
    lastHeroPosition = h;
    if (frame && (delta.x != 0.0f || delta.z != 0.0f)) VxFrameTranslate(frame, &delta, vxCOMBINEPRECONCAT);
}

void Skydome::RenderAtomics() {
    if (!clump) return;
    EachAtomic(clump, [](VpAtomic* a) {
        if (!(a->object.object.flags & vpATOMICRENDER) || a->renderFrame == ourGlobals.renderFrame) return;
        if (VxCameraFrustumTestSphere(ourGlobals.currentCamera, VpAtomicGetWorldBoundingSphere(a)) !=
            vxFRUSTUMOUTSIDE)
            a->renderCallBack(a);
        // Atomics outside the frustum are stamped too, so another pass in the same frame, even
        // with a different camera, skips them.
        a->renderFrame = ourGlobals.renderFrame;
    });
}

SkydomeManager::~SkydomeManager() {
    for (SkydomeList& l : lists) {
        Skydome* d = l.first;
        for (uint32_t i = 0; i < l.count && d; ++i) {
            // The next dome is read before Unlink, which takes this one out of the chain.
            Skydome* next = NextDome(d);
            d->Unlink();
            d = next;
        }
        l = SkydomeList{};
    }
}

bool SkydomeManager::Contains(const Skydome* dome, int32_t list) const {
    if (list != 0 && list != 1) return false;
    const Skydome* d = lists[list].first;
    // The count bounds the walk as well as the null test, so it must match the number of linked
    // domes.
    for (uint32_t i = 0; i < lists[list].count && d; ++i, d = NextDome(d))
        if (d == dome) return true;
    return false;
}

// Membership is not checked here: inserting a dome that is already linked would count it twice, so
// callers call Remove first.
void SkydomeManager::Insert(Skydome* dome, int32_t list) {
    if (list != 0 && list != 1) return;
    SkydomeList& l = lists[list];
    if (l.count == 0) {
        dome->Unlink();
        l.first = l.last = dome;
    } else if (l.count == 1) {
        Skydome* e = l.first;
        if (e->orderKey < dome->orderKey) {
            e->InsertBefore(dome);
            l.first = dome;
            l.last = e;
        } else {
            e->InsertAfter(dome);
            l.last = dome;
        }
    } else {
        Skydome* d = l.first;
        uint32_t i = 0;
        for (; i < l.count && d->orderKey <= dome->orderKey; ++i) d = NextDome(d);
        if (i < l.count) {
            d->InsertBefore(dome);
            if (d == l.first) l.first = dome;
        } else {
            // Once the walk has used up the count, `d` is no longer a dome of the list, so the new
            // one is attached through `last`.
            l.last->InsertAfter(dome);
            l.last = dome;
        }
    }
    ++l.count;
}

void SkydomeManager::Remove(Skydome* dome, int32_t list) {
    // This also keeps the count from dropping below zero and turns away list numbers other than 0
    // and 1, which the destructor may pass.
    if (!Contains(dome, list)) return;
    SkydomeList& l = lists[list];
    const bool only = l.count == 1;
    // Both ends are moved while the dome's links are still intact. A sole dome leaves both null
    // without its links being read.
    if (dome == l.first) l.first = only ? nullptr : NextDome(dome);
    if (dome == l.last) l.last = only ? nullptr : PreviousDome(dome);
    dome->Unlink();
    --l.count;
}

void SkydomeManager::RenderList(VxCamera* camera, int32_t list) {
    if (!camera || (list != 0 && list != 1) || lists[list].count == 0) return;
    const Skydome* first = lists[list].first;
    const float keptNear = camera->nearPlane, keptFar = camera->farPlane;
    // Clip planes, fog plane and fog end are set once, before the update begins, from the first
    // dome, and hold for the whole list.
    SetDomeClipPlanes(camera, first->states, keptNear, keptFar);
    ClassifyCameraMatrix(camera);
    camera->fogPlane = first->states.fogDistance;
    float fogEnd = first->states.fogEnd;
    VxSkySetRenderState(world::kSkyRenderStateFogEnd, reinterpret_cast<uintptr_t>(&fogEnd));
    if (VxCameraBeginUpdate(camera)) {
        world::KeptRenderStates kept;
        kept.Keep();
        Skydome* d = lists[list].first;
        const Skydome* previous = nullptr;
        for (uint32_t i = 0; i < lists[list].count && d; ++i, d = NextDome(d)) {
            // The block is fifteen four-byte fields without padding, so comparing bytes is
            // reliable. A difference in a field that SetDomeStates does not use still sets the
            // states again.
            if (!previous || std::memcmp(&d->states, &previous->states, sizeof(SkydomeStates)) != 0)
                SetDomeStates(d->states);
            d->RenderAtomics();
            previous = d;
        }
        kept.Restore();
        VxCameraEndUpdate(camera);
    }
    // This runs even when the update could not begin, since the planes were changed before it was
    // tried.
    VxCameraSetNearClipPlane(camera, keptNear);
    VxCameraSetFarClipPlane(camera, keptFar);
    ClassifyCameraMatrix(camera);
}

}  // namespace VXS::SKYDOME

void RenderSkydomesAfterWorld(VxCamera* camera) { VXS::SKYDOME::Skydomes.RenderList(camera, 0); }

void RenderSkydomesBeforeTransparents(VxCamera* camera) { VXS::SKYDOME::Skydomes.RenderList(camera, 1); }
