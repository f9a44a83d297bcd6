// Start-up, main loop and return to the disc menu.
#include "sky.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "error/fatalerror.h"
#include "dynobjlighting/dynobjlighting.h"
#include "pluginslots.h"
#include "plcore/vxengine.h"
#include "plcore/vxmemory.h"
#include "plugin/collision/vpcollis.h"
#include "plugin/dmorph/vpdmorph.h"
#include "plugin/hanim/vpcompkey.h"
#include "plugin/hanim/vphanim.h"
#include "plugin/lightmap/vplightmap.h"
#include "plugin/lodatomic/vplodatm.h"
#include "plugin/matfx/vpmatfx.h"
#include "plugin/morph/vpmorph.h"
#include "plugin/patch/vppatch.h"
#include "plugin/pds/vppds.h"
#include "plugin/ptank/vpptank.h"
#include "plugin/random/vprandom.h"
#include "plugin/skin/vpskin.h"
#include "plugin/userdata/vpusrdat.h"
#include "vpworldpipes.h"
#include "ps2/cdvd.h"
#include "ps2/demo.h"
#include "ps2/dmac.h"
#include "ps2/fileio.h"
#include "ps2/hw.h"
#include "ps2/kernel.h"
#include "ps2/sif.h"
#include "skydevice.h"
#include "skydma.h"
#include "Loader/levelloader.h"
#include "MemoryHandler/memoryhandler.h"
#include "ResourceManager/resource.h"
#include "gamehooks.h"
#include "startup/sky/discfs.h"
#include "syscommands.h"
#include "tool/2d/vt2d.h"
#include "tool/2danim/vt2danim.h"
#include "tool/anim/vtanim.h"
#include "vpclump.h"
#include "vpworld.h"
#include "vxa_core_ee.h"
#include "vxcamera.h"
#include "vxdevice.h"
#include "vxraster.h"
#include "vxssystem.h"

// Takes the console from boot to the running game and back to the disc menu. SkyMain restarts the
// I/O processor, loads its modules, starts the millisecond clock and calls FrameworkStart, which
// brings up the engine, its plugins, the main world and the camera. It then calls RunFrame until
// `exitFlag` is set. The ExitDemo functions do not end that loop themselves: they record a reason
// and request a level, and the reason goes to the menu at the very end.
int32_t exitReason = kExitNone;
int32_t exitRequested = 0;
int32_t exitFlag = 0;
uint32_t frameCounter = 0;
VpWorld* mainWorld = nullptr;
VpWorld* currentWorld = nullptr;

namespace {

char basePath[kBasePathSize] = "";

// Grows in steps of 65536, so its low 16 bits stay free for the timer count. It is volatile
// because the interrupt handler changes it between reads.
volatile uint64_t clockOverflows = 0;
int clockHandler = -1;

// The driver's DMA packet memory, owned by the framework.
alignas(128) uint8_t dmaPacketMemory[0x200000];

}  // namespace

// ---------------------------------------------------------------- start-up

void SetBasePath(const char* path) {
    std::strncpy(basePath, path ? path : "", kBasePathSize - 1);
    // strncpy writes no terminator when the path fills the buffer.
    basePath[kBasePathSize - 1] = '\0';
}

const char* GetBasePath() { return basePath; }

bool JoinBasePath(char* out, int size, const char* path) {
    // The parts are joined without a separator, so the base path must bring its own; the one from
    // TakeAtFileBasePath ends in its ','.
    const int n = std::snprintf(out, size, "%s%s", basePath, path);
    return n >= 0 && n < size;
}

void RebootIop(const char* imagePath) {
    char image[80];
    if (!JoinBasePath(image, sizeof image, imagePath))
        FatalError("framework/core/startup/sky/sky", __LINE__, "iop image path too long: %s%s", basePath,
                   imagePath);
    // Both loops repeat without limit: first until the reboot is accepted, then until the
    // processor is up again.
    while (!sceSifRebootIop(image)) {}
    while (!sceSifSyncIop()) {}
}

