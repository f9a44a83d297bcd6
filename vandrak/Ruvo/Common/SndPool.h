// Ruvo's memory: the allocator for the EE heap (type 0) and sound RAM
// through TVSND (type 1), and the typed object pools that grow in blocks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>

#include "SndCommon.h"

namespace Ruvo {

class ISndMemory {
public:
    enum eDirection : int32_t { eFromTop = 0, eFromBottom = 1, ePoolDirection = 2 };
    struct CState {
        uint32_t bottom;
        uint32_t top;
    };

    virtual ~ISndMemory() = default;
    virtual void* MemAlloc(unsigned size, unsigned type) = 0;
    virtual void MemFree(void* p, unsigned type) = 0;
    virtual void SetDirection(eDirection) {}
    virtual eDirection GetDirection() const { return eFromBottom; }
    virtual CState GetState() { return {0, 0}; }
    virtual void RestoreState(CState&) {}
    virtual void Dump() const = 0;

    static ISndMemory* GetManager();
};

class CSndMemAllocator : public ISndMemory {
public:
    void* MemAlloc(unsigned size, unsigned type) override;
    void MemFree(void* p, unsigned type) override;
    void SetDirection(eDirection d) override;
    eDirection GetDirection() const override { return direction; }
    CState GetState() override;
    void RestoreState(CState& state) override;
    void Dump() const override {}

    uint32_t EeBytesInUse() const { return eeBytes; }
    uint32_t SoundBytesAllocated() const { return soundBytes; }

    static void SafeDeleteInstance();

private:
    eDirection direction = eFromBottom;
    uint32_t eeBytes = 0;
    uint32_t soundBytes = 0;
    // Sound-RAM blocks taken from the top of the pool: address and size as
    // TVSND rounded it, so freeing one can lower the top mark to its end.
    std::map<uint32_t, uint32_t> topBlocks;
};

void SafeDeleteMemoryManagerInstance();

class ISndPool {
public:
    struct _POOLSTATS {
        uint32_t totalBytes;
        uint32_t perBlock;
        uint32_t inUse;
        uint32_t freeCount;
        uint32_t elementSize;
        uint32_t peakInUse;
    };

    virtual ~ISndPool() = default;
    virtual _LIST_ENTRY* Get() = 0;
    virtual void Release(void* link) = 0;
    virtual void ReleaseFreeBlocks() = 0;
    virtual const char* GetClassName() const = 0;
    virtual void GetPoolStats(_POOLSTATS* stats) const = 0;

    _LIST_ENTRY poolLink;  // in the pool manager's list
};

class ISndPoolManager {
public:
    virtual ~ISndPoolManager() = default;
    virtual void Add(ISndPool* pool) = 0;
    virtual void CollectGarbage() = 0;
    virtual uint32_t GetTotalMem() const = 0;
    virtual ISndPool* GetPool(const char* name) const = 0;
    virtual void Dump() const = 0;

    static ISndPoolManager* GetManager();
};

class CSndPoolManager : public ISndPoolManager {
public:
    CSndPoolManager() { InitializeListHead(&pools); }
    ~CSndPoolManager() override;
    void Add(ISndPool* pool) override;
    void CollectGarbage() override;
    uint32_t GetTotalMem() const override;
    ISndPool* GetPool(const char* name) const override;
    void Dump() const override {}

    static void SafeDeleteInstance();

private:
    _LIST_ENTRY pools;
};

void SafeDeletePoolManagerInstance();

// The untyped body of every pool: element size, link offset and block size.
class CSndPoolBase : public ISndPool {
public:
    CSndPoolBase(const char* name, uint32_t perBlock, uint32_t elementSize, size_t linkOffset);
    ~CSndPoolBase() override;
    _LIST_ENTRY* Get() override;
    void Release(void* link) override;
    void ReleaseFreeBlocks() override;
    const char* GetClassName() const override { return name; }
    void GetPoolStats(_POOLSTATS* stats) const override;

    // Raw storage for one element, or null when no block can be had.
    void* Allocate() {
        _LIST_ENTRY* link = Get();
        return link ? reinterpret_cast<char*>(link) - linkOffset : nullptr;
    }
    void Free(void* element) {
        if (element) Release(static_cast<char*>(element) + linkOffset);
    }
    uint32_t InUse() const { return inUse; }
    uint32_t BlockCount() const { return blockCount; }

private:
    const char* name;
    uint32_t blockCount = 0;
    uint32_t perBlock;
    uint32_t inUse = 0;
    uint32_t peakInUse = 0;
    uint32_t elementSize;
    size_t linkOffset;
    _LIST_ENTRY freeList;
    _LIST_ENTRY blockList;
};

// A pool of T whose free elements are linked through the `link` member that
// T reaches through its base L.
template <class T, class L = T>
class CSndPool : public CSndPoolBase {
public:
    CSndPool(const char* name, uint32_t perBlock)
        : CSndPoolBase(name, perBlock, sizeof(T), LinkOffset<T>(static_cast<_LIST_ENTRY T::*>(&L::link))) {}
};

// Gives a class `operator new`/`delete` on its static pool `_pool`: a new
// expression yields null when the pool cannot grow.
#define RUVO_POOLED_CLASS                                                   \
    static void* operator new(size_t) noexcept { return _pool.Allocate(); } \
    static void operator delete(void* p) noexcept { _pool.Free(p); }

}  // namespace Ruvo
