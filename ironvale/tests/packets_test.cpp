// Attribute packets, their iterator, merged overrides, the entity map and
// the class factory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "attribute.h"
#include "classfactory.h"
#include "mklevel.h"
#include "ps2/testing/log.h"

namespace packets_test {
namespace {

using namespace VXS;
using mklevel::Packet;

// Checks attribute packets and the entities made from them. The mklevel builder produces the
// bytes, AsPacket views them in place without owning them, and the readers, the iterator, the
// merge and the class factory all work on that view, so the bytes must outlive it. The entity
// tests share one event log, which Probe writes and which a test clears before comparing it. The
// entity map is shared too, so those tests delete what they make.
const CAttributePacket* AsPacket(const mklevel::Bytes& b) {
    return reinterpret_cast<const CAttributePacket*>(b.data());
}

// The (id, first data word) of every command an iterator gives.
std::vector<std::pair<uint32_t, uint32_t>> Walk(const mklevel::Bytes& b, const char* cls) {
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    // IsFinished is asked before the first Next, so a new iterator already stands on the first
    // command of its class, or is finished when there is none.
    for (CAttributeIterator it(*AsPacket(b), cls); !it.IsFinished(); it.Next())
        seen.emplace_back(it.GetCommand().GetCommandId(), it.GetCommand().GetWord());
    return seen;
}

TEST(Packets, HeaderCommandsAndTheEmptyPacket) {
    const auto p = Packet().Create("hero").Id(77).Scope("hero").Word(1, 5).Build();
    EXPECT_TRUE(HasCreateClassName(AsPacket(p)));
    EXPECT_STREQ(GetCreateClassName(AsPacket(p)), "hero");
    EXPECT_EQ(GetInstanceId(AsPacket(p)), 77u);
    // The size covers the whole block, end word included, not just the commands.
    EXPECT_EQ(PacketSize(AsPacket(p)), p.size());

    const auto empty = Packet().Build();
    EXPECT_FALSE(HasCreateClassName(AsPacket(empty)));
    // Id 0 is also the answer for a packet that carries no id.
    EXPECT_EQ(GetInstanceId(AsPacket(empty)), 0u);
    EXPECT_TRUE(CAttributeIterator(*AsPacket(empty), "hero").IsFinished());
}

TEST(Packets, IteratorSeesOnlyItsOwnScopes) {
    // Commands before the first scope reach no class; two scopes of one
    // class around another's are both walked; scope names match exactly.
    const auto p = Packet()
                       .Create("A")
                       .Id(1)
                       .Word(9, 90)
                       .Scope("A")
                       .Word(1, 10)
                       .Scope("B")
                       .Word(2, 20)
                       .Scope("A")
                       .Word(3, 30)
                       .Scope("a")
                       .Word(4, 40)
                       .Build();
    using V = std::vector<std::pair<uint32_t, uint32_t>>;
    // The walk for A passes over B's 20 and picks up again at 30; the 90 before the first scope is
    // missing.
    EXPECT_EQ(Walk(p, "A"), (V{{1, 10}, {3, 30}}));
    EXPECT_EQ(Walk(p, "B"), (V{{2, 20}}));
    EXPECT_EQ(Walk(p, "a"), (V{{4, 40}}));
    EXPECT_TRUE(Walk(p, "C").empty());
}

TEST(Packets, MergeOverridesReplacesInPlaceAndAddsNothing) {
    const auto base = Packet()
                          .Create("A")
                          .Id(3)
                          .Scope("A")
                          .Word(1, 10)
                          .Word(2, 20)
                          .Word(1, 11)
                          .Scope("B")
                          .Word(1, 50)
                          .Build();
    // Class A id 1 given twice: the first wins, for both of base's id 1.
    const auto over = Packet()
                          .Scope("A")
                          .Word(1, 100)
                          .Word(1, 101)
                          .Word(7, 70)
                          .Scope("B")
                          .Command(1, Packet::Le32(500), {})
                          .Build();
    // The merge works on a copy, so base stays as the reference for the size check below. Only the
    // returned pointer is used afterwards, and it is the one freed.
    CAttributePacket* merged = MergeOverrides(Copy(AsPacket(base)), AsPacket(over));
    mklevel::Bytes m(reinterpret_cast<uint8_t*>(merged),
                     reinterpret_cast<uint8_t*>(merged) + PacketSize(merged));
    using V = std::vector<std::pair<uint32_t, uint32_t>>;
    // A's ids 1, 2, 1 held 10, 20, 11. Both 1s take 100, 101 is never used, and id 7 has no
    // counterpart in base, so 70 is dropped.
    EXPECT_EQ(Walk(m, "A"), (V{{1, 100}, {2, 20}, {1, 100}}));
    // B's id 1 takes 500 and not A's 100: an override matches by class as well as id.
    EXPECT_EQ(Walk(m, "B"), (V{{1, 500}}));
    EXPECT_EQ(GetInstanceId(merged), 3u);
    EXPECT_EQ(PacketSize(merged), PacketSize(AsPacket(base)));
    FreePacket(merged);
}

TEST(Packets, WellFormedBlocks) {
    struct Case {
        const char* name;
        mklevel::Bytes bytes;
        bool ok;
    };
    const auto good = Packet().Create("A").Id(1).Scope("A").Word(1, 2).Build();
    mklevel::Bytes noEnd = Packet().Create("A").Build(false);
    // Four letters fill the data completely, leaving no room for the zero byte that would end the
    // name.
    mklevel::Bytes unterminated = Packet().Command(0x80000000, {'a', 'b', 'c', 'd'}).Build();
    // The third argument of Command replaces the size written for the command, which lets a row
    // claim 64, 10 or 4 bytes whatever data follows.
    const Case cases[] = {
        {"a good packet", good, true},
        {"the end word alone", Packet().Build(), true},
        {"no end word", noEnd, false},
        {"a size past the packet", Packet().Command(5, {1, 2, 3, 4}, 64).Build(), false},
        {"a size not a multiple of 4", Packet().Command(5, {1, 2, 3, 4}, 10).Build(), false},
        {"a size under the header", Packet().Command(5, {}, 4).Build(), false},
        {"a scope name without terminator", unterminated, false},
        {"an instance id without its word", Packet().Command(0x40000000, {}).Build(), false},
        {"nothing", {}, false},
    };
    for (const Case& c : cases) {
        // Copied into a block of exactly its length: nothing after it is read.
        std::vector<uint32_t> block((c.bytes.size() + 3) / 4);
        // An empty vector may give a null data pointer, which memcpy must not receive even for
        // zero bytes.
        if (!c.bytes.empty()) std::memcpy(block.data(), c.bytes.data(), c.bytes.size());
        EXPECT_EQ(IsWellFormedPacket(block.data(), uint32_t(c.bytes.size())), c.ok) << c.name;
    }
}

// ---------------------------------------------------------------- entities

std::vector<std::string> events;

struct Probe : CAttributeHandler {
    explicit Probe(std::string name) : name(std::move(name)) {}
    ~Probe() override { events.push_back("~" + name); }
    void HandleAttributes(const CAttributePacket& p) override {
        // Inside the class the plain name finds the member, the entity's own id; the packet's id
        // needs the qualified free function.
        events.push_back(name + " sees id " + std::to_string(GetInstanceId()) + " packet id " +
                         std::to_string(::VXS::GetInstanceId(&p)));
    }
    std::string name;
};

// The two makers differ only in the name they log, which shows whose registration was used.
CAttributeHandler* MakeProbe(const CAttributePacket&) { return new Probe("probe"); }
CAttributeHandler* MakeOther(const CAttributePacket&) { return new Probe("other"); }
CAttributeHandler* MakeNothing(const CAttributePacket&) { return nullptr; }

// Objects in one source file are constructed in the order they are declared, so MakeProbe is
// registered before MakeOther.
const CClassRegistrar r1("ProbeEntity", MakeProbe);
const CClassRegistrar r2("ProbeEntity", MakeOther);  // the first registration stays
const CClassRegistrar r3("NoEntity", MakeNothing);

TEST(Entities, FactoryCreatesByExactNameAndHandlesAttributesFirst) {
    events.clear();
    const auto p = Packet().Create("ProbeEntity").Id(5).Build();
    EXPECT_EQ(CClassFactory::Create("probeentity", *AsPacket(p)), nullptr);
    // The name is registered, but its maker returns null and Create passes that on.
    EXPECT_EQ(CClassFactory::Create("NoEntity", *AsPacket(p)), nullptr);
    EXPECT_TRUE(CClassFactory::IsRegistered("ProbeEntity"));
    EXPECT_FALSE(CClassFactory::IsRegistered("centity"));
    CAttributeHandler* e = CClassFactory::Create("ProbeEntity", *AsPacket(p));
    ASSERT_NE(e, nullptr);
    // The entity still has id 0 while it reads a packet with id 5, so a handler can't rely on its
    // own id here. The single entry also shows that the failed calls above made no probe.
    EXPECT_EQ(events, (std::vector<std::string>{"probe sees id 0 packet id 5"}));
    delete e;
}

TEST(Entities, MapKeepsTheFirstAndPurgesInAscendingId) {
    events.clear();
    auto* a = new Probe("a");
    auto* b = new Probe("b");
    auto* c = new Probe("c");
    auto* d = new Probe("d");
    // Ids are given as 30, 10, 20, so ascending order differs from the order of both creation and
    // mapping.
    c->SetInstanceId(30);
    a->SetInstanceId(10);
    b->SetInstanceId(20);
    d->SetInstanceId(20);  // mapped already: b stays
    EXPECT_EQ(CAttributeHandler::FindInstance(20), b);
    // The map never held d, so the purge below would not delete it.
    delete d;  // its destructor leaves b's entry alone
    EXPECT_EQ(CAttributeHandler::FindInstance(20), b);
    CAttributeHandler::RemoveInstanceId(0);
    ps2::testing::StdoutCapture out;
    CAttributeHandler::DeleteAllInstances();
    // The printed numbers count from 0 and are not the ids 10, 20 and 30.
    EXPECT_EQ(out.Text(), "Purging entity 0\nPurging entity 1\nPurging entity 2\n");
    // After d, deleted by hand, come ids 10, 20 and 30.
    EXPECT_EQ(events, (std::vector<std::string>{"~d", "~a", "~b", "~c"}));
    EXPECT_EQ(CAttributeHandler::InstanceCount(), 0);
}

TEST(Entities, AnEntityUnderIdZeroLeavesNoEntryWhenDeleted) {
    auto* z = new Probe("z");
    // Zero is also what an entity reports before it gets an id, yet setting it explicitly makes a
    // real entry.
    z->SetInstanceId(0);
    EXPECT_EQ(CAttributeHandler::FindInstance(0), z);
    delete z;
    EXPECT_EQ(CAttributeHandler::FindInstance(0), nullptr);
    EXPECT_EQ(CAttributeHandler::InstanceCount(), 0);
}

}  // namespace

}  // namespace packets_test
