// Particle mutations: a short list of keys (colour, opacity, size, gravity,
// damping at given times) baked once into a table of one entry per 1/60 s
// of a particle's life, which each particle walks one entry per update.
// The "BasicEmitter" entity throws such particles from a point, within a
// cone, continuously while it runs or in bursts on a game event. Main
// thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "attribute.h"
#include "event/gevent.h"
#include "part/mutationkeys.h"
#include "part/particles.h"
#include "plcore/vxmatrix.h"
#include "syscommands.h"
#include "vxsmsg.h"

namespace VXS::MG::Part {

struct MutationKey {
    float size;
    uint8_t r, g, b, a;
    float gravity;
    float damping;
    float time;      // seconds after birth
    uint32_t flags;  // MutationKeyFlag
};

// One entry of a baked table.
struct MutationStep {
    float size;
    uint8_t r, g, b, a;
    float gravity;  // taken from the vertical velocity
    float damping;  // factor on the velocity
};

// The longest table a key list may ask for: a minute of life.
constexpr int32_t kMaxMutationSteps = 60 * 60;

class Mutations {
public:
    Mutations() = default;
    virtual ~Mutations();
    Mutations(const Mutations&) = delete;
    Mutations& operator=(const Mutations&) = delete;

    // Copies the six keys and the count (a count outside 1 to 6 is held to
    // that range, 0 and below giving no keys), then bakes the table.
    void SetKeys(const MutationKeyBlock& block);
    // The key block of an attribute command; false (nothing changed) when
    // the command is too short to hold one.
    bool SetKeys(const CAttributeCommand& command);
    // Bakes the table: one entry per 1/60 s up to the last key's time
    // (none for a time below 1/60 s or not a number, at most
    // kMaxMutationSteps). A table of another length replaces the old one,
    // whose particles end.
    void BuildTable();
    // Every value at time t, interpolated between the keys that define
    // it. Before a value's first key it holds that key's value; a value no
    // key defines keeps its neutral default (white, opaque, size 1, no
    // gravity, damping 1).
    void Sample(float t, MutationStep* out) const;

    const MutationStep* Table() const { return table.get(); }
    int32_t StepCount() const { return stepCount; }
    // The table's entry k, or the end of the table when k is past it.
    const MutationStep* Entry(int32_t k) const;
    // The key count in use (0 to 6).
    int32_t KeyCount() const { return keyCount; }
    void SetKeyCount(int32_t count);
    const MutationKey& Key(int32_t i) const { return keys[i]; }

private:
    // Frees the table; every live particle walking it ends first.
    void FreeTable();

    MutationKey keys[kMutationKeyCount]{};
    std::unique_ptr<MutationStep[]> table;
    int32_t keyCount = 0;
    int32_t stepCount = 0;
};

// A mutation particle's effect data: the object that made it, updates
// left, its velocity (world units per update) and the next table entry.
struct MutationParticle {
    void* owner;
    int32_t life;
    VxV3d velocity;
    const MutationStep* cursor;
};

// The per-update step of a mutation particle: dies (without reading the
// table) once its life is 0 or below; otherwise moves, takes the entry's
// size and colour, applies its gravity and damping and steps on.
uint32_t MutationParticleUpdate(Particle* particle);

// Hands a new mutation particle to the pool, starting at entry k of the
// table (living the rest of it) with its size and colour from its first
// update. False when no record could be had.
bool LaunchMutationParticle(const VxV3d& position, const VxV3d& velocity, const Mutations& mutations,
                            int32_t k, int32_t kind, void* owner);

// The effect entities' readings of their commands: a real, a word, the
// matrix of "CSystemCommands" command 1.
bool ReadCommandReal(const CAttributeCommand& c, float* out);
bool ReadCommandWord(const CAttributeCommand& c, uint32_t* out);
// Every "CSystemCommands" matrix of the packet into `matrix` (rows right,
// up, at, position; each row's fourth value ignored).
void ReadPacketMatrix(const CAttributePacket& packet, VxMatrix* matrix);
// The command's event name (cut where the command ends) re-subscribed into
// `slot`.
void ResubscribeFromCommand(GEventHandler* handler, GEventId* slot, const CAttributeCommand& c);

// The basic emitter.
class BasicEmitter : public CSystemCommands,
                     public CAttributeHandler,
                     public CEventHandler,
                     public GEventHandler {
public:
    BasicEmitter();
    ~BasicEmitter() override;
    BasicEmitter(const BasicEmitter&) = delete;
    BasicEmitter& operator=(const BasicEmitter&) = delete;

    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;
    // Burst event: data (position, direction) of six reals; start event:
    // data (position, ...). Without data the emitter stays where it is and
    // bursts upward.
    void HandleEvent(GEventId id, void* data) override;

    // Emits the particles due now (the rate added to the carried fraction)
    // from the emitter's position, around `direction` in the emitter's
    // frame.
    void Emit(const VxV3d& direction);
    void Start();
    void Stop();

    GEventId startEvent = 0;
    GEventId burstEvent = 0;
    int32_t running = 0;
    int32_t timed = 0;
    float timeLeft = 0;
    float duration = 0;
    Mutations mutations;
    VxMatrix matrix{};
    float accumulator = 0;
    float rate = 0;              // particles per tick
    float speed = 1;             // world units per update
    float spread = 0.17453292f;  // cone half-angle, radians
    int32_t kind = kParticleKindAlpha;
};

}  // namespace VXS::MG::Part
