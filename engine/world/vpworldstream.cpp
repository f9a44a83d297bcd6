// The world chunk: header struct, material list, the sector tree and the
// extension chunk. The reader builds the world and all its sectors in one
// block sized from the header's totals.
#include <cstdint>
#include <cstring>

#include "plcore/vxchunk.h"
#include "plcore/vxengine.h"
#include "base/align.h"
#include "vpmesh.h"
#include "vpsectorwalk.h"
#include "vpworld.h"
#include "vpworldpriv.h"

using namespace vpworld;

namespace {

VxInt32 streamModuleOpens = 0;

// Sector records start on 16 bytes, arrays on 8.
constexpr size_t recordAlign = 16;
constexpr size_t arrayAlign = 8;
// A block this large cannot be meant: the counts are corrupt.
constexpr uint64_t blockLimit = 0x7FFFFFFF;

// The set count sits in bits 16 to 23 of the format: 0x00030000 gives 3. The result can be as high
// as 255, so the reader checks it against vpMAXTEXCOORDSETS before using it as an index bound.
VxInt32 texCoordSets(VxUInt32 format)
{
    const VxInt32 n = VxInt32((format >> 16) & 0xFF);
    if (n != 0) {
        return n;
    }
    // With no count stored, the texture flags decide; vpWORLDTEXTURED2 is tested first, so it wins
    // when both flags are set.
    return (format & vpWORLDTEXTURED2) ? 2 : (format & vpWORLDTEXTURED) ? 1 : 0;
}

bool isNative(VxUInt32 flags) { return (flags & vpWORLDNATIVE) != 0; }

// One vertex takes 12 bytes of position, 4 each for a normal and a colour if present, and 8 per
// texture set. Normals, colours and two sets make 12 + 4 + 4 + 16 = 36. The same figure serves the
// chunk sizes and the memory block, since the elements are equally large in both.
VxUInt32 bytesPerVertex(VxUInt32 flags, VxInt32 sets)
{
    return 12 + ((flags & vpWORLDNORMALS) ? 4 : 0) + ((flags & vpWORLDPRELIT) ? 4 : 0) +
           8 * VxUInt32(sets);
}

// Payload of an atomic sector's struct chunk.
VxUInt32 sectorStructSize(const VpWorld *world, const VpWorldSector *sector)
{
    // Native worlds store just the fixed head here. Otherwise the arrays follow it, and this sum
    // has to match what writeSector puts out byte for byte, or the chunk header gives a wrong
    // length.
    VxUInt32 size = sizeof(VpWorldSectorChunkInfo);
    if (!isNative(world->flags)) {
        size += sector->numVertices * bytesPerVertex(world->flags, world->numTexCoordSets) +
                sector->numTriangles * VxUInt32(sizeof(VpSectorTriangle));
    }
    return size;
}

// Payload size of a sector chunk without its own header; each 12 is the header of a nested chunk.
// A native leaf with no extension data is 12 + 44 + 12 = 68, and a plane over two such leaves is
// 12 + 24 + 12 + 68 + 12 + 68 = 196.
VxUInt32 sectorSize(const VpWorld *world, const VpSector *sector)
{
    if (sector->type < 0) {
        const auto *atomic = reinterpret_cast<const VpWorldSector *>(sector);
        return 12 + sectorStructSize(world, atomic) + 12 +
               VxUInt32(VxPluginRegistryGetExtensionSize(&sectorTKList, atomic));
    }
    const auto *plane = reinterpret_cast<const VpPlaneSector *>(sector);
    return 12 + sizeof(VpPlaneSectorChunkInfo) + 12 + sectorSize(world, plane->leftSubTree) + 12 +
           sectorSize(world, plane->rightSubTree);
}

// Builds the format word for the stream from the flags: the old count bits are replaced by the
// current set count, so 2 sets store 0x00020000. The overlap flag is set whatever the world's
// flags say, because writeSector stores separate left and right values for each plane.
VxUInt32 formatOf(const VpWorld *world)
{
    return (world->flags & ~0x00FF0000u & ~vpWORLDNATIVEINSTANCE) |
           (VxUInt32(world->numTexCoordSets) << 16) | vpWORLDSECTORSOVERLAP;
}

// Writes the tree depth first, a plane's struct before its left and then its right subtree. The
// reader descends in the same order. Headers come before their contents, so each size is computed
// by sectorSize in advance.
bool writeSector(const VpWorld *world, const VpSector *sector, VxStream *stream)
{
    if (sector->type >= 0) {
        const auto *plane = reinterpret_cast<const VpPlaneSector *>(sector);
        // Words 2 and 3 tell the reader whether the left and right subtrees are leaves, and so
        // which chunk to look for. Word 1 only keeps the place of the plane's value, which is a
        // real and is written on its own between words 0 and 2.
        const VxInt32 words[4] = {plane->type, 0, plane->leftSubTree->type < 0 ? 1 : 0,
                                  plane->rightSubTree->type < 0 ? 1 : 0};
        return putHeader(stream, vxID_PLANESECT, sectorSize(world, sector)) != nullptr &&
               putHeader(stream, vxID_STRUCT, sizeof(VpPlaneSectorChunkInfo)) != nullptr &&
               VxStreamWriteInt32(stream, &words[0], 4) != nullptr &&
               VxStreamWriteReal(stream, &plane->value, 4) != nullptr &&
               VxStreamWriteInt32(stream, &words[2], 8) != nullptr &&
               VxStreamWriteReal(stream, &plane->leftValue, 4) != nullptr &&
               VxStreamWriteReal(stream, &plane->rightValue, 4) != nullptr &&
               writeSector(world, plane->leftSubTree, stream) &&
               writeSector(world, plane->rightSubTree, stream);
    }
    const auto *s = reinterpret_cast<const VpWorldSector *>(sector);
    // Head, box and two zero words make the 44 bytes of the fixed part: 12 + 24 + 8.
    const VxInt32 head[3] = {s->materialBase, s->numTriangles, s->numVertices};
    const VxReal box[6] = {s->tightBoundingBox.inf.x, s->tightBoundingBox.inf.y,
                           s->tightBoundingBox.inf.z, s->tightBoundingBox.sup.x,
                           s->tightBoundingBox.sup.y, s->tightBoundingBox.sup.z};
    const VxInt32 reserved[2] = {0, 0};
    if (putHeader(stream, vxID_ATOMICSECT, sectorSize(world, sector)) == nullptr ||
        putHeader(stream, vxID_STRUCT, sectorStructSize(world, s)) == nullptr ||
        VxStreamWriteInt32(stream, head, sizeof(head)) == nullptr ||
        VxStreamWriteReal(stream, box, sizeof(box)) == nullptr ||
        VxStreamWriteInt32(stream, reserved, sizeof(reserved)) == nullptr) {
        return false;
    }
    if (!isNative(world->flags)) {
        const VxUInt32 nv = s->numVertices;
        // A sector read by this file keeps null arrays when it has no vertices, so their first
        // elements must not be touched then.
        if (nv != 0) {
            // Positions, normals, colours and texture sets go out in the order in which
            // readAtomicSector takes them; the stream holds no marks between the arrays, so both
            // sides have to change together.
            if (VxStreamWriteReal(stream, &s->vertices[0].x, 12 * nv) == nullptr ||
                ((world->flags & vpWORLDNORMALS) &&
                 VxStreamWrite(stream, s->normals, 4 * nv) == nullptr) ||
                ((world->flags & vpWORLDPRELIT) &&
                 VxStreamWrite(stream, s->preLitColors, 4 * nv) == nullptr)) {
                return false;
            }
            for (VxInt32 i = 0; i < world->numTexCoordSets; i++) {
                if (VxStreamWriteReal(stream, &s->texCoords[i][0].u, 8 * nv) == nullptr) {
                    return false;
                }
            }
        }
        // A triangle is four 16-bit words, 8 bytes in all.
        if (s->numTriangles != 0 &&
            VxStreamWriteInt16(stream, reinterpret_cast<const VxInt16 *>(s->triangles),
                               8 * VxUInt32(s->numTriangles)) == nullptr) {
            return false;
        }
    }
    return VxPluginRegistryWriteExtensionChunk(&sectorTKList, stream, s) != nullptr;
}

// Reading.

struct Reader {
    VxStream *stream;
    VpWorld *world;
    // Start of the one block that holds the world, its sectors and their arrays.
    VxUInt8 *base;
    // Bytes handed out so far. It starts at the world's own object size, since the world lies at
    // the front of the block.
    size_t used;
    size_t size;
    // The format word from the header, which decides which arrays each sector has.
    VxUInt32 flags;
    VxInt32 sets;
    // What the header's totals leave for the sectors still to come.
    int64_t planesLeft;
    int64_t sectorsLeft;
    int64_t verticesLeft;
    int64_t trianglesLeft;

