// Disc streaming: the CDVDSTM module's read-ahead ring in IOP memory, filled
// bank by bank through the shared drive, and the EE calls that drain it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/parts.h"
#include "drive.h"
#include "iop/sif.h"
#include "ps2/addr.h"
#include "ps2/cdst.h"
#include "ps2/console.h"
#include "ps2/disc.h"
#include "ps2/iopmodule.h"

namespace {

using namespace ps2;

constexpr uint32_t kSector = disc::kSectorSize;

struct Stream {
    bool init = false;
    uint8_t* ring = nullptr;
    uint32_t bufmax = 0;  // sectors in the ring
    uint32_t bank = 0;    // sectors per drive command
    bool active = false;
    bool paused = false;
    uint32_t next_lsn = 0;  // next sector the drive reads
    uint32_t rd = 0;        // ring index of the oldest sector held
    uint32_t held = 0;      // sectors held
    bool pending = false;   // a read of ours is in the drive
    uint64_t gen = 0;       // bumped by start, seek, stop: older reads are dropped
    bool ended = false;     // the disc has no sector left (or a read failed)
    int error = SCECdErNO;
    Tick seek_until = 0;  // end of the seek of the read in flight
    EventId retry = 0;
    bool warned = false;
};
Stream gStream;

}  // namespace

// The module and its ring go with the IOP (a reboot too). The generation
// keeps counting, so that a read still in the drive is dropped.
void ps2::cdvd::ResetStream() {
    const uint64_t gen = gStream.gen + 1;
    gStream = Stream{};
    gStream.gen = gen;
}

namespace {

int ModuleStart(int, char**) { return iop::RESIDENT_END; }
IopModule module("CDVDSTM", &ModuleStart, 24 * 1024);

bool Loaded(const char* call) {
    if (IopModuleLoaded("CDVDSTM")) return true;
    if (!gStream.warned) {
        Logf("EE", "%s: CDVDSTM is not loaded on the IOP", call);
        gStream.warned = true;
    }
    return false;
}

void Kick();

void Retry() {
    gStream.retry = 0;
    Kick();
}

// Issues the next bank's read when the ring has room for it.
void Kick() {
    if (!gStream.active || gStream.paused || gStream.pending || gStream.ended) return;
    if (gStream.bufmax - gStream.held < gStream.bank) return;
    const uint32_t end = disc::SectorCount();
    const uint32_t count = gStream.next_lsn < end ? std::min(gStream.bank, end - gStream.next_lsn) : 0;
    if (count == 0) {
        gStream.ended = true;
        return;
    }
    if (cdvd::Busy()) {
        // Another disc command runs: try again after it had time to end.
        if (!gStream.retry && ConsoleRunning()) gStream.retry = ScheduleAfter(cdvd::kCommandTicks, &Retry);
        return;
    }
    const uint32_t lsn = gStream.next_lsn;
    const bool seeks = !(lsn == cdvd::Head() || lsn + 1 == cdvd::Head());
    gStream.seek_until = seeks ? Now() + cdvd::kCommandTicks + cdvd::kSeekTicks : 0;

    // The drive writes into a staging buffer; the sectors join the ring
    // only if the stream still wants them (a stop or seek drops them, and
    // the program may have freed the ring meanwhile).
    auto staging = std::make_shared<std::vector<uint8_t>>(size_t(count) * kSector);
    cdvd::Request r;
    r.op = cdvd::Op::kRead;
    r.lsn = lsn;
    r.count = count;
    r.buf = staging->data();
    const uint64_t gen = gStream.gen;
    r.done = [staging, gen, count](int error) {
        gStream.pending = false;
        if (gen != gStream.gen) {
            Kick();
            return;
        }
        if (error != SCECdErNO) {
            gStream.error = error;
            gStream.ended = true;
            return;
        }
        const uint32_t w = (gStream.rd + gStream.held) % gStream.bufmax;  // bank aligned: never wraps
        memcpy(gStream.ring + size_t(w) * kSector, staging->data(), staging->size());
        gStream.held += count;
        gStream.next_lsn += count;
        Kick();
    };
    gStream.pending = true;
    if (!cdvd::Start(std::move(r))) gStream.pending = false;
}

void Restart(uint32_t lsn) {
    ++gStream.gen;
    gStream.rd = gStream.held = 0;
    gStream.next_lsn = lsn;
    gStream.ended = false;
    gStream.error = SCECdErNO;
    Kick();
}

}  // namespace

