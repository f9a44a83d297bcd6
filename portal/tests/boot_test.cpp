// The menu's start-up: the start kind and demo-disc values from the
// arguments, the environment and its paths, the IOP boot with the module
// table, and the thread wrapper.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot.h"
#include "ps2/kernel.h"
#include "ps2/testing.h"
#include "ps2/testing/disc.h"
#include "ps2/testing/log.h"

namespace boot_test {
namespace {

// Checks how the program derives its boot state from an argument vector, then runs the boot steps
// inside OnEE and inspects the printed text, the log and gBootEnv. Tests build their arguments
// with Argv, which owns the strings and hands out pointers into them, so it must outlive whatever
// holds its argv(). ReadStartKind gets a local BootEnv, while the path and boot tests go through
// the global gBootEnv and reset it first. The module table is checked three ways: by the paths of
// its first and last entries, by a walk to its null name, and by a real load.
struct Argv {
    std::vector<std::string> text;
    std::vector<char*> ptrs;
    // Pointers are taken only once text has its final size. A copied Argv would still point into
    // the original's strings.
    explicit Argv(std::vector<std::string> t) : text(std::move(t)) {
        for (auto& s : text) ptrs.push_back(s.data());
    }
    int argc() const { return int(ptrs.size()); }
    // No null pointer follows the last argument, so a reader must stop at argc.
    char** argv() { return ptrs.data(); }
};

// What a demo hands back: PORTAL's path, its own, then the ten values.
std::vector<std::string> ReturnVector(int elements) {
    std::vector<std::string> all = {"cdrom0:\\PORTAL\\PORTAL.ELF;1",
                                    "cdrom0:\\DEMOB\\DEMOB.ELF;1",
                                    "1",
                                    "2",
                                    "3",
                                    "60",
                                    "120",
                                    "1",
                                    "80",
                                    "0",
                                    "3",
                                    "7"};
    // Cuts the list from the end: 5 elements keep both paths and "1", "2", "3", which become
    // language, aspect and playmode.
    all.resize(size_t(elements));
    return all;
}

TEST(StartKind, FirstStartOrReturnByArgumentCount) {
    // Media counts only for a first start, where 0 gives mediatype 1 and 1 gives 0. The 5-argument
    // return has media 0 yet expects mediatype 0, because element 7 is absent; with 8 arguments
    // that element supplies the 1.
    struct Case {
        int argc;
        int media;
        int firstTime;
        uint16_t language, aspect, playmode, mediatype, curApp;
    };
    // 4 or fewer: a first start, mediatype from the media. 5 to 11: a
    // return whose missing values are 0 (nothing is read past the vector's
    // end). 12: everything a demo hands back.
    const Case cases[] = {
        {1, 0, 1, 0, 0, 0, 1, 0},  {4, 0, 1, 0, 0, 0, 1, 0}, {4, 1, 1, 0, 0, 0, 0, 0},
        {5, 0, 0, 1, 2, 3, 0, 0},  {8, 0, 0, 1, 2, 3, 1, 0}, {11, 0, 0, 1, 2, 3, 1, 0},
        {12, 0, 0, 1, 2, 3, 1, 7},
    };
    for (const Case& c : cases) {
        Argv args(ReturnVector(c.argc));
        BootEnv env;
        // A value no case expects, so a CurApp left unwritten shows up as a failure.
        env.CurApp = 99;
        ReadStartKind(args.argc(), args.argv(), c.media, &env);
        SCOPED_TRACE(c.argc);
        EXPECT_EQ(env.firstTime, c.firstTime);
        EXPECT_EQ(env.language, c.language);
        EXPECT_EQ(env.aspect, c.aspect);
        EXPECT_EQ(env.playmode, c.playmode);
        EXPECT_EQ(env.mediatype, c.mediatype);
        EXPECT_EQ(env.CurApp, c.curApp);
    }
}

TEST(Environment, DiscOrDevelopmentPaths) {
    struct Case {
        const char* self;
        int discload;
        int devMode;
        const char* menuFf;
        const char* firstModule;
        const char* streamModule;
    };
    const Case cases[] = {
        {"cdrom0:\\PORTAL\\PORTAL.ELF;1", 0, 0, "cdrom0:\\PORTAL\\DATA\\MENU.FF;1",
         "cdrom0:\\PORTAL\\MODULES\\SIO2MAN.IRX;1", "cdrom0:\\PORTAL\\MODULES\\STREAM.IRX;1"},
        // Started from the host with "host0:discload" present: disc mode.
        {"host0:portal.elf", 1, 0, "cdrom0:\\PORTAL\\DATA\\MENU.FF;1",
         "cdrom0:\\PORTAL\\MODULES\\SIO2MAN.IRX;1", "cdrom0:\\PORTAL\\MODULES\\STREAM.IRX;1"},
        {"host0:portal.elf", 0, 1, "host0:data/menu.ff", "host0:/usr/local/sce/iop/modules/sio2man.irx",
         "host0:/home/portal/iop/modules/stream.irx"},
    };
    // The global is shared with other tests. Restoring it also drops the argv pointer into the
    // last loop's destroyed Argv.
    BootEnv saved = gBootEnv;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.self);
        Argv args({c.self});
        gBootEnv = BootEnv{};
        gBootEnv.argc = 1;
        gBootEnv.argv = args.argv();
        gBootEnv.discloadSeen = c.discload;
        ChooseEnvironment(&gBootEnv);
        EXPECT_EQ(gBootEnv.devMode, c.devMode);
        // MakeDataPath and ModulePath take no environment argument, so ChooseEnvironment has to
        // run first for each case.
        EXPECT_STREQ(MakeDataPath("data/menu.ff"), c.menuFf);
        EXPECT_STREQ(ModulePath(kMenuModules[0]), c.firstModule);
        EXPECT_STREQ(ModulePath(kMenuModules[7]), c.streamModule);
    }
    gBootEnv = saved;
}

