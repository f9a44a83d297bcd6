// The sound property table and "CSoundPropertyHelper" commands from level
// packets.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "classfactory.h"
#include "mklevel.h"
#include "soundproperty.h"

namespace soundproperty_test {
namespace {

// Gives the float's bits as a packet word: 50.0f becomes 0x42480000.
mklevel::Bytes Real(float v) {
    uint32_t w;
    std::memcpy(&w, &v, sizeof w);
    return mklevel::Packet::Le32(w);
}

// In the cases below, an even id sets the near distance and an odd id the far distance of entry id
// / 2: 7 is entry 3's far, 8 is entry 4's near.
struct Command {
    uint32_t id;
    float value;
};

// A helper made from a packet of these commands, on a fresh table.
void Helper(const std::vector<Command>& commands) {
    mklevel::Packet p;
    p.Create("CSoundPropertyHelper").Id(7).Scope("CSoundPropertyHelper");
    // The vector's order becomes the packet's order, which matters because each distance is
    // limited by the other as it stands at that moment.
    for (const Command& c : commands) p.Command(c.id, Real(c.value));
    const mklevel::Bytes bytes = p.Build();
    VXS::CAttributeHandler* h = VXS::CClassFactory::Create(
        "CSoundPropertyHelper", *reinterpret_cast<const VXS::CAttributePacket*>(bytes.data()));
    ASSERT_NE(h, nullptr);
    // The helper can go at once: its settings live in the shared table, where the tests read them.
    delete h;
}

// The table is shared by the whole program, so it is dropped on both sides of each test. Near and
// Far fetch it anew on each call and so never hold a pointer into a destroyed table.
class SoundProperties : public ::testing::Test {
protected:
    void SetUp() override { DestroySoundPropertyTable(); }
    void TearDown() override { DestroySoundPropertyTable(); }
    static float Near(int i) { return GetSoundProperty(GetSoundPropertyTable(), i)->GetNear(); }
    static float Far(int i) { return GetSoundProperty(GetSoundPropertyTable(), i)->GetFar(); }
};

TEST_F(SoundProperties, AFreshTableHoldsTheDefaults) {
    for (int i = 0; i < VXS::Sound::kSoundProperties; ++i) {
        EXPECT_EQ(Near(i), 1e-5f) << i;
        EXPECT_EQ(Far(i), 10000.0f) << i;
    }
}

TEST_F(SoundProperties, CommandsSetDistancesInPacketOrderNeverCrossing) {
    struct Case {
        const char* what;
        std::vector<Command> commands;
        int entry;
        float nearDistance, farDistance;
    };
    // A distance that would cross the other stops at it. Near 50 followed by far 20 leaves far at
    // 50, and near 20000 stops at the default far of 10000.
    const Case cases[] = {
        {"near, then a far below it", {{0, 50}, {1, 20}}, 0, 50, 50},
        {"a near past the far", {{2, 20000}}, 1, 10000, 10000},
        {"far first, then near", {{5, 100}, {4, 5}}, 2, 5, 100},
        {"entry 3's far", {{7, 300}, {8, 2}}, 3, 1e-5f, 300},
        {"entry 4's near", {{7, 300}, {8, 2}}, 4, 2, 10000},
        {"other commands ignored", {{10, 1}, {99, 1}}, 4, 1e-5f, 10000},
    };
    for (const Case& c : cases) {
        // Without this, entry 4's near of 2 would survive into the last case, which expects the
        // default.
        DestroySoundPropertyTable();
        Helper(c.commands);
        EXPECT_EQ(Near(c.entry), c.nearDistance) << c.what;
        EXPECT_EQ(Far(c.entry), c.farDistance) << c.what;
    }
}

TEST_F(SoundProperties, ACommandWithoutItsValueIsIgnored) {
    mklevel::Packet p;
    // Id 0 would set entry 0's near distance, but the command has no payload, so the default must
    // remain.
    p.Create("CSoundPropertyHelper").Scope("CSoundPropertyHelper").Command(0, {});
    const mklevel::Bytes bytes = p.Build();
    delete VXS::CClassFactory::Create("CSoundPropertyHelper",
                                      *reinterpret_cast<const VXS::CAttributePacket*>(bytes.data()));
    EXPECT_EQ(Near(0), 1e-5f);
}

}  // namespace

}  // namespace soundproperty_test
