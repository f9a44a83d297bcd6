/*
 * Brings the program from its start arguments to a running I/O processor with its modules loaded.
 * BootIop drives it: it reads the start kind, picks disc or development folders, reboots the IOP
 * in the disc case and loads the module table. The results stay in gBootEnv, whose argc and argv
 * must be filled in before BootIop; the path builders depend on the folders and devMode chosen
 * there. Thread separately wraps a kernel thread and its stack.
 */
#include "boot.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/align.h"
#include "ps2/addr.h"
#include "ps2/cdvd.h"
#include "ps2/fileio.h"
#include "ps2/kernel.h"
#include "ps2/sif.h"

// The end of the program image, as the linker places it.
extern "C" char _end;

BootEnv gBootEnv;

// Order matters: mcman and padman need sio2man, mcserv needs mcman, and sdrdrv needs libsd. The
// entry with a null name ends the table.
const ModuleEntry kMenuModules[] = {
    {"sio2man.irx", 0, 0, nullptr}, {"mcman.irx", 0, 0, nullptr},  {"mcserv.irx", 0, 0, nullptr},
    {"padman.irx", 0, 0, nullptr},  {"libsd.irx", 0, 0, nullptr},  {"sdrdrv.irx", 0, 0, nullptr},
    {"cdvdstm.irx", 0, 0, nullptr}, {"stream.irx", 1, 0, nullptr}, {nullptr, 0, 0, nullptr},
};

namespace {

constexpr int kMainPriority = 16;
constexpr uint32_t kProbeTop = 0x7fff000;
constexpr uint32_t kProbeReserve = 0x101000;

uint16_t ArgValue(int argc, char** argv, int index) {
    if (index >= argc || !argv[index]) return 0;
    return uint16_t(atoi(argv[index]));
}

void Copy(char* dest, const char* text) { snprintf(dest, BootEnv::kDirSize, "%s", text); }

// Builds root + name by the environment's rule into `out`.
const char* BuildPath(std::string& out, const char* root, const char* name, bool disc) {
    out = root;
    if (!disc) {
        out += name;
        return out.c_str();
    }
    // Only the name is converted, not the root: "data/a.bin" becomes "DATA\A.BIN;1", with the
    // version suffix of ISO 9660 file names.
    for (const char* c = name; *c; ++c)
        out += *c == '/' ? '\\' : char(toupper(static_cast<unsigned char>(*c)));
    out += ";1";
    return out.c_str();
}

void PrintProbe(size_t size) {
    uint32_t at = 0;  // 0: the heap could not give it
    if (void* p = size ? malloc(size) : nullptr) {
        *static_cast<volatile char*>(p) = 0;  // the probe's first byte is really there
        at = ToAddr(p);
        free(p);
    }
    printf("[%08x:%08x]\n", at, unsigned(size));
}

}  // namespace

// More than four arguments mean a demo handed control back. Each value sits two places after its
// LaunchArgs slot: language 0 at 2, mediatype 5 at 7, CurApp 9 at 11. With a shorter vector,
// ArgValue() gives 0 for what is absent.
void ReadStartKind(int argc, char** argv, int media, BootEnv* env) {
    env->argc = argc;
    env->argv = argv;
    if (argc > 4) {
        env->firstTime = 0;
        env->language = ArgValue(argc, argv, 2);
        env->aspect = ArgValue(argc, argv, 3);
        env->playmode = ArgValue(argc, argv, 4);
        env->mediatype = ArgValue(argc, argv, 7);
        env->CurApp = ArgValue(argc, argv, 11);
    } else {
        env->firstTime = 1;
        env->language = env->aspect = env->playmode = env->CurApp = 0;
        env->mediatype = media == 0 ? 1 : 0;
    }
}

void ChooseEnvironment(BootEnv* env) {
    const char* self = env->argc > 0 && env->argv ? env->argv[0] : nullptr;
    bool disc = (self && strstr(self, "cdrom0:")) || env->discloadSeen;
    env->devMode = disc ? 0 : 1;
    if (disc) {
        Copy(env->moduleDir, kDiscModuleDir);
        Copy(env->altModuleDir, kDiscModuleDir);
        Copy(env->dataRoot, kDiscDataRoot);
    } else {
        Copy(env->moduleDir, kDevModuleDir);
        Copy(env->altModuleDir, kDevAltModuleDir);
        Copy(env->dataRoot, kDevDataRoot);
    }
}

void MemoryReport() {
    uint32_t end = ToAddr(&_end);
    printf("code end = %08x\n", end);
    // Signed 64-bit arithmetic lets a large image go below zero and be clamped instead of
    // wrapping. With end at 0x200000 the probe is 0x7cfdfe0 bytes, and the first request asks for
    // 4096 more.
    int64_t probe = int64_t(kProbeTop) - (int64_t(end) + kProbeReserve) - 32;
    if (probe < 0) probe = 0;
    PrintProbe(probe ? size_t(probe) + 4096 : 0);
    PrintProbe(1);
    PrintProbe(size_t(probe));
}