TEST(ModuleTable, EightModulesInLoadOrderStreamFromTheSecondFolder) {
    const char* names[] = {"sio2man.irx", "mcman.irx",  "mcserv.irx",  "padman.irx",
                           "libsd.irx",   "sdrdrv.irx", "cdvdstm.irx", "stream.irx"};
    int n = 0;
    for (const ModuleEntry* m = kMenuModules; m->name; ++m, ++n) {
        // ASSERT stops the test before names[8] would be read if the table grows; the count after
        // the loop catches a shorter one.
        ASSERT_LT(n, 8);
        EXPECT_STREQ(m->name, names[n]);
        EXPECT_EQ(m->useAltDir, n == 7 ? 1u : 0u);
        EXPECT_EQ(m->argCount, 0u);
    }
    EXPECT_EQ(n, 8);
}

// The disc holds every module but CDVDSTM: the boot reboots the IOP, tries
// the missing one 10 times with one error line, and goes on to the rest.
class BootDisc : public ps2::testing::DiscSuite {
protected:
    static void SetUpTestSuite() {
        MakeDisc();
        Write("PORTAL/MODULES/IOPRP270.IMG", "i");
        for (const char* m : {"SIO2MAN", "MCMAN", "MCSERV", "PADMAN", "LIBSD", "SDRDRV", "STREAM"})
            Write(std::string("PORTAL/MODULES/") + m + ".IRX", std::string("PS2IRX ") + m + "\n");
        // Mounting comes last because the disc's files are laid out at that moment.
        MountDisc();
    }
};

TEST_F(BootDisc, AModuleThatNeverLoadsCostsTenAttemptsAndOneLine) {
    ps2::testing::LogCapture log;
    ps2::testing::StdoutCapture out;
    ps2::testing::OnEE([] {
        // Static because gBootEnv keeps pointing at these arguments after the lambda returns.
        static Argv args({"cdrom0:\\PORTAL\\PORTAL.ELF;1"});
        gBootEnv = BootEnv{};
        gBootEnv.argc = args.argc();
        gBootEnv.argv = args.argv();
        BootIop(kMenuModules, 0, kIopImage);
    });
    const std::string& text = out.Text();
    EXPECT_NE(text.find("code end = "), std::string::npos);
    EXPECT_NE(text.find("assuming disc env\n"), std::string::npos);
    EXPECT_NE(text.find("cdvdstm.irx - cdrom0:\\PORTAL\\MODULES\\CDVDSTM.IRX;1\n"), std::string::npos);
    EXPECT_EQ(
        out.Count("ERROR loading module 'cdrom0:\\PORTAL\\MODULES\\CDVDSTM.IRX;1' - retry count exceeded\n"),
        1u);
    // Eight table entries less the absent one. STREAM follows CDVDSTM in the table, so its own
    // line below proves the loop went on.
    EXPECT_EQ(out.Count(" loaded\n"), 7u);
    EXPECT_NE(text.find("module cdrom0:\\PORTAL\\MODULES\\STREAM.IRX;1 loaded\n"), std::string::npos);
    EXPECT_TRUE(log.Has("IOP reboot with cdrom0:\\PORTAL\\MODULES\\IOPRP270.IMG;1"));
    std::string logged = log.Text();
    size_t attempts = 0;
    // Stepping one character past each match keeps find from returning the same one forever.
    for (size_t at = 0;
         (at = logged.find("module cdrom0:\\PORTAL\\MODULES\\CDVDSTM.IRX;1:", at)) != std::string::npos; ++at)
        ++attempts;
    EXPECT_EQ(attempts, size_t(kModuleAttempts));
    EXPECT_EQ(gBootEnv.devMode, 0);
    EXPECT_EQ(gBootEnv.firstTime, 1);
    EXPECT_EQ(gBootEnv.mediatype, 1);
}

// The memory report prints the end of the image and three probes, each
// freed again.
TEST(MemoryReport, ThreeProbesAfterTheImageEnd) {
    ps2::testing::StdoutCapture out;
    ps2::testing::OnEE([] { MemoryReport(); });
    const std::string& text = out.Text();
    // rfind limited to position 0 matches only at the very start of the text.
    EXPECT_EQ(text.rfind("code end = ", 0), 0u);
    EXPECT_EQ(out.Count("\n["), 3u);
    EXPECT_NE(text.find(":00000001]\n"), std::string::npos);
}

int gThreadRuns = 0;
void CountRun(void*) { ++gThreadRuns; }

TEST(ThreadWrapper, StartsAtOnceAndFreesItsStack) {
    ps2::testing::OnEE([] {
        gThreadRuns = 0;
        // Puts the calling thread at the new thread's priority, so the two share one ready queue.
        ChangeThreadPriority(0, 16);
        auto* t = new Thread(CountRun, 8 * 1024, 16);
        EXPECT_GE(t->Id(), 0);
        // Moves the caller behind the new thread in that queue, letting CountRun finish before the
        // counter is read.
        RotateThreadReadyQueue(16);
        EXPECT_EQ(gThreadRuns, 1);
        delete t;
    });
}

}  // namespace

}  // namespace boot_test
