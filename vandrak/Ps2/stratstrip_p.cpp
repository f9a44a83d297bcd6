// The strip effects' packet: a DMA chain of batches for the strip programs,
// each vertex three quadwords in VU memory (position, texture coordinates
// with the draw flag, normal or colour).
#include <algorithm>
#include <cfloat>
#include <cstring>
#include <new>

#include "base/align.h"
#include "baseobj.h"
#include "dynamicmemorymanager.h"
#include "ps2/dmac.h"
#include "ps2/vif.h"
#include "skeleton.h"
#include "strat.h"
#include "stratstrip.h"
#include "streammanager.h"
#include "texture.h"

namespace {

namespace vif = ps2::vif;
namespace dma = ps2::dma;

constexpr u32 kStcycl4 = vif::Stcycl(4, 4);
constexpr u32 kStcycl3 = vif::Stcycl(3, 1);  // 0x01000103
constexpr u64 kPrimField = u64(0x7FF) << 47;

// Writes, or only counts when the buffer is null.
struct StripOut {
    // Null makes the walk a dry run: at advances just the same, so for one layout the size found
    // and the bytes written agree.
    u8* base;
    u32 at = 0;
    u8* Here() const { return base ? base + at : nullptr; }
    void Put32(u32 v) {
        if (base) std::memcpy(base + at, &v, 4);
        at += 4;
    }
    u8* Skip(u32 n, int fill) {
        u8* p = Here();
        if (base) std::memset(p, fill, n);
        at += n;
        return p;
    }
};

// Each batch is a GIF tag at quadword 0, the vertices, then MSCNT to run the program on them.
// l.perBatch must be at least 1 or the loop never ends; 7 strips at 3 per batch go out as 3, 3 and
// 1.
void Write(StripOut& o, const StripLayout& l, StripArrays* arrays) {
    const u32 n = l.vertices;
    o.Put32(dma::TagHead(dma::kCnt, 0));
    o.Put32(0);
    for (u32 s = 0; s < l.strips;) {
        const u32 batch = std::min(l.perBatch, l.strips - s);
        o.Put32(kStcycl4);
        o.Put32(vif::Unpack(vif::kV4_32, 1, 0, false, false, true));
        // The low 16 bits become the vertex count and the end-of-packet bit: 3 strips of 4
        // vertices give 0x800C.
        u64 tag = (gGifTags[0].mTag & ~u64(0xFFFF)) | u64(batch * n) | 0x8000;
        if (l.prim >= 0) tag = (tag & ~kPrimField) | u64(l.prim) << 47;
        o.Put32(u32(tag));
        o.Put32(u32(tag >> 32));
        o.Put32(u32(gGifTags[0].mRegs));
        o.Put32(u32(gGifTags[0].mRegs >> 32));
        o.Put32(kStcycl3);
        u32 addr = 0;
        for (u32 k = 0; k < batch; ++k, ++s) {
            StripArrays a;
            // Vertex v lands at addr + 1 + 3v, with its texture coordinates and its normal or
            // colour in the next two quadwords. With 4 vertices the second strip has addr 12 and
            // positions at 13, 16, 19 and 22.
            o.Put32(vif::Unpack(vif::kV3_32, n, addr + 1, false, false, true));
            a.positionData = o.Skip(12 * n, 0);
            o.Put32(vif::Unpack(vif::kV4_16, n, addr + 2, false, false, true));
            a.texCoordData = o.Skip(8 * n, 0);
            if (l.drawFlag && o.base)
                for (u32 v = 0; v < std::min(n, 2u); ++v) {
                    // Marks a strip's first two vertices, which complete no triangle of it. The
                    // strips of a batch share one GIF tag, so the tag does not show where a new
                    // strip begins.
                    const u16 flag = 0x8000;
                    std::memcpy(a.texCoordData + 8 * v + 4, &flag, 2);
                }
            o.Put32(vif::Unpack(vif::kV3_8, n, addr + 3, false, l.colours, true));
            // VIF codes start on a word boundary, so the 15 bytes of 5 vertices take 16.
            a.normalData = o.Skip(AlignUp(3 * n, 4), l.colours ? 0 : 0xFF);
            if (l.colours && o.base)
                for (u32 v = 0; v < n; ++v)
                    for (u32 c = 0; c < 3; ++c) a.normalData[3 * v + c] = u8(l.rgb >> (8 * c));
            if (arrays) arrays[s] = a;
            addr += 3 * n;
        }
        o.Put32(vif::Code(vif::kMscnt));
        while (o.at % 16) o.Put32(0);
    }
    while (o.at % 16) o.Put32(0);  // a packet of no strips
    if (o.base) {
        // The count leaves out the tag's own quadword, so a packet of no strips gets 0.
        const u32 head = dma::TagHead(dma::kCnt, (o.at - 16) / 16);
        std::memcpy(o.base, &head, 4);
    }
    // Returns to the calling chain, so the packet must be entered through a CALL tag.
    o.Put32(dma::TagHead(dma::kRet, 0));
    o.Put32(0);
    o.Put32(0);
    o.Put32(0);
}

}  // namespace

