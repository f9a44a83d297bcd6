// Particle mutation tables and the basic emitter on the started framework:
// the baked tables, the particles walking them, the emitter's rate, timed
// runs, cone, events and key changes, and the level tool's key blocks as
// the emitter reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "attribute_packets.h"
#include "classfactory.h"
#include "framework_run.h"
#include "fysx/fysxobject.h"
#include "mklevel.h"
#include "part/mutations.h"
#include "part/particles.h"
#include "particle_effects.h"
#include "vxssystem.h"

namespace mutations_test {
namespace {

using namespace VXS::MG::Part;
using Key = mklevel::MutationKeySpec;
using namespace particle_effects;

// Table lengths from the last key's time, and the key counts and times that
// level data may get wrong.
TEST(Mutations, TableLengthFromTheLastKey) {
    struct Case {
        const char* name;
        float lastTime;
        uint32_t count;
        int32_t steps;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"one second", 1.0f, 2, 60},
        {"half a second", 0.5f, 2, 30},
        {"under a step", 0.01f, 2, 0},
        {"no keys", 1.0f, 0, 0},
        {"one key at 0", 1.0f, 1, 0},
        {"count 7 reads six keys", 1.0f, 7, 60},
        {"count 0xFFFFFFFF reads six keys", 1.0f, 0xFFFFFFFFu, 60},
        {"negative time", -2.0f, 2, 0},
        {"huge time", 1e9f, 2, kMaxMutationSteps},
        {"not a number", nan, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Keys 1 to 5 all at the last time, so any count from 2 on ends
        // there.
        std::vector<Key> keys(6, Key{c.lastTime, 1.0f, {}, {}, {}, {}});
        keys[0].time = 0;
        MutationKeyBlock block = Block(keys);
        for (int i = 1; i < 6; ++i) block.keys[i].time = c.lastTime;  // unchecked, as level data
        block.count = c.count;
        Mutations m;
        m.SetKeys(block);
        EXPECT_EQ(m.StepCount(), c.steps);
        EXPECT_EQ(m.Table() != nullptr, c.steps > 0);
        EXPECT_LE(m.KeyCount(), kMutationKeyCount);
    }
}

// Entries interpolate every value between the keys that define it; an
// opacity-only key leaves the colour's keys alone.
TEST(Mutations, EntriesInterpolateEachValueBetweenItsOwnKeys) {
    struct Case {
        const char* name;
        std::vector<Key> keys;
        int32_t entry;
        float size;
        uint8_t r, g, b, a;
    };
    const std::vector<Key> opacityBetween = {
        {0, 1.0f, {{255, 0, 0}}, 255, {}, {}}, {0.5f, {}, {}, 0, {}, {}}, {1, {}, {{0, 0, 255}}, {}, {}, {}}};
    const Case cases[] = {
        {"first entry", kRedToBlue, 0, 1.0f, 255, 0, 0, 255},
        {"half way", kRedToBlue, 30, 2.0f, 127, 0, 127, 127},
        {"last entry", kRedToBlue, 59, 1.0f + 2.0f * 59 / 60, 4, 0, 250, 4},
        {"opacity key: colour a quarter on", opacityBetween, 15, 1.0f, 191, 0, 63, 127},
        {"opacity key: colour half way", opacityBetween, 30, 1.0f, 127, 0, 127, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mutations m;
        m.SetKeys(Block(c.keys));
        ASSERT_EQ(m.StepCount(), 60);
        const MutationStep& e = m.Table()[c.entry];
        EXPECT_NEAR(e.size, c.size, 1e-4f);
        EXPECT_EQ(e.r, c.r);
        EXPECT_EQ(e.g, c.g);
        EXPECT_EQ(e.b, c.b);
        EXPECT_EQ(e.a, c.a);
    }
}

// A value no key defines keeps a neutral default; before its first key a
// value holds that key's value.
TEST(Mutations, ValuesWithoutAnEarlierKey) {
    Mutations m;
    m.SetKeys(Block({{0, 2.0f, {}, {}, {}, {}}, {1, {}, {}, {}, 0.5f, {}}}));
    MutationStep s;
    m.Sample(0.25f, &s);
    EXPECT_FLOAT_EQ(s.size, 2.0f);
    EXPECT_FLOAT_EQ(s.gravity, 0.5f) << "held from the first gravity key";
    EXPECT_FLOAT_EQ(s.damping, 1.0f);
    EXPECT_EQ(s.r + s.g + s.b + s.a, 4 * 255);
}

// A particle walks its table one entry per update, taking size and colour,
// losing gravity and damped, and is freed at the update after its last
// entry.
TEST(Mutations, ParticleWalksItsTableAndDies) {
    WithFramework([] {
        PoolScope pool;
        Mutations m;
        std::vector<Key> keys = kRedToBlue;
        keys[0].gravity = 0.5f, keys[1].gravity = 0.5f;
        keys[0].damping = 0.5f, keys[1].damping = 0.5f;
        keys[1].time = 0.05f;  // three entries
        m.SetKeys(Block(keys));
        ASSERT_EQ(m.StepCount(), 3);
        ASSERT_TRUE(LaunchMutationParticle({1, 2, 3}, {0, 4, 0}, m, 0, kParticleKindAdditive, nullptr));
        Particle* p = nullptr;
        ForEachLiveParticle([](Particle* q, void* out) { *static_cast<Particle**>(out) = q; }, &p);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->kind, kParticleKindAdditive);
        FillParticleTanks();
        EXPECT_FLOAT_EQ(p->y, 6.0f);
        EXPECT_FLOAT_EQ(p->width, 1.0f);
        EXPECT_EQ(p->r, 255);
        EXPECT_FLOAT_EQ(p->Data<MutationParticle>()->velocity.y, (4.0f - 0.5f) * 0.5f);
        FillParticleTanks();
        FillParticleTanks();
        EXPECT_EQ(LiveParticles(), 1) << "three entries, three updates";
        FillParticleTanks();
        EXPECT_EQ(LiveParticles(), 0);

        // Start offsets past the table: dead at the first update.
        for (int32_t k : {2, 3, 15}) LaunchMutationParticle({0, 0, 0}, {0, 0, 0}, m, k, 0, nullptr);
        FillParticleTanks();
        EXPECT_EQ(LiveParticles(), 1) << "only offset 2 has an entry left";
    });
}

BasicEmitter* MakeEmitter(const mklevel::Packet& extra) {
    mklevel::Packet p = extra;
    return static_cast<BasicEmitter*>(static_cast<VXS::CAttributeHandler*>(
        VXS::CClassFactory::Create("BasicEmitter", AsPacket(p.Build()))));
}

void Destroy(BasicEmitter* e) { delete static_cast<VXS::CAttributeHandler*>(e); }

mklevel::Packet EmitterPacket(float ratePerSecond, const std::vector<Key>& keys = kRedToBlue) {
    mklevel::Packet p;
    p.Create("BasicEmitter")
        .Scope("BasicEmitter")
        .Word(5, Real(ratePerSecond))
        .Command(9, mklevel::KeyBlock(keys));
    return p;
}

// Rate 90 a second: 1, 2, 1, 2 particles a tick; a burst without a whole
// particle due emits none.
TEST(BasicEmitter, RateCarriesFractionsFromTickToTick) {
    WithFramework([] {
        PoolScope pool;
        BasicEmitter* e = MakeEmitter(EmitterPacket(90).Word(2, 1));
        EXPECT_EQ(e->running, 1);
        std::vector<int32_t> perTick;
        for (int i = 0; i < 4; ++i) {
            const int32_t before = LiveParticles();
            RunningTick();
            perTick.push_back(LiveParticles() - before);
        }
        EXPECT_EQ(perTick, (std::vector<int32_t>{1, 2, 1, 2}));
        EXPECT_EQ(ParticlesOf(e), 6);
        Destroy(e);
        ResetParticles();

        BasicEmitter* still = MakeEmitter(EmitterPacket(0).String(1, "Puff"));
        SendGameEvent(GameEventIdFromName("Puff"), nullptr);
        EXPECT_EQ(ParticlesOf(still), 0);
        Destroy(still);
    });
}

// A timed run of 1 s at 1/60 s a frame emits on 61 ticks, then stops.
TEST(BasicEmitter, TimedRunEmitsOnSixtyOneTicks) {
    WithFramework([] {
        PoolScope pool;
        BasicEmitter* e = MakeEmitter(EmitterPacket(60).Word(3, 1).Word(4, Real(1.0f)).Word(2, 1));
        for (int i = 0; i < 100; ++i) RunningTick();
        EXPECT_EQ(ParticlesOf(e), 61);
        EXPECT_EQ(e->running, 0);
        Destroy(e);
    });
}

// Particles leave within the cone about the direction, turned by the
// emitter's matrix, at the speed given per second over 60.
TEST(BasicEmitter, ConeAboutTheDirectionInTheEmittersFrame) {
    struct Case {
        const char* name;
        VxV3d up;  // the matrix's up row (right and at follow)
        VxV3d right;
        VxV3d at;
    };
    const Case cases[] = {{"upright", {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
                          {"lying on its side", {1, 0, 0}, {0, -1, 0}, {0, 0, 1}}};
    WithFramework([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            PoolScope pool;
            VxMatrix m{};
            m.right = c.right, m.up = c.up, m.at = c.at, m.pos = {5, 6, 7};
            mklevel::Bytes matrix(sizeof m);
            std::memcpy(matrix.data(), &m, sizeof m);
            mklevel::Packet p = EmitterPacket(600 * 60);
            p.Scope("CSystemCommands")
                .Command(1, matrix)
                .Scope("BasicEmitter")
                .Word(6, Real(120))
                .Word(7, Real(10));
            BasicEmitter* e = MakeEmitter(p);
            e->Emit({0, 1, 0});
            struct Check {
                VxV3d axis;
                float minCos;
                int32_t n;
                bool atEmitter;
                float speed;
            } check{c.up, std::cos(10.0f * 0.017453292f) - 1e-4f, 0, true, 0};
            ForEachLiveParticle(
                [](Particle* q, void* context) {
                    auto* k = static_cast<Check*>(context);
                    const VxV3d v = q->Data<MutationParticle>()->velocity;
                    const float s = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
                    k->speed = std::max(k->speed, std::fabs(s - 2.0f));
                    const float cosine = (v.x * k->axis.x + v.y * k->axis.y + v.z * k->axis.z) / s;
                    if (cosine >= k->minCos) ++k->n;
                    k->atEmitter = k->atEmitter && q->x == 5 && q->y == 6 && q->z == 7;
                },
                &check);
            EXPECT_EQ(check.n, kParticleCount) << "every particle inside the cone";
            EXPECT_TRUE(check.atEmitter);
            EXPECT_LT(check.speed, 1e-4f) << "speed 120 a second is 2 an update";
            Destroy(e);
        }
    });
}

// The burst event's data place the emitter and aim the burst; the start
// event places it and starts it. Events without data (triggers, reminders)
// leave it where it is and burst upward.
TEST(BasicEmitter, BurstAndStartEventsWithAndWithoutData) {
    WithFramework([] {
        PoolScope pool;
        BasicEmitter* e = MakeEmitter(EmitterPacket(60).String(0, "Go").String(1, "Pop").Word(6, Real(60)));
        float data[6] = {10, 20, 30, 1, 0, 0};
        SendGameEvent(GameEventIdFromName("Pop"), data);
        EXPECT_EQ(ParticlesOf(e), 1);
        EXPECT_FLOAT_EQ(e->matrix.pos.x, 10);
        SendGameEvent(GameEventIdFromName("Pop"), nullptr);
        EXPECT_EQ(ParticlesOf(e), 2);
        EXPECT_FLOAT_EQ(e->matrix.pos.z, 30) << "no data: the emitter stays";
        SendGameEvent(GameEventIdFromName("Go"), nullptr);
        EXPECT_EQ(e->running, 1);
        float there[6] = {-1, -2, -3, 0, 1, 0};
        SendGameEvent(GameEventIdFromName("Go"), there);
        EXPECT_FLOAT_EQ(e->matrix.pos.y, -2);
        Destroy(e);
    });
}

// New keys end this emitter's particles (at their next update) and nobody
// else's; keys of the same length reshape nothing and end nothing; an
// emitter that goes takes its particles' table with it, and they end
// before reading it.
TEST(BasicEmitter, KeyChangesAndDestructionEndOnlyTheirOwnParticles) {
    WithFramework([] {
        PoolScope pool;
        BasicEmitter* mine = MakeEmitter(EmitterPacket(60 * 5));
        BasicEmitter* other = MakeEmitter(EmitterPacket(60 * 7));
        mine->Emit({0, 1, 0});
        other->Emit({0, 1, 0});
        FillParticleTanks();
        ASSERT_EQ(ParticlesOf(mine), 5);
        ASSERT_EQ(ParticlesOf(other), 7);

        std::vector<Key> sameLength = kRedToBlue;
        sameLength[1].rgb = std::array<uint8_t, 3>{0, 255, 0};
        mine->HandleAttributes(AsPacket(EmitterPacket(60 * 5, sameLength).Build()));
        FillParticleTanks();
        EXPECT_EQ(ParticlesOf(mine), 5) << "the same table, rewritten";

        std::vector<Key> shorter = kRedToBlue;
        shorter[1].time = 0.5f;
        mine->HandleAttributes(AsPacket(EmitterPacket(60 * 5, shorter).Build()));
        FillParticleTanks();
        EXPECT_EQ(ParticlesOf(mine), 0);
        EXPECT_EQ(ParticlesOf(other), 7);

        Destroy(other);
        FillParticleTanks();
        EXPECT_EQ(LiveParticles(), 0);
        Destroy(mine);
    });
}

// A key command too short for a block changes nothing.
TEST(BasicEmitter, ShortKeyCommandIsIgnored) {
    WithFramework([] {
        PoolScope pool;
        BasicEmitter* e = MakeEmitter(EmitterPacket(60));
        ASSERT_EQ(e->mutations.StepCount(), 60);
        mklevel::Bytes cut = mklevel::KeyBlock({{0, 1.0f, {}, {}, {}, {}}});
        cut.resize(216);
        mklevel::Packet p;
        p.Create("BasicEmitter").Scope("BasicEmitter").Command(9, cut);
        e->HandleAttributes(AsPacket(p.Build()));
        EXPECT_EQ(e->mutations.StepCount(), 60);
        Destroy(e);
    });
}

// The level tool's "keys" lines: the block both sides share, and the
// lines it refuses.
TEST(LevelToolKeys, KeysLinesWriteTheBlockTheEffectsRead) {
    const std::string good =
        "file T.dat\nentity\n class BasicEmitter\n scope BasicEmitter\n"
        " keys 9 key 0 size 1 rgb 255 0 0 alpha 255 key 1 size 3 rgb 0 0 255 alpha 0 gravity 0.5 damping "
        "0.9\n"
        "end\n";
    std::map<std::string, mklevel::Bytes> files;
    std::string error;
    ASSERT_TRUE(mklevel::Compile(good, ".", files, error)) << error;
    const mklevel::Bytes& stream = files["T.dat"];
    const mklevel::Bytes block =
        mklevel::KeyBlock({{0, 1.0f, {{255, 0, 0}}, 255, {}, {}}, {1, 3.0f, {{0, 0, 255}}, 0, 0.5f, 0.9f}});
    ASSERT_EQ(block.size(), 220u);
    EXPECT_NE(std::search(stream.begin(), stream.end(), block.begin(), block.end()), stream.end());
    MutationKeyBlock b;
    std::memcpy(&b, block.data(), sizeof b);
    EXPECT_EQ(b.count, 2u);
    EXPECT_EQ(b.keys[0].flags, uint32_t(kKeyColour | kKeyOpacity | kKeySize));
    EXPECT_EQ(b.keys[1].flags, uint32_t(kKeyAllFlags));
    EXPECT_EQ(b.keys[1].b, 255u);
    EXPECT_FLOAT_EQ(b.keys[1].damping, 0.9f);
    EXPECT_EQ(b.keys[2].flags, 0u) << "unused records are written, zero";

    const char* bad[] = {
        "keys 9",
        "keys 9 size 1",
        "keys 9 key 0 rgb 256 0 0",
        "keys 9 key 0 size x",
        "keys 9 key 1 size 1",
        "keys 9 key 0 size 1 key 0.5 size 2 key 0.2 size 3",
        "keys 9 key 0 key 0.1 key 0.2 key 0.3 key 0.4 key 0.5 key 0.6",
        "keys 9 key 0 colour 1",
    };
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        std::map<std::string, mklevel::Bytes> out;
        const std::string text = std::string("file T.dat\nentity\n class BasicEmitter\n ") + line + "\nend\n";
        EXPECT_FALSE(mklevel::Compile(text, ".", out, error));
        EXPECT_NE(error.find("bad keys"), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace mutations_test
