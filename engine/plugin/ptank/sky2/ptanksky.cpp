// PS2 particle tanks: the default callbacks, the path choice, the storage
// with the PS2 strides, the plugin's pipelines and the GS words. Sprite
// paths A and B draw through their VU1 pipes (ptankspr.cpp), buffered tanks
// through the fast pipe (ptankfast.cpp), immediate tanks through the
// immediate particle pipes (ptankimm.cpp); the quad path through the quad
// geometry on the default atomic pipeline.
#include "ptanksky.h"

#include <cstring>
#include <initializer_list>

#include "base/align.h"
#include "plcore/vxengine.h"
#include "plcore/vxmemory.h"
#include "ps2/gs_regs.h"
#include "pipe/p2/vxpipeline.h"
#include "plcore/vxresource.h"
#include "skydma.h"
#include "vpgeometry.h"
#include "vpmaterial.h"
#include "vxraster.h"
#include "vxtexture.h"

using ps2::gs::Alpha;

namespace {

// Property order and PS2 element strides; the generic size of each for a
// record.
struct SkyProperty {
    VxUInt32 bit;
    VxInt32 stride;
    VxInt32 recordSize;
    // Pointer to member, so one loop over the table can fill, clear or read whichever lock slot a
    // row describes.
    VpPTankLockStruct VpPTankProperties::*slot;
    bool slack; // 64 bytes after the array
};
// Row order is part of the layout. Interleaved records place their properties in this order, and
// VpPTankSkyGetWritePointer uses a row's index to pick from a fast buffer's `properties`, so
// reordering rows here means reordering those arrays too.
constexpr SkyProperty kSkyProperties[9] = {
    {vpPTANKDFLAGPOSITION, 16, 16, &VpPTankProperties::position, false},
    {vpPTANKDFLAGMATRIX, 64, 64, &VpPTankProperties::matrix, false},
    {vpPTANKDFLAGNORMAL, 12, 12, &VpPTankProperties::normal, false},
    {vpPTANKDFLAGSIZE, 8, 8, &VpPTankProperties::size, true},
    {vpPTANKDFLAGCOLOR, 4, 4, &VpPTankProperties::colour, true},
    {vpPTANKDFLAGVTXCOLOR, 16, 16, &VpPTankProperties::vtxColour, false},
    {vpPTANKDFLAG2DROTATE, 4, 4, &VpPTankProperties::rotation, false},
    {vpPTANKDFLAGVTX2TEXCOORDS, 16, 16, &VpPTankProperties::vtx2TexCoords, false},
    {vpPTANKDFLAGVTX4TEXCOORDS, 32, 32, &VpPTankProperties::vtx4TexCoords, false},
};

// 400 is a multiple of 16, so storage that starts this far behind an aligned block is itself on a
// quadword boundary.
constexpr size_t kBlockBytes = vpPTANKSKYBLOCKBYTES;
static_assert(sizeof(VpPTankSkyBlock) <= kBlockBytes);

// Bytes of the separate arrays of `max` particles, each from a 16-byte
// boundary, with slack after size and colour.
size_t arrayBytes(VxUInt32 flags, VxInt32 max)
{
    size_t storage = 0;
    for (const SkyProperty &k : kSkyProperties) {
        if ((flags & k.bit) != 0) {
            // This expression must match the step skyAllocate takes from array to array, or the
            // last arrays run past the allocation. Ten particles with size and colour need 80 + 64
            // = 144 bytes, then 40 + 64 = 104 rounded up to 112: 256 in all.
            storage += AlignUp(size_t(max) * size_t(k.stride) + (k.slack ? 64 : 0), 16);
        }
    }
    return storage;
}

// Size of one interleaved record: the flagged properties packed in table order. Position, size and
// colour give 16 + 8 + 4 = 28, rounded up to 32.
size_t recordBytes(VxUInt32 flags)
{
    size_t record = 0;
    for (const SkyProperty &k : kSkyProperties) {
        record += (flags & k.bit) != 0 ? size_t(k.recordSize) : 0;
    }
    // Position and matrix are the table's first rows, so they lie at offset 0 or 16 of a record;
    // rounding the record keeps them on quadwords in every particle. Size and colour alone stay at
    // 12 bytes.
    return (flags & (vpPTANKDFLAGPOSITION | vpPTANKDFLAGMATRIX)) != 0 ? AlignUp(record, 16)
                                                                      : record;
}

// Returns the raw allocation, which is the pointer to free, while `p->platform` receives the
// aligned block inside it. The two may differ by up to 15 bytes. Null means out of memory, with
// `p` untouched on the paths handled here.
void *skyAllocate(VpPTankProperties *p, VxInt32 max, VxUInt32 flags, VxUInt32 platformFlags)
{
    const VpPTankSkyPath path = _vpPTankSkyChoosePath(flags, platformFlags);
    if (path == vpPTANKSKYPATHIMMEDIATE) {
        return _vpPTankSkyImmediateCallbacks()->alloc(p, max, flags, platformFlags);
    }
    const bool records = (flags & vpPTANKDFLAGSTRUCTURE) != 0;
    const size_t record = records ? recordBytes(flags) : 0;
    // The second buffer costs storage here on the buffered path alone. The sprite paths double up
    // by swapping the mesh's resource entries instead.
    const VxUInt32 buffers = (platformFlags & vpPTANKSKYFLAGDOUBLEBUFFER) != 0 ? 2 : 1;
    size_t storage = records ? size_t(max) * record : arrayBytes(flags, max);
    if (path == vpPTANKSKYPATHBUFFERED) {
        // With caller-owned buffers just the block is allocated; the batches come later through
        // VpPTankSkySetBuffers.
        storage = (platformFlags & vpPTANKSKYFLAGOWNBUFFERS) != 0
                      ? 0
                      : buffers * _vpPTankFastBufferBytes(flags, max);
    }
    // The raw allocation is the tank's data block; the platform block sits
    // on its first 16-byte boundary with the storage behind it.
    const size_t bytes = 16 + kBlockBytes + storage;
    void *raw = _vxMalloc(bytes);
    if (raw == nullptr) {
        return nullptr;
    }
    // Zeroing matters beyond the particle data: null `parked` and `entry` pointers and zero `sent`
    // flags are what tell the release and the sprite stages that a buffer has not been used.
    std::memset(raw, 0, bytes);
    auto *block = AlignUp(static_cast<VpPTankSkyBlock *>(raw), 16);
    block->test = ps2::gs::Test(0, 7, 0, 0, 0, 0, 0, 0); // 0xe until a raster is known
    block->flag1 = (platformFlags & vpPTANKSKYFLAGFLAG1) != 0 ? 1 : 0;
    block->multiBuffer = buffers == 2 ? 1 : 0;
    // Index of the last buffer, not a count: 0 for one buffer, 1 for two. Code that needs the
    // count adds one.
    block->lastBuffer = block->multiBuffer;
    block->path = path;
    block->recordSize = records ? VxInt32(record) : 0;
    block->capacity = max;
    p->platform = block;
    if (path == vpPTANKSKYPATHBUFFERED) {
        // The slot loop below does not apply here: the fast pipe sets its own strides and property
        // count, and the data pointers follow once the buffers are laid out.
        _vpPTankFastPrepare(block, p, max);
        return raw;
    }
    VxUInt8 *at = reinterpret_cast<VxUInt8 *>(block) + kBlockBytes;
    size_t offset = 0;
    VxInt32 count = 0;
    for (const SkyProperty &k : kSkyProperties) {
        VpPTankLockStruct &slot = p->*k.slot;
        if ((flags & k.bit) == 0) {
            // Absent properties get a null pointer, which readers such as the bounding sphere code
            // test to choose between position and matrix.
            slot = {nullptr, 0};
            continue;
        }
        count++;
        if (records) {
            // All slots share the record stride and differ in their start. With position, size and
            // colour they begin at 0, 16 and 24, each stepping by 32.
            slot = {at + offset, VxInt32(record)};
            offset += size_t(k.recordSize);
        } else {
            slot = {at, k.stride};
            at += AlignUp(size_t(max) * size_t(k.stride) + (k.slack ? 64 : 0), 16);
        }
    }
    p->numProperties = count;
    p->stride = records ? VxInt32(record) : 0;
    return raw;
}

// Negative until the plugin opens, which _vpPTankSkyPipes takes to mean there are no pipelines.
VxInt32 skyGlobalOffset = -1;

// Yields a reference to the pointer held in the engine's globals, so that opening and closing can
// store through it. The offset must have been set first.
VpPTankSkyPipes *&pipesOf(void *globals)
{
    return *static_cast<VpPTankSkyPipes **>(_vxEngineBlock(globals, skyGlobalOffset));
}

// Turns the chosen path into geometry, pipelines and callbacks. It relies on skyAllocate having
// left the block in `p->platform`; without a block the tank gets the generic quad geometry and
// keeps its render callback.
VxBool skyCreate(VpAtomic *atomic, VpPTankProperties *p, VxInt32 max, VxUInt32 flags,
                 VxUInt32 platformFlags)
{
    if (_vpPTankSkyChoosePath(flags, platformFlags) == vpPTANKSKYPATHIMMEDIATE) {
        // The alternative table takes the tank over.
        VpPTankCallbacks &callbacks = VpPTankGetData(atomic)->callbacks;
        // The whole table is replaced before its create runs, so later instance and render calls
        // also reach the immediate versions.
        callbacks = *_vpPTankSkyImmediateCallbacks();
        return callbacks.create(atomic, p, max, flags, platformFlags);
    }
    const auto *block = static_cast<const VpPTankSkyBlock *>(p->platform);
    if (block != nullptr && block->path == vpPTANKSKYPATHBUFFERED) {
        return _vpPTankFastCreate(atomic, p, max, (platformFlags & vpPTANKSKYFLAGOWNBUFFERS) == 0);
    }
    const VpPTankSkyPipes *pipes = _vpPTankSkyPipes();
    // Testing `cornerAtomic` covers both sprite paths: it is the last pipe built, and it is
    // attempted after path A's pair has succeeded. If it is null, sprite tanks fall through to
    // quads.
    if (block != nullptr && pipes != nullptr && pipes->cornerAtomic != nullptr &&
        (block->path == vpPTANKSKYPATHSPRITEA || block->path == vpPTANKSKYPATHSPRITEB)) {
        // The tank's blend states hold for its draw (the ALPHA word the
        // driver sends), as on the quad path.
        if (!_vpPTankSkySpriteCreate(atomic, p, max, VpPTankSkyPath(block->path), pipes)) {
            return 0;
        }
        VpPTankGetData(atomic)->callbacks.render = _vpPTankQuadRender;
        return 1;
    }
    if (!_vpPTankQuadCreate(atomic, max, flags)) {
        return 0;
    }
    VpPTankData *tank = VpPTankGetData(atomic);
    if (block != nullptr && block->path == vpPTANKSKYPATHQUADS) {
        tank->callbacks.render = _vpPTankQuadRender;
    }
    return 1;
}

// The generic instancing, the ALPHA word first brought up to date with the
// tank's blend states when they changed.
VxBool skyInstance(VpAtomic *atomic, VpPTankProperties *p, VxInt32 count, VxUInt32 iflags)
{
    auto *block = static_cast<VpPTankSkyBlock *>(p->platform);
    if (block != nullptr && (iflags & vpPTANKIFLAGALPHABLENDING) != 0) {
        // The result is ignored on purpose of the contract: for a pair the GS cannot blend, the
        // block keeps its previous ALPHA word.
        _vpPTankSkyAlphaOf(p->srcBlend, p->dstBlend, &block->alpha);
    }
    return _vpPTankGenericInstance(atomic, p, count, iflags);
}

// Order is allocate, create, instance, render. Render is null here because skyCreate sets it per
// tank, according to the path.
const VpPTankCallbacks kDefaultCallbacks = {skyAllocate, skyCreate, skyInstance, nullptr};

// ALPHA cells: columns source blend 1, 2, other, 6, 7, 8; rows destination
// blend 1, 2, 5, other, 7, 8; 0 where the GS cannot blend.
constexpr uint64_t kNone = 0;
// The arguments are A, B, C, D of the GS equation (A - B) * C + D. The "other" row and column meet
// at Alpha(0, 1, 0, 1), ordinary source-alpha blending: (Cs - Cd) * As + Cd. No usable cell
// encodes to 0, so 0 can mark the impossible ones.
constexpr uint64_t kAlphaCells[6][6] = {
    {Alpha(2, 2, 0, 2), Alpha(2, 2, 0, 0), Alpha(0, 2, 0, 2), Alpha(2, 0, 0, 0), Alpha(0, 2, 1, 2),
     Alpha(2, 0, 1, 0)},
    {Alpha(2, 2, 0, 1), Alpha(0, 2, 2, 1), Alpha(0, 2, 0, 1), kNone, Alpha(0, 2, 1, 1), kNone},
    {Alpha(1, 2, 0, 2), Alpha(1, 2, 0, 0), kNone, Alpha(1, 0, 0, 0), kNone, kNone},
    {Alpha(2, 1, 0, 1), kNone, Alpha(0, 1, 0, 1), kNone, kNone, kNone},
    {Alpha(1, 2, 1, 2), Alpha(1, 2, 1, 0), kNone, kNone, kNone, Alpha(1, 0, 1, 0)},
    {Alpha(2, 1, 1, 1), kNone, kNone, kNone, Alpha(0, 1, 1, 1), kNone},
};

int columnOf(VxInt32 s)
{
    switch (s) {
    case 1: return 0;
    case 2: return 1;
    case 6: return 3;
    case 7: return 4;
    case 8: return 5;
    // Unlisted values, 5 among them, share the source-alpha column, so the index stays within the
    // table whatever comes in.
    default: return 2;
    }
}

int rowOf(VxInt32 d)
{
    switch (d) {
    case 1: return 0;
    case 2: return 1;
    case 5: return 2;
    case 7: return 4;
    case 8: return 5;
    // Here 6 is among the unlisted values, which share the inverse-source-alpha row.
    default: return 3;
    }
}

} // namespace

