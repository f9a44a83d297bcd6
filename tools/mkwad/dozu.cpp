/*
 * Writes skeletal animation data into the image as linked records, and turns a small text format
 * into such records. The text is parsed to its end before anything is written. Then the animations
 * are added one by one, AddAnimationTable chains them by name hash, and the skeleton template
 * comes last because it points at that table. Records refer to one another by image offset and not
 * by address, since a reservation may move the image's bytes. A field that is not written keeps
 * the zero Reserve gave it, which is also how an absent pointer looks.
 */
#include "dozu.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <sstream>

namespace mkwad {

namespace {

constexpr uint32_t kTemplateBytes = 32, kBoneRecordBytes = 176, kAnimationBytes = 112;

// Copies the value's bytes as they lie in memory, so T must be trivially copyable and the range at
// `at` must already be reserved.
template <typename T>
void Put(Image& img, uint32_t at, const T& v) {
    std::memcpy(&img.bytes[at], &v, sizeof v);
}

uint32_t AddString(Image& img, const std::string& s) { return img.Add(s.c_str(), s.size() + 1, 4); }

}  // namespace

// The hash starts from the length and mixes in one character at a time. For "a": 1 * 31 = 31, the
// shift by 7 adds nothing, and 31 ^ 97 = 126; "A" gives the same. AddSingleAnimation stores this
// value in the record and AddAnimationTable picks the bucket with it, so both must keep using the
// same function.
uint32_t HashName(const std::string& name) {
    uint32_t h = uint32_t(name.size());
    for (char ch : name) {
        // The cast fixes the sign whatever the host's char is: byte 0xE9 becomes -23, and its sign
        // bits flip the upper part of h as well.
        int32_t c = static_cast<signed char>(ch);
        if (c >= 'A' && c <= 'Z') c += 32;
        h *= 31;
        h ^= h >> 7;
        h ^= uint32_t(c);
    }
    return h;
}

// Each bit indexes the words directly, so it must lie from 0 to 32 * n - 1. With nbits 70, n is
// 101 >> 5 = 3, and bit 37 becomes bit 5 of word 1.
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
    // The negative count tells the array form from the inline one, whose second word holds bits 32
    // and up.
    img.Put32(offset + 4, uint32_t(-n));
}

uint32_t AddSkeletonTemplate(Image& img, const std::vector<BoneDesc>& bones, int32_t rootBone,
                             uint32_t tableOffset, int maskBits) {
    const uint32_t n = uint32_t(bones.size());
    const uint32_t t = img.Reserve(kTemplateBytes);
    const uint32_t recs = img.Reserve(n * kBoneRecordBytes);
    const uint32_t bind = img.Reserve(n * 64);
    img.Put32(t, n);
    // Without a table the word stays 0 and gets no relocation entry.
    if (tableOffset) img.Pointer(t + 4, tableOffset);
    Put(img, t + 12, rootBone);
    std::vector<int> mask;
    const int nbits = maskBits < 0 ? int(n) : maskBits;
    // The mask may be wider than the skeleton: 20 bones with maskBits 128 set 20 bits in an array
    // of four words.
    for (int i = 0; i < nbits && i < int(n); ++i) mask.push_back(i);
    PutBitfield(img, t + 16, mask, nbits);
    img.Pointer(t + 24, bind);
    img.Pointer(t + 28, recs);
    for (uint32_t i = 0; i < n; ++i) {
        const BoneDesc& b = bones[i];
        const uint32_t r = recs + i * kBoneRecordBytes;
        // A name of up to 23 characters is copied with its terminating zero; a longer one fills
        // all 24 bytes without one.
        std::memcpy(&img.bytes[r], b.name.c_str(), std::min<size_t>(b.name.size() + 1, 24));
        Put(img, r + 28, b.firstChild);
        Put(img, r + 32, b.nextSibling);
        // The translation sits in elements 12 to 14 and is written as given. AddSkeletonText has
        // already summed it along the parents.
        const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, b.position[0], b.position[1], b.position[2],
                             1};
        Put(img, bind + 64 * i, m);
    }
    return t;
}

