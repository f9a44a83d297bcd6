// Animation catalogues: loading "ANIM_CAT" resources, the lookups on both
// kinds of image, the use count, and images whose offsets and sizes lie.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "MG/animblend/animtracks.h"
#include "MG/catfile/catfile.h"
#include "MG/error/fatalerror.h"
#include "MG/hooks/hooks.h"
#include "ResourceManager/resource.h"
#include "anim_fixtures.h"
#include "framework_run.h"
#include "ps2/testing/alloc.h"
#include "ps2/testing/log.h"
#include "resource_load.h"
#include "tool/anim/vtanim.h"

namespace animcat_test {
namespace {

using namespace VXS;
using namespace VXS::MG;
using namespace anim_fixtures;

// Animations of distinct durations, their chunks made by the engine.
struct Animations {
    Animations() {
        for (float d : {1.0f, 2.0f, 3.0f}) {
            VtAnimAnimation* a = Slide(d, {0, 0, 0}, {1, 0, 0});
            chunks.push_back(AnimationChunk(a));
            VtAnimAnimationDestroy(a);
        }
    }
    std::vector<Bytes> chunks;
};

const char* kWalkText = "1 0 0\nnode 2 1 r_step 1 30 1\n";

// The animations that lookups read from a full image, which nothing else
// frees.
void DestroyResolved(const char* resource) {
    AnimCatalogue cat;
    if (!cat.Open(resource)) return;
    for (uint32_t i = 0; i < cat.image->entryCount; ++i)
        if (VtAnimAnimation* a = AnimCatEntryAnimation(cat.entries[i])) VtAnimAnimationDestroy(a);
}

// Frees the level's resources when the test body ends, after the handles
// on them.
struct Unloader {
    ~Unloader() {
        FreeAllResources();
        Startup::MG::CleanUpLevel();
    }
};

// The report upper-cases what it prints.
std::string Reported(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return "NOT IN CATFILE: ANIM: " + text;
}

// Runs `body`, which should stop the program; the report's text.
template <typename Body>
std::string StoppedWith(Body body) {
    ps2::testing::StdoutCapture out;
    fatalErrorTestHook = [](int) { throw 1; };
    bool stopped = false;
    try {
        body();
    } catch (int) {
        stopped = true;
    }
    fatalErrorTestHook = nullptr;
    EXPECT_TRUE(stopped);
    return out.Text();
}

TEST(AnimCatResource, ReadsEveryPayloadAcrossGapsInOffsetOrder) {
    WithFramework([] {
        const Unloader unloader;
        Animations made;
        // The second entry's payload comes first in the image, and gaps lie
        // before, between and after the payloads.
        const uint32_t table = 8 + 56 * 3;
        const uint32_t b = table + 5;
        const uint32_t a = b + uint32_t(made.chunks[1].size()) + 17;
        const uint32_t c = a + uint32_t(made.chunks[0].size()) + 1;
        const Bytes image = CatalogueImage({{"RUN.ANM", a, made.chunks[0]},
                                            {"WALK.ANM", b, made.chunks[1]},
                                            {"JUMP.ANM", c, made.chunks[2]}},
                                           c + made.chunks[2].size() + 9);
        ps2::testing::StdoutCapture out;
        auto* block = static_cast<AnimCatHeader*>(LoadBytes("CAT", "ANIM_CAT", Wrapped(image)));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(out.Text(), "") << "nothing left unresolved";
        EXPECT_EQ(block->entryCount, 3u);
        uint32_t size = 1;
        FindResourceByName("CAT", nullptr, nullptr, &size);
        EXPECT_EQ(size, table) << "the block holds the header and table only";

        AnimCatalogue cat;
        ASSERT_TRUE(cat.Open("CAT"));
        const struct {
            const char* name;
            float duration;
        } cases[] = {{"RUN", 1}, {"WALK", 2}, {"JUMP", 3}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(cat.entries[&c - cases].size, 0u) << "resolved";
            VtAnimAnimation* animation = cat.FindAnimation(c.name);
            ASSERT_NE(animation, nullptr);
            EXPECT_FLOAT_EQ(animation->duration, c.duration);
        }
    });
}

TEST(AnimCatalogue, FullImageReadsAnAnimationOnceAndTracksEveryTime) {
    WithFramework([] {
        const Unloader unloader;
        Animations made;
        const Bytes image = CatalogueImage({{"WALK.ANM", 0, made.chunks[1]},
                                            {"WALK.AMF", 0, TextChunk(kWalkText)},
                                            {"WALK.AVF", 0, TextChunk("1 0 0\nn 2 0\n")}});
        ASSERT_NE(LoadBytes("IMG", "TEXT", image), nullptr);
        AnimCatalogue cat;
        ASSERT_TRUE(cat.Open("IMG"));
        EXPECT_NE(cat.entries[0].size, 0u);
        VtAnimAnimation* first = cat.FindAnimation("WALK");
        ASSERT_NE(first, nullptr);
        EXPECT_FLOAT_EQ(first->duration, 2.0f);
        EXPECT_EQ(cat.entries[0].size, 0u) << "the entry reads as resolved";
        EXPECT_EQ(AnimCatEntryAnimation(cat.entries[0]), first);
        EXPECT_EQ(cat.FindAnimation("WALK"), first) << "read once";

        // Tracks are new objects every time, read from the entry's text.
        AnimMessageTrack* m1 = cat.FindMessageTrack("WALK");
        AnimMessageTrack* m2 = cat.FindMessageTrack("WALK");
        ASSERT_NE(m1, nullptr);
        ASSERT_NE(m2, nullptr);
        EXPECT_NE(m1, m2);
        ASSERT_EQ(m1->nodeCount, 1u);
        EXPECT_STREQ(m1->nodes[0].names[0], "r_step");
        VisibilityTrack* v = cat.FindVisibilityTrack("WALK");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->nodeCount, 1);
        delete m1;
        delete m2;
        delete v;
        DestroyResolved("IMG");
    });
}

TEST(AnimCatalogue, NameMatching) {
    WithFramework([] {
        const Unloader unloader;
        Animations made;
        // Durations tell the entries apart.
        const Bytes image = CatalogueImage({{"Hero_Run.anm", 0, made.chunks[0]},
                                            {"V001_Walk.ANM", 0, made.chunks[1]},
                                            {"X001_Other.ANM", 0, made.chunks[2]},
                                            {"V002_Jump.ANM", 0, made.chunks[2]}});
        ASSERT_NE(LoadBytes("IMG", "TEXT", image), nullptr);
        const struct {
            int mode;
            const char* request;
            float duration;  // 0: not found
        } cases[] = {
            {kAnimCatFullName, "HERO_RUN", 1},  // case ignored
            {kAnimCatFullName, "hero_run", 1},
            {kAnimCatFullName, "V001_Walk", 2},
            {kAnimCatFullName, "V001", 0},  // the whole name must match
            {kAnimCatFullName, "Hero_Ru", 0},
            {kAnimCatCode, "Q001", 2},  // characters 1-3 only; the first of equals wins
            {kAnimCatCode, "V001_Anything", 2},
            {kAnimCatCode, "_002", 3},
            {kAnimCatCode, "V003", 0},
            {kAnimCatCode, "xero", 1},
            {kAnimCatCode, "XERO", 0},  // exact, case counts
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.request);
            AnimCatalogue cat;
            ASSERT_TRUE(cat.Open("IMG"));
            cat.compareMode = c.mode;
            if (c.duration > 0) {
                VtAnimAnimation* a = cat.FindAnimation(c.request);
                ASSERT_NE(a, nullptr);
                EXPECT_FLOAT_EQ(a->duration, c.duration);
            } else {
                const std::string report = StoppedWith([&] { cat.FindAnimation(c.request); });
                EXPECT_NE(report.find(Reported(c.request)), std::string::npos) << report;
            }
        }
        DestroyResolved("IMG");
    });
}

