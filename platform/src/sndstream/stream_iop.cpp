// STREAM: the IOP half of the MultiStream sound library. An RPC thread takes
// the EE's command batches and queries; a stream thread does the disc work:
// byte-range transfers into EE or sound memory through each channel's IOP
// buffer, and the refills of playing streams, whose rings in sound memory
// it watches through the voices' current addresses.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <strings.h>
#include <vector>

#include "base/align.h"
#include "cdvd/drive.h"
#include "core/parts.h"
#include "iop/ioman.h"
#include "iop/kernel.h"
#include "iop/libsd.h"
#include "iop/sif.h"
#include "ps2/addr.h"
#include "ps2/cdvd.h"
#include "ps2/console.h"
#include "ps2/disc.h"
#include "ps2/iopmodule.h"
#include "ps2/spu2.h"
#include "sndstream/protocol.h"

namespace iop::stream {
namespace {

using namespace ps2::multistream;
namespace spu = ps2::spu2;

constexpr int kFiles = 8;
constexpr int kChannels = 8;
constexpr int kVoices = spu::kCores * spu::kVoicesPerCore;
constexpr uint32_t kSector = ps2::disc::kSectorSize;
constexpr int kPollMicros = 2000;          // stream watch period
constexpr uint32_t kSpuUserArea = 0x5000;  // below: output rings and input areas
constexpr uint16_t kBlockLoopStart = 4, kBlockEnd = 1, kBlockRepeat = 2;

// A disc file is read by sectors through the drive; a host0: file (the
// development station) through the IOP's file calls.
struct File {
    bool open = false;
    uint32_t lsn = 0, size = 0;
    int fd = -1;  // host0: files
};

struct Transfer {
    uint32_t offset = 0, size = 0;
    uint32_t ee = 0;   // EE destination
    uint32_t spu = 0;  // sound-memory destination
    int file = -1;
    int dest = 0;
    bool pending = false;
    int state = kIdle;
    int bytes = 0;
    uint32_t seq = 0;  // which start this is
};

struct Stream {
    bool active = false;   // set up to play
    bool started = false;  // rings filled, voices keyed on
    bool ending = false;   // last data is in the rings (played once)
    int file = -1;
    int voice = -1;
    int vol_l = 0, vol_r = 0, pitch = 0;
    bool loop = true;
    uint32_t track = 0;  // chunk size; 0: half the buffer
    int child = -1;      // stream channel of the right half
    int parent = -1;     // set on a child
    uint32_t pos = 0;    // next byte of the body
    int half = 0;        // half of the ring the voice was last seen in
    uint32_t gen = 0;    // which play this is (a restart makes a new one)
};

struct Channel {
    uint8_t* buf = nullptr;
    uint32_t size = 0;
    uint32_t spu = 0;
    uint8_t* in_use = nullptr;   // the buffer the stream thread is reading into
    uint8_t* retired = nullptr;  // closed while in use: freed when that work ends
    Transfer xfer;
    Stream st;
};

struct StreamIopState {
    bool up = false;
    int rpc_thread = -1, worker = -1;
    sceSifQueueData queue{};
    sceSifServeData serve{};
    File files[kFiles];
    Channel ch[kChannels];
    uint32_t spu_load = 0;
    int retries = 3;
    int max_streams = kChannels;
    int loader_mode = 1;
    uint32_t plays = 0;
};

StreamIopState gStreamIop;
alignas(16) Batch g_rpc_buffer;
alignas(16) Reply g_reply;

}  // namespace

void ResetModule() { gStreamIop = StreamIopState{}; }

namespace {

bool ValidChannel(int c) { return c >= 0 && c < kChannels; }
bool ValidFile(int f) { return f >= 0 && f < kFiles; }
bool ValidVoice(int v) { return v >= 0 && v < kVoices; }
int CoreOf(int v) { return v / spu::kVoicesPerCore; }
int VoiceOf(int v) { return v % spu::kVoicesPerCore; }

void FreeBuffer(Channel& c) {
    if (c.buf && c.buf == c.in_use)
        c.retired = c.buf;
    else if (c.buf)
        FreeSysMemory(c.buf);
    c.buf = nullptr;
    c.size = 0;
}

// ---- voices

void KeyOn(int v) { spu::SetSwitch(CoreOf(v), spu::Switch::KeyOn, 1u << VoiceOf(v)); }
void KeyOff(int v) { spu::SetSwitch(CoreOf(v), spu::Switch::KeyOff, 1u << VoiceOf(v)); }

void SetupVoice(int v, uint32_t start, int vol_l, int vol_r, int pitch, int attack, int release) {
    int core = CoreOf(v), voice = VoiceOf(v);
    spu::SetVoiceParam(core, voice, spu::VoiceParam::VolumeLeft, uint16_t(std::clamp(vol_l, 0, 0x3FFF)));
    spu::SetVoiceParam(core, voice, spu::VoiceParam::VolumeRight, uint16_t(std::clamp(vol_r, 0, 0x3FFF)));
    spu::SetVoiceParam(core, voice, spu::VoiceParam::Pitch, uint16_t(std::clamp(pitch, 0, 0x3FFF)));
    spu::SetVoiceParam(core, voice, spu::VoiceParam::Adsr1, uint16_t(((attack & 0x7F) << 8) | 0x000F));
    spu::SetVoiceParam(core, voice, spu::VoiceParam::Adsr2, uint16_t(0x1FC0 | (release & 0x1F)));
    spu::SetVoiceAddr(core, voice, spu::VoiceAddr::Start, start);
    uint32_t bit = 1u << voice;
    spu::SetSwitch(core, spu::Switch::DryLeft, spu::GetSwitch(core, spu::Switch::DryLeft) | bit);
    spu::SetSwitch(core, spu::Switch::DryRight, spu::GetSwitch(core, spu::Switch::DryRight) | bit);
}

// ---- disc

int ReadSectors(uint32_t lsn, uint32_t count, void* buf) {
    int err = SCECdErREAD;
    for (int attempt = 0; attempt < std::max(1, gStreamIop.retries) && err != SCECdErNO; ++attempt) {
        ps2::cdvd::Request r;
        r.op = ps2::cdvd::Op::kRead;
        r.lsn = lsn;
        r.count = count;
        r.buf = buf;
        err = ps2::cdvd::RunBlocking(std::move(r));
    }
    return err;
}

// Reads bytes [pos, pos + len) of `f` through the channel's buffer, a
// buffer-full of whole sectors at a time, handing each piece to `sink`
// (its offset from `pos`). Bytes read, or -1.
// `between` runs after each piece (a long transfer lets the streams refill).
int ReadRange(Channel& c, const File& f, uint32_t pos, uint32_t len,
              const std::function<void(uint32_t at, const uint8_t* p, uint32_t n)>& sink,
              const std::function<void()>& between = {}) {
    uint8_t* const buf = c.buf;
    const uint32_t chunk = c.size / kSector * kSector;
    if (!buf || chunk == 0) return -1;
    uint32_t end = pos + std::min(len, f.size > pos ? f.size - pos : 0u);
    uint32_t done = 0;
    c.in_use = buf;
    while (pos < end && f.fd >= 0) {
        uint32_t n = std::min(end - pos, chunk);
        if (iop::lseek(f.fd, int(pos), 0) != int(pos) || iop::read(f.fd, buf, int(n)) != int(n)) {
            done = uint32_t(-1);
            break;
        }
        sink(done, buf, n);
        pos += n;
        done += n;
        if (between) between();
    }
    while (pos < end && f.fd < 0) {
        uint32_t skip = pos % kSector;
        uint32_t n = std::min(end - pos, chunk - skip);
        uint32_t sectors = (skip + n + kSector - 1) / kSector;
        if (ReadSectors(f.lsn + pos / kSector, sectors, buf) != SCECdErNO) {
            done = uint32_t(-1);
            break;
        }
        sink(done, buf + skip, n);
        pos += n;
        done += n;
        if (between) between();
    }
    c.in_use = nullptr;
    if (c.retired) FreeSysMemory(c.retired);
    c.retired = nullptr;
    return int(done);
}

void ToEe(uint32_t dest, const uint8_t* src, uint32_t n) {
    uint32_t whole = (dest % 16 == 0) ? AlignDown(n, 16) : 0;
    if (whole) {
        sceSifDmaData d{ToAddr(src), dest, int(whole), 0};
        unsigned id = sceSifSetDma(&d, 1);
        while (id && sceSifDmaStat(id) >= 0) DelayThread(20);
    }
    // The rest goes without touching the bytes after it.
    if (n > whole) std::memcpy(FromAddr<uint8_t>(dest + whole), src + whole, n - whole);
}

void ServiceStreams();

// Runs the channel's transfer as it was started; a start made meanwhile
// runs next, and only the latest start reports.
void RunTransfer(Channel& c) {
    c.xfer.pending = false;
    const Transfer job = c.xfer;
    int n = -1;
    if (ValidFile(job.file) && gStreamIop.files[job.file].open) {
        const File f = gStreamIop.files[job.file];
        uint32_t len = std::min(job.size, f.size > job.offset ? f.size - job.offset : 0u);
        // Sound-memory loads stay inside sound memory and above its fixed areas.
        bool fits =
            job.dest == kToEe || (job.spu >= kSpuUserArea && uint64_t(job.spu) + len <= spu::kMemorySize);
        if (fits)
            n = ReadRange(
                c, f, job.offset, len,
                [&job](uint32_t at, const uint8_t* p, uint32_t m) {
                    if (job.dest == kToEe)
                        ToEe(job.ee + at, p, m);
                    else
                        spu::WriteMemory(job.spu + at, p, m);
                },
                &ServiceStreams);
        else
            printf("STREAM: a %u byte load at 0x%x does not fit sound memory\n", len, job.spu);
    }
    if (c.xfer.seq != job.seq) return;
    c.xfer.bytes = std::max(n, 0);
    c.xfer.state = n < 0 ? kFailed : kDone;
}

// ---- streams

uint32_t TrackOf(const Channel& c) { return c.st.track ? c.st.track : AlignDown(c.size / 2, 16); }

// Fills half `h` of the rings of stream `ci` (and its child) with the next
// unit of the body and sets the ring's block flags. False when the stream
// was stopped or restarted while the disc was read.
bool FillHalf(int ci, int h) {
    Channel& c = gStreamIop.ch[ci];
    Stream& s = c.st;
    const uint32_t gen = s.gen;
    uint32_t t = TrackOf(c);
    int parts = s.child >= 0 ? 2 : 1;
    uint32_t rings[2] = {c.spu, s.child >= 0 ? gStreamIop.ch[s.child].spu : 0};
    uint32_t unit = t * uint32_t(parts);
    const File f = gStreamIop.files[s.file];
    if (s.pos >= f.size) s.pos = 0;  // looping
    {
        const std::vector<uint8_t> zeros(t, 0);  // gone before the disc read waits
        for (int k = 0; k < parts; ++k) spu::WriteMemory(rings[k] + uint32_t(h) * t, zeros.data(), t);
    }
    // The read may wait past the console's end, when this thread is dropped
    // with its stack: the callback holds one pointer, kept in place by the
    // function wrapper instead of on the heap.
    struct Target {
        const uint32_t* rings;
        uint32_t t;
        int h;
    } target{rings, t, h};
    int n = ReadRange(c, f, s.pos, unit, [to = &target](uint32_t at, const uint8_t* p, uint32_t len) {
        while (len) {
            uint32_t k = at / to->t, o = at % to->t, m = std::min(len, to->t - o);
            spu::WriteMemory(to->rings[k] + uint32_t(to->h) * to->t + o, p, m);
            at += m, p += m, len -= m;
        }
    });
    if (!s.active || s.gen != gen) return false;
    s.pos += unit;
    bool last = n < 0 || s.pos >= f.size;
    if (last && !s.loop) s.ending = true;
    for (int k = 0; k < parts; ++k) {
        for (uint32_t b = 0; b < t / 16; ++b) {
            uint8_t flags = 0;
            if (h == 0 && b == 0) flags = kBlockLoopStart;
            if (b + 1 == t / 16) {
                if (s.ending)
                    flags |= kBlockEnd;
                else if (h == 1)
                    flags |= kBlockEnd | kBlockRepeat;
            }
            spu::WriteMemory(rings[k] + uint32_t(h) * t + b * 16 + 1, &flags, 1);
        }
    }
    return true;
}

// Stops the stream on channel `ci`, or the pair it belongs to.
void StopStream(int ci) {
    if (gStreamIop.ch[ci].st.parent >= 0) ci = gStreamIop.ch[ci].st.parent;
    Stream& s = gStreamIop.ch[ci].st;
    if (s.active && s.started) {
        KeyOff(s.voice);
        if (s.child >= 0) KeyOff(gStreamIop.ch[s.child].st.voice);
    }
    if (s.child >= 0) gStreamIop.ch[s.child].st = Stream{};
    s = Stream{};
}

void StartStream(int ci) {
    Channel& c = gStreamIop.ch[ci];
    Stream& s = c.st;
    uint32_t t = TrackOf(c);
    auto ring_ok = [t](uint32_t a) { return a >= kSpuUserArea && uint64_t(a) + 2 * t <= spu::kMemorySize; };
    bool ok = ValidFile(s.file) && gStreamIop.files[s.file].open && c.buf && t >= 16 && ring_ok(c.spu) &&
              (s.child < 0 || ring_ok(gStreamIop.ch[s.child].spu));
    if (!ok) {
        printf("STREAM: stream %d cannot start (file, buffer or rings)\n", ci);
        StopStream(ci);
        return;
    }
    s.pos = 0;
    if (!FillHalf(ci, 0)) return;  // stopped while reading
    if (!s.ending && !FillHalf(ci, 1)) return;
    bool stereo = s.child >= 0;
    SetupVoice(s.voice, c.spu, s.vol_l, stereo ? 0 : s.vol_r, s.pitch, 0, 0);
    if (stereo) {
        Stream& k = gStreamIop.ch[s.child].st;
        SetupVoice(k.voice, gStreamIop.ch[s.child].spu, 0, k.vol_r, s.pitch, 0, 0);
        KeyOn(k.voice);
    }
    KeyOn(s.voice);
    s.started = true;
    s.half = 0;
}

void ServiceStream(int ci) {
    Channel& c = gStreamIop.ch[ci];
    Stream& s = c.st;
    int core = CoreOf(s.voice), voice = VoiceOf(s.voice);
    if (s.ending) {
        if (spu::GetVoiceParam(core, voice, spu::VoiceParam::Envelope) == 0 &&
            (spu::GetSwitch(core, spu::Switch::EndFlags) >> voice & 1))
            StopStream(ci);
        return;
    }
    uint32_t nax = spu::GetVoiceAddr(core, voice, spu::VoiceAddr::Next);
    uint32_t t = TrackOf(c);
    if (nax < c.spu || nax >= c.spu + 2 * t) return;
    int cur = nax < c.spu + t ? 0 : 1;
    if (cur == s.half) return;
    int consumed = s.half;
    s.half = cur;
    FillHalf(ci, consumed);
}

// Refills the rings of every playing stream that needs it.
void ServiceStreams() {
    for (int i = 0; i < kChannels; ++i) {
        Stream& s = gStreamIop.ch[i].st;
        if (s.active && s.started && s.parent < 0 && gStreamIop.ch[i].in_use == nullptr) ServiceStream(i);
    }
}

int ActiveStreams() {
    int n = 0;
    for (auto& c : gStreamIop.ch) n += c.st.active && c.st.parent < 0;
    return n;
}

void Worker(void*) {
    for (;;) {
        bool paused = gStreamIop.loader_mode == 2;
        for (int i = 0; i < kChannels && !paused; ++i)
            if (gStreamIop.ch[i].xfer.pending) RunTransfer(gStreamIop.ch[i]);
        for (int i = 0; i < kChannels && !paused; ++i) {
            Stream& s = gStreamIop.ch[i].st;
            if (!s.active || s.parent >= 0) continue;
            if (!s.started)
                StartStream(i);
            else
                ServiceStream(i);
        }
        if (ActiveStreams() > 0)
            DelayThread(kPollMicros);
        else
            SleepThread();
    }
}

// ---- commands

void CloseFile(int f) {
    if (!ValidFile(f)) return;
    if (gStreamIop.files[f].fd >= 0) iop::close(gStreamIop.files[f].fd);
    gStreamIop.files[f] = File{};
}

void OpenFile(int f, const char* path) {
    if (!ValidFile(f)) return;
    CloseFile(f);
    const ps2::disc::File* df = nullptr;
    std::string p(path, strnlen(path, kPathMax));
    if (strncasecmp(p.c_str(), "host", 4) == 0) {
        int fd = iop::open(p.c_str(), IOP_RDONLY);
        int size = fd >= 0 ? iop::lseek(fd, 0, 2) : -1;
        if (size < 0) {
            if (fd >= 0) iop::close(fd);
            printf("STREAM: cannot open %s\n", ps2::LogText(p).c_str());
            return;
        }
        gStreamIop.files[f] = File{true, 0, uint32_t(size), fd};
        return;
    }
    if (ps2::cdvd::Lookup(p, &df) != SCECdErNO || !df) {
        printf("STREAM: cannot open %s\n", ps2::LogText(p).c_str());
        return;
    }
    gStreamIop.files[f] = File{true, df->lsn, df->size, -1};
}

void Shutdown() {
    for (int i = 0; i < kChannels; ++i) {
        StopStream(i);
        gStreamIop.ch[i].xfer.pending = false;
        FreeBuffer(gStreamIop.ch[i]);
    }
    for (int f = 0; f < kFiles; ++f) CloseFile(f);
    for (int v = 0; v < kVoices; ++v) KeyOff(v);
}

// The library's voices need a way out: every voice's dry sends, each core's
// mix of its voices and sound-data input dry (core 1 with core 0's output
// too), the master volumes full. What else the sound processor holds
// (transfers, effects) stays as it is.
void OpenOutput() {
    constexpr uint16_t kVoicesDry = 0xC00, kInputDry = 0x0C0, kExternalDry = 0x00C;
    for (int core = 0; core < spu::kCores; ++core) {
        spu::SetSwitch(core, spu::Switch::DryLeft, 0xFFFFFF);
        spu::SetSwitch(core, spu::Switch::DryRight, 0xFFFFFF);
        const uint16_t mix = kVoicesDry | kInputDry | (core == 1 ? kExternalDry : 0);
        spu::SetCoreParam(core, spu::CoreParam::Mix,
                          uint16_t(spu::GetCoreParam(core, spu::CoreParam::Mix) | mix));
        spu::SetCoreParam(core, spu::CoreParam::MasterVolumeLeft, 0x3FFF);
        spu::SetCoreParam(core, spu::CoreParam::MasterVolumeRight, 0x3FFF);
    }
    spu::SetCoreParam(1, spu::CoreParam::ExternalVolumeLeft, 0x7FFF);
    spu::SetCoreParam(1, spu::CoreParam::ExternalVolumeRight, 0x7FFF);
}

void Execute(const Command& cmd) {
    const int32_t* a = cmd.a;
    switch (cmd.op) {
    case kOpResetStreams:
        for (int i = 0; i < kChannels; ++i) StopStream(i);
        break;
    case kOpSetReadRetries: gStreamIop.retries = std::max(1, a[0]); break;
    case kOpSetPriorities:
        if (a[0] == 0) {
            if (a[1] > 0) ChangeThreadPriority(gStreamIop.rpc_thread, a[1]);
            if (a[2] > 0) ChangeThreadPriority(gStreamIop.worker, a[2]);
        }
        break;
    case kOpSetMaxStreams: gStreamIop.max_streams = std::clamp(a[0], 0, kChannels); break;
    case kOpSetSpuLoad: gStreamIop.spu_load = uint32_t(a[0]); break;
    case kOpLoaderMode: gStreamIop.loader_mode = a[0]; break;
    case kOpOpenFile: OpenFile(a[0], cmd.path); break;
    case kOpCloseFile: CloseFile(a[0]); break;
    case kOpAllocBuffer: {
        if (!ValidChannel(a[0])) break;
        Channel& c = gStreamIop.ch[a[0]];
        StopStream(a[0]);
        FreeBuffer(c);
        uint32_t size = uint32_t(a[1]);
        c.buf = size ? static_cast<uint8_t*>(AllocSysMemory(ALLOC_FIRST, int(size), nullptr)) : nullptr;
        if (!c.buf) printf("STREAM: no IOP memory for a %u byte buffer\n", size);
        c.size = c.buf ? size : 0;
        c.spu = uint32_t(a[2]);
        break;
    }
    case kOpCloseBuffer:
        if (!ValidChannel(a[0])) break;
        StopStream(a[0]);
        FreeBuffer(gStreamIop.ch[a[0]]);
        break;
    case kOpSetRange:
        if (!ValidChannel(a[0])) break;
        gStreamIop.ch[a[0]].xfer.offset = uint32_t(a[1]);
        gStreamIop.ch[a[0]].xfer.size = uint32_t(a[2]);
        break;
    case kOpSetEeDest:
        if (ValidChannel(a[0])) gStreamIop.ch[a[0]].xfer.ee = uint32_t(a[1]);
        break;
    case kOpStartTransfer: {
        if (!ValidChannel(a[0])) break;
        Transfer& t = gStreamIop.ch[a[0]].xfer;
        t.file = a[1];
        t.dest = a[2];
        t.spu = gStreamIop.spu_load;
        t.bytes = 0;
        ++t.seq;
        bool ok = ValidFile(t.file) && gStreamIop.files[t.file].open && gStreamIop.ch[a[0]].buf &&
                  (t.dest == kToEe || t.dest == kToSpu);
        t.pending = ok;
        t.state = ok ? kBusy : kFailed;
        break;
    }
    case kOpPlaySfx: {
        // a: voice, start address, left, right, pitch, attack, release
        if (!ValidVoice(a[0])) break;
        KeyOff(a[0]);
        SetupVoice(a[0], uint32_t(a[1]), a[2], a[3], a[4], a[5], a[6]);
        KeyOn(a[0]);
        break;
    }
    case kOpStopSound:
        if (ValidVoice(a[0])) KeyOff(a[0]);
        break;
    case kOpSetVolume:
        if (!ValidVoice(a[0])) break;
        spu::SetVoiceParam(CoreOf(a[0]), VoiceOf(a[0]), spu::VoiceParam::VolumeLeft,
                           uint16_t(std::clamp(a[1], 0, 0x3FFF)));
        spu::SetVoiceParam(CoreOf(a[0]), VoiceOf(a[0]), spu::VoiceParam::VolumeRight,
                           uint16_t(std::clamp(a[2], 0, 0x3FFF)));
        break;
    case kOpSetPitch:
        if (ValidVoice(a[0]))
            spu::SetVoiceParam(CoreOf(a[0]), VoiceOf(a[0]), spu::VoiceParam::Pitch,
                               uint16_t(std::clamp(a[1], 0, 0x3FFF)));
        break;
    case kOpPlayStream: {
        // a: channel, file, voice, left, right, pitch, loop
        if (!ValidChannel(a[0]) || !ValidVoice(a[2])) break;
        StopStream(a[0]);
        if (ActiveStreams() >= gStreamIop.max_streams) {
            printf("STREAM: stream limit %d reached\n", gStreamIop.max_streams);
            break;
        }
        Stream& s = gStreamIop.ch[a[0]].st;
        s.active = true;
        s.gen = ++gStreamIop.plays;
        s.file = a[1];
        s.voice = a[2];
        s.vol_l = a[3];
        s.vol_r = a[4];
        s.pitch = a[5];
        s.loop = a[6] == kLoopValue;
        break;
    }
    case kOpSetParent:
        if (ValidChannel(a[0]) && gStreamIop.ch[a[0]].st.active && !gStreamIop.ch[a[0]].st.started &&
            a[1] >= 16)
            gStreamIop.ch[a[0]].st.track = AlignDown(uint32_t(a[1]), 16);
        break;
    case kOpSetChild: {
        // a: parent, child, voice, volume, ring address
        if (!ValidChannel(a[0]) || !ValidChannel(a[1]) || a[0] == a[1] || !ValidVoice(a[2])) break;
        Stream& p = gStreamIop.ch[a[0]].st;
        if (!p.active || p.started) break;
        StopStream(a[1]);
        p.child = a[1];
        Stream& k = gStreamIop.ch[a[1]].st;
        k.active = true;
        k.parent = a[0];
        k.voice = a[2];
        k.vol_r = a[3];
        gStreamIop.ch[a[1]].spu = uint32_t(a[4]);
        break;
    }
    case kOpStopStream:
        if (ValidChannel(a[0])) StopStream(a[0]);
        break;
    case kOpShutdown: Shutdown(); break;
    default: break;
    }
}

void* Serve(int fno, void* data, int size) {
    if (fno == kFnBatch) {
        auto* b = static_cast<Batch*>(data);
        int n = std::clamp(b->count, 0, kBatchMax);
        if (size < int(offsetof(Batch, cmd) + sizeof(Command) * size_t(n))) n = 0;
        for (int i = 0; i < n; ++i) Execute(b->cmd[i]);
        WakeupThread(gStreamIop.worker);
        g_reply = Reply{n, 0, {}};
        return &g_reply;
    }
    if (fno == kFnReset) {
        Shutdown();
        OpenOutput();
        gStreamIop.spu_load = 0;
        gStreamIop.retries = 3;
        gStreamIop.max_streams = kChannels;
        gStreamIop.loader_mode = 1;
        g_reply = Reply{0, 0, {}};
        return &g_reply;
    }
    if (fno == kFnQuery) {
        auto* q = static_cast<Query*>(data);
        g_reply = Reply{-1, 0, {}};
        if (q->op == kQueryPing) g_reply.result = 0;
        if (q->op == kQueryFileSize && ValidFile(q->arg) && gStreamIop.files[q->arg].open) {
            g_reply.result = int(gStreamIop.files[q->arg].size);
            g_reply.bytes = gStreamIop.files[q->arg].fd >= 0 ? -1 : int(gStreamIop.files[q->arg].lsn);
        }
        if (q->op == kQueryTransfer && ValidChannel(q->arg)) {
            g_reply.result = gStreamIop.ch[q->arg].xfer.state;
            g_reply.bytes = gStreamIop.ch[q->arg].xfer.bytes;
        }
        return &g_reply;
    }
    return nullptr;
}

void RpcThread(void*) {
    sceSifInitRpc(0);
    sceSifSetRpcQueue(&gStreamIop.queue, GetThreadId());
    sceSifRegisterRpc(&gStreamIop.serve, kServer, &Serve, &g_rpc_buffer, nullptr, nullptr, &gStreamIop.queue);
    sceSifRpcLoop(&gStreamIop.queue);
}

int Start(int, char**) {
    if (gStreamIop.up) return NO_RESIDENT_END;
    // The library is a client of the sound library: started hot, so that
    // the sound processor keeps what it holds while its transfers (a
    // program's block transfers of sound-data input among them) are
    // connected to the device.
    sceSdInit(1);
    ThreadParam w{TH_C, 0, &Worker, 0x4000, 20};
    ThreadParam r{TH_C, 0, &RpcThread, 0x2000, 35};
    gStreamIop.worker = CreateThread(&w);
    gStreamIop.rpc_thread = CreateThread(&r);
    if (gStreamIop.worker <= 0 || gStreamIop.rpc_thread <= 0) return NO_RESIDENT_END;
    StartThread(gStreamIop.worker, nullptr);
    StartThread(gStreamIop.rpc_thread, nullptr);
    gStreamIop.up = true;
    printf("STREAM: MultiStream IOP module up\n");
    return RESIDENT_END;
}

}  // namespace
}  // namespace iop::stream

static ps2::IopModule stream_module("STREAM", &iop::stream::Start, 48 * 1024);
