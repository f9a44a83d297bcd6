// Named messages: registration, links in priority order, sends with
// unlinks and nested sends, deferred deletion.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "plcore/vxengine.h"
#include "vxsmsg.h"

namespace {

using namespace VXS;

std::vector<std::string> received;

struct Handler : CEventHandler {
    explicit Handler(std::string name) : name(std::move(name)) {}
    ~Handler() override { received.push_back("~" + name); }
    void HandleEvents(const CMsg& msg) override {
        received.push_back(name);
        if (onMessage) onMessage(msg);
    }
    std::string name;
    std::function<void(const CMsg&)> onMessage;
};

// Blocks taken from the engine's memory and not yet given back.
long liveBlocks = 0;
const VxMemoryInterface countingMemory = {
    [](size_t n) { return ++liveBlocks, std::malloc(n); },
    [](void* p) {
        if (p) --liveBlocks;
        std::free(p);
    },
    [](void* p, size_t n) { return std::realloc(p, n); },
    [](size_t c, size_t n) { return ++liveBlocks, std::calloc(c, n); },
};

class MessagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        baseline = liveBlocks;
        ASSERT_TRUE(VxEngineInit(&countingMemory, 0, 0));
        OpenEventSystem(0, 0);
        received.clear();
    }
    void TearDown() override {
        DeleteLinkedHandlers(iMsgFindEventHandler);
        UnRegisterMsg(msg);
        CloseEventSystem();
        EXPECT_TRUE(VxEngineTerm());
        EXPECT_EQ(liveBlocks, baseline);  // names, formats and free lists all given back
    }
    long baseline = 0;
    CEventId msg;
};

TEST(StringHash, UpperCasedShiftXor) {
    EXPECT_EQ(StringHash("ab"), 0xC0u);
    EXPECT_EQ(StringHash("AB"), 0xC0u);
    EXPECT_EQ(StringHash(""), 0u);
    EXPECT_EQ(StringHash(nullptr), 0u);
    EXPECT_EQ(StringHash("\xE9"), 0xFFFFFFE9u);  // bytes are signed
    // Names of any length, with no copy to overflow.
    const std::string longName(5000, 'a');
    uint32_t h = 0;
    for (char c : longName) h = (h << 1) ^ static_cast<uint32_t>(c - 'a' + 'A');
    EXPECT_EQ(StringHash(longName.c_str()), h);
}

TEST_F(MessagesTest, NullNames) {
    for (const char* name : {"", "null", "NULL", "<NONE>"}) {
        CEventId id;
        RegisterMsg(id, name, nullptr);
        EXPECT_EQ(id.node, nullptr) << name;
        Handler h("h");
        EXPECT_TRUE(h.LinkMsg(id, nullptr, 0x8000));
        EXPECT_EQ(h.GetLinkPriority(id), -1);
        EXPECT_FALSE(SendMsg(CMsg(id)));
    }
}

TEST_F(MessagesTest, NamesDifferingInCaseShareANode) {
    CEventId a, b;
    RegisterMsg(a, "iMsgSomething", nullptr);
    RegisterMsg(b, "IMSGSOMETHING", "VxUInt32");
    ASSERT_NE(a.node, nullptr);
    EXPECT_EQ(a.node, b.node);
    EXPECT_STREQ(a.node->dataFormat, "VxUInt32");  // the first format given is kept
    MsgNode* node = a.node;
    UnRegisterMsg(a);
    EXPECT_EQ(a.node, nullptr);
    {
        Handler h("h");
        ASSERT_TRUE(h.LinkMsg(b, nullptr, 0x8000));
        UnRegisterMsg(b);  // a listener remains: the node stays under its name
        EXPECT_EQ(b.node, nullptr);
        RegisterMsg(a, "iMsgSomething", nullptr);
        EXPECT_EQ(a.node, node);
        h.UnlinkMsg(a);  // a never linked: its link count is 0, nothing happens
        EXPECT_TRUE(h.IsLinked(a));
        RegisterMsg(b, "iMsgSomething", nullptr);
        h.UnlinkMsg(b);
        EXPECT_FALSE(h.IsLinked(a));
        UnRegisterMsg(b);
    }
    UnRegisterMsg(a);
}

