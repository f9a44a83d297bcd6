// The wire format of the EE's remote calls to the sound library (SDRDRV's
// server): function numbers are the rSd* codes of ps2/sdremote.h.
#pragma once
#include <cstdint>

namespace ps2::sdrpc {

constexpr uint32_t kServer = 0x80000701;
constexpr int kMaxBatch = 128;
constexpr int kMaxReturns = 512;

enum : int {
    kInit = 0x8000,
    kSetParam = 0x8010,
    kGetParam = 0x8020,
    kSetSwitch = 0x8030,
    kGetSwitch = 0x8040,
    kSetAddr = 0x8050,
    kGetAddr = 0x8060,
    kSetCoreAttr = 0x8070,
    kGetCoreAttr = 0x8080,
    kProcBatch = 0x80B0,
    kProcBatchEx = 0x80C0,
    kVoiceTrans = 0x80D0,
    kBlockTrans = 0x80E0,
    kVoiceTransStatus = 0x80F0,
    kBlockTransStatus = 0x8100,
    kSetEffectAttr = 0x8130,
    kGetEffectAttr = 0x8140,
    kClearEffectWorkArea = 0x8150,
    kStopTrans = 0x8160,
    kQuit = 0x8170,
};

// Arguments, then a batch's commands or an effect record.
struct Request {
    uint32_t args[8];
    uint8_t data[kMaxBatch * 8];
};
// The result, then a batch's returns or an effect record.
struct Reply {
    int32_t result;
    uint32_t count;  // words of data
    uint32_t pad[2];
    uint8_t data[kMaxReturns * 4];
};
static_assert(sizeof(Request) % 16 == 0 && sizeof(Reply) % 16 == 0);

}  // namespace ps2::sdrpc
