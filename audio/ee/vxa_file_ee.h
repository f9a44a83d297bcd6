// The EE audio library's asynchronous files: open, read and seek requests
// queued for a file thread (priority 64) that performs them one by one with
// the engine's file functions and reports each through the file's completion
// routine and its operation semaphore.
#pragma once
#include <cstdint>

#include "vxa_memory.h"
#include "vxa_os_ee.h"

namespace ee {

struct VxaFile;
// (file, bytes read or position, status, argument); status 0 done, 1 read
// short, 2 open failed, 4 seek failed.
using VxaFileRoutine = void (*)(VxaFile* file, uint32_t result, uint32_t status, void* argument);
enum : uint32_t { kVxaFileDone = 0, kVxaFileShort = 1, kVxaFileOpenFailed = 2, kVxaFileSeekFailed = 4 };
enum : uint32_t { kVxaFileOpen = 1, kVxaFileSeek = 3, kVxaFileRead = 4 };

struct VxaFile {
    VxaFile* self;
    void* file;         // the engine's file, once open
    uint32_t position;  // after the last completed operation
    uint32_t kind;      // the pending operation
    const char* name;
    void* buffer;
    uint32_t count;
    uint32_t target;
    VxaFileRoutine routine;  // cleared by VxaFcancel
    void* argument;
    int sema;  // free while no operation of the file is pending
    int taken;
    VxaLink link;
};

constexpr int kVxaFileThreadPriority = 64;
constexpr int kVxaFileThreadStack = 4096;

int VxaFsystemOpen();
void VxaFsystemClose();
// Queues the open; the record, or null when none could be made (the routine
// is then told at once, status 2). A failed open ends the record after its
// routine has run.
VxaFile* VxaFopen(const char* name, const char* mode, VxaFileRoutine routine, void* argument);
// Queue a read or a seek once the file's previous operation has completed.
int VxaFread(VxaFile* file, void* buffer, uint32_t count, VxaFileRoutine routine, void* argument);
int VxaFseek(VxaFile* file, uint32_t position, VxaFileRoutine routine, void* argument);
// Waits for the file's pending operation, then closes and frees it.
void VxaFclose(VxaFile* file);
void VxaFcancel(VxaFile* file);
void VxaFwait(VxaFile* file);
uint32_t VxaFtell(const VxaFile* file);

}  // namespace ee