TEST(AnimCatalogue, HandlesCountTheirUseOfTheImage) {
    WithFramework([] {
        const Unloader unloader;
        const Bytes image = CatalogueImage({{"A.AMF", 0, TextChunk(kWalkText)}});
        auto* header = static_cast<AnimCatHeader*>(LoadBytes("IMG", "TEXT", image));
        ASSERT_NE(header, nullptr);
        {
            AnimCatalogue one, two, unbound;
            EXPECT_TRUE(one.Open("IMG"));
            EXPECT_TRUE(two.Open("img")) << "resource names ignore case";
            EXPECT_FALSE(unbound.Open("NONE"));
            EXPECT_EQ(unbound.image, nullptr);
            EXPECT_EQ(header->useCount, 2);
        }
        EXPECT_EQ(header->useCount, 0);
    });
}

TEST(AnimCatalogue, MissingTracksAreNullAndSilent) {
    WithFramework([] {
        const Unloader unloader;
        const Bytes image = CatalogueImage({{"WALK.AMF", 0, TextChunk(kWalkText)},
                                            {"BAD.AMF", 0, TextChunk("1 0\n")},
                                            {"BAD.AVF", 0, TextChunk("0 0 0\n")}});
        ASSERT_NE(LoadBytes("IMG", "TEXT", image), nullptr);
        AnimCatalogue cat;
        ASSERT_TRUE(cat.Open("IMG"));
        ps2::testing::StdoutCapture out;
        EXPECT_EQ(cat.FindMessageTrack("RUN"), nullptr);
        EXPECT_EQ(cat.FindVisibilityTrack("WALK"), nullptr);
        EXPECT_EQ(cat.FindMessageTrack("BAD"), nullptr) << "text that does not parse";
        EXPECT_EQ(cat.FindVisibilityTrack("BAD"), nullptr);
        EXPECT_EQ(out.Text(), "");
    });
}

