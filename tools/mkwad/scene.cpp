/*
 * Turns text descriptions of meshes and levels into binary records appended to a growing image.
 * Parsers fill plain descriptions from numbered lines, and the writers then reserve fixed-size
 * records, fill their fields and link them. Records are addressed by offset throughout, because
 * the image's bytes can move as it grows. AddModel lays out materials and DMA chains, then
 * overrides and, for skinned models, a deformer that refers back into those chains; AddMap places
 * regions, lights and already added models. AddSceneRecord ties the two halves together and
 * prefixes failures with the file's name.
 */
#include "scene.h"

#include <ps2/dmac.h>
#include <ps2/vif.h>

#include "colltree.h"
#include "dozu.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace mkwad {

namespace {

// ---- VIF and DMA words ----

using ps2::vif::kV3_32;
using ps2::vif::kV3_8;
using ps2::vif::kV4_32;
using ps2::vif::Stcycl;
namespace dma = ps2::dma;
namespace vif = ps2::vif;

// UNPACK of n elements to addr, relative to TOPS.
constexpr uint32_t Unpack(vif::UnpackFormat fmt, uint32_t n, uint32_t addr) {
    return vif::Unpack(fmt, n, addr, false, false, true);
}

// GIF tag of a batch: n strip vertices, {ST, RGBAQ, XYZF2} packed.
uint64_t BatchTag(uint32_t n, bool textured) {
    // The two PRIM values differ only in the texture bit, 0x10. The tag carries n loops, ends the
    // packet, supplies PRIM itself and names three registers a loop.
    const uint64_t prim = textured ? 0x5C : 0x4C;
    return uint64_t(n) | uint64_t(1) << 15 | uint64_t(1) << 46 | prim << 47 | uint64_t(3) << 60;
}
// Register list read from the lowest nibble up: ST, RGBAQ, XYZF2, matching the three registers
// counted in the tag.
constexpr uint64_t kBatchRegs = 0x2 | 0x1 << 4 | 0x4 << 8;

// Appends 32-bit words to the image.
struct Words {
    Image& img;
    // Word alignment keeps consecutive puts contiguous as long as the image's size is already a
    // multiple of 4.
    void Put(uint32_t v) { img.Add(&v, 4, 4); }
    void PutF(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        Put(v);
    }
    // This is the offset of the next word put, provided the image's size is a multiple of 4; byte
    // data must therefore be padded first.
    uint32_t At() const { return uint32_t(img.bytes.size()); }
    // The zero words are VIF NOPs, so the padding can sit inside a transfer without effect.
    void PadTo16() {
        while (At() % 16) Put(0);
    }
};

// Where a batch's vertex data landed in the image, kept so that WriteSkin can point the skin at
// it. `normals` is 0 when the batch holds colours instead.
struct GroupOut {
    uint32_t positions, normals, count;
};

// One batch: the GIF tag, then positions, ST and colours (or normals) each
// in every third quadword from TOPS+1, then MSCNT.
void WriteBatch(Image& img, const MeshModel& m, const MeshMaterial& mat, const MeshVertex* v, uint32_t n,
                std::vector<GroupOut>* groups) {
    Words w{img};
    // The DMA tag is reserved now but its head is written last, when the batch's length is known.
    const uint32_t tag = img.Reserve(16, 16);
    // The tag's upper half carries the first two VIF codes, so the UNPACK there takes the quadword
    // that follows the tag, which must be the GIF tag.
    img.Put32(tag + 8, Stcycl(4, 4));
    img.Put32(tag + 12, Unpack(kV4_32, 1, 0));
    img.Put64(img.Reserve(16, 16), BatchTag(n, mat.texture != 0));
    // The image now ends right after the GIF tag's quadword, so size - 8 is its upper half, the
    // register list.
    img.Put64(uint32_t(img.bytes.size()) - 8, kBatchRegs);
    // Mode 1 makes UNPACK add the VIF row registers to integer positions. It is switched off again
    // right after them, or ST and colours would be offset too.
    if (m.integer) w.Put(vif::Code(vif::kStmod, 0, 1));
    // CL = 3, WL = 1 writes one quadword and skips two, so the three UNPACKs interleave: positions
    // go to 1, 4, 7, ST to 2, 5, 8 and colours to 3, 6, 9.
    w.Put(Stcycl(3, 1));
    w.Put(Unpack(kV3_32, n, 1));
    // Taken after the UNPACK code, so it names the first position word and not the code before it.
    const uint32_t positions = w.At();
    for (uint32_t i = 0; i < n; ++i) {
        if (m.integer) {
            // Integer positions have 8 fractional bits: 1.5 becomes 384 and -1.5 becomes -384,
            // stored in two's complement.
            for (float c : {v[i].x, v[i].y, v[i].z}) w.Put(uint32_t(int32_t(std::lround(c * 256.0f))));
        } else {
            for (float c : {v[i].x, v[i].y, v[i].z}) w.PutF(c);
        }
    }
    if (m.integer) w.Put(vif::Code(vif::kStmod));
    w.Put(Unpack(kV4_32, n, 2));
    for (uint32_t i = 0; i < n; ++i) {
        // ST has 12 fractional bits, so 0.5 becomes 2048. The two zero words fill up the V4-32
        // element.
        w.Put(uint32_t(int32_t(std::lround(v[i].s * 4096.0f))));
        w.Put(uint32_t(int32_t(std::lround(v[i].t * 4096.0f))));
        w.Put(0);
        w.Put(0);
    }
    // Stays 0 for colour batches, which WriteSkin takes as having no normals to rewrite.
    uint32_t normals = 0;
    if (!m.skinBones.empty() && mat.lit) {
        // Skinned normals: three bytes a vertex, rewritten by the skin.
        w.Put(Unpack(kV3_8, n, 3));
        normals = w.At();
        std::vector<uint8_t> b;
        // The bytes are padded to a whole word so that the next VIF code is aligned: 5 vertices
        // give 15 bytes and one of padding.
        for (uint32_t i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) b.push_back(uint8_t(int8_t(v[i].c[k])));
        while (b.size() % 4) b.push_back(0);
        img.Add(b.data(), b.size(), 4);
    } else {
        w.Put(Unpack(kV4_32, n, 3));
        // Three words and a zero a vertex. For a lit model without a skin the same slots carry the
        // normal, sign-extended to 32 bits.
        for (uint32_t i = 0; i < n; ++i)
            for (int k = 0; k < 4; ++k) w.Put(k < 3 ? uint32_t(v[i].c[k]) : 0);
    }
    // The packets around the chain unpack with CL = WL = 4.
    w.Put(Stcycl(4, 4));
    w.Put(vif::Code(vif::kMscnt));
    w.PadTo16();
    // The quadword count leaves out the tag itself. A float batch of 3 vertices with colours has
    // 16 bytes of GIF tag and 156 of codes and data, padded from 172 to 176, so the count is 11.
    img.Put32(tag, dma::TagHead(dma::kCnt, (w.At() - tag - 16) / 16));
    if (groups) groups->push_back({positions, normals, n});
}

// A material's chain: its strips cut into batches, then RET.
uint32_t WriteChain(Image& img, const MeshModel& m, const MeshMaterial& mat, std::vector<GroupOut>* groups) {
    // Reserving nothing only yields the aligned offset where the first batch's tag will land. CNT
    // tags make the DMAC read its next tag straight after their data, so nothing else may be added
    // to the image until RET is written.
    const uint32_t start = img.Reserve(0, 16);
    for (const auto& strip : mat.strips) {
        // Consecutive batches share two vertices, as a strip restarted in a new batch needs them
        // to continue its triangles. A strip of kBatchVertices + 1 gives one full batch and one of
        // 3. With strips of at least 3 vertices, which AddModel checks, no batch is shorter than
        // that.
        for (size_t from = 0;; from += kBatchVertices - 2) {
            const uint32_t n = uint32_t(std::min<size_t>(kBatchVertices, strip.size() - from));
            WriteBatch(img, m, mat, strip.data() + from, n, groups);
            if (from + n >= strip.size()) break;
        }
    }
    // RET without data sends the DMAC back to the chain that called this one.
    const uint32_t ret = img.Reserve(16, 16);
    img.Put32(ret, dma::TagHead(dma::kRet, 0));
    return start;
}

// Stores the float's bit pattern, copied with memcpy to avoid aliasing trouble.
void PutFloat(Image& img, uint32_t at, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    img.Put32(at, v);
}

// Returns false so that a caller can give the reason and leave in one statement; `error` may be
// null.
bool Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// The skin deformer: one batch of every skinned vertex, each following one
// bone with full weight, and one group per chain batch.
bool WriteSkin(Image& img, const MeshModel& m, uint32_t modelAt, const std::vector<GroupOut>& groups,
               const std::vector<const MeshVertex*>& verts, uint32_t* out, std::string* error) {
    // The 20 bytes are the class word, the group count, the groups, the batch count (1) and the
    // batch. `groups` and `verts` must be in the order the chains were written.
    const uint32_t skin = img.Reserve(20, 16);
    img.TableWord(skin, kSkinClass);
    img.Put32(skin + 4, uint32_t(groups.size()));
    const uint32_t g = img.Reserve(6 * groups.size(), 4);
    // Group offsets are deltas: the first from the model record, later ones from the previous
    // group's positions. For a float model with one material the first is 168: 64 + 32 + 32 bytes
    // of records, 32 of tags and 8 of VIF codes.
    uint32_t prev = modelAt;
    for (size_t i = 0; i < groups.size(); ++i) {
        const uint32_t off = groups[i].positions - prev;
        // The delta is stored in 16 bits, so a larger gap cannot be expressed.
        if (off > 0xFFFF) return Fail(error, "a skinned model's batches lie too far apart");
        img.Put16(g + uint32_t(6 * i), uint16_t(off));
        img.Put16(g + uint32_t(6 * i + 2),
                  uint16_t(groups[i].normals ? groups[i].normals - groups[i].positions : 0));
        img.Put16(g + uint32_t(6 * i + 4), uint16_t(groups[i].count));
        prev = groups[i].positions;
    }
    img.Pointer(skin + 8, g);
    img.Put32(skin + 12, 1);
    // Maps a vertex's bone number, which is an index into this list, to the skeleton bone the
    // model line named.
    const uint32_t indices = img.Reserve(2 * m.skinBones.size(), 4);
    for (size_t i = 0; i < m.skinBones.size(); ++i)
        img.Put16(indices + uint32_t(2 * i), uint16_t(m.skinBones[i]));
    const uint32_t vs = img.Reserve(32 * verts.size(), 16);
    const size_t n = verts.size();
    for (size_t i = 0; i < n; ++i) {
        const MeshVertex& v = *verts[i];
        // The line below uses the next vertex's bone before its own check, but the loop reaches
        // every vertex, so a bad index still makes the function fail.
        if (v.bone >= m.skinBones.size()) return Fail(error, "a vertex names a bone the skin lacks");
        // The last vertex wraps round to the first. The index counts in steps of four a bone, so a
        // next vertex on bone 3 gives 12; it is stored three times, once for each of the three
        // influences.
        const uint32_t next = 4 * verts[(i + 1) % n]->bone;  // the matrices of the next vertex
        const uint32_t at = vs + uint32_t(32 * i);
        PutFloat(img, at, v.x), PutFloat(img, at + 4, v.y), PutFloat(img, at + 8, v.z);
        img.Put32(at + 12, next);
        // Scales a byte-sized normal to fill 16 bits: 127 becomes 32512 and -128 becomes -32768.
        for (int k = 0; k < 3; ++k) img.Put16(at + 16 + uint32_t(2 * k), uint16_t(int16_t(v.c[k] * 256)));
        img.Put16(at + 22, uint16_t(next));
        // Weights have 4096 as one: the first influence has all of it and the other two none, so
        // their matrix indices do not change the result.
        img.Put16(at + 24, 4096);
        img.Put16(at + 26, 0);
        img.Put16(at + 28, 0);
        img.Put16(at + 30, uint16_t(next));
    }
    const uint32_t batch = img.Reserve(16, 16);
    img.Put32(batch, uint32_t(m.skinBones.size()));
    img.Pointer(batch + 4, indices);
    img.Pointer(batch + 8, vs);
    img.Put32(batch + 12, uint32_t(n));
    img.Pointer(skin + 16, batch);
    *out = skin;
    return true;
}

// Fills a descriptor that the caller has already reserved at `d`. A texture offset of 0 stands for
// no texture; the pointer word is then left alone and not relocated.
void PutDescriptor(Image& img, uint32_t d, const MeshMaterial& mat) {
    for (int k = 0; k < 4; ++k)
        img.bytes[d + uint32_t(k)] = mat.colour[k], img.bytes[d + 4 + uint32_t(k)] = mat.self[k];
    if (mat.texture) img.Pointer(d + 8, mat.texture);
    img.bytes[d + 12] = mat.alphaMode;
    img.bytes[d + 13] = mat.testMode;
}

// The material overrides of a model at `at` whose records (in `order`) use
// the descriptors at `descs`: a named material's record draws its active
// copy; its descriptor, and one written for every variant, are the named
// records.
bool AddOverrides(Image& img, uint32_t at, uint32_t recs, uint32_t descs,
                  const std::vector<const MeshMaterial*>& order, const std::vector<MeshMaterial>& variants,
                  std::string* error) {
    // Indices into `order`, which also number the records and descriptors, so 32 * index finds
    // either one.
    std::vector<size_t> named;
    for (size_t i = 0; i < order.size(); ++i)
        if (!order[i]->name.empty()) named.push_back(i);
    // Without named materials or variants no block is made and the model's pointer to it, at + 16,
    // is not set.
    if (named.empty() && variants.empty()) return true;
    std::vector<const std::string*> names;
    for (size_t i : named) names.push_back(&order[i]->name);
    for (const MeshMaterial& v : variants) names.push_back(&v.name);
    for (size_t i = 0; i < names.size(); ++i) {
        // Names sit in 32-byte slots; 31 characters leave one byte for the terminator.
        if (names[i]->size() > 31) return Fail(error, "a material name has more than 31 characters");
        // Named materials and variants share one list of names, so a variant may not repeat a
        // material's name either.
        for (size_t j = 0; j < i; ++j)
            if (*names[j] == *names[i]) return Fail(error, "the material name " + *names[i] + " is taken");
    }
    const uint32_t n = uint32_t(names.size());
    const uint32_t o = img.Reserve(16, 16);
    const uint32_t active = img.Reserve(32 * named.size(), 16);
    const uint32_t extra = img.Reserve(32 * variants.size(), 16);
    // The pointer list and the text slots run in parallel, named materials first and then
    // variants, in the order of `names`.
    const uint32_t pointers = img.Reserve(4 * n, 4);
    const uint32_t text = img.Reserve(32 * n, 4);
    // With three materials of which the last is named, and one variant, record 2 at recs + 64
    // draws the active copy, pointer 0 gives the untouched descriptor at descs + 64 and pointer 1
    // the variant's. The counts written below are then 1 and 2.
    for (size_t k = 0; k < named.size(); ++k) {
        const uint32_t a = active + uint32_t(32 * k);
        PutDescriptor(img, a, *order[named[k]]);
        img.Pointer(recs + uint32_t(32 * named[k]), a);
        img.Pointer(pointers + uint32_t(4 * k), descs + uint32_t(32 * named[k]));
    }
    for (size_t k = 0; k < variants.size(); ++k) {
        const uint32_t d = extra + uint32_t(32 * k);
        PutDescriptor(img, d, variants[k]);
        img.Pointer(pointers + uint32_t(4 * (named.size() + k)), d);
    }
    for (uint32_t i = 0; i < n; ++i)
        std::memcpy(&img.bytes[text + 32 * i], names[i]->data(), names[i]->size());
    img.Put16(o, uint16_t(named.size()));
    img.Put16(o + 2, uint16_t(n));
    if (!named.empty()) img.Pointer(o + 4, active);
    img.Pointer(o + 8, pointers);
    img.Pointer(o + 12, text);
    img.Pointer(at + 16, o);
    return true;
}

}  // namespace

