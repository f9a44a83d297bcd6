// The resource registry with its handlers, the tokenizer and text-file
// resources.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "ResourceManager/resource.h"
#include "error/fatalerror.h"
#include "framework_run.h"
#include "plcore/vxengine.h"
#include "plcore/vxstream.h"
#include "ps2/testing/temp_dir.h"
#include "tokenizer/tokenizer.h"
#include "vxsmsg.h"

namespace resources_test {
namespace {

using namespace VXS;

// Numbers as resources: the type "test/num" reads one byte.
struct NumberHandler : CResourceHandler {
    bool IsHandled(const char* type) override { return type && std::strcmp(type, "test/num") == 0; }
    void* Load(const char*, const char*, const char* searchPath, VxStream* stream, uint32_t size,
               uint32_t* outSize) override {
        // A std::string cannot be assigned from null, so this handler needs a real search path
        // from its caller, if only an empty one.
        lastPath = searchPath;
        lastSize = size;
        auto* v = new uint8_t;
        // Reads one byte however large size is, so a file of 4 bytes gives lastSize 4 but outSize
        // 1. On a short read the byte is freed again and outSize keeps its old value.
        if (VxStreamRead(stream, v, 1) != 1) {
            delete v;
            return nullptr;
        }
        *outSize = 1;
        return v;
    }
    bool UnLoad(const char*, void* data) override {
        // The refusal comes before the delete, so the number stays allocated and a later UnLoad
        // can still free it.
        if (failUnload) return false;
        delete static_cast<uint8_t*>(data);
        return true;
    }
    std::string lastPath;
    uint32_t lastSize = 0;
    bool failUnload = false;
};

// Each body runs with the framework up; whatever it leaves registered goes.
class Registry : public ::testing::Test {
protected:
    // Empties the registry while the framework is still up. A failed ASSERT in body returns from
    // that lambda alone, so the clean-up still runs; an exception leaving body would skip it.
    void Run(const std::function<void()>& body) {
        WithFramework([&] {
            body();
            // FreeUnlockedResources passes over locked resources, so the counts are zeroed first.
            for (ResourceNode* n = FirstResource(); n; n = n->next) n->lockCount = 0;
            FreeUnlockedResources();
        });
    }
    void* Load(const char* name, const char* id, uint8_t value) {
        // The stream reads straight from the parameter, which works because the handler copies the
        // byte to the heap and the stream is closed before this returns.
        VxMemory m{&value, 1};
        VxStream* s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &m);
        void* data = LoadResourceFromStream(name, id, "test/num", s, 1);
        VxStreamClose(s, nullptr);
        return data;
    }
    NumberHandler handler;
};

TEST_F(Registry, LaterResourceWinsIdsExactNamesWithoutCase) {
    Run([&] {
        // Both loads share an id, and the second hides the first rather than replacing it: once
        // the second is freed, the lookup finds the first again.
        void* first = Load("Rock", "ROCK_1", 1);
        void* second = Load("rock", "ROCK_1", 2);
        const char* type = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(FindResourceById("ROCK_1", &type, &size, nullptr), second);
        EXPECT_STREQ(type, "test/num");
        EXPECT_EQ(size, 1u);
        EXPECT_EQ(FindResourceById("rock_1", nullptr, nullptr, nullptr), nullptr);  // same hash, other id
        EXPECT_EQ(StringHash("rock_1"), StringHash("ROCK_1"));
        EXPECT_EQ(FindResourceByName("ROCK", nullptr, nullptr, nullptr), second);
        EXPECT_EQ(FreeResource(second), second);
        EXPECT_EQ(FindResourceById("ROCK_1", nullptr, nullptr, nullptr), first);
        EXPECT_EQ(LoadResourceFromStream("x", "X", "test/none", nullptr, 0), nullptr);  // no handler
    });
}

TEST_F(Registry, LocksCountAndKeepResources) {
    Run([&] {
        void* kept = Load("kept", "K", 1);
        Load("a", "A", 2);
        Load("b", "B", 3);
        // Two locks and one unlock leave a count of 1, still enough for FreeResource to refuse
        // with null. On success it returns the pointer it was given.
        LockResource(kept);
        LockResource(kept);
        UnlockResource(kept);
        EXPECT_EQ(FreeResource(kept), nullptr);  // still locked
        EXPECT_FALSE(FreeUnlockedResources());
        EXPECT_EQ(FirstResource()->data, kept);
        EXPECT_EQ(FirstResource()->next, nullptr);
    });
}

TEST_F(Registry, AFailedUnloadStops) {
    Run([&] {
        void* data = Load("bad", "BAD", 1);
        handler.failUnload = true;
        // The hook turns the fatal stop into an exception, so the test can go on after it.
        fatalErrorTestHook = [](int) { throw 1; };
        EXPECT_THROW(FreeResource(data), int);
        fatalErrorTestHook = nullptr;
        // Must be cleared before Run cleans up: if the number is still registered, another refusal
        // would be fatal with the hook gone.
        handler.failUnload = false;
    });
}

TEST_F(Registry, FilesByPathAndTheirBounds) {
    Run([&] {
        char out[kResourcePathSize];
        // A path with a drive letter gets the host0: prefix, a relative one only has its slashes
        // turned. A path too long for the buffer is refused, not cut.
        ASSERT_TRUE(ResourceFilePath(out, "c:\\art\\rock.dff"));
        EXPECT_STREQ(out, "host0:c:/art/rock.dff");
        ASSERT_TRUE(ResourceFilePath(out, "art\\rock.dff"));
        EXPECT_STREQ(out, "art/rock.dff");
        EXPECT_FALSE(ResourceFilePath(out, std::string(300, 'a').c_str()));

        ps2::testing::TempDir dir;
        dir.Write("n.bin", std::string("\x07xyz", 4));
        const std::string file = (dir.path() / "n.bin").string();
        void* data = LoadResourceFromFile("n", "N", "test/num", file.c_str(), "tex\\ture\\");
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(*static_cast<uint8_t*>(data), 7);
        // The search path has its slashes turned too. One too long for its buffer makes the load
        // return null, as a missing file does.
        EXPECT_EQ(handler.lastPath, "tex/ture/");
        EXPECT_EQ(handler.lastSize, 4u);
        EXPECT_EQ(LoadResourceFromFile("n", "N2", "test/num", (file + "-gone").c_str(), ""), nullptr);
        EXPECT_EQ(LoadResourceFromFile("n", "N3", "test/num", file.c_str(), std::string(300, 'p').c_str()),
                  nullptr);
    });
}

TEST_F(Registry, TextFilesEndWithATerminator) {
    Run([&] {
        // The array has no terminator of its own, so the string comparison below holds only if the
        // loader adds one after the 3 bytes.
        const char text[] = {'a', 'b', 'c'};
        VxMemory m{reinterpret_cast<VxUInt8*>(const_cast<char*>(text)), 3};
        VxStream* s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &m);
        auto* data = static_cast<char*>(LoadResourceFromStream("t", "T", "vxID_TEXTFILE", s, 3));
        VxStreamClose(s, nullptr);
        ASSERT_NE(data, nullptr);
        EXPECT_STREQ(data, "abc");
    });
}

