/*
 * Keeps a fixed-size table of resources, keyed by hashed name, group and type, and owns the shared
 * VRAM buffers that texture and font maps upload into. Read walks a stream of records, has the
 * factory build each resource and stores it in a slot; the find, count and random calls then scan
 * the table in slot order. Removal deletes the resource and frees its slot for a later Read.
 * RM_End has three roles: end of stream, free slot, and open bound in a type filter.
 */
#include "resman.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "eventhandler.h"
#include "ps2/fileio.h"
#include "resources.h"
#include "stream.h"
#include "util.h"

SchemeClass* ResMan::sClass = nullptr;
ResMan* ResMan::sInstance = nullptr;

// A negative capacity becomes 0, which gives a table where storing any resource fails as full.
ResMan::ResMan(ResourceFactoryFn factory, int capacity)
    : SchemeObj(nullptr),
      entries_(new ResEntry[size_t(capacity > 0 ? capacity : 0)]),
      factory_(factory),
      capacity_(capacity > 0 ? capacity : 0) {
    printf("Allocating texture buffers\n");
    texBuffer_ = VramAlloc(256, 256, kVram32Bit);
    clutBuffer_ = VramAlloc(16, 16, kVram32Bit);
    printf("Allocating mip buffers\n");
    // Each level halves the side: 128, 64, 32 and so on, continuing down from the 256 by 256 base
    // buffer.
    for (int i = 0; i < kMipLevels; ++i) mipBuffer_[i] = VramAlloc(128 >> i, 128 >> i, kVram32Bit);
    printf("Allocating font texture & mip buffers\n");
    // Fonts have their own set, so uploading a font map leaves the current texture's buffers
    // alone. Texels here are 8-bit, the palette 32-bit.
    fontBuffer_ = VramAlloc(256, 256, kVram8Bit);
    fontClutBuffer_ = VramAlloc(16, 16, kVram32Bit);
    for (int i = 0; i < kMipLevels; ++i) fontMipBuffer_[i] = VramAlloc(128 >> i, 128 >> i, kVram8Bit);
    // The manager built last becomes the instance; the destructor clears the pointer only if it
    // still refers to the one being destroyed.
    sInstance = this;
}

// Everything goes with the manager: its buffers (so that a later manager
// finds the same VRAM) and the resources of the table.
ResMan::~ResMan() {
    if (sInstance == this) sInstance = nullptr;
    auto release = [](VramBuffer b) {
        // Buffers whose allocation failed have nothing to give back.
        if (b.tbp != kVramFailed) VramFree(b.tbp, b.psm);
    };
    release(texBuffer_);
    release(clutBuffer_);
    release(fontBuffer_);
    release(fontClutBuffer_);
    for (int i = 0; i < kMipLevels; ++i) {
        release(mipBuffer_[i]);
        release(fontMipBuffer_[i]);
    }
    // Has to run before the table is freed, since it walks the entries to delete their resources.
    RemoveAll();
    delete[] entries_;
}

// Returns the number of resources read once RM_End is met, -1 for a stream that ends early, a
// failed factory or a full table, and -2 for an unknown code. Resources stored before a failure
// stay in the table.
int ResMan::Read(Stream* stream) {
    StreamReader in(stream);
    int count = 0;
    for (;;) {
        uint8_t raw[sizeof(ResourceRecordHeader)];
        if (!in.Read(raw, sizeof raw)) {
            printf("Unexpected end of stream, asked for %d bytes and got %d.\n", int(sizeof raw),
                   int(in.Got()));
            return -1;
        }
        ResourceRecordHeader h;
        // Fields are put together byte by byte, low byte first, so neither alignment nor struct
        // layout matters. Bytes 10 and 11 holding 00 01 give code 0x100, a TexRes.
        h.name = uint32_t(raw[0]) | uint32_t(raw[1]) << 8 | uint32_t(raw[2]) << 16 | uint32_t(raw[3]) << 24;
        h.group = uint32_t(raw[4]) | uint32_t(raw[5]) << 8 | uint32_t(raw[6]) << 16 | uint32_t(raw[7]) << 24;
        h.flags = raw[8];
        h.spare = raw[9];
        h.code = uint16_t(raw[10] | raw[11] << 8);
        if (h.code < 0x100) {
            printf("unknown resource stream control code: %d\n", h.code);
            return -2;
        }
        if (h.code <= 0xEFFF) {
            // The factory reads the body from the same stream and must stop exactly at its end,
            // because the loop takes the next header from there.
            Resource* r = factory_ ? factory_(stream, h.code) : nullptr;
            if (!r) {
                printf("failed to allocate new resource, type = %d\n", h.code);
                return -1;
            }
            ++count;
            ResEntry* slot = nullptr;
            // Takes the first slot that is either free or holds the same name, group and type,
            // whichever comes earlier.
            for (int i = 0; i < capacity_; ++i) {
                ResEntry& e = entries_[i];
                if (e.type == RM_End) {
                    slot = &e;
                    break;
                }
                if (e.name == h.name && e.group == h.group && e.type == h.code) {
                    printf("resource manager name collision! (orphaned old resource)\n");
                    slot = &e;
                    break;
                }
            }
            if (!slot) {
                printf("resource manager full!");
                delete r;  // nothing else holds it
                return -1;
            }
            slot->name = h.name;
            slot->group = h.group;
            // The flags from the record are not stored. Bit 0 of the entry starts clear and is set
            // by Lookup once the resource has been asked for.
            slot->flags = 0;
            slot->spare = h.spare;
            slot->type = h.code;
            slot->resource = r;
            continue;
        }
        if (h.code == RM_CommentBlock) {
            printf("RM_CommentBlock: {");
            for (;;) {
                char c = 0;
                // If the stream ends inside the comment, the next header read fails as well, and
                // that is where -1 is returned.
                if (!in.Read(&c, 1)) break;
                if (c == 0) {
                    printf("}\n");
                    break;
                }
                printf("%c", c);
            }
            continue;
        }
        if (h.code == RM_End) return count;
        printf("unkown resource stream control code: %d\n", h.code);
        return -2;
    }
}

