// The RIFF parser that every resource loader runs over its form, and the
// handler kinds a loader registers for the FourCCs it cares about.
//
// Every element is bounded by its parent and, at the top, by the file: an
// element whose header or data would reach past either is refused, the walk
// of that list stops and Parse answers 0. Whatever a handler does, the file
// is left at the end of its element.
#pragma once
#include <cstdint>
#include <type_traits>

#include "SndFile.h"
#include "SndResource.h"
#include "ps2/addr.h"

namespace Ruvo::Riff {

class Chunk {
public:
    virtual ~Chunk() = default;
    virtual void Parse(ISndFile* file, _RIFFHEADER& header) = 0;
};

class Lists {
public:
    virtual ~Lists() = default;
    virtual void Parse(ISndFile* file, _RIFFHEADER& header) = 0;
};

class Parser {
public:
    static constexpr int kMaxDepth = 64;

    Parser() = default;
    Parser(const Parser&) = delete;
    virtual ~Parser();

    void Add(uint32_t fourcc, Chunk* handler);
    void Add(uint32_t fourcc, Lists* handler);
    // One element at the file's position. 1 when it lay within the file.
    int Parse(ISndFile* file);
    // The element whose header was read already (the file stands after
    // `size`, or after `type` for "RIFF" and "LIST").
    int Parse(ISndFile* file, _RIFFHEADER& header);

    uint32_t size = 0;  // the rounded size of the element read last
    Parser* registry = nullptr;

private:
    template <class H>
    struct Pair {
        uint32_t key;
        H* handler;
    };
    template <class H>
    static H* Lookup(const Pair<H>* map, uint32_t key);
    template <class H>
    static void Insert(Pair<H>*& map, uint32_t& count, uint32_t key, H* handler);

    // The element at the file's position, with `avail` bytes left in its parent.
    int ParseChild(ISndFile* file, uint32_t avail);
    int Handle(ISndFile* file, _RIFFHEADER& header, bool list);
    int Walk(ISndFile* file, uint32_t bytes);

    Pair<Lists>* lists = nullptr;
    Pair<Chunk>* chunks = nullptr;
    uint32_t listCount = 0, chunkCount = 0;
};

// The address a memory-resident file reports, as the field's type.
template <class T>
T FromFilePosition(uint32_t at) {
    if constexpr (std::is_pointer_v<T>)
        return static_cast<T>(FromAddr<std::remove_cv_t<std::remove_pointer_t<T>>>(at));
    else
        return T(at);
}

// Records where the element's data lies, its size and where its header
// lies: a chunk's data follows its 8-byte header, a list's its 12 bytes
// with the type.
template <class T, class Base, uint32_t kHeaderBytes>
class Reference : public Base {
public:
    Reference(T* dataOut, uint32_t* sizeOut, T* headerOut)
        : dataOut(dataOut), sizeOut(sizeOut), headerOut(headerOut) {}
    void Parse(ISndFile* file, _RIFFHEADER& header) override {
        const uint32_t at = file->ftell();
        if (dataOut) *dataOut = FromFilePosition<T>(at);
        if (sizeOut) *sizeOut = header.size;
        if (headerOut) *headerOut = FromFilePosition<T>(at - kHeaderBytes);
        file->fseek(int(header.size - (kHeaderBytes - 8)), 1);
    }

private:
    T* dataOut;
    uint32_t* sizeOut;
    T* headerOut;
};

template <class T>
using ChunkReference = Reference<T, Chunk, 8>;
template <class T>
using ListsReference = Reference<T, Lists, 12>;

// Copies the chunk into a fixed structure: a shorter chunk leaves the rest
// zero, a longer one is skipped past.
template <class T>
class ChunkCopy : public Chunk {
public:
    explicit ChunkCopy(T* destination) : destination(destination) {}
    void Parse(ISndFile* file, _RIFFHEADER& header) override {
        const uint32_t n = header.size < sizeof(T) ? header.size : uint32_t(sizeof(T));
        auto* bytes = reinterpret_cast<uint8_t*>(destination);
        if (n && !file->fread(bytes, n, 1)) Util::memset(bytes, 0, n);
        if (n < sizeof(T)) Util::memset(bytes + n, 0, unsigned(sizeof(T) - n));
        if (header.size > n) file->fseek(int(header.size - n), 1);
    }

private:
    T* destination;
};

// Hands the chunk to a member function, which consumes it.
template <class C>
class ChunkFunction : public Chunk {
public:
    using Method = void (C::*)(ISndFile*, int);
    ChunkFunction(C* instance, Method method) : instance(instance), method(method) {}
    void Parse(ISndFile* file, _RIFFHEADER& header) override { (instance->*method)(file, int(header.size)); }

private:
    C* instance;
    Method method;
};

// Loads a form as a resource of its own, a dependency of `owner`, and
// registers it with the resource manager.
void LoadNested(CSndResource* owner, ISndFile* file, _RIFFHEADER& header);

// Bytes from the position to the end of the file (none for a file that
// cannot seek to its end); the position is kept.
uint32_t Remaining(ISndFile* file);

template <class Base>
class RiffLoader : public Base {
public:
    explicit RiffLoader(CSndResource* owner) : owner(owner) {}
    void Parse(ISndFile* file, _RIFFHEADER& header) override { LoadNested(owner, file, header); }

private:
    CSndResource* owner;
};

template <class Base>
class ChunkLoader : public RiffLoader<Base> {
public:
    using RiffLoader<Base>::RiffLoader;
};

// Parses a list whose forms of type FOURCC each become a nested resource.
template <class Base, class Inner, uint32_t FOURCC>
class ListLoader : public Base {
public:
    explicit ListLoader(CSndResource* owner) : owner(owner) {}
    void Parse(ISndFile* file, _RIFFHEADER& header) override {
        ChunkLoader<Inner> loader(owner);
        Parser p;
        p.Add(FOURCC, &loader);
        p.Parse(file, header);
    }

private:
    CSndResource* owner;
};

}  // namespace Ruvo::Riff
