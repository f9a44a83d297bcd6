// The EE disc library over the drive model.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/parts.h"
#include "drive.h"
#include "ps2/cdvd.h"
#include "ps2/disc.h"

namespace {

using namespace ps2;

struct CdvdLibrary {
    bool initialised = false;
    int media = SCECdMmodeDvd;
    bool busy = false;  // a read or seek of ours runs
    int error = SCECdErNO;
    unsigned int read_bytes = 0;  // of the current or last read
    sceCdCBFunc callback = nullptr;
    bool warned = false;
};
CdvdLibrary gCdvd;

}  // namespace

void ps2::cdvd::ResetLibrary() { gCdvd = CdvdLibrary{}; }
int ps2::cdvd::LibraryMedia() { return gCdvd.media; }

namespace {

bool Ready(const char* call) {
    if (gCdvd.initialised) return true;
    if (!gCdvd.warned) {
        Logf("EE", "%s before sceCdInit: refused", call);
        gCdvd.warned = true;
    }
    return false;
}

void WaitIdle() {
    while (cdvd::Busy() && ConsoleRunning() && !InInterrupt()) ps2::SpinWait();
}

// Starts a read or seek of the library; the callback hears of its end. A
// command refused for its parameters still runs and ends with `forced`.
int StartCommand(cdvd::Request r, int func, unsigned int bytes, int forced = SCECdErNO) {
    if (gCdvd.busy || cdvd::Busy()) return 0;
    gCdvd.busy = true;
    gCdvd.error = SCECdErNO;
    gCdvd.read_bytes = 0;
    r.done = [func, bytes, forced](int error) {
        gCdvd.busy = false;
        gCdvd.error = forced != SCECdErNO ? forced : error;
        if (func == SCECdFuncRead && gCdvd.error == SCECdErNO) gCdvd.read_bytes = bytes;
        if (gCdvd.callback) gCdvd.callback(func);
    };
    if (!cdvd::Start(std::move(r))) {
        gCdvd.busy = false;
        return 0;
    }
    return 1;
}

}  // namespace

int sceCdInit(int mode) {
    switch (mode) {
    case SCECdINIT:
        WaitIdle();
        gCdvd.initialised = true;
        gCdvd.error = SCECdErNO;
        return 1;
    case SCECdINoD:
        gCdvd.initialised = true;
        gCdvd.error = SCECdErNO;
        return 1;
    case SCECdEXIT:
        WaitIdle();
        gCdvd.initialised = false;
        gCdvd.callback = nullptr;
        return 1;
    default: return 0;
    }
}

int sceCdMmode(int media) {
    if (media != SCECdMmodeCd && media != SCECdMmodeDvd) return 0;
    gCdvd.media = media;
    return 1;
}

int sceCdDiskReady(int mode) {
    if (mode == 0) WaitIdle();
    return disc::Mounted() && !cdvd::Busy() ? SCECdComplete : SCECdNotReady;
}

int sceCdGetDiskType() { return disc::Mounted() ? SCECdPS2DVD : SCECdNODISC; }

int sceCdSearchFile(sceCdlFILE* fp, const char* name) {
    if (!fp || !name || !Ready("sceCdSearchFile")) return 0;
    const disc::File* f = nullptr;
    if (cdvd::Lookup(name, &f) != SCECdErNO || !f) return 0;
    std::string leaf = f->disc_path.substr(f->disc_path.rfind('\\') + 1) + ";1";
    memset(fp, 0, sizeof *fp);
    fp->lsn = f->lsn;
    fp->size = f->size;
    memcpy(fp->name, leaf.data(), std::min(leaf.size(), sizeof fp->name - 1));
    return 1;
}

int sceCdRead(unsigned int lsn, unsigned int sectors, void* buf, sceCdRMode* mode) {
    if (!Ready("sceCdRead")) return 0;
    cdvd::Request r;
    r.op = cdvd::Op::kRead;
    r.lsn = lsn;
    r.count = sectors;
    r.buf = buf;
    int forced = SCECdErNO;
    if (mode && mode->datapattern != SCECdSecS2048) {
        // Raw CD sector sizes do not exist on a DVD: the command fails.
        r.count = 0;
        forced = SCECdErPRM;
    }
    return StartCommand(std::move(r), SCECdFuncRead, sectors * disc::kSectorSize, forced);
}

int sceCdSeek(unsigned int lsn) {
    if (!Ready("sceCdSeek")) return 0;
    cdvd::Request r;
    r.op = cdvd::Op::kSeek;
    r.lsn = lsn;
    return StartCommand(std::move(r), SCECdFuncSeek, 0);
}

int sceCdSync(int mode) {
    if (mode & 1) return gCdvd.busy ? 1 : 0;
    while (gCdvd.busy && ConsoleRunning() && !InInterrupt()) ps2::SpinWait();
    return 0;
}

int sceCdGetError() { return gCdvd.error; }

unsigned int sceCdGetReadPos() { return gCdvd.read_bytes; }

sceCdCBFunc sceCdCallback(sceCdCBFunc func) {
    sceCdCBFunc old = gCdvd.callback;
    gCdvd.callback = func;
    return old;
}
