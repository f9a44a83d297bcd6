// Builds WAD data images holding skeleton templates, animation tables and
// animations for the tests, and loads them as the stream manager does:
// pointers as offsets plus relocation words, then relocated in place.
#pragma once
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "types.h"
#include "wadfile.h"

class ImageWriter {
public:
    // Appends size zero bytes at an offset aligned to align; returns it.
    u32 Reserve(u32 size, u32 align = 16);
    template <typename T>
    void Put(u32 offset, const T& value) {
        std::memcpy(mImage.data() + offset, &value, sizeof(T));
    }
    template <typename T>
    u32 Add(const T& value, u32 align = 16) {
        u32 o = Reserve(sizeof(T), align);
        Put(o, value);
        return o;
    }
    u32 AddString(const std::string& s);
    // A pointer word at offset that relocation turns into image + target.
    void PutPointer(u32 offset, u32 target);
    // A word filled from the WAD pointer table at load.
    void PutTableWord(u32 offset, eWadPointer entry);

    const std::vector<u8>& Image() const { return mImage; }
    const std::vector<u32>& Reloc() const { return mReloc; }

private:
    std::vector<u8> mImage;
    std::vector<u32> mReloc;
};

// A relocated data image in console memory.
class LoadedImage {
public:
    // Copies the image into console memory and relocates it.
    explicit LoadedImage(const ImageWriter& w);
    template <typename T>
    T* At(u32 offset) {
        return reinterpret_cast<T*>(mData.get() + offset);
    }

private:
    struct Free {
        void operator()(u8* p) const;
    };
    std::unique_ptr<u8, Free> mData;
};

// ---- records ----

// A Bitfield at offset: inline below 64 bits, else an array in the image.
void PutBitfield(ImageWriter& w, u32 offset, const std::vector<int>& bits, int nbits);

struct BoneDesc {
    std::string name;
    i32 firstChild = 0;
    i32 nextSibling = 0;
};

// A skeleton template with its bone records and bind matrices (identity
// rotations, translations (i, 2i, 3i)); returns the template's offset.
u32 WriteSkeletonTemplate(ImageWriter& w, const std::vector<BoneDesc>& bones, i32 rootBone,
                          u32 tableOffset /* 0 = none */, int maskBits = -1);

struct KeyDesc {
    i16 o[4];    // orientation integers
    float p[3];  // position
};

struct TriggerDesc {
    std::string name;
    float time;
};

struct FlagDesc {
    u16 flag;
    u16 value;
    float time;
};

struct AnimationDesc {
    std::string name;
    std::vector<i32> trackBones;  // ~bone for a track without movement
    std::vector<float> keyTimes;
    std::vector<std::vector<KeyDesc>> keys;  // [key][track]; positions of ~bone tracks from key 0
    float timeStep = 1.0f;
    float blendIn = 0.0f;
    float blendOut = 0.0f;
    i32 priority = 0;
    std::vector<int> coverage;  // bits of the bone coverage
    int coverageBits = 32;
    i32 movementTrack = -1;
    std::vector<TriggerDesc> triggers;
    std::vector<FlagDesc> flags;
};

// A SingleAnimation record; its next-in-bucket word is left 0. Returns its
// offset.
u32 WriteAnimation(ImageWriter& w, const AnimationDesc& a);

// A table of bucketCount buckets chaining the animations at the given
// offsets by their hash, in the order given. Returns its offset.
u32 WriteAnimationTable(ImageWriter& w, u32 bucketCount,
                        const std::vector<std::pair<std::string, u32>>& anims);
