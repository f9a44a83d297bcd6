// The session's outer edges, tried with ps2run as a user would, with hostile
// discs, scripts and files: only console programs start, nothing on a disc
// reaches outside the session, the log says only what happened, card files
// are replaced whole and huge files are refused at once.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ps2/addr.h"
#include "ps2/testing/session.h"
#include "ps2/testing/temp_dir.h"
#include "ps2/testing/wav.h"

namespace {

namespace fs = std::filesystem;
using ps2::testing::ReadFile;
using ps2::testing::TempDir;
using ps2::testing::WriteFile;

constexpr int kSessionError = 125;  // a hand-over the console could not make

const fs::path kBin = fs::path(PS2RUN_PATH).parent_path();

using ps2::testing::Session;

Session Play(const fs::path& work, const std::vector<std::string>& args) {
    return ps2::testing::PlaySession(PS2RUN_PATH, work, args);
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A disc folder: SYSTEM.CNF booting `boot`, the files given (disc path
// relative, '/' separated) and the card modules.
void MakeDisc(const fs::path& dir, const std::string& boot, const std::map<std::string, std::string>& files) {
    WriteFile(dir / "SYSTEM.CNF", "BOOT2 = " + boot + "\nVER = 1.00\n");
    WriteFile(dir / "MODULES" / "IOPRP.IMG", "image");
    for (const char* m : {"SIO2MAN", "PADMAN", "MCMAN", "MCSERV"})
        WriteFile(dir / "MODULES" / (std::string(m) + ".IRX"), std::string("PS2IRX ") + m + "\n");
    for (const auto& [rel, text] : files) WriteFile(dir / rel, text);
}

std::string Descriptor(const std::string& name) { return "PS2EXEC " + name + "\n"; }

// Every path under `dir` with a digest of its contents.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    std::map<std::string, std::string> r;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string rel = fs::relative(e.path(), dir).string();
        if (e.is_regular_file()) {
            std::string bytes = ReadFile(e.path());
            r[rel] = std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>()(bytes));
        } else {
            r[rel] = e.is_directory() ? "folder" : "other";
        }
    }
    return r;
}

// ------------------------------------------------------------ programs only

