// VXA's file access: the back end over the IOP's ioman that fills the file
// interface of the engine globals, the asynchronous file system whose file
// thread runs every open, seek and read and reports through a completion
// routine, and a reader that finds chunks of the engine's stream format.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vxa_core.h"
#include "vxa_globals.h"

namespace iop {

// ---- the file interface
enum : int {
    kVxaFexist,
    kVxaFopen,
    kVxaFclose,
    kVxaFread,
    kVxaFwrite,
    kVxaFgets,
    kVxaFputs,
    kVxaFeof,
    kVxaFseek,
    kVxaFflush,
    kVxaFtell,
};
using VxaFexistFn = int (*)(const char* name);
using VxaFopenFn = void* (*)(const char* name, const char* mode);
using VxaFcloseFn = int (*)(void* file);
using VxaFreadFn = int (*)(void* buffer, uint32_t size, uint32_t count, void* file);
using VxaFseekFn = int (*)(void* file, int32_t offset, int whence);
VxaFileInterface* VxOsGetFileInterface();

// ---- the back end
struct SkyFile {
    int fd;
    uint32_t position;
    uint32_t size;
    uint32_t unused[2];
    int wait;
};
struct SkyFSState {
    int openFiles;
    char prefix[256];
};
extern SkyFSState _skyFSState;

int VxaInstallFileSystem(const char* prefix);
void VxaUnInstallFileSystem();
int skyTransMode(const char* mode);
int skyFexist(const char* name);
void* skyFopen(const char* name, const char* mode);
int skyFclose(void* file);
int skyFread(void* buffer, uint32_t size, uint32_t count, void* file);
int skyFwrite(const void* buffer, uint32_t size, uint32_t count, void* file);
char* skyFgets(char* buffer, int size, void* file);
int skyFputs(const char* string, void* file);
int skyFeof(void* file);
int skyFseek(void* file, int32_t offset, int whence);
int skyFflush(void* file);
int32_t skyFtell(void* file);

// ---- the asynchronous file system
enum : uint32_t { kVxaFileOk = 0, kVxaFileOpenFailed = 2, kVxaFileSeekFailed = 4, kVxaFileReadFailed = 8 };
enum : uint32_t { kVxaOpOpen = 1, kVxaOpSeek = 3, kVxaOpRead = 4 };
constexpr int kVxaFilePriority = 123;
constexpr int kVxaFileStack = 4096;
// Reads that fail are tried this many times before the read fails.
constexpr int kVxaReadTries = 4;

struct VxaFile;
using VxaFileRoutine = void (*)(VxaFile* file, uint32_t result, uint32_t code, void* argument);

struct VxaFile {
    VxaFile* self;
    void* backEnd;
    uint32_t position;
    uint32_t op;
    const char* name;
    void* buffer;
    uint32_t count;
    uint32_t target;
    VxaFileRoutine routine;
    void* argument;
    int sema;  // free when no operation of this file is pending
    int taken;
    VxaLink link;
};

int VxaFsystemOpen();
void VxaFsystemClose();
void VxaFopen(const char* name, const char* mode, VxaFileRoutine routine, void* argument);
void VxaFread(VxaFile* file, void* buffer, uint32_t count, VxaFileRoutine routine, void* argument);
void VxaFseek(VxaFile* file, uint32_t position, VxaFileRoutine routine, void* argument);
void VxaFclose(VxaFile* file);
void VxaFcancel(VxaFile* file);
void VxaFwait(VxaFile* file);
uint32_t VxaFtell(const VxaFile* file);
const char* _vxaGetFilenameExt(const char* name);

// ---- chunks of the engine's stream format, found asynchronously
struct VxaChunkHeader {
    uint32_t type;
    uint32_t length;
    uint32_t stamp;
};
static_assert(sizeof(VxaChunkHeader) == 12);

enum : uint32_t { kVxaVxStreamMemory = 1, kVxaVxStreamFile = 2 };
struct VxaVxStream;
using VxaVxStreamRoutine = void (*)(VxaVxStream* stream, uint32_t result, uint32_t code, void* argument);
struct VxaVxStream {
    uint32_t kind;
    uint32_t value;
    uint32_t position;
    const void* memory;
    VxaFile* file;
    VxaVxStreamRoutine routine;  // the open's caller
    void* argument;
};
// The state of one chunk search (the caller's storage).
struct VxaChunkSearch {
    VxaVxStream* stream;
    uint32_t type;
    VxaChunkHeader* header;
    VxaFileRoutine routine;
    void* argument;
    uint32_t phase;  // reading a header or seeking past a chunk
};

void _vxaVxStreamOpen(VxaVxStream* stream, void* context, uint32_t kind, uint32_t value,
                      const void* nameOrData, VxaVxStreamRoutine routine, void* argument);
void _vxaVxStreamClose(VxaVxStream* stream);
void _vxaVxStreamFindChunk(VxaVxStream* stream, VxaChunkSearch* search, uint32_t type, VxaChunkHeader* header,
                           VxaFileRoutine routine, void* argument);

// The core's hooks of the file system.
void VxaFileInstallCoreHooks(VxaCoreHooks* hooks);
// Forgets every state (a fresh IOP).
void _vxaFileReset();

}  // namespace iop