// The tests run from most to least restrictive, and the first match wins. With no platform flags,
// data flags 0x1 give the buffered path, 0x20000000 sprite path A, 0x10 quads and 0x8 sprite path
// B. The result depends on the flags alone, and isImmediate recomputes it later, so a tank's flags
// must not change path after creation.
VpPTankSkyPath _vpPTankSkyChoosePath(VxUInt32 f, VxUInt32 p)
{
    const bool quadsAsked = (p & vpPTANKSKYFLAGQUADS) != 0;
    // A request for quads overrides the immediate flag as well as the sprite paths.
    if ((p & vpPTANKSKYFLAGIMMEDIATE) != 0 && !quadsAsked) {
        return vpPTANKSKYPATHIMMEDIATE;
    }
    if (!quadsAsked && (f & vpPTANKSKYNOTBUFFERED) == 0) {
        return vpPTANKSKYPATHBUFFERED;
    }
    if (!quadsAsked && (f & vpPTANKSKYNOTSPRITEA) == 0) {
        return vpPTANKSKYPATHSPRITEA;
    }
    if (quadsAsked || (f & vpPTANKSKYQUADSONLY) != 0) {
        return vpPTANKSKYPATHQUADS;
    }
    return vpPTANKSKYPATHSPRITEB;
}