// Returns -1 when the path does not fit, otherwise the result of the load.
int LoadModule(const char* modulePath) {
    char module[256];
    if (!JoinBasePath(module, sizeof module, modulePath)) {
        std::printf("LoadModule %s%s: path too long\n", basePath, modulePath);
        return -1;
    }
    std::printf("LoadModule %s\n", module);
    return sceSifLoadModule(module, 0, nullptr);
}

void TakeAtFileBasePath(const char* argument) {
    if (argument == nullptr || strncasecmp(argument, "atfile", 6) != 0) return;
    // The base path is the argument up to and including its first ','.
    // Without one there is no base path.
    const char* comma = std::strchr(argument, ',');
    if (comma == nullptr) return;
    char cut[kBasePathSize] = "";
    // The count includes the comma: "atfile:x,rest" gives "atfile:x,". A text that would leave no
    // room for the terminator is ignored, and the base path stays as it was.
    const size_t n = size_t(comma - argument) + 1;
    if (n >= sizeof cut) return;
    std::memcpy(cut, argument, n);
    SetBasePath(cut);
}

// ---------------------------------------------------------------- the clock

namespace {

int ClockInterrupt(int cause) {
    if (cause == INTC_TIM0) {
        const uint32_t mode = ReadHwReg(T0_MODE);
        if (mode & T_MODE_OVFF) {
            // Writing the flag back as 1 clears it; otherwise the same overflow would be raised
            // again.
            WriteHwReg(T0_MODE, mode);
            clockOverflows = clockOverflows + 65536;
        }
    }
    ExitHandler();
    return 0;
}

}  // namespace

void StartMillisecondClock() {
    // The handler is in place before the timer runs, and the write to T0_MODE comes last because
    // it starts the counting. The count overflows about every 7.1 ms.
    clockHandler = AddIntcHandler(INTC_TIM0, ClockInterrupt, 0);
    WriteHwReg(T0_COUNT, 0);
    WriteHwReg(T0_COMP, 0);
    WriteHwReg(T0_HOLD, 0);
    WriteHwReg(T0_MODE, T_MODE_CLKS_BUS16 | T_MODE_CUE | T_MODE_OVFE);
    EnableIntc(INTC_TIM0);
}

void StopMillisecondClock() {
    // The interrupt is turned off before its handler goes.
    DisableIntc(INTC_TIM0);
    if (clockHandler >= 0) RemoveIntcHandler(INTC_TIM0, clockHandler);
    clockHandler = -1;
}

uint32_t MillisecondsFromReads(uint64_t firstOverflows, uint32_t firstCount, uint64_t secondOverflows,
                               uint32_t secondCount) {
    // Different overflow counts mean the timer wrapped between the reads, so the first count
    // belongs to the old period. With overflows 65536 then 131072 and counts 65530 then 5, the
    // second count gives 14 ms; the first would give 21.
    const uint32_t count = firstOverflows != secondOverflows ? secondCount : firstCount;
    return uint32_t((secondOverflows | (count & 0xFFFF)) / kCountsPerMillisecond);
}

// The order of the four reads matters: the second count must come after the second overflow count,
// so that it belongs to the new period when the two overflow counts differ.
uint32_t GetMilliseconds() {
    const uint64_t o1 = clockOverflows;
    const uint32_t c1 = ReadHwReg(T0_COUNT);
    const uint64_t o2 = clockOverflows;
    const uint32_t c2 = ReadHwReg(T0_COUNT);
    return MillisecondsFromReads(o1, c1, o2, c2);
}

// ---------------------------------------------------------------- framework