int ResMan::Add(const char* itemName) {
    printf("resman ADD %s\n", itemName);
    // The stream lives only until this function returns, so a resource must not keep a pointer to
    // it.
    DiscStream s(itemName);
    int n = Read(&s);
    printf("added %d resources from %s\n", n, itemName);
    return n;
}

// Free slots never pass, which keeps them out of Lookup and Remove. With lo RM_End any type
// passes; with hi RM_End the type must equal lo; otherwise both ends are included. So 0x100 to
// 0x101 accepts TexRes and MultiTex, while 0x100 with RM_End accepts TexRes alone.
bool ResMan::TypePasses(uint16_t type, uint16_t lo, uint16_t hi) {
    if (type == RM_End) return false;
    if (lo == RM_End) return true;
    if (hi == RM_End) return type == lo;
    return lo <= type && type <= hi;
}

// The first match in slot order wins, so without a group, equal names in different groups resolve
// to the lowest slot. The table keeps ownership of what is returned.
Resource* ResMan::Lookup(bool inGroup, uint32_t name, uint32_t group, uint16_t lo, uint16_t hi) {
    for (int i = 0; i < capacity_; ++i) {
        ResEntry& e = entries_[i];
        if (e.name != name || (inGroup && e.group != group) || !TypePasses(e.type, lo, hi)) continue;
        e.flags |= 1;
        return e.resource;
    }
    return nullptr;
}

Resource* ResMan::Find(uint32_t name, uint16_t lo, uint16_t hi) { return Lookup(false, name, 0, lo, hi); }
Resource* ResMan::Find(const char* name, uint16_t lo, uint16_t hi) { return Find(NameHash(name), lo, hi); }
Resource* ResMan::FindInGroup(uint32_t name, uint32_t group, uint16_t lo, uint16_t hi) {
    return Lookup(true, name, group, lo, hi);
}
Resource* ResMan::FindInGroup(const char* name, uint32_t group, uint16_t lo, uint16_t hi) {
    return FindInGroup(NameHash(name), group, lo, hi);
}
Resource* ResMan::FindInGroup(uint32_t name, const char* group, uint16_t lo, uint16_t hi) {
    return FindInGroup(name, NameHash(group), lo, hi);
}
Resource* ResMan::FindInGroup(const char* name, const char* group, uint16_t lo, uint16_t hi) {
    return FindInGroup(NameHash(name), NameHash(group), lo, hi);
}

int ResMan::CountInGroup(uint32_t group) {
    int n = 0;
    for (int i = 0; i < capacity_; ++i)
        if (entries_[i].type != RM_End && entries_[i].group == group) ++n;
    return n;
}
int ResMan::CountInGroup(const char* group) { return CountInGroup(NameHash(group)); }

Resource* ResMan::NthInGroup(uint32_t group, int n) {
    for (int i = 0; i < capacity_; ++i) {
        const ResEntry& e = entries_[i];
        if (e.type == RM_End || e.group != group) continue;
        // Counts matches down: n = 2 passes two and returns the third. An n past the last match
        // gives null. Unlike Lookup, this leaves the used bit alone.
        if (n-- == 0) return e.resource;
    }
    return nullptr;
}
Resource* ResMan::NthInGroup(const char* group, int n) { return NthInGroup(NameHash(group), n); }

// Scales r from 0..2^31-1 to an index; the divisor is the largest float below 2^31. With count 4,
// r = 1073741824 gives 2, and r = 2147483647 gives 4, which is cut to 3. The count must be
// positive, as 0 would give -1.
int ResMan::RandomIndex(int r, int count) {
    int n = int(float(r) * float(count) / 2147483520.0f);
    // The float rounding can reach the count itself: that is the last one.
    return n >= count ? count - 1 : n;
}

