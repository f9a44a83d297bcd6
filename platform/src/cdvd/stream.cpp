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
Stream g;

}  // namespace

// The module and its ring go with the IOP (a reboot too). The generation
// keeps counting, so that a read still in the drive is dropped.
void ps2::cdvd::ResetStream() {
    const uint64_t gen = g.gen + 1;
    g = Stream{};
    g.gen = gen;
}

namespace {

int ModuleStart(int, char**) { return iop::RESIDENT_END; }
IopModule module("CDVDSTM", &ModuleStart, 24 * 1024);

bool Loaded(const char* call) {
    if (IopModuleLoaded("CDVDSTM")) return true;
    if (!g.warned) {
        Logf("EE", "%s: CDVDSTM is not loaded on the IOP", call);
        g.warned = true;
    }
    return false;
}

void Kick();

void Retry() {
    g.retry = 0;
    Kick();
}

// Issues the next bank's read when the ring has room for it.
void Kick() {
    if (!g.active || g.paused || g.pending || g.ended) return;
    if (g.bufmax - g.held < g.bank) return;
    const uint32_t end = disc::SectorCount();
    const uint32_t count = g.next_lsn < end ? std::min(g.bank, end - g.next_lsn) : 0;
    if (count == 0) {
        g.ended = true;
        return;
    }
    if (cdvd::Busy()) {
        // Another disc command runs: try again after it had time to end.
        if (!g.retry && ConsoleRunning()) g.retry = ScheduleAfter(cdvd::kCommandTicks, &Retry);
        return;
    }
    const uint32_t lsn = g.next_lsn;
    const bool seeks = !(lsn == cdvd::Head() || lsn + 1 == cdvd::Head());
    g.seek_until = seeks ? Now() + cdvd::kCommandTicks + cdvd::kSeekTicks : 0;

    // The drive writes into a staging buffer; the sectors join the ring
    // only if the stream still wants them (a stop or seek drops them, and
    // the program may have freed the ring meanwhile).
    auto staging = std::make_shared<std::vector<uint8_t>>(size_t(count) * kSector);
    cdvd::Request r;
    r.op = cdvd::Op::kRead;
    r.lsn = lsn;
    r.count = count;
    r.buf = staging->data();
    const uint64_t gen = g.gen;
    r.done = [staging, gen, count](int error) {
        g.pending = false;
        if (gen != g.gen) {
            Kick();
            return;
        }
        if (error != SCECdErNO) {
            g.error = error;
            g.ended = true;
            return;
        }
        const uint32_t w = (g.rd + g.held) % g.bufmax;  // bank aligned: never wraps
        memcpy(g.ring + size_t(w) * kSector, staging->data(), staging->size());
        g.held += count;
        g.next_lsn += count;
        Kick();
    };
    g.pending = true;
    if (!cdvd::Start(std::move(r))) g.pending = false;
}

void Restart(uint32_t lsn) {
    ++g.gen;
    g.rd = g.held = 0;
    g.next_lsn = lsn;
    g.ended = false;
    g.error = SCECdErNO;
    Kick();
}

}  // namespace

int sceCdStInit(unsigned int bufmax, unsigned int bankmax, unsigned int iop_bufaddr) {
    if (!Loaded("sceCdStInit")) return 0;
    if (bufmax == 0 || bankmax == 0 || bufmax % bankmax != 0 || iop_bufaddr == 0) return 0;
    ++g.gen;
    g.active = g.paused = false;
    g.rd = g.held = 0;
    g.ring = FromAddr<uint8_t>(iop_bufaddr);
    g.bufmax = bufmax;
    g.bank = bufmax / bankmax;
    g.init = true;
    return 1;
}

int sceCdStStart(unsigned int lsn, sceCdRMode* mode) {
    if (!Loaded("sceCdStStart") || !g.init) return 0;
    if (mode && mode->datapattern != SCECdSecS2048) return 0;
    if (lsn >= disc::SectorCount()) return 0;
    g.active = true;
    g.paused = false;
    Restart(lsn);
    return 1;
}

int sceCdStRead(unsigned int sectors, unsigned int* buf, unsigned int mode, unsigned int* err) {
    unsigned int dummy;
    if (!err) err = &dummy;
    *err = SCECdErNO;
    if (!Loaded("sceCdStRead") || !g.init || !buf) return 0;
    auto* out = reinterpret_cast<uint8_t*>(buf);
    unsigned int n = 0;
    for (;;) {
        const uint32_t take = std::min<uint32_t>(sectors - n, g.held);
        for (uint32_t i = 0; i < take;) {
            const uint32_t run = std::min(take - i, g.bufmax - g.rd);
            memcpy(out + size_t(n + i) * kSector, g.ring + size_t(g.rd) * kSector, size_t(run) * kSector);
            g.rd = (g.rd + run) % g.bufmax;
            g.held -= run;
            i += run;
        }
        n += take;
        if (take) Kick();
        if (n == sectors || mode != STMBLK || !g.active || g.paused) break;
        if (g.ended && g.held == 0 && !g.pending) break;
        if (!ConsoleRunning() || InInterrupt()) break;
        SpinWait();
    }
    if (n < sectors && g.error != SCECdErNO) {
        *err = unsigned(g.error);
    } else if (n < sectors && g.ended && g.held == 0) {
        *err = SCECdErEOM;
    }
    return int(n);
}

int sceCdStSeek(unsigned int lsn) {
    if (!Loaded("sceCdStSeek") || !g.active || lsn >= disc::SectorCount()) return 0;
    Restart(lsn);
    return 1;
}

int sceCdStStop() {
    if (!Loaded("sceCdStStop") || !g.init) return 0;
    ++g.gen;
    g.active = g.paused = false;
    g.rd = g.held = 0;
    return 1;
}

int sceCdStStat() { return g.active ? int(g.held) : 0; }

int sceCdStPause() {
    if (!Loaded("sceCdStPause") || !g.active) return 0;
    g.paused = true;
    return 1;
}

int sceCdStResume() {
    if (!Loaded("sceCdStResume") || !g.active) return 0;
    g.paused = false;
    Kick();
    return 1;
}

int sceCdStatus() {
    if (!disc::Mounted()) return SCECdStatStop;
    if (g.active) {
        if (g.pending && Now() < g.seek_until) return SCECdStatSeek;
        return g.paused ? SCECdStatPause : SCECdStatRead;
    }
    return cdvd::Busy() ? SCECdStatRead : SCECdStatSpin;
}