// Writes header, records, descriptors, chains, overrides and skin in that order. Textures are
// referred to by offset, so they must be in the image already.
bool AddModel(Image& img, const MeshModel& m, ModelOffsets* out, std::string* error) {
    if (m.materials.empty()) return Fail(error, "a model needs a material");
    // Opaque materials come first, each kind keeping its order in the mesh, because the header
    // marks the two kinds as adjacent ranges of records. The entries point into `m`, which must
    // stay unchanged until the end.
    std::vector<const MeshMaterial*> order;
    for (bool transparent : {false, true})
        for (const MeshMaterial& mat : m.materials)
            if (mat.transparent == transparent) order.push_back(&mat);
    float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (const MeshMaterial* mat : order) {
        if (mat->strips.empty()) return Fail(error, "a material needs a strip");
        for (const auto& s : mat->strips) {
            if (s.size() < 3) return Fail(error, "a strip needs three vertices");
            for (const MeshVertex& v : s) {
                const float p[3] = {v.x, v.y, v.z};
                for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
            }
        }
    }
    const size_t count = order.size();
    const uint32_t at = img.Reserve(64, 16);
    const uint32_t recs = img.Reserve(32 * count, 16);
    const uint32_t descs = img.Reserve(32 * count, 16);
    // Bounding sphere round the box; skinned shapes move, so twice as large.
    float centre[3], radius = 0;
    // The radius is half the box's diagonal: a flat box of 6 by 8 has half sides 3 and 4 and gives
    // 5, or 10 when skinned.
    for (int k = 0; k < 3; ++k) centre[k] = (lo[k] + hi[k]) / 2;
    for (int k = 0; k < 3; ++k) radius += (hi[k] - centre[k]) * (hi[k] - centre[k]);
    radius = std::sqrt(radius) * (m.skinBones.empty() ? 1.0f : 2.0f);
    for (int k = 0; k < 3; ++k) PutFloat(img, at + uint32_t(4 * k), centre[k]);
    // The lower limit keeps the radius above zero when all vertices coincide.
    PutFloat(img, at + 12, std::max(radius, 0.001f));
    uint32_t flags = m.skinBones.empty() ? 0 : 0x200;
    std::vector<GroupOut> groups;
    std::vector<const MeshVertex*> skinned;
    for (size_t i = 0; i < count; ++i) {
        const MeshMaterial& mat = *order[i];
        const uint32_t r = recs + uint32_t(32 * i), d = descs + uint32_t(32 * i);
        PutDescriptor(img, d, mat);
        if (mat.name.empty()) img.Pointer(r, d);  // a named one draws its active copy (AddOverrides)
        img.bytes[r + 8] = mat.program;
        // Bit 0 is projected and bit 1 is lit, so a material with both has 3.
        img.bytes[r + 9] = uint8_t((mat.projected ? 1 : 0) | (mat.lit ? 2 : 0));
        img.Put16(r + 10, uint16_t(mat.bone));
        PutFloat(img, r + 12, mat.maxDistance);
        // The model's flags sum up its materials: 0x1 when an opaque one is projected, 0x2 when a
        // transparent one is.
        if (mat.projected) flags |= mat.transparent ? 0x2 : 0x1;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint32_t chain = WriteChain(img, m, *order[i], m.skinBones.empty() ? nullptr : &groups);
        img.Pointer(recs + uint32_t(32 * i) + 4, chain);
        // Repeats the cutting in WriteChain, so the vertices two batches share are listed twice
        // and the list's length equals the sum of the group counts. A change to the batching there
        // must be made here too.
        if (!m.skinBones.empty())
            for (const auto& s : order[i]->strips)
                for (size_t from = 0;; from += kBatchVertices - 2) {
                    const size_t n = std::min<size_t>(kBatchVertices, s.size() - from);
                    for (size_t k = 0; k < n; ++k) skinned.push_back(&s[from + k]);
                    if (from + n >= s.size()) break;
                }
    }
    if (!AddOverrides(img, at, recs, descs, order, m.variants, error)) return false;
    // Finds the boundary between the ranges. With two opaque materials and one transparent the
    // three pointers below are recs, recs + 64 and recs + 96; a kind without materials gives an
    // empty range.
    size_t firstOpaqueEnd = 0;
    while (firstOpaqueEnd < count && !order[firstOpaqueEnd]->transparent) ++firstOpaqueEnd;
    img.Pointer(at + 32, recs);
    img.Pointer(at + 36, recs + uint32_t(32 * firstOpaqueEnd));
    img.Pointer(at + 40, recs + uint32_t(32 * count));
    img.Put32(at + 44, flags);
    PutFloat(img, at + 48, m.maxDistance);
    // Covers everything from the header to the last chain or override. The skin deformer is
    // written afterwards and is not counted.
    img.Put32(at + 52, uint32_t(img.bytes.size()) - at);
    out->model = at;
    out->skin = 0;
    if (!m.skinBones.empty()) return WriteSkin(img, m, at, groups, skinned, &out->skin, error);
    return true;
}

