// The fatal error report: printed once, shown on every pass, never
// returning (tests end it through the test hook).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/fatalerror.h"
#include "ps2/testing/log.h"

namespace {

// A type of its own, so that Report catches the hook's exception and nothing else.
struct EndReport {
    int passes;
};

struct RecordingText : FatalErrorText {
    // Emptying the text on each pass means that it holds the last pass alone, while clears counts
    // the passes.
    void Clear() override { text.clear(), ++clears; }
    void Append(const char* more) override { text += more; }
    void Draw(VxCamera*) override { ++draws; }
    std::string text;
    int clears = 0;
    int draws = 0;
};

class FatalErrorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The report repeats until something stops it. Passes 1 and 2 go through and the throw on
        // pass 3 unwinds out of FatalError.
        fatalErrorTestHook = [](int pass) {
            if (pass == 3) throw EndReport{pass};
        };
    }
    void TearDown() override {
        fatalErrorTestHook = nullptr;
        // The display may still point at a RecordingText local to the finished test.
        fatalErrorDisplay = {};
    }

    // Runs a report until the hook ends it; returns the passes it made.
    template <typename... Args>
    int Report(const char* file, int line, const char* format, Args... args) {
        try {
            FatalError(file, line, format, args...);
        } catch (const EndReport& end) {
            return end.passes;
        }
        // Reached only if FatalError returned, so an expected 3 also proves that it did not.
        return 0;
    }
};

TEST_F(FatalErrorTest, PrintedOnceInCapitalsWithConversions) {
    ps2::testing::StdoutCapture out;
    EXPECT_EQ(Report("framework/core/startup/sky/sky", 711, "No arguments for demo disk %d/%s", 3, "ab"), 3);
    // Three passes but one printed copy. Capitals are applied after the conversions, so the
    // argument ab becomes AB, while the file path keeps its case.
    EXPECT_EQ(out.Text(),
              "FILE: framework/core/startup/sky/sky \nLINE: 711\n NO ARGUMENTS FOR DEMO DISK 3/AB\n");
}

TEST_F(FatalErrorTest, TextToolShowsTheModuleEveryPass) {
    // The module is what follows the last slash; a path without one is shown whole.
    struct Case {
        const char *file, *module;
    } cases[] = {{"source/MG/event/gilevent", "gilevent"}, {"utils", "utils"}};
    for (const Case& c : cases) {
        RecordingText text;
        fatalErrorDisplay.text = &text;
        ps2::testing::StdoutCapture out;
        EXPECT_EQ(Report(c.file, 42, "too many %s", "events"), 3);
        EXPECT_EQ(text.text,
                  std::string("\n\n\n   FILE: ") + c.module + " \n   LINE: 42\n      TOO MANY EVENTS\n");
        EXPECT_EQ(text.clears, 3);
        EXPECT_EQ(text.draws, 0);  // no camera to draw with yet
    }
}

TEST_F(FatalErrorTest, LongMessageIsCutAtTheBuffer) {
    ps2::testing::StdoutCapture out;
    const std::string longText(3000, 'x');
    Report("f", 1, "%s", longText.c_str());
    // Of the 3000 characters 1023 remain, which fits a buffer of 1024 with its terminator. The
    // closing newline survives the cut.
    EXPECT_EQ(out.Text(), "FILE: f \nLINE: 1\n " + std::string(1023, 'X') + "\n");
}

}  // namespace
