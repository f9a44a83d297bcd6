// Small characters for the animation tests, made with the engine's own
// calls inside a running framework: a three-bone skeleton clump with one
// atomic per bone, slide animations for it, their stream bytes, and
// catalogue images built by hand around them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plcore/vxchunk.h"
#include "plcore/vxmemory.h"
#include "plcore/vxstream.h"
#include "plugin/hanim/vphanim.h"
#include "plugin/userdata/vpusrdat.h"
#include "tool/anim/vtanim.h"
#include "vpclump.h"
#include "vxframe.h"

namespace anim_fixtures {

using Bytes = std::vector<uint8_t>;

// Bones 1 -> 2 -> 3 (node ids), bone 1 below the clump's own frame and
// holding the hierarchy; one atomic (no geometry) on each bone.
struct Skeleton {
    VpClump* clump = nullptr;
    VxFrame* bones[3] = {};
    VpAtomic* atomics[3] = {};
    VpHierarchy* hierarchy = nullptr;

    Skeleton() {
        clump = VpClumpCreate();
        VxFrame* root = VxFrameCreate();
        VpClumpSetFrame(clump, root);
        VxFrame* parent = root;
        for (int i = 0; i < 3; ++i) {
            bones[i] = VxFrameCreate();
            VpFrameSetNodeId(bones[i], i + 1);
            VxFrameAddChild(parent, bones[i]);
            parent = bones[i];
            atomics[i] = VpAtomicCreate();
            VpAtomicSetFrame(atomics[i], bones[i]);
            VpClumpAddAtomic(clump, atomics[i]);
        }
        const VxInt32 flags[3] = {0, 0, vpHANIMPOPPARENTMATRIX}, ids[3] = {1, 2, 3};
        hierarchy = VpHierarchyCreate(3, flags, ids, 0, sizeof(VpStdInterpKey));
        VpHierarchySetOnFrame(bones[0], hierarchy);
    }
    ~Skeleton() {
        if (clump) VpClumpDestroy(clump);
    }
    // Bone i of a clump of this shape (a clone, say).
    static VxFrame* BoneOf(VpClump* clump, int i) {
        VxFrame* f = VpClumpGetFrame(clump);
        for (int k = 0; k <= i && f; ++k) f = f->child;
        return f;
    }
    // The clump, no longer destroyed with the skeleton.
    VpClump* Release() {
        VpClump* c = clump;
        clump = nullptr;
        return c;
    }
    Skeleton(const Skeleton&) = delete;
    Skeleton& operator=(const Skeleton&) = delete;
};

// A `duration` s animation of the skeleton: bone 1 slides from `from` to
// `to`, bones 2 and 3 stay 1 above their parents.
inline VtAnimAnimation* Slide(float duration, VxV3d from, VxV3d to, VxInt32 typeId = vpSTDKEYTYPEID) {
    VtAnimAnimation* a = VtAnimAnimationCreate(typeId, 6, 0, duration);
    for (int k = 0; k < 6; ++k) {
        auto* key = reinterpret_cast<VpStdKeyFrame*>(VtAnimAnimationKey(a, k));
        const bool first = k < 3;
        key->header.time = first ? 0.0f : duration;
        key->header.prevKey = first ? vtANIMNOKEY : _vtAnimKeyLink(a, VtAnimAnimationKey(a, k - 3));
        key->q = {{0, 0, 0}, 1};
        key->t = k % 3 != 0 ? VxV3d{0, 1, 0} : (first ? from : to);
    }
    return a;
}

// The animation chunk the engine writes for `animation`.
inline Bytes AnimationChunk(const VtAnimAnimation* animation) {
    VxMemory m{nullptr, 0};
    VxStream* w = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMWRITE, &m);
    VtAnimAnimationStreamWrite(animation, w);
    VxMemory out{nullptr, 0};
    VxStreamClose(w, &out);
    Bytes bytes(out.base, out.base + out.byteLength);
    _vxFree(out.base);
    return bytes;
}

inline void PutLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// One engine chunk around `body`.
inline Bytes Chunk(uint32_t type, const Bytes& body) {
    Bytes b(12 + body.size());
    PutLe32(b, 0, type);
    PutLe32(b, 4, uint32_t(body.size()));
    PutLe32(b, 8, _vxChunkStampEncode(0x34000, 0));
    if (!body.empty()) std::memcpy(b.data() + 12, body.data(), body.size());
    return b;
}

// A track's text as a catalogue payload.
inline Bytes TextChunk(const std::string& text) {
    return Chunk(vxID_STRUCT, Bytes(text.begin(), text.end()));
}

struct CatEntry {
    std::string name;
    uint32_t offset;  // 0: right after the previous payload (or the table)
    Bytes payload;
    int64_t size = -1;  // -1: the payload's length
};

// A catalogue image: header, table, payloads where the entries say; the
// image is `length` bytes long when that is more than they need.
inline Bytes CatalogueImage(const std::vector<CatEntry>& entries, size_t length = 0) {
    Bytes image(8 + 56 * entries.size());
    PutLe32(image, 4, uint32_t(entries.size()));
    size_t next = image.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        const CatEntry& e = entries[i];
        const size_t at = e.offset ? e.offset : next;
        if (!e.payload.empty()) {
            if (image.size() < at + e.payload.size()) image.resize(at + e.payload.size());
            std::memcpy(image.data() + at, e.payload.data(), e.payload.size());
            next = at + e.payload.size();
        }
        const size_t row = 8 + 56 * i;
        std::strncpy(reinterpret_cast<char*>(image.data() + row), e.name.c_str(), 48);
        PutLe32(image, row + 48, uint32_t(at));
        PutLe32(image, row + 52, uint32_t(e.size < 0 ? e.payload.size() : size_t(e.size)));
    }
    if (image.size() < length) image.resize(length);
    return image;
}

// An "ANIM_CAT" resource's bytes: the image in one more chunk.
inline Bytes Wrapped(const Bytes& image) { return Chunk(0x7FF, image); }

// A locator: the frame's user data names it by `hash`.
inline void MakeLocator(VxFrame* frame, int hash) {
    const VxInt32 slot = VpUserDataFrameAddArray(frame, "bone.crc32name", vpUSERDATAINT, 1);
    static_cast<VxInt32*>(VpUserDataFrameGetArray(frame, slot)->data)[0] = hash;
}

}  // namespace anim_fixtures
