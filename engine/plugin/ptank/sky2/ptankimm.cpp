// Immediate particle tanks (platform flag 0x10): the particles live in
// 64-byte records that the immediate particle pipes read as they stand;
// the tank's render hands them over and runs the atomic pipe itself.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "base/align.h"
#include "plcore/vxmemory.h"
#include "ps2/gs_regs.h"
#include "ptanksky.h"
#include "skystate.h"
#include "vpgeometry.h"
#include "vpmaterial.h"
#include "vpmesh.h"
#include "vxdevice.h"

namespace {

// Backs an immediate particle tank with a single memory block: an aligned header, then the
// records, then an optional array of 4-byte colours. The allocate callback lays out the block and
// points the tank's property slots into it; the create callback fails without that block and picks
// its pipes by the colour flag. A render writes the tank's constants into the records, publishes
// them through a shared draw state and calls the saved render between setting and restoring render
// states. The accessors at the end read and write three header words and turn away tanks with
// another render callback.
constexpr size_t kRecordBytes = sizeof(VpPdsPTankRecord);

// Decides the block size, the pipe pair and whether the draw state gets a colour array, so the
// flags passed at allocation and creation must agree with the tank's dataFlags at render time.
bool hasColours(VxUInt32 dataFlags) { return (dataFlags & vpPTANKDFLAGCOLOR) != 0; }

VpPTankSkyImmediateHeader *headerOf(const VpPTankProperties *p)
{
    return static_cast<VpPTankSkyImmediateHeader *>(p->platform);
}

// The records start right behind the header, so they keep its 16-byte alignment only while the
// header's size is a multiple of 16. The platform pointer must be set first.
VpPdsPTankRecord *recordsOf(const VpPTankProperties *p)
{
    return reinterpret_cast<VpPdsPTankRecord *>(headerOf(p) + 1);
}

// The records: max x 64 bytes, with per-particle colour 4 more each, and
// 44 for the header and its alignment.
void *immediateAllocate(VpPTankProperties *p, VxInt32 max, VxUInt32 flags, VxUInt32)
{
    const size_t each = kRecordBytes + (hasColours(flags) ? 4 : 0);
    // With max 10 and per-particle colour this is 10 * 68 + 44 = 724 bytes, and the colours start
    // 640 bytes after the first record.
    const size_t bytes = size_t(max) * each + 44;
    void *raw = _vxMalloc(bytes);
    if (raw == nullptr) {
        return nullptr;
    }
    std::memset(raw, 0, bytes);
    auto *header = AlignUp(static_cast<VpPTankSkyImmediateHeader *>(raw), 16);
    p->platform = header;
    VpPdsPTankRecord *records = recordsOf(p);
    for (VxInt32 i = 0; i < max; i++) {
        // Defaults for fields whose property flag is set but which have not been written yet;
        // fillConstants overwrites the others at render time.
        records[i] = VpPdsPTankRecord{};
        records[i].width = records[i].height = 1.0f;
        records[i].u1 = records[i].v1 = 1.0f;
        std::fill(std::begin(records[i].colour), std::end(records[i].colour), 255u);
    }
    auto *at = reinterpret_cast<VxUInt8 *>(records);
    VxUInt8 *colours = at + size_t(max) * kRecordBytes;
    std::memset(colours, 0xff, hasColours(flags) ? 4 * size_t(max) : 0);
    // The properties the records hold, and the colour array.
    const struct {
        VxUInt32 bit;
        VpPTankLockStruct VpPTankProperties::*slot;
        VpPTankLockStruct where;
    } kSlots[9] = {
        {vpPTANKDFLAGPOSITION, &VpPTankProperties::position, {at, 64}},
        {vpPTANKDFLAGSIZE, &VpPTankProperties::size, {at + 16, 64}},
        {vpPTANKDFLAG2DROTATE, &VpPTankProperties::rotation, {at + 24, 64}},
        {vpPTANKDFLAGVTX2TEXCOORDS, &VpPTankProperties::vtx2TexCoords, {at + 32, 64}},
        {vpPTANKDFLAGCOLOR, &VpPTankProperties::colour, {colours, 4}},
        {vpPTANKDFLAGMATRIX, &VpPTankProperties::matrix, {nullptr, 0}},
        {vpPTANKDFLAGNORMAL, &VpPTankProperties::normal, {nullptr, 0}},
        {vpPTANKDFLAGVTXCOLOR, &VpPTankProperties::vtxColour, {nullptr, 0}},
        {vpPTANKDFLAGVTX4TEXCOORDS, &VpPTankProperties::vtx4TexCoords, {nullptr, 0}},
    };
    VxInt32 count = 0;
    for (const auto &k : kSlots) {
        // Every record has its position, whatever the flags.
        const bool present =
            ((flags & k.bit) != 0 || k.bit == vpPTANKDFLAGPOSITION) && k.where.data != nullptr;
        // A missing property gets a null pointer and stride 0. With the size and matrix flags set,
        // position and size are present, matrix is not because it has no storage here, and the
        // count becomes 2.
        p->*k.slot = present ? k.where : VpPTankLockStruct{nullptr, 0};
        count += present ? 1 : 0;
    }
    p->numProperties = count;
    p->stride = VxInt32(kRecordBytes);
    // The unaligned address goes back to the caller, because the block can only be freed by the
    // address the allocator gave; the aligned header is kept in platform.
    return raw;
}

// Both pipes are looked up before the geometry is made, so a missing pipe or block returns 0 with
// nothing created. The stages are emptied only once the geometry exists.
VxBool immediateCreate(VpAtomic *atomic, VpPTankProperties *p, VxInt32 max, VxUInt32 flags,
                       VxUInt32)
{
    const bool colours = hasColours(flags);
    VxPipeline *material = VpPdsPipeById(colours ? vpPDSPTANKCOLOURMATPIPE : vpPDSPTANKMATPIPE);
    VxPipeline *object = VpPdsPipeById(colours ? vpPDSPTANKCOLOURPIPE : vpPDSPTANKPIPE);
    if (p->platform == nullptr || material == nullptr || object == nullptr ||
        !_vpPTankSkyGeometryCreate(atomic, VxUInt32(max), material, object)) {
        return 0;
    }
    VpPTankGetData(atomic)->stages = VpPTankStages{};
    return 1;
}

// The render state call takes a pointer-sized value, so the integers travel in the pointer itself
// and are not addresses.
void setBlend(VxInt32 src, VxInt32 dst)
{
    VxRenderStateSet(vpPTANKDSTBLENDSTATE, reinterpret_cast<void *>(intptr_t(dst)));
    VxRenderStateSet(vpPTANKSRCBLENDSTATE, reinterpret_cast<void *>(intptr_t(src)));
}

// The tank's constants into the fields of the records in use that no
// property of the tank supplies.
void fillConstants(VpPTankProperties *p, VxInt32 n)
{
    const VxUInt32 f = p->dataFlags;
    VpPdsPTankRecord *records = recordsOf(p);
    for (VxInt32 i = 0; i < n; i++) {
        VpPdsPTankRecord &r = records[i];
        if ((f & vpPTANKDFLAGSIZE) == 0) {
            r.width = p->cSize.x, r.height = p->cSize.y;
        }
        if ((f & vpPTANKDFLAG2DROTATE) == 0) {
            r.rotation = p->cRotate;
        }
        if ((f & vpPTANKDFLAGVTX2TEXCOORDS) == 0) {
            r.u0 = p->cUV[0].u, r.v0 = p->cUV[0].v, r.u1 = p->cUV[1].u, r.v1 = p->cUV[1].v;
        }
        if ((f & vpPTANKDFLAGCOLOR) == 0) {
            r.colour[0] = p->cColor.red, r.colour[1] = p->cColor.green;
            r.colour[2] = p->cColor.blue, r.colour[3] = p->cColor.alpha;
        }
    }
}

// Draws the particles in use through the immediate pipes with render state
// 12 on and, when the tank's alpha state is on, its blend states; returns
// 0 so that the atomic's own render does not run after it.
VxBool immediateRender(VpAtomic *atomic, VpPTankProperties *p, VxInt32 count)
{
    VpPTankData *tank = VpPTankGetData(atomic);
    VpGeometry *g = atomic->geometry;
    // A count of 700 in a tank of 500 draws 500, and a negative count draws nothing.
    const VxInt32 n = std::clamp(count, 0, tank->maxPCount);
    if (n == 0 || g == nullptr || g->mesh == nullptr || tank->savedRender == nullptr) {
        return 0;
    }
    fillConstants(p, n);
    _vpPTankSkyFollowParticles(atomic, p, n);
    // The GS words: the tank's ALPHA while its blend states hold, CLAMP
    // and TEST from its texture and the driver's depth test.
    VpPTankSkyBlock words{};
    words.test = ps2::gs::Test(0, 7, 0, 0, 0, 0, 0, 0);
    // Without the tank's own blending, the ALPHA word already held by the driver is kept.
    words.alpha = vxSkyState.regs.alpha1;
    if (p->vertexAlphaBlend != 0) {
        _vpPTankSkyAlphaOf(p->srcBlend, p->dstBlend, &words.alpha);
    }
    VpMaterial *material = VpPTankGetMaterial(atomic);
    // This must stay ahead of the render state changes below: returning here leaves nothing to
    // restore.
    if (!_vpPTankSkyGsSetup(&words, material != nullptr ? material->texture : nullptr,
                            vxSkyState.regs.test1)) {
        return 0; // an address mode the GS cannot clamp: not drawn
    }
    namespace reg = ps2::gs::reg;
    // The draw state is shared by all tanks, so it has to be filled just before the saved render
    // and holds good for that one call only.
    VpPdsPTankDraw &draw = *_vpPdsPTankDrawState();
    draw = {recordsOf(p),
            hasColours(p->dataFlags) ? reinterpret_cast<const VxUInt32 *>(p->colour.data) : nullptr,
            VxUInt32(n),
            {{words.alpha, reg::ALPHA_1},
             {words.test, reg::TEST_1},
             {vxSkyState.regs.tex11, reg::TEX1_1},
             {words.clamp, reg::CLAMP_1}}};
    // The first mesh is given one index per particle, so the atomic's own render covers just the n
    // in use.
    VpMeshHeaderGetMeshes(g->mesh)[0].indexCount = VxUInt32(n);

    VxInt32 alphaState = 0, src = 0, dst = 0;
    VxRenderStateGet(vpPTANKALPHASTATE, &alphaState);
    VxRenderStateSet(vpPTANKALPHASTATE, reinterpret_cast<void *>(intptr_t(1)));
    // The old blend states are read before being replaced, and the restore below uses the same
    // condition; otherwise the zeros in src and dst would be written back.
    if (p->vertexAlphaBlend != 0) {
        VxRenderStateGet(vpPTANKSRCBLENDSTATE, &src);
        VxRenderStateGet(vpPTANKDSTBLENDSTATE, &dst);
        setBlend(p->srcBlend, p->dstBlend);
    }
    tank->savedRender(atomic);
    if (p->vertexAlphaBlend != 0) {
        setBlend(src, dst);
    }
    VxRenderStateSet(vpPTANKALPHASTATE, reinterpret_cast<void *>(intptr_t(alphaState)));
    // The pointers are cleared so that a later draw cannot pick up records of a tank that may have
    // been freed by then.
    draw.records = nullptr;
    draw.colours = nullptr;
    return 0;
}

const VpPTankCallbacks kImmediateCallbacks = {immediateAllocate, immediateCreate, nullptr,
                                              immediateRender};

// The render callback identifies the tank's kind. Without this test the platform pointer of
// another kind of tank would be read as this header type.
VpPTankSkyImmediateHeader *immediateHeader(VpAtomic *atomic)
{
    VpPTankData *tank = VpPTankGetData(atomic);
    return tank != nullptr && tank->callbacks.render == immediateRender
               ? headerOf(&tank->properties)
               : nullptr;
}

} // namespace

