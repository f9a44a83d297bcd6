// The MPEG library and the IPU: movies made by the test with libavcodec's
// encoder, played through the program-side calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ps2/testing/disc.h"
#include "ps2/testing/movie.h"
#include "ps2/testing/movie_player.h"
#include "base/align.h"
#include "ps2/cdst.h"
#include "ps2/console.h"
#include "ps2/ipu.h"
#include "ps2/mpeg.h"
#include "ps2/sif.h"
#include "ps2/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace movietest;
using namespace ps2::testing::movie;
using ps2::testing::RunOnEE;

constexpr int kW = 96, kH = 64, kFrames = 14;
// 6 x 4 = 24 macroblocks of 16 x 16 pixels. This is both the buffer size the picture calls need
// and the value they return for a decoded picture.
constexpr int kMbs = (kW / 16) * (kH / 16);
constexpr size_t kAudio = 30'000;

// Encoded on the first call and then shared by the tests, so callers must not change it.
const std::vector<uint8_t>& Movie() {
    static const std::vector<uint8_t> m = MakeMovie(kW, kH, kFrames, kAudio);
    return m;
}

// All that a test needs from a run, copied out of the player because the player exists only inside
// the console run.
struct Played {
    std::vector<std::vector<sceIpuRGB32>> pictures;
    std::vector<int> results;  // of every sceMpegGetPicture
    std::vector<std::string> errors;
    std::vector<uint8_t> audio;
    int width = 0, height = 0, refused = 0, ref_empty_at_end = 0, background = 0;
    ps2::Tick end_time = 0;
};

// Plays to the end (or an error) with a picture buffer of `mbcount`.
Played Play(Player::Source src, size_t ring = 409'600, int mbcount = kMbs, int reset_after = -1,
            Player::Source again = nullptr, bool chain = false) {
    Played out;
    EXPECT_EQ(RunOnEE([&] {
                  ASSERT_EQ(sceMpegInit(), 0);
                  auto p = std::make_unique<Player>(src, ring);
                  p->chain = chain;
                  ASSERT_TRUE(p->Create());
                  // Static because the callback below is a lambda without captures, which may
                  // still use static variables. It is set to 0 on each call, as Play runs many
                  // times in one process.
                  static int background;
                  background = 0;
                  sceMpegAddCallback(
                      &p->mp, sceMpegCbBackground,
                      [](sceMpeg*, sceMpegCbData*, void*) { return ++background; }, nullptr);
                  // At least one element, so that data() is a real pointer even for a count of 0.
                  // One buffer serves all pictures, and each finished picture is copied out of it.
                  std::vector<sceIpuRGB32> pic(size_t(std::max(mbcount, 1)));
                  // The guard ends a decoder that never reaches its end. Such a run has 1000
                  // results, which the test for bad streams checks against.
                  for (int guard = 0; guard < 1000 && !sceMpegIsEnd(&p->mp); ++guard) {
                      int r = sceMpegGetPicture(&p->mp, pic.data(), mbcount);
                      // Every result is kept, the last one included: positive is a picture's
                      // macroblock count, 0 comes with the end, and a negative one is an error
                      // that stops the loop.
                      out.results.push_back(r);
                      if (r < 0) break;
                      if (r > 0) out.pictures.push_back(pic);
                      // The default of -1 never equals a size, so a plain run does not come in
                      // here.
                      if (int(out.pictures.size()) == reset_after) {
                          // Start over, as a looping player does.
                          ASSERT_EQ(sceMpegReset(&p->mp), 0);
                          // After a reset no decoded picture may be left that a new one could
                          // refer to.
                          ASSERT_EQ(sceMpegIsRefBuffEmpty(&p->mp), 1);
                          auto q = std::make_unique<Player>(again, ring);
                          q->mp = p->mp;
                          sceMpegDelete(&p->mp);
                          ASSERT_TRUE(q->Create());
                          // Replaces the old player only after its handle has been deleted, since
                          // this assignment destroys it.
                          p = std::move(q);
                          // Lets the restart happen once. Without it, a call that adds no picture
                          // would leave the count at the same value and restart again.
                          reset_after = -1;
                      }
                  }
                  out.width = p->mp.width;
                  out.height = p->mp.height;
                  out.errors = p->errors;
                  out.audio = p->audio;
                  out.refused = p->refused;
                  // Has to be asked before the delete below, which ends the handle's use.
                  out.ref_empty_at_end = sceMpegIsRefBuffEmpty(&p->mp);
                  EXPECT_EQ(sceMpegDelete(&p->mp), 0);
                  out.end_time = ps2::Now();
                  out.background = background;
              }),
              0);
    return out;
}

