// Drawing on several threads: primitives are queued in the order they come
// and drawn by worker threads and the submitting thread, each owning a
// share of the screen's rows (bands of kBandRows rows, dealt out in turns
// of kTurn: the first band of each turn to the submitting thread, which
// runs the rest of the console besides, the others to the workers one by
// one; the submitting thread draws its share of each primitive as it
// queues it). A pixel's result depends only on its prior value and its
// primitive, and each band is drawn in the order the primitives came, so
// the memory comes out as one thread leaves it, provided that
//   - no band reads or writes a word another band writes: the frame and
//     depth buffers are written by pixel rows, and a page is only ever
//     queued under one buffer layout (format, base, width) at a time;
//   - nothing reads memory the queue still has to write: a texture, a
//     transfer or a CLUT load from pages queued primitives draw into waits
//     for the queue first, as do the read-out and any look at memory from
//     outside (Gs::State::Sync);
//   - nothing writes memory a queued primitive still reads or draws: a
//     primitive drawing texels queued ones read, a transfer into pages the
//     queue draws, or changing a pixel of pages the queue reads (a
//     transfer's data that leaves them as they are, the same picture sent
//     again, goes on beside the queue);
//   - queued primitives keep copies of what the GS changes after them (the
//     set-up, the vertices, an indexed texture's palette), and a decoded
//     copy of a texture made while primitives are queued goes into new
//     storage: the storage queued primitives read is kept until the queue
//     has been drawn (Retire).
// A primitive that cannot keep to that (a texture in its own frame, a frame
// wider than its buffer, frame and depth sharing pages) is drawn alone on
// the submitting thread once the queue is empty. But for one kind of
// texture in its own frame: a primitive whose pixels all read the same few
// texels of its frame (a colour taken from the picture over the whole
// screen), those texels in the first band it reaches, one of the
// submitting thread's. That band is drawn first, before the workers see the
// primitive, just as one thread draws it: its texels are written by it
// alone, in that band's rows. The rows below it are drawn after it on one
// thread too, so every other band reads the texels as the first one left
// them, which nothing writes again until the queue has been drawn (their
// pages count as read).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "gs/gs_state.h"

namespace ps2::gs {

// A primitive's set-up as the workers draw it (gs_draw.cpp): a snapshot
// taken when it is queued.
struct DrawJob;
struct DrawJobDelete {
    void operator()(DrawJob* j) const;
};
using DrawJobPtr = std::unique_ptr<DrawJob, DrawJobDelete>;
DrawJobPtr NewDrawJob();
// Draws the rows [y0, y1] of a queued primitive; returns its pixels there.
uint64_t DrawJobRows(const DrawJob& job, uint32_t type, const Vertex* v, int y0, int y1);
// Counts a queued primitive's pixels as drawing it at once would have.
void AccountJob(Gs::State& s, const DrawJob& job, uint32_t type, uint64_t drawn);

// The memory a set-up reads and writes: the frame (and the depth buffer
// when read or written) over the scissor rectangle, and the texture's pages.
struct DrawFootprint {
    Psm fpsm = Psm::CT32, zpsm = Psm::Z32;
    uint32_t fbp = 0, zbp = 0, fbw = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool depth = false;
    uint64_t tex[kPages / 64] = {};
};

// Whether a footprint's texture pages take in its frame's or depth's pages
// over its rectangle (its set-up reads the buffers it draws into).
bool TexelsOnBuffers(const DrawFootprint& f);

// The texels a primitive reads when every pixel of it reads the same ones,
// and they are pixels of its own frame: [x0, x1] x [y0, y1] of the frame's
// layout; `row0` is the first row the primitive may reach.
struct OwnTexels {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int row0 = 0;
};

class DrawThreads {
public:
    static constexpr int kBandRows = 16;
    static constexpr int kMaxThreads = 16;
    // Bands in a turn of the deal, of which the submitting thread keeps one:
    // it has the rest of the console to run (with a band each in turn, the
    // workers of a menu's frames mostly waited on it).
    static constexpr int kTurn = 32;

    explicit DrawThreads(int threads);
    ~DrawThreads();
    DrawThreads(const DrawThreads&) = delete;
    DrawThreads& operator=(const DrawThreads&) = delete;

