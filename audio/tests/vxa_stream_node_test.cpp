// Stream nodes: process states and status, pull connections, and the
// packet queue.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "vxa_model.h"
#include "vxa_stream_node.h"

namespace vxa_stream_node_test {
namespace {

using namespace iop;
using vxa_test::WithModel;

// Checks the packet queue by itself on a four-word array, and stream nodes inside the model that
// WithModel sets up. The node tests register the node interface first, then build their objects
// from NodeDef, whose callbacks do little more than forward to the node's own create and destroy
// functions. Parameters are then changed through the object interface or written straight into the
// node, and completions are called by hand, so a test decides when a pending state is reached.
// Objects are destroyed before the definition they were made from.
TEST(VxaStreamPacketQueue, TakesAndFreesPacketsInRingOrder) {
    uint32_t packets[4];
    VxaStreamPacketQueue q;
    VxaStreamPacketQueueInitialize(&q, packets, sizeof packets[0], 4);
    // Turns the pointer into an index, with -1 for null, so that one comparison covers both the
    // order and running out.
    auto take = [&] {
        void* p = VxaStreamPacketQueueAlloc(&q);
        return p ? int(static_cast<uint32_t*>(p) - packets) : -1;
    };
    // A braced list evaluates its elements from left to right, so the five calls run in the order
    // written; the fifth finds nothing free.
    EXPECT_EQ((std::vector<int>{take(), take(), take(), take(), take()}), (std::vector<int>{0, 1, 2, 3, -1}));
    VxaStreamPacketQueueFree(&q, &packets[0]);
    EXPECT_EQ(take(), 0);
    // A null packet frees the oldest one still out. Packets 1, 2, 3 and 0 are out here, so two
    // calls give back 1 and 2, and the third take below gets nothing.
    VxaStreamPacketQueueFree(&q, nullptr);
    VxaStreamPacketQueueFree(&q, nullptr);
    EXPECT_EQ((std::vector<int>{take(), take(), take()}), (std::vector<int>{1, 2, -1}));
}

// A stream object that is nothing but its node.
VxaParamDesc gIn[3], gOut[2];
// The caller owns the definition and passes it to VxaObjDefDestroy. The descriptors in gIn and
// gOut are shared and filled again by each call.
VxaObjDef* NodeDef() {
    VxaObjDef* d = VxaObjDefCreate(nullptr, kVxaDefHasInterfaceData, nullptr, nullptr, nullptr);
    static const VxaUUID id{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    VxaObjDefAssignID(d, &id, "node");
    d->instanceLayout = VxaInstanceLayout(sizeof(VxaStreamNode), 4);
    d->creationParamsSize = sizeof(VxaStreamNodeParams);
    d->create = [](VxaObj* o, VxaObj* parent, void* params, VxaObjAllocFn a, void* arg) {
        return _VxaStreamNodeCreate(o, parent, static_cast<VxaStreamNodeParams*>(params), a, arg) ? 1 : 0;
    };
    d->destroy = [](VxaObj* o, VxaObjFreeFn, void*) { _VxaStreamNodeDestroy(o); };
    VxaStreamNodeParamDescs(gIn, gOut);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // has one to return.
    EXPECT_NE(VxaObjDefSetupParams(d, gIn, 3, gOut, 2), nullptr);
    return d;
}

// Compares link addresses around the circular list, whose head sits in the parent; an empty list
// points back at its head and gives false.
bool Listed(VxaObj* parent, VxaObj* child) {
    for (VxaLink* l = parent->children.next; l != &parent->children; l = l->next)
        if (l == &child->sibling) return true;
    return false;
}

TEST(VxaStreamNode, ProcessStatesDriveTheStatusAndTheExecutionList) {
    WithModel([] {
        ASSERT_NE(VxaStreamNodeInterfaceRegister(), nullptr);
        VxaObjDef* def = NodeDef();
        VxaStreamNodeParams p;
        _VxaStreamNodeGetParams(nullptr, &p);
        EXPECT_EQ(p.creation0, -1);
        VxaObj* obj = VxaObjCreate(def, nullptr, 0, &p, nullptr, nullptr);
        ASSERT_NE(obj, nullptr);
        VxaObj* parent = obj->parent;  // the top-level object
        ASSERT_NE(parent, nullptr);
        VxaStreamNode* n = VxaStreamNodeOf(obj);
        EXPECT_EQ(n->creation0, 1) << "a negative creation word is stored as 1";
        EXPECT_EQ(n->processState, kVxaProcessStop);
        EXPECT_EQ(n->status, kVxaNodeCreated);
        ASSERT_NE(n->binding, nullptr);
        // Goes through the bound parameter rather than the field, so that the interface's handling
        // of a new state runs.
        auto set = [&](uint32_t state) {
            VxaObjIntSetParamUInt32(obj, n->binding, kVxaNodeInProcessState, state);
        };
        auto status = [&] { return VxaObjIntGetParamUInt32(obj, n->binding, kVxaNodeOutStatus); };
        struct Step {
            uint32_t state, asked, done;
        };
        // `asked` is the status right after the request and `done` the one after completion.
        // Asking for play leaves the status as it was until completion, while a first pause or
        // stop shows an intermediate status; a repeated one goes straight to its final status.
        for (Step s : {Step{kVxaProcessPlay, kVxaNodeCreated, kVxaNodePlaying},
                       Step{kVxaProcessPause, kVxaNodePausing, kVxaNodePaused},
                       Step{kVxaProcessPause, kVxaNodePaused, kVxaNodePaused},
                       Step{kVxaProcessStop, kVxaNodeStopping, kVxaNodeStopped},
                       Step{kVxaProcessStop, kVxaNodeStopped, kVxaNodeStopped}}) {
            set(s.state);
            EXPECT_EQ(status(), s.asked) << s.state;
            EXPECT_TRUE(Listed(parent, obj)) << "executed again";
            EXPECT_EQ(parent->children.next, &obj->sibling) << "first";
            _vxaStreamNodeProcessComplete(obj);
            EXPECT_EQ(_vxaStreamNodeGetStatus(obj), s.done) << s.state;
            // A completed stop takes the object off its parent's list, so the second stop step
            // also shows that setting the same state lists it again.
            EXPECT_EQ(Listed(parent, obj), s.state != kVxaProcessStop);
        }
        VxaObjDestroy(obj, nullptr, nullptr);
        VxaObjDefDestroy(def);
    });
}

TEST(VxaStreamNode, CreationCompletionFollowsTheProcessStateUnlessFailed) {
    WithModel([] {
        ASSERT_NE(VxaStreamNodeInterfaceRegister(), nullptr);
        VxaObjDef* def = NodeDef();
        // Static so that the lambda below can reach it without a capture; cleared because it
        // outlives one run of the test.
        static std::vector<uint32_t> told;
        told.clear();
        static VxaStreamCompletionHolder holder{[](VxaObj*, void*, uint32_t v, int) { told.push_back(v); },
                                                nullptr};
        VxaStreamNodeParams p{5, -7, 0, &holder, nullptr, nullptr};
        VxaObj* obj = VxaObjCreate(def, nullptr, 0, &p, nullptr, nullptr);
        VxaStreamNode* n = VxaStreamNodeOf(obj);
        EXPECT_EQ(n->creation0, 5);
        EXPECT_EQ(n->creation1, 1);
        // Written directly, so the status changes only when the completion below reads this state.
        n->processState = kVxaProcessPause;
        _VxaStreamNodeCreationComplete(obj, nullptr, 99);
        EXPECT_EQ(n->status, kVxaNodePausing);
        EXPECT_EQ(n->steps, 1u);
        n->status = kVxaNodeFailed;
        _VxaStreamNodeCreationComplete(obj, nullptr, 99);
        EXPECT_EQ(n->status, kVxaNodeFailed) << "kept";
        EXPECT_EQ(n->steps, 1u);
        // The first completion reports the process state in place of the 99 it was given; the
        // failed node passes the 99 on.
        EXPECT_EQ(told, (std::vector<uint32_t>{kVxaProcessPause, 99}));
        VxaObjDestroy(obj, nullptr, nullptr);
        VxaObjDefDestroy(def);
    });
}

TEST(VxaStreamNode, ConsumersOfAPlainNodeGetNoPacket) {
    WithModel([] {
        ASSERT_NE(VxaStreamNodeInterfaceRegister(), nullptr);
        VxaObjDef* def = NodeDef();
        VxaStreamNodeParams p;
        _VxaStreamNodeGetParams(nullptr, &p);
        VxaObj* producer = VxaObjCreate(def, nullptr, 0, &p, nullptr, nullptr);
        VxaObj* consumer = VxaObjCreate(def, nullptr, 0, &p, nullptr, nullptr);
        int argument = 0;
        VxaStreamNodeConnect(producer, &argument, consumer, nullptr);
        VxaStreamConnection& c = VxaStreamNodeOf(consumer)->input;
        EXPECT_EQ(c.producer, producer);
        EXPECT_EQ(c.argument, &argument);
        EXPECT_EQ(VxaStreamConnectionGetPacket(&c), nullptr);
        // The consumer goes first, as its input still points at the producer.
        VxaObjDestroy(consumer, nullptr, nullptr);
        VxaObjDestroy(producer, nullptr, nullptr);
        VxaObjDefDestroy(def);
    });
}

}  // namespace

}  // namespace vxa_stream_node_test
