/*
 * Checks that clumps and stand-alone atomics survive a trip through a chunk stream, and that
 * damaged or unwritable ones are refused. A test builds objects, turns them into bytes with
 * written(), compares words at fixed offsets, then hands the payload, intact or altered, to a
 * reader through readBytes(). A chunk begins with a 12-byte header of type, payload length and
 * version stamp, so a place in a whole chunk lies 12 bytes further on than the same place in its
 * payload. The tag offsets and the selected pipeline are namespace variables shared by the plugin
 * callbacks and the tests, and registerWorldPlugins has to set the offsets before a tag is
 * touched.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pipe/p2/vxpipeline.h"
#include "plcore/vxchunk.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vplight.h"
#include "vpmaterial.h"
#include "vxcamera.h"
#include "worldtestsupport.h"

using namespace vxtest;

namespace clumpstream_test {
namespace {

constexpr VxUInt32 selectorId = 0x77;
// The select callback is a lambda without captures, so it talks to the tests through these two
// variables: it stores selectedPipeline in the atomic being read and leaves the value it was given
// in selectedValue.
VxPipeline *selectedPipeline = nullptr;
VxUInt32 selectedValue = 0;

// A 32-bit tag on atomics and clumps, written as a 4-byte sub-chunk when
// it is not 0.
constexpr VxUInt32 tagId = 0xB1;
// Byte offsets of the tag inside each kind of object, as returned by registration. They are not
// interchangeable, and tagOf adds them to the object's address without checking for the initial
// -1.
VxInt32 atomicTag = -1;
VxInt32 clumpTag = -1;
VxUInt32 &tagOf(const void *object, VxInt32 offset)
{
    // The const_cast lets the write and size callbacks, which receive a const object, share this
    // accessor with the ones that modify the tag. The result refers to the object's own storage,
    // so assigning to it changes the tag.
    return *reinterpret_cast<VxUInt32 *>(reinterpret_cast<VxUInt8 *>(const_cast<void *>(object)) +
                                         offset);
}
void *clearTag(void *object, VxInt32 offset, VxInt32)
{
    // Zero also means "not written" to tagSize, so an object read from a stream without a tag
    // sub-chunk ends up with the same tag as its source.
    tagOf(object, offset) = 0;
    return object;
}
VxStream *readTag(VxStream *stream, VxInt32 length, void *object, VxInt32 offset, VxInt32)
{
    // The length is tested first, so a sub-chunk of another size is refused before it can touch
    // the tag. A short read gives null as well.
    return length == 4 && VxStreamRead(stream, &tagOf(object, offset), 4) == 4 ? stream : nullptr;
}
VxStream *writeTag(VxStream *stream, VxInt32, const void *object, VxInt32 offset, VxInt32)
{
    return VxStreamWrite(stream, &tagOf(object, offset), 4);
}
VxInt32 tagSize(const void *object, VxInt32 offset, VxInt32)
{
    // A size of 0 keeps the sub-chunk out of the extension altogether, header included. The
    // round-trip test relies on this: an atomic with tag 0 is 16 bytes shorter than a tagged one.
    return tagOf(object, offset) != 0 ? 4 : 0;
}

// A plugin that hands out a pipeline when selected; the world library's
// attach registers pipeline selection on atomics and materials.
class ClumpStreams : public WorldTest {
protected:
    void registerWorldPlugins() override
    {
        atomicTag = VpAtomicAddExtension(4, tagId, clearTag, nullptr, nullptr);
        clumpTag = VpClumpAddExtension(4, tagId, clearTag, nullptr, nullptr);
        ASSERT_GE(atomicTag, 0);
        ASSERT_GE(clumpTag, 0);
        ASSERT_GE(VpAtomicAddExtensionStream(tagId, readTag, writeTag, tagSize), 0);
        ASSERT_GE(VpClumpAddExtensionStream(tagId, readTag, writeTag, tagSize), 0);
        // The selector needs no storage in the atomic, hence the size of 0. It is registered so
        // that a select callback can be attached to its id.
        ASSERT_GE(VpAtomicAddExtension(0, selectorId, nullptr, nullptr, nullptr), 0);
        ASSERT_GE(VpAtomicSetStreamSelectCallback(
                      selectorId,
                      [](void *object, VxInt32, VxInt32, VxUInt32 value) -> void * {
                          selectedValue = value;
                          static_cast<VpAtomic *>(object)->pipeline = selectedPipeline;
                          return object;
                      }),
                  0);
    }
    void TearDown() override
    {
        // Destroying the pipeline here rather than in the test body covers a test that an ASSERT
        // ended early. It happens before the base class tears down, and the pointer is cleared so
        // that the next test does not destroy it again.
        if (selectedPipeline != nullptr) {
            VxPipelineDestroy(selectedPipeline);
            selectedPipeline = nullptr;
        }
        WorldTest::TearDown();
    }
};

VxUInt32 word(const std::vector<VxUInt8> &b, size_t at)
{
    VxUInt32 w;
    // Copying avoids an unaligned access, since a vector offset need not be a multiple of 4. The
    // value is in host byte order, and the caller must make sure that four bytes exist at the
    // offset.
    std::memcpy(&w, &b[at], 4);
    return w;
}

void putWord(std::vector<VxUInt8> &b, size_t at, VxUInt32 w) { std::memcpy(&b[at], &w, 4); }

// Offsets of the chunk headers met walking chunk by chunk from begin.
std::vector<size_t> chunksFrom(const std::vector<VxUInt8> &b, size_t begin)
{
    std::vector<size_t> out;
    // Each step adds the header and the payload length, so nested chunks are passed over and only
    // siblings are listed. Starting at 12 in a whole clump chunk, or at 0 in its payload, lists
    // the clump's direct children. The walk stops when fewer than 12 bytes remain.
    for (size_t at = begin; at + 12 <= b.size(); at += 12 + word(b, at + 4)) {
        out.push_back(at);
    }
    return out;
}

// The n-th chunk of the type among those met from begin.
size_t nthChunk(const std::vector<VxUInt8> &b, size_t begin, VxUInt32 type, int n = 0)
{
    for (size_t at : chunksFrom(b, begin)) {
        // The short-circuit matters: n is decremented only on a chunk of the right type, so it
        // counts matches and not chunks.
        if (word(b, at) == type && n-- == 0) {
            return at;
        }
    }
    // The failure is not fatal, so the caller carries on with offset 0 and its later checks may
    // fail too.
    ADD_FAILURE() << "no chunk " << type;
    return 0;
}

std::vector<VxUInt8> payload(const std::vector<VxUInt8> &chunk)
{
    // The readers under test start after the object's own header, so it has to be cut off first.
    // The chunk must hold at least 12 bytes.
    return std::vector<VxUInt8>(chunk.begin() + 12, chunk.end());
}

VpClump *readClump(std::vector<VxUInt8> bytes)
{
    return readBytes<VpClump *>(std::move(bytes), VpClumpStreamRead);
}

template <typename T>
std::vector<T *> members(VpClump *clump)
{
    std::vector<T *> out;
    // The lambda captures nothing so that it can convert to a plain callback pointer; the vector
    // travels through the data argument instead.
    auto push = [](T *o, void *d) -> T * {
        static_cast<std::vector<T *> *>(d)->push_back(o);
        return o;
    };
    // The choice has to be made at compile time. With an ordinary if, the calls for the other two
    // types would be compiled as well, and push would not match their callback types. Any type
    // other than atomic or light goes to the camera branch.
    if constexpr (std::is_same_v<T, VpAtomic>) {
        VpClumpEachAtomic(clump, push, &out);
    } else if constexpr (std::is_same_v<T, VpLight>) {
        VpClumpEachLight(clump, push, &out);
    } else {
        VpClumpEachCamera(clump, push, &out);
    }
    return out;
}

// A clump on a root frame with two children; three atomics, the first two
// sharing one geometry; two lights and a camera.
struct Sample {
    // There is no destructor, so each test destroys the clump itself. The other pointers are for
    // looking things up while the clump is alive.
    VpClump *clump;
    VxFrame *root, *left, *right;
    VpGeometry *shared, *own;
    Sample()
    {
        clump = VpClumpCreate();
        root = VxFrameCreate();
        left = VxFrameCreate();
        right = VxFrameCreate();
        VxFrameAddChild(root, left);
        VxFrameAddChild(root, right);
        const VxV3d l{-1, 0, 0}, r{0, 2, 0};
        VxFrameTranslate(left, &l, vxCOMBINEREPLACE);
        VxFrameTranslate(right, &r, vxCOMBINEREPLACE);
        VpClumpSetFrame(clump, root);
        tagOf(clump, clumpTag) = 0xC1;
        shared = VpGeometryCreateSphere(1.5f);
        own = VpGeometryCreateSphere(2.5f);
        VxFrame *frames[3] = {left, right, root};
        VpGeometry *geometries[3] = {shared, shared, own};
        for (int i = 0; i < 3; i++) {
            VpAtomic *a = VpAtomicCreate();
            VpAtomicSetFrame(a, frames[i]);
            VpAtomicSetGeometry(a, geometries[i], 0);
            // The second atomic gets 0x05 and the others 0x04, so a mix-up of atomics shows in the
            // flags. The tags are 100, 101 and 0; the last leaves one atomic without a tag
            // sub-chunk.
            a->object.object.flags = VxUInt8(0x04 | (i == 1 ? 0x01 : 0));
            tagOf(a, atomicTag) = i == 2 ? 0 : VxUInt32(100 + i);
            VpClumpAddAtomic(clump, a);
        }
        // Drops the creator's references once the atomics hold theirs. That leaves a count of 2 on
        // the shared geometry and 1 on the other, which the tests use to detect references that
        // were not given back.
        VpGeometryDestroy(shared);
        VpGeometryDestroy(own);
        for (int i = 0; i < 2; i++) {
            VpLight *light = VpLightCreate(i == 0 ? vpLIGHTPOINT : vpLIGHTAMBIENT);
            VpLightSetRadius(light, VxReal(10 + i));
            _vxObjectHasFrameSetFrame(light, i == 0 ? right : root);
            VpClumpAddLight(clump, light);
        }
        VxCamera *camera = VxCameraCreate();
        VxCameraSetFarClipPlane(camera, 77.0f);
        VxCameraSetFrame(camera, left);
        VpClumpAddCamera(clump, camera);
    }
};

std::vector<VxUInt8> writtenClump(VpClump *clump)
{
    // The ASSERT needs a function returning void, which the lambda is. On failure it leaves the
    // lambda only, and writtenClump still returns whatever bytes were produced.
    return written([&](VxStream *s) { ASSERT_EQ(VpClumpStreamWrite(clump, s), clump); });
}

TEST_F(ClumpStreams, RoundTripReversesTheMemberLists)
{
    Sample sample;
    auto bytes = writtenClump(sample.clump);
    // The size function reports the payload alone, so the clump's own 12-byte header is added.
    ASSERT_EQ(bytes.size(), VpClumpStreamGetSize(sample.clump) + 12);
    EXPECT_EQ(word(bytes, 0), VxUInt32(vxID_CLUMP));
    EXPECT_EQ(word(bytes, 8), _vxChunkStampEncode(0x35000, 0xFFFF));
    EXPECT_EQ(word(bytes, 16), 12u);
    // The struct's three counts follow two headers: atomics at 24, lights at 28 and cameras at 32.
    EXPECT_EQ(word(bytes, 24), 3u);
    EXPECT_EQ(word(bytes, 28), 2u);
    EXPECT_EQ(word(bytes, 32), 1u);
    EXPECT_EQ(sample.shared->refCount, 2) << "the writer's references are released";

    // One geometry chunk per distinct geometry, in atomic list order.
    const size_t list = nthChunk(bytes, 12, vxID_GEOMETRYLIST);
    // The count sits behind the list's header and its struct's header, 12 + 12 bytes in. Three
    // atomics give 2 geometries because two of them share one.
    EXPECT_EQ(word(bytes, list + 24), 2u);
    // The untagged atomic takes 12 + 16 for its struct and 12 for an empty extension, 40 in all. A
    // tag adds a 12-byte sub-chunk header and 4 bytes of data.
    EXPECT_EQ(word(bytes, nthChunk(bytes, 12, vxID_ATOMIC, 0) + 4), 40u);
    EXPECT_EQ(word(bytes, nthChunk(bytes, 12, vxID_ATOMIC, 1) + 4), 40u + 16);
    struct {
        // The atomic added last is written first, so row 0 describes the untagged one on the root
        // with its own geometry. The right frame likewise comes before the left, giving it index
        // 1.
        VxUInt32 frame, geometry, flags;
    } expected[] = {{0, 0, 0x04}, {1, 1, 0x05}, {2, 1, 0x04}}; // frames: root, right, left
    for (int i = 0; i < 3; i++) {
        const size_t a = nthChunk(bytes, 12, vxID_ATOMIC, i);
        EXPECT_EQ(word(bytes, a + 16), 16u);
        EXPECT_EQ(word(bytes, a + 24), expected[i].frame) << i;
        EXPECT_EQ(word(bytes, a + 28), expected[i].geometry) << i;
        EXPECT_EQ(word(bytes, a + 32), expected[i].flags) << i;
        EXPECT_EQ(word(bytes, a + 36), 0u);
    }

    VpClump *read = readClump(payload(bytes));
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(noError(takeError()));
    EXPECT_EQ(tagOf(read, clumpTag), 0xC1u);
    VxFrame *root = VpClumpGetFrame(read);
    ASSERT_NE(root, nullptr);
    auto atomics = members<VpAtomic>(read);
    ASSERT_EQ(atomics.size(), 3u);
    auto sourceAtomics = members<VpAtomic>(sample.clump);
    for (int i = 0; i < 3; i++) {
        // The source list runs from the newest atomic to the oldest and is written in that order.
        // Adding them again while reading turns the list round, so source 0 matches read 2, and
        // source 2 matches read 0.
        const VpAtomic *a = atomics[2 - i];
        const VpAtomic *s = sourceAtomics[i];
        EXPECT_EQ(a->object.object.flags, s->object.object.flags) << i;
        EXPECT_EQ(tagOf(a, atomicTag), tagOf(s, atomicTag)) << i;
        EXPECT_EQ(a->clump, read);
        EXPECT_EQ(VpAtomicGetFrame(a)->modelling.pos.x, VpAtomicGetFrame(s)->modelling.pos.x);
        EXPECT_EQ(VpAtomicGetFrame(a)->modelling.pos.y, VpAtomicGetFrame(s)->modelling.pos.y);
        EXPECT_EQ(a->boundingSphere.radius, s->boundingSphere.radius);
        EXPECT_EQ(VpAtomicGetFrame(a)->root, root);
    }
    // After the reversal the first two atomics are the ones that shared a geometry. Comparing
    // pointers proves that it was read once and shared again, not duplicated.
    EXPECT_EQ(atomics[0]->geometry, atomics[1]->geometry);
    EXPECT_EQ(atomics[0]->geometry->refCount, 2) << "the list's own reference is dropped";
    EXPECT_EQ(atomics[2]->geometry->refCount, 1);

    auto lights = members<VpLight>(read);
    // The lights are reversed too and so return to the order in which Sample added them: the point
    // light with radius 10 on the right frame, then the ambient one with radius 11 on the root.
    ASSERT_EQ(lights.size(), 2u);
    EXPECT_EQ(lights[0]->radius, 10.0f);
    EXPECT_EQ(lights[0]->object.object.subType, vpLIGHTPOINT);
    EXPECT_EQ(lights[1]->radius, 11.0f);
    EXPECT_EQ(_vxObjectHasFrameGetFrame(lights[1]), root);
    EXPECT_EQ(_vxObjectHasFrameGetFrame(lights[0])->modelling.pos.y, 2.0f);
    auto cameras = members<VxCamera>(read);
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0]->farPlane, 77.0f);
    EXPECT_EQ(VxCameraGetFrame(cameras[0])->modelling.pos.x, -1.0f);
    EXPECT_EQ(VpCameraGetClump(cameras[0]), read);

    // Written again, the read clump has the same size.
    EXPECT_EQ(VpClumpStreamGetSize(read), VpClumpStreamGetSize(sample.clump));
    VpClumpDestroy(read);
    VpClumpDestroy(sample.clump);
}

TEST_F(ClumpStreams, EveryCutClumpFailsWithoutLeaks)
{
    Sample sample;
    auto bytes = payload(writtenClump(sample.clump));
    VpClumpDestroy(sample.clump);
    // The sample is already gone, so the bytes are the only input. The lambda tells the helper how
    // to dispose of a clump should a truncated stream yield one.
    everyPrefixFails<VpClump>(bytes, VpClumpStreamRead, [](VpClump *c) { VpClumpDestroy(c); });
}

TEST_F(ClumpStreams, OldStructsAndTheInfoReader)
{
    VpClump *clump = VpClumpCreate();
    VpClumpSetFrame(clump, VxFrameCreate());
    VpGeometry *g = VpGeometryCreateSphere(1.0f);
    VpAtomic *a = VpAtomicCreate();
    VpAtomicSetFrame(a, VpClumpGetFrame(clump));
    VpAtomicSetGeometry(a, g, 0);
    VpGeometryDestroy(g);
    VpClumpAddAtomic(clump, a);
    auto bytes = payload(writtenClump(clump));
    VpClumpDestroy(clump);

    VxInt32 size = 0;
    // The nines show which fields the reader really sets; a count left alone would stay 9 and not
    // pass for a 0.
    VpClumpChunkInfo info{9, 9, 9};
    auto readInfo = [&](std::vector<VxUInt8> b) {
        return readBytes<VpClumpChunkInfo *>(
            std::move(b), [&](VxStream *s) { return VpClumpStreamReadInfo(s, &info, &size); });
    };
    EXPECT_EQ(readInfo(bytes), &info);
    EXPECT_EQ(info.numAtomics, 1);
    // The size covers the struct's header as well as its data: 12 + 12 here, and 12 + 4 for the
    // old struct below.
    EXPECT_EQ(size, 24);

    // The struct of an old clump holds the atomic count only.
    Bytes old;
    old.header(vxID_STRUCT, 4, 0x33000).u32(1);
    // Offset 24 in the payload is the first byte after the current struct chunk, so only the
    // struct is replaced and the remaining chunks stay as written.
    old.data.insert(old.data.end(), bytes.begin() + 24, bytes.end());
    info = VpClumpChunkInfo{9, 9, 9};
    EXPECT_EQ(readInfo(old.data), &info);
    EXPECT_EQ(info.numAtomics, 1);
    EXPECT_EQ(info.numLights, 0);
    EXPECT_EQ(info.numCameras, 0);
    EXPECT_EQ(size, 16);
    VpClump *read = readClump(old.data);
    ASSERT_NE(read, nullptr);
    takeError(); // the old version's warning
    EXPECT_EQ(VpClumpGetNumAtomics(read), 1);
    EXPECT_EQ(VpClumpGetNumLights(read), 0);
    VpClumpDestroy(read);

    // A 4-byte struct of a current clump is too short.
    Bytes cut;
    cut.header(vxID_STRUCT, 4).u32(1);
    cut.data.insert(cut.data.end(), bytes.begin() + 24, bytes.end());
    EXPECT_EQ(readInfo(cut.data), nullptr);
    EXPECT_EQ(readClump(cut.data), nullptr);
    takeError();
    // A longer struct is skipped past.
    Bytes longer;
    // If the extra word were not skipped, the reader would take it for the type of the next chunk
    // header.
    longer.header(vxID_STRUCT, 16).u32(1).u32(0).u32(0).u32(0xEEEEEEEE);
    longer.data.insert(longer.data.end(), bytes.begin() + 24, bytes.end());
    read = readClump(longer.data);
    ASSERT_NE(read, nullptr);
    VpClumpDestroy(read);
}

TEST_F(ClumpStreams, BadClumpsAreRefused)
{
    Sample sample;
    const auto good = payload(writtenClump(sample.clump));
    VpClumpDestroy(sample.clump);
    const size_t frames = nthChunk(good, 0, vxID_FRAMELIST);
    const size_t list = nthChunk(good, 0, vxID_GEOMETRYLIST);
    const size_t atomic = nthChunk(good, 0, vxID_ATOMIC, 1);
    // The first struct at this level holds the clump's counts; the second holds the frame index of
    // the first light. Structs inside the lists and atomics are not counted, because the walk does
    // not enter them.
    const size_t lightIndex = nthChunk(good, 0, vxID_STRUCT, 1);
    // The count is 24 bytes into the list, so the records begin at 28. They are 56 bytes each with
    // the parent index at 48, which is how the case below reaches the second frame's parent.
    const size_t frameRecords = frames + 28; // after the frame count
    struct Case {
        const char *what;
        size_t at;
        VxUInt32 value;
    } cases[] = {
        {"negative atomic count", 12, 0xFFFFFFFF},
        {"frame index past the list", atomic + 24, 3},
        {"negative frame index", atomic + 24, 0xFFFFFFFF},
        {"geometry index past the list", atomic + 28, 2},
        {"negative geometry index", atomic + 28, 0x80000000},
        {"atomic struct longer than its record", atomic + 16, 20},
        {"absurd geometry count", list + 24, 0x7FFFFFFF},
        {"more geometries than the list holds", list + 24, 3},
        {"negative geometry count", list + 24, 0xFFFFFFFF},
        {"light frame index past the list", lightIndex + 12, 3},
        {"second frame without a parent", frameRecords + 56 + 48, 0xFFFFFFFF},
        {"empty frame list", frames + 24, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto bad = good;
        putWord(bad, c.at, c.value);
        // Taken anew for each case, so a leak is reported under the case that caused it.
        long live = MemoryCounter::live();
        VpClump *clump = readClump(bad);
        EXPECT_EQ(clump, nullptr);
        // Keeps a wrongly accepted clump from also being reported as a leak, and from disturbing
        // the cases that follow.
        if (clump != nullptr) {
            VpClumpDestroy(clump);
        }
        EXPECT_FALSE(noError(takeError()));
        EXPECT_EQ(MemoryCounter::live(), live);
    }
}

TEST_F(ClumpStreams, WriterRefusesWhatItCannotWrite)
{
    // No frame: no frame list to write.
    VpClump *frameless = VpClumpCreate();
    EXPECT_EQ(VpClumpStreamGetSize(frameless), 0u);
    EXPECT_EQ(takeError().code, VX_E_BADARG);
    auto bytes =
        written([&](VxStream *s) { EXPECT_EQ(VpClumpStreamWrite(frameless, s), nullptr); });
    // The refusal comes before any output, so not even the clump's header is in the stream.
    EXPECT_TRUE(bytes.empty());
    takeError();
    VpClumpDestroy(frameless);

    // An atomic without a geometry.
    Sample sample;
    VpAtomic *bare = VpAtomicCreate();
    VpAtomicSetFrame(bare, sample.root);
    VpClumpAddAtomic(sample.clump, bare);
    EXPECT_EQ(VpClumpStreamGetSize(sample.clump), 0u);
    EXPECT_EQ(takeError().code, VX_E_BADARG);
    written([&](VxStream *s) { EXPECT_EQ(VpAtomicStreamWrite(bare, s), nullptr); });
    takeError();
    // The clump must be writable again for the steps below. If this atomic stayed, they would fail
    // because of it and not for the reason they are meant to test.
    VpClumpRemoveAtomic(sample.clump, bare);
    VpAtomicDestroy(bare);

    // A light on a frame outside the clump's hierarchy.
    VxFrame *outside = VxFrameCreate();
    VpLight *stray = VpLightCreate(vpLIGHTPOINT);
    _vxObjectHasFrameSetFrame(stray, outside);
    VpClumpAddLight(sample.clump, stray);
    // The light's frame has no index in the clump's frame list, so the writer has nothing to store
    // for it.
    written([&](VxStream *s) { EXPECT_EQ(VpClumpStreamWrite(sample.clump, s), nullptr); });
    EXPECT_EQ(sample.shared->refCount, 2) << "the writer's references are released";
    VpClumpRemoveLight(sample.clump, stray);
    VpLightDestroy(stray);
    VxFrameDestroy(outside);

    // The collection cannot be allocated.
    MemoryCounter::failAfter = 1;
    EXPECT_EQ(VpClumpStreamGetSize(sample.clump), 0u);
    // Set back before the checks, so that the allocations they and the clean-up make are not
    // affected. The stray light had to be removed earlier, or the sample would not be valid apart
    // from the lack of memory.
    MemoryCounter::failAfter = -1;
    EXPECT_EQ(takeError().code, VX_E_NOMEM);
    EXPECT_EQ(sample.shared->refCount, 2);
    VpClumpDestroy(sample.clump);
}

TEST_F(ClumpStreams, StandAloneAtomic)
{
    VpGeometry *g = VpGeometryCreateSphere(6.0f);
    VpAtomic *atomic = VpAtomicCreate();
    VxFrame *frame = VxFrameCreate();
    VpAtomicSetFrame(atomic, frame);
    VpAtomicSetGeometry(atomic, g, 0);
    VpGeometryDestroy(g);
    atomic->object.object.flags = 0x01;
    auto bytes = written([&](VxStream *s) { ASSERT_EQ(VpAtomicStreamWrite(atomic, s), atomic); });
    ASSERT_EQ(bytes.size(), VpAtomicStreamGetSize(atomic) + 12);
    EXPECT_EQ(word(bytes, 0), VxUInt32(vxID_ATOMIC));
    EXPECT_EQ(word(bytes, 24), 0u) << "frame index";
    EXPECT_EQ(word(bytes, 28), 0u) << "geometry index";
    EXPECT_EQ(word(bytes, 32), 1u);
    // The 16-byte struct ends at 40, and the geometry follows inside the atomic's own chunk.
    // Atomics within a clump refer to the geometry list by index instead.
    EXPECT_EQ(word(bytes, 40), VxUInt32(vxID_GEOMETRY));
    VpAtomicDestroy(atomic);
    VxFrameDestroy(frame);

    const auto body = payload(bytes);
    VpAtomic *read = readBytes<VpAtomic *>(body, VpAtomicStreamRead);
    ASSERT_NE(read, nullptr);
    // The atomic had a frame when written, but a stand-alone atomic does not bring one back; the
    // caller has to attach one.
    EXPECT_EQ(VpAtomicGetFrame(read), nullptr);
    EXPECT_EQ(read->object.object.flags, 0x01);
    ASSERT_NE(read->geometry, nullptr);
    EXPECT_EQ(read->geometry->refCount, 1);
    EXPECT_EQ(read->boundingSphere.radius, 6.0f);
    VpAtomicDestroy(read);

    everyPrefixFails<VpAtomic>(body, VpAtomicStreamRead, [](VpAtomic *a) { VpAtomicDestroy(a); });

    // A struct shorter than the record reads with the rest zero; a longer
    // one is refused.
    Bytes shorter;
    // The indices of 5 match no list, yet the read succeeds: without a clump they are not used to
    // look anything up. Offset 28 in the body is the end of the original struct, 12 + 16 bytes.
    shorter.header(vxID_STRUCT, 12).u32(5).u32(5).u32(0x04);
    shorter.data.insert(shorter.data.end(), body.begin() + 28, body.end());
    read = readBytes<VpAtomic *>(shorter.data, VpAtomicStreamRead);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->object.object.flags, 0x04);
    VpAtomicDestroy(read);
    Bytes longer;
    // At 20 bytes this exceeds the 16-byte record. The clump's struct is treated differently,
    // where extra bytes are skipped.
    longer.header(vxID_STRUCT, 20).u32(0).u32(0).u32(0x04).u32(0).u32(0);
    longer.data.insert(longer.data.end(), body.begin() + 28, body.end());
    EXPECT_EQ(readBytes<VpAtomic *>(longer.data, VpAtomicStreamRead), nullptr);
    takeError();
}

TEST_F(ClumpStreams, PipelineSelection)
{
    VpGeometry *g = VpGeometryCreateSphere(1.0f);
    VpAtomic *atomic = VpAtomicCreate();
    VpAtomicSetGeometry(atomic, g, 0);
    VpGeometryDestroy(g);
    VxPipeline *pipeline = VxPipelineCreate();
    // A second pipeline, distinct from the one written, so that finding it in the atomic proves
    // the callback put it there. TearDown destroys it.
    selectedPipeline = VxPipelineCreate();
    auto extensionOf = [](const std::vector<VxUInt8> &chunk) {
        // Walking the atomic's direct children finds its own extension and not one nested in the
        // geometry. The result runs to the end of the chunk, with offsets counted from the
        // extension's header.
        const size_t ext = nthChunk(chunk, 12, vxID_EXTENSION);
        return std::vector<VxUInt8>(chunk.begin() + long(ext), chunk.end());
    };

    struct Case {
        const char *what;
        VxPipeline *pipeline;
        VxUInt32 pluginId;
        // The selection is a 12-byte sub-chunk header plus the plugin id and its data, 20 bytes. A
        // null pipeline or a plugin id of 0 writes nothing, and the tag is 0 here, so those
        // extensions are empty.
        VxUInt32 extensionLength;
    } cases[] = {
        {"no pipeline", nullptr, 0, 0},
        {"pipeline of plugin 0", pipeline, 0, 0},
        {"pipeline of a plugin", pipeline, selectorId, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        atomic->pipeline = c.pipeline;
        pipeline->pluginId = c.pluginId;
        pipeline->pluginData = 0x1234;
        auto bytes =
            written([&](VxStream *s) { ASSERT_EQ(VpAtomicStreamWrite(atomic, s), atomic); });
        EXPECT_EQ(bytes.size(), VpAtomicStreamGetSize(atomic) + 12);
        auto ext = extensionOf(bytes);
        ASSERT_EQ(word(ext, 4), c.extensionLength);
        selectedValue = 0;
        VpAtomic *read = readBytes<VpAtomic *>(payload(bytes), VpAtomicStreamRead);
        ASSERT_NE(read, nullptr);
        if (c.extensionLength != 0) {
            EXPECT_EQ(word(ext, 12), vpID_PIPELINESELECT);
            EXPECT_EQ(word(ext, 16), 8u);
            EXPECT_EQ(word(ext, 24), selectorId);
            EXPECT_EQ(word(ext, 28), 0x1234u);
            EXPECT_EQ(read->pipeline, selectedPipeline);
            EXPECT_EQ(selectedValue, 0x1234u);
        } else {
            EXPECT_EQ(read->pipeline, nullptr);
        }
        VpAtomicDestroy(read);
    }

    // A 4-byte sub-chunk selects the plugin with data 0; one of 2 bytes is
    // refused.
    auto bytes = written([&](VxStream *s) { VpAtomicStreamWrite(atomic, s); });
    auto body = payload(bytes);
    const size_t ext = nthChunk(body, 0, vxID_EXTENSION);
    // Keeps everything before the extension, so that a handmade one can be appended. The atomic
    // still has the last case's pipeline, but its selection is cut off with the old extension.
    std::vector<VxUInt8> head(body.begin(), body.begin() + long(ext));
    for (VxUInt32 length : {4u, 2u}) {
        Bytes b;
        b.data = head;
        b.header(vxID_EXTENSION, 12 + length).header(vpID_PIPELINESELECT, length).u32(selectorId);
        // The id is appended as 4 bytes and then trimmed to the stated length. For 2, the last two
        // bytes go and the extension's length is 14, so the chunk sizes still agree and only the
        // selection itself is too short.
        b.data.resize(b.data.size() - (4 - length));
        // A value that is not 0, so that the 0 expected below must have come from the callback.
        selectedValue = 99;
        VpAtomic *read = readBytes<VpAtomic *>(b.data, VpAtomicStreamRead);
        if (length == 4) {
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(read->pipeline, selectedPipeline);
            EXPECT_EQ(selectedValue, 0u);
            VpAtomicDestroy(read);
        } else {
            EXPECT_EQ(read, nullptr);
            takeError();
        }
    }

    // Materials carry their pipeline's selection the same way.
    VpMaterial *material = VpMaterialCreate();
    material->pipeline = pipeline;
    EXPECT_EQ(_vpMaterialPipelineSelectGetSize(material, 0, 0), 8);
    auto sub = written(
        [&](VxStream *s) { EXPECT_EQ(_vpMaterialPipelineSelectWrite(s, 8, material, 0, 0), s); });
    // The callback writes just the id and the data, without a sub-chunk header.
    ASSERT_EQ(sub.size(), 8u);
    EXPECT_EQ(word(sub, 0), selectorId);
    *_vpMaterialPipelineSelection() = VpPipelineSelection{0, 0};
    // The outcome is looked up in the selection returned by _vpMaterialPipelineSelection, not in
    // the material. It is zeroed before the read so that old values cannot satisfy the checks, and
    // again afterwards so that nothing is left behind.
    readBytes<VxStream *>(
        sub, [&](VxStream *s) { return _vpMaterialPipelineSelectRead(s, 8, material, 0, 0); });
    EXPECT_EQ(_vpMaterialPipelineSelection()->pluginId, selectorId);
    EXPECT_EQ(_vpMaterialPipelineSelection()->data, 0x1234u);
    *_vpMaterialPipelineSelection() = VpPipelineSelection{0, 0};
    material->pipeline = nullptr;
    EXPECT_EQ(_vpMaterialPipelineSelectGetSize(material, 0, 0), 0);
    VpMaterialDestroy(material);
    VpAtomicDestroy(atomic);
    // Destroyed last, after the atomic that still points to it.
    VxPipelineDestroy(pipeline);
}

} // namespace

} // namespace clumpstream_test
