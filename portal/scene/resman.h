// The resource manager: reads resource streams record by record, makes one
// Resource per record through a factory keyed by the record's type code and
// keeps them in a fixed table found by name hash, type and group hash. It
// also owns the VRAM buffers texture and font maps are uploaded into.
#pragma once
#include <cstddef>
#include <cstdint>

#include "schemeobj.h"
#include "vram.h"

class Stream;
class MapRes;
class TexRes;
class MultiTex;
class Font;
class Text;
class ParamSet;
class Download;
class SchemeCode;
class Seed;

// Type codes and control codes of a resource stream.
enum ResourceType : uint16_t {
    kResTexRes = 0x100,
    kResMultiTex = 0x101,
    kRes102 = 0x102,
    kRes103 = 0x103,
    kResFont = 0x104,
    kResText = 0x105,
    kResParamSet = 0x106,
    kResDownload = 0x107,
    kRes108 = 0x108,
    kResSchemeCode = 0x109,
    kResSeed = 0x10A,
};
constexpr uint16_t RM_CommentBlock = 0xF001;
constexpr uint16_t RM_End = 0xF002;  // also a free entry, and the wildcard of a type filter

class Resource {
public:
    virtual ~Resource() = default;
    virtual uint16_t Type() const = 0;
};

// Defines a typed lookup family of ResMan (beside the class it returns).
#define RESMAN_DEFINE_TYPED(Kind, Cls, Lo, Hi)                                                 \
    Cls* ResMan::Get##Kind(uint32_t name) { return static_cast<Cls*>(Find(name, Lo, Hi)); }    \
    Cls* ResMan::Get##Kind(const char* name) { return static_cast<Cls*>(Find(name, Lo, Hi)); } \
    Cls* ResMan::Get##Kind##InGroup(uint32_t name, uint32_t group) {                           \
        return static_cast<Cls*>(FindInGroup(name, group, Lo, Hi));                            \
    }                                                                                          \
    Cls* ResMan::Get##Kind##InGroup(const char* name, uint32_t group) {                        \
        return static_cast<Cls*>(FindInGroup(name, group, Lo, Hi));                            \
    }                                                                                          \
    Cls* ResMan::Get##Kind##InGroup(uint32_t name, const char* group) {                        \
        return static_cast<Cls*>(FindInGroup(name, group, Lo, Hi));                            \
    }                                                                                          \
    Cls* ResMan::Get##Kind##InGroup(const char* name, const char* group) {                     \
        return static_cast<Cls*>(FindInGroup(name, group, Lo, Hi));                            \
    }

// One record header as stored (16 bytes, little-endian).
struct ResourceRecordHeader {
    uint32_t name;
    uint32_t group;
    uint8_t flags;
    uint8_t spare;
    uint16_t code;
    uint32_t unused;
};
static_assert(sizeof(ResourceRecordHeader) == 16);
static_assert(offsetof(ResourceRecordHeader, group) == 4);
static_assert(offsetof(ResourceRecordHeader, flags) == 8);
static_assert(offsetof(ResourceRecordHeader, spare) == 9);
static_assert(offsetof(ResourceRecordHeader, code) == 10);
static_assert(offsetof(ResourceRecordHeader, unused) == 12);

struct ResEntry {
    uint32_t name = 0;
    uint32_t group = 0;
    uint8_t flags = 0;  // bit 0: found by a lookup
    uint8_t spare = 0;
    uint16_t type = RM_End;
    Resource* resource = nullptr;
};

using ResourceFactoryFn = Resource* (*)(Stream* stream, uint16_t code);

// The menu's factory: the types this program knows.
Resource* ResourceFactory(Stream* stream, uint16_t code);

class ResMan : public SchemeObj {
public:
    static constexpr int kMipLevels = 6;

    ResMan(ResourceFactoryFn factory, int capacity);
    ~ResMan() override;
    const char* ClassName() const override { return "ResMan"; }
    SchemeClass* GetSchemeClass() const override { return sClass; }

    // Records until the end record: the count of resources read, -1 on a
    // short header, a failed creation or a full table, -2 on a bad code.
    int Read(Stream* stream);
    int Add(const char* itemName);

