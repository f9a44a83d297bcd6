// Game events: ids from names, subscriptions, sends, the find cursor and
// the EventTester behaviour.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classfactory.h"
#include "event/gevent.h"
#include "mklevel.h"
#include "plcore/vxengine.h"
#include "vxsmsg.h"

namespace gevent_test {
namespace {

// One log shared by all listeners, so the order of calls between them can be compared. It outlives
// each test, hence the clear in SetUp.
std::vector<std::string> calls;

struct Listener : VXS::GEventHandler {
    explicit Listener(std::string n) : name(std::move(n)) {}
    void HandleEvent(GEventId, void*) override {
        calls.push_back(name);
        // The name is logged first, then the listener takes itself out while the send is still
        // walking the subscribers. An id of 0 means it stays subscribed.
        if (unsubscribeOnCall) UnsubscribeGameEvent(this, unsubscribeOnCall);
    }
    std::string name;
    GEventId unsubscribeOnCall = 0;
};

class GameEvents : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(VxEngineInit(nullptr, 0, 0));
        VXS::OpenEventSystem(0, 0);
        calls.clear();
    }
    void TearDown() override {
        // The listeners are locals of the test body and are already destroyed here, while nodes
        // may still hold their addresses. Nothing may be sent before the table is emptied.
        ClearGameEvents();
        VXS::DeleteLinkedHandlers(VXS::iMsgFindEventHandler);
        VXS::CloseEventSystem();
        VxEngineTerm();
        ResetGameEvents();
    }
};

TEST_F(GameEvents, IdsIgnoreCaseAndNullNamesGiveZero) {
    const GEventId id = GameEventIdFromName("Checkpoint3");
    EXPECT_NE(id, 0u);
    EXPECT_EQ(GameEventIdFromName("CHECKPOINT3"), id);
    EXPECT_EQ(GameEventIdFromName("checkpoint3"), id);
    for (const char* zero : {"", "NULL", "null", "Null", "<none>", "<NONE>"})
        EXPECT_EQ(GameEventIdFromName(zero), 0u) << zero;
    EXPECT_EQ(GameEventIdFromName(nullptr), 0u);
    // A name longer than the buffer is cut at 255 characters.
    const std::string longName(400, 'x');
    EXPECT_EQ(GameEventIdFromName(longName.c_str()), GameEventIdFromName(longName.substr(0, 255).c_str()));
    Listener l("l");
    // Zero is the id of no event, so subscribing to it is refused with 0, where a real id gives 1.
    EXPECT_EQ(SubscribeGameEvent(&l, 0), 0);
}

TEST_F(GameEvents, SubscribersNewestFirstOnceEachAndSelfUnsubscribe) {
    Listener a("a"), b("b"), c("c");
    const GEventId id = GameEventIdFromName("go");
    EXPECT_EQ(SubscribeGameEvent(&a, id), 1);
    EXPECT_EQ(SubscribeGameEvent(&a, id), 1);  // one node
    SubscribeGameEvent(&b, id);
    SubscribeGameEvent(&c, id);
    EXPECT_EQ(GameEventBucketCount(id), 3);
    // b leaves during its own call. The send must already know the next node, or a, which comes
    // after b, would miss the event.
    b.unsubscribeOnCall = id;
    SendGameEvent(id, nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"c", "b", "a"}));
    calls.clear();
    SendGameEvent(id, nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"c", "a"}));
    UnsubscribeGameEvent(&a, id);
    calls.clear();
    SendGameEvent(id, nullptr);
    SendGameEvent(GameEventIdFromName("nobody"), nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"c"}));
}

TEST_F(GameEvents, CursorSkipsOtherIdsOfTheBucketAndClearEmptiesAll) {
    // Two ids of one bucket: low 11 bits equal.
    const GEventId id = GameEventIdFromName("alpha");
    std::string other;
    // Tries n0, n1 and so on until a name shares the bucket. There are 2048 buckets, so this may
    // take a few thousand names. The test for a different id keeps out a name that would simply be
    // the same event.
    for (int i = 0; other.empty(); ++i) {
        const std::string name = "n" + std::to_string(i);
        const GEventId o = GameEventIdFromName(name.c_str());
        if (o != id && (o & 0x7ff) == (id & 0x7ff)) other = name;
    }
    Listener a("a"), b("b"), x("x");
    SubscribeGameEvent(&a, id);
    SubscribeGameEventByName(&x, other.c_str());
    SubscribeGameEvent(&b, id);
    // The cursor carries the position from the first find to the following ones. x was subscribed
    // between a and b, so the walk from b to a has to step over it.
    VXS::GEventCursor cursor;
    std::vector<VXS::GEventHandler*> seen;
    for (auto* h = FindFirstGameEventHandler(id, &cursor); h; h = FindNextGameEventHandler(&cursor))
        seen.push_back(h);
    EXPECT_EQ(seen, (std::vector<VXS::GEventHandler*>{&b, &a}));
    // The result tells whether there was anything to remove: true with three subscriptions, false
    // on the second call.
    EXPECT_TRUE(ClearGameEvents());
    EXPECT_EQ(GameEventBucketCount(id), 0);
    EXPECT_FALSE(ClearGameEvents());
}

TEST_F(GameEvents, EventTesterFiresTheEventItIsGiven) {
    Listener l("l");
    SubscribeGameEvent(&l, GameEventIdFromName("Checkpoint3"));
    // The name differs in case from the subscribed one and still gives the same id. Of the three
    // commands exactly one delivery is expected, and it happens during creation, without a tick.
    const auto p = mklevel::Packet()
                       .Create("EventTester")
                       .Id(4)
                       .Scope("EventTester")
                       .String(0, "checkPOINT3")
                       .Word(1, 0)
                       .Word(1, 1)
                       .Build();
    // The packet is read in place from the byte buffer, so p has to live until Create returns.
    VXS::CAttributeHandler* e =
        VXS::CClassFactory::Create("EventTester", *reinterpret_cast<const VXS::CAttributePacket*>(p.data()));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"l"}));
    delete e;
}

}  // namespace

}  // namespace gevent_test