const char* MakeDataPath(const char* name) {
    static std::string path;
    return BuildPath(path, gBootEnv.dataRoot, name, !gBootEnv.devMode);
}

// The result lives in a static string that the next call overwrites.
const char* ModulePath(const ModuleEntry& entry) {
    static std::string path;
    const char* root = entry.useAltDir ? gBootEnv.altModuleDir : gBootEnv.moduleDir;
    return BuildPath(path, root, entry.name, !gBootEnv.devMode);
}

// The arguments are packed back to back, each with its NUL: "a" and "bc" take 5 bytes.
bool LoadModuleRetry(const char* path, int argCount, const char* const* args) {
    size_t size = 0;
    for (int i = 0; i < argCount; ++i) size += strlen(args[i]) + 1;
    char* block = static_cast<char*>(malloc(size ? size : 1));
    size_t at = 0;
    for (int i = 0; i < argCount; ++i) {
        size_t n = strlen(args[i]) + 1;
        memcpy(block + at, args[i], n);
        at += n;
    }
    bool loaded = false;
    for (int attempt = 0; attempt < kModuleAttempts && !loaded; ++attempt)
        loaded = sceSifLoadModule(path, int(size), size ? block : nullptr) >= 0;
    if (loaded)
        printf("module %s loaded\n", path);
    else
        printf("ERROR loading module '%s' - retry count exceeded\n", path);
    free(block);
    return loaded;
}

void BootIop(const ModuleEntry* table, int media, const char* image) {
    ChangeThreadPriority(GetThreadId(), kMainPriority);
    MemoryReport();

    BootEnv& env = gBootEnv;
    env.media = media;
    ReadStartKind(env.argc, env.argv, media, &env);
    // The file only says where we are; nothing reads it.
    int discload = sceOpen("host0:discload", SCE_RDONLY);
    env.discloadSeen = discload >= 0 ? 1 : 0;
    if (discload >= 0) sceClose(discload);
    ChooseEnvironment(&env);

    // The reboot wipes the IOP's state, so RPC and the drive are set up once to reach the image on
    // disc and again afterwards. Both loops wait without limit.
    if (!env.devMode) {
        printf("assuming disc env\n");
        int mmode = media == 0 ? SCECdMmodeDvd : SCECdMmodeCd;
        sceSifInitRpc(0);
        sceCdInit(SCECdINIT);
        sceSifInitRpc(0);
        sceCdMmode(mmode);
        ModuleEntry img{image, 0, 0, nullptr};
        const char* imagePath = ModulePath(img);
        while (!sceSifRebootIop(imagePath)) {}
        while (!sceSifSyncIop()) {}
        sceSifInitRpc(0);
        sceCdInit(SCECdINIT);
        sceCdMmode(mmode);
    }
    sceSifInitRpc(0);
    sceSifInitIopHeap();
    sceFsReset();
    for (const ModuleEntry* m = table; m->name; ++m) {
        const char* path = ModulePath(*m);
        printf("%s - %s\n", m->name, path);
        // The result is ignored: after a failed module the remaining ones are still loaded.
        LoadModuleRetry(path, int(m->argCount), m->args);
    }
}

DemoDiscValues BootDemoDiscValues() {
    DemoDiscValues v;
    v.language = gBootEnv.language;
    v.aspect = gBootEnv.aspect;
    v.playmode = gBootEnv.playmode;
    v.mediatype = gBootEnv.mediatype;
    return v;
}

// ---- Thread

Thread::Thread(void (*entry)(void*), int stackSize, int priority) {
    // aligned_alloc needs a multiple of the alignment: 1000 bytes become 1024.
    stack_ = aligned_alloc(64, size_t(AlignUp(stackSize, 64)));
    ThreadParam tp{};
    tp.entry = entry;
    tp.stack = stack_;
    tp.stackSize = stackSize;
    tp.gpReg = nullptr;  // the program's global pointer: one program, one value
    tp.initPriority = priority;
    id_ = CreateThread(&tp);
    // The thread may run before the constructor returns, so id_ is stored first.
    if (id_ >= 0) StartThread(id_, nullptr);
}

Thread::~Thread() {
    if (id_ >= 0) {
        // The thread must be stopped and deleted before the stack it runs on is freed.
        TerminateThread(id_);
        DeleteThread(id_);
    }
    free(stack_);
}

// The constructor has already started the thread; this runs it again from its entry once it has
// ended or been terminated.
int Thread::Start() { return StartThread(id_, nullptr); }
int Thread::Wakeup() { return WakeupThread(id_); }
int Thread::Terminate() { return TerminateThread(id_); }
int Thread::Suspend() { return SuspendThread(id_); }
int Thread::Resume() { return ResumeThread(id_); }
