// The EE audio library's asynchronous files.
#include "vxa_file_ee.h"

#include <cstddef>
#include <cstring>

#include "plcore/vxstream.h"
#include "base/container_of.h"
#include "ps2/kernel.h"

namespace ee {

namespace {

// Runs open, read and seek requests one at a time on a single file thread, oldest first. VxaFopen,
// VxaFread and VxaFseek fill in a record and link it into the queue; the thread takes it, does the
// work and calls Report, which frees the file for its next request and runs its routine. The lock
// guards the list and its count, wake rouses the thread, and callbackSema keeps routines from
// overlapping each other or VxaFcancel. VxaFsystemOpen must succeed before a file can be opened.
struct Queue {
    VxaLink head;  // newest at the front
    int lock = -1;
    int wake = -1;
    int empty = -1;
    uint32_t count = 0;
};
Queue queue;
int callbackSema = -1;
VxaFreeList* records = nullptr;
VxaThread thread{};
volatile int running = 0;

void Enqueue(VxaFile* f) {
    WaitSema(queue.lock);
    VxaLinkInsertAfter(&queue.head, &f->link);
    // Only the step from 0 to 1 signals: while the count is higher the thread finds work without
    // waiting.
    if (++queue.count == 1) SignalSema(queue.wake);
    SignalSema(queue.lock);
}

VxaFile* TakeOldest() {
    WaitSema(queue.lock);
    VxaFile* f = nullptr;
    if (!VxaLinkEmpty(&queue.head)) {
        // Insertion is at the front, so the link before the head is the oldest request; this keeps
        // requests in order.
        VxaLink* l = queue.head.prev;
        VxaLinkRemove(l);
        f = ContainerOf<VxaFile>(l, offsetof(VxaFile, link));
        f->taken = 1;
        --queue.count;
    }
    SignalSema(queue.lock);
    return f;
}

uint32_t QueuedCount() {
    WaitSema(queue.lock);
    const uint32_t n = queue.count;
    SignalSema(queue.lock);
    return n;
}

// The operation is over: the file can take its next one, and the routine
// runs with no other routine running.
void Report(VxaFile* f, uint32_t result, uint32_t status) {
    WaitSema(callbackSema);
    SignalSema(queue.empty);
    // Freed before the routine runs, so the routine can queue the file's next operation without
    // blocking the file thread.
    SignalSema(f->sema);
    if (f->routine) f->routine(f, result, status, f->argument);
    SignalSema(callbackSema);
}

void FreeRecord(VxaFile* f) {
    VxaSemaphoreDestroy(&f->sema);
    VxaFreeListFree(records, f);
}

void _VxaFThread(void*) {
    VxFileInterface* io = VxOsGetFileInterface();
    while (running) {
        if (QueuedCount() == 0) WaitSema(queue.wake);
        // Looked at again because running may have been cleared during the wait.
        if (!running) break;
        VxaFile* f = TakeOldest();
        // A wake signal can be left over from a request that was taken without waiting, so an
        // empty queue here is normal.
        if (!f) continue;
        switch (f->kind) {
        case kVxaFileOpen:
            f->position = 0;
            f->file = io->open(f->name, "rb");
            if (!f->file) {
                // Wake whoever waits on the record before it goes.
                Report(f, 0, kVxaFileOpenFailed);
                FreeRecord(f);
                continue;
            }
            Report(f, 0, kVxaFileDone);
            break;
        case kVxaFileRead: {
            const auto n = uint32_t(io->read(f->buffer, 1, f->count, f->file));
            // The element size is 1, so n is in bytes: asking for 2048 and getting 500 moves the
            // position by 500 and reports kVxaFileShort.
            f->position += n;
            Report(f, n, n == f->count ? kVxaFileDone : kVxaFileShort);
            break;
        }
        case kVxaFileSeek:
            if (io->seek(f->file, long(f->target), 0) == 0) {
                f->position = f->target;
                Report(f, f->target, kVxaFileDone);
            } else {
                Report(f, 0, kVxaFileSeekFailed);
            }
            break;
        default: Report(f, 0, kVxaFileDone); break;
        }
    }
}

void DestroyQueue() {
    VxaSemaphoreDestroy(&queue.lock);
    VxaSemaphoreDestroy(&queue.wake);
    VxaSemaphoreDestroy(&queue.empty);
    VxaSemaphoreDestroy(&callbackSema);
}

}  // namespace

int VxaFsystemOpen() {
    // Set before the thread starts, since its loop ends as soon as this is 0.
    running = 1;
    VxaLinkInit(&queue.head);
    queue.count = 0;
    records = VxaFreeListCreate(sizeof(VxaFile), 8, alignof(VxaFile), 0, nullptr);
    thread = VxaThread{};
    const bool made = records && VxaSemaphoreCreate(&queue.lock, 1, 1) &&
                      VxaSemaphoreCreate(&queue.wake, 0, 1) && VxaSemaphoreCreate(&queue.empty, 1, 1) &&
                      VxaSemaphoreCreate(&callbackSema, 1, 1) &&
                      _VxaThreadCreate(&thread, &_VxaFThread, kVxaFileThreadPriority, kVxaFileThreadStack);
    if (made && _VxaThreadStart(&thread, nullptr)) return 1;
    // The chain makes the thread last, so made being set means there is a thread to remove.
    if (made) VxaThreadTerminate(&thread);
    running = 0;
    DestroyQueue();
    VxaFreeListDestroy(records);
    records = nullptr;
    return 0;
}

void VxaFsystemClose() {
    while (QueuedCount() != 0) WaitSema(queue.empty);
    running = 0;
    VxaThreadTerminate(&thread);
    DestroyQueue();
    VxaFreeListDestroy(records);
    records = nullptr;
}

VxaFile* VxaFopen(const char* name, const char* mode, VxaFileRoutine routine, void* argument) {
    (void)mode;  // files are read only
    auto* f = running ? static_cast<VxaFile*>(VxaFreeListAlloc(records)) : nullptr;
    if (f) {
        memset(f, 0, sizeof *f);
        f->self = f;
        if (!VxaSemaphoreCreate(&f->sema, 0, 1)) {
            VxaFreeListFree(records, f);
            f = nullptr;
        }
    }
    // Reached when the system is not running, no record is left or the semaphore fails; the
    // routine then runs on the caller's thread, before this returns.
    if (!f) {
        if (routine) routine(nullptr, 0, kVxaFileOpenFailed, argument);
        return nullptr;
    }
    f->kind = kVxaFileOpen;
    // Only the pointer is kept and the file thread reads it later, so the string must last until
    // the open is reported.
    f->name = name;
    f->routine = routine;
    f->argument = argument;
    Enqueue(f);
    return f;
}

namespace {

// Queues the file's next operation once its previous one has completed.
int QueueNext(VxaFile* f, uint32_t kind, VxaFileRoutine routine, void* argument) {
    f->kind = kind;
    f->routine = routine;
    f->argument = argument;
    f->taken = 0;
    Enqueue(f);
    return 1;
}

}  // namespace

int VxaFread(VxaFile* f, void* buffer, uint32_t count, VxaFileRoutine routine, void* argument) {
    // The wait comes before the fields are written, because the file thread may still be using
    // them for the previous operation.
    WaitSema(f->sema);
    f->buffer = buffer;
    f->count = count;
    return QueueNext(f, kVxaFileRead, routine, argument);
}

int VxaFseek(VxaFile* f, uint32_t position, VxaFileRoutine routine, void* argument) {
    WaitSema(f->sema);
    f->target = position;
    return QueueNext(f, kVxaFileSeek, routine, argument);
}

void VxaFcancel(VxaFile* f) {
    // Holding callbackSema means that on return the routine is not running and will not run for
    // the pending operation. A completion routine must not call this, as its own thread already
    // holds the semaphore.
    WaitSema(callbackSema);
    f->routine = nullptr;
    SignalSema(callbackSema);
}

void VxaFwait(VxaFile* f) {
    WaitSema(f->sema);
    SignalSema(f->sema);
    // Report frees the file's semaphore while it still holds callbackSema and then reads the
    // record; passing through callbackSema waits for that to end.
    WaitSema(callbackSema);
    SignalSema(callbackSema);
}

void VxaFclose(VxaFile* f) {
    // Cancelled first, so the operation waited for next finishes without calling the routine.
    VxaFcancel(f);
    VxaFwait(f);  // the file thread is done with the record
    if (f->file) VxOsGetFileInterface()->close(f->file);
    FreeRecord(f);
}

// Does not wait: with an operation pending this can still be the position before it.
uint32_t VxaFtell(const VxaFile* f) { return f->position; }

}  // namespace ee
