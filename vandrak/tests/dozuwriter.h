// WAD data images holding skeleton templates, animation tables and
// animations for the tests, written by mkwad, and their loading as the
// stream manager does it: pointers as offsets plus relocation words, then
// relocated in place.
#pragma once
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dozu.h"
#include "mkwad.h"
#include "types.h"
#include "wadfile.h"

class ImageWriter : public mkwad::Image {
public:
    // Appends size zero bytes at an offset aligned to align; returns it.
    u32 Reserve(u32 size, u32 align = 16) { return mkwad::Image::Reserve(size, align); }
    template <typename T>
    void Put(u32 offset, const T& value) {
        std::memcpy(bytes.data() + offset, &value, sizeof(T));
    }
    template <typename T>
    u32 Add(const T& value, u32 align = 16) {
        return mkwad::Image::Add(&value, sizeof(T), align);
    }
    u32 AddString(const std::string& s) { return mkwad::Image::Add(s.c_str(), s.size() + 1, 4); }
    // A pointer word at offset that relocation turns into image + target.
    void PutPointer(u32 offset, u32 target) { Pointer(offset, target); }
    // A word filled from the WAD pointer table at load.
    void PutTableWord(u32 offset, eWadPointer entry) { TableWord(offset, entry); }

    const std::vector<u8>& Image() const { return bytes; }
    const std::vector<u32>& Reloc() const { return reloc; }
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

using mkwad::AnimationDesc;
using mkwad::BoneDesc;
using mkwad::FlagDesc;
using mkwad::KeyDesc;
using mkwad::TriggerDesc;

inline void PutBitfield(ImageWriter& w, u32 offset, const std::vector<int>& bits, int nbits) {
    mkwad::PutBitfield(w, offset, bits, nbits);
}

// A skeleton template whose bind matrices have identity rotations and the
// translations (i, 2i, 3i); returns the template's offset.
inline u32 WriteSkeletonTemplate(ImageWriter& w, std::vector<BoneDesc> bones, i32 rootBone,
                                 u32 tableOffset /* 0 = none */, int maskBits = -1) {
    for (size_t i = 0; i < bones.size(); ++i)
        for (int k = 0; k < 3; ++k) bones[i].position[k] = float(i) * float(k + 1);
    return mkwad::AddSkeletonTemplate(w, bones, rootBone, tableOffset, maskBits);
}

inline u32 WriteAnimation(ImageWriter& w, const AnimationDesc& a) { return mkwad::AddSingleAnimation(w, a); }

inline u32 WriteAnimationTable(ImageWriter& w, u32 bucketCount,
                               const std::vector<std::pair<std::string, u32>>& anims) {
    return mkwad::AddAnimationTable(w, bucketCount, anims);
}
