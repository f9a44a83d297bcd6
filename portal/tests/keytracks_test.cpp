// Key tracks: Bezier segments and hold steps, eased rotations, times
// outside the keys, and tracks read from streams and memory images whose
// counts promise more keys than they hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "base/align.h"
#include "keytracks.h"
#include "ps2/testing/log.h"
#include "stream.h"

namespace keytracks_test {
namespace {

using ps2::testing::StdoutCapture;

VectorKey VKey(float time, float x, bool outStep = false) {
    VectorKey k{};
    k.value[0] = x;
    k.time = time;
    k.outStep = outStep;
    return k;
}

// A track in its stream form: the count, then the keys.
template <typename Key>
std::vector<uint8_t> StreamForm(uint32_t count, const std::vector<Key>& keys) {
    std::vector<uint8_t> b(4 + keys.size() * sizeof(Key));
    std::memcpy(b.data(), &count, 4);
    if (!keys.empty()) std::memcpy(b.data() + 4, keys.data(), keys.size() * sizeof(Key));
    return b;
}

VectorTrack Track(const std::vector<VectorKey>& keys) {
    std::vector<uint8_t> b = StreamForm(uint32_t(keys.size()), keys);
    MemStream s(b.data(), uint32_t(b.size()));
    VectorTrack t;
    t.Read(&s);
    return t;
}

TEST(KeyTracks, VectorSamplesBezierStepsAndEnds) {
    VectorTrack smooth = Track({VKey(0, 0), VKey(2, 10)});
    VectorTrack held = Track({VKey(0, 0, true), VKey(2, 10)});
    VectorTrack one = Track({VKey(1, 7)});
    VectorTrack empty;
    struct Case {
        const VectorTrack* track;
        float t;
        float want;
    } cases[] = {
        {&smooth, 1, 5},  {&smooth, 0, 0}, {&smooth, 2, 10}, {&smooth, -3, 0},
        {&smooth, 9, 10}, {&held, 0, 0},   {&held, 1, 0},    {&held, 1.999f, 0},
        {&held, 2, 10},   {&one, -1, 7},   {&one, 5, 7},     {&empty, 1, 0},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(c.track->Sample(c.t, false).x, c.want) << c.t;
    Vector s = empty.Sample(1, true);
    EXPECT_EQ((std::vector<float>{s.x, s.y, s.z, s.w}), (std::vector<float>{1, 1, 1, 0}));
    // Tangents: an out tangent of 3 over a segment of 2 puts P1 at 2.
    VectorKey a = VKey(0, 0), b = VKey(2, 0);
    a.out[0] = 3;
    VectorTrack bent = Track({a, b});
    EXPECT_FLOAT_EQ(bent.Sample(1, false).x, 0.75f);  // 3 * 0.25 * 2
}

TEST(KeyTracks, Ease) {
    struct Case {
        float u, e1, e2, want;
    } cases[] = {{0.25f, 0.5f, 0.5f, 0.125f}, {0.5f, 0.5f, 0.5f, 0.5f}, {0.3f, 0, 0, 0.3f},
                 {0.5f, 1, 1, 0.5f},          {0, 0.5f, 0.5f, 0},       {1, 0.2f, 0.2f, 1},
                 {0.25f, 1, 1, 0.125f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(Ease(c.u, c.e1, c.e2), c.want) << c.u << " " << c.e1;
}

TEST(KeyTracks, RotationsAndFloats) {
    // A quarter turn about z from time 0 to 2, controls at the keys.
    RotationKey a{}, b{};
    a.rotation = a.outControl = a.inControl = Vector(0, 0, 0, 1);
    const float h = std::sqrt(0.5f);
    b.rotation = b.outControl = b.inControl = Vector(0, 0, h, h);
    b.time = 2;
    std::vector<uint8_t> bytes = StreamForm<RotationKey>(2, {a, b});
    MemStream s(bytes.data(), uint32_t(bytes.size()));
    RotationTrack r;
    r.Read(&s);
    Vector mid = r.Sample(1);
    EXPECT_NEAR(mid.z, std::sin(float(M_PI) / 8), 1e-5);
    EXPECT_NEAR(r.Sample(-1).w, 1.0f, 1e-6);
    EXPECT_NEAR(r.Sample(3).z, h, 1e-6);
    EXPECT_EQ(RotationTrack().Sample(0).w, 1.0f);

    FloatKey f0{}, f1{};
    f1.value = 4;
    f1.time = 1;
    f1.inStep = 1;
    alignas(16) uint8_t image[4 + 2 * sizeof(FloatKey)];
    const uint32_t two = 2;
    std::memcpy(image, &two, 4);
    std::memcpy(image + 4, &f0, sizeof f0);
    std::memcpy(image + 4 + sizeof f0, &f1, sizeof f1);
    ImageCursor c{image, image + sizeof image};
    FloatTrack ft;
    StdoutCapture out;
    ft.MapInPlace(c);
    EXPECT_EQ(out.Text(),
              "Number of Float keys 2:\n"
              "Time 0.000000 Val     0.000 In     0.000 Out     0.000\n"
              "Time 1.000000 Val     4.000 In     0.000 Out     0.000 InStep\n");
    EXPECT_EQ(c.at, image + sizeof image);
    EXPECT_EQ(ft.Sample(0.5f), 0.0f);  // held by the in step
    EXPECT_EQ(ft.Sample(1), 4.0f);
}

TEST(KeyTracks, CountsBeyondTheDataKeepOnlyTheKeysThatCame) {
    // A stream whose count claims a million keys but holds two.
    std::vector<uint8_t> b = StreamForm<VectorKey>(1000000, {VKey(0, 0), VKey(2, 10)});
    MemStream s(b.data(), uint32_t(b.size()));
    VectorTrack t;
    t.Read(&s);
    EXPECT_EQ(t.Count(), 2);
    EXPECT_FLOAT_EQ(t.Sample(1, false).x, 5);
    // A negative count reads no keys.
    std::vector<uint8_t> neg = StreamForm<VectorKey>(0xFFFFFFFF, {});
    MemStream sn(neg.data(), uint32_t(neg.size()));
    t.Read(&sn);
    EXPECT_EQ(t.Count(), 0);

    // An image: a count of 5, padding to 16 bytes, one key.
    alignas(16) uint8_t image[16 + sizeof(VectorKey)] = {};
    const uint32_t five = 5;
    std::memcpy(image, &five, 4);
    VectorKey k = VKey(0, 3);
    std::memcpy(image + 16, &k, sizeof k);
    ImageCursor c{image, image + sizeof image};
    VectorTrack m;
    m.MapInPlace(c);
    EXPECT_EQ(m.Count(), 1);
    EXPECT_EQ(m.Keys(), reinterpret_cast<const VectorKey*>(image + 16));  // used where it lies
    EXPECT_EQ(c.at, image + sizeof image);
}

TEST(KeyTracks, PRSTrackImage) {
    // Header, a position track of one key, an empty rotation track, a scale
    // track of one key (2, 2, 2).
    alignas(16) uint8_t image[256] = {};
    size_t at = 0;
    auto put32 = [&](uint32_t v) {
        std::memcpy(image + at, &v, 4);
        at += 4;
    };
    auto putKey = [&](const VectorKey& k) {
        put32(1);
        at = AlignUp(at, 16);
        std::memcpy(image + at, &k, sizeof k);
        at += sizeof k;
    };
    put32(0x01010101);
    put32(9);
    put32(0x0201);
    VectorKey pos = VKey(0, 5);
    pos.value[1] = 6;
    putKey(pos);
    put32(0);  // no rotation keys: still padded
    at = AlignUp(at, 16);
    VectorKey sc = VKey(0, 2);
    sc.value[1] = sc.value[2] = 2;
    putKey(sc);
    ImageCursor c{image, image + at};
    PRSTrack p;
    StdoutCapture out;
    p.MapInPlace(c);
    EXPECT_EQ(out.Text(), "PRSTrack version mismatch 0x01010101 (expected 0x01010201)\n");
    EXPECT_EQ(p.Frames(), 10u);
    EXPECT_EQ(c.at, image + at);
    Matrix m;
    p.Evaluate(1, m);
    EXPECT_FLOAT_EQ(m[0].x, 2);
    EXPECT_FLOAT_EQ(m[2].z, 2);
    EXPECT_FLOAT_EQ(m[3].x, 5);
    EXPECT_FLOAT_EQ(m[3].y, 6);
    EXPECT_FLOAT_EQ(m[3].w, 1);
    // A truncated image maps what it holds and stops at its end.
    ImageCursor cut{image, image + 20};
    PRSTrack q;
    StdoutCapture quiet;
    q.MapInPlace(cut);
    EXPECT_EQ(cut.at, image + 20);
    EXPECT_EQ(q.position.Count(), 0);
}

}  // namespace

}  // namespace keytracks_test
