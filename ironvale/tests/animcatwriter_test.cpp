// The animation catalogue writer: the image's header, table and payloads as
// the catalogue's readers find them, and what it refuses to write.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "animcat.h"

namespace animcatwriter_test {

using mklevel::AnimCatFile;
using mklevel::Bytes;

uint32_t U32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// An engine chunk of `body` bytes (value v) under `type`.
Bytes Chunk(uint32_t type, size_t body, uint8_t v) {
    Bytes b;
    for (uint32_t w : {type, uint32_t(body), mklevel::kLibraryStamp})
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(w >> (8 * i)));
    b.insert(b.end(), body, v);
    return b;
}

std::string EntryName(const Bytes& image, uint32_t i) {
    const char* p = reinterpret_cast<const char*>(image.data() + 8 + 56 * i);
    return std::string(p, strnlen(p, 48));
}

// The "ANIM_CAT" loader's walk over an image: from the end of the table,
// the entry whose payload starts at the position is taken whole, else one
// byte is stepped over. The entries it takes, in order.
std::vector<uint32_t> LoaderWalk(const Bytes& image) {
    const uint32_t count = U32(image, 4);
    std::vector<bool> taken(count);
    std::vector<uint32_t> order;
    for (uint64_t t = 8 + 56ull * count; t < image.size();) {
        bool found = false;
        for (uint32_t i = 0; i < count && !found; ++i) {
            if (taken[i] || U32(image, 8 + 56 * i + 48) != t || U32(image, 8 + 56 * i + 52) == 0) continue;
            taken[i] = found = true;
            order.push_back(i);
            t += U32(image, 8 + 56 * i + 52);
        }
        if (!found) ++t;
    }
    return order;
}

TEST(AnimCatalogue, ImageHeaderTableAndPayloads) {
    const std::vector<AnimCatFile> files = {
        {"H003_walk.ANM", Chunk(27, 40, 0xA1), 0},
        {"H003_walk.AMF", mklevel::TrackChunk("1 0 0\nn 5 1 r_step 1 15 1\n"), 6},
        {"prop.AVF", Chunk(3, 9, 0xC3), 1},
    };
    Bytes image;
    std::string error;
    ASSERT_TRUE(mklevel::WriteAnimCatalogue(files, image, error)) << error;
    // Bytes 0-3: unused and the use count, both 0; then the count.
    EXPECT_EQ(U32(image, 0), 0u);
    EXPECT_EQ(U32(image, 4), 3u);
    uint32_t expected = 8 + 3 * 56;
    for (uint32_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        EXPECT_EQ(EntryName(image, i), files[i].name);
        // The name field is NUL-padded to its end.
        for (size_t k = files[i].name.size(); k < 48; ++k) EXPECT_EQ(image[8 + 56 * i + k], 0) << k;
        expected += files[i].gap;
        const uint32_t offset = U32(image, 8 + 56 * i + 48), size = U32(image, 8 + 56 * i + 52);
        EXPECT_EQ(offset, expected);
        EXPECT_EQ(size, files[i].payload.size());
        ASSERT_LE(size_t(offset) + size, image.size());
        EXPECT_TRUE(std::equal(files[i].payload.begin(), files[i].payload.end(), image.begin() + offset));
        // The gap before it is zeros.
        for (uint32_t k = offset - files[i].gap; k < offset; ++k) EXPECT_EQ(image[k], 0);
        expected += size;
    }
    EXPECT_EQ(image.size(), expected);
    // The loader's walk steps over the gaps and takes every payload.
    EXPECT_EQ(LoaderWalk(image), (std::vector<uint32_t>{0, 1, 2}));
}

TEST(AnimCatalogue, TrackTextEndsInsideItsChunk) {
    const Bytes c = mklevel::TrackChunk("2 0 40\n");
    ASSERT_EQ(c.size(), 12u + 8u);
    EXPECT_EQ(U32(c, 0), mklevel::kTrackChunk);
    EXPECT_EQ(U32(c, 4), 8u);
    EXPECT_EQ(U32(c, 8), mklevel::kLibraryStamp);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.data() + 12)), "2 0 40\n");
    EXPECT_EQ(c.back(), 0);
}

TEST(AnimCatalogue, EmptyCatalogue) {
    Bytes image;
    std::string error;
    ASSERT_TRUE(mklevel::WriteAnimCatalogue({}, image, error)) << error;
    EXPECT_EQ(image, Bytes(8, 0));
}

TEST(AnimCatalogue, RefusesWhatAReaderWouldMisread) {
    const Bytes good = Chunk(27, 4, 1);
    const std::string fits(std::string(43, 'a').append(".ANM")), tooLong(std::string(44, 'a').append(".ANM"));
    const std::string inner("A\0B.ANM", 7);
    Bytes shortLength = good;
    shortLength[4] = 3;  // the chunk claims fewer bytes than the payload holds
    struct Case {
        const char* what;
        std::vector<AnimCatFile> files;
        bool ok;
    } const cases[] = {
        {"47 bytes with the extension", {{fits, good}}, true},
        {"48 bytes leave no terminator", {{tooLong, good}}, false},
        {"no extension", {{"H003_walk", good}}, false},
        {"another extension", {{"H003_walk.TXT", good}}, false},
        {"a name twice, in other cases", {{"A.ANM", good}, {"a.anm", good}}, false},
        {"the same name as another kind", {{"A.ANM", good}, {"A.AMF", good}}, true},
        {"a payload shorter than a chunk header", {{"A.ANM", Bytes(11, 0)}}, false},
        {"a payload longer than its chunk", {{"A.ANM", shortLength}}, false},
        {"a name with a NUL inside", {{inner, good}}, false},
    };
    for (const Case& c : cases) {
        Bytes image;
        std::string error;
        EXPECT_EQ(mklevel::WriteAnimCatalogue(c.files, image, error), c.ok) << c.what << ": " << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.what;
        }
    }
}

TEST(AnimCatalogue, ResourceWrapsTheImageAndHoldsAnimationsOnly) {
    const std::vector<AnimCatFile> files = {{"A.ANM", Chunk(27, 8, 1)}, {"B.ANM", Chunk(27, 4, 2), 3}};
    Bytes image, data;
    std::string error;
    ASSERT_TRUE(mklevel::WriteAnimCatalogue(files, image, error)) << error;
    ASSERT_TRUE(mklevel::WriteAnimCatResource(files, data, error)) << error;
    ASSERT_EQ(data.size(), 12 + image.size());
    EXPECT_EQ(U32(data, 0), mklevel::kAnimCatWrapperChunk);
    EXPECT_EQ(U32(data, 4), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), data.begin() + 12));
    // Its loader reads every payload as an animation: a track is refused.
    EXPECT_FALSE(mklevel::WriteAnimCatResource(
        {{"A.ANM", Chunk(27, 8, 1)}, {"A.AMF", mklevel::TrackChunk("")}}, data, error));
    EXPECT_NE(error.find("A.AMF"), std::string::npos) << error;
}

}  // namespace animcatwriter_test