u32 StripPacketSize(const StripLayout& l) {
    StripOut o{nullptr};
    Write(o, l, nullptr);
    return o.at;
}

// buf needs StripPacketSize bytes for the same layout. out may be null; otherwise it needs
// l.strips entries, which will point into buf.
void SetTriangleStrips(u8* buf, const StripLayout& l, StripArrays* out) {
    StripOut o{buf};
    Write(o, l, out);
}

void PutStripPos(u8* pos, u32 vertex, const MathLib::Vec3f& p) {
    const float f[3] = {p.x, p.y, p.z};
    std::memcpy(pos + 12 * vertex, f, 12);
}

MathLib::Vec3f GetStripPos(const u8* pos, u32 vertex) {
    float f[3];
    std::memcpy(f, pos + 12 * vertex, 12);
    return {f[0], f[1], f[2]};
}

// Writes only the first four of the vertex's eight bytes, so the draw flag that Write put after
// them survives.
void PutStripTexWords(u8* tex, u32 vertex, u16 u, u16 v) {
    const u16 w[2] = {u, v};
    std::memcpy(tex + 8 * vertex, w, 4);
}

void PutStripTex(u8* tex, u32 vertex, float u, float v) {
    PutStripTexWords(tex, vertex, u16(MathLib::FloatToInt(u * 4095.99f)),
                     u16(MathLib::FloatToInt(v * 4095.99f)));
}

MathLib::Vec3f NormalisedOrZero(const MathLib::Vec3f& v) {
    const float l = v.Length();
    return l > 0.0f ? v * (1.0f / l) : MathLib::Vec3f(0, 0, 0);
}

baseobjrootnode* EffectRootNode(CStrat* s, bool ownWhenPanel) {
    if (ownWhenPanel && (s->mStratFlags & CStrat::kPanelItem)) return s->mRoot;
    CStratWad* wad = s->Wad();
    return wad && wad->mSection ? &wad->Section()->mObjects : nullptr;
}

void SetMaterialColour(material& m, u32 colour) { std::memcpy(m.mColour, &colour, 4); }

// texture must not be null. A width of 64 gives texelU 0.015625; a zero size gives 0 instead of a
// division by zero.
void SetMaterialTexture(material& m, TTextureBase* texture, float& texelU, float& texelV) {
    m.mTexture = ToAddr(texture);
    unsigned w = 0, h = 0;
    texture->GetWidthHeight(&w, &h);
    texelU = w ? 1.0f / float(w) : 0.0f;
    texelV = h ? 1.0f / float(h) : 0.0f;
}

// Only reserves the packet: SetTriangleStrips must fill it, with the same layout, before the part
// is drawn. The part keeps mat by address, so mat must outlive it.
void StripDraw::CreateModelData(TDynamicMemoryManager* mm, baseobjrootnode* root, bool transparent,
                                material* mat, u8 program, const StripLayout& l, float radius) {
    instance = ::new (mm->Allocate(sizeof(baseobj), false)) baseobj(root);
    mdl = model::Create(mm, transparent ? 0 : 1, transparent ? 1 : 0);
    mdl->mSphere = MathLib::Vec4f(0, 0, 0, radius);
    mdl->mFlags = 4;
    mdl->mMaxDistance = FLT_MAX;
    instance->SetModel(mdl);
    TMaterialRecord* part = Part();
    part->mMaterial = ToAddr(mat);
    part->mProgram = program;
    part->mMaxDistance = FLT_MAX;
    packet = static_cast<u8*>(mm->Allocate(StripPacketSize(l), true));
    part->mChain = ToAddr(packet);
}

TMaterialRecord* StripDraw::Part() const { return mdl->Begin(); }

void StripDraw::SetCentre(const MathLib::Vec3f& c) {
    mdl->mSphere = MathLib::Vec4f(c.x, c.y, c.z, mdl->mSphere.w);
    // The instance holds its own copy of the sphere, so both must change together.
    instance->mSphere = mdl->mSphere;
}

void StripDraw::Destroy() {
    if (packet) DOZU::FreeToOwningHeap(packet);
    if (instance) {
        instance->~baseobj();
        DOZU::FreeToOwningHeap(instance);
    }
    model::Destroy(mdl);
    // Cleared so that a second call frees neither the packet nor the instance again.
    packet = nullptr;
    instance = nullptr;
    mdl = nullptr;
}