// Closing the system with a message still registered and listened to frees
// its name, and the next system starts with an empty registry.
TEST(MessageSystem, CloseForgetsMessagesLeftBehind) {
    long before = liveBlocks;
    ASSERT_TRUE(VxEngineInit(&countingMemory, 0, 0));
    OpenEventSystem(0, 0);
    CEventId kept;
    RegisterMsg(kept, "iMsgLeftBehind", "VxUInt32");
    CloseEventSystem();
    OpenEventSystem(0, 0);
    CEventId again;
    RegisterMsg(again, "iMsgLeftBehind", nullptr);
    ASSERT_NE(again.node, nullptr);
    EXPECT_EQ(again.node->dataFormat, nullptr);  // a new node, not the old one
    UnRegisterMsg(again);
    CloseEventSystem();
    EXPECT_TRUE(VxEngineTerm());
    EXPECT_EQ(liveBlocks, before);
}

// An id still counting a registration when the system closed names a node
// that went with it: registered in the next system, it starts afresh.
TEST(MessageSystem, AnIdKeptAcrossACloseRegistersAfresh) {
    long before = liveBlocks;
    ASSERT_TRUE(VxEngineInit(&countingMemory, 0, 0));
    OpenEventSystem(0, 0);
    CEventId kept;
    RegisterMsg(kept, "iMsgKept", "VxUInt32");
    CloseEventSystem();
    OpenEventSystem(0, 0);
    RegisterMsg(kept, "iMsgKept", "VxUInt32");
    ASSERT_NE(kept.node, nullptr);
    EXPECT_EQ(kept.registrationCount, 1);
    EXPECT_EQ(kept.node->registrations, 1);
    UnRegisterMsg(kept);
    EXPECT_EQ(kept.node, nullptr);
    CloseEventSystem();
    EXPECT_TRUE(VxEngineTerm());
    EXPECT_EQ(liveBlocks, before);
}

TEST_F(MessagesTest, PriorityOrderNewestFirstAmongEquals) {
    RegisterMsg(msg, "iMsgOrder", nullptr);
    Handler first("first"), high("high"), second("second");
    ASSERT_TRUE(first.LinkMsg(msg, nullptr, 0x8000));
    ASSERT_TRUE(high.LinkMsg(msg, nullptr, 0x9000));
    ASSERT_TRUE(second.LinkMsg(msg, nullptr, 0x8000));
    EXPECT_EQ(high.GetLinkPriority(msg), 0x9000);
    EXPECT_TRUE(SendMsg(CMsg(msg, 7)));
    EXPECT_EQ(received, (std::vector<std::string>{"high", "second", "first"}));
    first.UnlinkMsg(msg);
    high.UnlinkMsg(msg);
    second.UnlinkMsg(msg);
    EXPECT_FALSE(SendMsg(CMsg(msg)));
}

TEST_F(MessagesTest, DataFormatsMustAgree) {
    RegisterMsg(msg, "iMsgTick", "VxUInt32");
    Handler a("a"), b("b"), c("c");
    EXPECT_TRUE(a.LinkMsg(msg, "vxuint32", 0x8000));
    EXPECT_FALSE(b.LinkMsg(msg, "VxFrame*", 0x8000));
    EXPECT_FALSE(b.IsLinked(msg));
    EXPECT_EQ(b.GetLinkPriority(msg), -2);
    EXPECT_TRUE(c.LinkMsg(msg, nullptr, 0x8000));
    a.UnlinkMsg(msg);
    c.UnlinkMsg(msg);
}

