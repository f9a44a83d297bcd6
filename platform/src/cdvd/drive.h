// The disc drive shared by the disc library and the cdrom0: file device: one
// command at a time, a head position, and a deterministic time per command.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "ps2/console.h"
#include "ps2/disc.h"

namespace ps2::cdvd {

constexpr Tick kCommandTicks = MicrosToTicks(1'000);
constexpr Tick kSeekTicks = MicrosToTicks(50'000);
constexpr uint32_t kSectorsPerSecond = 2'000;
constexpr Tick kSectorTicks = kEeCyclesPerSecond / kSectorsPerSecond;
// Where the drive reads folder records (before the first file).
constexpr uint32_t kDirectorySector = 16;

enum class Op { kRead, kSeek, kLookup };

struct Request {
    Op op = Op::kRead;
    uint32_t lsn = 0;
    uint32_t count = 0;   // sectors (reads)
    void* buf = nullptr;  // reads
    std::string folder;   // lookups: the folder searched
    // Runs in interrupt context when the command ends, the drive idle again,
    // with SCECdErNO or an error code.
    std::function<void(int error)> done;
};

// Starts a command; false when the drive is busy. Without a running console
// the command ends at once.
bool Start(Request r);
bool Busy();
// Sector after the last one read (where a read goes on without a seek).
uint32_t Head();
// Runs a command to its end from a thread: waits for the drive, starts the
// command and blocks the calling thread on a semaphore (other threads run)
// until it ends. Returns its error code (`r.done` is replaced).
int RunBlocking(Request r);

// Looks a disc path up as the drive does (reading the folder's records
// unless it holds them): the drive's error code, and in *file the file or
// null when it is not there or the path tries to leave the disc.
int Lookup(const std::string& path, const disc::File** file);

}  // namespace ps2::cdvd