// The picture is an array of macroblocks, row by row, each with its own 16 x 16 pixels. For (70,
// 40) that is macroblock 2 * 6 + 4 = 16 and in it row 8, column 6. The row length comes from kW,
// so this fits only pictures 6 macroblocks wide.
uint32_t Pixel(const std::vector<sceIpuRGB32>& pic, int x, int y) {
    return pic[size_t((y / 16) * (kW / 16) + x / 16)].c[y % 16][x % 16];
}

// Red is in the lowest byte, then green and blue. These may differ by the tolerance because the
// encoding loses detail; the top byte, alpha, must be exactly 0x80.
void ExpectColour(uint32_t px, int r, int g, int b, int tol) {
    EXPECT_NEAR(int(px & 0xFF), r, tol);
    EXPECT_NEAR(int(px >> 8 & 0xFF), g, tol);
    EXPECT_NEAR(int(px >> 16 & 0xFF), b, tol);
    EXPECT_EQ(px >> 24, 0x80u);
}

// Spreads video luma, 16 to 235, over the full range 0 to 255, as the decoder's colour conversion
// does. 16 gives 0, 235 gives 255, and 126 gives 110 * 255 / 219 + 0.5 = 128.58, cut to 128.
// Values outside the range are clamped.
int Grey(int luma) { return std::clamp(int((luma - 16) * 255.0 / 219.0 + 0.5), 0, 255); }

// Expects `frames` pictures and then the end. The ASSERT on the count protects the indexing below,
// and errors.front() is evaluated only if that check fails, when there is an error to show.
void ExpectMovie(const Played& p, int frames) {
    ASSERT_EQ(int(p.pictures.size()), frames);
    EXPECT_TRUE(p.errors.empty()) << p.errors.front();
    EXPECT_EQ(p.results.back(), 0);  // the end after the last picture
    EXPECT_EQ(p.width, kW);
    EXPECT_EQ(p.height, kH);
    for (int i = 0; i < frames; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p.results[size_t(i)], kMbs);
        const int n = i % kFrames;  // display order, also across B pictures
        // Pixel (8, 8) lies in a red area that is the same in every picture. The other two show a
        // grey that depends on the picture's number, so a lost or swapped picture is noticed.
        ExpectColour(Pixel(p.pictures[size_t(i)], 8, 8), 255, 0, 0, 8);
        ExpectColour(Pixel(p.pictures[size_t(i)], 70, 40), Grey(Luma(n)), Grey(Luma(n)), Grey(Luma(n)), 4);
        ExpectColour(Pixel(p.pictures[size_t(i)], 50, 30), Grey(Luma(n)), Grey(Luma(n)), Grey(Luma(n)), 4);
    }
}

// Compares byte for byte, without tolerance. The length comes from the first run, so both must
// have been played with the same macroblock count.
bool SamePictures(const Played& a, const Played& b) {
    if (a.pictures.size() != b.pictures.size()) return false;
    for (size_t i = 0; i < a.pictures.size(); ++i)
        if (memcmp(a.pictures[i].data(), b.pictures[i].data(), a.pictures[i].size() * sizeof(sceIpuRGB32)))
            return false;
    return true;
}