bool _vpPTankSkyAlphaOf(VxInt32 s, VxInt32 d, uint64_t *alpha)
{
    // Source one with destination one (2, 2) lands on Alpha(0, 2, 2, 1), Cs * FIX + Cd. That cell
    // needs FIX at 0x80, which the GS treats as 1.0, to become a plain add.
    const uint64_t cell = kAlphaCells[rowOf(d)][columnOf(s)];
    if (cell == kNone) {
        return false;
    }
    *alpha = cell | (s == 2 && d == 2 ? ps2::gs::alpha::FIX.Put(0x80) : 0);
    return true;
}

bool _vpPTankSkyClampOf(VxUInt32 word, uint64_t *clamp)
{
    // U's mode is in bits 8-11 and V's in bits 12-15. A word of 0x3100 wraps U and clamps V,
    // giving a CLAMP of 4.
    const VxUInt32 u = (word >> 8) & 0xF, v = (word >> 12) & 0xF;
    auto mode = [](VxUInt32 m, VxUInt32 clampValue, uint64_t *out) {
        if (m == 1) { // wrap
            return true;
        }
        if (m == 3) {
            *out |= clampValue;
            return true;
        }
        return false;
    };
    uint64_t value = 0;
    // Both modes are checked before the caller's word is written, so a failure on V does not leave
    // U's half behind.
    if (!mode(u, 1, &value) || !mode(v, 4, &value)) {
        return false;
    }
    *clamp = value;
    return true;
}