const VpPTankCallbacks *_vpPTankSkyImmediateCallbacks() { return &kImmediateCallbacks; }

namespace {

using Field = VxUInt32 VpPTankSkyImmediateHeader::*;

// Returns 0 both for a stored zero and for an atomic without an immediate tank, so callers cannot
// tell these apart from the result.
VxUInt32 getField(VpAtomic *atomic, Field field)
{
    const VpPTankSkyImmediateHeader *h = immediateHeader(atomic);
    return h != nullptr ? h->*field : 0;
}

// Unlike the getter, this reports an atomic without an immediate tank: it returns 0 and writes
// nothing.
VxBool setField(VpAtomic *atomic, Field field, VxUInt32 value)
{
    VpPTankSkyImmediateHeader *h = immediateHeader(atomic);
    if (h == nullptr) {
        return 0;
    }
    h->*field = value;
    return 1;
}

} // namespace

VxUInt32 VpPTankSkyImmediateGetFirst(VpAtomic *atomic)
{
    return getField(atomic, &VpPTankSkyImmediateHeader::first);
}

VxBool VpPTankSkyImmediateSetFirst(VpAtomic *atomic, VxUInt32 word)
{
    return setField(atomic, &VpPTankSkyImmediateHeader::first, word);
}

VxUInt32 VpPTankSkyImmediateGetValue(VpAtomic *atomic)
{
    return getField(atomic, &VpPTankSkyImmediateHeader::value);
}

VxBool VpPTankSkyImmediateSetValue(VpAtomic *atomic, VxUInt32 value)
{
    return setField(atomic, &VpPTankSkyImmediateHeader::value, value);
}

VxUInt32 VpPTankSkyImmediateGetFlags(VpAtomic *atomic)
{
    return getField(atomic, &VpPTankSkyImmediateHeader::flags);
}

VxBool VpPTankSkyImmediateSetFlags(VpAtomic *atomic, VxUInt32 flags)
{
    return setField(atomic, &VpPTankSkyImmediateHeader::flags, flags);
}

VxBool VpPTankSkyImmediateReset(VpAtomic *) { return 1; }
