/*
 * Finds the keys around a time and blends between them. Read and MapInPlace both leave keys_ and
 * count_ describing the loaded keys, and sampling works from those two alone. Each Sample asks
 * Segment for the neighbouring pair, then returns one key's value or interpolates. PRSTrack maps
 * three tracks in turn through one cursor and builds a matrix from their samples. Key times must
 * ascend; nothing here sorts or checks them.
 */
#include "keytracks.h"

#include <cstdio>
#include <cstring>

#include "base/align.h"
#include "stream.h"

float Ease(float u, float e1, float e2) {
    if (u == 0.0f || u == 1.0f) return u;
    float sum = e1 + e2;
    if (sum == 0.0f) return u;
    // Ramps that overlap are scaled to meet exactly: 0.9 and 0.6 become 0.6 and 0.4, with no
    // cruise between them.
    if (sum > 1.0f) {
        e1 /= sum;
        e2 /= sum;
    }
    // k is half the cruise speed that makes the whole distance 1. With e1 = e2 = 0.25, k is 2/3
    // and u = 0.5 gives 2/3 * 0.75 = 0.5. A zero e1 or e2 is never divided by, since u lies
    // strictly between 0 and 1 here.
    const float k = 1.0f / (2.0f - e1 - e2);
    if (u < e1) return k / e1 * u * u;
    if (u < 1.0f - e2) return k * (2.0f * u - e1);
    return 1.0f - k / e2 * (1.0f - u) * (1.0f - u);
}

template <typename Key>
void KeyTrack<Key>::Read(Stream* stream) {
    StreamReader in(stream);
    uint32_t count = 0;
    owned_.clear();
    keys_ = nullptr;
    count_ = 0;
    if (!in.U32(&count) || int32_t(count) <= 0) return;
    std::vector<uint8_t> bytes;
    in.Block(uint64_t(count) * sizeof(Key), &bytes);
    // The division drops a key that came only in part.
    owned_.resize(bytes.size() / sizeof(Key));
    if (owned_.empty()) return;
    std::memcpy(static_cast<void*>(owned_.data()), bytes.data(), owned_.size() * sizeof(Key));
    keys_ = owned_.data();
    count_ = int32_t(owned_.size());
}

template <typename Key>
void KeyTrack<Key>::MapInPlace(ImageCursor& c, bool aligned) {
    owned_.clear();
    keys_ = nullptr;
    count_ = 0;
    if (c.end - c.at < 4) {
        c.at = c.end;
        return;
    }
    uint32_t count;
    std::memcpy(&count, c.at, 4);
    c.at += 4;
    if (aligned) {
        // Padding goes by address, not by offset in the track: a count ending on a 16-byte
        // boundary is followed directly by its keys.
        const size_t pad = size_t(AlignUp(c.at, 16) - c.at);
        c.at = size_t(c.end - c.at) < pad ? c.end : c.at + pad;
    }
    const size_t fit = size_t(c.end - c.at) / sizeof(Key);
    const size_t n = int32_t(count) <= 0 ? 0 : (count < fit ? count : fit);
    keys_ = reinterpret_cast<const Key*>(c.at);
    count_ = int32_t(n);
    c.at += n * sizeof(Key);
}

template <typename Key>
bool KeyTrack<Key>::Segment(float t, int* a, int* b, float* u) const {
    *a = -1;
    if (count_ == 0) return false;
    const Key* k = keys_;
    if (t <= k[0].time) {
        *a = 0;
        return false;
    }
    if (t >= k[count_ - 1].time) {
        *a = count_ - 1;
        return false;
    }
    // Equal times are stepped over to the last of them, so the divisor below is above zero. Times
    // 0, 10, 10, 20 at t = 10 give key 2.
    int i = 0;
    while (k[i + 1].time <= t) ++i;  // ends: the last key's time is above t
    *a = i;
    if (k[i].time == t) return false;
    *b = i + 1;
    *u = (t - k[i].time) / (k[i + 1].time - k[i].time);
    return true;
}

// The template bodies live in this file, so a new key type needs its own line here to link.
template class KeyTrack<VectorKey>;
template class KeyTrack<RotationKey>;
template class KeyTrack<FloatKey>;