// The sound stream as the demultiplexer should deliver it: the header for kAudio bytes, then the
// bytes themselves.
std::vector<uint8_t> ExpectedAudio() {
    std::vector<uint8_t> v = AudioHeader(uint32_t(kAudio));
    for (size_t i = 0; i < kAudio; ++i) v.push_back(AudioByte(i));
    return v;
}

TEST(Mpeg, PlaysAGeneratedMovieToItsEndWithItsSound) {
    // A roomy video ring, and one so small that the demultiplexer's video
    // packets are refused and handed over again later.
    for (size_t ring : {size_t(409'600), size_t(3'000)}) {
        SCOPED_TRACE(ring);
        Played p = Play(FromBytes(Movie()), ring);
        ExpectMovie(p, kFrames);
        EXPECT_EQ(p.audio, ExpectedAudio());
        EXPECT_EQ(p.ref_empty_at_end, 1);
        EXPECT_GE(p.background, kFrames);  // the program's time while the IPU decodes
        // Only the small ring has to refuse data. A run without refusals would not test the second
        // handing over at all.
        if (ring == 3'000) {
            EXPECT_GT(p.refused, 0);
        }

        // Same stream, same pictures and the same virtual time.
        Played q = Play(FromBytes(Movie()), ring);
        EXPECT_TRUE(SamePictures(p, q));
        EXPECT_EQ(p.end_time, q.end_time);

        // The IPU takes the video from a tag chain as well.
        Played c = Play(FromBytes(Movie()), ring, kMbs, -1, nullptr, true);
        // Only the pictures are compared here, not the time the two ways of feeding take.
        EXPECT_TRUE(SamePictures(p, c));
    }
}