// Runs at each draw's set-up, because the texture and the driver's depth state can change between
// draws. Without a texture CLAMP is 0, which repeats in both directions.
bool _vpPTankSkyGsSetup(VpPTankSkyBlock *b, const VxTexture *texture, uint64_t driverTest)
{
    const VxRaster *raster = texture != nullptr ? texture->raster : nullptr;
    uint64_t clamp = 0;
    if (texture != nullptr && !_vpPTankSkyClampOf(texture->filterAddressing, &clamp)) {
        return false;
    }
    namespace test = ps2::gs::test;
    constexpr uint64_t kDepth = test::ZTE.Mask() | test::ZTST.Mask();
    const bool noAlpha = raster != nullptr &&
                         (VxUInt32(VxRasterGetFormat(raster)) & vxRASTERFORMATPIXELMASK) == 0x600;
    b->clamp = clamp;
    // Bits outside the depth test and ATE survive, including a comparison set through
    // VpPTankSkySetGSValue. ATE itself is recomputed, so a caller's setting of it does not last
    // past this point. With the initial 0xe and ATE on, pixels of zero alpha fail the test.
    b->test = (b->test & ~(kDepth | test::ATE.Mask())) | (driverTest & kDepth) |
              test::ATE.Put(noAlpha ? 0 : 1);
    return true;
}

