// IOP reboot, module loading and the IOP heap, as the EE's libraries ask for
// them. A module file on our discs is a small descriptor, "PS2IRX <name>",
// naming a module built into the program.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../core/kobj.h"
#include "../core/sched.h"
#include "../iop/iop_intc.h"
#include "core/parts.h"
#include "iop/kernel.h"
#include "iop/sif.h"
#include "link.h"
#include "ps2/disc.h"
#include "ps2/iopmodule.h"
#include "ps2/sif.h"

namespace ps2 {

namespace {
IopModule* g_modules = nullptr;
}  // namespace

IopModule::IopModule(const char* n, int (*s)(int, char**), uint32_t size)
    : name(n), start(s), memory_size(size), next(g_modules) {
    g_modules = this;
}

const IopModule* FindIopModule(const char* name) {
    for (IopModule* m = g_modules; m; m = m->next)
        if (strcasecmp(m->name, name) == 0) return m;
    return nullptr;
}

namespace sif {
namespace {

// A reboot keeps the IOP busy for this long before sceSifSyncIop answers.
constexpr Tick kRebootTime = kEeCyclesPerSecond / 5;
// Reading and relocating a module before its entry runs.
constexpr Tick kLoadTime = kEeCyclesPerSecond / 100;

struct Loaded {
    int id;
    const IopModule* module;
    void* memory;
};

struct ModulesState {
    Tick ready_at = 0;
    int next_id = 1;
    std::vector<Loaded> loaded;
};
ModulesState* gModules = nullptr;

}  // namespace

void ResetLoaderConsole() {
    delete gModules;
    gModules = new ModulesState;
}

void ResetLoaderIop() { gModules->loaded.clear(); }

namespace {

void WaitUntil(Tick t) {
    while (Now() < t) SpinUntil(t);
}

// A module descriptor is a line or two.
constexpr size_t kMaxModuleFile = 4096;
// An image loaded into the IOP's heap.
constexpr size_t kMaxHeapFile = 2u << 20;

// The module a descriptor names, or null.
const IopModule* ParseModuleFile(const std::string& s) {
    const char kTag[] = "PS2IRX";
    size_t at = s.find(kTag);
    if (at == std::string::npos) return nullptr;
    size_t p = at + sizeof kTag - 1;
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
    size_t e = p;
    while (e < s.size() && (isalnum(static_cast<unsigned char>(s[e])) || s[e] == '_')) ++e;
    if (e == p) return nullptr;
    return FindIopModule(s.substr(p, e - p).c_str());
}

struct StartJob {
    const IopModule* module;
    std::vector<std::string> args;
    int result = 0;
    bool done = false;
    ThreadList waiters;
};

void RunStart(void* p) {
    auto* job = static_cast<StartJob*>(p);
    std::vector<char*> argv;
    for (auto& a : job->args) argv.push_back(a.data());
    argv.push_back(nullptr);
    job->result = job->module->start(int(job->args.size()), argv.data());
    job->done = true;
    kobj::WakeAll(&job->waiters);
}

}  // namespace
}  // namespace sif

bool IopModuleLoaded(const char* name) {
    if (!sif::gModules || !name) return false;
    for (const auto& l : sif::gModules->loaded)
        if (strcmp(l.module->name, name) == 0) return true;
    return false;
}

}  // namespace ps2

using namespace ps2;
using namespace ps2::sif;

int sceSifRebootIop(const char* image) {
    if (!image || !disc::Find(image)) {
        Logf("sif", "IOP reboot refused: %s is not on the disc", image ? image : "(null)");
        return 0;
    }
    Logf("sif", "IOP reboot with %s", image);
    ResetIopSide();
    gModules->ready_at = Now() + kRebootTime;
    ScheduleAt(gModules->ready_at, [] {});
    return kobj::Threads::Done(1);
}

int sceSifSyncIop() {
    Poll();
    return Now() >= gModules->ready_at ? 1 : 0;
}

int sceSifLoadStartModule(const char* path, int args_len, const char* args, int* result) {
    if (result) *result = 0;
    WaitUntil(gModules->ready_at);
    std::string text, why;
    if (!disc::ReadSmallFile(path ? path : "", kMaxModuleFile, &text, &why)) {
        Logf("sif", "module %s: %s", path ? path : "(null)", why.c_str());
        return iop::KE_NOFILE;
    }
    const IopModule* m = ParseModuleFile(text);
    if (!m) {
        Logf("sif", "module %s: not a module this program has", path);
        return iop::KE_UNKNOWN_MODULE;
    }
    void* memory = iop::AllocSysMemory(iop::ALLOC_FIRST, int(m->memory_size), nullptr);
    if (!memory) return iop::KE_NO_MEMORY;
    WaitUntil(Now() + kLoadTime);

    StartJob job;
    job.module = m;
    job.args.push_back(path);
    if (args && args_len > 0) {
        // NUL-terminated strings one after the other; a last one without its
        // NUL still counts.
        int i = 0;
        while (i < args_len) {
            int n = int(strnlen(args + i, size_t(args_len - i)));
            job.args.emplace_back(args + i, size_t(n));
            i += n + 1;
        }
    }
    // The entry runs on an IOP thread of the loader; the caller waits.
    Scheduler* s = Sched();
    auto& tab = s->Proc(Cpu::IOP).threads;
    int tid = 1;
    while (size_t(tid) < tab.size() && tab[tid]) ++tid;
    Thread* t = s->NewThread(Cpu::IOP, tid, ThreadStackSize());
    t->priority = t->init_priority = 8;
    t->entry = &RunStart;
    t->arg = &job;
    s->Start(t);
    while (!job.done) {
        if (!kobj::BlockOn(&job.waiters).ok()) ps2::SpinWait();
    }
    s->FreeThread(t);

    int start = job.result;
    if (result) *result = start;
    int id = gModules->next_id++;
    if (start >= 0 && (start & 3) != iop::NO_RESIDENT_END) {
        gModules->loaded.push_back(Loaded{id, m, memory});
        Logf("sif", "module %s (%s) loaded, id %d", m->name, path, id);
    } else {
        iop::FreeSysMemory(memory);
        Logf("sif", "module %s (%s) did not stay resident (%d)", m->name, path, start);
    }
    return kobj::Threads::Done(id);
}

int sceSifLoadModule(const char* path, int args_len, const char* args) {
    return sceSifLoadStartModule(path, args_len, args, nullptr);
}

int sceSifInitIopHeap() { return 0; }

void* sceSifAllocIopHeap(int size) { return iop::AllocSysMemory(iop::ALLOC_FIRST, size, nullptr); }

int sceSifFreeIopHeap(void* addr) { return iop::FreeSysMemory(addr) == iop::KE_OK ? 0 : -1; }

int sceSifLoadIopHeap(const char* path, void* addr) {
    std::string data, why;
    if (!disc::ReadSmallFile(path ? path : "", kMaxHeapFile, &data, &why)) {
        Logf("sif", "IOP heap image %s: %s", path ? path : "(null)", why.c_str());
        return iop::KE_NOFILE;
    }
    // The destination must lie inside the IOP's memory.
    auto* dst = static_cast<unsigned char*>(addr);
    unsigned char* base = ps2::iopk::g_iop_ram;
    if (dst < base || dst + data.size() > base + iop::QueryMemSize()) return iop::KE_ILLEGAL_OBJECT;
    memcpy(dst, data.data(), data.size());
    return int(data.size());
}
