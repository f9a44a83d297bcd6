// Key tracks: sorted lists of timed keys sampled at any time, values by
// cubic Bezier segments (with hold steps), rotations by eased quaternion
// splines. Tracks read from a stream own their keys; tracks mapped from a
// memory image point into it (the image must outlive them and sit at a
// 16-byte-aligned address).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vecmath.h"

class Stream;

struct VectorKey {
    float value[3];
    float time;
    float in[3];
    uint32_t inStep;  // non-zero: hold the previous value up to this key
    float out[3];
    uint32_t outStep;  // non-zero: hold this value until the next key
};
static_assert(sizeof(VectorKey) == 48);
static_assert(offsetof(VectorKey, time) == 12 && offsetof(VectorKey, inStep) == 28);
static_assert(offsetof(VectorKey, outStep) == 44);

struct RotationKey {
    Vector rotation;
    Vector outControl;
    Vector inControl;
    float unused[5];
    float easeIn;   // fraction of the arriving segment that decelerates
    float easeOut;  // fraction of the leaving segment that accelerates
    float time;
};
static_assert(sizeof(RotationKey) == 80);
static_assert(offsetof(RotationKey, easeIn) == 68 && offsetof(RotationKey, time) == 76);

struct FloatKey {
    float value;
    float in;
    float out;
    float time;
    uint8_t inStep;
    uint8_t outStep;
    uint8_t pad[2];
};
static_assert(sizeof(FloatKey) == 20 && offsetof(FloatKey, inStep) == 16);

// Constant acceleration over e1, cruise, constant deceleration over e2.
float Ease(float u, float e1, float e2);

// A memory image being mapped: the cursor moves on, never past the end.
struct ImageCursor {
    const uint8_t* at;
    const uint8_t* end;
};

template <typename Key>
class KeyTrack {
public:
    // The count, then the keys; a count the stream does not back keeps
    // only the keys that came.
    void Read(Stream* stream);
    // The count, padding to 16 bytes when asked, then the keys where they
    // lie; a count the image does not back keeps only the keys inside it.
    void MapInPlace(ImageCursor& cursor, bool aligned = true);
    int32_t Count() const { return count_; }
    const Key* Keys() const { return keys_; }

protected:
    // The segment holding t: true with a < b to interpolate, false with
    // a the key whose value stands (a is -1 for an empty track).
    bool Segment(float t, int* a, int* b, float* u) const;

private:
    const Key* keys_ = nullptr;
    int32_t count_ = 0;
    std::vector<Key> owned_;
};

class VectorTrack : public KeyTrack<VectorKey> {
public:
    // (x, y, z, 0); an empty track gives (1, 1, 1, 0) as a scale default,
    // else (0, 0, 0, 0).
    Vector Sample(float t, bool scaleDefault) const;
};

class RotationTrack : public KeyTrack<RotationKey> {
public:
    // An empty track gives the identity rotation.
    Vector Sample(float t) const;
};

class FloatTrack : public KeyTrack<FloatKey> {
public:
    // Also prints the keys.
    void MapInPlace(ImageCursor& cursor);
    float Sample(float t) const;
};

// The three tracks of a memory image and the matrix they give at a time.
class PRSTrack {
public:
    static constexpr uint32_t kVersion = 0x01010201;
    void MapInPlace(ImageCursor& cursor);
    // Scaled, then rotated, then moved.
    void Evaluate(float t, Matrix& out) const;
    uint32_t Frames() const { return frames_; }

    VectorTrack position;
    RotationTrack rotation;
    VectorTrack scale;

private:
    uint32_t frames_ = 0;
    uint8_t flags_[2] = {};
};