// ---- maps ----

namespace {

// Writes four floats: the first n from `v`, the others set to `w`. {1, 2, 3} with n = 3 and w = 1
// gives 1, 2, 3, 1.
void PutVec(Image& img, uint32_t at, const float* v, int n, float w) {
    for (int k = 0; k < n; ++k) PutFloat(img, at + uint32_t(4 * k), v[k]);
    for (int k = n; k < 4; ++k) PutFloat(img, at + uint32_t(4 * k), w);
}

// The point-light octree: one node split at the lights' mean position whose
// leaves list every light that can reach into their octant (a leaf alone
// for a few lights).
uint32_t WriteOctree(Image& img, const std::vector<PointLightDesc>& lights) {
    // A leaf is a count and a pointer to 16-bit light indices; an empty one keeps its count of 0
    // and gets no pointer.
    auto leaf = [&](const std::vector<uint16_t>& idx) {
        const uint32_t l = img.Reserve(8, 16);
        img.Put32(l, uint32_t(idx.size()));
        if (!idx.empty()) img.Pointer(l + 4, img.Add(idx.data(), 2 * idx.size(), 4));
        return l;
    };
    std::vector<uint16_t> all(lights.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = uint16_t(i);
    // Bit 0 marks an offset as a leaf. It is free for that because leaves are aligned to 16: one
    // at 0x40 is referred to as 0x41.
    if (lights.size() <= 4) return leaf(all) | 1;
    float split[3] = {0, 0, 0};
    for (const auto& l : lights)
        for (int k = 0; k < 3; ++k) split[k] += l.position[k] / float(lights.size());
    uint32_t children[8];
    // Bit k of c picks the upper side of axis k, so child 5 (binary 101) is upper x, lower y,
    // upper z.
    for (int c = 0; c < 8; ++c) {
        std::vector<uint16_t> idx;
        for (size_t i = 0; i < lights.size(); ++i) {
            bool reaches = true;
            for (int k = 0; k < 3; ++k) {
                // An object's radius adds to the reach: twice the outer radius is kept.
                const float p = lights[i].position[k], r = 2 * lights[i].outer;
                // With the split at 15, a light at 10 with an outer radius of 5 has r = 10: 20 >
                // 15 and 0 <= 15, so it is listed on both sides.
                reaches = reaches && ((c >> k & 1) ? p + r > split[k] : p - r <= split[k]);
            }
            if (reaches) idx.push_back(uint16_t(i));
        }
        children[c] = leaf(idx);
    }
    // The leaves are written first, so their offsets are known here. The node's own offset is
    // returned without bit 0, which tells it from a leaf.
    const uint32_t node = img.Reserve(44, 16);
    for (int k = 0; k < 3; ++k) PutFloat(img, node + uint32_t(4 * k), split[k]);
    for (int c = 0; c < 8; ++c) img.Pointer(node + 12 + uint32_t(4 * c), children[c] | 1);
    return node;
}

}  // namespace

// Regions are checked before anything is added: the visible count has to fit a byte, the model
// count 16 bits, and visible entries must name existing regions.
bool AddMap(Image& img, const MapDesc& m, uint32_t* offset, std::string* error) {
    for (const MapRegion& r : m.regions) {
        if (r.visible.size() > 255 || r.neighbours > r.visible.size())
            return Fail(error, "a region lists more than 255 regions or more neighbours than regions");
        for (uint32_t v : r.visible)
            if (v >= m.regions.size()) return Fail(error, "a region lists a missing region");
        if (r.models.size() > 0xFFFF) return Fail(error, "a region holds too many map models");
    }
    const uint32_t map = img.Reserve(64, 16);
    img.Put32(map, m.visibility ? 1 : 0);
    img.Put32(map + 4, uint32_t(m.regions.size()));
    PutVec(img, map + 16, m.ambient, 4, 0);
    // All regions are reserved as one array before any is filled, so a visible list can point to a
    // region that comes later, at 128 * its index.
    const uint32_t regions = img.Reserve(128 * m.regions.size(), 16);
    if (!m.regions.empty()) img.Pointer(map + 8, regions);
    for (size_t i = 0; i < m.regions.size(); ++i) {
        const MapRegion& r = m.regions[i];
        const uint32_t at = regions + uint32_t(128 * i);
        for (int p = 0; p < 4; ++p) PutVec(img, at + uint32_t(16 * p), r.planes[p], 4, 0);
        img.bytes[at + 96] = uint8_t(r.visible.size());
        img.bytes[at + 97] = uint8_t(r.neighbours);
        img.Put16(at + 98, uint16_t(r.models.size()));
        if (!r.visible.empty()) {
            const uint32_t list = img.Reserve(4 * r.visible.size(), 4);
            for (size_t k = 0; k < r.visible.size(); ++k)
                img.Pointer(list + uint32_t(4 * k), regions + 128 * r.visible[k]);
            img.Pointer(at + 100, list);
        }
        img.Pointer(at + 104, img.Reserve(16, 16));  // the strat list head
        if (!r.models.empty()) {
            const uint32_t mm = img.Reserve(36 * r.models.size(), 16);
            for (size_t k = 0; k < r.models.size(); ++k) {
                const Placement& p = r.models[k];
                const uint32_t o = mm + uint32_t(36 * k);
                img.TableWord(o, kMapModelClass);
                for (int c = 0; c < 3; ++c) {
                    const float v = c == 0 ? p.x : c == 1 ? p.y : p.z;
                    // Positions have 8 fractional bits, like those of integer models: 2.25 becomes
                    // 576.
                    img.Put32(o + 16 + uint32_t(4 * c), uint32_t(int32_t(std::lround(v * 256.0f))));
                }
                img.Put32(o + 28, p.receivesShadows ? 0x80 : 0);
                img.Pointer(o + 32, p.model);
            }
            img.Pointer(at + 108, mm);
        }
    }
    img.Put32(map + 32, uint32_t(m.directional.size()));
    if (!m.directional.empty()) {
        const uint32_t d = img.Reserve(32 * m.directional.size(), 16);
        for (size_t i = 0; i < m.directional.size(); ++i) {
            PutVec(img, d + uint32_t(32 * i), m.directional[i].direction, 3, 0);
            PutVec(img, d + uint32_t(32 * i) + 16, m.directional[i].colour, 3, 0);
        }
        img.Pointer(map + 36, d);
    }
    img.Put32(map + 40, uint32_t(m.spots.size()));
    if (!m.spots.empty()) {
        const uint32_t s = img.Reserve(64 * m.spots.size(), 16);
        for (size_t i = 0; i < m.spots.size(); ++i) {
            const SpotLightDesc& l = m.spots[i];
            const uint32_t o = s + uint32_t(64 * i);
            // Positions get 1 as their fourth component; the axis and colour below get 0.
            PutVec(img, o, l.position, 3, 1);
            PutVec(img, o + 16, l.axis, 3, 0);
            PutVec(img, o + 32, l.colour, 3, 0);
            const float f[4] = {l.inner, l.outer, l.fullCosine, l.cutOffCosine};
            PutVec(img, o + 48, f, 4, 0);
        }
        img.Pointer(map + 44, s);
    }
    if (!m.points.empty()) {
        const uint32_t p = img.Reserve(48 * m.points.size(), 16);
        for (size_t i = 0; i < m.points.size(); ++i) {
            const PointLightDesc& l = m.points[i];
            const uint32_t o = p + uint32_t(48 * i);
            PutVec(img, o, l.position, 3, 1);
            PutVec(img, o + 16, l.colour, 3, 0);
            PutFloat(img, o + 32, l.inner);
            PutFloat(img, o + 36, l.outer);
        }
        img.Pointer(map + 52, p);
        // The octree stores indices into the light array just written, so both must follow the
        // order of m.points.
        const uint32_t root = WriteOctree(img, m.points);
        img.Pointer(map + 56, root);
    }
    const LuminosityDesc& g = m.luminosity;
    // A width or height of 0 or less means no grid, and its pointer is not set.
    if (g.width > 0 && g.height > 0) {
        if (g.values.size() != size_t(g.width) * size_t(g.height))
            return Fail(error, "a luminosity grid needs width x height values");
        const uint32_t l = img.Reserve(24, 16);
        img.Put16(l, uint16_t(g.width));
        img.Put16(l + 2, uint16_t(g.height));
        img.Pointer(l + 4, img.Add(g.values.data(), g.values.size(), 4));
        const float f[4] = {g.originX, g.originZ, g.extentX, g.extentZ};
        for (int k = 0; k < 4; ++k) PutFloat(img, l + 8 + uint32_t(4 * k), f[k]);
        img.Pointer(map + 60, l);
    }
    // These two entries belong together: the marker word and then the map's offset. Nothing may be
    // pushed between them.
    img.reloc.push_back(kRelocMapWord);
    img.reloc.push_back(map);
    *offset = map;
    return true;
}

// ---- text forms ----

namespace {

using Records = std::vector<std::pair<std::string, uint32_t>>;

// Leaves `at` untouched when the name is not found.
bool Lookup(const Records& records, const std::string& name, uint32_t* at) {
    for (const auto& [n, o] : records)
        if (n == name) return *at = o, true;
    return false;
}

template <typename F>
bool EachLine(const std::string& text, std::string* error, F f) {
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string kind;
        if (!(words >> kind)) continue;
        std::string why;
        if (!f(kind, words, &why)) return Fail(error, "line " + std::to_string(number) + ": " + why);
    }
    return true;
}

template <typename T>
bool Read(std::istream& in, T* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!(in >> v[i])) return false;
    return true;
}