namespace {

using Attach = bool (*)();

// Turns an engine attach function into one returning bool, so that engine and framework plugins
// fit in one table.
template <VxBool (*F)()>
bool Engine() {
    return F() != 0;
}

// The order of the entries is the order of attachment.
const Attach kPluginTable[17] = {
    Engine<VpWorldPluginAttach>,
    Engine<VpCollisionPluginAttach>,
    Engine<VpMorphPluginAttach>,
    Engine<VpDMorphPluginAttach>,
    Engine<VpSkinPluginAttach>,
    Engine<VpHierarchyPluginAttach>,
    Engine<VpRandomPluginAttach>,
    Engine<VpPatchPluginAttach>,
    Engine<VpMatFxPluginAttach>,
    Engine<VpPTankPluginAttach>,
    Engine<VpLightmapPluginAttach>,
    Engine<VpLodAtomicPluginAttach>,
    Engine<VpUserDataPluginAttach>,
    AtomicOwnerPluginAttach,
    AtomicCustomFlagPluginAttach,
    GeometryWorldPluginAttach,
    VXS::MaterialHelper::MaterialWatcherPluginAttach,
};

void* DefaultMalloc(size_t size) { return std::malloc(size); }
void DefaultFree(void* p) {
    if (p) std::free(p);
}
void* DefaultRealloc(void* p, size_t size) { return std::realloc(p, size); }
void* DefaultCalloc(size_t n, size_t size) { return std::calloc(n, size); }

// Used when the caller of FrameworkStart passes no memory functions, as SkyMain does.
const VxMemoryInterface kDefaultMemory = {DefaultMalloc, DefaultFree, DefaultRealloc, DefaultCalloc};

}  // namespace

bool AttachPlugins() {
    bool ok = VpPdsPluginAttach(7) && VpPdsRegisterDefaultPipeTable();
    // The call stands before `ok`, so the remaining plugins are still attached after one fails;
    // the other way round, the first failure would skip them.
    for (Attach attach : kPluginTable) ok = attach() && ok;
    // The console's world pipes: without them no world sector or atomic
    // instances, so nothing in a world is drawn.
    ok = VxPs2WorldPipesAttach() && ok;
    return VpPdsRegisterPipeTable() && ok;
}

// Equal flags outweigh the rest together, 16 against at most 9. For 640 x 448 x 32, a mode of that
// size and depth with other flags gets 9, and 640 x 512 x 32 gets 7. A side smaller than wanted
// earns nothing.
int ScoreVideoMode(int width, int height, int depth, uint32_t flags, int wantWidth, int wantHeight,
                   int wantDepth, uint32_t wantFlags) {
    int score = depth == wantDepth ? 1 : 0;
    if (width > wantWidth) score += 2;
    if (height > wantHeight) score += 2;
    if (width == wantWidth) score += 4;
    if (height == wantHeight) score += 4;
    if (flags == wantFlags) score += 16;
    return score;
}

const char* VideoModeFlagName(uint32_t flags, uint32_t bit) {
    if (!(flags & bit)) return "";
    switch (bit) {
    case 1: return "EXCLUSIVE ";
    case 2: return "INTERLACE ";
    case 4: return "FFINTERLACE ";
    case 0x100: return "FSAA0 ";
    case 0x200: return "FSAA1 ";
    default: return "";
    }
}

bool ChooseVideoMode(int& width, int& height, int depth, uint32_t flags) {
    int bestSub = -1, bestMode = -1, bestScore = -1;
    VxVideoMode best{};
    for (int sub = 0; sub < VxEngineGetNumSubSystems(); ++sub) {
        // The modes are counted and described for the current subsystem, so it has to be selected
        // first.
        VxEngineSetSubSystem(sub);
        for (int m = 0; m < VxEngineGetNumVideoModes(); ++m) {
            VxVideoMode mode{};
            if (!VxEngineGetVideoModeInfo(&mode, m)) continue;
            const int score =
                ScoreVideoMode(mode.width, mode.height, mode.depth, mode.flags, width, height, depth, flags);
            // On equal scores the smaller area wins, and on equal areas the mode found first.
            const bool better = bestMode < 0 || score > bestScore ||
                                (score == bestScore && mode.width * mode.height < best.width * best.height);
            if (better) bestSub = sub, bestMode = m, bestScore = score, best = mode;
        }
    }
    if (bestMode < 0) return false;
    // The search leaves the last subsystem selected, so the best one is selected again before its
    // mode is set.
    VxEngineSetSubSystem(bestSub);
    VxEngineSetVideoMode(bestMode);
    // With flag 1 the caller gets the size of the mode itself; otherwise its own width and height
    // stay.
    if (best.flags & 1) {
        width = best.width;
        height = best.height;
    }
    VxSubSystemInfo info;
    VxEngineGetSubSystemInfo(&info, bestSub);
    return true;
}