    // Counts one record off its total; more than the header declared is
    // refused.
    static bool use(int64_t &left, int64_t n)
    {
        // Tested before subtracting, so a total never goes below zero: with 5 left, a request for
        // 6 fails and leaves 5.
        if (n > left) {
            badData();
            return false;
        }
        left -= n;
        return true;
    }

    // The next piece of the block, or null when the header's totals did not
    // leave room for it.
    void *take(size_t bytes, size_t align)
    {
        // With 100 bytes used and an alignment of 16, the piece starts at 112; 20 bytes then bring
        // `used` to 132.
        const size_t at = AlignUp(used, align);
        // The first test keeps `size - at` from wrapping below zero, and comparing against that
        // remainder avoids a sum `at + bytes` that could overflow.
        if (at > size || bytes > size - at) {
            badData();
            return nullptr;
        }
        used = at + bytes;
        return base + at;
    }
};

// Reads a struct payload of exactly the record's size into it.
template <typename T>
bool readRecord(VxStream *stream, T *record)
{
    VxPayloadReader in;
    return openChunk(stream, vxID_STRUCT, &in) && (in.Left() == sizeof(T) || in.Fail()) &&
           in.Take(record);
}

// Declared ahead because planes and their subtrees read each other recursively.
bool readSector(Reader &r, bool atomic, VpSector **slot, VxInt32 depth);

// Reads the struct chunk, then the extension. The counts are charged against the header's totals
// before any memory is taken, and the sector enters the tree once its arrays are complete.
bool readAtomicSector(Reader &r, VpSector **slot)
{
    VxPayloadReader in;
    VpWorldSectorChunkInfo info;
    if (!openChunk(r.stream, vxID_STRUCT, &in) || !in.Take(&info)) {
        return false;
    }
    // The counts are cut to 16 bits exactly as they are stored in the record below, so the totals
    // and the arrays agree.
    if (!Reader::use(r.sectorsLeft, 1) ||
        !Reader::use(r.verticesLeft, VxUInt16(info.numVertices)) ||
        !Reader::use(r.trianglesLeft, VxUInt16(info.numTriangles))) {
        return false;
    }
    // The record has the registry's objectSize, the same figure the block was sized with, and not
    // the size of the bare struct.
    auto *s = static_cast<VpWorldSector *>(r.take(size_t(sectorTKList.objectSize), recordAlign));
    if (s == nullptr) {
        return false;
    }
    s->materialBase = VxUInt16(info.matListWindowBase);
    s->numTriangles = VxUInt16(info.numTriangles);
    s->numVertices = VxUInt16(info.numVertices);
    s->tightBoundingBox.inf = info.inf;
    s->tightBoundingBox.sup = info.sup;
    // The lists have to be set up before the sector is linked, since destroying a world removes
    // the ties in all three.
    _vxLLInit(&s->collAtomicsInWorldSector);
    _vxLLInit(&s->noCollAtomicsInWorldSector);
    _vxLLInit(&s->lightsInWorldSector);
    if (!isNative(r.flags)) {
        const VxUInt32 nv = s->numVertices;
        const VxUInt32 nt = s->numTriangles;
        // Checks that the payload holds all the arrays together before the first one is taken from
        // the block.
        if (!in.Holds(uint64_t(nv) * bytesPerVertex(r.flags, r.sets) +
                          uint64_t(nt) * sizeof(VpSectorTriangle),
                      1)) {
            return false;
        }
        if (nv != 0) {
            s->vertices = static_cast<VxV3d *>(r.take(12 * size_t(nv), arrayAlign));
            if (s->vertices == nullptr || !in.Reals(&s->vertices[0].x, 3 * nv)) {
                return false;
            }
            if (r.flags & vpWORLDNORMALS) {
                s->normals = static_cast<VpVertexNormal *>(r.take(4 * size_t(nv), arrayAlign));
                if (s->normals == nullptr || !in.Read(s->normals, 4 * nv)) {
                    return false;
                }
            }
            if (r.flags & vpWORLDPRELIT) {
                s->preLitColors = static_cast<VxRGBA *>(r.take(4 * size_t(nv), arrayAlign));
                if (s->preLitColors == nullptr || !in.Read(s->preLitColors, 4 * nv)) {
                    return false;
                }
            }
            // The index stays within texCoords because VpWorldStreamRead has already refused more
            // than vpMAXTEXCOORDSETS sets.
            for (VxInt32 i = 0; i < r.sets; i++) {
                s->texCoords[i] = static_cast<VxTexCoords *>(r.take(8 * size_t(nv), arrayAlign));
                if (s->texCoords[i] == nullptr || !in.Reals(&s->texCoords[i][0].u, 2 * nv)) {
                    return false;
                }
            }
        }
        if (nt != 0) {
            s->triangles = static_cast<VpSectorTriangle *>(r.take(8 * size_t(nt), arrayAlign));
            if (s->triangles == nullptr ||
                !in.Int16s(reinterpret_cast<VxInt16 *>(s->triangles), 4 * nt)) {
                return false;
            }
            // Corners beyond the vertices would be read past them when drawn.
            for (VxUInt32 i = 0; i < nt; i++) {
                // With no vertices every index fails this test, so a sector with triangles but no
                // vertices is refused.
                for (VxUInt16 v : s->triangles[i].vertIndex) {
                    if (v >= nv) {
                        badData();
                        return false;
                    }
                }
            }
        }
    }
    // The struct payload is finished before the extension chunk, which follows it in the same
    // stream, is read.
    if (!in.Finish()) {
        return false;
    }
    // Linked into the tree only now: an abandoned read destroys what the
    // constructors made, and nothing before them lives outside the block.
    s->type = vpSECTORATOMIC;
    *slot = reinterpret_cast<VpSector *>(s);
    VxPluginRegistryInitObject(&sectorTKList, s);
    // The selection is shared by all sectors and filled while the extension is read. It is cleared
    // first so that a choice left behind by an earlier failed read cannot reach this sector.
    VpPipelineSelection &selection = *_vpSectorPipelineSelection();
    selection = VpPipelineSelection{0, 0};
    if (VxPluginRegistryReadExtensionChunk(&sectorTKList, r.stream, s) == nullptr) {
        return false;
    }
    if (selection.pluginId != 0) {
        // Copied and cleared before the call, so the shared selection is already empty when the
        // plugin's stream callback runs.
        const VpPipelineSelection chosen = selection;
        selection = VpPipelineSelection{0, 0};
        VxPluginRegistryInvokeStreamSelect(&sectorTKList, chosen.pluginId, s, chosen.data);
    }
    return true;
}

// The root has depth 0, so a path holds at most vpSECTORSTACKDEPTH planes. A walk that goes left
// pushes one right subtree per plane and so stays within its stack; the limit also bounds the
// recursion here.
bool readPlaneSector(Reader &r, VpSector **slot, VxInt32 depth)
{
    // Every walk of the tree keeps its pending subtrees on a fixed stack.
    if (depth >= vpSECTORSTACKDEPTH) {
        badData();
        return false;
    }
    VpPlaneSectorChunkInfo info;
    if (!readRecord(r.stream, &info)) {
        return false;
    }
    // The type doubles as the mark of a leaf: code throughout this file takes a negative value for
    // an atomic sector, so a stray one would have the plane treated as the wrong struct.
    if (info.type != vpSECTORPLANEX && info.type != vpSECTORPLANEY && info.type != vpSECTORPLANEZ) {
        badData();
        return false;
    }
    if (!Reader::use(r.planesLeft, 1)) {
        return false;
    }
    auto *plane = static_cast<VpPlaneSector *>(r.take(sizeof(VpPlaneSector), recordAlign));
    if (plane == nullptr) {
        return false;
    }
    *slot = reinterpret_cast<VpSector *>(plane);
    // The plane hangs in the tree before its subtrees are read, so that sectors already
    // constructed below it can be reached from the root if a later read fails. A subtree not read
    // yet is null, as the block was zeroed.
    plane->type = info.type;
    plane->value = info.value;
    // Without the overlap flag the stored left and right values are ignored and both sides meet at
    // the split: a value of 10 gives 10 and 10.
    const bool overlap = (r.flags & vpWORLDSECTORSOVERLAP) != 0;
    plane->leftValue = overlap ? info.leftValue : info.value;
    plane->rightValue = overlap ? info.rightValue : info.value;
    return readSector(r, info.leftIsWorldSector != 0, &plane->leftSubTree, depth + 1) &&
           readSector(r, info.rightIsWorldSector != 0, &plane->rightSubTree, depth + 1);
}

// The parent's leaf flag, or the header's for the root, picks the chunk to look for; the type is
// not guessed from the stream.
bool readSector(Reader &r, bool atomic, VpSector **slot, VxInt32 depth)
{
    if (!findChunk(r.stream, atomic ? vxID_ATOMICSECT : vxID_PLANESECT, nullptr, nullptr)) {
        return false;
    }
    return atomic ? readAtomicSector(r, slot) : readPlaneSector(r, slot, depth);
}

// Reads the world struct in either form into a zeroed 64-byte record.
bool readWorldStruct(VxStream *stream, VpWorldChunkInfo *info, VxUInt32 *lengthOut,
                     VxUInt32 *versionOut)
{
    VxPayloadReader in;
    VxUInt32 version = 0;
    if (!openChunk(stream, vxID_STRUCT, &in, &version)) {
        return false;
    }
    std::memset(info, 0, sizeof(*info));
    const bool old = version <= vpWORLDOLDSTRUCTVERSION;
    const VxUInt32 length = in.Left();
    // Each form has one valid length, so the version and the length have to agree.
    if (length != (old ? vpWORLDOLDSTRUCTSIZE : sizeof(*info))) {
        return in.Fail();
    }
    if (old) {
        VxUInt8 raw[vpWORLDOLDSTRUCTSIZE];
        if (!in.Take(&raw)) {
            return false;
        }
        // Origin, then surface properties the reader ignores, then the counts
        // and the format.
        std::memcpy(info, raw, 16);
        // Copies six 32-bit fields from numTriangles through the format, which relies on their
        // lying together in that order. The old form has no bounding box, so the box keeps the
        // zeros set above.
        std::memcpy(&info->numTriangles, raw + 28, 24);
    } else if (!in.Take(info)) {
        return false;
    }
    *lengthOut = length;
    *versionOut = version;
    return true;
}

} // namespace