TEST(Mpeg, TwoSecondsAt320x240DecodeEveryFrame) {
    // 50 pictures at 25 per second; the centre macroblock of the first one
    // is the encoder's flat grey of picture 0.
    constexpr int w = 320, h = 240, frames = 50, mbs = (w / 16) * (h / 16);
    static const std::vector<uint8_t> movie = MakeMovie(w, h, frames);
    Played p = Play(FromBytes(movie), 409'600, mbs);
    ASSERT_EQ(int(p.pictures.size()), frames);
    EXPECT_TRUE(p.errors.empty());
    EXPECT_EQ(p.width, w);
    EXPECT_EQ(p.height, h);
    // Column 160 / 16 = 10 and row 120 / 16 = 7 (rounded down) give index 7 * 20 + 10 = 150.
    const sceIpuRGB32& centre = p.pictures[0][size_t((h / 2 / 16) * (w / 16) + w / 2 / 16)];
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ExpectColour(centre.c[y][x], Grey(Luma(0)), Grey(Luma(0)), Grey(Luma(0)), 4);
}

TEST(Mpeg, ResetStartsTheMovieAgain) {
    // Five pictures, a reset, then the whole movie from a new source: 5 + 14 = 19 pictures.
    Played p = Play(FromBytes(Movie()), 409'600, kMbs, 5, FromBytes(Movie()));
    ASSERT_EQ(p.pictures.size(), size_t(5 + kFrames));
    Played whole = Play(FromBytes(Movie()));
    // The pictures after the restart must equal those of a fresh run exactly. Anything kept from
    // the first five, such as a reference picture, would show here.
    for (size_t i = 0; i < size_t(kFrames); ++i)
        EXPECT_EQ(memcmp(p.pictures[5 + i].data(), whole.pictures[i].data(), kMbs * sizeof(sceIpuRGB32)), 0)
            << i;
}

// A no-data callback that has nothing for a while (its data still on the
// way) does not end the movie; once the data stops for good it ends.
TEST(Mpeg, WaitsForDataThatIsLate) {
    // Passed to the callback as its user pointer: the player that really supplies the data, and
    // the number of times it was asked.
    struct Late {
        Player* p;
        int calls = 0;
    };
    RunOnEE([] {
        sceMpegInit();
        auto p = std::make_unique<Player>(FromBytes(Movie()));
        ASSERT_TRUE(p->Create());
        static Late late;
        late = Late{p.get()};
        sceMpegAddCallback(
            &p->mp, sceMpegCbNodata,
            [](sceMpeg* mp, sceMpegCbData* d, void* any) {
                auto* l = static_cast<Late*>(any);
                // Calls 1 and 2 give nothing and call 3 passes on to the player, and so on. After
                // 300 ms of virtual time every call is passed on, so the end of the data is
                // reached without further delays.
                if (++l->calls % 3 == 0 || ps2::Now() > ps2::MicrosToTicks(300'000))
                    return Player::Nodata(mp, d, l->p);
                return 0;  // nothing yet
            },
            &late);
        std::vector<sceIpuRGB32> pic(kMbs);
        int pictures = 0, r;
        while ((r = sceMpegGetPicture(&p->mp, pic.data(), kMbs)) > 0) ++pictures;
        // 0 is the normal end; an error on account of the late data would give a negative result.
        EXPECT_EQ(r, 0);
        EXPECT_EQ(pictures, kFrames);
        EXPECT_GT(late.calls, 3);
        sceMpegDelete(&p->mp);
    });
}

// The time stamp callback is asked once per picture, in stream order with
// growing input positions; each answer comes back with its picture, which
// leaves in display order (B pictures before the reference they follow).
TEST(Mpeg, TimeStampsFollowTheirPictures) {
    struct Asked {
        std::vector<uint64_t> positions;
    };
    RunOnEE([] {
        sceMpegInit();
        auto p = std::make_unique<Player>(FromBytes(Movie()));
        ASSERT_TRUE(p->Create());
        static Asked asked;
        asked = Asked{};
        sceMpegAddCallback(
            &p->mp, sceMpegCbTimeStamp,
            [](sceMpeg*, sceMpegCbData* d, void* any) {
                auto* a = static_cast<Asked*>(any);
                // The nth request is answered with n * 1000, starting at 0, so a picture's stamp
                // later tells its place in the stream.
                d->ts.pts = int64_t(a->positions.size()) * 1000;
                d->ts.dts = d->ts.pts + 1;
                a->positions.push_back(d->ts.position);
                // Returning 1 tells the library that the stamps were filled in.
                return 1;
            },
            &asked);
        std::vector<sceIpuRGB32> pic(kMbs);
        std::vector<int64_t> pts;
        while (sceMpegGetPicture(&p->mp, pic.data(), kMbs) > 0) pts.push_back(p->mp.pts);
        ASSERT_EQ(pts.size(), size_t(kFrames));
        ASSERT_EQ(asked.positions.size(), size_t(kFrames));
        // Looks for a neighbour pair in which the first position is greater than or equal to the
        // second. Finding none means that the positions grow strictly, so a repeated one fails as
        // well.
        EXPECT_EQ(std::adjacent_find(asked.positions.begin(), asked.positions.end(), std::greater_equal<>()),
                  asked.positions.end());
        EXPECT_EQ(asked.positions.front(), 0u);
        std::vector<int64_t> sorted = pts;
        std::sort(sorted.begin(), sorted.end());
        // Sorted, the stamps must be 0, 1000 and so on up to 13000: none lost, none given to two
        // pictures.
        for (int i = 0; i < kFrames; ++i) EXPECT_EQ(sorted[size_t(i)], i * 1000);
        EXPECT_NE(pts, sorted);  // reordered: the stream has B pictures
        sceMpegDelete(&p->mp);
    });
}

// The picture's coding shows in its flags (a display path picks its field
// handling from them).
TEST(Mpeg, PictureFlagsTellInterlacedFromProgressive) {
    static const std::vector<uint8_t> progressive = MakeMovie(kW, kH, 3);
    static const std::vector<uint8_t> interlaced = MakeMovie(kW, kH, 3, 0, false, true);
    struct Case {
        const char* name;
        const std::vector<uint8_t>* movie;
        uint32_t flags;  // of every picture; the first is also a key frame
    };
    const Case cases[] = {
        {"progressive", &progressive, sceMpegFlagProgressive},
        {"interlaced", &interlaced, sceMpegFlagTopFirst},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOnEE([&] {
            sceMpegInit();
            auto p = std::make_unique<Player>(FromBytes(*c.movie));
            ASSERT_TRUE(p->Create());
            std::vector<sceIpuRAW8> raw(kMbs);
            for (int i = 0; i < 3; ++i) {
                ASSERT_EQ(sceMpegGetPictureRAW8(&p->mp, raw.data(), kMbs), kMbs);
                // The key frame bit is masked out because it differs between pictures; all the
                // other bits must match exactly, so an unexpected extra flag fails too.
                EXPECT_EQ(p->mp.flags & ~uint32_t(sceMpegFlagKeyFrame), c.flags) << i;
                if (i == 0) {
                    EXPECT_NE(p->mp.flags & sceMpegFlagKeyFrame, 0u);
                }
            }
            sceMpegDelete(&p->mp);
        });
    }
}

TEST(Mpeg, RawMacroblocksKeepTheDecodedSamples) {
    RunOnEE([] {
        sceMpegInit();
        auto p = std::make_unique<Player>(FromBytes(Movie()));
        ASSERT_TRUE(p->Create());
        std::vector<sceIpuRAW8> raw(kMbs);
        for (int i = 0; i < kFrames; ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(sceMpegGetPictureRAW8(&p->mp, raw.data(), kMbs), kMbs);
            // Samples straight from the decoder, before any conversion to RGB. Luma is 16 x 16 per
            // macroblock and each chroma plane 8 x 8, which is why the chroma indexes are half as
            // large.
            EXPECT_NEAR(raw[0].y[4][4], kRedY, 3);
            EXPECT_NEAR(raw[0].cb[2][2], kRedCb, 3);
            EXPECT_NEAR(raw[0].cr[2][2], kRedCr, 3);
            const sceIpuRAW8& mb = raw[2 * (kW / 16) + 4];  // macroblock (4, 2)
            EXPECT_NEAR(mb.y[15][15], Luma(i), 3);
            // Grey has no colour, so both chroma planes sit at their neutral value of 128.
            EXPECT_NEAR(mb.cb[4][4], 128, 3);
            // The count starts at 1 with the first picture delivered and grows by one for each.
            EXPECT_EQ(p->mp.frameCount, i + 1);
        }
        EXPECT_EQ(sceMpegGetPictureRAW8(&p->mp, raw.data(), kMbs), 0);
        EXPECT_EQ(sceMpegIsEnd(&p->mp), 1);
        sceMpegDelete(&p->mp);
    });
}

// A picture whose size is not a whole number of macroblocks: the last
// column and row of macroblocks repeat the picture's edge pixels.
TEST(Mpeg, PartialMacroblocksRepeatTheEdge) {
    // 88 x 56 pixels are 5.5 x 3.5 macroblocks, rounded up to 6 x 4. That is the same grid as kW x
    // kH, so kMbs and Pixel() fit here as well.
    static const std::vector<uint8_t> odd = MakeMovie(88, 56, 2);
    RunOnEE([] {
        sceMpegInit();
        auto p = std::make_unique<Player>(FromBytes(odd));
        ASSERT_TRUE(p->Create());
        std::vector<sceIpuRGB32> pic(kMbs);
        ASSERT_EQ(sceMpegGetPicture(&p->mp, pic.data(), kMbs), kMbs);  // 6 x 4 macroblocks
        // The handle reports the true size, not the size rounded up to macroblocks.
        EXPECT_EQ(p->mp.width, 88);
        EXPECT_EQ(p->mp.height, 56);
        // The rows below the picture repeat row 55, and in them the columns from 88 on repeat
        // column 87. Pixel (90, 60) must therefore equal (87, 55).
        for (int y = 56; y < 64; ++y)
            for (int x = 0; x < 96; ++x)
                ASSERT_EQ(Pixel(pic, x, y), Pixel(pic, std::min(x, 87), 55)) << x << "," << y;
        for (int x = 88; x < 96; ++x) EXPECT_EQ(Pixel(pic, x, 10), Pixel(pic, 87, 10));
        ExpectColour(Pixel(pic, 87, 55), Grey(Luma(0)), Grey(Luma(0)), Grey(Luma(0)), 4);
        sceMpegDelete(&p->mp);
    });
}

// Bad streams end with the library's error (or its end), never a crash or a
// decoder that waits for ever.
TEST(Mpeg, BadStreamsEndWithAnError) {
    // A generator with a fixed seed makes the same garbage in each run, so a failure can be
    // repeated.
    std::vector<uint8_t> garbage(60'000);
    uint32_t s = 12345;
    for (auto& b : garbage) b = uint8_t((s = s * 1103515245u + 12345u) >> 24);
    // The video alone fills three 2 KB packs; cuts and damage inside the
    // second one fall inside pictures.
    const std::vector<uint8_t> video = MakeMovie(kW, kH, kFrames);
    std::vector<uint8_t> cut1(video.begin(), video.begin() + 2048 + 700);
    std::vector<uint8_t> cut2(video.begin(), video.begin() + 2048 + 1500);
    std::vector<uint8_t> corrupt = video;
    // Changes every fifth byte in a stretch of 1000, which is 200 bytes. XOR with a value other
    // than 0 changes each of them for certain.
    for (size_t i = 2048 + 200; i < 2048 + 1200; i += 5) corrupt[i] ^= 0x5A;

    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
        int mbcount;
        int max_pictures;
    };
    const std::vector<uint8_t> empty;
    // max_pictures is only an upper limit, since how many pictures survive depends on where the
    // damage falls. A cut must lose at least one picture. A buffer of 23 macroblocks for a picture
    // of 24 must give none.
    const Case cases[] = {
        {"empty", &empty, kMbs, 0},
        {"garbage", &garbage, kMbs, 0},
        {"cut inside a picture", &cut1, kMbs, kFrames - 1},
        {"cut inside another picture", &cut2, kMbs, kFrames - 1},
        {"corrupt", &corrupt, kMbs, kFrames},
        {"picture buffer too small", &Movie(), kMbs - 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Played p = Play(FromBytes(*c.bytes), 409'600, c.mbcount);
        ASSERT_FALSE(p.results.empty());
        EXPECT_LE(int(p.pictures.size()), c.max_pictures);
        EXPECT_LE(p.results.back(), 0);
        // Fewer results than the guard in Play allows: the stream ended by itself and was not
        // stopped by the loop.
        EXPECT_LT(p.results.size(), 1000u);
        EXPECT_NE(std::count(p.results.begin(), p.results.end(), -1), 0);
        // The error callback has to run exactly once for each -1 returned.
        EXPECT_EQ(p.errors.size(), size_t(std::count(p.results.begin(), p.results.end(), -1)));
    }
}

TEST(Mpeg, DemultiplexerHandsOverPacketsSplitAcrossCallsAndRings) {
    // The movie in pieces of odd sizes, then through a ring that wraps in
    // the middle of packets: the same video and audio bytes come out.
    RunOnEE([] {
        sceMpegInit();
        static std::vector<uint8_t> video, audio;
        video.clear();
        audio.clear();
        // Without captures the lambda converts to the library's callback type. The user pointer
        // says which vector to append to, so one function serves both streams, and 1 reports the
        // packet as taken.
        sceMpegCallback keep = [](sceMpeg*, sceMpegCbData* d, void* any) {
            auto* v = static_cast<std::vector<uint8_t>*>(any);
            v->insert(v->end(), d->str.data, d->str.data + d->str.len);
            return 1;
        };
        std::vector<uint8_t> work(SCE_MPEG_BUFFER_SIZE_MIN);
        sceMpeg mp{};
        // One byte below the minimum is refused with a null result, and the same handle can then
        // be created with the exact size.
        ASSERT_EQ(sceMpegCreate(&mp, work.data(), int(work.size()) - 1), nullptr);
        ASSERT_EQ(sceMpegCreate(&mp, work.data(), int(work.size())), &mp);
        sceMpegAddStrCallback(&mp, sceMpegStrM2V, 0, keep, &video);
        sceMpegAddStrCallback(&mp, sceMpegStrPCM, 0, keep, &audio);

        const auto& m = Movie();
        size_t at = 0, step = 1;
        while (at < m.size()) {
            size_t n = std::min(m.size() - at, step);
            ASSERT_EQ(sceMpegDemuxPss(&mp, m.data() + at, int(n)), int(n));
            at += n;
            // The pieces are 1, 4, 13, 40, 121 and so on, never more than 5001 bytes, so headers
            // and packets are cut at many different places.
            step = step * 3 % 5001 + 1;
        }
        // Keeps the result of the first pass as the reference for the second one.
        std::vector<uint8_t> v1 = video, a1 = audio;
        EXPECT_GT(v1.size(), 1000u);
        EXPECT_EQ(a1.size(), 40 + kAudio + 4 * (a1.size() - 40 - kAudio) / 4);

        video.clear();
        audio.clear();
        // Drops what the parser kept from the end of the first pass. The callbacks stay
        // registered, as the second pass collects its bytes without adding them again.
        ASSERT_EQ(sceMpegReset(&mp), 0);
        // 7777 is not a multiple of the 3000-byte pieces, so they soon cross the end. The third
        // starts at 6000, puts 1777 bytes there and the other 1223 at the start of the ring.
        std::vector<uint8_t> ring(7'777);
        at = 0;
        size_t pos = 0;
        while (at < m.size()) {
            size_t n = std::min({m.size() - at, size_t(3'000)});
            for (size_t i = 0; i < n; ++i) ring[(pos + i) % ring.size()] = m[at + i];
            // Gets the start and the size of the ring besides the piece, since the piece may run
            // past the end and go on at the front.
            ASSERT_EQ(sceMpegDemuxPssRing(&mp, ring.data() + pos, int(n), ring.data(), int(ring.size())),
                      int(n));
            pos = (pos + n) % ring.size();
            at += n;
        }
        EXPECT_EQ(video, v1);
        EXPECT_EQ(audio, a1);
        sceMpegDelete(&mp);
    });
}

TEST(Ipu, RegistersShowAndClearTheInput) {
    RunOnEE([] {
        // DMA moves whole quadwords of 16 bytes, so the buffer has to be aligned to 16.
        alignas(16) static uint8_t data[5 * 16];
        for (size_t i = 0; i < sizeof data; ++i) data[i] = uint8_t(i + 1);
        // Steps run in order on the same IPU, and each starts with the input the one before it
        // left.
        struct Step {
            const char* what;
            uint32_t reg, value;  // a write, or none for reg 0
            uint32_t ifc, top;    // IPU_CTRL's count and IPU_TOP after it
        };
        // The data begins 1, 2, 3, 4, so the next 32 bits read as 0x01020304, first byte highest.
        // Both the reset and the clear must empty the input, which brings the count and the top
        // word back to 0.
        const Step steps[] = {
            {"idle", 0, 0, 0, 0},
            {"five quadwords", D4_CHCR, 0, 5, 0x01020304},
            {"reset", IPU_CTRL, IPU_CTRL_RST, 0, 0},
            {"ten quadwords (the FIFO shows 8)", D4_CHCR, 1, 8, 0x01020304},
            {"bitstream clear", IPU_CMD, 0, 0, 0},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            if (s.reg == D4_CHCR) {
                // For this register, value is the number of additional transfers: 0 sends the five
                // quadwords once, 1 sends them twice.
                for (uint32_t k = 0; k <= s.value; ++k) {
                    WriteHwReg(D4_CHCR + D_MADR_OFF, ToAddr(data));
                    WriteHwReg(D4_CHCR + D_QWC_OFF, 5);
                    // Written last, because the start bit sets the transfer going with the address
                    // and count given above.
                    WriteHwReg(D4_CHCR, D_CHCR_DIR | D_CHCR_STR);
                    ps2::dma::Wait(4);
                }
            } else if (s.reg) {
                WriteHwReg(s.reg, s.value);
            }
            EXPECT_EQ(ReadHwReg(IPU_CTRL) & IPU_CTRL_IFC_MASK, s.ifc);
            EXPECT_EQ(ReadHwReg(IPU_CTRL) & IPU_CTRL_BUSY, 0u);
            EXPECT_EQ(ReadHwReg(IPU_TOP), s.top);
        }
    });
}

// The movie read from the disc through the stream ring plays as from memory.
class MovieDisc : public ps2::testing::DiscSuite {
protected:
    // Builds the disc once for the suite. The files have to be written between making the disc and
    // mounting it.
    static void SetUpTestSuite() {
        MakeDisc();
        Write("MODULES/CDVDSTM.IRX", "PS2IRX CDVDSTM\n");
        Write("MOVIES/INTRO.PSS", Movie());
        MountDisc();
    }
};

TEST_F(MovieDisc, StreamedFromTheDisc) {
    Played from_memory = Play(FromBytes(Movie()));
    Played streamed;
    ps2::Tick start = 0;
    RunOnEE([&] {
        ASSERT_EQ(sceCdInit(SCECdINIT), 1);
        ASSERT_GE(sceSifLoadModule("cdrom0:\\MODULES\\CDVDSTM.IRX;1", 0, nullptr), 0);
        // The 16 spare bytes allow the address to be aligned upwards, by 15 at most, and still
        // leave room for 80 whole sectors.
        void* ring = sceSifAllocIopHeap(80 * 2048 + 16);
        ASSERT_EQ(sceCdStInit(80, 5, AlignUp(ToAddr(ring), 16)), 1);
        sceCdlFILE f;
        ASSERT_EQ(sceCdSearchFile(&f, "\\MOVIES\\INTRO.PSS;1"), 1);
        sceCdRMode mode{0, SCECdSpinNom, SCECdSecS2048, 0};
        start = ps2::Now();
        ASSERT_EQ(sceCdStStart(f.lsn, &mode), 1);
        // Rounds up to whole sectors: 2049 bytes would be 2. The last sector may therefore bring
        // bytes beyond the end of the file.
        unsigned left = (f.size + 2047) / 2048;
        Player::Source src = [&](uint8_t* buf, int n) {
            // Only whole sectors are asked for, and no more than the file has left. Returning 0
            // tells the player that there is no more data.
            unsigned want = std::min(unsigned(n) / 2048, left), err = 0;
            if (want == 0) return 0;
            int got = sceCdStRead(want, reinterpret_cast<unsigned*>(buf), STMBLK, &err);
            // Counts the sectors that really came, so a short read is made up for by the next
            // call.
            left -= unsigned(got);
            return got * 2048;
        };
        sceMpegInit();
        auto p = std::make_unique<Player>(src);
        ASSERT_TRUE(p->Create());
        std::vector<sceIpuRGB32> pic(kMbs);
        int r;
        while ((r = sceMpegGetPicture(&p->mp, pic.data(), kMbs)) > 0) streamed.pictures.push_back(pic);
        EXPECT_EQ(r, 0);
        EXPECT_TRUE(p->errors.empty());
        EXPECT_EQ(p->audio, ExpectedAudio());
        sceMpegDelete(&p->mp);
        sceCdStStop();
        streamed.end_time = ps2::Now();
    });
    // Checked after the run, outside its lambda, so that a failure here stops the test itself.
    ASSERT_EQ(streamed.pictures.size(), size_t(kFrames));
    EXPECT_TRUE(SamePictures(streamed, from_memory));
    // At least the drive's time for the file's sectors.
    EXPECT_GE(streamed.end_time - start, ps2::Tick((Movie().size() / 2048) * 147'456));
}

}  // namespace