// ---------------------------------------------------------------- tokenizer

using namespace VXS::MG;

TEST(Tokenizer, WordsStringsLinesAndNumbers) {
    char buf[kTokenSize];
    const char* c = "  alpha beta";
    EXPECT_TRUE(ReadWord(c, buf));
    EXPECT_STREQ(buf, "alpha");
    EXPECT_STREQ(c, " beta");

    // Blanks are skipped but a line end is not, so a caller can tell that the line has no more
    // words. SkipToNextLine then passes both line ends, the empty line included.
    c = " \t \r\n\r\nnext";
    EXPECT_FALSE(ReadWord(c, buf));
    EXPECT_EQ(*c, '\r');
    SkipToNextLine(c);
    EXPECT_STREQ(c, "next");

    // ReadString stops on the closing quote and leaves it unread, so the caller has to step over
    // it. An empty string counts as nothing read.
    c = "\"two words\" x";
    EXPECT_TRUE(ReadString(c, buf));
    EXPECT_STREQ(buf, "two words");
    EXPECT_STREQ(c, "\" x");
    c = "\"\"";
    EXPECT_FALSE(ReadString(c, buf));
    // An unclosed quote ends at the text's end.
    c = "\"open";
    EXPECT_TRUE(ReadString(c, buf));
    EXPECT_STREQ(buf, "open");
    EXPECT_EQ(*c, '\0');
    c = "\"to the\nline";
    EXPECT_TRUE(ReadQuoted(c, buf));
    EXPECT_STREQ(buf, "to the");

    float f = 0;
    c = "1.5e2";
    EXPECT_TRUE(ReadFloat(c, &f));
    EXPECT_EQ(f, 150.0f);
    uint16_t u = 0;
    // Too large for 16 bits, so the value wraps: 70000 - 65536 = 4464.
    c = "70000";
    EXPECT_TRUE(ReadUShort(c, &u));
    EXPECT_EQ(u, 4464);
    int i = 42;
    c = "   ";
    // With no number to read, the target keeps its old value, so a caller can preset a default.
    EXPECT_FALSE(ReadInt(c, &i));
    EXPECT_EQ(i, 42);

    // A long word is cut at 126 characters; the rest is the next word.
    const std::string longWord(200, 'w');
    c = longWord.c_str();
    EXPECT_TRUE(ReadWord(c, buf));
    EXPECT_EQ(std::strlen(buf), 126u);
    EXPECT_EQ(std::strlen(c), 74u);
}

TEST(Tokenizer, Helpers) {
    char out[32];
    EXPECT_FALSE(CopyTrimmed("  \t ", out));
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(CopyTrimmed("  a b \n", out));
    EXPECT_STREQ(out, "a b");
    char s[] = "abc\r\n";
    StripLineEnds(s);
    EXPECT_STREQ(s, "abc");
    EXPECT_STREQ(FormatThousands(1000), "1,000");
    EXPECT_STREQ(FormatThousands(999), "999");
    EXPECT_STREQ(FormatThousands(1234567), "1,234,567");
    EXPECT_STREQ(FormatThousands(0), "0");
    EXPECT_STREQ(BaseName("c:dir/file.txt"), "file.txt");
    EXPECT_STREQ(BaseName("a/b\\c.txt"), "c.txt");
    EXPECT_STREQ(BaseName("plain"), "plain");
}

}  // namespace

}  // namespace resources_test