int sceCdStInit(unsigned int bufmax, unsigned int bankmax, unsigned int iop_bufaddr) {
    if (!Loaded("sceCdStInit")) return 0;
    if (bufmax == 0 || bankmax == 0 || bufmax % bankmax != 0 || iop_bufaddr == 0) return 0;
    ++gStream.gen;
    gStream.active = gStream.paused = false;
    gStream.rd = gStream.held = 0;
    gStream.ring = FromAddr<uint8_t>(iop_bufaddr);
    gStream.bufmax = bufmax;
    gStream.bank = bufmax / bankmax;
    gStream.init = true;
    return 1;
}

int sceCdStStart(unsigned int lsn, sceCdRMode* mode) {
    if (!Loaded("sceCdStStart") || !gStream.init) return 0;
    if (mode && mode->datapattern != SCECdSecS2048) return 0;
    if (lsn >= disc::SectorCount()) return 0;
    gStream.active = true;
    gStream.paused = false;
    Restart(lsn);
    return 1;
}

int sceCdStRead(unsigned int sectors, unsigned int* buf, unsigned int mode, unsigned int* err) {
    unsigned int dummy;
    if (!err) err = &dummy;
    *err = SCECdErNO;
    if (!Loaded("sceCdStRead") || !gStream.init || !buf) return 0;
    auto* out = reinterpret_cast<uint8_t*>(buf);
    unsigned int n = 0;
    for (;;) {
        const uint32_t take = std::min<uint32_t>(sectors - n, gStream.held);
        for (uint32_t i = 0; i < take;) {
            const uint32_t run = std::min(take - i, gStream.bufmax - gStream.rd);
            memcpy(out + size_t(n + i) * kSector, gStream.ring + size_t(gStream.rd) * kSector,
                   size_t(run) * kSector);
            gStream.rd = (gStream.rd + run) % gStream.bufmax;
            gStream.held -= run;
            i += run;
        }
        n += take;
        if (take) Kick();
        if (n == sectors || mode != STMBLK || !gStream.active || gStream.paused) break;
        if (gStream.ended && gStream.held == 0 && !gStream.pending) break;
        if (!ConsoleRunning() || InInterrupt()) break;
        ps2::SpinWait();
    }
    if (n < sectors && gStream.error != SCECdErNO) {
        *err = unsigned(gStream.error);
    } else if (n < sectors && gStream.ended && gStream.held == 0) {
        *err = SCECdErEOM;
    }
    return int(n);
}

int sceCdStSeek(unsigned int lsn) {
    if (!Loaded("sceCdStSeek") || !gStream.active || lsn >= disc::SectorCount()) return 0;
    Restart(lsn);
    return 1;
}

int sceCdStStop() {
    if (!Loaded("sceCdStStop") || !gStream.init) return 0;
    ++gStream.gen;
    gStream.active = gStream.paused = false;
    gStream.rd = gStream.held = 0;
    return 1;
}

int sceCdStStat() { return gStream.active ? int(gStream.held) : 0; }

int sceCdStPause() {
    if (!Loaded("sceCdStPause") || !gStream.active) return 0;
    gStream.paused = true;
    return 1;
}

int sceCdStResume() {
    if (!Loaded("sceCdStResume") || !gStream.active) return 0;
    gStream.paused = false;
    Kick();
    return 1;
}

int sceCdStatus() {
    if (!disc::Mounted()) return SCECdStatStop;
    if (gStream.active) {
        if (gStream.pending && Now() < gStream.seek_until) return SCECdStatSeek;
        return gStream.paused ? SCECdStatPause : SCECdStatRead;
    }
    return cdvd::Busy() ? SCECdStatRead : SCECdStatSpin;
}