bool FrameworkStart(FileSystemInstall install, int& width, int& height, int depth, uint32_t videoFlags,
                    int zDepth, int32_t openParameter, const VxMemoryInterface* memory) {
    VxFrameSetFreeListParams(100, 2);
    VxCameraSetFreeListParams(8, 1);
    VxRasterSetFreeListParams(8, 1);
    VpAtomicSetFreeListParams(500, 1);
    VpClumpSetFreeListParams(20, 1);
    VpHierarchySetFreeListParams(50, 1);
    VtAnimSetFreeListParams(50, 1);

    if (_vxEngineGetDriver() == nullptr) _vxEngineSetDriver(&vxSkyEngineDriver);
    if (!VxEngineInit(memory ? memory : &kDefaultMemory, 0, 0x100000)) return false;
    bool started = false;
    // Undoes just the steps already taken: the engine is closed only if it was opened and stopped
    // only if it was started. It returns false so that a failing step can return its result
    // directly.
    auto terminate = [&](bool opened) {
        if (opened) {
            if (started) VxEngineStop();
            VxEngineClose();
        }
        VxEngineTerm();
        return false;
    };
    // The file system and the plugins are registered between the engine's init and its open.
    if (install && !install()) return terminate(false);
    if (!VtAnimPluginAttach()) return terminate(false);
    if (!AttachPlugins()) return terminate(false);
    if (!DynObjLightingOpen() || !DynObjLightingRegisterPlugins()) return terminate(false);
    int32_t parameter = openParameter;
    if (!VxEngineOpen(&parameter)) return terminate(false);
    if (!ChooseVideoMode(width, height, depth, videoFlags)) return terminate(true);
    // The packet memory is handed over before the engine starts.
    VxSkyDMASetBuffer(sizeof dmaPacketMemory, 1024, dmaPacketMemory);
    if (!VxEngineStart()) return terminate(true);
    started = true;
    VpCompressedKeySchemeRegister();

    // The world reaches from -10000 to 10000 on each axis.
    const VxBBox box{{10000, 10000, 10000}, {-10000, -10000, -10000}};
    mainWorld = VpWorldCreate(&box);
    SetMainCamera(CreateMainCamera(width, height, zDepth));
    worldSlots[0] = mainWorld;
    currentWorld = mainWorld;
    renderCamera = mainCamera;

    // The 2D toolkit opens on the main camera, so the camera must exist by now.
    Vt2dOpen(mainCamera);
    Vt2dAnimOpen();
    OpenSystemMessages();
    Startup::MG::OpenGame();
    return true;
}

// Takes things down from the top: the loader, messages and game go while the engine still runs,
// then the world and camera, and the engine last. The global pointers are cleared so that none is
// left on a destroyed object.
void FrameworkStop() {
    VXS::CLevelLoader::DestroyInstance();
    VXS::UnRegisterMsg(Startup::MG::AfterLevelLoad);
    VXS::UnRegisterMsg(VXS::iMsgUnloadingLevel);
    CloseSystemMessages();
    VXS::FreeUnlockedResources();
    Vt2dAnimClose();
    Vt2dClose();
    Startup::MG::CloseGame();
    if (mainWorld) VpWorldDestroy(mainWorld);
    mainWorld = nullptr;
    DestroyCameraAndClear(mainCamera);
    worldSlots[0] = nullptr;
    currentWorld = nullptr;
    renderCamera = nullptr;
    VxEngineStop();
    VxEngineClose();
    VxEngineTerm();
    ResetGameEvents();  // its pool went with the engine
    MemoryReport();
}

// ---------------------------------------------------------------- main loop

void WaitForScratchpadChannel() {
    if (!(ReadHwReg(D8_CHCR) & D_CHCR_STR)) return;
    // The bit is added to those already set. An idle channel returns above without touching the
    // register.
    WriteHwReg(D_PCR, ReadHwReg(D_PCR) | 0x100);
    while (!ps2::dma::Cpcond0()) {}
}