// Reads through an unsigned, since extracting into a uint8_t would take a single character, and so
// that values above 255 can be refused.
bool ReadBytes(std::istream& in, uint8_t* v, int n) {
    for (int i = 0; i < n; ++i) {
        unsigned x = 0;
        if (!(in >> x) || x > 255) return false;
        v[i] = uint8_t(x);
    }
    return true;
}

}  // namespace

// Collects into a local model and hands it over only on success, so `out` is unchanged after an
// error.
bool ParseMesh(const std::string& text, const Records& records, MeshModel* out, std::string* error) {
    MeshModel m;
    bool started = false;
    const bool ok =
        EachLine(text, error, [&](const std::string& kind, std::istringstream& w, std::string* why) {
            std::string word;
            if (kind == "model") {
                if (started) return *why = "one model a file", false;
                started = true;
                while (w >> word) {
                    if (word == "maxdist" && (w >> m.maxDistance)) continue;
                    if (word == "integer") {
                        m.integer = true;
                        continue;
                    }
                    if (word == "skin") {
                        // The numbers run until a read fails, which also ends the option loop, so
                        // skin goes last on the line.
                        for (int b; w >> b;) m.skinBones.push_back(int16_t(b));
                        continue;
                    }
                    return *why = "unknown model option " + word, false;
                }
                return true;
            }
            if (!started) return *why = "the file starts with model", false;
            if (kind == "material" || kind == "variant") {
                // A variant is a named look without strips.
                const bool variant = kind == "variant";
                MeshMaterial mat;
                // The default program depends on the model line, which is why that line has to
                // come first.
                if (m.integer) mat.program = kProgramIntRgb;
                if (variant && !(w >> mat.name)) return *why = "variant NAME [options]", false;
                // A keyword whose value is missing or out of range matches no branch and ends as a
                // bad option. The branches up to texture serve variants too; later ones are for
                // materials alone. `lit` changes the program only while it is still kProgramRgb,
                // so an integer model's program stays.
                while (w >> word) {
                    unsigned v = 0;
                    if (word == "colour" && ReadBytes(w, mat.colour, 4)) {
                    } else if (word == "self" && ReadBytes(w, mat.self, 4)) {
                    } else if (word == "alpha" && (w >> v) && v < 6)
                        mat.alphaMode = uint8_t(v);
                    else if (word == "test" && (w >> v) && v < 8)
                        mat.testMode = uint8_t(v);
                    else if (word == "texture" && (w >> word)) {
                        if (!Lookup(records, word, &mat.texture))
                            return *why = "unknown texture " + word, false;
                    } else if (variant)
                        return *why = "bad variant option " + word, false;
                    else if (word == "transparent")
                        mat.transparent = true;
                    else if (word == "lit")
                        mat.lit = true,
                        mat.program = mat.program == kProgramRgb ? uint8_t(kProgramLit) : mat.program;
                    else if (word == "projected")
                        mat.projected = true;
                    else if (word == "surface" && (w >> v) && v < 0x10000)
                        mat.surface = uint16_t(v);
                    else if (word == "program" && (w >> v) && v < 114)
                        mat.program = uint8_t(v);
                    else if (word == "bone" && (w >> mat.bone)) {
                    } else if (word == "maxdist" && (w >> mat.maxDistance)) {
                    } else if (word == "name" && (w >> mat.name)) {
                    } else
                        return *why = "bad material option " + word, false;
                }
                (variant ? m.variants : m.materials).push_back(mat);
                return true;
            }
            if (m.materials.empty()) return *why = "strip and v follow a material", false;
            // Strips and vertices go to the latest material; a variant line in between does not
            // change that, as variants are kept in their own list.
            MeshMaterial& mat = m.materials.back();
            if (kind == "strip") {
                mat.strips.emplace_back();
                return true;
            }
            if (kind == "v") {
                MeshVertex v;
                float f[5];
                if (!Read(w, f, 5) || !Read(w, v.c, 3)) return *why = "v X Y Z S T R G B [bone K]", false;
                v.x = f[0], v.y = f[1], v.z = f[2], v.s = f[3], v.t = f[4];
                // K counts within the model's skin list and is not a skeleton bone number;
                // WriteSkin checks its range.
                if (w >> word) {
                    if (word != "bone" || !(w >> v.bone)) return *why = "v X Y Z S T R G B [bone K]", false;
                }
                // The first strip line is optional: a vertex straight after its material opens
                // one.
                if (mat.strips.empty()) mat.strips.emplace_back();
                mat.strips.back().push_back(v);
                return true;
            }
            return *why = "unknown line " + kind, false;
        });
    if (!ok) return false;
    *out = m;
    return true;
}

