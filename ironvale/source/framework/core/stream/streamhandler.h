// The level stream: top-level engine chunks of the framework's kinds (entity
// creation from attribute packets, assets from files or from the stream,
// deletion, unloads, modes, start, stop, purge, custom data), each read by
// one chunk operation of the one stream handler. Every operation stays
// inside its chunk; a chunk that does not hold what its kind needs is
// passed over whole. Main thread only.
#pragma once

#include <cstdint>

#include "plcore/vxchunk.h"
#include "plcore/vxpayload.h"
#include "vxsmsg.h"

struct VxStream;

namespace VXS {

enum LevelChunk : uint32_t {
    kChunkLevelReset = 0x700,
    kChunkCreateEntity = 0x704,
    kChunkFrozenMode = 0x706,
    kChunkRunningMode = 0x707,
    kChunkSkipData = 0x70A,
    kChunkStartSystem = 0x70B,
    kChunkStopSystem = 0x70C,
    kChunkDeleteEntity = 0x70D,
    kChunkPurge = 0x70E,
    kChunkUnloadAsset = 0x70F,
    kChunkCloseConnection = 0x711,
    kChunkWriteTexDictionary = 0x714,
    kChunkAssetFromFile = 0x715,
    kChunkEmbeddedAsset = 0x716,
    kChunkGetEntityTransform = 0x718,
    kChunkCustomData = 0x719,
    kChunkPadding = 0x7FF,
};

class CStreamHandler {
public:
    CStreamHandler();
    virtual ~CStreamHandler();

    // Reads and dispatches chunks with the current handler until the
    // stream ends, a header cannot be read or an operation says stop.
    static void Process(VxStream* stream);
    static CStreamHandler* Current();

    // The chunk operations, 1 to 27, in dispatch-table order. The result of
    // the last (custom data) ends `Process` when not 0.
    virtual int Padding() = 0;     // 0x7FF
    virtual int LevelReset() = 0;  // 0x700
    virtual int Chunk701() = 0;    // never dispatched
    virtual int Chunk702() = 0;    // never dispatched
    virtual int Chunk703() = 0;
    virtual int CreateEntity() = 0;  // 0x704
    virtual int Chunk705() = 0;
    virtual int FrozenMode() = 0;   // 0x706
    virtual int RunningMode() = 0;  // 0x707
    virtual int Chunk708() = 0;
    virtual int Chunk709() = 0;
    virtual int SkipData() = 0;      // 0x70A
    virtual int StartSystem() = 0;   // 0x70B
    virtual int StopSystem() = 0;    // 0x70C
    virtual int DeleteEntity() = 0;  // 0x70D
    virtual int Purge() = 0;         // 0x70E
    virtual int UnloadAsset() = 0;   // 0x70F
    virtual int Chunk710() = 0;
    virtual int CloseConnection() = 0;  // 0x711
    virtual int Chunk712() = 0;
    virtual int Chunk713() = 0;
    virtual int WriteTexDictionary() = 0;  // 0x714
    virtual int AssetFromFile() = 0;       // 0x715
    virtual int EmbeddedAsset() = 0;       // 0x716
    virtual int Chunk717() = 0;
    virtual int GetEntityTransform() = 0;  // 0x718
    virtual int CustomData() = 0;          // 0x719

protected:
    // Whether the next `n` bytes of the current chunk may be taken into
    // memory: they must be in the chunk, and, beyond kSmallBlock, in the
    // stream too (the chunk's Holds). A file stream tells what it holds only
    // by a seek to its end and back, which on the disc is a seek of the
    // drive: the small blocks a level is made of are taken on the chunk's
    // word, costing at most kSmallBlock when the stream then runs short.
    // False, and the chunk failed, when they may not.
    static constexpr uint32_t kSmallBlock = 0x10000;
    bool ChunkHolds(uint32_t n);
    // The rest of the current chunk into a new block with one more byte, a
    // terminator; null (and the chunk failed) when it cannot be read. Free
    // with FreeChunkBlock.
    uint8_t* ReadChunkBlock();
    // The next `n` bytes of the chunk the same way, once ChunkHolds(n).
    uint8_t* ReadChunkBlock(uint32_t n);
    static void FreeChunkBlock(uint8_t* block);

    VxStream* stream = nullptr;
    VxChunkHeaderInfo header{};
    // The payload of the current chunk: an operation reads it through this
    // reader alone, which never goes past the chunk. What the operation
    // leaves (all of it when it refuses the chunk) is passed over.
    VxPayloadReader chunk;
};

class CFileStreamHandler : public CStreamHandler {
public:
    CFileStreamHandler();
    ~CFileStreamHandler() override;

    int Padding() override;
    int LevelReset() override;
    int Chunk701() override { return 0; }
    int Chunk702() override { return 0; }
    int Chunk703() override { return 0; }
    int CreateEntity() override;
    int Chunk705() override { return 0; }
    int FrozenMode() override;
    int RunningMode() override;
    int Chunk708() override { return 0; }
    int Chunk709() override { return 0; }
    int SkipData() override;
    int StartSystem() override;
    int StopSystem() override;
    int DeleteEntity() override;
    int Purge() override;
    int UnloadAsset() override;
    int Chunk710() override { return 0; }
    int CloseConnection() override { return 0; }
    int Chunk712() override { return 0; }
    int Chunk713() override { return 0; }
    int WriteTexDictionary() override;
    int AssetFromFile() override;
    int EmbeddedAsset() override;
    int Chunk717() override { return 0; }
    int GetEntityTransform() override { return 0; }
    int CustomData() override;
};

extern CEventId iMsgStartSystem;
extern CEventId iMsgStopSystem;

// "loadnig", "opened", "done reading"; false when the file cannot be opened.
bool LoadStreamFile(const char* path);
// The system's start and stop, as the start and stop chunks do them.
void StartTheSystem();
void StopTheSystem();

}  // namespace VXS
