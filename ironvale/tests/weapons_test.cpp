// The weapon table: the "weapons" entity's block table and conversions,
// the accessors' rules, the shell pools and "BulletTweak".
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <new>
#include <functional>

#include "classfactory.h"
#include "error/fatalerror.h"
#include "framework_run.h"
#include "fysx_objects.h"
#include "mklevel.h"
#include "weapon_fixture.h"
#include "fysx/simplexclump.h"
#include "vpgeometry.h"
#include "vxs_utils/utils.h"
#include "weapons/weapons.h"

namespace weapons_test {
namespace {

namespace W = VXS::MG::Weapons;

// Attribute values travel as 32-bit words, so a float goes in by its bit pattern: 2.0f becomes
// 0x40000000, where a cast would give 2.
uint32_t FloatWord(float f) { return std::bit_cast<uint32_t>(f); }

const VXS::CAttributePacket& AsPacket(const mklevel::Bytes& bytes) {
    return *reinterpret_cast<const VXS::CAttributePacket*>(bytes.data());
}

// A "weapons" entity made from `packet`, deleted (with the shells it made)
// when the scope ends; the records it changed are put back.
class WeaponsList {
public:
    // The bytes stay in a member, so the packet outlives the entity made from it. When Create
    // throws, the destructor does not run, because the object was never completed: nothing is
    // deleted and no record is reset.
    explicit WeaponsList(const mklevel::Packet& packet) {
        bytes = packet.Build();
        entity = VXS::CClassFactory::Create("weapons", AsPacket(bytes));
    }
    ~WeaponsList() {
        // The entity goes before the records are rebuilt, so that its destructor still finds them
        // as it left them, shell pools included.
        delete entity;
        // The bound is <= because kWeaponCount itself is not a valid id: GetWeaponProperties
        // answers it with the one record that such ids share, and that has to be reset too.
        for (int32_t id = 0; id <= W::kWeaponCount; ++id) Reset(W::GetWeaponProperties(id));
        // These are globals outside the records, so Reset does not reach them; a scale left at 2
        // would carry over into the next test's results.
        W::FireRateScale = W::BulletSpeedScale = W::ImpactScale = 1.0f;
        W::GunModelScale = W::GrenadeModelScale = 1.0f;
        W::TracerInterval = 5;
        W::ShellBounceSound = -1;
        for (int32_t& s : W::ModelScaled) s = 0;
    }
    // The record as program start built it.
    static void Reset(W::CWeapon* w) {
        // Destroying and rebuilding in place keeps the record's address, so pointers taken
        // earlier, such as `w3` in the tests below, stay good across lists.
        w->~CWeapon();
        new (w) W::CWeapon();
    }
    mklevel::Bytes bytes;
    VXS::CAttributeHandler* entity = nullptr;
};

mklevel::Packet WeaponsPacket() { return mklevel::Packet().Create("weapons").Scope("weapons"); }

// The cases sit on the edges of the blocks: weapon 0 owns ids 6 to 38 and weapon 1 begins at 39.
// Blocks differ in length and in their first kind (39 is a FireRate, 406 a BulletSpeed), so the
// weapon cannot be had by dividing the id.
TEST(WeaponTable, BlockTableFindsTheWeaponAndTheKind) {
    const struct {
        int32_t id;
        bool accepted;
        int32_t weapon;
        W::WeaponAttr kind;
    } cases[] = {
        {5, false, 0, W::WeaponAttr::None},  // a global
        {6, true, 0, W::WeaponAttr::FireRate},
        {24, true, 0, W::WeaponAttr::Ignored},
        {27, true, 0, W::WeaponAttr::PelletSpread},
        {28, true, 0, W::WeaponAttr::Drag},
        {37, true, 0, W::WeaponAttr::Kind29},
        {38, true, 0, W::WeaponAttr::Range},
        {39, true, 1, W::WeaponAttr::FireRate},
        {113, true, 3, W::WeaponAttr::ClipSize},
        {114, true, 3, W::WeaponAttr::FireSound},
        {220, true, 6, W::WeaponAttr::ProjectileModel},
        {221, true, 6, W::WeaponAttr::Thrust},
        {227, true, 6, W::WeaponAttr::Range},
        {231, true, 7, W::WeaponAttr::Shake},
        {245, true, 7, W::WeaponAttr::ProjectileModel},
        {252, true, 7, W::WeaponAttr::Range},
        {364, true, 11, W::WeaponAttr::Model},  // weapon 11 has no ignored id
        {405, true, 12, W::WeaponAttr::Range},
        {406, true, 13, W::WeaponAttr::BulletSpeed},
        {413, true, 13, W::WeaponAttr::FuseTime},
        {422, true, 14, W::WeaponAttr::ShellBounce},
        {438, true, 16, W::WeaponAttr::FuseTime},
        {439, false, 0, W::WeaponAttr::None},
        {32767, false, 0, W::WeaponAttr::None},
    };
    for (const auto& c : cases) {
        int32_t weapon = -1;
        W::WeaponAttr kind = W::WeaponAttr::None;
        EXPECT_EQ(W::ClassifyWeaponAttribute(c.id, &weapon, &kind), c.accepted) << c.id;
        if (!c.accepted) continue;
        EXPECT_EQ(weapon, c.weapon) << c.id;
        EXPECT_EQ(kind, c.kind) << c.id;
    }
}

TEST(WeaponTable, AttributesConvertIntoTheRecords) {
    WithFramework([] {
        const W::CWeapon* w3 = W::GetWeaponProperties(3);
        // `read` is a function because the record has to be read while the list lives: a plain
        // float would be taken before the attribute arrives. Rumble comes as a float as well: 300
        // is 0x12C, whose low byte 0x2C is 44.
        const struct {
            const char* what;
            uint32_t id;
            float value;
            std::function<float()> read;
            float expected;
        } cases[] = {
            {"FireRate 4 a second", 101, 4, [&] { return w3->fireInterval; }, 0.25f},
            {"FireRate 0: never refires", 101, 0, [&] { return w3->fireInterval; }, 10000.0f},
            {"ImpactForce / 1000", 102, 500, [&] { return w3->impactForce; }, 0.5f},
            {"BulletSpeed x 10", 103, 30, [&] { return w3->bulletSpeed; }, 300.0f},
            {"Rumble's low 8 bits", 104, 300, [&] { return float(w3->rumble); }, 44.0f},
            {"RecoilKick in degrees", 106, 180, [&] { return w3->recoilKick; }, 3.14159265f},
            {"Damage / 100", 127, 250, [&] { return w3->damage; }, 2.5f},
            {"Range x 10", 131, 15, [&] { return w3->range; }, 150.0f},
        };
        for (const auto& c : cases) {
            WeaponsList list(WeaponsPacket().Word(c.id, FloatWord(c.value)));
            ASSERT_NE(list.entity, nullptr);
            EXPECT_FLOAT_EQ(c.read(), c.expected) << c.what;
        }
        // Raw words, and the fire-rate scale; an ignored id changes nothing.
        WeaponsList list(WeaponsPacket()
                             .Word(0, FloatWord(2))
                             .Word(113, 10)
                             .Word(24, FloatWord(99))
                             .Word(439, FloatWord(99)));
        EXPECT_EQ(w3->clipSize, 10);
        EXPECT_FLOAT_EQ(W::GetFireInterval(w3), 0.25f) << "0.5 s at twice the rate";
        EXPECT_FLOAT_EQ(W::GetWeaponProperties(0)->bulletSpeed, 15.0f);
    });
}

// No entity is made here: the test writes record 3 and the speed scale itself, and so has to put
// both back itself.
TEST(WeaponTable, LifetimeAndDamageFallOff) {
    W::CWeapon* w = W::GetWeaponProperties(3);
    const struct {
        float thrust, range, speed, lifetime;
    } lifetimes[] = {
        {0, 150, 300, 0.5f},     // range over the unscaled speed
        {20, 150, 300, 150.0f},  // a projectile flies for its range in seconds
    };
    W::BulletSpeedScale = 2;  // not part of the lifetime
    for (const auto& c : lifetimes) {
        w->thrust = c.thrust;
        w->range = c.range;
        w->bulletSpeed = c.speed;
        // With the scale of 2 counted in, the first case would give 150 / 600 = 0.25 instead of
        // 150 / 300 = 0.5.
        EXPECT_FLOAT_EQ(W::GetBulletLifetime(3), c.lifetime) << c.thrust;
    }
    EXPECT_FLOAT_EQ(W::GetBulletSpeed(3), 600.0f);
    W::BulletSpeedScale = 1;
    // The rows agree with damage * (falloff - distance), the factor held between 0 and 1: -1.5 + 1
    // = -0.5 gives 0, -1.5 + 2 = 0.5 gives 20 of 40, and 10 - 3 = 7 counts as 1.
    const struct {
        float falloff, distance, expected;
    } damage[] = {
        {0.0f, -1.0f, 40.0f},   // what every caller passes: the full damage
        {-1.5f, -1.0f, 0.0f},   // below zero: nothing
        {-1.5f, -2.0f, 20.0f},  // half way
        {10.0f, 3.0f, 40.0f},   // capped at the full damage
    };
    w->damage = 40;
    for (const auto& c : damage) {
        w->falloff = c.falloff;
        EXPECT_FLOAT_EQ(W::GetWeaponDamageAt(3, c.distance), c.expected) << c.falloff << " " << c.distance;
    }
    WeaponsList::Reset(w);
}

// Ids reach the table from level data: one outside 0 to 18 reads and writes
// a record of its own with the defaults, never memory past the table.
TEST(WeaponTable, IdsOutsideTheTableReadTheDefaults) {
    for (int32_t id : {-7, -1, 19, 23, 1 << 20}) {
        EXPECT_FALSE(W::IsValidWeaponId(id));
        W::CWeapon* w = W::GetWeaponProperties(id);
        // The bad ids tried here share one record, and it is none of the table's own, so a write
        // through such an id cannot change a real weapon.
        EXPECT_EQ(w, W::GetWeaponProperties(-1)) << id;
        for (int32_t valid = 0; valid < W::kWeaponCount; ++valid) EXPECT_NE(w, W::GetWeaponProperties(valid));
        EXPECT_EQ(W::GetClipSize(id), 6);
        EXPECT_FLOAT_EQ(W::GetWeaponDamageAt(id, -1), 0);
    }
    EXPECT_TRUE(W::IsGrenadeWeaponId(13));
    EXPECT_FALSE(W::IsGrenadeWeaponId(12));
    EXPECT_TRUE(W::IsProjectileWeaponId(6) && W::IsProjectileWeaponId(7));
    EXPECT_FALSE(W::IsProjectileWeaponId(5));
}

TEST(WeaponTable, FatalErrors) {
    WithFramework([] {
        // The throw carries a fatal error out of the constructor to EXPECT_THROW, which waits for
        // an int; otherwise the report would not return.
        fatalErrorTestHook = [](int) { throw 1; };
        EXPECT_THROW(WeaponsList bad(WeaponsPacket().Word(32767, 0)), int);
        W::WeaponsListPresent = 0;  // the report never returns: its entity stays
        {
            WeaponsList first(WeaponsPacket());
            EXPECT_EQ(W::WeaponsListPresent, 1);
            EXPECT_THROW(WeaponsList second(WeaponsPacket()), int) << "TWO WEAPONS LISTS IN LEVEL";
        }
        EXPECT_EQ(W::WeaponsListPresent, 0);
        // Cleared before the scope ends, or a fatal error in a later test would throw as well.
        fatalErrorTestHook = nullptr;
    });
}

// Shells come only when the model name precedes the count; a count from
// level data is bounded.
TEST(WeaponTable, ShellPoolsFromTheShellModel) {
    weapon_fixture::WeaponModels();
    WithFramework([] {
        // Declared before the lists, the models and the physics manager are destroyed after them,
        // so an entity can still release its shells.
        weapon_fixture::GunModels models;
        fysxtest::ManagerScope physics;
        const W::CWeapon* w2 = W::GetWeaponProperties(2);
        // Ids 91 and 92 are weapon 2's shell model and shell count, and attributes take effect in
        // packet order. 0xFFFFFFF0 is -16 as a signed word and 0x7FFFFFFF the largest positive
        // one, so the count needs a bound on both sides.
        const struct {
            const char* what;
            mklevel::Packet packet;
            int32_t shells;
        } cases[] = {
            {"model then count", WeaponsPacket().String(91, "shell").Word(92, 3), 3},
            {"count before the model", WeaponsPacket().Word(92, 3).String(91, "shell"), 0},
            {"a model that is not loaded", WeaponsPacket().String(91, "nothing").Word(92, 3), 0},
            {"a count without bound", WeaponsPacket().String(91, "shell").Word(92, 0x7FFFFFFF),
             W::kMaxShells},
            {"a negative count", WeaponsPacket().String(91, "shell").Word(92, 0xFFFFFFF0u), 0},
        };
        for (const auto& c : cases) {
            WeaponsList list(c.packet);
            EXPECT_EQ(w2->shellCount, c.shells) << c.what;
            if (c.shells) {
                ASSERT_NE(w2->shells, nullptr) << c.what;
                EXPECT_NE(w2->shells[c.shells - 1].simplex, nullptr) << c.what;
            }
        }
        EXPECT_EQ(w2->shells, nullptr) << "the list's end frees them";
        // A long name is cut to 24 characters.
        WeaponsList list(WeaponsPacket().String(91, std::string(40, 'a')));
        // Reading the name as a C string also needs a terminator after the 24th character.
        EXPECT_EQ(std::string(w2->shellModel), std::string(24, 'a'));
    });
}

// The first model found for a weapon is scaled by the gun scale; a later
// level's model for the same weapon is not.
TEST(WeaponTable, OnlyTheFirstModelIsScaled) {
    weapon_fixture::WeaponModels();
    WithFramework([] {
        weapon_fixture::GunModels models;
        // Scaling changes the shared vertices in place, so one x coordinate is enough to measure
        // it.
        auto firstX = [](VpClump* c) { return GetClumpFirstAtomic(c)->geometry->morphTarget[0].verts[0].x; };
        const float rocketX = firstX(models.rocket), rifleX = firstX(models.rifle);
        const mklevel::Bytes first = WeaponsPacket().Word(3, FloatWord(2)).String(58, "rocket").Build();
        // Made without WeaponsList, whose destructor would clear ModelScaled and so make the
        // second level's model the first again.
        VXS::CAttributeHandler* level1 = VXS::CClassFactory::Create("weapons", AsPacket(first));
        ASSERT_NE(level1, nullptr);
        EXPECT_EQ(W::GetWeaponProperties(1)->model, models.rocket);
        EXPECT_FLOAT_EQ(firstX(models.rocket), 2 * rocketX);
        delete level1;
        {
            WeaponsList level2(WeaponsPacket().String(58, "rifle"));
            EXPECT_EQ(W::GetWeaponProperties(1)->model, models.rifle);
            EXPECT_FLOAT_EQ(firstX(models.rifle), rifleX) << "not scaled again";
        }
    });
}

TEST(WeaponTable, BulletTweakStoresColoursAsRGBA) {
    WithFramework([] {
        // The words are ARGB, highest byte first: 0x80FF0000 is alpha 128, red 255. 0x11223344 has
        // four different bytes, so swapped channels would show.
        const mklevel::Bytes bytes = mklevel::Packet()
                                         .Create("BulletTweak")
                                         .Scope("BulletTweak")
                                         .Word(0, 0x80FF0000u)
                                         .Word(2, 0x11223344u)
                                         .Build();
        VXS::CAttributeHandler* tweak = VXS::CClassFactory::Create("BulletTweak", AsPacket(bytes));
        ASSERT_NE(tweak, nullptr);
        const EffectColour& t = TracerStartColours[0];
        EXPECT_EQ((std::array<int, 4>{t.r, t.g, t.b, t.a}), (std::array<int, 4>{255, 0, 0, 128}));
        const EffectColour& m = MuzzleFlashColour;
        EXPECT_EQ((std::array<int, 4>{m.r, m.g, m.b, m.a}), (std::array<int, 4>{0x22, 0x33, 0x44, 0x11}));
        delete tweak;
        EXPECT_EQ(TracerStartColours[0].r, 255) << "kept after the entity goes";
        // The colours are globals that outlive the entity, so the test sets them itself for those
        // that run after it.
        TracerStartColours[0] = {255, 255, 255, 255};
        MuzzleFlashColour = {250, 229, 160, 200};
    });
}

}  // namespace
}  // namespace weapons_test