// a.keys needs one entry per key time, and each entry one KeyDesc per track, as the loops index by
// those counts. The word at rec + 20 is left alone here: it is the link AddAnimationTable fills.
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
            // Key 0 holds the position of each track, later keys only those of tracks that move.
            // With three tracks of which one moves, key 0 has 9 floats and each later key 3.
            if (k == 0 || a.trackBones[i] >= 0) pos.insert(pos.end(), s.p, s.p + 3);
        }
        // The spare word keeps the run from being empty when no track moves; an empty reservation
        // would return the same offset as the next one.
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
        // The entries are reserved in one piece before any name is added, so they stay contiguous
        // while AddString grows the image behind them.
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

// An animation has a single link word, so an offset may be given only once: a second time would
// chain the record to itself.
uint32_t AddAnimationTable(Image& img, uint32_t bucketCount,
                           const std::vector<std::pair<std::string, uint32_t>>& anims) {
    const uint32_t t = img.Reserve(8);
    const uint32_t buckets = img.Reserve(4 * bucketCount, 4);
    img.Put32(t, bucketCount);
    img.Pointer(t + 4, buckets);
    std::vector<uint32_t> tails(bucketCount);  // the word the next animation of a bucket links into
    for (uint32_t b = 0; b < bucketCount; ++b) tails[b] = buckets + 4 * b;
    for (const auto& [name, off] : anims) {
        // The mask replaces a modulo and works only for a power of two. With 4 buckets "1" hashes
        // to 46 and "a" to 126, and both land in bucket 2.
        const uint32_t b = bucketCount ? HashName(name) & (bucketCount - 1) : 0;
        img.Pointer(tails[b], off);
        // The next animation of this bucket is linked from this record, which keeps the chain in
        // the order given.
        tails[b] = off + 20;
    }
    return t;
}

namespace {

// Stored rotations: x, y and z in 1/32767, w in 1/1024.
KeyDesc StoredKey(const float q[4], const float p[3]) {
    // The rotation must lie within -1 to 1, as AddSkeletonText checks, for the results to fit 16
    // bits. An input of 0.5 gives 16384 for x and 512 for w.
    KeyDesc k;
    for (int i = 0; i < 3; ++i) k.o[i] = int16_t(std::lround(q[i] * 32767.0f));
    k.o[3] = int16_t(std::lround(q[3] * 1024.0f));
    std::copy(p, p + 3, k.p);
    return k;
}

}  // namespace

