/*
 * Writes animations in their binary layout into an image under construction, so tests can load
 * data they describe in C++. WriteAnimation reserves the record, then the blocks it refers to, and
 * stores pointers to them at fixed offsets in the record, whose own offset it returns.
 * WriteAnimationTable runs afterwards, since it chains the records through their word at offset
 * 20, which WriteAnimation leaves alone.
 */
#include "animation.h"
#include "dozuwriter.h"
#include "skeleton.h"

u32 WriteAnimation(ImageWriter& w, const AnimationDesc& a) {
    const int N = int(a.trackBones.size());
    const int K = int(a.keyTimes.size());
    u32 rec = w.Reserve(sizeof(DOZU::SingleAnimation));
    w.PutTableWord(rec + 0, kWadPtrSingleAnimationVtbl);
    u32 name = w.AddString(a.name);
    w.PutPointer(rec + 4, name);
    w.Put<u32>(rec + 8, u32(a.name.size()));
    w.Put<i32>(rec + 12, 2);
    w.Put<u32>(rec + 16, DOZU::HashedString::Hash(a.name.c_str()));
    w.Put<i32>(rec + 24, N);
    u32 bones = w.Reserve(u32(4 * N), 4);
    for (int i = 0; i < N; ++i) w.Put<i32>(bones + 4 * i, a.trackBones[i]);
    w.PutPointer(rec + 28, bones);
    w.Put<i32>(rec + 32, K);
    u32 times = w.Reserve(u32(4 * K), 4);
    for (int k = 0; k < K; ++k) w.Put<float>(times + 4 * k, a.keyTimes[k]);
    w.PutPointer(rec + 36, times);
    u32 okeys = w.Reserve(u32(4 * K), 4), pkeys = w.Reserve(u32(4 * K), 4);
    for (int k = 0; k < K; ++k) {
        u32 orun = w.Reserve(u32(8 * N), 4);
        std::vector<float> pos;
        for (int i = 0; i < N; ++i) {
            const KeyDesc& s = a.keys[k][i];
            w.Put(orun + 8 * i, s.o);
            // A negative bone marks a fixed track, which has a position in key 0 only. With bones
            // {~1, 2} key 0 gets six floats and later keys three, so a moving track's index can
            // shift after key 0.
            if (k == 0 || a.trackBones[i] >= 0) pos.insert(pos.end(), s.p, s.p + 3);
        }
        // The spare 4 bytes keep the block from being empty for a later key when the tracks are
        // all fixed.
        u32 prun = w.Reserve(u32(4 * pos.size() + 4), 4);
        for (size_t j = 0; j < pos.size(); ++j) w.Put<float>(prun + u32(4 * j), pos[j]);
        w.PutPointer(okeys + 4 * k, orun);
        w.PutPointer(pkeys + 4 * k, prun);
    }
    w.PutPointer(rec + 44, okeys);
    w.PutPointer(rec + 48, pkeys);
    w.Put<float>(rec + 52, a.timeStep);
    w.Put<float>(rec + 56, a.blendIn);
    w.Put<float>(rec + 60, a.blendOut);
    w.Put<i32>(rec + 64, a.priority);
    PutBitfield(w, rec + 68, a.coverage, a.coverageBits);
    w.Put<i32>(rec + 76, a.movementTrack);
    w.Put<i32>(rec + 80, i32(a.triggers.size()));
    if (!a.triggers.empty()) {
        u32 trig = w.Reserve(u32(24 * a.triggers.size()), 4);
        for (size_t i = 0; i < a.triggers.size(); ++i) {
            w.PutPointer(trig + u32(24 * i), w.AddString(a.triggers[i].name));
            w.Put<float>(trig + u32(24 * i + 8), a.triggers[i].time);
        }
        w.PutPointer(rec + 84, trig);
    }
    w.Put<i32>(rec + 104, i32(a.flags.size()));
    if (!a.flags.empty()) {
        u32 fl = w.Reserve(u32(8 * a.flags.size()), 4);
        for (size_t i = 0; i < a.flags.size(); ++i) {
            w.Put<u16>(fl + u32(8 * i), a.flags[i].flag);
            w.Put<u16>(fl + u32(8 * i + 2), a.flags[i].value);
            w.Put<float>(fl + u32(8 * i + 4), a.flags[i].time);
        }
        w.PutPointer(rec + 108, fl);
    }
    return rec;
}

u32 WriteAnimationTable(ImageWriter& w, u32 bucketCount,
                        const std::vector<std::pair<std::string, u32>>& anims) {
    u32 t = w.Reserve(8);
    u32 buckets = w.Reserve(4 * bucketCount, 4);
    w.Put<u32>(t, bucketCount);
    w.PutPointer(t + 4, buckets);
    std::vector<u32> tails(bucketCount, 0);  // offset of the word to link the next into
    for (u32 b = 0; b < bucketCount; ++b) tails[b] = buckets + 4 * b;
    for (const auto& [name, off] : anims) {
        // The mask reaches each bucket only if bucketCount is a power of two: 4 gives the mask 3.
        u32 b = bucketCount ? DOZU::HashedString::Hash(name.c_str()) & (bucketCount - 1) : 0;
        w.PutPointer(tails[b], off);
        // The next animation in this bucket is linked behind this one, so a chain keeps the order
        // of anims.
        tails[b] = off + 20;
    }
    return t;
}