void SystemFrame() {
    SystemTick();
    Render();
    // A wait follows each close, so the scratchpad channel is idle when the frame returns.
    _vxSkyDMAPacketClose();
    WaitForScratchpadChannel();
    _vxSkyDMAPacketClose();
    WaitForScratchpadChannel();
}

void RunFrame() {
    VXS::CLevelLoader* loader = VXS::CLevelLoader::GetInstance();
    // Level requests are handled before the tick and the drawing, so a request made during a frame
    // takes effect at the start of the next.
    loader->ProcessRequests();
    ++frameCounter;
    SystemFrame();
}

void RequestDemoExit() { VXS::CLevelLoader::GetInstance()->RequestLevel(14); }

namespace {

void ExitDemo(int32_t reason) {
    // The first reason stands: a quit after an idle exit still reports idle.
    if (exitRequested) return;
    exitRequested = 1;
    exitReason = reason;
    RequestDemoExit();
}

}  // namespace

void ExitDemoIdle() { ExitDemo(kExitIdle); }
void ExitDemoTimeOut() { ExitDemo(kExitTimeOut); }
void ExitDemoQuit() { ExitDemo(kExitQuit); }
void ExitDemoEndOfLevel() { ExitDemo(kExitEndOfLevel); }

// ---------------------------------------------------------------- main

int SkyMain(int argc, char** argv) {
    std::printf("In main\n");
    if (argc == 0) FatalError("framework/core/startup/sky/sky", 711, "no arguments for demo disk");

    uint16_t language, aspect, playMode, toInactive, toGamePlay, mediaType, volume;
    uint32_t sector;
    sceDemoStart(argc, argv, &language, &aspect, &playMode, &toInactive, &toGamePlay, &mediaType, &volume,
                 &sector);

    // Must come before RebootIop and LoadModule, which put the base path in front of their paths.
    if (argv) TakeAtFileBasePath(argv[0]);

    sceSifInitRpc(0);
    sceSifInitIopHeap();
    sceCdInit(SCECdINIT);
    sceCdMmode(SCECdMmodeDvd);
    RebootIop("cdrom0:\\IRONVL\\IOPRP270.IMG;1");
    // The reboot clears the I/O processor's state, so the calls made before it to reach the image
    // on the disc have to be made again.
    sceSifInitRpc(0);
    sceSifInitIopHeap();
    sceCdInit(SCECdINIT);
    sceCdMmode(SCECdMmodeDvd);
    sceFsReset();
    // The clock runs before the framework starts because FsOpen stamps each record with the time.
    StartMillisecondClock();

    // SIO2MAN goes before PADMAN and LIBSD before SDRDRV, since the second of each pair builds on
    // the first.
    LoadModule("cdrom0:\\IRONVL\\SIO2MAN.IRX;1");
    LoadModule("cdrom0:\\IRONVL\\PADMAN.IRX;1");
    LoadModule("cdrom0:\\IRONVL\\LIBSD.IRX;1");
    LoadModule("cdrom0:\\IRONVL\\SDRDRV.IRX;1");
    LoadModule("cdrom0:\\IRONVL\\VXA.IRX;1");

    int width = 640, height = 448;
    // A failed start skips the loop and goes straight to the shutdown below, with the exit reason
    // still kExitNone.
    if (FrameworkStart(InstallDiscFileSystemDefault, width, height, 32, kMainVideoFlags, 16, 0, nullptr)) {
        VXS::CLevelLoader::GetInstance()->RequestLevel(0);
        while (!exitFlag) RunFrame();
    }

    StopMillisecondClock();
    _vxSkyDMAStop();
    // The sound core may not be open, for instance after a failed start.
    if (ee::VxaCoreIsOpen()) ee::VxaCoreSuspend();
    sceSifExitCmd();
    std::printf("l8r...\n");
    std::fflush(stdout);
    sceDemoEnd(exitReason);
}