// A track's text ends with its payload even when text follows it in the
// image: a key counted but missing is not taken from the bytes after it.
TEST(AnimCatalogue, TrackTextEndsWithItsPayload) {
    WithFramework([] {
        const Unloader unloader;
        const Bytes cutShort = TextChunk("1 0 0\nfoot 2 1 r_step 1");
        Bytes image = CatalogueImage({{"CUT.AMF", 0, cutShort}, {"WHOLE.AMF", 0, TextChunk(kWalkText)}});
        const std::string after = " 30 1\n";
        image.insert(image.begin() + 8 + 2 * 56 + cutShort.size(), after.begin(), after.end());
        PutLe32(image, 8 + 56 + 48, 8 + 2 * 56 + uint32_t(cutShort.size() + after.size()));
        ASSERT_NE(LoadBytes("IMG", "TEXT", image), nullptr);
        AnimCatalogue cat;
        ASSERT_TRUE(cat.Open("IMG"));
        EXPECT_EQ(cat.FindMessageTrack("CUT"), nullptr);
        AnimMessageTrack* whole = cat.FindMessageTrack("WHOLE");
        ASSERT_NE(whole, nullptr) << "the payload after the gap";
        delete whole;
    });
}

// Images whose table or payloads claim bytes they do not have are refused
// without a read outside them.
TEST(AnimCatalogue, OffsetsAndSizesFromTheFileAreChecked) {
    WithFramework([] {
        const Unloader unloader;
        Animations made;
        const Bytes good = made.chunks[0];
        // In a full image: payloads past its end, inside its table, too
        // short for a chunk header, or written as already resolved.
        const Bytes image = CatalogueImage({{"PAST.ANM", 0, good, int64_t(good.size()) + 1},
                                            {"TABLE.ANM", 8, {}, 40},
                                            {"SHORT.ANM", 400, {}, 4},
                                            {"FAR.ANM", 0x7FFFFFF0u, {}, 0x20},
                                            {"ZERO.ANM", 0x1000, {}, 0},
                                            {"PAST.AVF", 0x7FFFFFF0u, {}, 0x20},
                                            {"PAST.AMF", 500, {}, 0xFFFFFFFFu}},
                                           600);
        ASSERT_NE(LoadBytes("IMG", "TEXT", image), nullptr);
        AnimCatalogue cat;
        ASSERT_TRUE(cat.Open("IMG"));
        for (const char* name : {"PAST", "TABLE", "SHORT", "FAR", "ZERO"}) {
            SCOPED_TRACE(name);
            const std::string report = StoppedWith([&] { cat.FindAnimation(name); });
            EXPECT_NE(report.find(Reported(name)), std::string::npos) << report;
        }
        EXPECT_EQ(cat.FindVisibilityTrack("PAST"), nullptr);
        EXPECT_EQ(cat.FindMessageTrack("PAST"), nullptr);

        // A table longer than the image: the handle is not opened.
        Bytes lying = CatalogueImage({{"A.ANM", 0, good}});
        PutLe32(lying, 4, 1000);
        ASSERT_NE(LoadBytes("LIAR", "TEXT", lying), nullptr);
        AnimCatalogue liar;
        EXPECT_FALSE(liar.Open("LIAR"));

        // A requested name that does not fit the lookup buffer with its
        // extension is not found, whatever the table holds.
        const std::string longName(60, 'A');
        const Bytes named = CatalogueImage({{longName.substr(0, 47), 0, good}});
        ASSERT_NE(LoadBytes("LONG", "TEXT", named), nullptr);
        AnimCatalogue longCat;
        ASSERT_TRUE(longCat.Open("LONG"));
        EXPECT_EQ(longCat.FindMessageTrack(longName.c_str()), nullptr);
        StoppedWith([&] { longCat.FindAnimation(longName.c_str()); });
    });
}

