// What Ruvo reads and listens through: the file, listener and clock
// interfaces the game implements, the library's own memory file, and the
// game's memory-file, camera and V-blank clock adapters.
#pragma once
#include <cstdint>

#include "SndCommon.h"
#include "SndPool.h"
#include "vector.h"

namespace Ruvo {

class ISndFile {
public:
    virtual void* GetInterface(const IInterface& id, void* descriptor) = 0;
    virtual ~ISndFile() = default;
    virtual int AddRef() = 0;
    virtual int Release() = 0;
    virtual int eof() const { return 0; }
    virtual unsigned fsize() const { return 0; }
    virtual unsigned ftell() const { return 0; }
    virtual void fseek(int, unsigned) {}
    virtual unsigned fread(void*, unsigned, unsigned) { return 0; }
    virtual unsigned fwrite(void*, unsigned, unsigned) { return 0; }
    // 1: a disc file streamed by handle; 2: memory (ftell is an address).
    virtual int GetMethod() const { return 0; }
    virtual unsigned GetHandle() const { return 0; }
    virtual void SetAsyncCallback(void (*)(unsigned, void*), void*) {}
    virtual const char* name() const { return nullptr; }
};

struct _OBJECTDESC;

// Opens files by descriptor for resources asked for by name.
class ISndFileManager {
public:
    virtual void* GetInterface(const IInterface& id, void* arg) = 0;
    virtual ~ISndFileManager() = default;
    virtual ISndFile* Open(_OBJECTDESC* desc) = 0;  // the caller releases it
};

class ISndCamera {
public:
    virtual ~ISndCamera() = default;
    virtual const MathLib::Vec3f& GetPosition() const = 0;
    virtual const MathLib::Vec3f& GetVelocity() const = 0;
    virtual const MathLib::Vec3f& GetForwards() const = 0;
    virtual const MathLib::Vec3f& GetUpVector() const = 0;
};

class ISndTimer {
public:
    virtual ~ISndTimer() = default;
    virtual int GetTime() const = 0;  // milliseconds
};

// A file over bytes in memory. Reads and writes stop at the end of the
// bytes: what lies beyond is never touched.
class CSndMemReader : public ISndFile {
public:
    void* GetInterface(const IInterface&, void*) override { return nullptr; }
    int eof() const override { return position >= size ? 1 : 0; }
    unsigned fsize() const override { return size; }
    unsigned ftell() const override;
    void fseek(int offset, unsigned origin) override;
    // Non-zero when all size x count bytes were there; a read cut short by
    // the end fills the rest of `buffer` with zeros and answers 0.
    unsigned fread(void* buffer, unsigned itemSize, unsigned count) override;
    int GetMethod() const override { return 2; }

protected:
    CSndMemReader(void* data, unsigned size) : base(static_cast<uint8_t*>(data)), size(size) {}
    // The bytes from the position that a transfer of `n` may use.
    unsigned Available(unsigned n) const;

    int refCount = 1;
    uint8_t* base;
    unsigned size;
    unsigned position = 0;
};

// The library's memory file over a resource's memory image (not owned).
class CSndMemFile : public CSndMemReader {
public:
    CSndMemFile(void* data, unsigned size) : CSndMemReader(data, size) { InitializeListHead(&link); }
    RUVO_POOLED_CLASS
    int AddRef() override { return ++refCount; }
    int Release() override;
    unsigned fwrite(void* buffer, unsigned itemSize, unsigned count) override;
    unsigned GetHandle() const override { return 0; }
    void close() {
        base = nullptr;
        size = 0;
    }

    _LIST_ENTRY link;
    static CSndPool<CSndMemFile> _pool;
};

// The game's file over a sound bank held in memory.
class MemFileWrapper : public CSndMemReader {
public:
    MemFileWrapper(void* data, unsigned size) : CSndMemReader(data, size) {}
    int AddRef() override { return ++refCount; }
    int Release() override;
    unsigned GetHandle() const override { return 0xFFFFFFFF; }
};

// The game's listener: the camera strat's vectors for one Render.
class AudioCamera : public ISndCamera {
public:
    const MathLib::Vec3f& GetPosition() const override { return position; }
    const MathLib::Vec3f& GetVelocity() const override { return velocity; }
    const MathLib::Vec3f& GetForwards() const override { return forwards; }
    const MathLib::Vec3f& GetUpVector() const override { return up; }
    MathLib::Vec3f position{0, 0, 0}, velocity{0, 0, 0}, forwards{0, 0, 1}, up{0, 1, 0};
};

// The game's clock: V-blanks at 60 a second, in milliseconds.
class GameTimer : public ISndTimer {
public:
    int GetTime() const override;
};

}  // namespace Ruvo