// Leaves out the world chunk's own 12-byte header. The four 12s are the headers of the struct, the
// material list, the root sector and the extension.
VxUInt32 VpWorldStreamGetSize(const VpWorld *world)
{
    return 12 + sizeof(VpWorldChunkInfo) + 12 + VpMaterialListStreamGetSize(&world->materials) +
           12 + sectorSize(world, world->rootSector) + 12 +
           VxUInt32(VxPluginRegistryGetExtensionSize(&worldTKList, world));
}

const VpWorld *VpWorldStreamWrite(const VpWorld *world, VxStream *stream)
{
    // The totals stand in the struct ahead of the sectors, so the tree is walked once just to
    // count.
    VxInt32 planes = 0, sectors = 0, triangles = 0, vertices = 0;
    SectorStack stack;
    // At a plane the right subtree is pushed and the walk goes left; at a leaf the next pending
    // subtree is popped, and null ends the loop. A plane over leaves A and B pushes B, counts A,
    // pops B and stops with 1 plane and 2 sectors. The world must have a root sector.
    for (VpSector *s = world->rootSector; s != nullptr;) {
        if (s->type < 0) {
            sectors++;
            triangles += asAtomic(s)->numTriangles;
            vertices += asAtomic(s)->numVertices;
            s = stack.pop();
        } else {
            planes++;
            stack.push(asPlane(s)->rightSubTree);
            s = asPlane(s)->leftSubTree;
        }
    }
    const VxInt32 head[1] = {world->rootSector->type < 0 ? 1 : 0};
    // The stream holds the inverse origin; the reader negates it back.
    const VxReal origin[3] = {-world->origin.x, -world->origin.y, -world->origin.z};
    // The zero is colSectorSize; VpWorldStreamRead refuses a world where it is positive.
    const VxInt32 counts[6] = {triangles, vertices, planes, sectors, 0, VxInt32(formatOf(world))};
    // The upper corner comes first here, while the sector boxes start with the lower one.
    const VxReal box[6] = {world->boundingBox.sup.x, world->boundingBox.sup.y,
                           world->boundingBox.sup.z, world->boundingBox.inf.x,
                           world->boundingBox.inf.y, world->boundingBox.inf.z};
    // A failure returns null but leaves in the stream whatever was written before it.
    if (putHeader(stream, vxID_WORLD, VpWorldStreamGetSize(world)) == nullptr ||
        putHeader(stream, vxID_STRUCT, sizeof(VpWorldChunkInfo)) == nullptr ||
        VxStreamWriteInt32(stream, head, sizeof(head)) == nullptr ||
        VxStreamWriteReal(stream, origin, sizeof(origin)) == nullptr ||
        VxStreamWriteInt32(stream, counts, sizeof(counts)) == nullptr ||
        VxStreamWriteReal(stream, box, sizeof(box)) == nullptr ||
        VpMaterialListStreamWrite(&world->materials, stream) == nullptr ||
        !writeSector(world, world->rootSector, stream) ||
        VxPluginRegistryWriteExtensionChunk(&worldTKList, stream, world) == nullptr) {
        return nullptr;
    }
    return world;
}

