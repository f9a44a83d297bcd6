// Tracks that run beside a skeletal animation on its clock: message tracks
// (".AMF", game events fired as given frames pass) and visibility tracks
// (".AVF", atomics shown and hidden from given frames on). Both are small
// texts read once, bound once to a clump and evaluated every update.
#pragma once

#include <cstdint>

struct VpAtomic;
struct VpClump;
struct VxFrame;

namespace VXS::MG {

// Frame time of a track whose header gives none.
constexpr float kTrackDefaultFrameTime = 1.0f / 60.0f;
// Event names hold at most this many characters.
constexpr int kTrackMaxNameLength = 127;

struct MessageKey {
    float time;          // seconds
    uint32_t nameIndex;  // from 0
};

struct MessageTrackNode {
    VxFrame* frame;  // null until bound
    uint32_t nodeId;
    uint32_t nameCount;
    char** names;  // owned strings
    uint32_t keyCount;
    MessageKey* keys;
};

class AnimMessageTrack {
public:
    AnimMessageTrack() = default;
    AnimMessageTrack(const AnimMessageTrack&) = delete;
    AnimMessageTrack& operator=(const AnimMessageTrack&) = delete;
    ~AnimMessageTrack();

    // Fills an empty track from the text; false on bad text (what was built
    // so far stays, for the destructor).
    bool Read(const char* text);
    void Bind(VpClump* clump);
    // Fires the events of the keys passed since the last update.
    void Update(float time);

    float lastTime = 0;
    uint32_t nodeCount = 0;
    MessageTrackNode* nodes = nullptr;
};

struct VisibilityKey {
    float time;  // seconds
    uint32_t shown;
};

struct VisibilityTrackNode {
    VpAtomic* atomic;  // null until bound
    int32_t nodeId;
    int32_t keyCount;
    VisibilityKey* keys;
};

class VisibilityTrack {
public:
    VisibilityTrack() = default;
    VisibilityTrack(const VisibilityTrack&) = delete;
    VisibilityTrack& operator=(const VisibilityTrack&) = delete;
    ~VisibilityTrack();

    bool Read(const char* text);
    void Bind(VpClump* clump);
    // Sets each bound atomic's render callback for the time.
    void Update(float time);

    int32_t nodeCount = 0;
    VisibilityTrackNode* nodes = nullptr;
};

// The render callback of a hidden atomic: draws nothing.
VpAtomic* HiddenRenderCallback(VpAtomic* atomic);

}  // namespace VXS::MG
