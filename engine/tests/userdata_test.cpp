/*
 * Runs one set of user data checks over several engine classes, using a table of functions that
 * hide each class behind void pointers. A table entry creates an object, fill() gives it a known
 * pattern of arrays, writeExtension() and readExtension() take it through a stream, and
 * expectFilled() checks what arrives. Tests for a single class pick an entry from the table by
 * position, so its order is part of the contract. The failure tests feed cut or lying chunks and
 * limit memory, then compare allocation counters from before and after. The last two tests send
 * the arrays through complete geometry and world chunks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "vpgeometry.h"
#include "vplight.h"
#include "vpmaterial.h"
#include "vpusrdat.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxraster.h"
#include "vxtexture.h"
#include "vpworld.h"
#include "worldtestsupport.h"

using namespace vxtest;

namespace userdata_test {
namespace {

class UserData : public WorldTest {
protected:
    // The assertion stops setup here if the plugin cannot be attached, so a missing plugin shows
    // up before the first array is added.
    void registerWorldPlugins() override { ASSERT_TRUE(VpUserDataPluginAttach()); }
};

// One class that carries user data, seen through plain object pointers.
struct ClassCase {
    const char *name;
    // Must be the registry of the type that create() returns: chunk reading, chunk writing and
    // copying receive the object as a bare pointer and cannot notice a mismatch.
    const VxPluginRegistry *registry;
    std::function<void *()> create;
    std::function<void(void *)> destroy;
    // Takes name, format and element count, and returns the slot index, or -1 when the array
    // cannot be added.
    std::function<VxInt32(void *, const char *, VxInt32, VxInt32)> add;
    // Gives null for an index outside the slot array, but a non-null entry with null data for a
    // slot that was freed.
    std::function<VpUserDataArray *(void *, VxInt32)> get;
    std::function<void(void *, VxInt32)> remove;
    // Counts the slots in use. Freed slots are left out, so the result can be smaller than the
    // highest index plus one.
    std::function<VxInt32(void *)> count;
};

// The order matters: tests take entry 1 as the world sector, 2 as the frame and 5 as the material.
// Add new classes at the end, or those tests silently run on another class or cast to the wrong
// type.
std::vector<ClassCase> classCases()
{
    return {
        {"geometry", &geometryTKList, [] { return (void *)VpGeometryCreate(3, 1, 0); },
         [](void *o) { VpGeometryDestroy(static_cast<VpGeometry *>(o)); },
         [](void *o, const char *n, VxInt32 f, VxInt32 c) {
             // The cast has to name the same type that this entry's create() turned into a void
             // pointer, since the compiler cannot check it.
             return VpUserDataGeometryAddArray(static_cast<VpGeometry *>(o), n, f, c);
         },
         [](void *o, VxInt32 i) {
             return VpUserDataGeometryGetArray(static_cast<VpGeometry *>(o), i);
         },
         [](void *o, VxInt32 i) { VpUserDataGeometryRemoveArray(static_cast<VpGeometry *>(o), i); },
         [](void *o) { return VpUserDataGeometryCountArrays(static_cast<VpGeometry *>(o)); }},
        {"world sector", &sectorTKList,
         [] {
             // The box lists its upper corner first, so this is the unit cube from 0 to 1.
             return (void *)newSector(VxBBox{{1, 1, 1}, {0, 0, 0}});
         },
         [](void *o) {
             // The sector is taken apart by hand: the registry releases the plugin data first, and
             // the block is freed after that. In the other order the plugin destructors would work
             // on freed memory.
             VxPluginRegistryDeInitObject(&sectorTKList, o);
             _vxFree(o);
         },
         [](void *o, const char *n, VxInt32 f, VxInt32 c) {
             return VpUserDataSectorAddArray(static_cast<VpWorldSector *>(o), n, f, c);
         },
         [](void *o, VxInt32 i) {
             return VpUserDataSectorGetArray(static_cast<VpWorldSector *>(o), i);
         },
         [](void *o, VxInt32 i) {
             VpUserDataSectorRemoveArray(static_cast<VpWorldSector *>(o), i);
         },
         [](void *o) { return VpUserDataSectorCountArrays(static_cast<VpWorldSector *>(o)); }},
        {"frame", &frameTKList, [] { return (void *)VxFrameCreate(); },
         [](void *o) { VxFrameDestroy(static_cast<VxFrame *>(o)); },
         [](void *o, const char *n, VxInt32 f, VxInt32 c) {
             return VpUserDataFrameAddArray(static_cast<VxFrame *>(o), n, f, c);
         },
         [](void *o, VxInt32 i) { return VpUserDataFrameGetArray(static_cast<VxFrame *>(o), i); },
         [](void *o, VxInt32 i) { VpUserDataFrameRemoveArray(static_cast<VxFrame *>(o), i); },
         [](void *o) { return VpUserDataFrameCountArrays(static_cast<VxFrame *>(o)); }},
        {"camera", &cameraTKList, [] { return (void *)VxCameraCreate(); },
         [](void *o) { VxCameraDestroy(static_cast<VxCamera *>(o)); },
         [](void *o, const char *n, VxInt32 f, VxInt32 c) {
             return VpUserDataCameraAddArray(static_cast<VxCamera *>(o), n, f, c);
         },
         [](void *o, VxInt32 i) { return VpUserDataCameraGetArray(static_cast<VxCamera *>(o), i); },
         [](void *o, VxInt32 i) { VpUserDataCameraRemoveArray(static_cast<VxCamera *>(o), i); },
         [](void *o) { return VpUserDataCameraCountArrays(static_cast<VxCamera *>(o)); }},
        {"light", &lightTKList, [] { return (void *)VpLightCreate(vpLIGHTPOINT); },
         [](void *o) { VpLightDestroy(static_cast<VpLight *>(o)); },
         [](void *o, const char *n, VxInt32 f, VxInt32 c) {
             return VpUserDataLightAddArray(static_cast<VpLight *>(o), n, f, c);
         },
         [](void *o, VxInt32 i) { return VpUserDataLightGetArray(static_cast<VpLight *>(o), i); },
         [](void *o, VxInt32 i) { VpUserDataLightRemoveArray(static_cast<VpLight *>(o), i); },
         [](void *o) { return VpUserDataLightCountArrays(static_cast<VpLight *>(o)); }},
        {"material", &materialTKList, [] { return (void *)VpMaterialCreate(); },
         [](void *o) { VpMaterialDestroy(static_cast<VpMaterial *>(o)); },
         [](void *o, const char *n, VxInt32 f, VxInt32 c) {
             return VpUserDataMaterialAddArray(static_cast<VpMaterial *>(o), n, f, c);
         },
         [](void *o, VxInt32 i) {
             return VpUserDataMaterialGetArray(static_cast<VpMaterial *>(o), i);
         },
         [](void *o, VxInt32 i) { VpUserDataMaterialRemoveArray(static_cast<VpMaterial *>(o), i); },
         [](void *o) { return VpUserDataMaterialCountArrays(static_cast<VpMaterial *>(o)); }},
        {"texture", &textureTKList,
         [] { return (void *)VxTextureCreate(VxRasterCreate(2, 2, 32, vxRASTERTYPETEXTURE)); },
         [](void *o) { VxTextureDestroy(static_cast<VxTexture *>(o)); },
         [](void *o, const char *n, VxInt32 f, VxInt32 c) {
             return VpUserDataTextureAddArray(static_cast<VxTexture *>(o), n, f, c);
         },
         [](void *o, VxInt32 i) {
             return VpUserDataTextureGetArray(static_cast<VxTexture *>(o), i);
         },
         [](void *o, VxInt32 i) { VpUserDataTextureRemoveArray(static_cast<VxTexture *>(o), i); },
         [](void *o) { return VpUserDataTextureCountArrays(static_cast<VxTexture *>(o)); }},
    };
}

// 26 letters and 5 digits make 31 characters, so the name takes 32 bytes with its terminator.
const char *const name31 = "abcdefghijklmnopqrstuvwxyz01234";

// Fills an object with one array of each format (the string array holding a
// null element) and a freed slot between them.
void fill(const ClassCase &c, void *object)
{
    // A failed ASSERT in this helper returns from fill() alone; the calling test carries on with a
    // partly filled object.
    ASSERT_EQ(c.add(object, "ints", vpUSERDATAINT, 3), 0);
    for (VxInt32 i = 0; i < 3; i++) {
        // Gives -7, 993 and 1993, so both a negative value and values wider than one byte pass
        // through the stream.
        VpUserDataArraySetInt(c.get(object, 0), i, -7 + i * 1000);
    }
    // Slot 1 exists just to be freed at the end. Freeing it earlier would let the next add take
    // it, and the later arrays would no longer land in slots 2 and 3.
    ASSERT_EQ(c.add(object, nullptr, vpUSERDATAINT, 1), 1);
    ASSERT_EQ(c.add(object, name31, vpUSERDATAFLOAT, 2), 2);
    VpUserDataArraySetFloat(c.get(object, 2), 0, 1.5f);
    VpUserDataArraySetFloat(c.get(object, 2), 1, -0.25f);
    // Elements 0 and 2 get strings below, while element 1 keeps the null it started with.
    ASSERT_EQ(c.add(object, "text", vpUSERDATASTRING, 3), 3);
    VpUserDataArraySetString(c.get(object, 3), 0, "one");
    VpUserDataArraySetString(c.get(object, 3), 2, "three");
    // Slot 1 freed: it stays in place.
    c.remove(object, 1);
}

// The contents filled by fill(), as read back or copied.
void expectFilled(const ClassCase &c, void *object)
{
    SCOPED_TRACE(c.name);
    const VpUserDataArray *ints = c.get(object, 0);
    ASSERT_NE(ints, nullptr);
    EXPECT_STREQ(VpUserDataArrayGetName(ints), "ints");
    EXPECT_EQ(VpUserDataArrayGetFormat(ints), vpUSERDATAINT);
    ASSERT_EQ(VpUserDataArrayGetCount(ints), 3);
    EXPECT_EQ(VpUserDataArrayGetInt(ints, 0), -7);
    // The last value from fill(): -7 + 2 * 1000.
    EXPECT_EQ(VpUserDataArrayGetInt(ints, 2), 1993);
    // The freed slot must come back as an entry without data. A null pointer here would mean that
    // the slot was dropped and the later indices had moved.
    ASSERT_NE(c.get(object, 1), nullptr);
    EXPECT_EQ(c.get(object, 1)->data, nullptr);
    // Four slots exist and one of them is free.
    EXPECT_EQ(c.count(object), 3);
    const VpUserDataArray *reals = c.get(object, 2);
    EXPECT_STREQ(VpUserDataArrayGetName(reals), name31);
    // Exact comparison works because 1.5 and -0.25 have exact binary representations.
    EXPECT_EQ(VpUserDataArrayGetFloat(reals, 0), 1.5f);
    EXPECT_EQ(VpUserDataArrayGetFloat(reals, 1), -0.25f);
    const VpUserDataArray *text = c.get(object, 3);
    EXPECT_EQ(VpUserDataArrayGetFormat(text), vpUSERDATASTRING);
    EXPECT_STREQ(VpUserDataArrayGetString(text, 0), "one");
    // A missing string has to stay null and not turn into an empty string.
    EXPECT_EQ(VpUserDataArrayGetString(text, 1), nullptr);
    EXPECT_STREQ(VpUserDataArrayGetString(text, 2), "three");
}

// Returns the whole chunk, including the extension header and the plugin header in front of the
// payload.
std::vector<VxUInt8> writeExtension(const ClassCase &c, void *object)
{
    return written([&](VxStream *s) {
        ASSERT_NE(VxPluginRegistryWriteExtensionChunk(c.registry, s, object), nullptr);
    });
}

// A fresh object with the extension chunk read into it, or null (and
// nothing left allocated) when the read fails.
void *readExtension(const ClassCase &c, std::vector<VxUInt8> bytes)
{
    // The object exists before the read, so a failed read has to leave it in a state that
    // destroy() can still handle.
    void *object = c.create();
    VxStream *s = openBytes(bytes);
    bool ok = VxPluginRegistryReadExtensionChunk(c.registry, s, object) != nullptr;
    VxStreamClose(s, nullptr);
    if (!ok) {
        c.destroy(object);
        return nullptr;
    }
    return object;
}

TEST_F(UserData, RemovedSlotsAreReusedHighestFirst)
{
    VxFrame *frame = VxFrameCreate();
    for (VxInt32 i = 0; i < 3; i++) {
        EXPECT_EQ(VpUserDataFrameAddArray(frame, "a", vpUSERDATAINT, 2), i);
    }
    VpUserDataFrameRemoveArray(frame, 0);
    // Two arrays remain in use although three slots exist.
    EXPECT_EQ(VpUserDataFrameCountArrays(frame), 2);
    EXPECT_EQ(VpUserDataFrameAddArray(frame, "b", vpUSERDATAFLOAT, 1), 0);
    VpUserDataFrameRemoveArray(frame, 0);
    VpUserDataFrameRemoveArray(frame, 1);
    const VpUserDataArray *freed = VpUserDataFrameGetArray(frame, 1);
    EXPECT_EQ(freed->name, nullptr);
    EXPECT_EQ(freed->format, vpUSERDATANA);
    EXPECT_EQ(freed->numElements, 0);
    // Slots 0 and 1 are free here, so the next two adds take 1 and then 0. The third finds no free
    // slot and grows the array to index 3.
    EXPECT_EQ(VpUserDataFrameAddArray(frame, "c", vpUSERDATASTRING, 2), 1);
    EXPECT_EQ(VpUserDataFrameAddArray(frame, "d", vpUSERDATASTRING, 2), 0);
    EXPECT_EQ(VpUserDataFrameAddArray(frame, "e", vpUSERDATAINT, 2), 3);
    EXPECT_EQ(VpUserDataFrameCountArrays(frame), 4);
    // Index 4 is one past the last of the four slots.
    EXPECT_EQ(VpUserDataFrameGetArray(frame, 4), nullptr);
    EXPECT_EQ(VpUserDataFrameGetArray(frame, -1), nullptr);
    // Out-of-range removal leaves everything alone.
    VpUserDataFrameRemoveArray(frame, 9);
    EXPECT_EQ(VpUserDataFrameCountArrays(frame), 4);
    VxFrameDestroy(frame);
}

// The exact bytes of a frame's extension chunk: a 31-character name is
// written with length 32, a null string element with length 0, a freed
// slot as 12 zero bytes.
TEST_F(UserData, WritesTheDocumentedLayout)
{
    // Array 1 is added as a placeholder and removed before writing, so the expected bytes have a
    // freed slot between two used ones.
    VxFrame *frame = VxFrameCreate();
    ASSERT_EQ(VpUserDataFrameAddArray(frame, name31, vpUSERDATAINT, 2), 0);
    VpUserDataArraySetInt(VpUserDataFrameGetArray(frame, 0), 0, 5);
    VpUserDataArraySetInt(VpUserDataFrameGetArray(frame, 0), 1, -1);
    ASSERT_EQ(VpUserDataFrameAddArray(frame, nullptr, vpUSERDATAINT, 1), 1);
    ASSERT_EQ(VpUserDataFrameAddArray(frame, "s", vpUSERDATASTRING, 2), 2);
    VpUserDataArraySetString(VpUserDataFrameGetArray(frame, 2), 1, "xy");
    VpUserDataFrameRemoveArray(frame, 1);

    Bytes payload;
    // The leading number counts slots, including the freed one, so a reader can restore the same
    // indices.
    payload.u32(3);
    payload.u32(32);
    // Copying 32 bytes from a 31-character literal takes its terminator along.
    payload.data.insert(payload.data.end(), name31, name31 + 32);
    // Format, element count, then the values: -1 appears as 0xFFFFFFFF in two's complement.
    payload.u32(1).u32(2).u32(5).u32(0xFFFFFFFFu);
    payload.u32(0).u32(0).u32(0);
    // The name "s" has length 2 with its terminator, then come the format and two elements: length
    // 0 for the null string and length 3 for "xy". Nothing is padded to a multiple of four.
    payload.u32(2).raw({'s', 0}).u32(3).u32(2).u32(0).u32(3).raw({'x', 'y', 0});
    Bytes expected;
    // The outer length covers the inner 12-byte header as well. Here the payload is 56 + 12 + 25 =
    // 93 bytes, so the outer header says 105 and the chunk takes 117 bytes in total.
    expected.header(vxID_EXTENSION, payload.size() + 12)
        .header(0x11F, payload.size())
        .append(payload);

    // Copied out of the table because the returned vector is gone at the end of this statement.
    const ClassCase frameCase = classCases()[2];
    EXPECT_EQ(writeExtension(frameCase, frame), expected.data);
    VxFrameDestroy(frame);
}

TEST_F(UserData, EveryClassRoundTripsAndCopiesDeeply)
{
    for (const ClassCase &c : classCases()) {
        SCOPED_TRACE(c.name);
        void *object = c.create();
        ASSERT_NE(object, nullptr);
        fill(c, object);
        std::vector<VxUInt8> bytes = writeExtension(c, object);
        void *back = readExtension(c, bytes);
        ASSERT_NE(back, nullptr);
        expectFilled(c, back);
        EXPECT_EQ(c.count(back), c.count(object));
        // Equal bytes also cover what expectFilled() does not look at, such as the middle integer
        // 993.
        EXPECT_EQ(writeExtension(c, back), bytes);

        void *copy = c.create();
        // The target starts with an array of its own, so the copy has to replace existing content
        // and release its string, not merely fill an empty object.
        ASSERT_EQ(c.add(copy, "old", vpUSERDATASTRING, 1), 0);
        VpUserDataArraySetString(c.get(copy, 0), 0, "replaced");
        VxPluginRegistryCopyObject(c.registry, copy, object);
        c.destroy(object); // the copy owns its own blocks
        expectFilled(c, copy);
        EXPECT_EQ(writeExtension(c, copy), bytes);
        c.destroy(copy);
        c.destroy(back);
    }
}

TEST_F(UserData, FreedSlotsAreWrittenAndReadAsFreeSlots)
{
    const ClassCase c = classCases()[5];
    void *material = c.create();
    ASSERT_EQ(c.add(material, "a", vpUSERDATASTRING, 2), 0);
    VpUserDataArraySetString(c.get(material, 0), 0, "gone");
    ASSERT_EQ(c.add(material, "b", vpUSERDATAFLOAT, 2), 1);
    c.remove(material, 0);
    c.remove(material, 1);
    EXPECT_EQ(c.count(material), 0);
    std::vector<VxUInt8> bytes = writeExtension(c, material);
    // Two 12-byte headers, a 4-byte slot count and 12 bytes for either freed slot: 52 bytes. The
    // string "gone" must leave no trace.
    EXPECT_EQ(bytes.size(), 12u + 12u + 4u + 2u * 12u);
    void *back = readExtension(c, bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(c.count(back), 0);
    ASSERT_NE(c.get(back, 1), nullptr);
    EXPECT_EQ(c.get(back, 1)->data, nullptr);
    // Both slots came back free, and the higher one is reused first.
    EXPECT_EQ(c.add(back, "c", vpUSERDATAINT, 1), 1);
    c.destroy(back);
    c.destroy(material);
}

TEST_F(UserData, TruncatedChunksFailAndLeakNothing)
{
    const ClassCase c = classCases()[2];
    void *frame = c.create();
    fill(c, frame);
    std::vector<VxUInt8> bytes = writeExtension(c, frame);
    c.destroy(frame);
    // Keep the extension header's length but cut the data: each read must
    // fail inside the payload.
    for (size_t n = 24; n < bytes.size(); n++) {
        // The prefixes start at 24 bytes, just past both headers. The full chunk is 160 bytes (24
        // of headers and 136 of payload), so they run up to 159 and cut through each field once.
        std::vector<VxUInt8> cut(bytes.begin(), bytes.begin() + long(n));
        // Taken before the read, so the object that readExtension() creates and destroys must
        // cancel out.
        long live = MemoryCounter::live();
        void *got = readExtension(c, cut);
        EXPECT_EQ(got, nullptr) << "prefix " << n;
        // If a read succeeds by mistake, its object is still released, so that the check below
        // does not report a leak on top.
        if (got != nullptr) {
            c.destroy(got);
        }
        EXPECT_EQ(MemoryCounter::live(), live) << "prefix " << n;
        takeError();
    }
}

// Counts and lengths that claim more than the sub-chunk holds fail before
// anything is allocated for them.
TEST_F(UserData, OversizedCountsFailWithoutAllocating)
{
    struct Bad {
        const char *what;
        Bytes payload;
    };
    // A payload here starts with slot count, name length, format and element count. An element
    // count of 0x40000000 with four-byte elements is 2^32 bytes, which wraps to 0 in 32 bits, so a
    // size check on such a product would pass it. 0xFFFFFFF0 is -16 when read as a signed length.
    const std::vector<Bad> cases = {
        {"array count", Bytes().u32(0x7FFFFFFF).u32(0).u32(1).u32(0)},
        {"name length", Bytes().u32(1).u32(0x7FFFFFF0).u32(1).u32(0)},
        {"negative name length", Bytes().u32(1).u32(0xFFFFFFF0u).u32(1).u32(0)},
        {"element count", Bytes().u32(1).u32(0).u32(1).u32(0x40000000)},
        {"negative element count", Bytes().u32(1).u32(0).u32(2).u32(0xFFFFFFFFu)},
        {"element count of an unknown format", Bytes().u32(1).u32(0).u32(9).u32(0x40000000)},
        {"string length", Bytes().u32(1).u32(0).u32(3).u32(1).u32(0x7FFFFFFF)},
    };
    // A world sector's extension comes from a world file like the others'.
    for (const ClassCase &c : {classCases()[1], classCases()[2]}) {
        for (const Bad &bad : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ": " << bad.what);
            Bytes chunk;
            // Both headers state the true payload size, so the read can fail only over the numbers
            // inside the payload.
            chunk.header(vxID_EXTENSION, bad.payload.size() + 12)
                .header(0x11F, bad.payload.size())
                .append(bad.payload);
            VxStream *s = openBytes(chunk.data);
            void *object = c.create();
            // Counted after create(), so that the object's own allocations do not use up the
            // allowance below.
            long allocationsBefore = MemoryCounter::allocations;
            EXPECT_EQ(VxPluginRegistryReadExtensionChunk(c.registry, s, object), nullptr);
            // At most the slot array and one element block, each small.
            EXPECT_LE(MemoryCounter::allocations - allocationsBefore, 2);
            // An array whose read broke off must not be counted as in use.
            EXPECT_EQ(c.count(object), 0);
            VxStreamClose(s, nullptr);
            c.destroy(object);
            EXPECT_EQ(takeError().code, VX_E_READ);
        }
    }
}

TEST_F(UserData, ReadNamesAreAlwaysTerminated)
{
    // The name is stored as three bytes without a terminator, followed by the integer format and
    // zero elements. The reader has to add the terminator itself, or the comparison below would
    // run past the name.
    Bytes payload = Bytes().u32(1).u32(3).raw({'a', 'b', 'c'}).u32(1).u32(0);
    Bytes chunk;
    chunk.header(vxID_EXTENSION, payload.size() + 12).header(0x11F, payload.size()).append(payload);
    void *frame = readExtension(classCases()[2], chunk.data);
    ASSERT_NE(frame, nullptr);
    EXPECT_STREQ(VpUserDataFrameGetArray(static_cast<VxFrame *>(frame), 0)->name, "abc");
    VxFrameDestroy(static_cast<VxFrame *>(frame));
}

TEST_F(UserData, AddFailsCleanlyWhenMemoryRunsOut)
{
    VpLight *light = VpLightCreate(vpLIGHTPOINT);
    ASSERT_EQ(VpUserDataLightAddArray(light, "a", vpUSERDATAINT, 1), 0);
    // No room for the grown slot array: nothing changes.
    MemoryCounter::failAfter = 0;
    // With failAfter at 0 the next allocation fails, with 1 a single one succeeds first, and -1
    // switches the failures off.
    EXPECT_EQ(VpUserDataLightAddArray(light, "b", vpUSERDATAINT, 4), -1);
    // Null means that slot 1 does not exist, unlike the free slot seen after the next attempt.
    EXPECT_EQ(VpUserDataLightGetArray(light, 1), nullptr);
    // Room for the slots but not the data: the slot array stays grown and
    // its new slot free.
    MemoryCounter::failAfter = 1;
    EXPECT_EQ(VpUserDataLightAddArray(light, "b", vpUSERDATAINT, 4), -1);
    ASSERT_NE(VpUserDataLightGetArray(light, 1), nullptr);
    EXPECT_EQ(VpUserDataLightGetArray(light, 1)->data, nullptr);
    EXPECT_EQ(VpUserDataLightCountArrays(light), 1);
    // A name that cannot be copied stays null.
    MemoryCounter::failAfter = 1;
    // Slot 1 is already there from the attempt before, so the one permitted allocation goes to the
    // data and the copy of the name fails. The add still succeeds.
    EXPECT_EQ(VpUserDataLightAddArray(light, "c", vpUSERDATAINT, 4), 1);
    EXPECT_EQ(VpUserDataLightGetArray(light, 1)->name, nullptr);
    MemoryCounter::failAfter = -1;
    // Failures are switched off by now, so the -1 comes from the negative element count.
    EXPECT_EQ(VpUserDataLightAddArray(light, "d", vpUSERDATAINT, -1), -1);
    VpLightDestroy(light);
}

// Fresh string arrays hold null strings, so destroying one that was never
// filled, or overwriting an element, frees only what the array owns.
TEST_F(UserData, StringElementsStartNullAndAreReplaced)
{
    VxFrame *frame = VxFrameCreate();
    ASSERT_EQ(VpUserDataFrameAddArray(frame, "s", vpUSERDATASTRING, 4), 0);
    VpUserDataArray *a = VpUserDataFrameGetArray(frame, 0);
    for (VxInt32 i = 0; i < 4; i++) {
        EXPECT_EQ(VpUserDataArrayGetString(a, i), nullptr);
    }
    VpUserDataArraySetString(a, 1, "first");
    // Taken while "first" is held: replacing it frees one string and allocates another, so the
    // number of live blocks must not change.
    long live = MemoryCounter::live();
    VpUserDataArraySetString(a, 1, "second");
    EXPECT_EQ(MemoryCounter::live(), live);
    EXPECT_STREQ(VpUserDataArrayGetString(a, 1), "second");
    VpUserDataArraySetString(a, 1, nullptr);
    EXPECT_EQ(VpUserDataArrayGetString(a, 1), nullptr);
    // Setting null frees "second" and allocates nothing, hence one block fewer.
    EXPECT_EQ(MemoryCounter::live(), live - 1);
    // Left in place so that destroying the frame has a string to release beside three null
    // elements.
    VpUserDataArraySetString(a, 3, "kept");
    VxFrameDestroy(frame);
}

} // namespace

namespace {

// Through a whole geometry chunk, beside the geometry's other extension
// data.
TEST_F(UserData, TravelsInsideTheGeometryChunk)
{
    VpGeometry *sphere = VpGeometryCreateSphere(2.0f);
    ASSERT_EQ(VpUserDataGeometryAddArray(sphere, "tag", vpUSERDATASTRING, 1), 0);
    VpUserDataArraySetString(VpUserDataGeometryGetArray(sphere, 0), 0, "door");
    std::vector<VxUInt8> bytes =
        written([&](VxStream *s) { ASSERT_EQ(VpGeometryStreamWrite(sphere, s), sphere); });
    // The size function leaves out the chunk's own 12-byte header.
    ASSERT_EQ(bytes.size(), VpGeometryStreamGetSize(sphere) + 12);
    // The reader expects to start behind the chunk header, so the first 12 bytes are skipped.
    VpGeometry *back = readBytes<VpGeometry *>(
        std::vector<VxUInt8>(bytes.begin() + 12, bytes.end()), VpGeometryStreamRead);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->numTriangles, sphere->numTriangles);
    ASSERT_EQ(VpUserDataGeometryCountArrays(back), 1);
    const VpUserDataArray *tag = VpUserDataGeometryGetArray(back, 0);
    EXPECT_STREQ(VpUserDataArrayGetName(tag), "tag");
    EXPECT_STREQ(VpUserDataArrayGetString(tag, 0), "door");
    VpGeometryDestroy(back);
    VpGeometryDestroy(sphere);
}

} // namespace

namespace {

// Sector arrays travel with the world's sectors: each read sector has its
// own, equal to the written one's, and the world writes the same bytes
// again.
TEST_F(UserData, TravelsWithTheWorldsSectors)
{
    TreeWorld t = makeTreeWorld();
    const ClassCase sector = classCases()[1];
    // The three sectors get different content: the full pattern for a, nothing for b and one
    // integer for c. Data attached to the wrong sector would therefore show.
    fill(sector, t.a);
    ASSERT_EQ(VpUserDataSectorAddArray(t.c, "zone", vpUSERDATAINT, 1), 0);
    VpUserDataArraySetInt(VpUserDataSectorGetArray(t.c, 0), 0, 42);
    const std::vector<VxUInt8> bytes =
        written([&](VxStream *s) { ASSERT_EQ(VpWorldStreamWrite(t.world, s), t.world); });
    ASSERT_EQ(bytes.size(), VpWorldStreamGetSize(t.world) + 12);
    VpWorld *back = readBytes<VpWorld *>(std::vector<VxUInt8>(bytes.begin() + 12, bytes.end()),
                                         VpWorldStreamRead);
    ASSERT_NE(back, nullptr);
    std::vector<VpWorldSector *> sectors;
    VpWorldEachSector(
        back,
        [](VpWorldSector *s, void *d) {
            // Returning the sector keeps the walk going; a null would end it.
            static_cast<std::vector<VpWorldSector *> *>(d)->push_back(s);
            return s;
        },
        &sectors);
    ASSERT_EQ(sectors.size(), 3u);
    expectFilled(sector, sectors[0]);
    EXPECT_EQ(VpUserDataSectorCountArrays(sectors[1]), 0);
    // Nothing was added to b, so it has no slot 0 at all, not even a free one.
    EXPECT_EQ(VpUserDataSectorGetArray(sectors[1], 0), nullptr);
    ASSERT_EQ(VpUserDataSectorCountArrays(sectors[2]), 1);
    const VpUserDataArray *zone = VpUserDataSectorGetArray(sectors[2], 0);
    EXPECT_STREQ(VpUserDataArrayGetName(zone), "zone");
    EXPECT_EQ(VpUserDataArrayGetInt(zone, 0), 42);
    EXPECT_EQ(written([&](VxStream *s) { ASSERT_EQ(VpWorldStreamWrite(back, s), back); }), bytes);
    VpWorldDestroy(back);
    VpWorldDestroy(t.world);
}

} // namespace

} // namespace userdata_test