// Expects the stream to stand inside the world chunk, as the first thing looked for is its struct.
// Counts are checked and the block allocated before materials and sectors are read; the world's
// constructors, its extension and the sector meshes follow. A failure at any step releases what
// was built and returns null.
VpWorld *VpWorldStreamRead(VxStream *stream)
{
    VpWorldChunkInfo info;
    VxUInt32 length = 0, version = 0;
    if (!readWorldStruct(stream, &info, &length, &version)) {
        return nullptr;
    }
    if (info.colSectorSize > 0) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_VERSION);
        return nullptr;
    }
    // Negative counts have to go before the casts below, which would turn them into huge unsigned
    // ones. Even the smallest tree has one leaf.
    if (info.numTriangles < 0 || info.numVertices < 0 || info.numPlaneSectors < 0 ||
        info.numWorldSectors < 1) {
        badData();
        return nullptr;
    }
    const VxInt32 sets = texCoordSets(info.format);
    if (sets > vpMAXTEXCOORDSETS) {
        badData();
        return nullptr;
    }
    const bool native = isNative(info.format);
    // Summed in 64 bits, as the counts times the record sizes can pass 32. A sector may have 4 +
    // sets arrays (positions, normals, colours, triangles and the texture sets), and each gets 8
    // spare bytes for alignment: 48 per sector with two sets.
    uint64_t size =
        AlignUp(size_t(worldTKList.objectSize), recordAlign) +
        uint64_t(info.numPlaneSectors) * AlignUp(sizeof(VpPlaneSector), recordAlign) +
        uint64_t(info.numWorldSectors) * (AlignUp(size_t(sectorTKList.objectSize), recordAlign) +
                                          (native ? 0 : (4 + uint64_t(sets)) * arrayAlign));
    if (!native) {
        size += uint64_t(info.numVertices) * bytesPerVertex(info.format, sets) +
                uint64_t(info.numTriangles) * sizeof(VpSectorTriangle);
    }
    // The stream must hold at least the headers of every sector and the
    // arrays the totals count before the block is allocated from them.
    constexpr uint64_t header = sizeof(VxChunkHeader);
    // A plane brings its own header and its struct's, a sector also that of its extension. One
    // plane and two sectors need at least 2 * 12 + 24 + 2 * (3 * 12 + 44) = 208 bytes before any
    // arrays. Materials are not counted, so this is a lower bound.
    uint64_t stored =
        uint64_t(info.numPlaneSectors) * (2 * header + sizeof(VpPlaneSectorChunkInfo)) +
        uint64_t(info.numWorldSectors) * (3 * header + sizeof(VpWorldSectorChunkInfo));
    if (!native) {
        stored += uint64_t(info.numVertices) * bytesPerVertex(info.format, sets) +
                  uint64_t(info.numTriangles) * sizeof(VpSectorTriangle);
    }
    // Comparing against the rest of the stream keeps a short stream with large counts from causing
    // a large allocation.
    if (size > blockLimit || !VxPayloadReader::Rest(stream).Holds(stored, 1)) {
        badData();
        return nullptr;
    }
    auto *block = static_cast<VxUInt8 *>(_vxMalloc(size_t(size)));
    if (block == nullptr) {
        _vxErrorPost(vxMODULE_WORLD, VX_E_NOMEM);
        return nullptr;
    }
    // The sector readers count on the zeros: arrays that are absent and subtrees not yet read have
    // to be null.
    std::memset(block, 0, size_t(size));
    auto *world = reinterpret_cast<VpWorld *>(block);
    world->object = VxObject{vxOBJECTWORLD, 0, 0, vpWORLDSINGLEMALLOC, nullptr};
    world->flags = info.format;
    world->renderOrder = vpWORLDRENDERBACK2FRONT;
    world->origin = VxV3d{-info.invWorldOrigin.x, -info.invWorldOrigin.y, -info.invWorldOrigin.z};
    world->numTexCoordSets = sets;
    world->rootSector = nullptr;
    world->sectorPipeline = nullptr;
    VpMaterialListInit(&world->materials);
    world->numClumps = 0;
    _vxLLInit(&world->clumpList);
    world->clumpCursor = &world->clumpList;
    _vxLLInit(&world->localLightList);
    _vxLLInit(&world->directionalLightList);
    world->sectorRenderCallback = _vpWorldSectorDefaultRender;
    // Until this succeeds the block is all there is to release; later failures go through
    // _vpWorldAbandon or VpWorldDestroy.
    if (!_vpWorldListAdd(world, size_t(size))) {
        _vxFree(block);
        return nullptr;
    }
    // The values follow the order of Reader's fields, so a field moved there has to move here too.
    Reader r{stream,
             world,
             block,
             size_t(worldTKList.objectSize),
             size_t(size),
             info.format,
             sets,
             info.numPlaneSectors,
             info.numWorldSectors,
             info.numVertices,
             info.numTriangles};
    // False tells _vpWorldAbandon that the world's plugin constructors have not run, though those
    // of sectors already read may have.
    if (!findChunk(stream, vxID_MATLIST, nullptr, nullptr) ||
        VpMaterialListStreamRead(stream, &world->materials) == nullptr ||
        !readSector(r, info.rootIsWorldSector != 0, &world->rootSector, 0)) {
        _vpWorldAbandon(world, false);
        return nullptr;
    }
    // Older streams get their box from the sectors, so this has to wait until the whole tree is
    // read.
    if (version > vpWORLDBOXVERSION) {
        world->boundingBox = info.boundingBox;
    } else {
        _vpWorldGetSectorsBoundingBox(world, &world->boundingBox);
    }
    _vpWorldSetSectorBoxes(world);
    VpWorldSetSectorRenderCallback(world, nullptr);
    VxPluginRegistryInitObject(&worldTKList, world);
    // The world has its own selection, handled as in readAtomicSector: cleared, filled by the
    // extension, then copied and cleared before use.
    VpPipelineSelection &selection = *_vpWorldPipelineSelection();
    selection = VpPipelineSelection{0, 0};
    if (VxPluginRegistryReadExtensionChunk(&worldTKList, stream, world) == nullptr) {
        _vpWorldAbandon(world, true);
        return nullptr;
    }
    if (selection.pluginId != 0) {
        const VpPipelineSelection chosen = selection;
        selection = VpPipelineSelection{0, 0};
        VxPluginRegistryInvokeStreamSelect(&worldTKList, chosen.pluginId, world, chosen.data);
    }
    // By now the world is complete, so a failure takes the ordinary destroy path.
    if (VpWorldBuildSectorMeshes(world) == nullptr) {
        VpWorldDestroy(world);
        return nullptr;
    }
    return world;
}