namespace {
// An immediate tank's platform pointer is its records' header.
bool isImmediate(const VpPTankData *tank)
{
    // The path is worked out from the flags rather than read from the block, since an immediate
    // tank's platform pointer does not lead to a VpPTankSkyBlock.
    return _vpPTankSkyChoosePath(tank->properties.dataFlags, tank->platformFlags) ==
           vpPTANKSKYPATHIMMEDIATE;
}
} // namespace

// Gate for the tank-level functions: null covers an atomic that is no tank, an immediate tank and
// a tank with no platform data, so callers need one check.
VpPTankSkyBlock *_vpPTankSkyBlock(VpAtomic *atomic)
{
    VpPTankData *tank = VpPTankGetData(atomic);
    return tank != nullptr && !isImmediate(tank)
               ? static_cast<VpPTankSkyBlock *>(tank->properties.platform)
               : nullptr;
}

VxBool VpPTankSkySetGSValue(VpAtomic *atomic, VxInt32 kind, VxUInt32 value)
{
    VpPTankSkyBlock *b = _vpPTankSkyBlock(atomic);
    if (b == nullptr) {
        return 0;
    }
    switch (kind) {
    case vpPTANKSKYGSALPHA:
        // FIX moves from the top byte to its own field higher in the register; bits 8-23 of
        // `value` are dropped. For example, 0x80000068 is Cs * FIX + Cd at full strength. The word
        // lasts until a blend-state change is instanced, and is sent while the tank's own blending
        // is on.
        b->alpha = uint64_t(value & 0xFF) | ps2::gs::alpha::FIX.Put(value >> 24);
        return 1;
    // The depth test lies above bit 15 and is kept.
    case vpPTANKSKYGSTEST: b->test = (b->test & ~uint64_t(0xFFFF)) | (value & 0xFFFF); return 1;
    default: return 0;
    }
}