// Lights and the luminosity grid belong to the map and may stand anywhere after its line; visible,
// neighbours and place apply to the latest region.
bool ParseLevel(const std::string& text, const Records& records, MapDesc* out, std::string* error) {
    MapDesc m;
    bool started = false;
    const bool ok =
        EachLine(text, error, [&](const std::string& kind, std::istringstream& w, std::string* why) {
            std::string word;
            if (kind == "map") {
                if (started) return *why = "one map a file", false;
                started = true;
                while (w >> word) {
                    if (word == "flat")
                        m.visibility = false;
                    else if (word == "ambient" && Read(w, m.ambient, 3)) {
                    } else
                        return *why = "unknown map option " + word, false;
                }
                return true;
            }
            if (!started) return *why = "the file starts with map", false;
            if (kind == "region") {
                MapRegion r;
                if (!Read(w, &r.planes[0][0], 16)) return *why = "region needs four planes", false;
                m.regions.push_back(r);
                return true;
            }
            if (kind == "directional") {
                DirectionalLightDesc d;
                if (!Read(w, d.direction, 3) || !Read(w, d.colour, 3))
                    return *why = "directional DX DY DZ R G B", false;
                m.directional.push_back(d);
                return true;
            }
            if (kind == "point") {
                PointLightDesc p;
                if (!Read(w, p.position, 3) || !Read(w, p.colour, 3) || !(w >> p.inner >> p.outer))
                    return *why = "point X Y Z R G B INNER OUTER", false;
                m.points.push_back(p);
                return true;
            }
            if (kind == "spot") {
                SpotLightDesc s;
                if (!Read(w, s.position, 3) || !Read(w, s.axis, 3) || !Read(w, s.colour, 3) ||
                    !(w >> s.inner >> s.outer >> s.fullCosine >> s.cutOffCosine))
                    return *why = "spot X Y Z AX AY AZ R G B INNER OUTER FULL CUTOFF", false;
                m.spots.push_back(s);
                return true;
            }
            if (kind == "luminosity") {
                LuminosityDesc& g = m.luminosity;
                // The size is checked before the values are allocated, so a negative one never
                // reaches resize.
                if (!(w >> g.width >> g.height >> g.originX >> g.originZ >> g.extentX >> g.extentZ) ||
                    g.width <= 0 || g.height <= 0)
                    return *why = "luminosity W H OX OZ EX EZ V...", false;
                g.values.resize(size_t(g.width) * size_t(g.height));
                if (!ReadBytes(w, g.values.data(), int(g.values.size())))
                    return *why = "luminosity values 0-255", false;
                return true;
            }
            if (m.regions.empty()) return *why = kind + " follows a region", false;
            MapRegion& r = m.regions.back();
            if (kind == "visible") {
                // Indices may name regions further down, so their range is checked later, in
                // AddMap.
                for (uint32_t v; w >> v;) r.visible.push_back(v);
                return true;
            }
            if (kind == "neighbours") return (w >> r.neighbours) ? true : (*why = "neighbours N", false);
            if (kind == "place") {
                Placement p;
                // The model has to be among the records already, as its offset is stored right
                // away.
                if (!(w >> word) || !Lookup(records, word, &p.model))
                    return *why = "place needs a known model", false;
                if (!(w >> p.x >> p.y >> p.z)) return *why = "place MODEL X Y Z [shadows]", false;
                if (w >> word) {
                    if (word != "shadows") return *why = "unknown option " + word, false;
                    p.receivesShadows = true;
                }
                r.models.push_back(p);
                return true;
            }
            return *why = "unknown line " + kind, false;
        });
    if (!ok) return false;
    *out = m;
    return true;
}

