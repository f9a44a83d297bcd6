#include <gtest/gtest.h>
#include <elf.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ps2/console.h"
#include "ps2/demo.h"
#include "ps2/disc.h"
#include "ps2/kernel.h"
#include "ps2/session.h"
#include "ps2/testing/log.h"
#include "ps2/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// An argument vector built from strings; a null entry where asked.
struct Vec {
    std::vector<std::string> text;
    std::vector<char*> ptrs;
    explicit Vec(std::vector<std::string> t, int null_at = -1) : text(std::move(t)) {
        for (size_t i = 0; i < text.size(); ++i) ptrs.push_back(int(i) == null_at ? nullptr : text[i].data());
        ptrs.push_back(nullptr);
    }
    int argc() const { return int(text.size()); }
    char** argv() { return ptrs.data(); }
};

std::vector<std::string> DemoVector(std::vector<std::string> values) {
    values.insert(values.begin(), "cdrom0:\\DEMO\\DEMO.ELF;1");
    return values;
}

const std::vector<std::string> kTen = {"2", "1", "0", "60", "120", "1", "8", "123456", "7", "4"};

// ------------------------------------------------------------ sceDemoStart

struct StartCase {
    const char* name;
    std::vector<std::string> argv;
    int null_at;
    int result;
    uint16_t v16[7];
    uint32_t sector;
    friend void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }
};

class DemoStartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(DemoStartTest, ParsesOrRefusesWithoutWriting) {
    const StartCase& c = GetParam();
    Vec v(c.argv, c.null_at);
    constexpr uint16_t kUntouched = 0xBEEF;
    uint16_t o[7];
    for (auto& x : o) x = kUntouched;
    uint32_t sector = 0xDEADBEEF;
    int r = sceDemoStart(v.argc(), v.argv(), &o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &sector);
    EXPECT_EQ(r, c.result);
    if (c.result == DEMO_START_OK) {
        for (int i = 0; i < 7; ++i) EXPECT_EQ(o[i], c.v16[i]) << "value " << i;
        EXPECT_EQ(sector, c.sector);
    } else {
        for (int i = 0; i < 7; ++i) EXPECT_EQ(o[i], kUntouched) << "value " << i;
        EXPECT_EQ(sector, 0xDEADBEEFu);
    }
}

