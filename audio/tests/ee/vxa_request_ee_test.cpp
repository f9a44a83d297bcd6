// The handler of the IOP's requests: voices with SPU2 memory, PCM inputs and
// the output's notices, driven as the receiver thread drives it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ps2/addr.h"
#include "ps2/testing.h"
#include "vxa_request_ee.h"
#include "vxa_spu2mem_ee.h"

namespace vxa_request_ee_test {
namespace {

using namespace ee;

// Calls VxaEEHandleRPCCommand directly and checks what it leaves in global state. A test fills a
// shared request block, sends the request's type through Handle and reads the answer from the same
// block, the voice table, the reserved input bits or the output link. OnEE wraps each body: it
// clears the table and the bits, opens SPU2 memory and exchanges the block addresses first, then
// closes the memory afterwards.
constexpr uint32_t kIopBlock = 0x1f000;

class VxaRequestEe : public ::testing::Test {
protected:
    // The allocators run with interrupts off, so the bodies run on the EE,
    // with fresh tables and the two blocks exchanged.
    void OnEE(const std::function<void()>& body) {
        // A failed ASSERT leaves only the function it stands in, so one within the body still
        // reaches VxaSPU2MemClose, while a failed open skips both.
        ASSERT_EQ(ps2::testing::RunOnEE([&] {
                      std::memset(_vxaEEVoiceTable, 0, sizeof _vxaEEVoiceTable);
                      _vxaEEInputBits = 0;
                      ASSERT_EQ(VxaSPU2MemOpen(), 1);
                      Handle(kVxaVoiceRequest, kIopBlock);
                      Handle(kVxaPcmRequest, kIopBlock + 64);
                      body();
                      VxaSPU2MemClose();
                  }),
                  0);
    }
    int Handle(uint32_t type, uint32_t param1 = 0, uint32_t param2 = 0) {
        return VxaEEHandleRPCCommand(&out, type, param1, param2, 0);
    }
    // Every voice taken except the ones listed.
    static void OnlyFree(std::initializer_list<int> free) {
        // The number is just an owner other than the free mark, so the handler has to pass these
        // voices over.
        for (uint32_t& owner : _vxaEEVoiceTable) owner = 0x123450;
        for (int v : free) _vxaEEVoiceTable[v] = kVxaEEVoiceFree;
    }
    VxaVoiceMemoryRequest& R() { return _vxaVoiceMemoryRequest; }
    void Ask(uint32_t voices, uint32_t core, uint32_t bytes) {
        R().voiceCount = voices;
        R().coreChoice = core;
        R().memoryBytes = bytes;
        // A marker for the answer: a request that is refused must leave it in place, and a granted
        // one overwrites it.
        R().spu2Address = 0xdead;
        Handle(kVxaVoiceRequestRecord);
    }
    // The two answers start as all ones, so the 5 and 6 that a notice stores cannot be mistaken
    // for leftovers.
    VxaEEOutputLink out{0, {~0u, ~0u}, 0, 1, nullptr};
};

TEST_F(VxaRequestEe, TypesOutsideTheApplicationRangeAreNotTaken) {
    OnEE([&] {
        for (uint32_t type : {0u, 9u, 19u, 66u, 100u}) EXPECT_EQ(Handle(type), 0) << type;
        // 20 and 65 are the ends of the accepted range. Checking the addresses afterwards also
        // shows that these four types left the exchanged blocks alone.
        for (uint32_t type : {20u, 43u, 55u, 65u}) EXPECT_EQ(Handle(type, 0, 0), 1) << type;
        EXPECT_EQ(R().eeAddress, ToAddr(&R()));
        EXPECT_EQ(R().iopAddress, kIopBlock);
        EXPECT_EQ(_vxaInputChannelRequest.eeAddress, ToAddr(&_vxaInputChannelRequest));
        EXPECT_EQ(_vxaInputChannelRequest.iopAddress, kIopBlock + 64);
    });
}

TEST_F(VxaRequestEe, NoticesSetTheOutputsState) {
    OnEE([&] {
        Handle(kVxaOutputCreated);
        Handle(kVxaOutputQueryAnswer, 5, 6);
        Handle(kVxaOutputStatusAnswer, 0x4400);
        Handle(kVxaAutoDmaClosed);
        EXPECT_EQ(out.opened, 1);
        EXPECT_EQ(out.openAnswer[0], 5u);
        EXPECT_EQ(out.openAnswer[1], 6u);
        EXPECT_EQ(out.iopState, 0x4400u);
        EXPECT_EQ(out.pcmInputActive, 0);
        static uint32_t fed[2];
        out.pcmFeed = [](VxaEEOutputLink*, uint32_t dst, uint32_t bytes) {
            fed[0] = dst;
            fed[1] = bytes;
        };
        Handle(kVxaAutoDmaTick, 0x9000, 512);
        EXPECT_EQ(fed[0], 0x9000u);
        EXPECT_EQ(fed[1], 512u);
    });
}

TEST_F(VxaRequestEe, VoicesComeLowestFirstFromTheAllowedCores) {
    OnEE([&] {
        struct Case {
            const char* name;
            std::initializer_list<int> free;
            uint32_t count, core;
            uint32_t mask0, mask1;
        };
        // Voices 0 to 23 are bits of core 0's mask and 24 to 47 of core 1's. In the first case the
        // lowest four are 22, 23, 25 and 30: bits 22 and 23 give 0xc00000, 25 - 24 = 1 and 30 - 24
        // = 6 give the other mask, and 31 stays free.
        const Case cases[] = {
            {"either core spills into core 1", {22, 23, 25, 30, 31}, 4, 0, 0xc00000, (1u << 1) | (1u << 6)},
            {"choice 3 is either", {22, 23, 25, 30, 31}, 4, 3, 0xc00000, (1u << 1) | (1u << 6)},
            {"core 0 only", {3, 5, 30}, 2, 1, 0x28, 0},
            {"core 1 only", {3, 30, 47}, 2, 2, 0, (1u << 6) | (1u << 23)},
            {"too few on core 1", {3, 4, 5, 30, 31}, 3, 2, 0, 0},
            {"too few on core 0", {3, 30}, 2, 1, 0, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            OnlyFree(c.free);
            uint32_t before[kVxaEEHardwareVoices];
            std::memcpy(before, _vxaEEVoiceTable, sizeof before);
            Ask(c.count, c.core, 256);
            EXPECT_EQ(R().masks[0], c.mask0);
            EXPECT_EQ(R().masks[1], c.mask1);
            const bool granted = c.mask0 || c.mask1;
            for (int v = 0; v < kVxaEEHardwareVoices; ++v) {
                const bool inMask = R().masks[v / 24] & (1u << (v % 24));
                // Holds for refused requests too: with both masks zero, each voice must keep its
                // former owner.
                EXPECT_EQ(_vxaEEVoiceTable[v], inMask ? kVxaEEVoiceIOP : before[v]) << v;
            }
            if (granted) {
                // Each grant gives the same handle and address, because the release below returns
                // the memory before the next case asks.
                EXPECT_EQ(R().memoryHandle, 168u | 2u << 15);
                EXPECT_EQ(R().spu2Address, 0x5400u);
                // The release gives back the voices and the memory.
                Handle(kVxaVoiceRelease);
                EXPECT_EQ(std::memcmp(_vxaEEVoiceTable, before, sizeof before), 0);
                EXPECT_EQ(VxaSPU2MemGetFree(), kVxaSPU2MemSize - kVxaSPU2MemReserved);
            } else {
                EXPECT_EQ(R().spu2Address, 0xdeadu);
            }
        }
    });
}

TEST_F(VxaRequestEe, WithoutMemoryTheVoicesGoBackAndTheReleaseFreesNothing) {
    OnEE([&] {
        // Takes all the memory, so that the request below finds enough voices (two of three) and
        // fails only for want of memory.
        const uint32_t all = VxaSPU2MemAlloc(kVxaSPU2MemSize - kVxaSPU2MemReserved);
        ASSERT_NE(all, 0u);
        OnlyFree({0, 1, 2});
        Ask(2, 0, 128);
        EXPECT_EQ(R().memoryHandle, 0u);
        EXPECT_EQ(R().spu2Address, 0xdeadu);
        EXPECT_EQ(R().masks[0], 0u);
        EXPECT_EQ(R().masks[1], 0u);
        EXPECT_EQ(_vxaEEVoiceTable[0], kVxaEEVoiceFree);
        // The voices go to an EE voice; the IOP's release must leave them so.
        _vxaEEVoiceTable[0] = _vxaEEVoiceTable[1] = 0x777000;
        Handle(kVxaVoiceRelease);
        EXPECT_EQ(_vxaEEVoiceTable[0], 0x777000u);
        EXPECT_EQ(_vxaEEVoiceTable[1], 0x777000u);
        EXPECT_EQ(VxaSPU2MemGetFree(), 0u);
        VxaSPU2MemFree(all);
    });
}

TEST_F(VxaRequestEe, InputBitsAreAllOrNothing) {
    OnEE([&] {
        VxaInputChannelRequest& in = _vxaInputChannelRequest;
        struct Step {
            uint32_t type, bits, result;
            uint8_t reserved;
        };
        // The steps build on one another. A request's result is the bits granted, or 0; a
        // release's is the bits it could not give back. So releasing 0x0c while 0x07 is reserved
        // frees 0x04, leaves 0x03 and returns 0x08.
        const Step steps[] = {
            {kVxaPcmRequestRecord, 0x04, 0x04, 0x04},  // part of core 1's input
            {kVxaPcmRequestRecord, 0x0c, 0, 0x04},     // overlaps: nothing changes
            {kVxaPcmRequestRecord, 0x03, 0x03, 0x07},  // core 0's input
            {kVxaPcmRelease, 0x0c, 0x08, 0x03},        // 0x08 was not reserved
            {kVxaPcmRelease, 0x03, 0, 0},              // all were
            {kVxaPcmRequestRecord, 0x0c, 0x0c, 0x0c},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.bits);
            in.bits = s.bits;
            Handle(s.type);
            EXPECT_EQ(in.result, s.result);
            EXPECT_EQ(_vxaEEInputBits, s.reserved);
        }
    });
}

}  // namespace

}  // namespace vxa_request_ee_test
