#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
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
                  {"p", "3", "0", "1", "10", "20", "0", "5", "99"}, -1, DEMO_START_OK, {3, 0, 1, 10, 20, 0, 5}, 99},
        StartCase{"extremes", With(1, "65535"), -1, DEMO_START_OK, {65535, 1, 0, 60, 120, 1, 8}, 123456},
        StartCase{"negative_16", With(7, "-1"), -1, DEMO_START_OK, {2, 1, 0, 60, 120, 1, 65535}, 123456},
        StartCase{"sector_max", With(8, "4294967295"), -1, DEMO_START_OK, {2, 1, 0, 60, 120, 1, 8}, 4294967295u},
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
        ReturnCase{"extra_kept", DemoVector({"2", "1", "0", "60", "120", "1", "8", "123456", "7", "4", "x"}), -1, 5,
                   DemoVector({"2", "1", "0", "60", "120", "1", "8", "123456", "5", "4", "x"})},
        ReturnCase{"nine_filled_up", {"p", "1", "2", "3", "4", "5", "6", "7", "8"}, -1, 2,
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
        WriteFile(root_ + "/bin/prog", "#!/bin/sh\n", 0755);
        WriteFile(root_ + "/bin/noexec", "", 0644);
        fs::create_directories(root_ + "/bin/dir");
    }
    void TearDown() override { ps2::disc::Mount(""); }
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
        {"PS2EXEC sh\n", nullptr, "not found"},       // a system program is not ours
        {"PS2EXEC noexec\n", nullptr, "not found"},
        {"PS2EXEC dir\n", nullptr, "not found"},
        {"PS2EXEC prog\nPS2EXEC prog\n", nullptr, "more than one"},
        {"", nullptr, "no program"},
        {"BOOT prog\n", nullptr, "no program"},
        {std::string("\x7f" "ELF\0\0", 6), nullptr, "not a program descriptor"},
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
    s.starts = 3;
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
    EXPECT_EQ(t.starts, 3);

    setenv("PS2_SESSION_FRAMES_DONE", "12abc", 1);
    EXPECT_FALSE(ps2::session::Load(&t, &error));
    unsetenv("PS2_SESSION_DISC");
    EXPECT_FALSE(ps2::session::Load(&t, &error));
    EXPECT_NE(error.find("ps2run"), std::string::npos);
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

} // namespace