    Resource* Find(uint32_t name, uint16_t lo = RM_End, uint16_t hi = RM_End);
    Resource* Find(const char* name, uint16_t lo = RM_End, uint16_t hi = RM_End);
    Resource* FindInGroup(uint32_t name, uint32_t group, uint16_t lo = RM_End, uint16_t hi = RM_End);
    Resource* FindInGroup(const char* name, uint32_t group, uint16_t lo = RM_End, uint16_t hi = RM_End);
    Resource* FindInGroup(uint32_t name, const char* group, uint16_t lo = RM_End, uint16_t hi = RM_End);
    Resource* FindInGroup(const char* name, const char* group, uint16_t lo = RM_End, uint16_t hi = RM_End);
    int CountInGroup(uint32_t group);
    int CountInGroup(const char* group);
    Resource* NthInGroup(uint32_t group, int n);
    Resource* NthInGroup(const char* group, int n);
    Resource* RandomInGroup(uint32_t group);
    Resource* RandomInGroup(const char* group);
    int RemoveByName(uint32_t name, uint16_t lo, uint16_t hi);
    int RemoveByName(const char* name, uint16_t lo, uint16_t hi);
    int RemoveByGroup(uint32_t group, uint16_t lo, uint16_t hi);
    int RemoveByGroup(const char* group, uint16_t lo, uint16_t hi);
    int RemoveAll(uint16_t lo, uint16_t hi);
    int RemoveAll() { return RemoveAll(RM_End, RM_End); }
    void Dump();
    void DumpToFile(const char* path);

// Typed lookups: Find or FindInGroup with the kind's type filter. Each
// family is defined beside its resource class.
#define RESMAN_TYPED(Kind, Cls)                                \
    Cls* Get##Kind(uint32_t name);                             \
    Cls* Get##Kind(const char* name);                          \
    Cls* Get##Kind##InGroup(uint32_t name, uint32_t group);    \
    Cls* Get##Kind##InGroup(const char* name, uint32_t group); \
    Cls* Get##Kind##InGroup(uint32_t name, const char* group); \
    Cls* Get##Kind##InGroup(const char* name, const char* group);
    RESMAN_TYPED(TexRes, TexRes)
    RESMAN_TYPED(MultiTex, MultiTex)
    RESMAN_TYPED(Type102, Resource)
    RESMAN_TYPED(Type103, Resource)
    RESMAN_TYPED(Font, Font)
    RESMAN_TYPED(Text, Text)
    RESMAN_TYPED(ParamSet, ParamSet)
    RESMAN_TYPED(Download, Download)
    RESMAN_TYPED(Type108, Resource)
    RESMAN_TYPED(SchemeCode, SchemeCode)
    RESMAN_TYPED(Seed, Seed)
    RESMAN_TYPED(Map, MapRes)
#undef RESMAN_TYPED

    // The VRAM buffers, taken once in the constructor.
    VramBuffer TexBuffer() const { return texBuffer_; }
    VramBuffer ClutBuffer() const { return clutBuffer_; }
    VramBuffer FontBuffer() const { return fontBuffer_; }
    uint8_t FontFormat() const { return fontBuffer_.psm; }
    VramBuffer FontClutBuffer() const { return fontClutBuffer_; }
    VramBuffer MipBuffer(int i) const { return mipBuffer_[i - 1]; }
    VramBuffer FontMipBuffer(int i) const { return fontMipBuffer_[i - 1]; }

    int Capacity() const { return capacity_; }
    const ResEntry& Entry(int i) const { return entries_[i]; }

    static bool TypePasses(uint16_t type, uint16_t lo, uint16_t hi);
    // The manager made last and not yet destroyed (the program has one):
    // the map readers take its VRAM buffers.
    static ResMan* Instance() { return sInstance; }
    // The member of a group of `count` that a random r (0 .. 2^31 - 1) picks.
    static int RandomIndex(int r, int count);
    static void RegisterClass(SchemeContext* ctx);
    static SchemeClass* Class() { return sClass; }

private:
    Resource* Lookup(bool byName, uint32_t name, uint32_t group, uint16_t lo, uint16_t hi);
    int Remove(int by, uint32_t hash, uint16_t lo, uint16_t hi);

    ResEntry* entries_;
    ResourceFactoryFn factory_;
    int capacity_;
    VramBuffer texBuffer_, clutBuffer_, fontBuffer_, fontClutBuffer_;
    VramBuffer mipBuffer_[kMipLevels], fontMipBuffer_[kMipLevels];
    static SchemeClass* sClass;
    static ResMan* sInstance;
};