TEST(AnimCatResource, RefusesLyingImagesAndReportsWhatItCannotResolve) {
    WithFramework([] {
        const Unloader unloader;
        Animations made;
        const Bytes good = made.chunks[0];
        {
            // A table that claims a billion entries: refused before any
            // allocation for it.
            Bytes image = CatalogueImage({{"A.ANM", 0, good}});
            PutLe32(image, 4, 1000000000u);
            ps2::testing::LargestAllocation watch;
            EXPECT_EQ(LoadBytes("HUGE", "ANIM_CAT", Wrapped(image)), nullptr);
            EXPECT_LE(watch.Bytes(), 4096u);
        }
        {
            // A stream that ends inside a payload the size covers: refused.
            Bytes cut = Wrapped(CatalogueImage({{"A.ANM", 0, good}}));
            const uint32_t size = uint32_t(cut.size());
            cut.resize(cut.size() - 3);
            VxMemory m{cut.data(), uint32_t(cut.size())};
            VxStream* s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &m);
            AnimCatResource handler;
            EXPECT_EQ(handler.Load("CUT", "ANIM_CAT", nullptr, s, size, nullptr), nullptr);
            VxStreamClose(s, nullptr);
        }
        // Payloads past the image, inside the table and text stay
        // unresolved and are reported; a lookup of them does not read
        // outside the block but finds nothing.
        const Bytes image = CatalogueImage({{"GOOD.ANM", 0, good},
                                            {"PAST.ANM", 0, good, int64_t(good.size()) + 100},
                                            {"TABLE.ANM", 8, {}, 56},
                                            {"WALK.AMF", 0, TextChunk(kWalkText)}});
        ps2::testing::StdoutCapture out;
        ASSERT_NE(LoadBytes("CAT", "ANIM_CAT", Wrapped(image)), nullptr);
        const std::string report = out.Text();
        for (const char* name : {"PAST.ANM", "TABLE.ANM", "WALK.AMF"})
            EXPECT_NE(report.find(std::string("Anim not resolved: ") + name + "\n"), std::string::npos)
                << report;
        EXPECT_EQ(report.find("GOOD.ANM"), std::string::npos);
        AnimCatalogue cat;
        ASSERT_TRUE(cat.Open("CAT"));
        EXPECT_NE(cat.FindAnimation("GOOD"), nullptr);
        EXPECT_EQ(cat.FindMessageTrack("WALK"), nullptr);
        for (const char* name : {"PAST", "TABLE"}) {
            SCOPED_TRACE(name);
            const std::string stop = StoppedWith([&] { cat.FindAnimation(name); });
            EXPECT_NE(stop.find(Reported(name)), std::string::npos) << stop;
        }
    });
}

}  // namespace
}  // namespace animcat_test