TEST_F(MessagesTest, UnlinkDuringSendAndLinkedTwice) {
    RegisterMsg(msg, "iMsgWalk", nullptr);
    Handler a("a"), b("b"), c("c");
    a.LinkMsg(msg, nullptr, 0x9000);
    b.LinkMsg(msg, nullptr, 0x8000);
    c.LinkMsg(msg, nullptr, 0x7000);
    c.LinkMsg(msg, nullptr, 0x7000);  // twice: needs two unlinks
    b.onMessage = [&](const CMsg&) { b.UnlinkMsg(msg); };
    EXPECT_TRUE(SendMsg(CMsg(msg)));
    EXPECT_EQ(received, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(b.IsLinked(msg));
    c.UnlinkMsg(msg);
    received.clear();
    SendMsg(CMsg(msg));
    EXPECT_EQ(received, (std::vector<std::string>{"a", "c"}));
    c.UnlinkMsg(msg);
    a.UnlinkMsg(msg);
    EXPECT_FALSE(c.IsLinked(msg));
}

TEST_F(MessagesTest, NestedSendKeepsTheOuterWalkSafe) {
    RegisterMsg(msg, "iMsgNested", nullptr);
    Handler a("a"), b("b"), c("c");
    a.LinkMsg(msg, nullptr, 0x9000);
    b.LinkMsg(msg, nullptr, 0x8000);
    c.LinkMsg(msg, nullptr, 0x7000);
    int depth = 0;
    // a unlinks b, then sends the same message again; the inner send ends
    // while the outer walk still stands on a's listener.
    a.onMessage = [&](const CMsg&) {
        if (depth++ == 0) {
            b.UnlinkMsg(msg);
            a.UnlinkMsg(msg);
            SendMsg(CMsg(msg));
        }
    };
    EXPECT_TRUE(SendMsg(CMsg(msg)));
    EXPECT_EQ(received, (std::vector<std::string>{"a", "c", "c"}));
    EXPECT_FALSE(a.IsLinked(msg));
    EXPECT_EQ(msg.node->sentinel.next->handler, &c);  // purged after the outermost send
    EXPECT_EQ(msg.node->sentinel.next->next, nullptr);
    c.UnlinkMsg(msg);
}

TEST_F(MessagesTest, QueuedHandlersReceiveNothingAndAreDeletedOnce) {
    RegisterMsg(msg, "iMsgQueued", nullptr);
    auto* a = new Handler("a");
    auto* b = new Handler("b");
    a->LinkMsg(msg, nullptr, 0x8000);
    b->LinkMsg(msg, nullptr, 0x8000);
    a->QueueDelete();
    a->QueueDelete();
    SendMsg(CMsg(msg));
    SendMsgToEventHandler(msg, a);
    EXPECT_EQ(received, (std::vector<std::string>{"b"}));
    a->UnlinkMsg(msg);
    received.clear();
    DeleteLinkedHandlers(iMsgDeleteEntity);
    EXPECT_EQ(received, (std::vector<std::string>{"~a"}));
    SendMsgToEventHandler(CMsg(msg, 1), b);
    b->UnlinkMsg(msg);
    received.clear();
    DeleteLinkedHandlers(iMsgFindEventHandler);  // every live handler
    EXPECT_EQ(received, (std::vector<std::string>{"~b"}));
}

TEST_F(MessagesTest, NodeFreedWithItsLastRegistration) {
    CEventId a;
    RegisterMsg(a, "iMsgOnce", nullptr);
    RegisterMsg(a, "iMsgOnce", nullptr);
    EXPECT_EQ(a.registrationCount, 2);
    EXPECT_EQ(a.node->registrations, 2);
    UnRegisterMsg(a);
    EXPECT_NE(a.node, nullptr);
    UnRegisterMsg(a);
    EXPECT_EQ(a.node, nullptr);
    UnRegisterMsg(a);  // nothing left: harmless
    Handler h("h");
    h.UnlinkMsg(a);
    EXPECT_FALSE(SendMsg(CMsg(a)));
}

}  // namespace
