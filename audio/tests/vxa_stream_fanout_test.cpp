// The stream fan-out: one source packet shared by one output per
// sub-stream, returned when every output has released its part.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vxa_model.h"
#include "vxa_stream_fanout.h"

namespace vxa_stream_fanout_test {
namespace {

using namespace iop;
using vxa_test::WithModel;

// A producer of numbered packets that records which come back.
struct Source {
    // Each packet is 160 bytes, exactly one block of the default format: 100 bytes for the first
    // sub-stream and 60 for the second.
    uint8_t data[3][160];
    uint32_t positions[3];
    VxaStreamPacket packets[3];
    // The completion keeps this object's address, and the packets point at its arrays, so a Source
    // must stay where it was built; a copy would still report to the old one.
    VxaStreamPacketCompletion completion{
        [](VxaStreamPacket* p, void* s) { static_cast<Source*>(s)->returned.push_back(p); }, this};
    // Packets are handed out while next is below available. Setting available to 0 starves the
    // fan-out without losing the packets, and setting it back to 3 resumes from the same place.
    int next = 0, available = 3;
    std::vector<VxaStreamPacket*> returned;
    Source() {
        for (int i = 0; i < 3; ++i) {
            memset(data[i], i, sizeof data[i]);
            packets[i] = {i == 2 ? kVxaPacketLast : 0u, data[i], 160, &positions[i], &completion};
        }
    }
    // Matches the connection's callback form, with the Source as context. Null means that no
    // packet is ready now.
    static void* Packet(VxaObj*, void* s) {
        auto* self = static_cast<Source*>(s);
        return self->next < self->available ? &self->packets[self->next++] : nullptr;
    }
};

// Two sub-streams of 100 and 60 bytes per packet, or `count` of 4.
struct Format {
    // One entry more than the fan-out's limit, so that the count which must be refused still
    // describes real entries.
    VxaSubStream subs[kVxaFanOutMaxOutputs + 1]{};
    VxaStreamFormat f{};
    // A count of 2 selects the uneven 100 and 60 byte split; other counts keep 4 bytes each.
    explicit Format(uint32_t count = 2) {
        for (auto& s : subs) s.bytesPerBlock = 4;
        if (count == 2) subs[0].bytesPerBlock = 100, subs[1].bytesPerBlock = 60;
        f.subStreamCount = count;
        f.subStreams = subs;
    }
};

// A fan-out object wired by hand between a Source and two outputs. The parameters hold a pointer
// to the caller's format, so the tests declare the Format first and it is destroyed last.
struct FanOut {
    VxaObjDef* def = nullptr;
    VxaObj* obj = nullptr;
    VxaStreamConnection outputs[2]{};
    Source source;
    explicit FanOut(const Format& format) {
        EXPECT_NE(VxaStreamNodeInterfaceRegister(), nullptr);
        def = VxaStreamFanOutRegister();
        EXPECT_NE(def, nullptr);
        VxaStreamFanOutParams p;
        // The defaults are fetched first and only the format is replaced, so parameters added
        // later keep their own defaults here.
        _VxaStreamFanOutGetParams(nullptr, &p);
        p.format = &format.f;
        obj = VxaObjCreate(def, nullptr, 0, &p, nullptr, nullptr);
        // A null object is the expected result for too many sub-streams, so it is left to the test
        // to judge.
        if (!obj) return;
        VxaStreamFanOut* f = Of();
        f->node.input = {nullptr, &Source::Packet, &source};
        // The output index travels as a pointer-sized value in the request, and the node fills in
        // the connection that the request points at.
        for (uintptr_t i = 0; i < 2; ++i) {
            VxaStreamConnectRequest request{reinterpret_cast<void*>(i), &outputs[i]};
            VxaObjIntSetParamPointer(obj, f->node.binding, kVxaNodeInOutputConnection, &request);
        }
    }
    // The object goes before its definition, which it was created from.
    ~FanOut() {
        if (obj) VxaObjDestroy(obj, nullptr, nullptr);
        VxaObjDefDestroy(def);
    }
    VxaStreamFanOut* Of() { return static_cast<VxaStreamFanOut*>(obj->data); }
    VxaStreamPacket* Get(int i) {
        return static_cast<VxaStreamPacket*>(VxaStreamConnectionGetPacket(&outputs[i]));
    }
    void State(uint32_t s) { VxaObjIntSetParamUInt32(obj, Of()->node.binding, kVxaNodeInProcessState, s); }
};

// Both release orders are run, since the packet must go back after the last release, whichever
// output makes it.
TEST(VxaStreamFanOut, TheSourcePacketReturnsWhenBothOutputsReleasedIt) {
    for (bool firstFirst : {true, false}) {
        WithModel([&] {
            Format format;
            FanOut f(format);
            ASSERT_NE(f.obj, nullptr);
            VxaStreamPacket* a = f.Get(0);
            VxaStreamPacket* b = f.Get(1);
            ASSERT_NE(a, nullptr);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(a->data, f.source.data[0]);
            EXPECT_EQ(a->size, 100u);
            // The parts share the source's memory: the second starts where the first one's 100
            // bytes end, and nothing is copied.
            EXPECT_EQ(b->data, f.source.data[0] + 100);
            EXPECT_EQ(b->size, 60u);
            EXPECT_EQ(a->position, &f.source.positions[0]);
            EXPECT_EQ(f.Get(0), nullptr) << "asked twice for one source packet";
            VxaStreamPacketRelease(firstFirst ? a : b);
            EXPECT_TRUE(f.source.returned.empty());
            // Releasing early doesn't earn an output the next packet. It waits until the other one
            // has released its part too.
            EXPECT_EQ(f.Get(firstFirst ? 0 : 1), nullptr) << "its part of this packet was given already";
            VxaStreamPacketRelease(firstFirst ? b : a);
            ASSERT_EQ(f.source.returned.size(), 1u);
            EXPECT_EQ(f.source.returned[0], &f.source.packets[0]);
            // The next source packet, with its flags.
            VxaStreamPacket* c = f.Get(1);
            ASSERT_NE(c, nullptr);
            // This time the second output asks first, so either output can cause the fetch, and
            // its offset of 100 stays the same.
            EXPECT_EQ(c->data, f.source.data[1] + 100);
        });
    }
}

TEST(VxaStreamFanOut, PausedOrStarvedItHandsOutNothing) {
    WithModel([] {
        Format format;
        FanOut f(format);
        ASSERT_NE(f.obj, nullptr);
        VxaStreamNode& node = f.Of()->node;
        EXPECT_EQ(node.status, kVxaNodeStopped);
        f.State(kVxaProcessPause);
        EXPECT_EQ(f.Get(0), nullptr);
        // Get returning null isn't enough here: a packet fetched and dropped during the pause
        // would be lost to the stream.
        EXPECT_EQ(f.source.next, 0) << "nothing taken from the source while paused";
        f.State(kVxaProcessPlay);
        f.source.available = 0;
        // Set by hand, because starving is a change from playing and the node was stopped until
        // now.
        node.status = kVxaNodePlaying;
        EXPECT_EQ(f.Get(0), nullptr);
        _VxaStreamFanOutStartExecute(f.obj);
        EXPECT_EQ(node.status, kVxaNodeStarved);
        f.source.available = 3;
        ASSERT_NE(f.Get(0), nullptr);
        // The status is looked at after an execute step each time: a failed fetch gives starved,
        // and a successful one brings it back to playing.
        _VxaStreamFanOutStartExecute(f.obj);
        EXPECT_EQ(node.status, kVxaNodePlaying);
    });
}

// Output 1 hasn't taken its part, so without the flush packet 0 would still be held and output 0
// would get null. After it, output 0 is served from packet 1.
TEST(VxaStreamFanOut, FlushForgetsTheHeldPacket) {
    WithModel([] {
        Format format;
        FanOut f(format);
        ASSERT_NE(f.obj, nullptr);
        ASSERT_NE(f.Get(0), nullptr);
        VxaObjIntSetParamUInt32(f.obj, f.Of()->node.binding, kVxaNodeInFlush, 1);
        EXPECT_EQ(f.Of()->packet, nullptr);
        VxaStreamPacket* next = f.Get(0);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(next->data, f.source.data[1]);
    });
}

TEST(VxaStreamFanOut, ItsNodeParametersAnswerThroughTheStreamNodeInterface) {
    struct Case {
        uint32_t status, state, after;
    };
    // Pause and stop requests lead to the passing states, pausing and stopping, unless the node is
    // already paused or stopped. A play request leaves a starved node starved.
    const Case cases[] = {
        {kVxaNodeStopped, kVxaProcessPause, kVxaNodePausing},
        {kVxaNodePaused, kVxaProcessPause, kVxaNodePaused},
        {kVxaNodePlaying, kVxaProcessStop, kVxaNodeStopping},
        {kVxaNodeStopped, kVxaProcessStop, kVxaNodeStopped},
        {kVxaNodeStarved, kVxaProcessPlay, kVxaNodeStarved},
    };
    for (const Case& c : cases) {
        WithModel([&] {
            Format format;
            FanOut f(format);
            ASSERT_NE(f.obj, nullptr);
            VxaStreamNode& node = f.Of()->node;
            node.status = c.status;
            f.State(c.state);
            EXPECT_EQ(node.processState, c.state) << c.status << " " << c.state;
            EXPECT_EQ(VxaObjIntGetParamUInt32(f.obj, node.binding, kVxaNodeOutStatus), c.after)
                << c.status << " " << c.state;
            EXPECT_EQ(VxaObjIntGetParamPointer(f.obj, node.binding, kVxaNodeOutInputConnection), &node.input);
            EXPECT_EQ(VxaObjFinishExecute(f.obj, 0), f.obj);
        });
    }
}

TEST(VxaStreamFanOut, MoreSubStreamsThanItsMaskHoldsAreRefused) {
    // The limit itself must work and one more must fail, which catches a comparison that is off by
    // one.
    for (uint32_t count : {kVxaFanOutMaxOutputs, kVxaFanOutMaxOutputs + 1}) {
        WithModel([&] {
            Format format(count);
            FanOut f(format);
            EXPECT_EQ(f.obj != nullptr, count <= kVxaFanOutMaxOutputs) << count;
        });
    }
}

}  // namespace

}  // namespace vxa_stream_fanout_test
