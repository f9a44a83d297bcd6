#include "dozuwriter.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "ps2/addr.h"
#include "skeleton.h"

u32 ImageWriter::Reserve(u32 size, u32 align) {
    u32 o = u32((mImage.size() + align - 1) / align * align);
    mImage.resize(o + size, 0);
    return o;
}

u32 ImageWriter::AddString(const std::string& s) {
    u32 o = Reserve(u32(s.size() + 1), 4);
    std::memcpy(mImage.data() + o, s.c_str(), s.size() + 1);
    return o;
}

void ImageWriter::PutPointer(u32 offset, u32 target) {
    Put<u32>(offset, target);
    mReloc.push_back(offset);
}

void ImageWriter::PutTableWord(u32 offset, eWadPointer entry) {
    mReloc.push_back(kRelocPointerTable + entry);
    mReloc.push_back(offset);
}

namespace {

struct NoHandler : CWadRelocationHandler {
    void CollisionTree(void*) override { throw std::logic_error("collision tree"); }
    void Map(void*) override { throw std::logic_error("map"); }
    void StratWad(void*) override { throw std::logic_error("strat wad"); }
    u32 SoundBank(void*) override { throw std::logic_error("sound bank"); }
    void StratHeapSize(u32) override { throw std::logic_error("heap size"); }
};

}  // namespace

// Bits of a Bitfield at offset: inline below 64 bits, else an array.
void PutBitfield(ImageWriter& w, u32 offset, const std::vector<int>& bits, int nbits) {
    if (nbits < 64) {
        u32 words[2] = {0, 0};
        for (int b : bits) words[b >> 5] |= 1u << (b & 31);
        w.Put(offset, words);
        return;
    }
    int n = (nbits + 31) >> 5;
    std::vector<u32> words(n, 0);
    for (int b : bits) words[b >> 5] |= 1u << (b & 31);
    u32 arr = w.Reserve(u32(n * 4), 4);
    for (int i = 0; i < n; ++i) w.Put<u32>(arr + 4 * i, words[i]);
    w.PutPointer(offset, arr);
    w.Put<i32>(offset + 4, -n);
}

void LoadedImage::Free::operator()(u8* p) const { ::operator delete[](p, std::align_val_t(64)); }

LoadedImage::LoadedImage(const ImageWriter& w)
    : mData(static_cast<u8*>(::operator new[](w.Image().size() + 64, std::align_val_t(64)))) {
    std::memcpy(mData.get(), w.Image().data(), w.Image().size());
    u32 acc = 0;
    NoHandler handler;
    WadRelocation pass{mData.get(), u32(w.Image().size()), w.Reloc().data(),
                       w.Reloc().data() + w.Reloc().size(), &acc};
    while (!WadRelocate(pass, handler)) {}
}

u32 WriteSkeletonTemplate(ImageWriter& w, const std::vector<BoneDesc>& bones, i32 rootBone, u32 tableOffset,
                          int maskBits) {
    int n = int(bones.size());
    u32 t = w.Reserve(sizeof(DOZU::SkeletonTemplate));
    u32 recs = w.Reserve(u32(n * sizeof(DOZU::BoneRecord)));
    u32 bind = w.Reserve(u32(n * sizeof(DOZU::OMatrix)));
    w.Put<i32>(t + 0, n);
    if (tableOffset) w.PutPointer(t + 4, tableOffset);
    w.Put<i32>(t + 12, rootBone);
    std::vector<int> mask;
    int nbits = maskBits < 0 ? n : maskBits;
    for (int i = 0; i < nbits && i < n; ++i) mask.push_back(i);
    PutBitfield(w, t + 16, mask, nbits);
    w.PutPointer(t + 24, bind);
    w.PutPointer(t + 28, recs);
    for (int i = 0; i < n; ++i) {
        DOZU::BoneRecord r{};
        std::memcpy(r.mName, bones[i].name.c_str(), std::min(bones[i].name.size() + 1, sizeof(r.mName)));
        r.mFirstChild = bones[i].firstChild;
        r.mNextSibling = bones[i].nextSibling;
        w.Put(recs + u32(i * sizeof(r)), r);
        MathLib::Matrix m = MathLib::Matrix::_identity;
        m.m[3][0] = float(i);
        m.m[3][1] = float(2 * i);
        m.m[3][2] = float(3 * i);
        w.Put(bind + u32(i * 64), m);
    }
    return t;
}
