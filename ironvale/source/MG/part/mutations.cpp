// Particle mutation tables and the "BasicEmitter" entity.
#include "part/mutations.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "classfactory.h"
#include "fysx/commandwords.h"
#include "maths/gamerand.h"
#include "vxssystem.h"

namespace VXS::MG::Part {

namespace {

constexpr const char* kBasicEmitterClass = "BasicEmitter";
constexpr float kMutationTwoPi = 6.2831853f;
constexpr float kMutationStepsPerSecond = 60.0f;

CAttributeHandler* CreateBasicEmitter(const CAttributePacket&) { return new BasicEmitter; }
// Constructing this static ties the class name to the factory, which is how level data can ask for
// an emitter.
const CClassRegistrar basicEmitterRegistrar(kBasicEmitterClass, CreateBasicEmitter);

// The table a sweep ends the particles of.
struct MutationTableRange {
    const MutationStep* begin;
    const MutationStep* end;  // one past the last entry: a spent cursor
};

// Particles with another update function are passed over, because their data is not a
// MutationParticle. The end is included since a particle that has taken its last entry has its
// cursor there. Setting life to 0 makes the next update return before it touches the cursor.
void EndParticleOnTable(Particle* p, void* context) {
    if (p->update != MutationParticleUpdate) return;
    const auto* range = static_cast<const MutationTableRange*>(context);
    MutationParticle* m = p->Data<MutationParticle>();
    if (m->cursor >= range->begin && m->cursor <= range->end) m->life = 0;
}

// The value a key gives of one flag's quantity, as a real.
float MutationKeyValue(const MutationKey& k, uint32_t flag, int byte) {
    // `byte` selects the channel for colour and is ignored for the rest; the default case serves
    // damping.
    switch (flag) {
    case kKeyColour: return float(byte == 0 ? k.r : byte == 1 ? k.g : k.b);
    case kKeyOpacity: return float(k.a);
    case kKeySize: return k.size;
    case kKeyGravity: return k.gravity;
    default: return k.damping;
    }
}

}  // namespace

// ---------------------------------------------------------------- Mutations

Mutations::~Mutations() { FreeTable(); }

void Mutations::FreeTable() {
    if (table) {
        // Live particles hold raw pointers into this array, so they are ended before it is
        // released, while stepCount still gives its true length.
        MutationTableRange range{table.get(), table.get() + stepCount};
        ForEachLiveParticle(EndParticleOnTable, &range);
    }
    table.reset();
    stepCount = 0;
}

// Leaves the table as it is; a new count shows in the baked entries after BuildTable.
void Mutations::SetKeyCount(int32_t count) { keyCount = std::clamp(count, 0, kMutationKeyCount); }

void Mutations::SetKeys(const MutationKeyBlock& block) {
    // All six records are copied, whatever the count. The initialiser is positional and follows
    // MutationKey's order, with size first and time and flags last, not the record's. The casts
    // keep the low byte, so 300 becomes 44.
    for (int32_t i = 0; i < kMutationKeyCount; ++i) {
        const MutationKeyRecord& r = block.keys[i];
        keys[i] = MutationKey{r.size,    uint8_t(r.r), uint8_t(r.g), uint8_t(r.b), uint8_t(r.a),
                              r.gravity, r.damping,    r.time,       r.flags};
    }
    // The count comes from level data: held to the keys there are.
    SetKeyCount(block.count > uint32_t(kMutationKeyCount) ? kMutationKeyCount : int32_t(block.count));
    // Last, because baking reads both the keys and the count.
    BuildTable();
}

bool Mutations::SetKeys(const CAttributeCommand& command) {
    // Checked before the copy, which would otherwise read past the command's data. A longer
    // command is accepted and its extra bytes ignored. Copying into a local also removes any worry
    // about alignment.
    if (command.DataSize() < sizeof(MutationKeyBlock)) return false;
    MutationKeyBlock block;
    std::memcpy(&block, command.GetData(), sizeof block);
    SetKeys(block);
    return true;
}

// Handles each quantity on its own, looking just at keys that carry its flag, so a size key
// between two colour keys does not disturb the colour. Keys are expected in time order. With size
// 2 at 0 s and 4 at 1 s, t = 0.25 gives 2.5; after the last size key the value holds at 4.
void Mutations::Sample(float t, MutationStep* out) const {
    MutationStep s{1.0f, 255, 255, 255, 255, 0.0f, 1.0f};
    // Colour comes before opacity on purpose: a held colour key also writes s.a, and an opacity
    // key must be able to override that.
    for (uint32_t flag : {kKeyColour, kKeyOpacity, kKeySize, kKeyGravity, kKeyDamping}) {
        int32_t before = -1, after = -1, first = -1;
        for (int32_t i = 0; i < keyCount; ++i) {
            if (!(keys[i].flags & flag)) continue;
            if (first < 0) first = i;
            // A key exactly at t counts as reached, so its own value is given at that moment.
            if (keys[i].time <= t)
                before = i;
            else if (before >= 0 && after < 0)
                after = i;
        }
        if (first < 0) continue;  // no key defines it: the default stays
        // Before its first key a value holds that key's value.
        if (before < 0) before = first, after = -1;
        const MutationKey& b = keys[before];
        const int bytes = flag == kKeyColour ? 3 : 1;
        float value[3];
        if (after < 0) {
            for (int i = 0; i < bytes; ++i) value[i] = MutationKeyValue(b, flag, i);
            if (flag == kKeyColour) s.a = b.a;  // the colour's key brings its opacity
        } else {
            const MutationKey& a = keys[after];
            // For ordinary times b.time <= t < a.time, so the divisor is above zero and f stays
            // from 0 up to, but not including, 1.
            const float f = (t - b.time) / (a.time - b.time);
            for (int i = 0; i < bytes; ++i) {
                const float from = MutationKeyValue(b, flag, i);
                value[i] = from + (MutationKeyValue(a, flag, i) - from) * f;
            }
        }
        switch (flag) {
        case kKeyColour:
            // Fractions are cut off, not rounded: halfway from 0 to 255 is 127.5 and is stored as
            // 127.
            s.r = uint8_t(int32_t(value[0]));
            s.g = uint8_t(int32_t(value[1]));
            s.b = uint8_t(int32_t(value[2]));
            break;
        case kKeyOpacity: s.a = uint8_t(int32_t(value[0])); break;
        case kKeySize: s.size = value[0]; break;
        case kKeyGravity: s.gravity = value[0]; break;
        default: s.damping = value[0]; break;
        }
    }
    *out = s;
}

// The last key in use sets the length: 2 s makes 120 entries, sampled at 0, 1/60 and so on up to
// 119/60 s, so the final key's own moment is not itself an entry.
void Mutations::BuildTable() {
    int32_t n = 0;
    if (keyCount > 0) {
        const float steps = keys[keyCount - 1].time * kMutationStepsPerSecond;
        // Negative, huge or not-a-number times from level data: no table,
        // or the longest one allowed.
        if (steps >= float(kMaxMutationSteps))
            n = kMaxMutationSteps;
        else if (steps >= 1.0f)
            n = int32_t(steps);
    }
    // With the length unchanged the array is kept and overwritten in place, so particles already
    // walking it live on and pick up the new values. Otherwise FreeTable must run before stepCount
    // changes, as it uses the old length to find the particles.
    if (n != stepCount) {
        FreeTable();
        if (n > 0) table = std::make_unique<MutationStep[]>(size_t(n));
        stepCount = n;
    }
    for (int32_t i = 0; i < n; ++i) Sample(float(i) / kMutationStepsPerSecond, &table[size_t(i)]);
}

// The clamp lets k equal stepCount, which yields the one-past-the-end pointer; that is a position
// to hold, not an entry to read. Without a table the result is null.
const MutationStep* Mutations::Entry(int32_t k) const {
    if (!table) return nullptr;
    return table.get() + std::clamp(k, 0, stepCount);
}

// ---------------------------------------------------------------- particles

uint32_t MutationParticleUpdate(Particle* p) {
    MutationParticle* m = p->Data<MutationParticle>();
    // Must stay ahead of the cursor read: after a table is freed, or for a particle launched
    // without one, the cursor does not point at an entry.
    if (m->life <= 0) return 0;
    p->x += m->velocity.x;
    p->y += m->velocity.y;
    p->z += m->velocity.z;
    const MutationStep& e = *m->cursor;
    p->r = e.r, p->g = e.g, p->b = e.b, p->a = e.a;
    p->width = p->height = e.size;
    // Gravity is taken off before damping, so it is damped too: a vertical velocity of 1 with
    // gravity 0.1 and damping 0.5 becomes 0.45. The move above used the old velocity, so this
    // entry's forces show in the next update.
    m->velocity.y -= e.gravity;
    m->velocity.x *= e.damping;
    m->velocity.y *= e.damping;
    m->velocity.z *= e.damping;
    // Cursor and life move together; a particle launched at entry 0 reaches life 0 just as its
    // cursor reaches the table's end.
    ++m->cursor;
    --m->life;
    return 1;
}

bool LaunchMutationParticle(const VxV3d& position, const VxV3d& velocity, const Mutations& mutations,
                            int32_t k, int32_t kind, void* owner) {
    Particle* p = AllocParticle();
    if (!p) return false;
    p->x = position.x, p->y = position.y, p->z = position.z;
    // Size and colour stay zero until the first update fills them from the table.
    p->width = p->height = 0;
    p->r = p->g = p->b = p->a = 0;
    std::memset(p->data, 0, sizeof p->data);
    MutationParticle* m = p->Data<MutationParticle>();
    m->owner = owner;
    // Starting at entry 30 of 120 leaves 90 updates. Callers should pass a k of 0 or more, so that
    // life matches the entries remaining.
    m->life = mutations.StepCount() - k;
    m->velocity = velocity;
    m->cursor = mutations.Entry(k);
    // With no table the particle is still added and true is returned; it ends on its first update.
    if (!m->cursor) m->life = 0;
    p->kind = kind;
    p->update = MutationParticleUpdate;
    AddParticle(p);
    return true;
}

// ---------------------------------------------------------------- commands

bool ReadCommandReal(const CAttributeCommand& c, float* out) { return fysx::cmd::Real(c, out); }
bool ReadCommandWord(const CAttributeCommand& c, uint32_t* out) { return fysx::cmd::Word(c, out); }

// The target is written when a matrix reads successfully, so a packet without one leaves it
// untouched, and the last of several wins.
void ReadPacketMatrix(const CAttributePacket& packet, VxMatrix* matrix) {
    for (CAttributeIterator it(packet, "CSystemCommands"); !it.IsFinished(); it.Next()) {
        VxMatrix m;
        if (it.GetCommand().GetCommandId() == kSysMatrix && fysx::cmd::Matrix(it.GetCommand(), &m))
            *matrix = m;
    }
}

void ResubscribeFromCommand(GEventHandler* handler, GEventId* slot, const CAttributeCommand& c) {
    char name[kGameEventNameSize];
    // A command shorter than 8 bytes counts as having no data and gives an empty name.
    size_t n = c.size >= 8 ? c.DataSize() : 0;
    if (const void* end = std::memchr(c.GetData(), 0, n))
        n = size_t(static_cast<const char*>(end) - c.GetString());
    // The data need not hold a terminator, so the name is cut to leave room for the one added
    // below.
    n = std::min(n, sizeof name - 1);
    std::memcpy(name, c.GetData(), n);
    name[n] = '\0';
    ResubscribeGameEventByName(handler, slot, name);
}

// ---------------------------------------------------------------- BasicEmitter

BasicEmitter::BasicEmitter() {
    VxMatrixSetIdentity(&matrix);
    // Sets a count but bakes nothing: until a key block arrives there is no table, and particles
    // thrown end on their first update.
    mutations.SetKeyCount(2);
}

// Events and the tick are detached first, so neither can reach the object while its members are
// destroyed. The mutations member then ends the particles still walking its table.
BasicEmitter::~BasicEmitter() {
    UnsubscribeGameEvent(this, startEvent);
    UnsubscribeGameEvent(this, burstEvent);
    Stop();
}

void BasicEmitter::Start() {
    // The running flag keeps links and unlinks paired: a repeated Start does not link the tick
    // twice.
    if (running) return;
    LinkMsg(iMsgRunningTick, nullptr, 0x8000);
    running = 1;
}

void BasicEmitter::Stop() {
    if (!running) return;
    UnlinkMsg(iMsgRunningTick);
    running = 0;
}

// Carries the fraction from call to call: a rate of 0.4 builds up 0.4, 0.8, 1.2, throws one
// particle on the third call and keeps 0.2.
void BasicEmitter::Emit(const VxV3d& direction) {
    accumulator += rate;
    // A rate from level data never asks for more than the pool holds.
    accumulator = std::min(accumulator, float(kParticleCount));
    for (; accumulator >= 1.0f; accumulator -= 1.0f) {
        const float theta = spread * GameRandFraction();
        const float phi = kMutationTwoPi * GameRandFraction();
        const float st = std::sin(theta), ct = std::cos(theta), sp = std::sin(phi), cp = std::cos(phi);
        const VxV3d s{direction.x * speed, direction.y * speed, direction.z * speed};
        // For the direction (0, 1, 0) at speed 1 this comes to (st * sp, ct, st * cp): a tilt of
        // theta from the vertical, turned by phi around it.
        const VxV3d local{s.x * cp + s.y * st * sp + s.z * ct * sp, s.y * ct - s.z * st,
                          -s.x * sp + s.y * st * cp + s.z * ct * cp};
        // Turns the velocity into world axes. The matrix position is left out because this is a
        // velocity; any scale in the axes scales the speed too.
        const VxV3d v{local.x * matrix.right.x + local.y * matrix.up.x + local.z * matrix.at.x,
                      local.x * matrix.right.y + local.y * matrix.up.y + local.z * matrix.at.y,
                      local.x * matrix.right.z + local.y * matrix.up.z + local.z * matrix.at.z};
        // A failed launch still uses up its share of the accumulator, so a full pool loses
        // particles instead of saving them for a later surge.
        if (!LaunchMutationParticle(matrix.pos, v, mutations, 0, kind, this))
            std::printf("Could not generate particle\n");
    }
}

void BasicEmitter::HandleEvent(GEventId id, void* data) {
    const auto* d = static_cast<const float*>(data);
    // The test for 0 keeps an unset slot from matching. If both slots hold the same id, the burst
    // branch takes it. Burst data must hold six floats and start data three; the position given
    // stays in the matrix afterwards.
    if (id == burstEvent && id != 0) {
        VxV3d direction{0, 1, 0};
        if (d) {
            matrix.pos = {d[0], d[1], d[2]};
            direction = {d[3], d[4], d[5]};
        }
        Emit(direction);
    } else if (id == startEvent && id != 0) {
        if (d) matrix.pos = {d[0], d[1], d[2]};
        // Set before Start, which returns early when already running, so a repeated start event
        // still renews the countdown.
        timeLeft = duration;
        Start();
    }
}

void BasicEmitter::HandleEvents(const CMsg& msg) {
    if (msg.id != iMsgRunningTick.node) return;
    if (timed) {
        timeLeft -= frameTime;
        // Emit below still runs on the tick that stops the emitter.
        if (timeLeft < 0) Stop();
    }
    Emit({0, 1, 0});
}

// Commands apply in packet order, and one that cannot be read leaves its setting unchanged.
void BasicEmitter::HandleAttributes(const CAttributePacket& packet) {
    CAttributeHandler::HandleAttributes(packet);
    ReadPacketMatrix(packet, &matrix);
    for (CAttributeIterator it(packet, kBasicEmitterClass); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        uint32_t w = 0;
        float v = 0;
        switch (c.GetCommandId()) {
        case 0: ResubscribeFromCommand(this, &startEvent, c); break;
        case 1: ResubscribeFromCommand(this, &burstEvent, c); break;
        case 2:
            if (ReadCommandWord(c, &w)) w ? Start() : Stop();
            break;
        case 3:
            if (ReadCommandWord(c, &w)) timed = w != 0;
            break;
        case 4:
            // Also restarts the countdown, so a new duration takes effect on an emitter already
            // running.
            if (ReadCommandReal(c, &v)) duration = timeLeft = v;
            break;
        case 5:
            // From per second to per tick at 60 ticks a second: 30 becomes 0.5.
            if (ReadCommandReal(c, &v)) rate = v / 60.0f;
            break;
        case 6:
            if (ReadCommandReal(c, &v)) speed = v / 60.0f;
            break;
        case 7:
            // From degrees to radians: 10 gives about 0.1745, the same as the default.
            if (ReadCommandReal(c, &v)) spread = v * kMutationTwoPi / 360.0f;
            break;
        case 8:
            if (ReadCommandWord(c, &w)) kind = w ? kParticleKindAdditive : kParticleKindAlpha;
            break;
        case 9:
            // A new table ends the particles walking the old one (the
            // sweep of the table's release).
            mutations.SetKeys(c);
            break;
        default: break;
        }
    }
}

}  // namespace VXS::MG::Part
