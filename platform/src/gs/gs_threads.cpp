// The drawing threads (gs_threads.h): a ring of queued primitives, read by
// workers that each draw their bands of every primitive in turn, and the
// page bookkeeping that decides when the queue must be drawn first.
#include "gs/gs_threads.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "ps2/gs_testing.h"

namespace ps2::gs {

namespace {

std::atomic<uint64_t> g_queued{0};        // testing::PrimitivesQueued
std::atomic<uint64_t> g_drains{0};        // testing::QueueDrains
std::atomic<bool> g_hold_workers{false};  // testing::HoldDrawThreadsUntilSync
// Queue windows, numbered across every queue of the process: a set-up kept
// from a queue since destroyed never takes another's window for its own.
std::atomic<uint64_t> g_windows{0};
uint64_t NewWindow() { return g_windows.fetch_add(1, std::memory_order_relaxed) + 1; }

// A buffer layout as a page's key: pages written under one key map each
// word to one pixel row (0 is no layout).
uint64_t LayoutKey(Psm psm, uint32_t bp, uint32_t bw) {
    return 1 | uint64_t(uint32_t(psm)) << 1 | uint64_t(bp) << 8 | uint64_t(bw) << 32;
}

bool RowSafe(Psm psm) {
    switch (psm) {
    case Psm::CT32:
    case Psm::CT24:
    case Psm::CT16:
    case Psm::CT16S:
    case Psm::Z32:
    case Psm::Z24:
    case Psm::Z16:
    case Psm::Z16S: return true;
    default: return false;
    }
}

// The pages of a buffer over the footprint's rectangle; false when two of
// its pixel rows in different bands could share a word: the rectangle
// reaches past the buffer's width (its pixels wrap into the next row of
// pages) or covers more pages than memory holds (they wrap onto the first).
bool BufferPages(Psm psm, uint32_t bp, uint32_t bw, const DrawFootprint& f, uint64_t (&bits)[kPages / 64]) {
    if (!RowSafe(psm) || bw == 0 || uint32_t(f.x1) >= bw * 64) return false;
    LocalMemory::PagesOf(psm, bp, bw, uint32_t(f.x0), uint32_t(f.y0), uint32_t(f.x1), uint32_t(f.y1), bits);
    const uint32_t pw = PageWidth(psm), ph = PageHeight(psm);
    const uint64_t want = uint64_t(uint32_t(f.x1) / pw - uint32_t(f.x0) / pw + 1) *
                          (uint32_t(f.y1) / ph - uint32_t(f.y0) / ph + 1);
    uint64_t have = 0;
    for (uint64_t w : bits) have += uint64_t(std::popcount(w));
    return have == want;
}

}  // namespace

bool TexelsOnBuffers(const DrawFootprint& f) {
    if (f.x0 > f.x1 || f.y0 > f.y1) return false;
    uint64_t buffers[kPages / 64] = {};
    const uint32_t x0 = uint32_t(f.x0), y0 = uint32_t(f.y0), x1 = uint32_t(f.x1), y1 = uint32_t(f.y1);
    LocalMemory::PagesOf(f.fpsm, f.fbp, f.fbw, x0, y0, x1, y1, buffers);
    if (f.depth) LocalMemory::PagesOf(f.zpsm, f.zbp, f.fbw, x0, y0, x1, y1, buffers);
    for (uint32_t i = 0; i < kPages / 64; ++i)
        if (buffers[i] & f.tex[i]) return true;
    return false;
}

DrawThreads::DrawThreads(int threads)
    : n_(std::clamp(threads, 1, kMaxThreads)),
      ring_(new Item[kRing]),
      drawn_(new uint64_t[kRing * size_t(n_)]),
      done_(new std::atomic<size_t>[size_t(n_)]),
      window_(NewWindow()),
      held_(g_hold_workers.load()) {
    for (int w = 0; w < n_; ++w) done_[w].store(0);
    // The submitting thread keeps the first band of each turn of kTurn, the
    // workers take the others one by one.
    for (int b = 0; b < kBands; ++b) {
        const int k = b % kTurn;
        share_[b] = uint8_t(k == 0 || n_ == 1 ? 0 : 1 + (k - 1) % (n_ - 1));
    }
    // The submitting thread draws the first share itself.
    for (int w = 1; w < n_; ++w) workers_.emplace_back([this, w] { Work(w); });
}

DrawThreads::~DrawThreads() {
    {
        std::lock_guard<std::mutex> lk(mu_);
        stop_.store(true);
    }
    work_cv_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void Gs::State::SyncThreads() { threads->Flush(*this); }

bool DrawThreads::Admit(Gs::State& s, uint64_t setup, const DrawFootprint& f, const OwnTexels* own) {
    own_band_ = -1;
    if (own && AdmitOwn(s, f, *own)) return true;
    if (setup == admitted_) {
        if (!admitted_alone_) return true;
        Flush(s);  // forgets the set-up: it is admitted again below
    }
    uint64_t frame[kPages / 64] = {}, depth[kPages / 64] = {};
    bool alone = f.x0 > f.x1 || f.y0 > f.y1;  // draws nothing: as cheap alone
    alone = alone || !BufferPages(f.fpsm, f.fbp, f.fbw, f, frame);
    if (f.depth) alone = alone || !BufferPages(f.zpsm, f.zbp, f.fbw, f, depth);
    bool conflict = false;
    if (!alone) {
        for (uint32_t i = 0; i < kPages / 64; ++i) {
            // Frame and depth in the same pages, or a texture read from them.
            if ((frame[i] & depth[i]) || ((frame[i] | depth[i]) & f.tex[i])) alone = true;
            // Texels the queue still has to draw, or pages the queue still
            // reads as texels.
            if ((f.tex[i] & written_[i]) || ((frame[i] | depth[i]) & read_[i])) conflict = true;
        }
    }
    // Pages the queue writes under another layout.
    if (!alone && !conflict) conflict = LayoutClashes(f, frame, depth);
    if (alone || conflict) Flush(s);
    dirty_ = true;
    admitted_ = setup;
    admitted_alone_ = alone;
    if (alone) return false;
    Mark(f, frame, depth, f.tex);
    return true;
}

bool DrawThreads::AdmitOwn(Gs::State& s, const DrawFootprint& f, const OwnTexels& own) {
    // The texels lie in the first band the primitive reaches, one of the
    // submitting thread's, inside the scissor rectangle (so their pages are
    // among the frame's, whose layout the checks below keep to one).
    const int band = std::max(own.row0, 0) / kBandRows;
    if (Share(band) != 0 || own.y0 < band * kBandRows || own.y1 >= (band + 1) * kBandRows || own.x0 < f.x0 ||
        own.x1 > f.x1 || own.y0 < f.y0 || own.y1 > f.y1 || own.x0 > own.x1 || own.y0 > own.y1)
        return false;
    uint64_t frame[kPages / 64] = {}, depth[kPages / 64] = {}, tex[kPages / 64] = {};
    if (!BufferPages(f.fpsm, f.fbp, f.fbw, f, frame)) return false;
    if (f.depth && !BufferPages(f.zpsm, f.zbp, f.fbw, f, depth)) return false;
    LocalMemory::PagesOf(f.fpsm, f.fbp, f.fbw, uint32_t(own.x0), uint32_t(own.y0), uint32_t(own.x1),
                         uint32_t(own.y1), tex);
    bool conflict = false;
    for (uint32_t i = 0; i < kPages / 64; ++i) {
        if ((frame[i] & depth[i]) || (depth[i] & tex[i])) return false;
        // Pages the queue still reads as texels. Its writes to the texels
        // are all in their band, drawn already by this thread.
        if ((frame[i] | depth[i]) & read_[i]) conflict = true;
    }
    if (conflict || LayoutClashes(f, frame, depth)) Flush(s);
    dirty_ = true;
    // The next primitive of the set-up is looked at again.
    admitted_ = 0;
    admitted_alone_ = false;
    Mark(f, frame, depth, tex);
    own_band_ = band;
    return true;
}

bool DrawThreads::LayoutClashes(const DrawFootprint& f, const Pages& frame, const Pages& depth) const {
    const uint64_t fkey = LayoutKey(f.fpsm, f.fbp, f.fbw), zkey = LayoutKey(f.zpsm, f.zbp, f.fbw);
    for (uint32_t i = 0; i < kPages / 64; ++i)
        for (uint64_t b = frame[i] | depth[i]; b; b &= b - 1) {
            const uint32_t p = i * 64 + uint32_t(std::countr_zero(b));
            const uint64_t key = (frame[i] >> (p % 64) & 1) ? fkey : zkey;
            if (layout_[p] && layout_[p] != key) return true;
        }
    return false;
}

void DrawThreads::Mark(const DrawFootprint& f, const Pages& frame, const Pages& depth, const Pages& tex) {
    const uint64_t fkey = LayoutKey(f.fpsm, f.fbp, f.fbw), zkey = LayoutKey(f.zpsm, f.zbp, f.fbw);
    for (uint32_t i = 0; i < kPages / 64; ++i) {
        for (uint64_t b = frame[i]; b; b &= b - 1) layout_[i * 64 + uint32_t(std::countr_zero(b))] = fkey;
        for (uint64_t b = depth[i]; b; b &= b - 1) layout_[i * 64 + uint32_t(std::countr_zero(b))] = zkey;
        written_[i] |= frame[i] | depth[i];
        read_[i] |= tex[i];
    }
}

bool DrawThreads::Clashes(const uint64_t (&read)[kPages / 64], const uint64_t (&write)[kPages / 64]) const {
    for (uint32_t i = 0; i < kPages / 64; ++i)
        if ((read[i] & written_[i]) || (write[i] & (written_[i] | read_[i]))) return true;
    return false;
}

void DrawThreads::StartTransfer(Gs::State& s, uint32_t dir) {
    const uint64_t bb = s.regs[reg::BITBLTBUF], pos = s.regs[reg::TRXPOS], size = s.regs[reg::TRXREG];
    const uint32_t w = Get(trxreg::RRW, size), h = Get(trxreg::RRH, size);
    // The pages of a w x h area at (x, y) of a buffer; all of them where
    // the area wraps or the buffer is not one the pages can be told of.
    auto pages = [w, h](uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y,
                        uint64_t(&bits)[kPages / 64]) {
        if (!IsKnownPsm(psm) || bw == 0 || w == 0 || h == 0 || x + w > 2048 || y + h > 2048) {
            std::fill(std::begin(bits), std::end(bits), ~uint64_t(0));
            return;
        }
        LocalMemory::PagesOf(Psm(psm), bp, bw, x, y, x + w - 1, y + h - 1, bits);
    };
    std::fill(std::begin(xfer_read_), std::end(xfer_read_), 0);
    std::fill(std::begin(xfer_write_), std::end(xfer_write_), 0);
    if (dir == 1 || dir == 2)
        pages(Get(bitbltbuf::SPSM, bb), Get(bitbltbuf::SBP, bb), Get(bitbltbuf::SBW, bb),
              Get(trxpos::SSAX, pos), Get(trxpos::SSAY, pos), xfer_read_);
    if (dir == 0 || dir == 2)
        pages(Get(bitbltbuf::DPSM, bb), Get(bitbltbuf::DBP, bb), Get(bitbltbuf::DBW, bb),
              Get(trxpos::DSAX, pos), Get(trxpos::DSAY, pos), xfer_write_);
    // Host to local moves no pixel yet: its data is checked as it comes.
    if (dir != 0 && !Empty() && Clashes(xfer_read_, xfer_write_)) Flush(s);
}

void DrawThreads::BeforeRead(Gs::State& s, Psm psm, uint32_t bp, uint32_t bw, uint32_t x0, uint32_t y0,
                             uint32_t x1, uint32_t y1) {
    if (Empty()) return;
    static constexpr uint64_t kNone[kPages / 64] = {};
    uint64_t read[kPages / 64] = {};
    if (x1 > 2047 || y1 > 2047 || bw == 0)
        std::fill(std::begin(read), std::end(read), ~uint64_t(0));
    else
        LocalMemory::PagesOf(psm, bp, bw, x0, y0, x1, y1, read);
    if (Clashes(read, kNone)) Flush(s);
}

bool DrawThreads::BeforeImage(Gs::State& s, bool to_local) {
    static constexpr uint64_t kNone[kPages / 64] = {};
    if (Empty()) return false;
    if (!to_local) {
        if (Clashes(xfer_read_, kNone)) Flush(s);
        return false;
    }
    // The data's pages the queue draws into wait for it; those it only
    // reads wait until a pixel there is to change (the transfer reads them
    // beside the workers until then).
    bool reads = false;
    for (uint32_t i = 0; i < kPages / 64; ++i) {
        if (xfer_write_[i] & written_[i]) {
            Flush(s);
            return false;
        }
        reads = reads || (xfer_write_[i] & read_[i]);
    }
    return reads;
}

std::vector<uint32_t> DrawThreads::Retire(std::vector<uint32_t> old, size_t words) {
    if (old.capacity() > 0) retired_.push_back(std::move(old));
    std::vector<uint32_t> v;
    for (size_t i = 0; i < spare_.size(); ++i)
        if (spare_[i].capacity() >= words || i + 1 == spare_.size()) {
            v = std::move(spare_[i]);
            spare_.erase(spare_.begin() + std::ptrdiff_t(i));
            break;
        }
    v.resize(words);
    return v;
}

DrawJob* DrawThreads::NewJob() {
    if (njobs_ == jobs_.size()) jobs_.push_back(NewDrawJob());
    return jobs_[njobs_++].get();
}

void DrawThreads::Push(Gs::State& s, const DrawJob* job, uint32_t type, const Vertex* v, int y0, int y1) {
    if (pushed_ - flushed_ == kRing) {
        // The ring is full: draw it. The job in hand stays first of the
        // window, which goes on (as do the page marks, now too many).
        Drain(s);
        for (size_t i = 0; i < njobs_; ++i)
            if (jobs_[i].get() == job) std::swap(jobs_[0], jobs_[i]);
        njobs_ = 1;
    }
    Item& it = ring_[pushed_ % kRing];
    it.job = job;
    it.type = type;
    it.y0 = y0;
    it.y1 = y1;
    const int n = type == 0 ? 1 : type <= 2 || type == 6 ? 2 : 3;
    for (int i = 0; i < n; ++i) it.v[i] = v[i];
    ++pushed_;
    g_queued.fetch_add(1, std::memory_order_relaxed);
    // The band of a primitive's own texels (AdmitOwn), drawn before any
    // worker reads them.
    const int own = std::exchange(own_band_, -1);
    const uint64_t first =
        own < 0 ? 0 : DrawJobRows(*job, type, v, own * kBandRows, own * kBandRows + kBandRows - 1);
    Publish(false);
    // The submitting thread's own bands, drawn at once while the workers
    // draw theirs.
    drawn_[(pushed_ - 1) % kRing] = first + DrawBands(it, 0, own);
}

uint64_t DrawThreads::DrawBands(const Item& it, int w, int skip) const {
    uint64_t n = 0;
    // The share's bands among those the primitive reaches.
    const int first = std::max(it.y0, 0) / kBandRows;
    for (int b = first; b * kBandRows <= it.y1; ++b)
        if (b != skip && Share(b) == w)
            n += DrawJobRows(*it.job, it.type, it.v, b * kBandRows, b * kBandRows + kBandRows - 1);
    return n;
}

void DrawThreads::Publish(bool all) {
    published_.store(pushed_);
    // Sleeping workers are woken for a run of primitives, or to draw the
    // rest; awake ones take each as it comes.
    if (sleepers_.load() > 0 && (all || pushed_ - woken_ >= kWakeRun)) {
        woken_ = pushed_;
        { std::lock_guard<std::mutex> lk(mu_); }
        work_cv_.notify_all();
    }
}

template <class Done>
void DrawThreads::AwaitWorkers(Done done) {
    // A short spin spares the sleep and the wake-up.
    for (int i = 0; i < kDrainSpin; ++i) {
        if (done()) return;
        __builtin_ia32_pause();
    }
    std::unique_lock<std::mutex> lk(mu_);
    waiting_.store(1);
    done_cv_.wait(lk, done);
    waiting_.store(0);
}

void DrawThreads::Drain(Gs::State& s) {
    if (pushed_ == flushed_) return;
    g_drains.fetch_add(1, std::memory_order_relaxed);
    released_.store(pushed_);
    Publish(true);
    auto all_done = [&] {
        for (int w = 1; w < n_; ++w)
            if (done_[w].load() != pushed_) return false;
        return true;
    };
    AwaitWorkers(all_done);
    for (size_t i = flushed_; i < pushed_; ++i) {
        const Item& it = ring_[i % kRing];
        uint64_t drawn = 0;
        for (int w = 0; w < n_; ++w) drawn += drawn_[size_t(w) * kRing + i % kRing];
        AccountJob(s, *it.job, it.type, drawn);
    }
    flushed_ = pushed_;
}

void DrawThreads::RunShares(void (*task)(void* ctx, int share), void* ctx) {
    task_ = task;
    task_ctx_ = ctx;
    task_done_.store(0);
    task_seq_.fetch_add(1);
    if (sleepers_.load() > 0) {
        { std::lock_guard<std::mutex> lk(mu_); }
        work_cv_.notify_all();
    }
    task(ctx, 0);
    AwaitWorkers([&] { return task_done_.load() == n_ - 1; });
}

void DrawThreads::Flush(Gs::State& s) {
    Drain(s);
    Reset();
}

void DrawThreads::Reset() {
    own_band_ = -1;
    // Nothing queued reads the decoded copies left behind any more.
    for (std::vector<uint32_t>& v : retired_) spare_.push_back(std::move(v));
    retired_.clear();
    if (!dirty_) return;
    dirty_ = false;
    njobs_ = 0;
    window_ = NewWindow();
    admitted_ = 0;
    admitted_alone_ = false;
    std::fill(std::begin(layout_), std::end(layout_), 0);
    std::fill(std::begin(written_), std::end(written_), 0);
    std::fill(std::begin(read_), std::end(read_), 0);
}

void DrawThreads::Work(int w) {
    // Held, the workers see the queue only when it is drawn: the submitting
    // thread's share runs ahead of theirs.
    const std::atomic<size_t>& published = held_ ? released_ : published_;
    size_t done = 0;
    uint64_t task_seen = 0;
    for (;;) {
        const size_t pub = published.load();
        if (task_seq_.load() != task_seen) {
            task_seen = task_seq_.load();
            task_(task_ctx_, w);
            task_done_.fetch_add(1);
            if (waiting_.load()) {
                { std::lock_guard<std::mutex> lk(mu_); }
                done_cv_.notify_all();
            }
            continue;
        }
        if (done < pub) {
            for (; done < pub; ++done)
                drawn_[size_t(w) * kRing + done % kRing] = DrawBands(ring_[done % kRing], w);
            done_[w].store(done);
            if (waiting_.load()) {
                { std::lock_guard<std::mutex> lk(mu_); }
                done_cv_.notify_all();
            }
            continue;
        }
        // A moment's spin before sleeping: primitives often come in runs.
        bool more = false;
        for (int i = 0; i < 2000 && !more; ++i) {
            __builtin_ia32_pause();
            more = published.load(std::memory_order_relaxed) != done ||
                   task_seq_.load(std::memory_order_relaxed) != task_seen;
        }
        if (more) continue;
        std::unique_lock<std::mutex> lk(mu_);
        sleepers_.fetch_add(1);
        work_cv_.wait(
            lk, [&] { return published.load() != done || task_seq_.load() != task_seen || stop_.load(); });
        sleepers_.fetch_sub(1);
        if (stop_.load() && published.load() == done) return;
    }
}

}  // namespace ps2::gs

namespace ps2::gs::testing {
uint64_t PrimitivesQueued() { return g_queued.load(std::memory_order_relaxed); }
uint64_t QueueDrains() { return g_drains.load(std::memory_order_relaxed); }
void HoldDrawThreadsUntilSync(bool on) { g_hold_workers.store(on); }
}  // namespace ps2::gs::testing
