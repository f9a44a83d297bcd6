/*
 * Models the disc drive by deciding a command's outcome and duration as soon as it is accepted,
 * then applying the effects when that time has passed. Start rejects a second command while one
 * runs, adds up the ticks and schedules a closing step that copies the data, moves the head and
 * reports through Finish. RunBlocking puts a sleeping wait around Start, and Lookup uses it to
 * charge drive time before it searches the disc.
 */
#include "drive.h"

#include "../core/kobj.h"

#include "core/parts.h"
#include "ps2/cdvd.h"
#include "ps2/disc.h"
#include "ps2/kernel.h"

#include <vector>

namespace ps2::cdvd {
namespace {

struct DriveState {
    bool busy = false;
    uint32_t head = 0;
    std::string cached_folder;  // folder whose records the drive holds
    // Kept apart from the name because a file in the root gives an empty folder string, which a
    // fresh drive would otherwise seem to hold already.
    bool folder_valid = false;
};
DriveState gDrive;

}  // namespace

void ResetDrive() { gDrive = DriveState{}; }

namespace {

// A read that starts where the head is, or on the sector just read (still in
// the drive's buffer), needs no seek.
bool NeedsSeek(uint32_t lsn) { return !(lsn == gDrive.head || lsn + 1 == gDrive.head); }

// Busy is cleared before the callback runs, so `done` may call Start for the next command.
void Finish(Request& r, int error) {
    gDrive.busy = false;
    if (r.done) r.done(error);
}

}  // namespace

bool Busy() { return gDrive.busy; }
uint32_t Head() { return gDrive.head; }

bool Start(Request r) {
    if (gDrive.busy) return false;
    Tick t = kCommandTicks;
    int error = SCECdErNO;
    uint32_t new_head = gDrive.head;
    bool read_data = false;

    if (!disc::Mounted()) {
        error = SCECdErNODISC;
    } else {
        switch (r.op) {
        case Op::kRead:
            // Summed in 64 bits: lsn 0xFFFFFFFF with count 2 would wrap to 1 and pass.
            if (uint64_t(r.lsn) + r.count > disc::SectorCount()) {
                if (NeedsSeek(r.lsn)) t += kSeekTicks;
                error = SCECdErREAD;
            } else if (r.count > 0) {
                if (!r.buf) {
                    error = SCECdErPRM;
                    break;
                }
                if (NeedsSeek(r.lsn)) t += kSeekTicks;
                t += Tick(r.count) * kSectorTicks;
                new_head = r.lsn + r.count;
                read_data = true;
            }
            break;
        case Op::kSeek:
            if (r.lsn >= disc::SectorCount()) {
                error = SCECdErREAD;
            } else {
                if (r.lsn != gDrive.head) t += kSeekTicks;
                new_head = r.lsn;
            }
            break;
        case Op::kLookup:
            if (!gDrive.folder_valid || gDrive.cached_folder != r.folder) {
                // After a lookup the head is at 17, so searching another folder next costs command
                // plus one sector (1.5 ms) rather than 51.5 ms.
                if (NeedsSeek(kDirectorySector)) t += kSeekTicks;
                t += kSectorTicks;
                new_head = kDirectorySector + 1;
                gDrive.cached_folder = r.folder;
                gDrive.folder_valid = true;
            }
            break;
        }
    }

    gDrive.busy = true;
    // The closure owns the request, but `buf` is filled only here, so the caller must keep it
    // alive until `done`.
    auto end = [r = std::move(r), error, new_head, read_data]() mutable {
        int e = error;
        if (read_data && !disc::ReadSectors(r.lsn, r.count, r.buf)) e = SCECdErREAD;
        gDrive.head = new_head;
        Finish(r, e);
    };
    if (ConsoleRunning()) {
        ScheduleAfter(t, std::move(end));
    } else {
        end();
    }
    return true;
}

int RunBlocking(Request r) {
    if (InInterrupt()) return SCECdErCMD;  // a handler cannot wait
    while (gDrive.busy && ConsoleRunning()) SpinWait();
    bool finished = false;
    int error = SCECdErNO;
    // The caller sleeps (other threads of either processor run) until the
    // command ends.
    ThreadList waiters;
    r.done = [&finished, &error, &waiters](int e) {
        error = e;
        finished = true;
        kobj::WakeAll(&waiters);
    };
    if (!Start(std::move(r))) return SCECdErCMD;
    // The callback holds references to these locals, so this function must not return before
    // `finished` is set.
    while (!finished)
        if (!kobj::BlockOn(&waiters).ok()) SpinWait();
    return error;
}

int Lookup(const std::string& path, const disc::File** file) {
    *file = nullptr;
    std::vector<std::string> parts;
    bool valid = disc::Canonical(path, &parts);
    Request r;
    r.op = Op::kLookup;
    for (size_t i = 0; valid && i + 1 < parts.size(); ++i) r.folder += "\\" + parts[i];
    // An invalid path still runs the command, so a drive error is reported ahead of the null file.
    int error = RunBlocking(std::move(r));
    if (error == SCECdErNO && valid) *file = disc::Find(path);
    return error;
}

}  // namespace ps2::cdvd