// Reads the struct alone and builds nothing. The size given back includes the struct's chunk
// header, so a 64-byte struct reports 76; on failure sizeOut is left as it was.
VpWorldChunkInfo *VpWorldStreamReadInfo(VxStream *stream, VpWorldChunkInfo *info, VxInt32 *sizeOut)
{
    VxUInt32 length = 0, version = 0;
    if (!readWorldStruct(stream, info, &length, &version)) {
        return nullptr;
    }
    *sizeOut = VxInt32(length + 12);
    return info;
}

namespace {

// Fills the fixed head of a sector struct. The size is taken from Left() before Take uses up any
// of the payload, and it includes the chunk header: a 24-byte plane struct reports 36. It is set
// even when the function then returns null.
template <typename T>
T *readInfoHead(VxStream *stream, T *info, VxInt32 *sizeOut)
{
    VxPayloadReader in;
    if (!openChunk(stream, vxID_STRUCT, &in)) {
        return nullptr;
    }
    std::memset(info, 0, sizeof(*info));
    *sizeOut = VxInt32(in.Left() + 12);
    return in.Take(info) && in.Finish() ? info : nullptr;
}

} // namespace

// Looks for a struct chunk only, so the caller has to have found the sector's own chunk first; the
// same goes for the plane version below.
VpWorldSectorChunkInfo *VpWorldSectorStreamReadInfo(VxStream *stream, VpWorldSectorChunkInfo *info,
                                                    VxInt32 *sizeOut)
{
    return readInfoHead(stream, info, sizeOut);
}

VpPlaneSectorChunkInfo *VpPlaneSectorStreamReadInfo(VxStream *stream, VpPlaneSectorChunkInfo *info,
                                                    VxInt32 *sizeOut)
{
    return readInfoHead(stream, info, sizeOut);
}

void *_vpWorldStreamModuleOpen(void *globals, VxInt32, VxInt32)
{
    streamModuleOpens++;
    return globals;
}

void *_vpWorldStreamModuleClose(void *globals, VxInt32, VxInt32)
{
    streamModuleOpens--;
    return globals;
}
