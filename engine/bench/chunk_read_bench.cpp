// Reading a large memory stream of nested chunks, as a level load does.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "plcore/vxchunk.h"
#include "benchengine.h"
#include "plcore/vxengine.h"

namespace {

using benchengine::Engine;

void putLeaf(VxStream *s, VxUInt32 type, VxUInt32 bytes, std::vector<VxUInt8> &fill)
{
    if (fill.size() < bytes) {
        fill.resize(bytes, 0x42);
    }
    VxStreamPutChunkHeader(s, type, static_cast<VxInt32>(bytes), vxLIBRARYVERSION, vxLIBRARYBUILD);
    VxStreamWrite(s, fill.data(), bytes);
}

// One clump-like object: struct, frame list, two geometries with mesh
// extension data, two atomics, extension.
VxUInt32 geometryBytes = 8192; // payload of each geometry struct
VxUInt32 meshBytes = 512;      // payload of each mesh extension

VxUInt32 objectBytes()
{
    const VxUInt32 geometry = 12 + geometryBytes + 12 + 12 + meshBytes;
    const VxUInt32 geometryList = 12 + 4 + 2 * (12 + geometry);
    const VxUInt32 frameList = 12 + 200;
    const VxUInt32 atomic = 12 + 16 + 12;
    return 12 + 16 + 12 + frameList + 12 + geometryList + 2 * (12 + atomic) + 12;
}

void putObject(VxStream *s, std::vector<VxUInt8> &fill)
{
    auto header = [s](VxUInt32 type, VxUInt32 length) {
        VxStreamPutChunkHeader(s, type, static_cast<VxInt32>(length), vxLIBRARYVERSION,
                               vxLIBRARYBUILD);
    };
    const VxUInt32 geometry = 12 + geometryBytes + 12 + 12 + meshBytes;
    const VxUInt32 geometryList = 12 + 4 + 2 * (12 + geometry);
    header(vxID_CLUMP, objectBytes() - 12);
    putLeaf(s, vxID_STRUCT, 16, fill);
    header(vxID_FRAMELIST, 12 + 200);
    putLeaf(s, vxID_STRUCT, 200, fill);
    header(vxID_GEOMETRYLIST, geometryList);
    putLeaf(s, vxID_STRUCT, 4, fill);
    for (int g = 0; g < 2; g++) {
        header(vxID_GEOMETRY, geometry);
        putLeaf(s, vxID_STRUCT, geometryBytes, fill);
        header(vxID_EXTENSION, 12 + meshBytes);
        putLeaf(s, 0x50E, meshBytes, fill);
    }
    for (int a = 0; a < 2; a++) {
        header(vxID_ATOMIC, 12 + 16 + 12);
        putLeaf(s, vxID_STRUCT, 16, fill);
        header(vxID_EXTENSION, 0);
    }
    header(vxID_EXTENSION, 0);
}

struct Level {
    VxMemory memory{nullptr, 0};
    VxUInt32 objects = 0;
    explicit Level(VxUInt32 targetBytes)
    {
        VxStream *s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMWRITE, &memory);
        std::vector<VxUInt8> fill;
        while (objects * objectBytes() < targetBytes) {
            putObject(s, fill);
            objects++;
        }
        VxStreamClose(s, &memory);
    }
    ~Level() { _vxFree(memory.base); }
};

// Walks the chunks: complex ones are entered, leaves are read into a
// scratch buffer. Returns the number of chunks seen.
size_t walk(VxStream *s, VxUInt32 length, std::vector<VxUInt8> &scratch)
{
    size_t chunks = 0;
    while (length >= 12) {
        VxChunkHeaderInfo info;
        if (VxStreamReadChunkInfo(s, &info) == nullptr || info.length > length - 12) {
            return chunks;
        }
        chunks++;
        if (info.isComplex || info.type == vxID_EXTENSION) {
            chunks += walk(s, info.length, scratch);
        } else {
            if (scratch.size() < info.length) {
                scratch.resize(info.length);
            }
            if (VxStreamRead(s, scratch.data(), info.length) != info.length) {
                return chunks;
            }
        }
        length -= 12 + info.length;
    }
    return chunks;
}

// Argument: payload bytes of the geometry structs (8192 for large meshes,
// 64 for a stream made mostly of headers).
void BM_ChunkWalk(benchmark::State &state)
{
    geometryBytes = static_cast<VxUInt32>(state.range(0));
    meshBytes = geometryBytes / 16;
    Engine engine;
    Level level(50u << 20);
    std::vector<VxUInt8> scratch;
    size_t chunks = 0;
    for (auto _ : state) {
        VxStream *s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &level.memory);
        chunks = walk(s, level.memory.byteLength, scratch);
        VxStreamClose(s, nullptr);
        benchmark::DoNotOptimize(scratch.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * level.memory.byteLength);
    state.counters["chunks"] = double(chunks);
}
BENCHMARK(BM_ChunkWalk)->Arg(8192)->Arg(64)->Unit(benchmark::kMillisecond);

// Finds every geometry struct by search, skipping everything else.
void BM_ChunkFind(benchmark::State &state)
{
    geometryBytes = 8192;
    meshBytes = 512;
    Engine engine;
    Level level(50u << 20);
    std::vector<VxUInt8> scratch(8192);
    for (auto _ : state) {
        VxStream *s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &level.memory);
        VxUInt32 found = 0;
        for (VxUInt32 i = 0; i < level.objects; i++) {
            VxUInt32 length = 0;
            VxStreamFindChunk(s, vxID_CLUMP, nullptr, nullptr);
            VxStreamFindChunk(s, vxID_STRUCT, &length, nullptr);
            VxStreamSkip(s, length);
            VxStreamFindChunk(s, vxID_GEOMETRYLIST, nullptr, nullptr);
            VxStreamFindChunk(s, vxID_STRUCT, &length, nullptr);
            VxStreamSkip(s, length);
            for (int g = 0; g < 2; g++) {
                VxStreamFindChunk(s, vxID_GEOMETRY, nullptr, nullptr);
                if (VxStreamFindChunk(s, vxID_STRUCT, &length, nullptr) &&
                    VxStreamRead(s, scratch.data(), length) == length) {
                    found++;
                }
            }
            // The rest of the object (extensions, atomics) is skipped by the
            // next search for a clump.
        }
        VxStreamClose(s, nullptr);
        if (found != 2 * level.objects) {
            state.SkipWithError("geometry structs missing");
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * level.memory.byteLength);
}
BENCHMARK(BM_ChunkFind)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