// A strip of n vertices gives n - 2 triangles, and one shorter than 3 gives none.
std::vector<CollTriangle> MeshTriangles(const MeshModel& m) {
    std::vector<CollTriangle> tris;
    for (const MeshMaterial& mat : m.materials)
        for (const std::vector<MeshVertex>& strip : mat.strips)
            for (size_t i = 2; i < strip.size(); ++i) {
                // Every other triangle of a strip turns the other way.
                const MeshVertex* v[3] = {&strip[i - 2], &strip[i - 1], &strip[i]};
                // Swapping two corners gives all triangles the same winding: i = 2 takes vertices
                // 0, 1, 2 and i = 3 takes 1, 3, 2.
                if (i % 2) std::swap(v[1], v[2]);
                CollTriangle t;
                for (int k = 0; k < 3; ++k) {
                    t.v[k][0] = v[k]->x;
                    t.v[k][1] = v[k]->y;
                    t.v[k][2] = v[k]->z;
                }
                t.edges = kEdgeAbAlways | kEdgeBcAlways | kEdgeCaAlways;
                t.surface = mat.surface;
                tris.push_back(t);
            }
    return tris;
}

bool AddSceneRecord(Image& img, const std::string& kind, const std::string& path,
                    const std::map<std::string, uint32_t>& records, uint32_t* offset, std::string* error,
                    uint32_t* skin) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(error, "cannot read " + path);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const Records named(records.begin(), records.end());
    // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, which keeps the whole
    // path.
    const std::string name = path.substr(path.find_last_of('/') + 1);
    std::string why;
    bool ok;
    if (kind == "model") {
        MeshModel m;
        ModelOffsets o;
        // The && skips the writing when parsing fails, so `why` still holds the parser's reason.
        ok = ParseMesh(text, named, &m, &why) && AddModel(img, m, &o, &why);
        *offset = o.model;
        if (skin) *skin = o.skin;
    } else if (kind == "collision" || kind == "strattree") {
        MeshModel m;
        CollTreeOptions options;
        options.sectionObject = kind == "collision";
        ok = ParseMesh(text, named, &m, &why) &&
             AddCollisionTree(img, MeshTriangles(m), options, offset, &why);
    } else if (kind == "skeleton") {
        ok = AddSkeletonText(img, text, offset, &why);
    } else {
        // Any kind not matched above is read as a level.
        MapDesc m;
        ok = ParseLevel(text, named, &m, &why) && AddMap(img, m, offset, &why);
    }
    return ok || Fail(error, name + ": " + why);
}

}  // namespace mkwad