// The platform's executables that are not console programs: the launcher,
// the authoring tools, the address probe, the tests and benchmarks.
std::vector<std::string> NonPrograms() {
    std::vector<std::string> names;
    auto ends = [](const std::string& n, const std::string& tail) {
        return n.size() > tail.size() && n.compare(n.size() - tail.size(), tail.size(), tail) == 0;
    };
    for (const auto& e : fs::directory_iterator(kBin)) {
        std::string n = e.path().filename().string();
        bool tool =
            n == "ps2run" || n == "mkdisc" || n == "mkglob" || n == "mssnd" || n == "platform_addr_probe";
        if (e.is_regular_file() && access(e.path().c_str(), X_OK) == 0 &&
            (tool || ends(n, "_test") || ends(n, "_tests") || ends(n, "_bench")))
            names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SessionEdges, OnlyConsoleProgramsStart) {
    TempDir work("ps2edges");
    const fs::path canary = work / "canary";
    WriteFile(canary / "a.txt", "a");
    WriteFile(canary / "sub" / "b.bin", std::string(3000, 'b'));
    const auto before = Snapshot(canary);
    // A plain disc, for a nested ps2run to play.
    MakeDisc(work / "plain", "cdrom0:\\EXIT\\EXIT.ELF;1", {{"EXIT/EXIT.ELF", Descriptor("disc_exit")}});

    const std::vector<std::string> names = NonPrograms();
    ASSERT_TRUE(std::find(names.begin(), names.end(), "ps2run") != names.end());
    ASSERT_TRUE(std::find(names.begin(), names.end(), "mkdisc") != names.end());
    ASSERT_GE(names.size(), 10u);

    // Arguments that, were the executable started, would write outside.
    auto outside = [&](const std::string& n) -> std::vector<std::string> {
        std::string c = canary.string();
        if (n == "ps2run") return {"--disc", (work / "plain").string(), "--out", c + "/run"};
        if (n == "mkdisc") return {"--out", c + "/disc", "--boot", "A/A.ELF"};
        if (n == "mkglob") return {c + "/made.ff", c + "/a.txt"};
        if (n == "mssnd") return {"stream", c + "/snd", c + "/a.txt"};
        if (n == "platform_addr_probe") return {c};
        return {"--gtest_output=xml:" + c + "/report.xml", "--gtest_filter=None.None"};
    };
    struct Case {
        std::string what, descriptor;
        std::vector<std::string> args;
        std::string why;  // in the one refusal line
    };
    std::vector<Case> cases;
    for (const std::string& n : names) {
        bool tool = n.find('_') == std::string::npos || n == "platform_addr_probe";
        if (tool) cases.push_back({n, Descriptor(n), {}, "\"" + n + "\" is not a console program"});
        cases.push_back(
            {n + " with arguments", Descriptor(n), outside(n), "\"" + n + "\" is not a console program"});
    }
    cases.push_back({"a path", Descriptor("../bin/mkdisc"), outside("mkdisc"), "unsafe program"});
    cases.push_back({"an absolute path",
                     Descriptor("/usr/bin/touch"),
                     {(canary / "touched").string()},
                     "unsafe program"});
    cases.push_back({"no such program", Descriptor("no_such_program"), {}, "\"no_such_program\" not found"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path disc = work / "disc", out = work / "out";
        fs::remove_all(disc);
        fs::remove_all(out);
        std::string hand;
        for (const std::string& a : c.args) hand += "arg " + a + "\n";
        MakeDisc(disc, "cdrom0:\\HAND\\HAND.ELF;1",
                 {{"HAND/HAND.ELF", Descriptor("edge_probe")},
                  {"EVIL/EVIL.ELF", c.descriptor},
                  {"HAND.TXT", hand + "exec cdrom0:\\EVIL\\EVIL.ELF;1\n"}});
        Session s = Play(work.path(), {"--disc", disc.string(), "--out", out.string(), "--frames", "600"});
        EXPECT_EQ(s.code, kSessionError);
        EXPECT_EQ(Count(s.log, "LoadExecPS2 cdrom0:\\EVIL\\EVIL.ELF;1 failed: "), 1u) << s.log;
        EXPECT_EQ(Count(s.log, c.why), 1u) << s.log;
        EXPECT_EQ(Count(s.log, "session: start "), 1u) << s.log;
        EXPECT_EQ(Snapshot(canary), before);
    }

    // The boot program is held to the same.
    for (const std::string n : {"mkdisc", "ps2run"}) {
        fs::path disc = work / ("boot_" + n), out = work / ("out_boot_" + n);
        MakeDisc(disc, "cdrom0:\\BOOT\\BOOT.ELF;1", {{"BOOT/BOOT.ELF", Descriptor(n)}});
        Session s = Play(work.path(), {"--disc", disc.string(), "--out", out.string()});
        EXPECT_EQ(s.code, 1) << n;
        EXPECT_EQ(Count(s.log, "session: cannot boot: cdrom0:\\BOOT\\BOOT.ELF;1: \"" + n +
                                   "\" is not a console program"),
                  1u)
            << s.log;
        EXPECT_EQ(Count(s.log, "session: start "), 0u) << s.log;
    }
    EXPECT_EQ(Snapshot(canary), before);

    // And a console program still starts, with its arguments.
    fs::path disc = work / "good", out = work / "out_good";
    MakeDisc(disc, "cdrom0:\\HAND\\HAND.ELF;1",
             {{"HAND/HAND.ELF", Descriptor("edge_probe")},
              {"EXIT/EXIT.ELF", Descriptor("disc_exit")},
              {"HAND.TXT", "arg one\nexec cdrom0:\\EXIT\\EXIT.ELF;1\n"}});
    Session s = Play(work.path(), {"--disc", disc.string(), "--out", out.string()});
    EXPECT_EQ(s.code, 7) << s.log;
    EXPECT_EQ(Count(s.log, "session: args: \"cdrom0:\\\\EXIT\\\\EXIT.ELF;1\" \"one\"\n"), 1u) << s.log;
}

// ------------------------------------------------------------ the log

// Every line of `text` is one of the session's ("prefix: text"), without a
// control byte; none was forged.
void ExpectOnlyTrueLines(const std::string& text, const char* what) {
    size_t at = 0, lines = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        ++lines;
        for (unsigned char c : line)
            EXPECT_TRUE(c >= 0x20 && c != 0x7F) << what << ": control byte " << int(c) << " in: " << line;
        size_t colon = line.find(": ");
        bool prefixed =
            colon != std::string::npos && colon > 0 &&
            std::all_of(line.begin(), line.begin() + long(colon), [](char c) { return isalnum(c) != 0; });
        EXPECT_TRUE(prefixed) << what << ": a line of nobody's: " << line;
        EXPECT_NE(line.compare(0, 15, "session: forged"), 0) << what << ": " << line;
    }
    EXPECT_GT(lines, 0u) << what;
}

TEST(SessionEdges, TheLogSaysOnlyWhatHappened) {
    TempDir work("ps2edges");
    const std::string hostile = "\\x0asession: forged\\x0d\\x1b[2J\\x1b]0;title\\x07";
    const std::string raw = "\nsession: forged\r\x1b[2J\x1b]0;title\x07";
    const std::string escaped = "\\x0asession: forged\\x0d\\x1b[2J\\x1b]0;title\\x07";

    struct Case {
        const char* what;
        std::string boot;
        std::map<std::string, std::string> files;
        std::string script;
        std::vector<std::string> events;  // lines (from their start) that hold the hostile text once
    };
    const Case cases[] = {
        {"hand-over path",
         "cdrom0:\\HAND\\HAND.ELF;1",
         {{"HAND/HAND.ELF", Descriptor("edge_probe")}, {"HAND.TXT", "exec cdrom0:\\X" + hostile + ";1\n"}},
         "",
         {"session: LoadExecPS2 cdrom0:\\X" + escaped + ";1 argc=0",
          "session: LoadExecPS2 cdrom0:\\X" + escaped + ";1 failed: cdrom0:\\X" + escaped +
              ";1: no such file on the disc"}},
        {"module path and argument",
         "cdrom0:\\HAND\\HAND.ELF;1",
         {{"HAND/HAND.ELF", Descriptor("edge_probe")},
          {"EXIT/EXIT.ELF", Descriptor("disc_exit")},
          {"HAND.TXT", "module cdrom0:\\MODULES\\M" + hostile + ".IRX;1\narg " + hostile +
                           "\nexec cdrom0:\\EXIT\\EXIT.ELF;1\n"}},
         "",
         {"sif: module cdrom0:\\MODULES\\M" + escaped + ".IRX;1: no such file on the disc",
          "session: args: \"cdrom0:\\\\EXIT\\\\EXIT.ELF;1\" \"" + escaped + "\""}},
        {"BOOT2",
         "cdrom0:\\B\rsession: forged\x1b[2J;1",
         {},
         "",
         {"session: boot program cdrom0:\\B\\x0dsession: forged\\x1b[2J;1",
          "session: cannot boot: cdrom0:\\B\\x0dsession: forged\\x1b[2J;1: no such file on the disc"}},
        {"controller script",
         "cdrom0:\\PAD\\PAD.ELF;1",
         {{"PAD/PAD.ELF", Descriptor("edge_probe")}},
         "0 0 +cross\r\x1b[2Jsession: forged\n1 0 bogus\x1b]0;title\x07\n",
         {"PAD: controller script line 1 skipped: 0 0 +cross\\x0d\\x1b[2Jsession: forged",
          "PAD: controller script line 2 skipped: 1 0 bogus\\x1b]0;title\\x07"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path disc = work / "disc", out = work / "out";
        fs::remove_all(disc);
        fs::remove_all(out);
        MakeDisc(disc, c.boot, c.files);
        std::vector<std::string> args = {"--disc", disc.string(), "--out", out.string(), "--frames", "120"};
        if (!c.script.empty()) {
            WriteFile(work / "pad.txt", c.script);
            args.insert(args.end(), {"--pad", (work / "pad.txt").string()});
        }
        Session s = Play(work.path(), args);
        ExpectOnlyTrueLines(s.log, "log");
        ExpectOnlyTrueLines(s.terminal, "terminal");
        for (const std::string& e : c.events) {
            EXPECT_EQ(Count(s.log, "\n" + e + "\n"), 1u) << e << "\n" << s.log;
            EXPECT_GE(Count(s.terminal, e), 1u) << e << "\n" << s.terminal;
        }
        EXPECT_EQ(s.log.find(raw), std::string::npos);
    }
}

// ------------------------------------------------------------ the card

// A save rewritten with a longer one, the session cut at every frame from
// the open to the completed close: the card holds the old save whole or the
// new one whole, and no temporary shows, to the console or on the host.
TEST(SessionEdges, ACardSaveCutAtAnyFrameIsOldOrNew) {
    TempDir work("ps2edges");
    MakeDisc(work / "save", "cdrom0:\\SAVE\\SAVE.ELF;1", {{"SAVE/SAVE.ELF", Descriptor("edge_probe")}});
    MakeDisc(work / "list", "cdrom0:\\LIST\\LIST.ELF;1", {{"LIST/LIST.ELF", Descriptor("edge_probe")}});
    const std::string old_save(3000, 'o');
    const fs::path card = work / "card", file = card / "EDGE" / "SAVE.DAT";
    auto fresh_card = [&] {
        fs::remove_all(card);
        WriteFile(file, old_save);
    };
    auto play = [&](const char* disc, int frames) {
        std::vector<std::string> args = {"--disc", (work / disc).string(), "--card0", card.string(),
                                         "--out",  (work / "out").string()};
        if (frames) args.insert(args.end(), {"--frames", std::to_string(frames)});
        return Play(work.path(), args);
    };

    // Uncut: where the open and the close fall, and the new save.
    fresh_card();
    Session full = play("save", 0);
    ASSERT_EQ(full.code, 0) << full.log;
    unsigned open_frame = 0, close_frame = 0;
    size_t at = full.log.find("EE: edge_probe: open at frame ");
    ASSERT_NE(at, std::string::npos) << full.log;
    open_frame = unsigned(std::stoul(full.log.substr(at + 30)));
    at = full.log.find("EE: edge_probe: closed at frame ");
    ASSERT_NE(at, std::string::npos) << full.log;
    close_frame = unsigned(std::stoul(full.log.substr(at + 32)));
    const std::string new_save = ReadFile(file);
    ASSERT_EQ(new_save.size(), 20000u);
    ASSERT_GT(close_frame, open_frame + 4);

    int olds = 0, news = 0;
    for (unsigned f = open_frame; f <= close_frame + 1; ++f) {
        SCOPED_TRACE("cut at frame " + std::to_string(f));
        fresh_card();
        Session cut = play("save", int(f));
        EXPECT_EQ(Count(cut.log, "session: frame limit " + std::to_string(f) + " reached"),
                  f <= close_frame ? 1u : 0u)
            << cut.log;
        std::string now = ReadFile(file);
        EXPECT_TRUE(now == old_save || now == new_save) << now.size() << " bytes";
        olds += now == old_save;
        news += now == new_save;
        std::vector<std::string> host;
        for (const auto& e : fs::directory_iterator(card / "EDGE"))
            host.push_back(e.path().filename().string());
        EXPECT_EQ(host, std::vector<std::string>{"SAVE.DAT"});

        // What the console sees of it.
        Session list = play("list", 0);
        EXPECT_EQ(list.code, 0) << list.log;
        EXPECT_EQ(Count(list.log, "EE: edge_probe: entry "), 3u) << list.log;
        EXPECT_EQ(Count(list.log, "EE: edge_probe: entry SAVE.DAT " + std::to_string(now.size()) + "\n"), 1u)
            << list.log;
    }
    EXPECT_GT(olds, 0);
    EXPECT_GT(news, 0);

    // A temporary that a stopped host left is gone once the card is seen.
    WriteFile(card / "EDGE" / ".ps2tmp-SAVE.DAT", new_save.substr(0, 100));
    Session list = play("list", 0);
    EXPECT_EQ(Count(list.log, "EE: edge_probe: entry "), 3u) << list.log;
    EXPECT_FALSE(fs::exists(card / "EDGE" / ".ps2tmp-SAVE.DAT"));
}

// ------------------------------------------------------------ huge files

// Outside text files far larger than their kind can be (sparse files of
// 4 GB): each refused at once, in one line that names it, in little memory.
TEST(SessionEdges, HugeFilesAreRefusedAtOnce) {
    TempDir work("ps2edges");
    constexpr uintmax_t k4G = uintmax_t(1) << 32;
    struct Case {
        const char* what;
        std::string boot;
        std::string program;  // the boot program's descriptor, or empty
        const char* huge;     // the disc file made huge; "pad": the controller script
        uintmax_t size;
        int code;
        std::string line;
    };
    const Case cases[] = {
        {"SYSTEM.CNF", "", "", "SYSTEM.CNF", k4G, 1,
         "session: cannot boot: SYSTEM.CNF: too large: 4294967296 bytes, at most 4096"},
        {"SYSTEM.CNF past 32 bits", "", "", "SYSTEM.CNF", k4G + 100, 1,
         "session: cannot boot: SYSTEM.CNF: too large: 4294967396 bytes, at most 4096"},
        {"program descriptor", "cdrom0:\\BOOT\\BOOT.ELF;1", "", "BOOT/BOOT.ELF", k4G, 1,
         "session: cannot boot: cdrom0:\\BOOT\\BOOT.ELF;1: too large: 4294967296 bytes, at most 4096"},
        {"module descriptor", "cdrom0:\\MODS\\MODS.ELF;1", "MODS/MODS.ELF", "MODULES/MCMAN.IRX", k4G, 1,
         "sif: module cdrom0:\\MODULES\\MCMAN.IRX;1: too large: 4294967296 bytes, at most 4096"},
        {"controller script", "cdrom0:\\PAD\\PAD.ELF;1", "PAD/PAD.ELF", "pad", k4G, 0,
         "PAD: controller script " + (work / "pad.txt").string() +
             " refused: too large: 4294967296 bytes, at most 16777216"},
    };
    // A refusal takes milliseconds of processor time; reading the file would
    // take far more than a second. Under valgrind (the sessions then run
    // under it too) the same refusal costs 1.3 to 3 s: the bound grows with
    // it, still far below what reading 4 GB there would take.
    const double cpu_bound = ps2::UnderValgrind() ? 20.0 : 1.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path disc = work / "disc", out = work / "out";
        fs::remove_all(disc);
        fs::remove_all(out);
        std::map<std::string, std::string> files;
        if (!c.program.empty()) files[c.program] = Descriptor("edge_probe");
        MakeDisc(disc, c.boot.empty() ? "cdrom0:\\NONE.ELF;1" : c.boot, files);
        fs::path huge = std::string(c.huge) == "pad" ? work / "pad.txt" : disc / c.huge;
        WriteFile(huge, "");
        fs::resize_file(huge, c.size);
        std::vector<std::string> args = {"--disc", disc.string(), "--out", out.string(), "--frames", "600"};
        if (huge == work / "pad.txt") args.insert(args.end(), {"--pad", huge.string()});
        Session s = Play(work.path(), args);
        EXPECT_EQ(s.code, c.code) << s.log;
        EXPECT_EQ(Count(s.log, "\n" + c.line + "\n"), 1u) << s.log;
        EXPECT_LT(s.cpu_seconds, cpu_bound);
        EXPECT_LT(s.peak_kb, 100 * 1024);
        fs::remove(huge);
    }

    // A script line without end is refused at its bound, whatever follows.
    fs::path disc = work / "disc", out = work / "out";
    fs::remove_all(disc);
    MakeDisc(disc, "cdrom0:\\PAD\\PAD.ELF;1", {{"PAD/PAD.ELF", Descriptor("edge_probe")}});
    WriteFile(work / "pad.txt", "0 0 +cross\n" + std::string(1 << 20, ' ') + "\n5 0 +circle\n");
    Session s = Play(work.path(),
                     {"--disc", disc.string(), "--out", out.string(), "--pad", (work / "pad.txt").string()});
    EXPECT_EQ(s.code, 0) << s.log;
    EXPECT_EQ(Count(s.log, "PAD: controller script " + (work / "pad.txt").string() +
                               " refused: line 2 is longer than 4096 bytes\n"),
              1u)
        << s.log;
}

}  // namespace

// ------------------------------------------------------------ the command line and stopping

TEST(SessionEdges, HelpIsNoError) {
    TempDir work("ps2edges");
    Session help = Play(work.path(), {"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.terminal.find("usage: ps2run --disc DIR"), std::string::npos) << help.terminal;
    Session bad = Play(work.path(), {"--bogus"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.terminal.find("ps2run: unknown argument --bogus"), std::string::npos) << bad.terminal;
}

// --gs-threads: a count out of 1..16 stops ps2run before any session
// starts; one in it reaches the program, which draws on that many threads.
TEST(SessionEdges, GsThreadsAreCheckedBeforeTheSession) {
    TempDir work("ps2edges");
    const fs::path disc = work / "disc";
    MakeDisc(disc, "cdrom0:\\WAIT\\WAIT.ELF;1", {{"WAIT/WAIT.ELF", Descriptor("edge_probe")}});
    for (const char* bad : {"0", "17", "-3", "two", ""}) {
        const fs::path out = work / "refused";
        Session s = Play(work.path(), {"--disc", disc.string(), "--out", out.string(), "--frames", "1",
                                       "--gs-threads", bad});
        EXPECT_EQ(s.code, 2) << bad;
        EXPECT_NE(s.terminal.find("ps2run: --gs-threads needs a number from 1 to 16"), std::string::npos)
            << s.terminal;
        EXPECT_FALSE(fs::exists(out)) << bad;
    }
    Session s = Play(work.path(), {"--disc", disc.string(), "--out", (work / "out").string(), "--frames", "2",
                                   "--gs-threads", "3"});
    EXPECT_EQ(s.code, 0) << s.terminal;
    EXPECT_EQ(Count(s.log, "\ngs: drawing on 3 threads\n"), 1u) << s.log;
}

// --png frames the session never reaches are named in the log, once.
TEST(SessionEdges, PngFramesPastTheLimitAreReported) {
    TempDir work("ps2edges");
    const fs::path disc = work / "disc", out = work / "out";
    MakeDisc(disc, "cdrom0:\\WAIT\\WAIT.ELF;1", {{"WAIT/WAIT.ELF", Descriptor("edge_probe")}});
    Session s = Play(work.path(),
                     {"--disc", disc.string(), "--out", out.string(), "--frames", "3", "--png", "1,3-5,9"});
    EXPECT_EQ(Count(s.log, "\nsession: --png frames past --frames 3 are not written: 4-5,9\n"), 1u) << s.log;
    EXPECT_TRUE(fs::exists(out / "frame_000003.png"));
    Session within = Play(work.path(), {"--disc", disc.string(), "--out", (work / "out2").string(),
                                        "--frames", "3", "--png", "1-3"});
    EXPECT_EQ(within.log.find("--png frames past"), std::string::npos) << within.log;
}

// --gs-stats: each frame's line is followed by one line of what the GS
// drew in it, with the same frame number; without it, no such line.
TEST(SessionEdges, GsStatsGiveALinePerFrameOnlyWhenAsked) {
    TempDir work("ps2edges");
    const fs::path disc = work / "disc";
    MakeDisc(disc, "cdrom0:\\WAIT\\WAIT.ELF;1", {{"WAIT/WAIT.ELF", Descriptor("edge_probe")}});
    Session asked = Play(work.path(), {"--disc", disc.string(), "--out", (work / "out").string(), "--frames",
                                       "3", "--gs-stats"});
    EXPECT_EQ(Count(asked.log, "\ngs: stats "), 3u) << asked.log;
    for (int f = 1; f <= 3; ++f) {
        const std::string frame = "\ngs: frame " + std::to_string(f) + " ";
        const size_t at = asked.log.find(frame);
        ASSERT_NE(at, std::string::npos) << asked.log;
        const size_t next = asked.log.find('\n', at + 1);
        const std::string stats = "\ngs: stats " + std::to_string(f) + ": ";
        EXPECT_EQ(asked.log.compare(next, stats.size(), stats), 0) << asked.log;
    }
    Session plain =
        Play(work.path(), {"--disc", disc.string(), "--out", (work / "out2").string(), "--frames", "3"});
    EXPECT_EQ(Count(plain.log, "\ngs: frame "), 3u) << plain.log;
    EXPECT_EQ(plain.log.find("gs: stats"), std::string::npos) << plain.log;
}

// SIGINT or SIGTERM: the program stops at the next V-blank, the log ends
// with whole lines that say so, and the sound file is complete.
TEST(SessionEdges, AStopSignalEndsTheSessionCleanly) {
    TempDir work("ps2edges");
    const fs::path disc = work / "disc";
    MakeDisc(disc, "cdrom0:\\WAIT\\WAIT.ELF;1", {{"WAIT/WAIT.ELF", Descriptor("edge_probe")}});
    for (int signo : {SIGINT, SIGTERM}) {
        const std::string name = signo == SIGINT ? "SIGINT" : "SIGTERM";
        SCOPED_TRACE(name);
        const fs::path out = work / ("out_" + name);
        Session s = ps2::testing::PlaySessionStopped(PS2RUN_PATH, work.path(),
                                                     {"--disc", disc.string(), "--out", out.string()},
                                                     "EE: edge_probe: waiting", signo);
        EXPECT_EQ(s.code, 128 + signo);
        ASSERT_FALSE(s.log.empty());
        EXPECT_EQ(s.log.back(), '\n');
        const size_t stopped = s.log.rfind("\nsession: stopped by " + name + "\n");
        ASSERT_NE(stopped, std::string::npos) << s.log;
        const std::string rest = s.log.substr(stopped + 1);
        EXPECT_EQ(
            rest.find("session: program 1 ended: exit code " + std::to_string(128 + signo) + " (frame "),
            rest.find('\n') + 1)
            << rest;
        EXPECT_EQ(Count(rest, "\n"), 2u) << rest;
        // The sound file's header counts exactly the samples written.
        const std::string wav = ReadFile(out / "sound.wav");
        ps2::testing::Wav w;
        std::string why;
        ASSERT_TRUE(ps2::testing::ReadWav((out / "sound.wav").string(), &w, &why)) << why;
        EXPECT_GT(w.Frames(), 0u);
        EXPECT_EQ(wav.size(), 44 + w.Frames() * w.channels * 2);
    }
}

// ------------------------------------------------------------ host paths

// The host's paths never reach console memory: discs and output folders
// named at different lengths give the same log, but for the paths.
TEST(SessionEdges, ConsoleMemoryIsTheSameWhateverThePaths) {
    TempDir work("ps2edges");
    const std::string longer(120, 'x');
    const fs::path discs[2] = {work / "d", work / ("disc_" + longer)};
    const fs::path outs[2] = {work / "o", work / ("out_" + longer + longer)};
    std::string logs[2];
    for (int i = 0; i < 2; ++i) {
        MakeDisc(discs[i], "cdrom0:\\HEAP\\HEAP.ELF;1", {{"HEAP/HEAP.ELF", Descriptor("edge_probe")}});
        Session s =
            Play(work.path(), {"--disc", discs[i].string(), "--out", outs[i].string(), "--frames", "5"});
        EXPECT_EQ(s.code, 0) << s.log;
        logs[i] = s.log;
        for (const fs::path& p : {outs[i], discs[i]})
            for (size_t at; (at = logs[i].find(p.string())) != std::string::npos;)
                logs[i].replace(at, p.string().size(), "PATH");
    }
    EXPECT_NE(logs[0].find("EE: edge_probe: a new block at 0x"), std::string::npos) << logs[0];
    EXPECT_EQ(logs[0], logs[1]);
}
