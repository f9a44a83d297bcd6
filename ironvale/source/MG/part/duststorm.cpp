// The "CDustStorm" and "CDustStormOffBox" entities.
#include "part/duststorm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "classfactory.h"
#include "fysx/commandwords.h"
#include "hooks/heroview.h"
#include "maths/mgmaths.h"
#include "soundapi.h"
#include "vpclump.h"
#include "vxframe.h"
#include "vxssystem.h"

namespace VXS::MG::Part {

namespace {

// Two entities make dust and switch it by where the hero stands. The off box tests the hero
// against its bounds on each running tick and sends an On or Off event. The storm sets itself
// running at an On event but only counts an Off event, which its next tick acts on before it tends
// the sound and emits. Grains live in the particle pool and point back at their storm, reading its
// running flag and look at each update, so the storm must cut those pointers when it goes.
constexpr const char* kDustStormClass = "CDustStorm";
constexpr const char* kOffBoxClass = "CDustStormOffBox";
constexpr const char* kDustStormOn = "DustStormOn";
constexpr const char* kDustStormOff = "DustStormOff";
constexpr const char* kSandstormSound = "Sandstorm";
constexpr float kSandstormNear = 5000.0f, kSandstormFar = 10000.0f;
constexpr float kDustDegrees = 0.017453292f;
constexpr float kOffBoxHalf = 50.0f;  // the box model is a 100-unit cube

CAttributeHandler* CreateDustStorm(const CAttributePacket&) { return new CDustStorm; }
const CClassRegistrar dustStormRegistrar(kDustStormClass, CreateDustStorm);
// The packet is needed at construction because the box clones its clump from it.
CAttributeHandler* CreateOffBox(const CAttributePacket& packet) { return new CDustStormOffBox(packet); }
const CClassRegistrar offBoxRegistrar(kOffBoxClass, CreateOffBox);

// A grain of a storm that goes no longer knows it.
void ForgetStorm(Particle* p, void* storm) {
    // Other effects' particles may keep a different layout in their data, so the update function
    // has to identify a grain before the data are read as one.
    if (p->update != DustParticleUpdate) return;
    DustParticle* d = p->Data<DustParticle>();
    if (d->storm == storm) d->storm = nullptr;
}

// Turns a vector from the matrix's axes to the world's, without the position. The axes are not
// normalised, so a matrix scaled by 2 doubles both the emission area and the grain speeds.
VxV3d DustCombine(const VxMatrix& m, float x, float y, float z) {
    return {x * m.right.x + y * m.up.x + z * m.at.x, x * m.right.y + y * m.up.y + z * m.at.y,
            x * m.right.z + y * m.up.z + z * m.at.z};
}

}  // namespace

// Callers get about twice the a they pass, and b is a fraction of a, not an absolute amount. With
// a = 3, b = 0.5 and r = 0.25 the bracket adds 0.75 - 1.5 = -0.75 to 6, giving 5.25.
float RandomSpread(float a, float b) {
    const float r = UnitRandom();
    return a + (a + (r * a * b * 2.0f - a * b));
}

// ---------------------------------------------------------------- CDustStorm

CDustStorm::CDustStorm() {
    LinkMsg(iMsgRunningTick, nullptr, 0x8000);
    onEvent = SubscribeGameEventByName(this, kDustStormOn);
    offEvent = SubscribeGameEventByName(this, kDustStormOff);
    VxMatrixSetIdentity(&matrix);
    soundIndex = AudioToolkitManager::FindSoundByName(kSandstormSound);
    sound.id = -1;
}

CDustStorm::~CDustStorm() {
    UnlinkMsg(iMsgRunningTick);
    UnsubscribeGameEvent(this, onEvent);
    UnsubscribeGameEvent(this, offEvent);
    if (soundPlaying) Sound::Stop(&sound);
    // Grains stay in the pool after the storm; with the pointer cleared, their next update returns
    // 0 instead of reading a destroyed object.
    ForEachLiveParticle(ForgetStorm, this);
}

void CDustStorm::Look(uint8_t (&colour)[4], float* size) const {
    // Only key 0 counts, so a grain's look does not depend on its age.
    if (look.KeyCount() == 0) {
        std::copy(std::begin(kDefaultDust), std::end(kDefaultDust), colour);
        *size = kDefaultDustSize;
        return;
    }
    const MutationKey& k = look.Key(0);
    colour[0] = k.r, colour[1] = k.g, colour[2] = k.b, colour[3] = k.a;
    *size = k.size;
}

void CDustStorm::HandleEvent(GEventId id, void*) {
    if (id == 0) return;
    // If both events arrive before the next tick, the stop wins whichever came first, because the
    // tick clears running.
    if (id == onEvent)
        running = 1;
    else if (id == offEvent)
        ++stopRequests;
}

void CDustStorm::HandleEvents(const CMsg& msg) {
    if (msg.id != iMsgRunningTick.node) return;
    // Any count above zero is one stop. The return also skips the sound start below, so an Off
    // event before every tick keeps the storm silent.
    if (stopRequests) {
        running = 0;
        stopRequests = 0;
        if (soundPlaying) Sound::SetLooping(&sound, 0);  // it plays out
        soundPlaying = 0;
        return;
    }
    if (soundPlaying) {
        Sound::SetPosition(&sound, &matrix.pos);
    } else {
        if (SoundHandle* h =
                Sound::PlayByIndexWithRange(soundIndex, &matrix.pos, 1, kSandstormNear, kSandstormFar, 1.0f))
            sound = *h;
        else
            sound.id = -1;
        // Set even when no handle came back, so a failed start is not retried until a stop clears
        // the flag.
        soundPlaying = 1;
    }
    if (running) Emit();
}

void CDustStorm::Emit() {
    accumulator += frameTime;
    int32_t n = 0;
    if (interval > 0) {
        // Pays out whole intervals and keeps the remainder for the next tick: 0.6 seconds saved at
        // an interval of 0.25 gives 2 grains and leaves 0.1.
        while (accumulator >= interval && n < kMaxGrainsPerTick) {
            accumulator -= interval;
            ++n;
        }
        // More than a tick can show: the rest is dropped.
        if (n == kMaxGrainsPerTick) accumulator = 0;
    }
    if (accumulator < 0) accumulator = 0;
    if (followHero) {
        VxV3d up = matrix.up;
        // Normalised so that a scaled matrix does not stretch followDistance. With the aim at
        // height 100, up along y and a distance of 30, the storm sits at height 70.
        const float length = std::sqrt(up.x * up.x + up.y * up.y + up.z * up.z);
        if (length > 0) up = {up.x / length, up.y / length, up.z / length};
        VxV3d aim;
        if (heroview::HeroAimPoint(0, &aim))
            matrix.pos = {aim.x - up.x * followDistance, aim.y - up.y * followDistance,
                          aim.z - up.z * followDistance};
    }
    for (int32_t i = 0; i < n; ++i) {
        Particle* p = AllocParticle();
        // The grain's time is already spent, so a grain refused by the pool is lost, not delayed.
        if (!p) continue;
        // The first clear stops short of link, leaving what the allocator put there; the second
        // covers the effect data, so age starts at 0.
        std::memset(static_cast<void*>(p), 0, offsetof(Particle, link));
        std::memset(p->data, 0, sizeof p->data);
        // The width is drawn anew for each grain. An areaWidth of 50 with no spread gives w = 100,
        // so x lies between -50 and 50.
        const float w = RandomSpread(areaWidth, widthSpread);
        const float x = UnitRandom() * w - w / 2;
        const float dz = RandomSpread(areaDepth, depthSpread);
        const float z = UnitRandom() * dz - dz / 2;
        const VxV3d offset = DustCombine(matrix, x, 0, z);
        p->x = offset.x + matrix.pos.x, p->y = offset.y + matrix.pos.y, p->z = offset.z + matrix.pos.z;
        const float a = UnitRandom() * radialSpeed;
        const float q = UnitRandom() * 360.0f * kDustDegrees;
        // Only the ratio of a to verticalComponent matters, as the vector is normalised before the
        // speed is applied: a = 3 with a vertical part of 4 rises at 0.8 of the speed. If both are
        // zero the grain stays still.
        VxV3d d{a * std::cos(q), verticalComponent, a * std::sin(q)};
        const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        if (length != 0) d = {d.x / length, d.y / length, d.z / length};
        const float s = RandomSpread(speed, speedSpread);
        DustParticle* grain = p->Data<DustParticle>();
        grain->velocity = DustCombine(matrix, d.x * s, d.y * s, d.z * s);
        grain->life = RandomSpread(life, lifeSpread);
        grain->storm = this;
        p->kind = kParticleKindAlpha;
        p->update = DustParticleUpdate;
        AddParticle(p);
    }
}

uint32_t DustParticleUpdate(Particle* p) {
    DustParticle* grain = p->Data<DustParticle>();
    const CDustStorm* storm = grain->storm;
    if (!storm || !storm->running) return 0;
    grain->age += frameTime;
    if (grain->life <= grain->age) return 0;
    p->x += grain->velocity.x * frameTime;
    p->y += grain->velocity.y * frameTime;
    p->z += grain->velocity.z * frameTime;
    uint8_t colour[4];
    float size;
    // Read at each update, so new keys also change grains already in the air.
    storm->Look(colour, &size);
    p->r = colour[0], p->g = colour[1], p->b = colour[2], p->a = colour[3];
    p->width = p->height = size * 0.5f;
    return 1;
}

void CDustStorm::HandleAttributes(const CAttributePacket& packet) {
    CAttributeHandler::HandleAttributes(packet);
    ReadPacketMatrix(packet, &matrix);
    for (CAttributeIterator it(packet, kDustStormClass); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        // Command 14 holds keys, not a single word, so it is handled before the word is read.
        if (c.GetCommandId() == 14) {
            look.SetKeys(c);
            continue;
        }
        uint32_t w = 0;
        if (!ReadCommandWord(c, &w)) continue;
        // The same 32 bits serve as a flag through w or as a real through v, depending on the
        // command.
        float v;
        std::memcpy(&v, &w, sizeof v);
        switch (c.GetCommandId()) {
        case 0: followHero = w != 0; break;
        case 1: followDistance = v; break;
        case 2:
            running = w != 0;
            // Drops time left over from an earlier run, so it adds no grains to the new one.
            accumulator = 0;
            break;
        case 3: areaWidth = v; break;
        case 4: widthSpread = v; break;
        case 5: areaDepth = v; break;
        case 6: depthSpread = v; break;
        case 7: radialSpeed = v; break;
        case 8: verticalComponent = v; break;
        // A value of 25 gives 0.02 seconds, or 50 grains a second: twice the value, like the other
        // doubled settings.
        case 9: interval = 0.5f / v; break;
        case 10: speed = v; break;
        case 11: speedSpread = v; break;
        case 12: life = v; break;
        case 13: lifeSpread = v; break;
        default: break;
        }
    }
}

// ---------------------------------------------------------------- CDustStormOffBox

CDustStormOffBox::CDustStormOffBox(const CAttributePacket& packet) {
    LinkMsg(iMsgRunningTick, nullptr, 0x8000);
    // The box only sends these events, so it looks up their ids without subscribing.
    onEvent = GameEventIdFromName(kDustStormOn);
    offEvent = GameEventIdFromName(kDustStormOff);
    clump = CloneClumpFromPacket(packet, this);
}

CDustStormOffBox::~CDustStormOffBox() {
    UnlinkMsg(iMsgRunningTick);
    DestroyClump(clump);
}

void CDustStormOffBox::SetBox(const VxMatrix& m) {
    const auto axis = [](float centre, float half, float& lo, float& hi) {
        // A mirrored axis makes half negative; sorting the two ends keeps lo <= hi, which Contains
        // relies on.
        lo = std::min(centre - half, centre + half);
        hi = std::max(centre - half, centre + half);
    };
    // Only the diagonal terms count, so the bounds suit unrotated placements. With x at 200 and
    // right.x = 2 they run from 100 to 300.
    axis(m.pos.x, kOffBoxHalf * m.right.x, minimum.x, maximum.x);
    axis(m.pos.y, kOffBoxHalf * m.up.y, minimum.y, maximum.y);
    axis(m.pos.z, kOffBoxHalf * m.at.z, minimum.z, maximum.z);
    hasBox = 1;
}

bool CDustStormOffBox::Contains(const VxV3d& p) const {
    return hasBox && minimum.x <= p.x && p.x <= maximum.x && minimum.y <= p.y && p.y <= maximum.y &&
           minimum.z <= p.z && p.z <= maximum.z;
}

void CDustStormOffBox::HandleAttributes(const CAttributePacket& packet) {
    CAttributeHandler::HandleAttributes(packet);
    // Must come before the loop, which reads the box from the frame these commands have just
    // placed.
    if (clump) HandleSystemCommands(clump, packet);
    for (CAttributeIterator it(packet, "CSystemCommands"); !it.IsFinished(); it.Next()) {
        VxMatrix m;
        if (it.GetCommand().GetCommandId() != kSysMatrix || !fysx::cmd::Matrix(it.GetCommand(), &m)) continue;
        // The clump's frame where there is one; else the placement itself.
        VxFrame* frame = clump ? VpClumpGetFrame(clump) : nullptr;
        SetBox(frame ? frame->modelling : m);
    }
}

void CDustStormOffBox::HandleEvents(const CMsg& msg) {
    if (msg.id != iMsgRunningTick.node) return;
    VxV3d hero;
    heroview::HeroFramePosition(&hero);
    SendGameEvent(Contains(hero) ? offEvent : onEvent, nullptr);
}

}  // namespace VXS::MG::Part
