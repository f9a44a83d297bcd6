/*
 * Copies a finished WAD image into 64-byte aligned memory and calls the relocation pass on that
 * copy until it reports the end; the handler given to the pass throws for whatever section it is
 * called with.
 */
#include "dozuwriter.h"

#include <new>
#include <stdexcept>

#include "ps2/addr.h"

namespace {

struct NoHandler : CWadRelocationHandler {
    void CollisionTree(void*) override { throw std::logic_error("collision tree"); }
    void Map(void*) override { throw std::logic_error("map"); }
    void StratWad(void*) override { throw std::logic_error("strat wad"); }
    u32 SoundBank(void*) override { throw std::logic_error("sound bank"); }
    void StratHeapSize(u32) override { throw std::logic_error("heap size"); }
};

}  // namespace

// Memory from the aligned operator new[] must go back through the delete[] of the same alignment.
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
