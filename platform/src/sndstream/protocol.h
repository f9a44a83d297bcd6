// The RPC protocol between the EE's MultiStream library and the IOP module
// STREAM. Shared by both halves; plain data only.
#pragma once
#include <cstdint>

namespace ps2::multistream {

constexpr uint32_t kServer = 0x00C51E4A;

enum Function : int {
    kFnBatch = 1,  // a batch of Command records
    kFnQuery = 2,  // one Query, answers a Reply
    kFnReset = 3,  // SOUND_InitIOP: stop everything, close everything
};

enum Op : int32_t {
    kOpResetStreams = 1,
    kOpSetReadRetries,
    kOpSetPriorities,
    kOpSetMaxStreams,
    kOpSetSpuLoad,
    kOpLoaderMode,
    kOpOpenFile,
    kOpCloseFile,
    kOpAllocBuffer,
    kOpCloseBuffer,
    kOpSetRange,
    kOpSetEeDest,
    kOpStartTransfer,
    kOpPlaySfx,
    kOpStopSound,
    kOpSetVolume,
    kOpSetPitch,
    kOpPlayStream,
    kOpSetParent,
    kOpSetChild,
    kOpStopStream,
    kOpShutdown,
};

// Transfer destinations and the loop value of a stream.
constexpr int kToEe = 126;
constexpr int kToSpu = 127;
constexpr int kLoopValue = 0;

constexpr int kPathMax = 64;
struct Command {
    int32_t op;
    int32_t a[7];
    char path[kPathMax];  // kOpOpenFile
};
static_assert(sizeof(Command) == 96);

constexpr int kBatchMax = 32;
struct Batch {
    int32_t count;
    int32_t pad[3];
    Command cmd[kBatchMax];
};
static_assert(sizeof(Batch) % 16 == 0);

enum QueryOp : int32_t { kQueryFileSize = 1, kQueryTransfer = 2, kQueryPing = 3 };
struct Query {
    int32_t op;
    int32_t arg;
    int32_t pad[2];
};
// Transfer states.
enum : int32_t { kIdle = 0, kBusy = 1, kDone = 2, kFailed = -1 };
struct Reply {
    int32_t result;  // size, or transfer state
    int32_t bytes;   // bytes transferred
    int32_t pad[2];
};
static_assert(sizeof(Query) == 16 && sizeof(Reply) == 16);

}  // namespace ps2::multistream
