// What the EE and the IOP share of SPNDL, the disc-read arbiter: its remote
// service, the blocks its functions take and give, and the command packet
// that reports a finished read. Both sides include this header, so it holds
// byte layouts only.
#pragma once
#include <cstddef>
#include <cstdint>

namespace spndl {

constexpr uint32_t kServer = 0x01212122;
constexpr uint32_t kVersion = 0x202;  // the module's own version, 2.2
constexpr uint16_t kLibraryVersion = 0x101;
constexpr int kReceiveBufferSize = 512;

// Remote functions.
enum Function : uint32_t {
    InitArbiter = 0,
    SpndlOpen = 1,
    SpndlReadFile = 2,
    SpndlWaitForRequest = 3,
    SpndlClose = 4,
    SpndlFileSize = 5,
    SpndlStoreWord = 6,
};

// Media modes chosen by InitArbiter: anything other than 0 and 1 is DVD.
enum Mode : int32_t { kNetwork = 0, kCd = 1, kDvd = 2 };

// Destination kinds of a read.
enum DestKind : int32_t {
    kDestEe = 0,      // EE memory by SIF DMA (any value not below)
    kDestSound2 = 2,  // sound memory
    kDestSound4 = 4,  // sound memory
    kDestIop = 8,     // IOP memory
};

constexpr uint32_t kSectorSize = 2048;

// InitArbiter's request.
struct InitArgs {
    int32_t mode;
    int32_t requests;
    int32_t batch_entries;
    int32_t cache_buffers;
    int32_t sectors_per_buffer;
};
static_assert(sizeof(InitArgs) == 20);

// SpndlReadFile's request (32 bytes). SpndlWaitForRequest takes the same
// block and reads only the request id (word 4) and the wait flag (word 6,
// in the callback's place).
struct ReadArgs {
    int32_t handle;
    int32_t start_sector;
    int32_t sector_count;
    uint32_t destination;
    int32_t request_id;  // not read by SpndlReadFile
    int32_t dest_kind;
    uint32_t callback;  // EE address, 0 = none (SpndlWaitForRequest: wait flag)
    uint32_t user_data;
};
static_assert(sizeof(ReadArgs) == 32);
static_assert(offsetof(ReadArgs, request_id) == 16);
static_assert(offsetof(ReadArgs, callback) == 24);

// Every function answers with this block; callers read as many words as
// they need.
struct Reply {
    int32_t result;
    uint32_t batch_array;  // InitArbiter: IOP address of the second batch array
    uint32_t version;      // kVersion
};
static_assert(sizeof(Reply) == 12);

// SpndlReadComplete: SIF command 0 from the IOP. The header's option word
// carries the bytes delivered.
constexpr int kReadCompleteCommand = 0;
struct ReadComplete {
    uint32_t size;
    uint32_t dest;
    int32_t cid;
    uint32_t bytes;  // the header's option word
    uint32_t callback;
    uint32_t user_data;
};
static_assert(sizeof(ReadComplete) == 24);
static_assert(offsetof(ReadComplete, bytes) == 12);
static_assert(offsetof(ReadComplete, callback) == 16);
static_assert(offsetof(ReadComplete, user_data) == 20);

}  // namespace spndl
