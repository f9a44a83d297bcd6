// The level stream handler.
#include "stream/streamhandler.h"

#include <cstdio>
#include <new>
#include <cstring>

#include "ResourceManager/resource.h"
#include "attribute.h"
#include "classfactory.h"
#include "error/fatalerror.h"
#include "plcore/vxengine.h"
#include "plcore/vxmemory.h"
#include "plcore/vxpayload.h"
#include "plcore/vxstream.h"
#include "gamehooks.h"
#include "vxssystem.h"
#include "vxobjstream.h"
#include "vxtexture.h"

namespace VXS {

// Reads a level as a run of chunks and turns each one into an engine action. LoadStreamFile opens
// the file and hands it to Process, which reads a header, wraps the payload in the handler's chunk
// reader, calls the virtual operation for that type and then passes over what is left. The
// operations share the stream, header and chunk fields, so these hold good only for the chunk in
// hand. Operations that need their payload in memory take it as a terminated block, check it, act
// on it and free it. A handler must have been constructed before Process is called, or nothing is
// read.
CEventId iMsgStartSystem;
CEventId iMsgStopSystem;

namespace {

// The handler constructed last, not owned here. Process and the operations work through this one
// pointer.
CStreamHandler* current = nullptr;

// An unknown stream type counts as ended, so Process leaves it without reading a header.
bool AtEnd(VxStream* stream) {
    switch (stream->type) {
    case vxSTREAMFILE:
    case vxSTREAMFILENAME: return VxOsGetFileInterface()->eof(stream->fileHandle) != 0;
    case vxSTREAMMEMORY: return stream->memory.position >= stream->memory.memorySize;
    case vxSTREAMCUSTOM: return false;  // its end shows as a header it cannot give
    default: return true;
    }
}

// `count` strings terminated inside `block` of `length` bytes, one after the
// other; false when one runs to the end of the block.
bool SplitStrings(const uint8_t* block, uint32_t length, const char** out, int count) {
    uint32_t at = 0;
    for (int i = 0; i < count; ++i) {
        // The test of `at` comes first because a string may end on the block's last byte. With the
        // 6 bytes "ab", 0, "cd", 0 and a count of 2, the strings start at 0 and 3 and `at` ends as
        // 6; a third string would find 6 < 6 false and fail.
        const void* end = at < length ? std::memchr(block + at, 0, length - at) : nullptr;
        if (end == nullptr) return false;
        out[i] = reinterpret_cast<const char*>(block + at);
        at = uint32_t(static_cast<const uint8_t*>(end) - block) + 1;
    }
    return true;
}

// A resource handler reads the resource's bytes through a stream of its own:
// a view of the level stream that gives no more than the resource's window.
// Reading at the window's end gives the bytes that are left, as at the end
// of any stream; a skip past it is refused and fails the window.
VxUInt32 WindowRead(void* data, void* buffer, VxUInt32 length) {
    auto* window = static_cast<VxPayloadReader*>(data);
    if (length > window->Left()) length = window->Left();
    // The count returned is the shortened one: with 100 bytes left, a request for 256 gives 100. A
    // failed read gives 0, the same answer as an empty window.
    return window->Read(buffer, length) ? length : 0;
}

VxBool WindowSkip(void* data, VxUInt32 count) { return static_cast<VxPayloadReader*>(data)->Skip(count); }

// The view is for reading only, so a write reports failure.
VxBool WindowWrite(void*, const void*, VxUInt32) { return 0; }

}  // namespace

// ---------------------------------------------------------------- the base

CStreamHandler::CStreamHandler() { current = this; }

CStreamHandler::~CStreamHandler() {
    // Only the current handler clears the pointer. If B was made after A, destroying A leaves B in
    // charge, while destroying B leaves none, as A is not put back.
    if (current == this) current = nullptr;
}

CStreamHandler* CStreamHandler::Current() { return current; }

uint8_t* CStreamHandler::ReadChunkBlock() { return ReadChunkBlock(chunk.Left()); }

bool CStreamHandler::ChunkHolds(uint32_t n) {
    if (n > chunk.Left()) return chunk.Fail();
    // A block of exactly 0x10000 bytes is still taken on the chunk's word; from 0x10001 on the
    // stream is asked as well.
    return n <= kSmallBlock ? chunk.Ok() : chunk.Holds(n, 1);
}

uint8_t* CStreamHandler::ReadChunkBlock(uint32_t n) {
    // Whole words, so that packets read with 32-bit loads stay aligned.
    if (!ChunkHolds(n)) return nullptr;
    // The extra word leaves room for the terminator at any length: 7 bytes take 2 words (8 bytes),
    // and 8 bytes take 3 words (12 bytes).
    auto* words = new (std::nothrow) uint32_t[n / 4 + 1];
    if (words == nullptr) return nullptr;
    auto* bytes = reinterpret_cast<uint8_t*>(words);
    if (!chunk.Read(bytes, n)) {
        delete[] words;
        return nullptr;
    }
    bytes[n] = 0;
    return bytes;
}

// The block was allocated as 32-bit words and has to be deleted as such, so callers must come here
// and not use delete[] on the bytes.
void CStreamHandler::FreeChunkBlock(uint8_t* block) { delete[] reinterpret_cast<uint32_t*>(block); }

void CStreamHandler::Process(VxStream* stream) {
    CStreamHandler* h = current;
    if (h == nullptr) return;
    // Kept for operations that build readers of their own on the same stream, as EmbeddedAsset
    // does.
    h->stream = stream;
    for (;;) {
        if (AtEnd(stream)) return;
        if (!VxStreamReadChunkInfo(stream, &h->header)) return;
        // Each chunk gets a fresh reader, so a failure in the chunk before does not carry over.
        h->chunk = VxPayloadReader(stream, h->header.length);
        int result = 0;
        switch (h->header.type) {
        case kChunkPadding: h->Padding(); break;
        case kChunkLevelReset: h->LevelReset(); break;
        case 0x703: h->Chunk703(); break;
        case kChunkCreateEntity: h->CreateEntity(); break;
        case 0x705: h->Chunk705(); break;
        case kChunkFrozenMode: h->FrozenMode(); break;
        case kChunkRunningMode: h->RunningMode(); break;
        case 0x708: h->Chunk708(); break;
        case 0x709: h->Chunk709(); break;
        case kChunkSkipData: h->SkipData(); break;
        case kChunkStartSystem: h->StartSystem(); break;
        case kChunkStopSystem: h->StopSystem(); break;
        case kChunkDeleteEntity: h->DeleteEntity(); break;
        case kChunkPurge: h->Purge(); break;
        case kChunkUnloadAsset: h->UnloadAsset(); break;
        case 0x710: h->Chunk710(); break;
        case kChunkCloseConnection:
            std::printf("strfunc_CloseConnection \n");
            h->CloseConnection();
            break;
        case 0x712: h->Chunk712(); break;
        case 0x713: h->Chunk713(); break;
        case kChunkWriteTexDictionary:
            std::printf("strfunc_WriteTextureDictionary \n");
            h->WriteTexDictionary();
            break;
        case kChunkAssetFromFile:
            h->AssetFromFile();
            std::printf("loaded resource\n");
            break;
        case kChunkEmbeddedAsset: h->EmbeddedAsset(); break;
        case 0x717: h->Chunk717(); break;
        case kChunkGetEntityTransform:
            std::printf("strfunc_GetEntityTransform\n");
            h->GetEntityTransform();
            break;
        case kChunkCustomData:
            std::printf("strFunc_CustomData\n");
            // This is the one operation whose result is kept; what the others return is dropped.
            result = h->CustomData();
            break;
        default: break;
        }
        if (result != 0) return;
        // Whatever the operation left of its chunk (data a chunk of its kind
        // does not carry, or a chunk it refused) is passed over, so that the
        // next header is read where it begins. A refused read takes nothing
        // from the stream: what the chunk has left is still there to pass.
        VxPayloadReader rest = h->chunk.Ok() ? h->chunk : VxPayloadReader(stream, h->chunk.Left());
        // When the rest cannot be skipped, the position of the next header is unknown, so reading
        // ends here.
        if (!rest.Finish()) return;
    }
}

// ---------------------------------------------------------------- the file handler

CFileStreamHandler::CFileStreamHandler() {
    // The ids must be registered before a start or stop can send them; the destructor gives them
    // back in reverse order.
    RegisterMsg(iMsgStartSystem, "iMsgStartSystem", nullptr);
    RegisterMsg(iMsgStopSystem, "iMsgStopSystem", nullptr);
}

CFileStreamHandler::~CFileStreamHandler() {
    UnRegisterMsg(iMsgStopSystem);
    UnRegisterMsg(iMsgStartSystem);
}

// Listeners get the start message before rendering and ticking are switched on, and the level is
// started last. Without a node in the id no message is sent, but the rest still happens.
void StartTheSystem() {
    if (iMsgStartSystem.node) SendMsg(CMsg(iMsgStartSystem, 0));
    EnableRender(true);
    EnableSystemTick(true);
    Startup::MG::StartLevel();
}

// The stop message goes out while rendering and ticking are still on.
void StopTheSystem() {
    if (iMsgStopSystem.node) SendMsg(CMsg(iMsgStopSystem, 0));
    EnableRender(false);
    EnableSystemTick(false);
}

int CFileStreamHandler::Padding() {
    chunk.Finish();
    return 0;
}

int CFileStreamHandler::LevelReset() {
    FatalError("framework/core/stream/FileStreamHandler", 119,
               "Should Never Be Called, Put All Cleanup in Startup::MG::CleanUpLevel()");
}

int CFileStreamHandler::CreateEntity() {
    uint8_t* block = ReadChunkBlock();
    if (block == nullptr) return 0;
    // The length and layout are checked before any field is read, because the block is raw stream
    // data. A malformed packet creates and deletes nothing.
    if (IsWellFormedPacket(block, header.length)) {
        const auto* packet = reinterpret_cast<const CAttributePacket*>(block);
        const uint32_t id = GetInstanceId(packet);
        // An entity that already has this id is deleted first, so the new one replaces it. This
        // happens even when the packet names no class to create, and deleting null does nothing
        // when the id is free.
        delete CAttributeHandler::FindInstance(id);
        if (HasCreateClassName(packet)) {
            if (CAttributeHandler* entity = CClassFactory::Create(GetCreateClassName(packet), *packet))
                entity->SetInstanceId(id);
        }
    }
    FreeChunkBlock(block);
    return 0;
}

int CFileStreamHandler::FrozenMode() {
    SetFrozenMode();
    return 0;
}

int CFileStreamHandler::RunningMode() {
    SetRunningMode();
    return 0;
}

int CFileStreamHandler::SkipData() { return Padding(); }

int CFileStreamHandler::StartSystem() {
    StartTheSystem();
    return 0;
}

int CFileStreamHandler::StopSystem() {
    StopTheSystem();
    return 0;
}

int CFileStreamHandler::DeleteEntity() {
    uint8_t* block = ReadChunkBlock();
    if (block == nullptr) return 0;
    if (IsWellFormedPacket(block, header.length)) {
        const uint32_t id = GetInstanceId(reinterpret_cast<const CAttributePacket*>(block));
        CAttributeHandler* entity = CAttributeHandler::FindInstance(id);
        // The id is taken out of the table before the entity is deleted, so a lookup made during
        // its destructor no longer finds it by this id.
        CAttributeHandler::RemoveInstanceId(id);
        delete entity;
    }
    FreeChunkBlock(block);
    return 0;
}

// Handlers linked to iMsgFindEventHandler go first, then the remaining instances, and the level's
// own cleanup runs once these are gone.
int CFileStreamHandler::Purge() {
    DeleteLinkedHandlers(iMsgFindEventHandler);
    CAttributeHandler::DeleteAllInstances();
    Startup::MG::CleanUpLevel();
    return 0;
}

int CFileStreamHandler::UnloadAsset() {
    uint8_t* block = ReadChunkBlock();
    if (block == nullptr) return 0;
    const char* id;
    if (SplitStrings(block, header.length, &id, 1)) {
        // An id that is not loaded is passed over without an error.
        if (void* data = FindResourceById(id, nullptr, nullptr, nullptr)) FreeResource(data);
    }
    FreeChunkBlock(block);
    return 0;
}

int CFileStreamHandler::WriteTexDictionary() {
    uint8_t* block = ReadChunkBlock();
    if (block == nullptr) return 0;
    const char* name;
    VxTexDictionary* dictionary = VxTexDictionaryGetCurrent();
    if (SplitStrings(block, header.length, &name, 1) && dictionary) {
        // The level file system opens nothing for writing: no stream, no
        // dictionary written.
        if (VxStream* out = VxStreamOpen(vxSTREAMFILENAME, vxSTREAMWRITE, name)) {
            VxTexDictionaryStreamWrite(dictionary, out);
            VxStreamClose(out, nullptr);
        }
    }
    FreeChunkBlock(block);
    return 0;
}

int CFileStreamHandler::AssetFromFile() {
    uint8_t* block = ReadChunkBlock();
    if (block == nullptr) return 0;
    const char* s[5];  // name, id, type, file name, search path
    // All five strings must be present, and a resource whose id is already loaded is not loaded a
    // second time.
    if (SplitStrings(block, header.length, s, 5) && !FindResourceById(s[1], nullptr, nullptr, nullptr))
        LoadResourceFromFile(s[0], s[1], s[2], s[3], s[4]);
    FreeChunkBlock(block);
    return 0;
}

// The payload is a 4-byte size, a string block of that size, a 4-byte data size and then the data.
// Any part that does not fit ends the operation early, and Process skips the remainder.
int CFileStreamHandler::EmbeddedAsset() {
    uint32_t stringsSize;
    if (!chunk.Read(&stringsSize, 4)) return 0;
    uint8_t* strings = ReadChunkBlock(stringsSize);
    if (strings == nullptr) return 0;
    const char* s[3];  // name, id, type (two more strings follow, unused)
    uint32_t dataSize;
    if (SplitStrings(strings, stringsSize, s, 3) && chunk.Read(&dataSize, 4) && ChunkHolds(dataSize)) {
        if (FindResourceById(s[1], nullptr, nullptr, nullptr) == nullptr) {
            // The handler reads through a window of the resource's bytes;
            // what it leaves of them is passed over, and the chunk goes on
            // after them.
            const VxUInt32 after = chunk.Left() - dataSize;
            VxPayloadReader window(stream, dataSize);
            // The custom stream points at the local window, so the view is of use only during the
            // load call.
            VxStreamCustom custom{nullptr, WindowRead, WindowWrite, WindowSkip, &window};
            VxStream view{};
            view.type = vxSTREAMCUSTOM;
            view.access = vxSTREAMREAD;
            view.custom = custom;
            view.owned = 0;
            LoadResourceFromStream(s[0], s[1], s[2], &view, dataSize);
            // If the loader took 500 of 600 bytes, this skips the last 100 and the chunk goes on
            // with the 400 after them.
            window.Finish();
            chunk = VxPayloadReader(stream, after + window.Left());
            // Marks the chunk failed but keeps its count, from which Process makes a new reader to
            // skip the rest.
            if (!window.Ok()) chunk.Fail();
        } else {
            // The data of a resource already loaded still has to be stepped over.
            chunk.Skip(dataSize);
        }
    }
    FreeChunkBlock(strings);
    return 0;
}

// The payload is a command word, compared whole and with case; the terminator added by
// ReadChunkBlock makes the comparison possible. Unknown words do nothing.
int CFileStreamHandler::CustomData() {
    uint8_t* text = ReadChunkBlock();
    if (text == nullptr) return 0;
    int result = 0;
    const char* command = reinterpret_cast<const char*>(text);
    if (std::strcmp(command, "StartSystem") == 0) {
        StartTheSystem();
        SetRunningMode();
        // Ends Process, so chunks after this one are not read. The StartSystem chunk does not end
        // it and does not set running mode either.
        result = 1;
    } else if (std::strcmp(command, "StopSystem") == 0) {
        StopTheSystem();
    } else if (std::strcmp(command, "ResetSystem") == 0) {
        FreeChunkBlock(text);
        LevelReset();
    }
    FreeChunkBlock(text);
    return result;
}

// ---------------------------------------------------------------- files

bool LoadStreamFile(const char* path) {
    std::printf("loadnig %s\n", path);
    VxStream* stream = VxStreamOpen(vxSTREAMFILENAME, vxSTREAMREAD, path);
    if (stream == nullptr) {
        std::printf("failed to load %s\n", path);
        return false;
    }
    std::printf("opened %s\n", path);
    // Runs to the end before the stream is closed. The true returned below says only that the file
    // was opened, not that its chunks were accepted.
    CStreamHandler::Process(stream);
    VxStreamClose(stream, nullptr);
    std::printf("done reading %s\n", path);
    return true;
}

}  // namespace VXS