namespace {

float Bezier(float p0, float outA, float p3, float inB, float d, float u) {
    // Tangents are slopes per unit of time, and inB points backwards: a straight rise from 0 to 3
    // over 3 units has outA 1 and inB -1.
    const float p1 = p0 + outA * d / 3.0f, p2 = p3 + inB * d / 3.0f;
    const float v = 1.0f - u;
    return v * v * v * p0 + 3.0f * v * v * u * p1 + 3.0f * v * u * u * p2 + u * u * u * p3;
}

}  // namespace

Vector VectorTrack::Sample(float t, bool scaleDefault) const {
    int a, b;
    float u;
    if (!Segment(t, &a, &b, &u)) {
        if (a < 0) return scaleDefault ? Vector(1, 1, 1, 0) : Vector(0, 0, 0, 0);
        const VectorKey& k = Keys()[a];
        return Vector(k.value[0], k.value[1], k.value[2], 0);
    }
    const VectorKey& ka = Keys()[a];
    const VectorKey& kb = Keys()[b];
    // A hold from either side keeps the earlier value; the later one appears once t reaches its
    // key, where Segment returns that key.
    if (ka.outStep || kb.inStep) return Vector(ka.value[0], ka.value[1], ka.value[2], 0);
    const float d = kb.time - ka.time;
    float r[3];
    for (int i = 0; i < 3; ++i) r[i] = Bezier(ka.value[i], ka.out[i], kb.value[i], kb.in[i], d, u);
    return Vector(r[0], r[1], r[2], 0);
}

Vector RotationTrack::Sample(float t) const {
    int a, b;
    float u;
    if (!Segment(t, &a, &b, &u)) return a < 0 ? Vector(0, 0, 0, 1) : Keys()[a].rotation;
    const RotationKey& ka = Keys()[a];
    const RotationKey& kb = Keys()[b];
    Vector r;
    QuatSquad(r, ka.rotation, ka.outControl, kb.inControl, kb.rotation, Ease(u, ka.easeOut, kb.easeIn));
    return r;
}

void FloatTrack::MapInPlace(ImageCursor& cursor) {
    KeyTrack<FloatKey>::MapInPlace(cursor, false);
    printf("Number of Float keys %d:\n", Count());
    for (int i = 0; i < Count(); ++i) {
        const FloatKey& k = Keys()[i];
        printf("Time %f Val %9.3f In %9.3f Out %9.3f", double(k.time), double(k.value), double(k.in),
               double(k.out));
        if (k.inStep) printf(" InStep");
        if (k.outStep) printf(" OutStep");
        printf("\n");
    }
}

float FloatTrack::Sample(float t) const {
    int a, b;
    float u;
    if (!Segment(t, &a, &b, &u)) return a < 0 ? 0.0f : Keys()[a].value;
    const FloatKey& ka = Keys()[a];
    const FloatKey& kb = Keys()[b];
    if (ka.outStep || kb.inStep) return ka.value;
    return Bezier(ka.value, ka.out, kb.value, kb.in, kb.time - ka.time, u);
}

void PRSTrack::MapInPlace(ImageCursor& c) {
    // Zeroed first, so an image shorter than the header reads as zeros. A wrong version is only
    // reported, and mapping goes on.
    uint8_t header[12] = {};
    const size_t n = size_t(c.end - c.at) < sizeof header ? size_t(c.end - c.at) : sizeof header;
    std::memcpy(header, c.at, n);
    c.at += n;
    uint32_t version, last;
    std::memcpy(&version, header, 4);
    std::memcpy(&last, header + 4, 4);
    // The message names the value actually compared.
    if (version != kVersion)
        printf("PRSTrack version mismatch 0x%08x (expected 0x%08x)\n", version, kVersion);
    frames_ = last + 1;
    flags_[0] = header[8];
    flags_[1] = header[9];
    // The order is the image's layout: each track starts where the one before left the cursor.
    position.MapInPlace(c);
    rotation.MapInPlace(c);
    scale.MapInPlace(c);
}

void PRSTrack::Evaluate(float t, Matrix& out) const {
    const Vector s = scale.Sample(t, true);
    out.SetScale(s.x, s.y, s.z);
    // The copy keeps Multiply from reading the matrix it is writing.
    Matrix rot, scaled = out;
    QuatToMatrix(rotation.Sample(t), rot);
    Matrix::Multiply(out, scaled, rot);
    const Vector p = position.Sample(t, false);
    out.SetTranslation(p.x, p.y, p.z);
}