VxBool VpPTankSkyGetGSValue(VpAtomic *atomic, VxInt32 kind, VxUInt32 *value)
{
    VpPTankSkyBlock *b = _vpPTankSkyBlock(atomic);
    if (b == nullptr) {
        return 0;
    }
    switch (kind) {
    case vpPTANKSKYGSALPHA:
        *value = VxUInt32(b->alpha & 0xFF) | VxUInt32(ps2::gs::alpha::FIX.Get(b->alpha)) << 24;
        return 1;
    case vpPTANKSKYGSTEST: *value = VxUInt32(b->test & 0xFFFF); return 1;
    default: return 0;
    }
}

const VpPTankCallbacks *_vpPTankPlatformDefaultCallbacks() { return &kDefaultCallbacks; }

const VpPTankSkyPipes *_vpPTankSkyPipes()
{
    return skyGlobalOffset >= 0 ? pipesOf(&ourGlobals) : nullptr;
}

void *_vpPTankPlatformOpen(void *globals, VxInt32 offset, VxInt32)
{
    // Must precede pipesOf, which finds its place in the globals through this offset.
    skyGlobalOffset = offset;
    auto *pipes = static_cast<VpPTankSkyPipes *>(_vxMalloc(sizeof(VpPTankSkyPipes)));
    if (pipes == nullptr) {
        return nullptr;
    }
    *pipes = {};
    // Without the PS2 pipes' nodes the tanks draw as quads.
    _vpPTankSkyBuildSpritePipes(pipes);
    pipes->fast = _vpPTankFastPipeCreate();
    // Stored once the pipes are built. Individual pointers may still be null, so users have to
    // check the one they need.
    pipesOf(globals) = pipes;
    return globals;
}

void *_vpPTankPlatformClose(void *globals, VxInt32, VxInt32)
{
    VpPTankSkyPipes *&pipes = pipesOf(globals);
    if (pipes != nullptr) {
        // Each atomic pipe was built around its material pipe and is destroyed before it. Pipes
        // that could not be built are null and skipped.
        for (VxPipeline *p : {pipes->spriteAtomic, pipes->spriteMaterial, pipes->cornerAtomic,
                              pipes->cornerMaterial, pipes->fast}) {
            if (p != nullptr) {
                VxPipelineDestroy(p);
            }
        }
        _vxFree(pipes);
        // Clears the engine's own pointer, since `pipes` is a reference to it; _vpPTankSkyPipes
        // then returns null.
        pipes = nullptr;
    }
    return globals;
}

// Must run before the tank's storage is freed: the block holds the flags read here, and a parked
// entry's owner slot points into it.
void _vpPTankPlatformRelease(VpPTankData *tank)
{
    // The instance data kept for the other buffer may still be read by the
    // DMA of the last frames: let it finish, then free the data.
    auto *b = static_cast<VpPTankSkyBlock *>(tank->properties.platform);
    if (b == nullptr || isImmediate(tank)) {
        return;
    }
    // The batches of a buffered tank: the DMA of the last frames may still
    // read every buffer that was sent.
    for (VpPTankSkyBlock::FastBuffer &buffer : b->fast) {
        if (buffer.sent != 0) {
            _vxSkyDMAFlush();
            _vxSkyDMAFlush();
            // Cleared so that a second release does not wait again.
            buffer.sent = 0;
        }
    }
    // `parked` holds the entry that is off the mesh; the rotation nulls it for the buffer in use,
    // so the mesh's current instance data is not freed here.
    for (VpPTankSkyBlock::Buffer &buffer : b->buffers) {
        if (buffer.parked != nullptr) {
            _vxSkyDMAFlush();
            _vxSkyDMAFlush();
            VxResourcesFreeEntry(buffer.parked);
            buffer.parked = nullptr;
        }
    }
}

