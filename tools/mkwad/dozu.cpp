#include "dozu.h"

#include <algorithm>
#include <cstring>

namespace mkwad {

namespace {

constexpr uint32_t kTemplateBytes = 32, kBoneRecordBytes = 176, kAnimationBytes = 112;

template <typename T>
void Put(Image& img, uint32_t at, const T& v) {
    std::memcpy(&img.bytes[at], &v, sizeof v);
}

uint32_t AddString(Image& img, const std::string& s) { return img.Add(s.c_str(), s.size() + 1, 4); }

}  // namespace

uint32_t HashName(const std::string& name) {
    uint32_t h = uint32_t(name.size());
    for (char ch : name) {
        int32_t c = static_cast<signed char>(ch);
        if (c >= 'A' && c <= 'Z') c += 32;
        h *= 31;
        h ^= h >> 7;
        h ^= uint32_t(c);
    }
    return h;
}

void PutBitfield(Image& img, uint32_t offset, const std::vector<int>& bits, int nbits) {
    const int n = nbits < 64 ? 2 : (nbits + 31) >> 5;
    std::vector<uint32_t> words(size_t(n), 0);
    for (int b : bits) words[size_t(b >> 5)] |= 1u << (b & 31);
    if (nbits < 64) {
        img.Put32(offset, words[0]);
        img.Put32(offset + 4, words[1]);
        return;
    }
    const uint32_t arr = img.Add(words.data(), words.size() * 4, 4);
    img.Pointer(offset, arr);
    img.Put32(offset + 4, uint32_t(-n));
}

uint32_t AddSkeletonTemplate(Image& img, const std::vector<BoneDesc>& bones, int32_t rootBone,
                             uint32_t tableOffset, int maskBits) {
    const uint32_t n = uint32_t(bones.size());
    const uint32_t t = img.Reserve(kTemplateBytes);
    const uint32_t recs = img.Reserve(n * kBoneRecordBytes);
    const uint32_t bind = img.Reserve(n * 64);
    img.Put32(t, n);
    if (tableOffset) img.Pointer(t + 4, tableOffset);
    Put(img, t + 12, rootBone);
    std::vector<int> mask;
    const int nbits = maskBits < 0 ? int(n) : maskBits;
    for (int i = 0; i < nbits && i < int(n); ++i) mask.push_back(i);
    PutBitfield(img, t + 16, mask, nbits);
    img.Pointer(t + 24, bind);
    img.Pointer(t + 28, recs);
    for (uint32_t i = 0; i < n; ++i) {
        const BoneDesc& b = bones[i];
        const uint32_t r = recs + i * kBoneRecordBytes;
        std::memcpy(&img.bytes[r], b.name.c_str(), std::min<size_t>(b.name.size() + 1, 24));
        Put(img, r + 28, b.firstChild);
        Put(img, r + 32, b.nextSibling);
        const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, b.position[0], b.position[1], b.position[2],
                             1};
        Put(img, bind + 64 * i, m);
    }
    return t;
}

uint32_t AddSingleAnimation(Image& img, const AnimationDesc& a) {
    const uint32_t N = uint32_t(a.trackBones.size()), K = uint32_t(a.keyTimes.size());
    const uint32_t rec = img.Reserve(kAnimationBytes);
    img.TableWord(rec, kSingleAnimationClass);
    img.Pointer(rec + 4, AddString(img, a.name));
    img.Put32(rec + 8, uint32_t(a.name.size()));
    img.Put32(rec + 12, 2);
    img.Put32(rec + 16, HashName(a.name));
    img.Put32(rec + 24, N);
    img.Pointer(rec + 28, img.Add(a.trackBones.data(), 4 * N, 4));
    img.Put32(rec + 32, K);
    img.Pointer(rec + 36, img.Add(a.keyTimes.data(), 4 * K, 4));
    const uint32_t okeys = img.Reserve(4 * K, 4), pkeys = img.Reserve(4 * K, 4);
    for (uint32_t k = 0; k < K; ++k) {
        const uint32_t orun = img.Reserve(8 * N, 4);
        std::vector<float> pos;
        for (uint32_t i = 0; i < N; ++i) {
            const KeyDesc& s = a.keys[k][i];
            Put(img, orun + 8 * i, s.o);
            if (k == 0 || a.trackBones[i] >= 0) pos.insert(pos.end(), s.p, s.p + 3);
        }
        const uint32_t prun = img.Reserve(4 * pos.size() + 4, 4);
        if (!pos.empty()) std::memcpy(&img.bytes[prun], pos.data(), 4 * pos.size());
        img.Pointer(okeys + 4 * k, orun);
        img.Pointer(pkeys + 4 * k, prun);
    }
    img.Pointer(rec + 44, okeys);
    img.Pointer(rec + 48, pkeys);
    Put(img, rec + 52, a.timeStep);
    Put(img, rec + 56, a.blendIn);
    Put(img, rec + 60, a.blendOut);
    Put(img, rec + 64, a.priority);
    PutBitfield(img, rec + 68, a.coverage, a.coverageBits);
    Put(img, rec + 76, a.movementTrack);
    img.Put32(rec + 80, uint32_t(a.triggers.size()));
    if (!a.triggers.empty()) {
        const uint32_t trig = img.Reserve(24 * a.triggers.size(), 4);
        for (size_t i = 0; i < a.triggers.size(); ++i) {
            img.Pointer(trig + uint32_t(24 * i), AddString(img, a.triggers[i].name));
            Put(img, trig + uint32_t(24 * i + 8), a.triggers[i].time);
        }
        img.Pointer(rec + 84, trig);
    }
    img.Put32(rec + 104, uint32_t(a.flags.size()));
    if (!a.flags.empty()) {
        const uint32_t fl = img.Reserve(8 * a.flags.size(), 4);
        for (size_t i = 0; i < a.flags.size(); ++i) {
            img.Put16(fl + uint32_t(8 * i), a.flags[i].flag);
            img.Put16(fl + uint32_t(8 * i + 2), a.flags[i].value);
            Put(img, fl + uint32_t(8 * i + 4), a.flags[i].time);
        }
        img.Pointer(rec + 108, fl);
    }
    return rec;
}

uint32_t AddAnimationTable(Image& img, uint32_t bucketCount,
                           const std::vector<std::pair<std::string, uint32_t>>& anims) {
    const uint32_t t = img.Reserve(8);
    const uint32_t buckets = img.Reserve(4 * bucketCount, 4);
    img.Put32(t, bucketCount);
    img.Pointer(t + 4, buckets);
    std::vector<uint32_t> tails(bucketCount);  // the word the next animation of a bucket links into
    for (uint32_t b = 0; b < bucketCount; ++b) tails[b] = buckets + 4 * b;
    for (const auto& [name, off] : anims) {
        const uint32_t b = bucketCount ? HashName(name) & (bucketCount - 1) : 0;
        img.Pointer(tails[b], off);
        tails[b] = off + 20;
    }
    return t;
}

}  // namespace mkwad
