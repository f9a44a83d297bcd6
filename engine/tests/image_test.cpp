/*
 * Exercises the raster and image calls against the ObjTest fixture, where ObjDevice stands in for
 * the rendering device. A test puts request codes in ObjDevice::refused to make device calls fail,
 * and reads ObjDevice::log to see which calls arrived and in what order. Refusals stay in force
 * until cleared, so they are set just before the call under test, and the log is emptied first
 * where it is compared. After an expected failure takeError gives the error to check. Gamma, the
 * image path and the registered file formats are set by calls that take no image, so later calls
 * in a test depend on earlier ones.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "objdevice.h"
#include "plcore/vxchunk.h"
#include "vximage.h"
#include "vxraster.h"

using namespace vxtest;

namespace image_test {
namespace {

// TEST_F uses the fixture class name as the suite name, so two empty subclasses split the tests
// into two suites that share one setup.
class Rasters : public ObjTest {};
class Images : public ObjTest {};

// Fills pixels row by row from the list and stops when the list runs out. Pixels past the end of
// the list are not written here, so a test may compare only those it gave, or must clear the rest
// itself. The caller destroys the image.
VxImage *image32(VxInt32 w, VxInt32 h, std::initializer_list<VxRGBA> pixels)
{
    VxImage *image = VxImageCreate(w, h, 32);
    VxImageAllocatePixels(image);
    auto it = pixels.begin();
    for (VxInt32 y = 0; y < h; y++) {
        for (VxInt32 x = 0; x < w && it != pixels.end(); x++, ++it) {
            // Rows start at multiples of the stride, which may exceed 4 * w, so the address is
            // built from y and x instead of one running pointer.
            std::memcpy(image->pixels + y * image->stride + 4 * x, &*it, 4);
        }
    }
    return image;
}

// Depths other than 32 are addressed as one byte per pixel. That holds for depth 4 too, where a
// byte carries one index from 0 to 15.
const VxUInt8 *pixelAt(const VxImage *image, VxInt32 x, VxInt32 y)
{
    return image->pixels + y * image->stride + (image->depth == 32 ? 4 * x : x);
}

TEST_F(Rasters, SubRastersOfSubRasters)
{
    VxRaster *top = VxRasterCreate(16, 16, 32, vxRASTERTYPENORMAL);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->parent, top);
    // All-zero arguments give a raster without storage of its own, marked by vxRASTERDONTALLOCATE.
    // Only such a raster can become a window onto another.
    VxRaster *a = VxRasterCreate(0, 0, 0, 0);
    VxRaster *b = VxRasterCreate(0, 0, 0, 0);
    ASSERT_TRUE(a->cFlags & vxRASTERDONTALLOCATE);
    VxRect ra{4, 5, 8, 8}, rb{1, 2, 2, 2};
    ASSERT_EQ(VxRasterSubRaster(a, top, &ra), a);
    ASSERT_EQ(VxRasterSubRaster(b, a, &rb), b);
    VxInt16 x, y;
    // Offsets add up along the chain: x is 4 + 1 = 5 and y is 5 + 2 = 7. The parent of b is top,
    // the raster that owns the pixels, and not the window a it was made from.
    VxRasterGetOffset(b, &x, &y);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 7);
    EXPECT_EQ(b->parent, top);
    EXPECT_EQ(b->width, 2);
    // A raster with storage of its own is never a window.
    VxRect any{0, 0, 1, 1};
    EXPECT_EQ(VxRasterSubRaster(top, a, &any), nullptr);
    EXPECT_EQ(top->parent, top);

    // A pixel read through a 1 x 1 window.
    VxImage *source = image32(16, 16, {});
    // image32 got an empty list and wrote no pixels, so they are cleared here before one is set at
    // column 5, row 7.
    std::memset(source->pixels, 0, size_t(source->stride * 16));
    VxRGBA c{10, 20, 30, 40};
    std::memcpy(source->pixels + 7 * source->stride + 4 * 5, &c, 4);
    ASSERT_EQ(VxRasterSetFromImage(top, source), top);
    VxUInt8 rgba[4] = {};
    ASSERT_EQ(VxRasterReadPixelRGBA(rgba, top, 5, 7), rgba);
    EXPECT_EQ(std::memcmp(rgba, &c, 4), 0);
    VxImageDestroy(source);

    // The windows refer to top as their parent, so they are destroyed before it.
    VxRasterDestroy(b);
    VxRasterDestroy(a);
    VxRasterDestroy(top);
}

TEST_F(Rasters, LevelsAndLocks)
{
    VxRaster *plain = VxRasterCreate(8, 8, 32, vxRASTERTYPETEXTURE);
    VxRaster *mipped = VxRasterCreate(8, 8, 32, vxRASTERTYPETEXTURE | vxRASTERFORMATMIPMAP);
    // With the level query refused, the plain raster still answers 1, so its count does not rest
    // on the device. The mipmapped one has to ask and reports -1.
    ObjDevice::refused = {vxSTANDARDRASTERGETMIPLEVELS};
    EXPECT_EQ(VxRasterGetNumLevels(plain), 1);
    EXPECT_EQ(VxRasterGetNumLevels(mipped), -1);
    ObjDevice::refused.clear();
    // 8 x 8 halves to 4, 2 and 1, which makes four levels.
    EXPECT_EQ(VxRasterGetNumLevels(mipped), 4);

    ObjDevice::log.clear();
    // The cast wraps 257 to 1, so level 1 is locked. While the lock is held the raster reports
    // that level's size, 8 / 2 = 4, and the unlock brings back 8.
    ASSERT_NE(VxRasterLock(mipped, VxUInt8(257), 2), nullptr);
    EXPECT_EQ(ObjDevice::log.front(), "lock 1 2");
    EXPECT_EQ(mipped->width, 4);
    VxRasterUnlock(mipped);
    EXPECT_EQ(mipped->width, 8);
    // A raster without mipmaps has level 0 only, so locking level 1 returns null.
    EXPECT_EQ(VxRasterLock(plain, 1, 2), nullptr);

    // The lock flags are set by hand, with no palette lock call before. Unlocking must clear both
    // the read and the write flag.
    plain->privateFlags |= vxRASTERPALETTELOCKEDREAD | vxRASTERPALETTELOCKEDWRITE;
    VxRasterUnlockPalette(plain);
    EXPECT_EQ(plain->privateFlags & 0x18, 0);
    VxRasterDestroy(plain);
    VxRasterDestroy(mipped);

    ObjDevice::refused = {vxSTANDARDRASTERCREATE};
    EXPECT_EQ(VxRasterCreate(8, 8, 32, 0), nullptr);
}

TEST_F(Rasters, ContextStack)
{
    // With nothing pushed there is still a current context, a base raster without storage. It is
    // not null, yet clearing it fails with an error.
    VxRaster *base = VxRasterGetCurrentContext();
    ASSERT_NE(base, nullptr);
    EXPECT_TRUE(base->cFlags & vxRASTERDONTALLOCATE);
    EXPECT_EQ(VxRasterClear(0), 0);
    VxError e = takeError();
    EXPECT_EQ(e.sourceId, 1);
    EXPECT_EQ(e.code, VX_ECORE_NOCONTEXTRASTER);
    EXPECT_EQ(VxRasterPopContext(), nullptr); // nothing pushed
    takeError();

    VxRaster *r = VxRasterCreate(4, 4, 32, vxRASTERTYPECAMERA);
    ObjDevice::log.clear();
    ASSERT_EQ(VxRasterPushContext(r), r);
    EXPECT_EQ(VxRasterGetCurrentContext(), r);
    EXPECT_EQ(VxRasterClear(0), 1);
    // Pop returns the raster it removes, not the one that becomes current, which is why the base
    // is checked separately.
    EXPECT_EQ(VxRasterPopContext(), r);
    EXPECT_EQ(VxRasterGetCurrentContext(), base);
    EXPECT_EQ(ObjDevice::log, (std::vector<std::string>{"context", "clear", "context base"}));

    // The same raster may be pushed repeatedly, and each push takes a place. Nine fit above the
    // base, and the tenth is refused without disturbing those below, as the nine pops show.
    for (int i = 0; i < 9; i++) {
        ASSERT_EQ(VxRasterPushContext(r), r) << i;
    }
    EXPECT_EQ(VxRasterPushContext(r), nullptr);
    EXPECT_EQ(takeError().code, VX_E_BADARG);
    for (int i = 0; i < 9; i++) {
        ASSERT_EQ(VxRasterPopContext(), r);
    }
    // When the device refuses the context, the push must leave the stack as it was, so the base is
    // still current.
    ObjDevice::refused = {vxSTANDARDSETRASTERCONTEXT};
    EXPECT_EQ(VxRasterPushContext(r), nullptr);
    EXPECT_EQ(VxRasterGetCurrentContext(), base);
    ObjDevice::refused.clear();
    VxRasterDestroy(r);
}

TEST_F(Rasters, GammaFlagTravelsBetweenImagesAndRasters)
{
    VxRaster *r = VxRasterCreate(2, 2, 32, vxRASTERTYPETEXTURE);
    VxImage *image = image32(2, 2, {{1, 2, 3, 4}});
    image->flags |= vxIMAGEGAMMACORRECTED;
    ASSERT_EQ(VxRasterSetFromImage(r, image), r);
    EXPECT_TRUE(r->privateFlags & vxRASTERGAMMACORRECTED);
    VxImage *back = image32(2, 2, {});
    ASSERT_EQ(VxImageSetFromRaster(back, r), back);
    EXPECT_TRUE(back->flags & vxIMAGEGAMMACORRECTED);
    // Only the first pixel was given a value in the source image, so only its four bytes are
    // compared.
    EXPECT_EQ(std::memcmp(back->pixels, image->pixels, 4), 0);
    VxImageDestroy(back);
    VxImageDestroy(image);
    VxRasterDestroy(r);
}

TEST_F(Images, LayoutCopyAndConversions)
{
    VxImage *four = VxImageCreate(5, 3, 4);
    ASSERT_EQ(VxImageAllocatePixels(four), four);
    // Depth 4 stores a byte per index, so a row of 5 is padded to a multiple of 4, giving 8. Three
    // rows take 24 bytes and the palette follows directly after them.
    EXPECT_EQ(four->stride, 8);
    EXPECT_EQ(four->palette, four->pixels + 24);
    for (int i = 0; i < 16; i++) {
        VxRGBA c{VxUInt8(i), VxUInt8(2 * i), VxUInt8(3 * i), 255};
        std::memcpy(four->palette + 4 * i, &c, 4);
    }
    // The padding bytes are filled as well, so the value at column x, row y is (8 * y + x) % 16.
    for (int i = 0; i < 24; i++) {
        four->pixels[i] = VxUInt8(i % 16);
    }
    four->flags |= vxIMAGEGAMMACORRECTED;

    VxImage *wide = VxImageCreate(5, 3, 32);
    VxImageAllocatePixels(wide);
    ASSERT_EQ(VxImageCopy(wide, four), wide);
    EXPECT_TRUE(wide->flags & vxIMAGEGAMMACORRECTED);
    EXPECT_EQ(pixelAt(wide, 2, 1)[1], 2 * 10); // index 10 at row 1, column 2

    // Going from 4 to 8 bits keeps the indices as they are, so the pixel reads 10 and not a
    // colour. The reverse is refused, since an 8-bit index may not fit in 16 entries.
    VxImage *eight = VxImageCreate(5, 3, 8);
    VxImageAllocatePixels(eight);
    ASSERT_EQ(VxImageCopy(eight, four), eight);
    EXPECT_EQ(*pixelAt(eight, 2, 1), 10);
    EXPECT_EQ(VxImageCopy(four, eight), nullptr);
    EXPECT_EQ(takeError().code, VX_E_DEPTHCONVERT);

    // Resize keeps the top-left corner and the palette.
    eight->palette[4 * 3 + 2] = 9;
    // The stride shrinks from 8 to 4, so rows have to move. The pixel at (1, 1) came from old
    // offset 8 + 1 = 9, which is also its value.
    ASSERT_EQ(VxImageResize(eight, 2, 2), eight);
    EXPECT_EQ(eight->stride, 4);
    EXPECT_EQ(*pixelAt(eight, 1, 1), 9);
    EXPECT_EQ(eight->palette[4 * 3 + 2], 9);
    // Enlarging keeps the corner and clears what it adds, to the right and
    // below (a texture padded this way feeds its mipmaps from it).
    std::memset(eight->pixels, 7, size_t(eight->stride * eight->height));
    // The fill above covered all 4 bytes of each row, two of them padding. Columns 2 and 3 must
    // now read 0, so a resize that copied whole old strides instead of the old width would fail
    // here.
    ASSERT_EQ(VxImageResize(eight, 6, 3), eight);
    for (VxInt32 y = 0; y < 3; y++) {
        for (VxInt32 x = 0; x < 6; x++) {
            EXPECT_EQ(*pixelAt(eight, x, y), x < 2 && y < 2 ? 7 : 0) << x << "," << y;
        }
    }

    VxImageDestroy(eight);
    VxImageDestroy(wide);
    VxImageDestroy(four);
}

TEST_F(Images, MasksTakeBrightnessAsAlpha)
{
    VxImage *image = VxImageCreate(2, 1, 8);
    VxImageAllocatePixels(image);
    std::memset(image->palette, 0, 1024);
    image->palette[4 * 1 + 0] = 200;
    image->pixels[0] = 1;
    image->pixels[1] = 0;
    // The mask's alpha becomes the largest of the three colour channels: 90 for the first pixel,
    // where an average would give 43, and 255 for the pure blue one.
    VxImage *mask = image32(2, 1, {{10, 90, 30, 0}, {0, 0, 255, 0}});
    VxImageMakeMask(mask);
    EXPECT_EQ(pixelAt(mask, 0, 0)[3], 90);
    // A palette image cannot hold alpha per pixel, so applying the mask turns it into a 32-bit
    // image in place. Pixel 0 looks up entry 1 for red 200 and takes alpha 90 from the mask.
    ASSERT_EQ(VxImageApplyMask(image, mask), image);
    EXPECT_EQ(image->depth, 32);
    EXPECT_EQ(image->palette, nullptr);
    EXPECT_EQ(pixelAt(image, 0, 0)[0], 200);
    EXPECT_EQ(pixelAt(image, 0, 0)[3], 90);
    EXPECT_EQ(pixelAt(image, 1, 0)[3], 255);

    VxImage *small = image32(1, 1, {});
    // The mask must match the image in size, and 1 x 1 against 2 x 1 is refused.
    EXPECT_EQ(VxImageApplyMask(image, small), nullptr);
    EXPECT_EQ(takeError().code, VX_E_IMAGESIZE);
    VxImageDestroy(small);
    VxImageDestroy(mask);
    VxImageDestroy(image);
}

TEST_F(Images, GammaTables)
{
    // At gamma 1 the correction must change no value. Alpha is not a colour and stays as it is at
    // every gamma.
    VxImageSetGamma(1.0f);
    for (int i = 0; i < 256; i++) {
        VxRGBA c{VxUInt8(i), VxUInt8(i), VxUInt8(i), 7};
        VxRGBAGammaCorrect(&c);
        ASSERT_EQ(c.red, i);
        ASSERT_EQ(c.alpha, 7);
    }
    VxImageSetGamma(2.2f);
    VxRGBA c{128, 0, 255, 128};
    VxRGBAGammaCorrect(&c);
    // 255 * (128 / 255)^(1 / 2.2) is about 186.4, stored as 186. The ends 0 and 255 stay fixed.
    EXPECT_EQ(c.red, 186);
    EXPECT_EQ(c.green, 0);
    EXPECT_EQ(c.blue, 255);
    EXPECT_EQ(c.alpha, 128);
    VxRGBA back;
    VxImageGammaUncorrectEntries(&back, &c, 1);
    // Both directions round to whole bytes, so the way back may be off by one.
    EXPECT_NEAR(back.red, 128, 1);

    VxImage *bare = VxImageCreate(1, 1, 8);
    EXPECT_EQ(VxImageGammaCorrect(bare), nullptr);
    EXPECT_EQ(takeError().code, VX_E_BADARG);
    // The image still has no pixels, yet the error is now about the depth, so the depth is judged
    // before the missing pixels.
    bare->depth = 16;
    EXPECT_EQ(VxImageGammaCorrect(bare), nullptr);
    EXPECT_EQ(takeError().code, VX_E_IMAGEDEPTH);
    VxImageDestroy(bare);
}

// A reader that always fails. If it stayed registered, the read of x.tst below would return null.
VxImage *otherReader(const char *) { return nullptr; }

TEST_F(Images, FileFormatsAndThePathWalk)
{
    // Extensions that differ only in case share an entry. The second call replaces the reader, and
    // the third, with a null reader, leaves it in place.
    ASSERT_TRUE(VxImageRegisterFileFormat("TST", otherReader, nullptr));
    ASSERT_TRUE(VxImageRegisterFileFormat("tst", fakeRead, nullptr));
    ASSERT_TRUE(VxImageRegisterFileFormat("Tst", nullptr, nullptr));
    // The file exists under b/ only, so the walk has to pass a/ first. The reader is called once,
    // for the name that exists.
    fakeFiles["b/x.tst"] = solidFile(1, 1, {1, 2, 3, 4});
    ASSERT_NE(VxImageSetPath("a/;b/"), nullptr);

    VxImage *image = VxImageRead("x.tst");
    ASSERT_NE(image, nullptr); // one entry, whose reader is the last non-null one
    EXPECT_EQ(image->pixels[2], 3);
    VxImageDestroy(image);
    EXPECT_EQ(fakeReads, std::vector<std::string>{"b/x.tst"});

    // An empty list means the name is turned down before any file is looked for. A drive letter or
    // a leading backslash bypasses the path, while "host:" is too long for a drive and is searched
    // for like a relative name. In "dir.d/x" the dot belongs to the directory, so there is no
    // extension.
    struct Case {
        const char *name;
        std::vector<std::string> tried; // names whose existence was asked
    } cases[] = {
        {"x.TST", {"a/x.TST", "b/x.TST"}},
        {"c:\\x.tst", {"c:\\x.tst"}},
        {"\\x.tst", {"\\x.tst"}},
        {"host:x.tst", {"a/host:x.tst", "b/host:x.tst"}},
        {"dir.d/x", {}},
        {"x.Tst", {}}, // mixed case matches neither form
    };
    // Static because the lambda becomes a plain function pointer and so cannot capture a local
    // variable.
    static std::vector<std::string> asked;
    ourGlobals.fileInterface.exists = [](const char *n) -> VxBool {
        asked.push_back(n);
        // Answering no each time forces the walk through every path entry.
        return 0;
    };
    for (const Case &c : cases) {
        asked.clear();
        EXPECT_EQ(VxImageRead(c.name), nullptr) << c.name;
        EXPECT_EQ(asked, c.tried) << c.name;
    }
    // The type search below needs the fake files to be visible again.
    ourGlobals.fileInterface.exists = fakeExists;

    fakeFiles["a/y.TST"] = solidFile(1, 1, {});
    // The result is the extension with its dot, in the case in which the file was found.
    const char *type = VxImageFindFileType("y");
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type, ".TST");
    EXPECT_EQ(VxImageFindFileType("z"), nullptr);
    EXPECT_STREQ(VxImageGetPath(), "a/;b/");
    // A path of 600 characters must come back whole, not cut to a fixed buffer.
    std::string longPath(600, 'p');
    ASSERT_NE(VxImageSetPath(longPath.c_str()), nullptr);
    EXPECT_EQ(std::string(VxImageGetPath()), longPath);
}

TEST_F(Images, ImageChunkRoundTripAndStrideChange)
{
    VxImage *image = VxImageCreate(3, 2, 8);
    VxImageAllocatePixels(image);
    for (int i = 0; i < 8; i++) {
        image->pixels[i] = VxUInt8(0x10 + i);
    }
    for (int i = 0; i < 1024; i++) {
        image->palette[i] = VxUInt8(i);
    }
    // 28 is a 12-byte chunk header plus 16 bytes for width, height, depth and stride. Then come
    // two rows of stride 4 and 256 palette entries of 4 bytes. The size leaves out the image
    // chunk's own header, which adds 12 to the bytes written.
    EXPECT_EQ(VxImageStreamGetSize(image), 28u + 8u + 1024u);
    auto bytes = written([&](VxStream *s) { ASSERT_EQ(VxImageStreamWrite(image, s), image); });
    ASSERT_EQ(bytes.size(), 12u + 28u + 8u + 1024u);
    const VxUInt8 head[] = {24, 0,  0, 0, 0x24, 0x04, 0,    0, 0xFF, 0xFF, 0,    0x14, 1,    0,   0,
                            0,  16, 0, 0, 0,    0xFF, 0xFF, 0, 0x14, 3,    0,    0,    0,    2,   0,
                            0,  0,  8, 0, 0,    0,    4,    0, 0,    0,    0x10, 0x11, 0x12, 0x13};
    EXPECT_EQ(std::memcmp(bytes.data(), head, sizeof(head)), 0);

    // Reading starts after the image chunk's header, so those 12 bytes are dropped. In the payload
    // width is at offset 12, height at 16, depth at 20 and stride at 24.
    std::vector<VxUInt8> payload(bytes.begin() + 12, bytes.end());
    VxStream *s = openBytes(payload);
    VxImage *back = VxImageStreamRead(s);
    VxStreamClose(s, nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::memcmp(back->pixels, image->pixels, 8), 0);
    EXPECT_EQ(std::memcmp(back->palette, image->palette, 1024), 0);
    VxImageDestroy(back);

    // A wider stored stride: each row's first bytes are kept.
    std::vector<VxUInt8> wider(payload.begin(), payload.begin() + 28);
    wider[24] = 8; // stride 8
    for (int i = 0; i < 16; i++) {
        wider.push_back(VxUInt8(0x40 + i));
    }
    wider.insert(wider.end(), payload.end() - 1024, payload.end());
    s = openBytes(wider);
    back = VxImageStreamRead(s);
    VxStreamClose(s, nullptr);
    ASSERT_NE(back, nullptr);
    // The image keeps its own stride of 4. From each stored row of 8 it takes the first 4 bytes,
    // so row 1 begins at 0x48. The palette check shows that the skipped bytes were consumed too.
    EXPECT_EQ(back->stride, 4);
    const VxUInt8 rows[] = {0x40, 0x41, 0x42, 0x43, 0x48, 0x49, 0x4A, 0x4B};
    EXPECT_EQ(std::memcmp(back->pixels, rows, 8), 0);
    EXPECT_EQ(back->palette[5], 5);
    VxImageDestroy(back);

    // Every truncation ends in null.
    for (size_t n = 0; n < payload.size(); n += (n < 64 ? 1 : 97)) {
        // Every length up to 63 is tried, which cuts through the header, the fields, the pixels
        // ending at 36 and the start of the palette. Beyond that, steps of 97 sample the rest.
        std::vector<VxUInt8> cut(payload.begin(), payload.begin() + long(n));
        s = openBytes(cut);
        EXPECT_EQ(VxImageStreamRead(s), nullptr) << n;
        VxStreamClose(s, nullptr);
        takeError();
    }
    // Counts the data does not back: refused before anything is allocated
    // from them.
    struct Bad {
        const char *name;
        VxInt32 width, height, stride;
    } bad[] = {
        {"rows beyond the data", 3, 100000000, 4},
        {"width beyond any stride", 0x7FFFFFFF, 2, 4},
        {"stride near 2^31", 3, 2, 0x7FFFFFFC},
        {"stored rows too short for the pixels", 300000000, 2, 4},
    };
    // The first case claims 400,000,000 bytes of rows from a payload of 1060. The second width,
    // rounded up to a multiple of 4, is 2^31 and overflows; in the third, stride times height
    // does.
    for (const Bad &c : bad) {
        std::vector<VxUInt8> changed = payload;
        std::memcpy(changed.data() + 12, &c.width, 4);
        std::memcpy(changed.data() + 16, &c.height, 4);
        std::memcpy(changed.data() + 24, &c.stride, 4);
        // Reset for each case, so an earlier allocation cannot count against this one.
        MemoryCounter::largest = 0;
        s = openBytes(changed);
        EXPECT_EQ(VxImageStreamRead(s), nullptr) << c.name;
        VxStreamClose(s, nullptr);
        // 0x20000 is 131072 bytes, ample for this small payload but far below what the changed
        // counts ask for.
        EXPECT_LT(MemoryCounter::largest, 0x20000u) << c.name;
        EXPECT_NE(takeError().code, VX_E_NOERROR) << c.name;
    }
    // A width whose stride overflows has no pixels.
    VxImage *wide = VxImageCreate(0x7FFFFFFF, 1, 32);
    // Creating the image only records its size. The stride, about 4 * 2^31, is first needed here.
    EXPECT_EQ(VxImageAllocatePixels(wide), nullptr);
    EXPECT_EQ(takeError().code, VX_E_IMAGESIZE);
    // At 8 bits the width itself fits, but rounding it up to a multiple of 4 gives 2^31, one more
    // than a signed 32-bit value holds.
    EXPECT_EQ(VxImageResize(image, 0x7FFFFFFF, 1), nullptr);
    EXPECT_EQ(takeError().code, VX_E_IMAGESIZE);
    VxImageDestroy(wide);

    // A depth no image has.
    payload[12 + 8] = 16;
    s = openBytes(payload);
    EXPECT_EQ(VxImageStreamRead(s), nullptr);
    VxStreamClose(s, nullptr);
    EXPECT_EQ(takeError().code, VX_E_IMAGEDEPTH);
    VxImageDestroy(image);
}

// Rows of no bytes: an image without width may have rows, but its stored
// rows hold no data, so their count (up to 2^31) is backed by nothing and
// must cost nothing. Such an image still reads when its palette is there;
// without it the read is refused at once. Each case is read many times: a
// reader that stepped through the rows would spend seconds on every read
// and run the test past its time limit.
TEST_F(Images, RowsWithoutWidthCostNothingToRead)
{
    struct Case {
        const char *name;
        VxInt32 width, height, depth, stride;
        bool palette;
        bool reads;
    } cases[] = {
        {"empty", 0, 0, 8, 0, true, true},
        {"rows without width", 0, 5, 8, 0, true, true},
        {"2^31 rows without width", 0, 0x7FFFFFFF, 8, 0, true, true},
        {"2^31 rows without width or palette", 0, 0x7FFFFFFF, 8, 0, false, false},
        {"2^31 rows of 32 bits without width", 0, 0x7FFFFFFF, 32, 0, false, true},
        {"a stored stride without width", 0, 2, 4, 4, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VxImageChunkInfo info{c.width, c.height, c.depth, c.stride};
        std::vector<VxUInt8> payload(12 + sizeof(info));
        VxChunkHeader head{vxID_STRUCT, VxUInt32(sizeof(info)), 0x1400FFFFu};
        std::memcpy(payload.data(), &head, 12);
        std::memcpy(payload.data() + 12, &info, sizeof(info));
        // Adds the stored rows, which is nothing except in the last case, where 4 * 2 = 8 bytes
        // are present although the width is 0.
        payload.resize(payload.size() + size_t(c.stride) * size_t(c.height), 0x5A);
        if (c.palette) {
            // Four bytes for each of 2^depth entries: 64 at depth 4 and 1024 at depth 8.
            payload.resize(payload.size() + (4u << c.depth), 0x33);
        }
        VxImage *image = nullptr;
        for (int i = 0; i < 16; i++) {
            // Frees the image of the previous round, so that only the last one is left for the
            // checks.
            if (image != nullptr) {
                VxImageDestroy(image);
            }
            VxStream *s = openBytes(payload);
            image = VxImageStreamRead(s);
            VxStreamClose(s, nullptr);
        }
        EXPECT_EQ(image != nullptr, c.reads);
        if (image == nullptr) {
            EXPECT_NE(takeError().code, VX_E_NOERROR);
            continue;
        }
        EXPECT_EQ(image->width, 0);
        EXPECT_EQ(image->height, c.height);
        EXPECT_EQ(image->stride, 0);
        if (c.depth <= 8) {
            // The stored rows hold 0x5A, so 0x33 here proves that they were skipped and not taken
            // for the palette.
            EXPECT_EQ(image->palette[0], 0x33);
        }
        VxImageDestroy(image);
    }
}

} // namespace

} // namespace image_test
