// The file back end, the asynchronous file system and the chunk reader.
#include "vxa_file.h"

#include <cstring>
#include <initializer_list>

#include "base/container_of.h"
#include "iop/ioman.h"
#include "iop/kernel.h"

namespace iop {

// Supplies synchronous stdio-like routines over the IOP file calls and installs them in the table
// in ourGlobals.file. On top of that table, one reader thread takes queued opens, reads and seeks
// in order of arrival, calls the back end through Routine and reports each result to the caller's
// routine. The chunk search chains such reads and seeks, each completion starting the next step. A
// file's own semaphore allows one pending operation per record, and _callbackSema is held while a
// completion routine runs, so cancelling, waiting and closing can tell when it has returned.
SkyFSState _skyFSState;

namespace {

constexpr int kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2;
constexpr int kModeRead = 1, kModeWrite = 2, kModeReadWrite = 3;
constexpr int kModeCreate = IOP_CREAT, kModeTruncate = IOP_TRUNC;
constexpr size_t kNameMax = 256;

VxaFileInterface oldFS;
VxaFreeList* _skyFileFreeList = nullptr;

VxaFreeList* _fileFreeList = nullptr;
struct OpQueue {
    VxaLink head;
    int lock;
    int count;
    int work;
    int idle;
};
OpQueue _fileOpQueue;
int _callbackSema = 0;
VxaThread _fileReaderThread;
volatile int _asynchronousFileSystemOpen = 0;

SkyFile* Sky(void* f) { return static_cast<SkyFile*>(f); }

// Fn must match the signature of the routine stored in that slot, since the cast checks nothing.
template <typename Fn>
Fn Routine(int slot) {
    return reinterpret_cast<Fn>(ourGlobals.file.routines[slot]);
}

void* trySkyFopen(const char* name, const char* mode) {
    char path[kNameMax];
    strncpy(path, name, kNameMax - 1);
    path[kNameMax - 1] = 0;
    auto* f = static_cast<SkyFile*>(_skyFileFreeList ? VxaFreeListAlloc(_skyFileFreeList) : nullptr);
    if (!f) return nullptr;
    *f = SkyFile{};
    f->wait = 1;
    const int flags = skyTransMode(mode);
    f->fd = flags ? open(path, flags) : -1;
    bool ok = f->fd >= 0;
    if (ok) {
        // Seeking to the end yields the size. Only append modes, which create without truncating,
        // stay there; the others go back to 0, so "rb" starts at position 0 and "ab" at the size.
        const int size = lseek(f->fd, 0, kSeekEnd);
        ok = size >= 0;
        f->size = f->position = uint32_t(size);
        const bool append = (flags & kModeCreate) && !(flags & kModeTruncate);
        if (ok && !append) {
            ok = lseek(f->fd, 0, kSeekSet) == 0;
            f->position = 0;
        }
    }
    if (!ok) {
        if (f->fd >= 0) close(f->fd);
        VxaFreeListFree(_skyFileFreeList, f);
        return nullptr;
    }
    ++_skyFSState.openFiles;
    return f;
}

}  // namespace

VxaFileInterface* VxOsGetFileInterface() { return &ourGlobals.file; }

// ---- the back end

int skyTransMode(const char* mode) {
    int flags = 0;
    if (strchr(mode, '+'))
        flags = kModeReadWrite;
    else if (strchr(mode, 'r'))
        flags = kModeRead;
    else if (strchr(mode, 'w') || strchr(mode, 'a'))
        flags = kModeWrite;
    if (!flags) return 0;
    if (strchr(mode, 'w')) flags |= kModeCreate | kModeTruncate;
    if (strchr(mode, 'a')) flags |= kModeCreate;
    return flags;
}

// The test is a real open and close, so it needs a free SkyFile record and reports 0 when there is
// none.
int skyFexist(const char* name) {
    void* f = skyFopen(name, "r");
    if (!f) return 0;
    skyFclose(f);
    return 1;
}

void* skyFopen(const char* name, const char* mode) { return trySkyFopen(name, mode); }

int skyFclose(void* file) {
    if (!file) return 0;
    if (_skyFSState.openFiles == 0) return -1;
    close(Sky(file)->fd);
    VxaFreeListFree(_skyFileFreeList, file);
    --_skyFSState.openFiles;
    return 0;
}

// Returns bytes, not elements, and passes a negative result through; the reader thread's retry
// loop depends on that sign. Zero at the end of the file is not an error.
int skyFread(void* buffer, uint32_t size, uint32_t count, void* file) {
    SkyFile* f = Sky(file);
    const int n = read(f->fd, buffer, int(size * count));
    if (n > 0) f->position += uint32_t(n);
    return n;
}

int skyFwrite(const void* buffer, uint32_t size, uint32_t count, void* file) {
    SkyFile* f = Sky(file);
    const int n = write(f->fd, buffer, int(size * count));
    if (n <= 0 || size == 0) return 0;
    f->position += uint32_t(n);
    if (f->position > f->size) f->size = f->position;
    // Only whole elements count: 10 bytes written with size 4 return 2, though the position has
    // moved by 10.
    return n / int(size);
}

// Reads up to size - 1 bytes at once, then seeks back to just after the first newline. With
// "ab\r\ncd" read from position 0, the newline is at index 3, so the file goes on at 4 and the
// buffer holds "ab\n".
char* skyFgets(char* buffer, int size, void* file) {
    if (size < 2) return nullptr;
    SkyFile* f = Sky(file);
    // Taken before skyFread moves the position, because the seek back is counted from here.
    const uint32_t start = f->position;
    const int n = skyFread(buffer, 1, uint32_t(size - 1), file);
    if (n <= 0) return nullptr;
    int end = n;
    for (int i = 0; i < n; ++i)
        if (buffer[i] == '\n') {
            // The line ends here: the file goes on just after it.
            lseek(f->fd, int(start) + i + 1, kSeekSet);
            f->position = start + uint32_t(i) + 1;
            end = i + 1;
            if (i > 0 && buffer[i - 1] == '\r') {
                buffer[i - 1] = '\n';
                end = i;
            }
            break;
        }
    // At most size - 1 bytes were read, so the terminator fits even when no newline was found.
    buffer[end] = 0;
    return buffer;
}

int skyFputs(const char* string, void* file) {
    const uint32_t length = uint32_t(strlen(string));
    SkyFile* f = Sky(file);
    const int n = write(f->fd, string, int(length));
    if (n < 0 || uint32_t(n) != length) return -1;
    f->position += length;
    if (f->position > f->size) f->size = f->position;
    return n;
}

// True as soon as the position reaches the size, without a read having to fail first as with the C
// library's feof.
int skyFeof(void* file) { return Sky(file)->position >= Sky(file)->size ? 1 : 0; }

int skyFseek(void* file, int32_t offset, int whence) {
    if (whence != kSeekSet && whence != kSeekCur && whence != kSeekEnd) return -1;
    SkyFile* f = Sky(file);
    const int at = lseek(f->fd, offset, whence);
    if (at < 0) return -1;
    f->position = uint32_t(at);
    return 0;
}

// Writes go straight to the device call, so there is nothing held back to flush.
int skyFflush(void*) { return 0; }

int32_t skyFtell(void* file) { return lseek(Sky(file)->fd, 0, kSeekCur); }

// Saves the whole table first, so that a failure here or a later uninstall can put it back.
int VxaInstallFileSystem(const char* prefix) {
    oldFS = ourGlobals.file;
    // The order is the slot numbering that Routine indexes with constants such as kVxaFread;
    // moving an entry would call the wrong function through a cast.
    void* const routines[11] = {
        reinterpret_cast<void*>(&skyFexist), reinterpret_cast<void*>(&skyFopen),
        reinterpret_cast<void*>(&skyFclose), reinterpret_cast<void*>(&skyFread),
        reinterpret_cast<void*>(&skyFwrite), reinterpret_cast<void*>(&skyFgets),
        reinterpret_cast<void*>(&skyFputs),  reinterpret_cast<void*>(&skyFeof),
        reinterpret_cast<void*>(&skyFseek),  reinterpret_cast<void*>(&skyFflush),
        reinterpret_cast<void*>(&skyFtell),
    };
    memcpy(ourGlobals.file.routines, routines, sizeof routines);
    _skyFSState = SkyFSState{};
    if (prefix) strncpy(_skyFSState.prefix, prefix, sizeof _skyFSState.prefix - 1);
    _skyFileFreeList = VxaFreeListCreate(sizeof(SkyFile), 8, 16, 1, nullptr);
    if (!_skyFileFreeList) {
        ourGlobals.file = oldFS;
        return 0;
    }
    return 1;
}

void VxaUnInstallFileSystem() {
    if (_skyFileFreeList) VxaFreeListDestroy(_skyFileFreeList);
    _skyFileFreeList = nullptr;
    ourGlobals.file = oldFS;
}

// ---- the asynchronous file system

namespace {

VxaFile* FileOf(VxaLink* l) { return ContainerOf<VxaFile>(l, offsetof(VxaFile, link)); }

// New records go in right after the head, so the oldest is at head.prev, where TakeOldest looks.
// The work semaphore is signalled only when the count goes from 0 to 1; the thread keeps taking
// records without waiting while the count is above 0.
void Queue(VxaFile* f) {
    WaitSema(_fileOpQueue.lock);
    VxaLinkInsertAfter(&_fileOpQueue.head, &f->link);
    const bool first = ++_fileOpQueue.count == 1;
    SignalSema(_fileOpQueue.lock);
    if (first) SignalSema(_fileOpQueue.work);
}

VxaFile* TakeOldest() {
    WaitSema(_fileOpQueue.lock);
    VxaFile* f = nullptr;
    if (!VxaLinkEmpty(&_fileOpQueue.head)) {
        f = FileOf(_fileOpQueue.head.prev);
        VxaLinkRemove(&f->link);
        f->taken = 1;
        --_fileOpQueue.count;
    }
    SignalSema(_fileOpQueue.lock);
    return f;
}

void Release(VxaFile* f) {
    VxaSemaphoreDelete(f->sema);
    f->sema = 0;
    VxaFreeListFree(_fileFreeList, f);
}

void _VxaFThread(void*) {
    while (_asynchronousFileSystemOpen) {
        if (_fileOpQueue.count == 0) WaitSema(_fileOpQueue.work);
        if (!_asynchronousFileSystemOpen) break;
        VxaFile* f = TakeOldest();
        // The thread may see a count of 1 and skip the wait, leaving that record's work signal
        // unused. The next wait then returns at once with an empty queue, and the loop simply goes
        // round again.
        if (!f) continue;
        uint32_t result = 0, code = kVxaFileOk;
        switch (f->op) {
        case kVxaOpRead: {
            // A read that keeps failing (a bad sector) fails after a few tries.
            int n = -1;
            for (int tries = 0; tries < kVxaReadTries && n < 0; ++tries)
                n = Routine<VxaFreadFn>(kVxaFread)(f->buffer, 1, f->count, f->backEnd);
            if (n < 0) {
                code = kVxaFileReadFailed;
            } else {
                // A short read, even of 0 bytes at the end of the file, is a success; the routine
                // has to compare result with the count it asked for.
                result = uint32_t(n);
                f->position += result;
            }
            break;
        }
        case kVxaOpSeek:
            if (Routine<VxaFseekFn>(kVxaFseek)(f->backEnd, int32_t(f->target), kSeekSet) == 0) {
                f->position = result = f->target;
            } else {
                code = kVxaFileSeekFailed;
            }
            break;
        case kVxaOpOpen:
            f->backEnd = Routine<VxaFopenFn>(kVxaFopen)(f->name, "rb");
            f->position = 0;
            if (!f->backEnd) {
                // The record goes back to the free list as soon as the routine returns, so a
                // routine told of a failed open must not keep the pointer.
                if (f->routine) f->routine(f, 0, kVxaFileOpenFailed, f->argument);
                Release(f);
                continue;
            }
            break;
        default: break;
        }
        // Held until the routine has returned. A routine called here must therefore not call
        // VxaFcancel, VxaFwait or VxaFclose, which wait for this semaphore and would block the
        // reader thread on itself.
        WaitSema(_callbackSema);
        // The routine of this operation: once the file's semaphore is free
        // the next operation may already have replaced it in the record.
        const VxaFileRoutine routine = f->routine;
        void* const argument = f->argument;
        SignalSema(_fileOpQueue.idle);
        // Freed before the routine runs so that the routine can queue one further operation on the
        // same file, as ChunkStep does. A second one would wait in QueueOp for a completion that
        // only this thread can deliver.
        SignalSema(f->sema);
        if (routine) routine(f, result, code, argument);
        SignalSema(_callbackSema);
    }
    SignalSema(_fileOpQueue.work);
}

void DeleteQueue() {
    for (int* s : {&_fileOpQueue.lock, &_fileOpQueue.work, &_fileOpQueue.idle, &_callbackSema}) {
        VxaSemaphoreDelete(*s);
        *s = 0;
    }
    if (_fileFreeList) VxaFreeListDestroy(_fileFreeList);
    _fileFreeList = nullptr;
}

}  // namespace

int VxaFsystemOpen() {
    // Set before the thread starts, since its loop ends at once when this is 0.
    _asynchronousFileSystemOpen = 1;
    _fileFreeList = VxaFreeListCreate(sizeof(VxaFile), 8, alignof(VxaFile), 0, nullptr);
    VxaLinkInit(&_fileOpQueue.head);
    _fileOpQueue.count = 0;
    if (!_fileFreeList || !VxaSemaphoreCreate(&_fileOpQueue.lock, 1, 1) ||
        !VxaSemaphoreCreate(&_fileOpQueue.work, 0, 1) || !VxaSemaphoreCreate(&_fileOpQueue.idle, 1, 1) ||
        !VxaSemaphoreCreate(&_callbackSema, 1, 1) ||
        !_VxaThreadCreate(&_fileReaderThread, &_VxaFThread, kVxaFilePriority, kVxaFileStack) ||
        !_VxaThreadStart(&_fileReaderThread, nullptr)) {
        _asynchronousFileSystemOpen = 0;
        VxaThreadTerminate(&_fileReaderThread);
        DeleteQueue();
        return 0;
    }
    return 1;
}

void VxaFsystemClose() {
    if (!_asynchronousFileSystemOpen) return;
    while (_fileOpQueue.count > 0) WaitSema(_fileOpQueue.idle);
    // An operation already taken ends before the thread goes.
    WaitSema(_callbackSema);
    _asynchronousFileSystemOpen = 0;
    SignalSema(_callbackSema);
    // Wakes a thread waiting on an empty queue; it then sees the cleared flag and leaves its loop.
    SignalSema(_fileOpQueue.work);
    _VxaThreadWaitExit(&_fileReaderThread);
    VxaThreadTerminate(&_fileReaderThread);
    DeleteQueue();
}

void VxaFopen(const char* name, const char* mode, VxaFileRoutine routine, void* argument) {
    (void)mode;  // files are opened for reading
    auto* f = static_cast<VxaFile*>(_fileFreeList ? VxaFreeListAlloc(_fileFreeList) : nullptr);
    if (!f) {
        if (routine) routine(nullptr, 0, kVxaFileOpenFailed, argument);
        return;
    }
    *f = VxaFile{};
    f->self = f;
    // Created empty, so the file counts as busy until the reader thread has finished the open.
    if (!VxaSemaphoreCreate(&f->sema, 0, 1)) {
        if (routine) routine(f, 0, kVxaFileOpenFailed, argument);
        VxaFreeListFree(_fileFreeList, f);
        return;
    }
    f->op = kVxaOpOpen;
    // The record keeps the pointer, so the string must stay valid until the reader thread has
    // opened the file.
    f->name = name;
    f->routine = routine;
    f->argument = argument;
    Queue(f);
}

namespace {

// Queues a read or seek once the file's previous operation has completed.
void QueueOp(VxaFile* f, uint32_t op, void* buffer, uint32_t count, uint32_t target, VxaFileRoutine routine,
             void* argument) {
    // Blocks the caller while an earlier operation on this file is pending, so the fields below
    // never change under the reader thread. The thread gives the semaphore back on completion.
    VxaSemaphoreTake(f->sema);
    f->op = op;
    f->buffer = buffer;
    f->count = count;
    f->target = target;
    f->routine = routine;
    f->argument = argument;
    f->taken = 0;
    Queue(f);
}

}  // namespace

void VxaFread(VxaFile* f, void* buffer, uint32_t count, VxaFileRoutine routine, void* argument) {
    // The old target is passed back unchanged; a read starts wherever the back end's file position
    // stands.
    QueueOp(f, kVxaOpRead, buffer, count, f->target, routine, argument);
}

void VxaFseek(VxaFile* f, uint32_t position, VxaFileRoutine routine, void* argument) {
    QueueOp(f, kVxaOpSeek, f->buffer, f->count, position, routine, argument);
}

// Drops only the notification: a queued operation still runs. If a routine is running, this waits
// for it to return, and also clears the routine of any operation it has just queued on the file.
void VxaFcancel(VxaFile* f) {
    WaitSema(_callbackSema);
    f->routine = nullptr;
    SignalSema(_callbackSema);
}

// Taking and returning the file's semaphore waits for the operation; passing through _callbackSema
// then waits for its routine, which starts after the file's semaphore is freed.
void VxaFwait(VxaFile* f) {
    VxaSemaphoreTake(f->sema);
    SignalSema(f->sema);
    WaitSema(_callbackSema);
    SignalSema(_callbackSema);
}

void VxaFclose(VxaFile* f) {
    if (!f) return;
    VxaFcancel(f);
    // An operation still queued would use the record after it went.
    VxaFwait(f);
    Routine<VxaFcloseFn>(kVxaFclose)(f->backEnd);
    Release(f);
}

// Moves only when the reader thread completes an operation, so queued reads and seeks are not
// counted yet.
uint32_t VxaFtell(const VxaFile* f) { return f->position; }

// Takes what follows the last dot: "music.bin" gives "bin". A name without a dot is returned
// whole.
const char* _vxaGetFilenameExt(const char* name) {
    const char* dot = strrchr(name, '.');
    return dot ? dot + 1 : name;
}

// ---- engine stream chunks

namespace {

// Tells ChunkStep which operation has just completed.
enum : uint32_t { kSearchReading = 1, kSearchSeeking = 2 };

void StreamOpened(VxaFile* file, uint32_t result, uint32_t code, void* argument) {
    auto* s = static_cast<VxaVxStream*>(argument);
    // A failed open leaves no file here, because the reader thread releases the record after this
    // routine returns.
    s->file = code == kVxaFileOk ? file : nullptr;
    if (s->routine) s->routine(s, result, code, s->argument);
}

// Runs as the completion routine of its own reads and seeks: a header is read, and unless its type
// matches, a seek skips the body and the next header is read. The search record and header buffer
// must stay valid until the caller's routine has been called.
void ChunkStep(VxaFile* file, uint32_t result, uint32_t code, void* argument) {
    auto* search = static_cast<VxaChunkSearch*>(argument);
    auto finish = [&](uint32_t r, uint32_t c) {
        if (search->routine) search->routine(file, r, c, search->argument);
    };
    if (code & 0xF) return finish(result, code);
    if (search->phase == kSearchSeeking) {
        search->phase = kSearchReading;
        VxaFread(file, search->header, sizeof(VxaChunkHeader), &ChunkStep, search);
        return;
    }
    // A header that is not all there ends the search.
    if (result < sizeof(VxaChunkHeader)) return finish(0, kVxaFileSeekFailed);
    // On a match the file stands just after the header, at the start of the chunk's body.
    if (search->header->type == search->type) return finish(sizeof(VxaChunkHeader), code);
    const uint32_t next = VxaFtell(file) + search->header->length;
    // The first test catches 32-bit wrap: position 0x20 plus length 0xFFFFFFF0 gives 0x10, which
    // is below 0x20. The second keeps the target within the signed offset the seek is given.
    if (next < VxaFtell(file) || next > 0x7FFFFFFFu) return finish(0, kVxaFileSeekFailed);
    search->phase = kSearchSeeking;
    VxaFseek(file, next, &ChunkStep, search);
}

}  // namespace

// The file kind completes later on the reader thread, so the stream record must outlive the open.
// Any other kind just stores the pointer and calls the routine before returning.
void _vxaVxStreamOpen(VxaVxStream* s, void*, uint32_t kind, uint32_t value, const void* nameOrData,
                      VxaVxStreamRoutine routine, void* argument) {
    *s = VxaVxStream{};
    s->kind = kind;
    s->value = value;
    s->routine = routine;
    s->argument = argument;
    if (kind == kVxaVxStreamFile) {
        VxaFopen(static_cast<const char*>(nameOrData), "rb", &StreamOpened, s);
        return;
    }
    s->memory = nameOrData;
    if (routine) routine(s, 0, kVxaFileOk, argument);
}

void _vxaVxStreamClose(VxaVxStream* s) {
    if (s->kind == kVxaVxStreamFile && s->file) VxaFclose(s->file);
    // Cleared so that a second close does nothing.
    s->file = nullptr;
}

// Searches forward from the current file position and uses the file directly, so the stream must
// be of the file kind and successfully opened.
void _vxaVxStreamFindChunk(VxaVxStream* s, VxaChunkSearch* search, uint32_t type, VxaChunkHeader* header,
                           VxaFileRoutine routine, void* argument) {
    *search = VxaChunkSearch{s, type, header, routine, argument, kSearchReading};
    VxaFread(s->file, header, sizeof(VxaChunkHeader), &ChunkStep, search);
}

void VxaFileInstallCoreHooks(VxaCoreHooks* h) {
    h->installFileSystem = [](int) { return VxaInstallFileSystem(nullptr); };
    h->uninstallFileSystem = &VxaUnInstallFileSystem;
    h->fsystemOpen = &VxaFsystemOpen;
    h->fsystemClose = &VxaFsystemClose;
}

// Only overwrites the variables: no semaphore is deleted, no list freed and no thread stopped.
// Shutting down a running system takes VxaFsystemClose and VxaUnInstallFileSystem instead.
void _vxaFileReset() {
    _skyFSState = SkyFSState{};
    oldFS = VxaFileInterface{};
    _skyFileFreeList = _fileFreeList = nullptr;
    _fileOpQueue = OpQueue{};
    _callbackSema = 0;
    _fileReaderThread = VxaThread{};
    _asynchronousFileSystemOpen = 0;
}

}  // namespace iop
