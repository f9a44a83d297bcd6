// mkwad's skeletal animation records: skeleton templates with their bone
// records and bind matrices, single animations (orientation and position
// keys, triggers, flag events) and animation tables chained by name hash.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mkwad.h"

namespace mkwad {

enum DozuTableWord : uint32_t { kSingleAnimationClass = 4 };

// The name hash animation tables chain by (case-blind).
uint32_t HashName(const std::string& name);

// A bit set at `offset`: two inline words below 64 bits, else a pointer to
// an array and minus its word count.
void PutBitfield(Image& img, uint32_t offset, const std::vector<int>& bits, int nbits);

struct BoneDesc {
    std::string name;
    int32_t firstChild = 0;
    int32_t nextSibling = 0;
    float position[3] = {0, 0, 0};  // bind translation; bind rotations are identity
};

// A skeleton template: bone records, bind matrices and a bone mask of
// `maskBits` bits (every bone when negative). Returns its offset.
uint32_t AddSkeletonTemplate(Image& img, const std::vector<BoneDesc>& bones, int32_t rootBone,
                             uint32_t tableOffset /* 0 = none */, int maskBits = -1);

struct KeyDesc {
    int16_t o[4];  // orientation integers
    float p[3];    // position
};
struct TriggerDesc {
    std::string name;
    float time;
};
struct FlagDesc {
    uint16_t flag;
    uint16_t value;
    float time;
};
struct AnimationDesc {
    std::string name;
    std::vector<int32_t> trackBones;  // ~bone for a track without movement
    std::vector<float> keyTimes;
    std::vector<std::vector<KeyDesc>> keys;  // [key][track]; positions of ~bone tracks from key 0
    float timeStep = 1.0f;
    float blendIn = 0.0f;
    float blendOut = 0.0f;
    int32_t priority = 0;
    std::vector<int> coverage;  // bits of the bone coverage
    int coverageBits = 32;
    int32_t movementTrack = -1;
    std::vector<TriggerDesc> triggers;
    std::vector<FlagDesc> flags;
};

// A single animation; its next-in-bucket word is left 0. Returns its offset.
uint32_t AddSingleAnimation(Image& img, const AnimationDesc& a);

// A table of bucketCount buckets (a power of two) chaining the animations
// at the given offsets by their name hash, in the order given.
uint32_t AddAnimationTable(Image& img, uint32_t bucketCount,
                           const std::vector<std::pair<std::string, uint32_t>>& anims);

// A skeleton template with its animation table from text ('#' starts a
// comment):
//   bone NAME PARENT X Y Z     PARENT an earlier bone's index, -1 for the
//                              first (the root); X Y Z its offset from it
//   anim NAME SECONDS          an animation (scripts play "0", "1", ...)
//   key TIME QX QY QZ QW ...   one rotation a bone, in bone order, at
//                              TIME seconds; the bones keep their offsets
// The skeleton has no movement bone: its animations never move the strat.
// False with "line N: reason" for bad text.
bool AddSkeletonText(Image& img, const std::string& text, uint32_t* offset, std::string* error);

}  // namespace mkwad
