// The console side of vandrak's start-up: the hardware reset and the IOP
// reboot, the IOP modules, the V-sync counter and the fatal-error signal.
#include <cstdio>

#include "main.h"
#include "ps2/cdvd.h"
#include "ps2/dma_lib.h"
#include "ps2/fileio.h"
#include "ps2/gs_lib.h"
#include "ps2/gs_regs.h"
#include "ps2/hw.h"
#include "ps2/kernel.h"
#include "ps2/sif.h"
#include "ps2/vu.h"

namespace {

constexpr const char kIopImage[] = "cdrom0:\\VANDR\\IOPRP243.IMG;1";
constexpr const char* kModules[] = {"SIO2MAN.IRX", "MTAPMAN.IRX", "PADMAN.IRX", "LIBSD.IRX",
                                    "SPNDL.IRX",   "SDRDRV.IRX",  "TVSND.IRX"};
constexpr int kFlashWrites = 1000000;

FlashBorderHook gFlashBorderHook = nullptr;

// A start-up step that is retried until it is taken: the first refusal is
// reported, and each retry lets the console run on (a frame limit still ends
// a session that waits here for a file that is not on the disc).
template <class Try>
void Retry(const char* what, const char* path, Try attempt) {
    bool told = false;
    for (;;) {
        if (attempt()) return;
        if (!told) {
            std::printf("%s %s refused; retrying\n", what, path);
            told = true;
        }
        SpinWait();
    }
}

}  // namespace

volatile u32 VTimer = 0;

int VFunc(int) {
    VTimer = VTimer + 1;
    return 0;
}

void InitVBlank() { sceGsSyncVCallback(VFunc); }
void RemoveVBlank() { sceGsSyncVCallback(nullptr); }

void ResetHardware() {
    sceGsResetPath();
    sceDmaReset(1);
    sceVpu0Reset();
    sceSifInitRpc(0);
    sceFsReset();
    sceCdInit(SCECdINIT);
    sceCdMmode(DemoMedia());
    sceCdDiskReady(0);
    Retry("IOP reboot with", kIopImage, [] { return sceSifRebootIop(kIopImage) != 0; });
    while (!sceSifSyncIop()) {}
    sceSifInitRpc(0);
    sceFsReset();
    sceCdInit(SCECdINIT);
    sceCdMmode(DemoMedia());
}

void GetModulePath(char* out, const char* file) {
    std::snprintf(out, kModulePathMax, "cdrom0:\\VANDR\\%s;1", file);
}

int LoadModule(const char* file) {
    char path[kModulePathMax];
    GetModulePath(path, file);
    int id = -1;
    Retry("IOP module", path, [&] {
        id = sceSifLoadModule(path, 0, nullptr);
        return id >= 0;
    });
    return id;
}

void IOPLoadModules() {
    sceSifInitIopHeap();
    for (const char* m : kModules) LoadModule(m);
}

void SetFlashBorderHook(FlashBorderHook hook) { gFlashBorderHook = hook; }

void WriteBorderColour(u32 colour, int count) {
    const u64 value = ps2::gs::BgColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    for (int i = 0; i < count; ++i) {
        WriteHwReg64(ps2::gs::priv::BGCOLOR, value);
        GetCop0Count();  // the clock reads on as the writes take their time
    }
}

void FlashBorder(int colour) {
    if (gFlashBorderHook) gFlashBorderHook(colour);
    for (;;) {
        WriteBorderColour(u32(colour), kFlashWrites);
        WriteBorderColour(0, kFlashWrites);
    }
}