std::vector<std::string> With(int index, const std::string& value) {
    auto v = DemoVector(kTen);
    v[size_t(index)] = value;
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, DemoStartTest,
    ::testing::Values(
        StartCase{"full", DemoVector(kTen), -1, DEMO_START_OK, {2, 1, 0, 60, 120, 1, 8}, 123456},
        StartCase{"nine_entries",
                  {"p", "3", "0", "1", "10", "20", "0", "5", "99"},
                  -1,
                  DEMO_START_OK,
                  {3, 0, 1, 10, 20, 0, 5},
                  99},
        StartCase{"extremes", With(1, "65535"), -1, DEMO_START_OK, {65535, 1, 0, 60, 120, 1, 8}, 123456},
        StartCase{"negative_16", With(7, "-1"), -1, DEMO_START_OK, {2, 1, 0, 60, 120, 1, 65535}, 123456},
        StartCase{
            "sector_max", With(8, "4294967295"), -1, DEMO_START_OK, {2, 1, 0, 60, 120, 1, 8}, 4294967295u},
        StartCase{"eight_entries", {"p", "1", "2", "3", "4", "5", "6", "7"}, -1, DEMO_START_TOO_FEW, {}, 0},
        StartCase{"path_only", {"cdrom0:\\PORTAL\\PORTAL.ELF;1"}, -1, DEMO_START_TOO_FEW, {}, 0},
        StartCase{"empty", {}, -1, DEMO_START_TOO_FEW, {}, 0},
        StartCase{"word", With(2, "wide"), -1, DEMO_START_BAD_VALUE, {}, 0},
        StartCase{"empty_value", With(3, ""), -1, DEMO_START_BAD_VALUE, {}, 0},
        StartCase{"trailing_text", With(4, "12x"), -1, DEMO_START_BAD_VALUE, {}, 0},
        StartCase{"space", With(5, " 12"), -1, DEMO_START_BAD_VALUE, {}, 0},
        StartCase{"over_16_bits", With(6, "65536"), -1, DEMO_START_BAD_VALUE, {}, 0},
        StartCase{"under_16_bits", With(1, "-32769"), -1, DEMO_START_BAD_VALUE, {}, 0},
        StartCase{"over_32_bits", With(8, "4294967296"), -1, DEMO_START_BAD_VALUE, {}, 0},
        StartCase{"huge", With(8, "99999999999999999999999"), -1, DEMO_START_BAD_VALUE, {}, 0},
        StartCase{"null_value", DemoVector(kTen), 5, DEMO_START_BAD_VALUE, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DemoStart, NullVectorAndNullOutputs) {
    uint16_t x = 7;
    EXPECT_EQ(sceDemoStart(11, nullptr, &x, &x, &x, &x, &x, &x, &x, nullptr), DEMO_START_TOO_FEW);
    EXPECT_EQ(x, 7);
    Vec v(DemoVector(kTen));
    uint32_t sector = 0;
    EXPECT_EQ(sceDemoStart(v.argc(), v.argv(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           &sector),
              DEMO_START_OK);
    EXPECT_EQ(sector, 123456u);
}

// ------------------------------------------------------------ sceDemoEnd's vector

struct ReturnCase {
    const char* name;
    std::vector<std::string> argv;
    int null_at;
    int reason;
    std::vector<std::string> expected;
    friend void PrintTo(const ReturnCase& c, std::ostream* os) { *os << c.name; }
};

class ReturnVectorTest : public ::testing::TestWithParam<ReturnCase> {};

TEST_P(ReturnVectorTest, PutsReasonIntoExitWhy) {
    const ReturnCase& c = GetParam();
    Vec v(c.argv, c.null_at);
    EXPECT_EQ(ps2::demo::ReturnVector(v.argc(), v.argv(), c.reason), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, ReturnVectorTest,
    ::testing::Values(
        ReturnCase{"full", DemoVector(kTen), -1, 3,
                   DemoVector({"2", "1", "0", "60", "120", "1", "8", "123456", "3", "4"})},
        ReturnCase{"longer_reason", DemoVector(kTen), -1, 12345,
                   DemoVector({"2", "1", "0", "60", "120", "1", "8", "123456", "12345", "4"})},
        ReturnCase{"negative_reason", DemoVector(kTen), -1, -1,
                   DemoVector({"2", "1", "0", "60", "120", "1", "8", "123456", "-1", "4"})},
        ReturnCase{"extra_kept", DemoVector({"2", "1", "0", "60", "120", "1", "8", "123456", "7", "4", "x"}),
                   -1, 5, DemoVector({"2", "1", "0", "60", "120", "1", "8", "123456", "5", "4", "x"})},
        ReturnCase{"nine_filled_up",
                   {"p", "1", "2", "3", "4", "5", "6", "7", "8"},
                   -1,
                   2,
                   {"p", "1", "2", "3", "4", "5", "6", "7", "8", "2", "0"}},
        ReturnCase{"nothing", {}, -1, 4, {"", "0", "0", "0", "0", "0", "0", "0", "0", "4", "0"}},
        ReturnCase{"null_entry", DemoVector(kTen), 2, 3,
                   DemoVector({"2", "", "0", "60", "120", "1", "8", "123456", "3", "4"})}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ program descriptors

// A disc folder and a folder of executables, both temporary.
class ProgramFixture : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = dir_.path().string();
        fs::create_directories(root_ + "/disc/DEMO");
        fs::create_directories(root_ + "/bin");
        fs::create_symlink(CONSOLE_PROGRAM_PATH, root_ + "/bin/prog");
        WriteFile(root_ + "/bin/script", "#!/bin/sh\n", 0755);
        fs::create_symlink(fs::read_symlink("/proc/self/exe"), root_ + "/bin/tool");  // ours, not a program
        WriteFile(root_ + "/bin/noexec", "", 0644);
        fs::create_directories(root_ + "/bin/dir");
    }
    void TearDown() override { ps2::disc::Mount(""); }
    static std::string ReadHost(const std::string& path, size_t n) {
        std::string r(n, '\0');
        std::ifstream in(path, std::ios::binary);
        in.read(r.data(), std::streamsize(n));
        r.resize(size_t(in.gcount()));
        return r;
    }
    static void WriteFile(const std::string& path, const std::string& text, int mode = 0644) {
        std::ofstream(path, std::ios::binary) << text;
        chmod(path.c_str(), mode_t(mode));
    }
    // Writes the descriptor DEMO/DEMO.ELF and resolves it.
    bool Resolve(const std::string& descriptor, std::string* exe, std::string* error,
                 const std::string& path = "cdrom0:\\DEMO\\DEMO.ELF;1") {
        WriteFile(root_ + "/disc/DEMO/DEMO.ELF", descriptor);
        EXPECT_TRUE(ps2::disc::Mount(root_ + "/disc"));
        return ps2::session::ResolveProgram(path, root_ + "/bin", exe, error);
    }
    ps2::testing::TempDir dir_{"ps2_session_test"};
    std::string root_;
};

// SYSTEM.CNF: the first BOOT2 line names the boot program, blanks and
// carriage returns trimmed; an empty one names none.
TEST(SystemCnf, TheFirstBootLineNamesTheProgram) {
    struct Case {
        const char* text;
        const char* path;  // null: refused
    };
    const Case cases[] = {
        {"BOOT2 = cdrom0:\\PORTAL\\PORTAL.ELF;1\nVER = 1.00\nVMODE = NTSC\n",
         "cdrom0:\\PORTAL\\PORTAL.ELF;1"},
        {"VER = 1.00\r\n \tBOOT2=cdrom0:\\A.ELF;1 \r\n", "cdrom0:\\A.ELF;1"},
        {"BOOT2 = a\nBOOT2 = b\n", "a"},
        {"BOOT2 = a = b", "a = b"},
        {"BOOT = x\nBOOT22 = y\n", nullptr},
        {"BOOT2\n", nullptr},
        {"BOOT2 = \r\nBOOT2 = b\n", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        std::string path = "unchanged", error;
        const bool found = ps2::session::ParseSystemCnf(c.text, &path, &error);
        EXPECT_EQ(found, c.path != nullptr) << c.text;
        EXPECT_EQ(path, c.path ? c.path : "unchanged") << c.text;
        if (!found) {
            EXPECT_EQ(error, "SYSTEM.CNF has no BOOT2 line") << c.text;
        }
    }
}

TEST_F(ProgramFixture, DescriptorNamesAProgramBesideUs) {
    std::string exe, error;
    ASSERT_TRUE(Resolve("# sample\n\nPS2EXEC prog\r\n", &exe, &error)) << error;
    EXPECT_EQ(exe, root_ + "/bin/prog");
    ASSERT_TRUE(Resolve("PS2EXEC prog", &exe, &error, "CDROM0:/demo/demo.elf")) << error;
}

TEST_F(ProgramFixture, RefusesWhatIsNotABareNameOfOurs) {
    struct Case {
        std::string descriptor;
        const char* path;
        const char* why;
    };
    const Case cases[] = {
        {"PS2EXEC ../x\n", nullptr, "unsafe"},
        {"PS2EXEC /bin/sh\n", nullptr, "unsafe"},
        {"PS2EXEC bin/prog\n", nullptr, "unsafe"},
        {"PS2EXEC .\n", nullptr, "unsafe"},
        {"PS2EXEC prog;sh\n", nullptr, "unsafe"},
        {"PS2EXEC prog sh\n", nullptr, "unsafe"},
        {"PS2EXEC -x\n", nullptr, "unsafe"},
        {"PS2EXEC\n", nullptr, "unsafe"},
        {"PS2EXEC sh\n", nullptr, "not found"},  // a system program is not ours
        {"PS2EXEC script\n", nullptr, "\"script\" is not a console program"},
        {"PS2EXEC tool\n", nullptr, "\"tool\" is not a console program"},
        {"PS2EXEC noexec\n", nullptr, "not found"},
        {"PS2EXEC dir\n", nullptr, "not found"},
        {"PS2EXEC prog\nPS2EXEC prog\n", nullptr, "more than one"},
        {"", nullptr, "no program"},
        {"BOOT prog\n", nullptr, "no program"},
        {std::string("\x7f"
                     "ELF\0\0",
                     6),
         nullptr, "not a program descriptor"},
        {"PS2EXEC prog\n" + std::string(4096, '#'), nullptr, "too large: 4109 bytes, at most 4096"},
        {"PS2EXEC prog\n", "cdrom0:\\DEMO\\NONE.ELF;1", "no such file"},
        {"PS2EXEC prog\n", "cdrom0:\\..\\disc\\DEMO\\DEMO.ELF;1", "no such file"},
        {"PS2EXEC prog\n", "host0:DEMO\\DEMO.ELF", "not a disc path"},
        {"PS2EXEC prog\n", "DEMO\\DEMO.ELF", "not a disc path"},
    };
    for (const Case& c : cases) {
        std::string exe = "unchanged", error;
        const std::string& text = c.descriptor;
        EXPECT_FALSE(Resolve(text, &exe, &error, c.path ? c.path : "cdrom0:\\DEMO\\DEMO.ELF;1"))
            << "descriptor \"" << text << "\"";
        EXPECT_NE(error.find(c.why), std::string::npos) << "descriptor \"" << text << "\": " << error;
        EXPECT_EQ(exe, "unchanged");
    }
}

// ELF files that are not console programs, however they are cut or forged;
// and the smallest one that carries the mark.
TEST_F(ProgramFixture, TheProgramMarkIsReadWithinTheFile) {
    using ps2::session::IsConsoleProgram;
    const std::string real = ReadHost(CONSOLE_PROGRAM_PATH, 0x300);
    ASSERT_TRUE(IsConsoleProgram(CONSOLE_PROGRAM_PATH));
    // A minimal ELF: header, one note segment, the notes.
    auto elf = [](std::string notes, uint64_t phnum = 1, uint64_t filesz = ~0ull, uint64_t align = 4) {
        Elf64_Ehdr eh{};
        memcpy(eh.e_ident, ELFMAG, SELFMAG);
        eh.e_ident[EI_CLASS] = ELFCLASS64;
        eh.e_ident[EI_DATA] = ELFDATA2LSB;
        eh.e_type = ET_EXEC;
        eh.e_phoff = sizeof eh;
        eh.e_phentsize = sizeof(Elf64_Phdr);
        eh.e_phnum = uint16_t(phnum);
        Elf64_Phdr ph{};
        ph.p_type = PT_NOTE;
        ph.p_offset = sizeof eh + sizeof ph;
        ph.p_filesz = filesz == ~0ull ? notes.size() : filesz;
        ph.p_align = align;
        return std::string(reinterpret_cast<char*>(&eh), sizeof eh) +
               std::string(reinterpret_cast<char*>(&ph), sizeof ph) + notes;
    };
    auto note = [](uint32_t namesz, uint32_t descsz, uint32_t type, std::string body) {
        uint32_t h[3] = {namesz, descsz, type};
        return std::string(reinterpret_cast<char*>(h), sizeof h) + body;
    };
    const std::string name(ps2::session::kProgramNoteName, 4), desc(ps2::session::kProgramNoteDesc, 16);
    const uint32_t type = ps2::session::kProgramNoteType;
    const std::string mark = note(4, 16, type, name + desc);
    struct Case {
        const char* what;
        std::string bytes;
        bool program;
    };
    const Case cases[] = {
        {"the smallest program", elf(mark), true},
        {"after another note",
         elf(note(4, 5, 1, "GNU" + std::string(1, '\0') + "abcde" + std::string(3, '\0')) + mark), true},
        {"in an 8-aligned segment", elf(note(4, 8, 1, "GNU" + std::string(9, '\0')) + mark, 1, ~0ull, 8),
         true},
        {"cut before the header's end", real.substr(0, 40), false},
        {"cut before its notes", real, false},
        {"segment past the file's end", elf(mark, 1, 4096), false},
        {"too many headers", elf(mark, 65535), false},
        {"name size overflowing", elf(note(0xFFFFFFFF, 16, type, name + desc)), false},
        {"text size overflowing", elf(note(4, 0xFFFFFFF0, type, name + desc)), false},
        {"another type", elf(note(4, 16, type + 1, name + desc)), false},
        {"another text", elf(note(4, 16, type, name + std::string("console progrom", 16))), false},
        {"text cut short", elf(mark.substr(0, mark.size() - 4)), false},
        {"no ELF", "PS2 console program", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        WriteFile(root_ + "/bin/forged", c.bytes, 0755);
        EXPECT_EQ(IsConsoleProgram(root_ + "/bin/forged"), c.program) << c.what;
    }
    EXPECT_FALSE(IsConsoleProgram(root_ + "/bin/dir"));
    EXPECT_FALSE(IsConsoleProgram(root_ + "/bin/none"));
}

TEST_F(ProgramFixture, LoadExecPS2OfAMissingProgramStopsTheConsole) {
    ASSERT_TRUE(ps2::disc::Mount(root_ + "/disc"));
    ps2::SetLogToTerminal(false);
    bool returned = false;
    int r = ps2::RunConsole({}, [&] {
        LoadExecPS2("cdrom0:\\NOPE\\NOPE.ELF;1", 0, nullptr);
        returned = true;
        return 0;
    });
    ps2::SetLogToTerminal(true);
    EXPECT_EQ(r, ps2::session::kSessionError);
    EXPECT_FALSE(returned);
}

// ------------------------------------------------------------ session and output

TEST(SessionSettings, TravelThroughTheEnvironment) {
    ps2::session::Settings s;
    s.disc = "/d";
    s.card0 = "/c0";
    s.out = "/o";
    s.frame_limit = 600;
    s.frames_done = 42;
    s.time_done = 1234567890123ull;
    s.realtime = true;
    s.gs_stats = true;
    s.starts = 3;
    s.window = 7;
    s.mix_input = true;
    ps2::session::Store(s);
    ps2::session::Settings t;
    std::string error;
    ASSERT_TRUE(ps2::session::Load(&t, &error)) << error;
    EXPECT_EQ(t.disc, "/d");
    EXPECT_EQ(t.card0, "/c0");
    EXPECT_EQ(t.card1, "");
    EXPECT_EQ(t.pad, "");
    EXPECT_EQ(t.frame_limit, 600u);
    EXPECT_EQ(t.frames_done, 42u);
    EXPECT_EQ(t.time_done, 1234567890123ull);
    EXPECT_TRUE(t.realtime);
    EXPECT_TRUE(t.gs_stats);
    EXPECT_EQ(t.starts, 3);
    EXPECT_EQ(t.window, 7);
    EXPECT_TRUE(t.mix_input);
    // Headless: no window socket travels on.
    s.window = -1;
    s.mix_input = false;
    ps2::session::Store(s);
    ASSERT_TRUE(ps2::session::Load(&t, &error)) << error;
    EXPECT_EQ(t.window, -1);
    EXPECT_FALSE(t.mix_input);

    setenv("PS2_SESSION_FRAMES_DONE", "12abc", 1);
    EXPECT_FALSE(ps2::session::Load(&t, &error));
    unsetenv("PS2_SESSION_DISC");
    EXPECT_FALSE(ps2::session::Load(&t, &error));
    EXPECT_NE(error.find("ps2run"), std::string::npos);
}

// The GS's thread count: --gs-threads takes 1 to 16 and nothing else; the
// count reaches the next program through PS2_SESSION_GS_THREADS, whose
// absence (or 0) is one thread and which is refused past the bound.
TEST(SessionSettings, GsThreadsAreBoundedAndTravelOn) {
    struct Case {
        const char* text;
        int threads;  // 0: refused
    };
    const Case options[] = {{"1", 1},
                            {"4", 4},
                            {"16", 16},
                            {"0004", 4},
                            {"0", 0},
                            {"17", 0},
                            {"-1", 0},
                            {"", 0},
                            {"4x", 0},
                            {" 4", 0},
                            {"+4", 0},
                            {"1e1", 0},
                            {"18446744073709551617", 0}};
    for (const Case& c : options) {
        int n = -7;
        EXPECT_EQ(ps2::session::ParseGsThreads(c.text, &n), c.threads != 0) << '"' << c.text << '"';
        EXPECT_EQ(n, c.threads ? c.threads : -7) << '"' << c.text << '"';
    }

    ps2::session::Settings s;
    s.disc = "/d";
    s.out = "/o";
    ps2::session::Settings t;
    std::string error;
    for (int threads : {1, 2, ps2::session::kMaxGsThreads}) {
        s.gs_threads = threads;
        ps2::session::Store(s);
        t.gs_threads = -1;
        ASSERT_TRUE(ps2::session::Load(&t, &error)) << error;
        EXPECT_EQ(t.gs_threads, threads);
    }

    const Case environment[] = {{"", 1},   {"0", 1},   {"1", 1},
                                {"3", 3},  {"16", 16}, {"17", 0},
                                {"4x", 0}, {"-2", 0},  {"99999999999999999999999", 0}};
    for (const Case& c : environment) {
        setenv("PS2_SESSION_GS_THREADS", c.text, 1);
        t.gs_threads = -1;
        error.clear();
        EXPECT_EQ(ps2::session::Load(&t, &error), c.threads != 0) << '"' << c.text << '"';
        if (c.threads)
            EXPECT_EQ(t.gs_threads, c.threads) << '"' << c.text << '"';
        else
            EXPECT_FALSE(error.empty()) << '"' << c.text << '"';
    }
    unsetenv("PS2_SESSION_GS_THREADS");
    unsetenv("PS2_SESSION_DISC");
    unsetenv("PS2_SESSION_OUT");
}

// What reaches the log or the terminal: control bytes and bytes that are
// not UTF-8 escaped, everything else as it was.
TEST(LogText, EscapesWhatCouldSteerTheTerminal) {
    const std::pair<std::string, std::string> cases[] = {
        {"cdrom0:\\A\\B.ELF;1", "cdrom0:\\A\\B.ELF;1"},
        {"a\nsession: x", "a\\x0asession: x"},
        {"\r\t\x1b[2J\x07", "\\x0d\t\\x1b[2J\\x07"},
        {"\x7f", "\\x7f"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\xc2\x9b"
         "2J",
         "\\xc2\\x9b2J"},          // CSI in its UTF-8 form
        {"\xc2\xa0", "\xc2\xa0"},  // the first code point after the C1 block
        {"\x9b"
         "2J",
         "\\x9b2J"},                                   // CSI as a lone byte
        {"\xe2\x82", "\\xe2\\x82"},                    // cut short
        {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
        {"\xff", "\\xff"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ps2::LogText(in), out) << out;

    ps2::testing::LogCapture log;
    ps2::LogLine("session", "one\nsession: two\n");
    ps2::Logf("EE", "%s", "three\r\x1b[2J");
    EXPECT_EQ(log.Text(), "session: one\\x0asession: two\nEE: three\\x0d\\x1b[2J\n");
}

TEST(DebugOutput, CutsIntoPrefixedLines) {
    ps2::testing::LogCapture log;
    using ps2::Cpu;
    ps2::session::DebugOutput(Cpu::EE, "hel", 3);
    ps2::session::DebugOutput(Cpu::IOP, "module loaded\n", 14);
    ps2::session::DebugOutput(Cpu::EE, "lo\nwor", 6);
    ps2::session::DebugOutput(Cpu::EE, "ld\n\n", 4);
    ps2::session::DebugOutput(Cpu::EE, "tail", 4);
    ps2::session::FlushDebugOutput();
    EXPECT_EQ(log.Text(), "IOP: module loaded\nEE: hello\nEE: world\nEE: \nEE: tail\n");
}

}  // namespace