Resource* ResMan::RandomInGroup(uint32_t group) {
    int count = CountInGroup(group);
    // Counting and picking use the same filter and order, so an index below the count finds an
    // entry.
    return count > 0 ? NthInGroup(group, RandomIndex(rand(), count)) : nullptr;
}
Resource* ResMan::RandomInGroup(const char* group) { return RandomInGroup(NameHash(group)); }

// by: 0 name, 1 group, 2 all.
int ResMan::Remove(int by, uint32_t hash, uint16_t lo, uint16_t hi) {
    int n = 0;
    for (int i = 0; i < capacity_; ++i) {
        ResEntry& e = entries_[i];
        if (!TypePasses(e.type, lo, hi)) continue;
        if ((by == 0 && e.name != hash) || (by == 1 && e.group != hash)) continue;
        delete e.resource;
        e.resource = nullptr;
        e.type = RM_End;
        e.name = e.group = 0;
        ++n;
    }
    return n;
}

int ResMan::RemoveByName(uint32_t name, uint16_t lo, uint16_t hi) { return Remove(0, name, lo, hi); }
int ResMan::RemoveByName(const char* name, uint16_t lo, uint16_t hi) {
    return Remove(0, NameHash(name), lo, hi);
}
int ResMan::RemoveByGroup(uint32_t group, uint16_t lo, uint16_t hi) { return Remove(1, group, lo, hi); }
int ResMan::RemoveByGroup(const char* group, uint16_t lo, uint16_t hi) {
    return Remove(1, NameHash(group), lo, hi);
}
int ResMan::RemoveAll(uint16_t lo, uint16_t hi) { return Remove(2, 0, lo, hi); }

void ResMan::Dump() {
    for (int i = 0; i < capacity_; ++i) {
        const ResEntry& e = entries_[i];
        if (e.type == RM_End) continue;
        // Hashes are printed as signed numbers, so large ones appear negative. The last column
        // tells whether Lookup ever returned the entry.
        printf("ResDump %d, %d, %d, %d;\n", e.type, int(e.name), int(e.group), e.flags & 1);
    }
}

void ResMan::DumpToFile(const char* path) {
    int fd = sceOpen(path, SCE_WRONLY | SCE_CREAT | SCE_TRUNC);
    if (fd < 0) return;
    for (int i = 0; i < capacity_; ++i) {
        const ResEntry& e = entries_[i];
        if (e.type == RM_End) continue;
        // The longest line is 44 characters, with a five-digit type and two eleven-character
        // hashes. It always fits, so n is also the number of valid bytes to write.
        char line[96];
        int n = snprintf(line, sizeof line, "ResDump %d, %d, %d, %d;\n", e.type, int(e.name), int(e.group),
                         e.flags & 1);
        sceWrite(fd, line, n);
    }
    sceClose(fd);
}

void ResMan::RegisterClass(SchemeContext* ctx) {
    if (sClass) return;
    SchemeObj::RegisterClass(ctx);
    // Needed before "grow" is registered, whose return type uses EventHandler's class.
    EventHandler::RegisterClass(ctx);
    auto* cls = new SchemeClass;
    RegisterSchemeClass(cls, ctx, SchemeObj::Class(), "resman%");
    sClass = cls;
    RegisterSchemeMethod(cls, "add",
                         [](SchemeContext*, ArgSlot* a) {
                             // Only a stream can be read; any other object reads nothing.
                             auto* s = dynamic_cast<Stream*>(a[1].o);
                             if (!s) printf("resman add: %s is not a stream\n", a[1].o->Name());
                             a[0].i = s ? static_cast<ResMan*>(a[0].o)->Read(s) : -1;
                         },
                         ArgDef::Int, {ArgDef::This, ArgDef::MakeObject(SchemeObj::Class())});
    RegisterSchemeMethod(cls, "eval",
                         [](SchemeContext* ctx, ArgSlot* a) {
                             // The exact type filter is what makes the downcast to SchemeCode
                             // valid. An unknown name evaluates nothing.
                             auto* code = static_cast<SchemeCode*>(static_cast<ResMan*>(a[0].o)->Find(
                                 NameHash(a[1].s), kResSchemeCode, RM_End));
                             if (code) code->Eval(ctx);
                         },
                         ArgDef::None, {ArgDef::This, ArgDef::String});
    RegisterSchemeMethod(cls, "grow",
                         [](SchemeContext*, ArgSlot* a) {
                             // The manager is read from slot 0 before the result replaces it; a
                             // name without a seed gives a null object.
                             Seed* seed = static_cast<ResMan*>(a[0].o)->GetSeed(a[1].s);
                             a[0].o = seed ? seed->Grow() : nullptr;
                         },
                         ArgDef::MakeObject(EventHandler::Class()), {ArgDef::This, ArgDef::String});
}
