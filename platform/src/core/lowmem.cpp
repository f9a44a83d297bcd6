// Keeps every address of console memory below 2 GB and the same from run to
// run: before anything else runs, the process re-executes itself once with
// address randomisation off and the C library's allocator told to grow one
// arena from just above the program (never to map blocks elsewhere).
#include <malloc.h>
#include <sys/mman.h>
#include <sys/personality.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/align.h"
#include "ps2/addr.h"
#include "ps2/host_memory.h"

namespace ps2 {

bool UnderValgrind() {
    const char* preload = getenv("LD_PRELOAD");
    return preload && strstr(preload, "/vgpreload_");
}

}  // namespace ps2

namespace {

constexpr const char kTunables[] = "glibc.malloc.mmap_max=0:glibc.malloc.arena_max=1";
constexpr const char kMarker[] = "PS2_LOWMEM";

bool TunablesSet() {
    const char* t = getenv("GLIBC_TUNABLES");
    return t && strstr(t, kTunables);
}

void LowMemoryStart(int argc, char** argv, char** envp) {
    (void)argc;
    (void)envp;
    // Whatever happens below, never hand out mapped blocks from now on.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_ARENA_MAX, 1);

    int pers = personality(0xffffffff);
    bool fixed = pers != -1 && (pers & ADDR_NO_RANDOMIZE);
    if (fixed && TunablesSet()) return;
    // Under valgrind, /proc/self/exe is valgrind itself, and the layout it
    // gives the program is already low: the program runs as it was started.
    if (ps2::UnderValgrind()) return;
    if (getenv(kMarker)) return;  // tried once already; live with what we have
    if (!fixed && pers != -1 && personality(pers | ADDR_NO_RANDOMIZE) == -1) {
        // Not allowed here: addresses still fit, they just move between runs.
    }
    std::string tun = kTunables;
    if (const char* old = getenv("GLIBC_TUNABLES")) tun = std::string(old) + ":" + tun;
    setenv("GLIBC_TUNABLES", tun.c_str(), 1);
    setenv(kMarker, "1", 1);
    execv("/proc/self/exe", argv);
    // exec failed: go on in this process.
}

}  // namespace

// Runs before the C++ static constructors of the program.
__attribute__((constructor(101))) static void ps2_lowmem_init(int argc, char** argv, char** envp) {
    LowMemoryStart(argc, argv, envp);
}

// Referenced from the link line so that this object is always linked.
extern "C" {
int ps2_lowmem_anchor = 0;
}

namespace ps2 {

alignas(64) unsigned char g_scratchpad[16384];

namespace {

size_t HostBytes(size_t bytes) {
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    return AlignUp(bytes ? bytes : 1, page);
}

}  // namespace

void* HostAlloc(size_t bytes) {
    void* p = mmap(nullptr, HostBytes(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
}

void HostFree(void* p, size_t bytes) {
    if (p) munmap(p, HostBytes(bytes));
}

void BadAddress(const void* p) {
    fprintf(stderr, "ps2: address %p does not fit in a console address word\n", p);
    fflush(stderr);
    abort();
}

void BadAddressWord(uint32_t a) {
    fprintf(stderr, "ps2: console address word 0x%08x is out of range\n", a);
    fflush(stderr);
    abort();
}

}  // namespace ps2