VxUInt8 *VpPTankSkyGetWritePointer(VpAtomic *atomic, VxUInt32 property)
{
    VpPTankData *tank = VpPTankGetData(atomic);
    if (tank == nullptr) {
        return nullptr;
    }
    VpPTankLockStruct l{nullptr, 0};
    if (isImmediate(tank)) {
        // `l` starts out null, so a lock that fills nothing in yields a null pointer.
        VpPTankLockProperty(atomic, &l, property, vpPTANKLFLAGWRITE);
        return l.data;
    }
    VpPTankSkyBlock *b = _vpPTankSkyBlock(atomic);
    for (int k = 0; k < 9; k++) {
        // `property` must be exactly one flag; a combination matches no row and returns null.
        if (kSkyProperties[k].bit != property) {
            continue;
        }
        if (b != nullptr && b->path == vpPTANKSKYPATHBUFFERED) {
            // Steps back one buffer with wrap-around: with two buffers, 0 gives 1 and 1 gives 0;
            // with one buffer it stays at 0.
            const VxUInt32 before = b->currentBuffer == 0 ? b->lastBuffer : b->currentBuffer - 1;
            return b->fast[before].properties[k];
        }
        return (tank->properties.*kSkyProperties[k].slot).data;
    }
    return nullptr;
}

VxUInt32 VpPTankSkyGetInstanceDataSize(VpAtomic *atomic)
{
    VpPTankData *tank = VpPTankGetData(atomic);
    VpPTankSkyBlock *b = _vpPTankSkyBlock(atomic);
    if (b == nullptr) {
        return 0;
    }
    const VxUInt32 flags = tank->properties.dataFlags;
    if (b->path == vpPTANKSKYPATHBUFFERED) {
        // Also the size of memory a caller must hand over for its own buffers. It follows the
        // present maximum count, so it changes after VpPTankSkySetParticleCount.
        return VxUInt32((b->lastBuffer + 1) * _vpPTankFastBufferBytes(flags, tank->maxPCount));
    }
    if (b->recordSize != 0) {
        // Particle storage alone: the platform block and the alignment padding are not counted.
        return VxUInt32(b->recordSize) * VxUInt32(tank->maxPCount);
    }
    return VxUInt32(arrayBytes(flags, tank->maxPCount));
}

VxBool VpPTankSkySetParticleCount(VpAtomic *atomic, VxInt32 n)
{
    VpPTankData *tank = VpPTankGetData(atomic);
    VpPTankSkyBlock *b = _vpPTankSkyBlock(atomic);
    if (b == nullptr || n < 0) {
        return 0;
    }
    // The storage, and the batches laid out, hold no more than they were
    // made for; buffers the caller has still to give take any count.
    if (b->path == vpPTANKSKYPATHBUFFERED) {
        // Division rounded up: at 10 particles a batch, 20 particles give 19 / 10 + 1 = 2 batches
        // and 21 give 3. The cast keeps it signed, so n = 0 gives -1 / 10 + 1 = 1 batch instead of
        // a huge unsigned count.
        const VxUInt32 batches = VxUInt32((n - 1) / VxInt32(b->particlesPerBatch) + 1);
        if (b->capacityBatches != 0 && batches > b->capacityBatches) {
            return 0;
        }
        b->batches = batches;
    } else if (n > b->capacity) {
        // `capacity` stays as allocated, so a count that was lowered can be raised again up to the
        // original maximum.
        return 0;
    }
    tank->maxPCount = n;
    return 1;
}