    int Threads() const { return n_; }
    // Whether a primitive of a set-up (`setup` names it while it stays the
    // same) may be queued; when it would read or write what the queue holds
    // the queue is drawn first. False (the queue drawn) when the primitive
    // is to be drawn alone. `own`, where not null, tells which texels of its
    // own frame the primitive reads (OwnTexels): it may then be queued
    // where the set-up alone would be drawn alone.
    bool Admit(Gs::State& s, uint64_t setup, const DrawFootprint& f, const OwnTexels* own = nullptr);
    // A job for the next primitives to be queued with, for the caller to
    // fill; it lasts until the queue is drawn, which Window() then counts.
    DrawJob* NewJob();
    uint64_t Window() const { return window_; }
    void Push(Gs::State& s, const DrawJob* job, uint32_t type, const Vertex* v, int y0, int y1);
    // Draws everything queued and waits for it; the counts go to `s`.
    void Flush(Gs::State& s);
    // A transfer starts (TRXDIR `dir`, its area from BITBLTBUF, TRXPOS and
    // TRXREG as they stand): the pages it reads and writes are noted, and
    // the queue is drawn first when it writes the pages read or touches
    // those written.
    void StartTransfer(Gs::State& s, uint32_t dir);
    // Before the submitting thread reads pixels [x0, x1] x [y0, y1] of a
    // buffer (coordinates past 2047 wrap): the queue is drawn first when it
    // draws there.
    void BeforeRead(Gs::State& s, Psm psm, uint32_t bp, uint32_t bw, uint32_t x0, uint32_t y0, uint32_t x1,
                    uint32_t y1);
    // Before the transfer's image data moves (`to_local` for host to local):
    // the queue is drawn first when it draws where the data goes or comes
    // from. True when it only reads pages the data may change: the caller
    // then draws it (Flush) before the data changes its first pixel, so
    // that a picture sent again as it stands need not wait.
    bool BeforeImage(Gs::State& s, bool to_local);
    bool Empty() const { return pushed_ == flushed_; }
    // Runs f(share) for every share, 0 to Threads() - 1, at once (share 0
    // on the submitting thread) and returns when all are done: work
    // besides the queue's, with nothing queued (Empty).
    template <class F>
    void ForShares(F&& f) {
        RunShares([](void* ctx, int w) { (*static_cast<std::remove_reference_t<F>*>(ctx))(w); }, &f);
    }
    // Storage for a decoded copy of a texture made while primitives are
    // queued: `old`, which queued primitives may still read, is kept until
    // the queue has been drawn; the storage returned (kept from an earlier
    // queue where there is one) holds at least `words` words.
    std::vector<uint32_t> Retire(std::vector<uint32_t> old, size_t words);

private:
    struct Item {
        const DrawJob* job;
        uint32_t type;
        int y0, y1;  // the rows the primitive may reach
        Vertex v[3];
    };
    static constexpr size_t kRing = 8192;    // items queued at most
    static constexpr size_t kWakeRun = 32;   // items that wake sleeping workers
    static constexpr int kDrainSpin = 4000;  // pauses waited before sleeping on a drain

    void RunShares(void (*task)(void* ctx, int share), void* ctx);
    // The share that draws band `b` (dealt by the constructor).
    int Share(int b) const { return share_[b % kBands]; }
    // Returns once `done()` holds, the workers' part finished: a short
    // spin first (they mostly finish within moments), then a sleep until a
    // worker says it is done.
    template <class Done>
    void AwaitWorkers(Done done);
    void Work(int w);
    // Draws share `w`'s bands of an item (share 0 is the submitting
    // thread's); returns its pixels there.
    // `skip` is a band left out (-1: none).
    uint64_t DrawBands(const Item& it, int w, int skip = -1) const;
    // Admits a primitive reading the texels `own` of its own frame, or
    // returns false (nothing done) where it may not be queued so.
    bool AdmitOwn(Gs::State& s, const DrawFootprint& f, const OwnTexels& own);
    using Pages = uint64_t[kPages / 64];
    // Whether pages of the frame or depth buffer are queued under another
    // layout.
    bool LayoutClashes(const DrawFootprint& f, const Pages& frame, const Pages& depth) const;
    // Marks a queued primitive's pages: their layouts, written and read.
    void Mark(const DrawFootprint& f, const Pages& frame, const Pages& depth, const Pages& tex);
    void Publish(bool all);
    void Drain(Gs::State& s);
    void Reset();

    static constexpr int kBands = 2048 / kBandRows;
    int n_;
    uint8_t share_[kBands];  // each band's share (set up with the threads)
    std::vector<std::thread> workers_;
    std::unique_ptr<Item[]> ring_;
    std::unique_ptr<uint64_t[]> drawn_;  // kRing per worker: each item's pixels in the worker's bands
    size_t pushed_ = 0, flushed_ = 0, woken_ = 0;
    std::atomic<size_t> published_{0};
    std::atomic<size_t> released_{0};              // published to held workers
    std::unique_ptr<std::atomic<size_t>[]> done_;  // items each worker has drawn
    std::atomic<int> sleepers_{0}, waiting_{0};
    std::atomic<bool> stop_{false};
    // The work ForShares hands out: a new one each time `task_seq_` moves
    // on; `task_done_` counts the workers that have done theirs.
    void (*task_)(void* ctx, int share) = nullptr;
    void* task_ctx_ = nullptr;
    std::atomic<uint64_t> task_seq_{0};
    std::atomic<int> task_done_{0};
    std::mutex mu_;
    std::condition_variable work_cv_, done_cv_;

    // Decoded copies queued primitives may read (Retire), and storage kept
    // for new ones.
    std::vector<std::vector<uint32_t>> retired_, spare_;
    // Jobs of the queued primitives, reused from flush to flush.
    std::vector<DrawJobPtr> jobs_;
    size_t njobs_ = 0;
    uint64_t window_;
    const bool held_;  // testing::HoldDrawThreadsUntilSync

    // Pages the queue writes, under which layout (0: none), and pages it
    // reads as texels; the set-up last admitted.
    uint64_t layout_[kPages] = {};
    uint64_t written_[kPages / 64] = {}, read_[kPages / 64] = {};
    // The current transfer's pages, read and written; all of memory when
    // its area wraps or is not known.
    uint64_t xfer_read_[kPages / 64] = {}, xfer_write_[kPages / 64] = {};
    bool Clashes(const uint64_t (&read)[kPages / 64], const uint64_t (&write)[kPages / 64]) const;
    uint64_t admitted_ = 0;
    bool admitted_alone_ = false;
    bool dirty_ = false;  // something admitted since the last reset
    // The band of its own texels the next primitive pushed draws before the
    // workers see it (AdmitOwn), or -1.
    int own_band_ = -1;
};

}  // namespace ps2::gs
