/*
 * Tests the binary stream format of strings, cameras, frame lists, textures and texture
 * dictionaries. The usual path is to write an object to memory, compare the bytes with ones built
 * by hand, read them back and compare the fields. Readers expect the outer chunk header to be
 * consumed already, so tests drop its 12 bytes before reading. Damaged and shortened input must
 * fail and leave the count of live allocations unchanged. Two further fixtures repeat parts of
 * this with a plugin whose data cannot be read and with the free lists bypassed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chunkbytes.h"
#include "objdevice.h"
#include "plcore/vxchunk.h"
#include "vxcamera.h"
#include "vxframe.h"
#include "vxobjstream.h"
#include "vxtexture.h"

using namespace vxtest;

namespace objstream_test {
namespace {

// Adds the "tst" image format on top of the memory device, so a texture called grass can be loaded
// from the fakeFiles entry "grass.tst".
class ObjStreams : public ObjTest {
protected:
    void SetUp() override
    {
        ObjTest::SetUp();
        ASSERT_TRUE(VxImageRegisterFileFormat("tst", fakeRead, nullptr));
    }
};

std::vector<VxUInt8> bytesOf(const Bytes &b) { return b.data; }

// Reads every proper prefix of the bytes with read(); each must fail
// without leaking.
template <typename Read>
void everyTruncationFails(const std::vector<VxUInt8> &bytes, Read read)
{
    // Starts at the empty prefix and stops one byte short of the whole. The live count is taken
    // after the copy is made, so only the stream and the reader can change it.
    for (size_t n = 0; n < bytes.size(); n++) {
        std::vector<VxUInt8> cut(bytes.begin(), bytes.begin() + long(n));
        long live = MemoryCounter::live();
        VxStream *s = openBytes(cut);
        EXPECT_FALSE(read(s)) << "prefix " << n;
        VxStreamClose(s, nullptr);
        EXPECT_EQ(MemoryCounter::live(), live) << "prefix " << n;
        // Drops the error this prefix may have posted, so it cannot be mistaken for one from a
        // later read.
        takeError();
    }
}

// A string chunk is a 12-byte header, then the characters with their terminator, padded to a
// multiple of four.
TEST_F(ObjStreams, Strings)
{
    auto abc = written([](VxStream *s) { VxStringStreamWrite("abc", s); });
    EXPECT_EQ(abc, bytesOf(Bytes().header(2, 4).raw({'a', 'b', 'c', 0})));
    // A null string is written like an empty one, as four zero bytes.
    auto none = written([](VxStream *s) { VxStringStreamWrite(nullptr, s); });
    EXPECT_EQ(none, bytesOf(Bytes().header(2, 4).u32(0)));
    // With the terminator, 31 characters make exactly 32 bytes; "abcd" needs five and is rounded
    // up to 8.
    EXPECT_EQ(VxStringStreamGetSize(std::string(31, 'x').c_str()), 32u);
    EXPECT_EQ(VxStringStreamGetSize("abcd"), 8u);

    // An error of 0 means that the code is not checked, which the short case uses. Chunk type 2
    // holds 8-bit text and type 19 holds 16-bit text, which is narrowed on reading.
    struct Case {
        const char *name;
        Bytes bytes;
        const char *result; // null: the read fails
        VxInt32 error;
    } cases[] = {
        {"plain", Bytes().header(2, 4).raw({'a', 'b', 'c', 0}), "abc", 0},
        {"16-bit", Bytes().header(19, 4).raw({'A', 0, 'B', 0}), "AB", 0},
        {"skips other chunks", Bytes().header(7, 2).raw({1, 2}).header(2, 4).raw({'z', 0, 0, 0}),
         "z", 0},
        {"old version", Bytes().header(2, 4, 0x30000).raw({'a', 0, 0, 0}), nullptr, VX_E_VERSION},
        {"new version", Bytes().header(2, 4, 0x36000).raw({'a', 0, 0, 0}), nullptr, VX_E_VERSION},
        {"unterminated", Bytes().header(2, 4).raw({'w', 'x', 'y', 'z'}), "wxyz", 0},
        {"short", Bytes().header(2, 8).raw({'a', 'b'}), nullptr, 0},
    };
    for (Case &c : cases) {
        long live = MemoryCounter::live();
        VxStream *s = openBytes(c.bytes.data);
        // With no buffer given the reader allocates the string, so the test has to free it before
        // the live count is compared.
        char *got = VxStringStreamRead(nullptr, s);
        VxStreamClose(s, nullptr);
        if (c.result == nullptr) {
            EXPECT_EQ(got, nullptr) << c.name;
            if (c.error != 0) {
                EXPECT_EQ(takeError().code, c.error) << c.name;
            }
        } else {
            ASSERT_NE(got, nullptr) << c.name;
            EXPECT_STREQ(got, c.result) << c.name;
            VxStringFree(got);
        }
        EXPECT_EQ(MemoryCounter::live(), live) << c.name;
        takeError();
    }

    // A caller's buffer receives the payload and nothing beyond it.
    char exact[5] = {'#', '#', '#', '#', '#'};
    // The chunk holds four bytes and the buffer five, so the last '#' shows whether the reader
    // wrote too far.
    VxStream *cs = openBytes(cases[0].bytes.data);
    ASSERT_EQ(VxStringStreamRead(exact, cs), exact);
    VxStreamClose(cs, nullptr);
    EXPECT_STREQ(exact, "abc");
    EXPECT_EQ(exact[4], '#');

    // A sized read cuts a long string and leaves the stream after it.
    Bytes longer;
    longer.header(2, 12).raw({'0', '1', '2', '3', '4', '5', '6', '7', '8', 0, 0, 0});
    longer.header(2, 4).raw({'n', 0, 0, 0});
    VxStream *s = openBytes(longer.data);
    char small[4];
    // Four bytes leave room for three characters and the terminator. The next read can find "n"
    // only if this one also skipped the rest of the 12-byte payload.
    ASSERT_EQ(_vxStringStreamReadSized(small, sizeof(small), s), small);
    EXPECT_STREQ(small, "012");
    ASSERT_EQ(_vxStringStreamReadSized(small, sizeof(small), s), small);
    EXPECT_STREQ(small, "n");
    VxStreamClose(s, nullptr);
}

// Covers the camera's bytes, a full read, the lower-level info read and an invalid projection, all
// based on one written camera.
TEST_F(ObjStreams, CameraChunk)
{
    VxCamera *camera = VxCameraCreate();
    VxV2d window{2, 3}, offset{0.5f, -0.5f};
    VxCameraSetViewWindow(camera, &window);
    VxCameraSetViewOffset(camera, &offset);
    VxCameraSetNearClipPlane(camera, 0.5f);
    VxCameraSetFarClipPlane(camera, 50);
    camera->fogPlane = 20;
    VxCameraSetProjection(camera, vxPARALLEL);
    // Struct header 12, eight 4-byte fields 32 and an empty extension header 12; the camera's own
    // header is not counted.
    EXPECT_EQ(VxCameraStreamGetSize(camera), 56u);
    auto bytes = written([&](VxStream *s) { ASSERT_EQ(VxCameraStreamWrite(camera, s), camera); });
    Bytes want;
    want.header(5, 56).header(1, 32).f32(2).f32(3).f32(0.5f).f32(-0.5f).f32(0.5f).f32(50);
    want.f32(20).u32(2).header(3, 0);
    EXPECT_EQ(bytes, want.data);

    // The outer header is cut off, as the camera reader starts at the struct chunk inside.
    std::vector<VxUInt8> payload(bytes.begin() + 12, bytes.end());
    VxStream *s = openBytes(payload);
    VxCamera *back = VxCameraStreamRead(s);
    VxStreamClose(s, nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->viewWindow.y, 3);
    // The reciprocal window is not in the stream, and neither are zScale and zShift below. The
    // reader has to work them out again: 1 / 2 = 0.5.
    EXPECT_EQ(back->recipViewWindow.x, 0.5f);
    EXPECT_EQ(back->viewOffset.y, -0.5f);
    EXPECT_EQ(back->farPlane, 50);
    EXPECT_EQ(back->fogPlane, 20);
    EXPECT_EQ(back->projectionType, vxPARALLEL);
    EXPECT_EQ(back->zScale, camera->zScale);
    EXPECT_EQ(back->zShift, camera->zShift);
    VxCameraDestroy(back);

    VxCameraChunkInfo info;
    VxInt32 size = 0;
    s = openBytes(payload);
    ASSERT_EQ(_vxCameraChunkInfoRead(s, &info, &size), &info);
    VxStreamClose(s, nullptr);
    // The size reported covers the struct chunk with its header, 12 + 32, and leaves out the
    // extension that follows.
    EXPECT_EQ(size, 44);
    EXPECT_EQ(info.projection, 2);

    // Projection 3 reads as a perspective camera and posts the error.
    payload[12 + 28] = 3;
    s = openBytes(payload);
    back = VxCameraStreamRead(s);
    VxStreamClose(s, nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->projectionType, vxPERSPECTIVE);
    EXPECT_EQ(takeError().code, VX_E_COMBINATION);
    VxCameraDestroy(back);

    // The reader succeeds on the full payload, so the callback destroys a camera it did get;
    // otherwise a wrong success would also show up as a leak.
    everyTruncationFails(payload, [](VxStream *st) {
        VxCamera *c = VxCameraStreamRead(st);
        if (c != nullptr) {
            VxCameraDestroy(c);
        }
        return c != nullptr;
    });
    VxCameraDestroy(camera);
}

// Frames are listed level by level, so a parent comes before its children and can be named by its
// index.
TEST_F(ObjStreams, FrameListOrderAndRecords)
{
    VxFrame *root = VxFrameCreate();
    VxFrame *a = VxFrameCreate();
    VxFrame *b = VxFrameCreate();
    VxFrame *c = VxFrameCreate();
    VxV3d up{0, 1, 0};
    VxFrameTranslate(a, &up, vxCOMBINEREPLACE);
    VxV3d twice{2, 2, 2};
    VxFrameScale(b, &twice, vxCOMBINEREPLACE);
    VxFrameAddChild(root, b);
    VxFrameAddChild(root, a); // a is the first child
    VxFrameAddChild(a, c);
    VxFrameList list;
    ASSERT_EQ(VxFrameListInitialize(&list, root), &list);
    ASSERT_EQ(list.numFrames, 4);
    EXPECT_EQ(list.frames[0], root);
    EXPECT_EQ(list.frames[1], a);
    EXPECT_EQ(list.frames[2], b);
    EXPECT_EQ(list.frames[3], c);
    // Header and count take 16 bytes, each record 56 (nine rotation floats, three position floats,
    // parent index and flags), and each frame has an extension header of 12.
    EXPECT_EQ(VxFrameListStreamGetSize(&list), 16u + 4u * 56u + 4u * 12u);

    auto bytes = written([&](VxStream *s) { ASSERT_EQ(VxFrameListStreamWrite(&list, s), &list); });
    ASSERT_EQ(bytes.size(), 12u + 16u + 4u * 56u + 48u);
    // Records begin after the outer header, the struct header and the count: 12 + 12 + 4 = 28.
    // Copying into a struct avoids reading floats in place from a byte buffer.
    auto recordAt = [&](int i) {
        VxFrameChunkRecord r;
        std::memcpy(&r, bytes.data() + 28 + 56 * i, 56);
        return r;
    };
    // -1 marks the root. The others hold list indices: a and b point at 0, and c points at 1,
    // which is a.
    EXPECT_EQ(recordAt(0).parentIndex, -1);
    EXPECT_EQ(recordAt(1).parentIndex, 0);
    EXPECT_EQ(recordAt(1).pos.y, 1.0f);
    EXPECT_EQ(recordAt(1).data, a->modelling.flags);
    EXPECT_EQ(recordAt(2).parentIndex, 0);
    EXPECT_EQ(recordAt(3).parentIndex, 1);
    Bytes head;
    head.header(14, 16 + 4 * 56 + 48).header(1, 4 + 4 * 56).u32(4);
    EXPECT_TRUE(std::equal(head.data.begin(), head.data.end(), bytes.begin()));
    // The list and the frames are released separately; freeing the list leaves the hierarchy for
    // the next line.
    VxFrameListDeinitialize(&list);
    VxFrameDestroyHierarchy(root);

    std::vector<VxUInt8> payload(bytes.begin() + 12, bytes.end());
    VxStream *s = openBytes(payload);
    VxFrameList back;
    ASSERT_EQ(VxFrameListStreamRead(s, &back), &back);
    VxStreamClose(s, nullptr);
    ASSERT_EQ(back.numFrames, 4);
    // Records arrive as a, then b, and a new child goes to the front, so b ends up first.
    VxFrame *r = back.frames[0];
    EXPECT_EQ(r->child, back.frames[2]); // sibling order reverses on reading
    EXPECT_EQ(r->child->next, back.frames[1]);
    EXPECT_EQ(back.frames[3]->object.parent, back.frames[1]);
    EXPECT_EQ(back.frames[1]->modelling.flags, vxMATRIXTYPEORTHONORMAL);
    EXPECT_EQ(back.frames[2]->modelling.flags, 0u); // scaled rows
    // World matrices are brought up to date only here. Afterwards c shows the height of 1 that
    // comes from its parent a.
    _vxFrameSyncDirty();
    EXPECT_EQ(back.frames[3]->ltm.pos.y, 1.0f);
    VxFrameDestroyHierarchy(r);
    VxFrameListDeinitialize(&back);

    everyTruncationFails(payload, [](VxStream *st) {
        VxFrameList l;
        if (VxFrameListStreamRead(st, &l) == nullptr) {
            return false;
        }
        VxFrameDestroyHierarchy(l.frames[0]);
        VxFrameListDeinitialize(&l);
        return true;
    });
}

// A frame list struct of one or two records, the second with the given
// parent, and two empty extensions.
Bytes oneFrame(VxInt32 count, VxUInt32 structSize, VxInt32 parent)
{
    Bytes b;
    b.header(1, structSize).u32(VxUInt32(count));
    for (int i = 0; i < (count == 1 ? 1 : 2); i++) {
        // Identity rotation, then position (4, 5, 6), the parent index and 3 as the flags word. A
        // sound struct for two records is 4 + 112 = 116 bytes long.
        b.f32(1).f32(0).f32(0).f32(0).f32(1).f32(0).f32(0).f32(0).f32(1);
        b.f32(4).f32(5).f32(6).u32(VxUInt32(i == 0 ? -1 : parent)).u32(3);
    }
    b.header(3, 0).header(3, 0);
    return b;
}

// Starts with a list that must load, to show that the hand-made records are valid, and then
// changes one thing per case.
TEST_F(ObjStreams, FrameListRejectsBadRecords)
{
    // One frame: its world matrix stays the identity until it is marked.
    Bytes single = oneFrame(1, 4 + 56, -1);
    VxStream *s = openBytes(single.data);
    VxFrameList l;
    ASSERT_EQ(VxFrameListStreamRead(s, &l), &l);
    VxStreamClose(s, nullptr);
    EXPECT_FALSE(VxFrameIsDirty(l.frames[0]));
    EXPECT_EQ(l.frames[0]->ltm.pos.x, 0.0f);
    EXPECT_EQ(l.frames[0]->modelling.pos.x, 4.0f);
    VxFrameDestroy(l.frames[0]);
    VxFrameListDeinitialize(&l);

    // Three records would need 4 + 168 = 172 bytes where the struct has 116. In the last case the
    // extra 24 bytes equal the two extension headers, so the struct swallows them and nothing is
    // left for the extensions.
    struct Case {
        const char *name;
        Bytes bytes;
    } cases[] = {
        {"parent names itself", oneFrame(2, 4 + 112, 1)},
        {"parent names a later record", oneFrame(2, 4 + 112, 5)},
        {"count beyond the struct", oneFrame(3, 4 + 112, 0)},
        {"negative count", oneFrame(-1, 4 + 112, 0)},
        // The child frame goes with its root when the list is refused, and
        // is not looked at afterwards.
        {"struct length near 2^32 after a child frame", oneFrame(2, 0xFFFFFFF0u, 0)},
        {"cut short after a child frame", oneFrame(2, 4 + 112 + 24, 0)},
    };
    for (Case &c : cases) {
        long live = MemoryCounter::live();
        s = openBytes(c.bytes.data);
        EXPECT_EQ(VxFrameListStreamRead(s, &l), nullptr) << c.name;
        VxStreamClose(s, nullptr);
        EXPECT_EQ(MemoryCounter::live(), live) << c.name;
        // The list of dirty frames is a ring, empty when its head points to itself. A frame
        // destroyed on failure but still linked here would be followed later.
        EXPECT_EQ(ourGlobals.dirtyFrames.next, &ourGlobals.dirtyFrames) << c.name;
        takeError();
    }
}

// One written texture serves several reads: from a file, from the dictionary, with changed filter
// bits and shortened.
TEST_F(ObjStreams, TextureChunk)
{
    VxTexture *t = VxTextureCreate(VxRasterCreate(2, 2, 32, vxRASTERTYPETEXTURE));
    VxTextureSetName(t, "grass");
    t->filterAddressing = 0x0302;
    // The filter struct takes 16, the name 12 + 8, the empty mask name 12 + 4 and the extension
    // 12.
    EXPECT_EQ(VxTextureStreamGetSize(t), 64u);
    auto bytes = written([&](VxStream *s) { ASSERT_EQ(VxTextureStreamWrite(t, s), t); });
    Bytes want;
    want.header(6, 64).header(1, 4).u32(0x10302);
    want.header(2, 8).raw({'g', 'r', 'a', 's', 's', 0, 0, 0}).header(2, 4).u32(0).header(3, 0);
    EXPECT_EQ(bytes, want.data);
    std::vector<VxUInt8> payload(bytes.begin() + 12, bytes.end());

    VxTextureChunkInfo info;
    VxInt32 size = 0;
    VxStream *s = openBytes(payload);
    ASSERT_EQ(_vxTextureChunkInfoRead(s, &info, &size), &info);
    VxStreamClose(s, nullptr);
    EXPECT_EQ(info.filtering, 2);
    EXPECT_EQ(info.addressingU, 3);
    EXPECT_EQ(info.addressingV, 0);
    // As with the camera, the size is that of the struct chunk with its header: 12 + 4.
    EXPECT_EQ(size, 16);

    // Not in any dictionary: read from its file; v takes u's value.
    fakeFiles["grass.tst"] = solidFile(2, 2, {1, 1, 1, 255});
    s = openBytes(payload);
    VxTexture *fresh = VxTextureStreamRead(s);
    VxStreamClose(s, nullptr);
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(fresh, t);
    EXPECT_EQ(fresh->filterAddressing, 0x3302u);
    EXPECT_EQ(VxTextureGetMipmapping(), 0);

    // Found again: the texture keeps its own word and gains a reference.
    fresh->filterAddressing = 0x1101;
    s = openBytes(payload);
    EXPECT_EQ(VxTextureStreamRead(s), fresh);
    VxStreamClose(s, nullptr);
    EXPECT_EQ(fresh->refCount, 2);
    EXPECT_EQ(fresh->filterAddressing, 0x1101u);
    VxTextureDestroy(fresh);

    // A mip filter with levels from files: the read runs with mipmapping on
    // and automatic generation off, and the flags come back afterwards.
    static VxBool seenMipmapping, seenAuto;
    VxTextureCallBackRead previous = VxTextureGetReadCallback();
    VxTextureSetReadCallback([](const char *, const char *) -> VxTexture * {
        seenMipmapping = VxTextureGetMipmapping();
        seenAuto = VxTextureGetAutoMipmapping();
        return nullptr;
    });
    // Switched on beforehand, so that the 0 seen inside the callback proves the reader turned it
    // off and the 1 afterwards proves it was restored, even though the read failed.
    VxTextureSetAutoMipmapping(1);
    // Offset 12 is the filter byte of the struct. Offset 28 is the first letter of the name, after
    // the 16-byte struct chunk and the 12-byte string header.
    payload[12] = 4;
    payload[28] = 'x'; // a name no dictionary holds
    s = openBytes(payload);
    EXPECT_EQ(VxTextureStreamRead(s), nullptr);
    VxStreamClose(s, nullptr);
    EXPECT_EQ(seenMipmapping, 1);
    EXPECT_EQ(seenAuto, 0);
    EXPECT_EQ(VxTextureGetMipmapping(), 0);
    EXPECT_EQ(VxTextureGetAutoMipmapping(), 1);
    VxTextureSetAutoMipmapping(0);
    // Put back before the truncation run, which would otherwise go on calling the test's callback.
    VxTextureSetReadCallback(previous);
    takeError();

    everyTruncationFails(payload, [](VxStream *st) { return VxTextureStreamRead(st) != nullptr; });
    VxTextureDestroy(t);
}

// Each texture is stored as a native chunk, whose contents come from the device's nativeWrite and
// nativeRead.
TEST_F(ObjStreams, TextureDictionaryChunk)
{
    VxTexDictionary *dict = VxTexDictionaryCreate();
    VxTexture *t1 = VxTextureCreate(VxRasterCreate(2, 2, 32, vxRASTERTYPETEXTURE));
    VxTexture *t2 = VxTextureCreate(VxRasterCreate(4, 1, 32, vxRASTERTYPETEXTURE));
    VxTextureSetName(t1, "one");
    VxTextureSetName(t2, "two");
    VxTexDictionaryAddTexture(dict, t1);
    VxTexDictionaryAddTexture(dict, t2);
    // The device's header of 84 bytes plus level 0: 2x2 and 4x1 pixels at 4 bytes both come to 16.
    const VxUInt32 native1 = 84 + 16, native2 = 84 + 16;
    // The count struct takes 16 and the dictionary's extension 12. Each texture adds 24 for its
    // native chunk header and its own extension header.
    EXPECT_EQ(VxTexDictionaryStreamGetSize(dict), 16 + (24 + native1) + (24 + native2) + 12);
    auto bytes =
        written([&](VxStream *s) { ASSERT_EQ(VxTexDictionaryStreamWrite(dict, s), dict); });
    Bytes head;
    head.header(22, 16 + 24 + native1 + 24 + native2 + 12).header(1, 4).u32(2);
    head.header(21, native2 + 12);
    // Guards the comparison below, which reads up to 20 bytes past the expected head. The name
    // sits 16 bytes into the native header, after width, height, depth and flags.
    ASSERT_GT(bytes.size(), head.size() + 20);
    EXPECT_TRUE(std::equal(head.data.begin(), head.data.end(), bytes.begin()));
    EXPECT_EQ(std::memcmp(bytes.data() + head.size() + 16, "two", 4), 0); // newest first

    std::vector<VxUInt8> payload(bytes.begin() + 12, bytes.end());
    VxStream *s = openBytes(payload);
    VxTexDictionary *back = VxTexDictionaryStreamRead(s);
    VxStreamClose(s, nullptr);
    ASSERT_NE(back, nullptr);
    // Reading a dictionary must not make it the current one; that is left to the caller.
    EXPECT_NE(VxTexDictionaryGetCurrent(), back);
    std::vector<std::string> names;
    VxTexDictionaryForAllTextures(
        back,
        [](VxTexture *t, void *data) {
            static_cast<std::vector<std::string> *>(data)->push_back(t->name);
            return t;
        },
        &names);
    // The stream holds "two" before "one", and since additions go to the front, reading turns the
    // order round. Writing and reading once therefore reverses the dictionary.
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
    // The name is looked up in another case, so the search has to ignore case.
    EXPECT_EQ(VxTexDictionaryFindNamedTexture(back, "TWO")->raster->width, 4);
    VxTexDictionaryDestroy(back);

    everyTruncationFails(payload,
                         [](VxStream *st) { return VxTexDictionaryStreamRead(st) != nullptr; });

    // A native chunk outside the version window.
    std::vector<VxUInt8> old = payload;
    VxUInt32 stamp = _vxChunkStampEncode(0x30000, 0xFFFF);
    // The first native chunk follows the 16-byte count struct, and its version stamp is the third
    // word of the header, 8 bytes in.
    std::memcpy(old.data() + 16 + 8, &stamp, 4);
    s = openBytes(old);
    EXPECT_EQ(VxTexDictionaryStreamRead(s), nullptr);
    VxStreamClose(s, nullptr);
    EXPECT_EQ(takeError().code, VX_E_VERSION);

    // The chunk length comes before the data, so the writer needs the size first. If that is
    // refused, the write must fail without putting out a single byte.
    ObjDevice::refused = {vxSTANDARDNATIVETEXTUREGETSIZE};
    EXPECT_EQ(VxTexDictionaryStreamGetSize(dict), 0u);
    auto nothing =
        written([&](VxStream *st) { EXPECT_EQ(VxTexDictionaryStreamWrite(dict, st), nullptr); });
    EXPECT_TRUE(nothing.empty());
    ObjDevice::refused.clear();
    VxTexDictionaryDestroy(dict);
}

} // namespace

namespace {

// A texture plugin whose extension data cannot be read back.
VxStream *refuseRead(VxStream *, VxInt32, void *, VxInt32, VxInt32) { return nullptr; }
// Writes the four bytes that wordSize announces. The two have to agree, since the length in the
// chunk header is settled before the data is written.
VxStream *writeWord(VxStream *s, VxInt32, const void *, VxInt32, VxInt32)
{
    VxInt32 word = 0x5A;
    return VxStreamWriteInt32(s, &word, 4);
}
VxInt32 wordSize(const void *, VxInt32, VxInt32) { return 4; }

// Gives textures an extension that is written normally but always refuses to load, which makes a
// texture read fail at its very last step, after the texture has been found or created.
class FailingTextureExtension : public ObjStreams {
protected:
    void registerPlugins() override
    {
        ASSERT_GE(VxTextureRegisterPlugin(4, 0xF01, nullptr, nullptr, nullptr), 0);
        // Names the same id as the call above, which ties the stream functions to the plugin
        // registered there.
        ASSERT_GE(VxTextureRegisterPluginStream(0xF01, refuseRead, writeWord, wordSize), 0);
    }
};

// Whether the texture was newly loaded or already in the dictionary, a failed read must give back
// exactly the reference it took.
TEST_F(FailingTextureExtension, AFailedExtensionReadDropsTheReadsReference)
{
    VxTexture *t = VxTextureCreate(nullptr);
    VxTextureSetName(t, "leaf");
    // The first two terms are the plain texture chunk with a name of eight bytes, 64 in all. The
    // plugin adds a 12-byte header and its 4-byte word.
    EXPECT_EQ(VxTextureStreamGetSize(t), 60u + 4u + 16u);
    auto bytes = written([&](VxStream *s) { ASSERT_EQ(VxTextureStreamWrite(t, s), t); });
    VxTextureDestroy(t);
    std::vector<VxUInt8> payload(bytes.begin() + 12, bytes.end());

    // The file must exist, so that the read gets past loading and fails in the extension.
    fakeFiles["leaf.tst"] = solidFile(2, 2, {});
    VxStream *s = openBytes(payload);
    EXPECT_EQ(VxTextureStreamRead(s), nullptr);
    VxStreamClose(s, nullptr);
    // Newly read: it went with the failure and left the dictionary.
    EXPECT_EQ(VxTexDictionaryFindNamedTexture(VxTexDictionaryGetCurrent(), "leaf"), nullptr);

    // Found: the failed read leaves its count as it was.
    VxTexture *held = VxTextureCreate(nullptr);
    VxTextureSetName(held, "leaf");
    VxTexDictionaryAddTexture(VxTexDictionaryGetCurrent(), held);
    s = openBytes(payload);
    EXPECT_EQ(VxTextureStreamRead(s), nullptr);
    VxStreamClose(s, nullptr);
    EXPECT_EQ(held->refCount, 1);
}

// The same objects with the free lists bypassed (one allocation per entry).
class BypassedFreeLists : public ObjStreams {
protected:
    VxUInt32 initFlags() override { return vxENGINEINITFREELISTS_BYPASS; }
};

// Each frame its own block here, so that a look at a destroyed frame is a
// read of freed memory (run under valgrind to see it).
TEST_F(BypassedFreeLists, ARefusedFrameListLooksAtNoDestroyedFrame)
{
    Bytes withExtensions = oneFrame(2, 4 + 112, 0);
    // The first list breaks off before its extensions because of the struct length. The second
    // loses 6 bytes, half of the last extension header, so it fails after both frames exist and
    // the first extension was read.
    Bytes cases[] = {
        oneFrame(2, 0xFFFFFFF0u, 0),
        Bytes{std::vector<VxUInt8>(withExtensions.data.begin(), withExtensions.data.end() - 6)},
    };
    for (Bytes &b : cases) {
        long live = MemoryCounter::live();
        VxStream *s = openBytes(b.data);
        VxFrameList l;
        EXPECT_EQ(VxFrameListStreamRead(s, &l), nullptr);
        VxStreamClose(s, nullptr);
        EXPECT_EQ(MemoryCounter::live(), live);
        takeError();
    }
}

// Runs frame duplication, a dictionary round trip and a palettised texture read under the separate
// allocations of this fixture.
TEST_F(BypassedFreeLists, ObjectsRoundTripWithoutLeaks)
{
    VxFrame *root = VxFrameCreate();
    VxFrameAddChild(root, VxFrameCreate());
    VxFrame *copy = VxFrameDuplicateHierarchy(root);
    ASSERT_NE(copy, nullptr);
    // The copy goes first, while the original is still alive; if the two shared a frame,
    // destroying the original would touch freed memory.
    VxFrameDestroyHierarchy(copy);
    VxFrameDestroyHierarchy(root);

    VxTexDictionary *dict = VxTexDictionaryCreate();
    VxTexture *t = VxTextureCreate(VxRasterCreate(2, 2, 32, vxRASTERTYPETEXTURE));
    VxTextureSetName(t, "b");
    VxTexDictionaryAddTexture(dict, t);
    auto bytes =
        written([&](VxStream *s) { ASSERT_EQ(VxTexDictionaryStreamWrite(dict, s), dict); });
    std::vector<VxUInt8> payload(bytes.begin() + 12, bytes.end());
    VxStream *s = openBytes(payload);
    VxTexDictionary *back = VxTexDictionaryStreamRead(s);
    VxStreamClose(s, nullptr);
    ASSERT_NE(back, nullptr);
    VxTexDictionaryDestroy(back);
    VxTexDictionaryDestroy(dict);

    std::vector<VxRGBA> colours = {{1, 2, 3, 255}, {200, 100, 0, 255}, {9, 9, 9, 9}};
    fakeFiles["q.tst"] = indexedFile(6, 6, 8, colours);
    // Makes the format query answer 4x4 for a 6x6 image, so the texture cannot simply take over
    // the image's size.
    ObjDevice::wantWidth = ObjDevice::wantHeight = 4;
    VxTexture *q = VxTextureRead("q", nullptr);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->raster->width, 4);
}

} // namespace

} // namespace objstream_test