bool AddSkeletonText(Image& img, const std::string& text, uint32_t* offset, std::string* error) {
    std::vector<BoneDesc> bones;
    // Offsets from the parent, as typed. The keys use these, while BoneDesc::position holds the
    // sum that the bind matrix needs.
    std::vector<std::array<float, 3>> local;
    struct Anim {
        std::string name;
        float seconds = 1;
        std::vector<float> times;
        std::vector<std::vector<std::array<float, 4>>> keys;
    };
    std::vector<Anim> anims;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& why) {
        *error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream w(line);
        std::string kind;
        if (!(w >> kind)) continue;
        if (kind == "bone") {
            // A key reads one rotation for each bone known at that point, so a bone added later
            // would leave earlier keys short.
            if (!anims.empty()) return fail("bones come before animations");
            BoneDesc b;
            int parent = 0;
            std::array<float, 3> p{};
            if (!(w >> b.name >> parent >> p[0] >> p[1] >> p[2]) || b.name.size() > 23 ||
                !std::isfinite(p[0] + p[1] + p[2]))
                return fail("bone NAME PARENT X Y Z (names up to 23 characters)");
            const int self = int(bones.size());
            if ((self == 0) != (parent == -1) || parent >= self)
                return fail("the first bone is the root (-1), the others name an earlier bone");
            // Link 0 can mean "none" because bone 0 is the root and nobody's child. With bones 1,
            // 2 and 3 all under 0, bone 0 gets firstChild 1, bone 1 nextSibling 2 and bone 2
            // nextSibling 3. The link points into the vector, so it is written before push_back
            // can move the bones.
            if (parent >= 0) {
                // The parent's last child gets this one as its next sibling.
                int32_t* link = &bones[size_t(parent)].firstChild;
                while (*link) link = &bones[size_t(*link)].nextSibling;
                *link = self;
                for (int k = 0; k < 3; ++k) b.position[k] = bones[size_t(parent)].position[k] + p[size_t(k)];
            } else {
                std::copy(p.begin(), p.end(), b.position);
            }
            bones.push_back(b);
            local.push_back(p);
        } else if (kind == "anim") {
            Anim a;
            if (!(w >> a.name >> a.seconds) || !(a.seconds > 0) || !std::isfinite(a.seconds))
                return fail("anim NAME SECONDS");
            anims.push_back(a);
        } else if (kind == "key") {
            if (anims.empty()) return fail("key follows anim");
            Anim& a = anims.back();
            float t = 0;
            // Written as a negated range so that a NaN is refused too. Equal times are also
            // refused, so the stored times rise strictly.
            if (!(w >> t) || !(t >= 0 && t <= a.seconds) || (!a.times.empty() && t <= a.times.back()))
                return fail("key times rise from 0 to the animation's length");
            std::vector<std::array<float, 4>> q(bones.size());
            for (auto& r : q)
                if (!(w >> r[0] >> r[1] >> r[2] >> r[3]) || !(std::fabs(r[0]) <= 1 && std::fabs(r[1]) <= 1 &&
                                                              std::fabs(r[2]) <= 1 && std::fabs(r[3]) <= 1))
                    return fail("key TIME and a rotation (four numbers from -1 to 1) a bone");
            a.times.push_back(t);
            a.keys.push_back(q);
        } else {
            return fail("unknown line " + kind);
        }
    }
    auto refuse = [&](const std::string& why) {
        *error = why;
        return false;
    };
    // Errors from here on concern the whole text and carry no line number.
    if (bones.empty()) return refuse("a skeleton needs bones");
    std::vector<std::pair<std::string, uint32_t>> table;
    for (const Anim& a : anims) {
        if (a.keys.empty()) return refuse("animation " + a.name + " has no keys");
        AnimationDesc d;
        d.name = a.name;
        // Key times are stored as fractions of the length. An animation of 2 seconds gets timeStep
        // 0.5, and its key at 0.5 seconds is stored as 0.25.
        d.timeStep = 1.0f / a.seconds;
        for (size_t i = 0; i < bones.size(); ++i) {
            d.trackBones.push_back(~int32_t(i));  // rotation only: offsets from key 0
            d.coverage.push_back(int(i));
        }
        // Up to 63 bones PutBitfield keeps the coverage inline; from 64 on it adds an array.
        d.coverageBits = std::max(32, int(bones.size()));
        for (size_t k = 0; k < a.keys.size(); ++k) {
            d.keyTimes.push_back(a.times[k] / a.seconds);
            std::vector<KeyDesc> keys;
            for (size_t i = 0; i < bones.size(); ++i)
                keys.push_back(StoredKey(a.keys[k][i].data(), local[i].data()));
            d.keys.push_back(keys);
        }
        table.emplace_back(a.name, AddSingleAnimation(img, d));
    }
    // Offset 0 tells AddSkeletonTemplate that there is no table.
    const uint32_t t = table.empty() ? 0 : AddAnimationTable(img, 4, table);
    *offset = AddSkeletonTemplate(img, bones, -1, t);  // no movement bone: scripts move the strat
    return true;
}

}  // namespace mkwad
