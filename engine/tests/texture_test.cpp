/*
 * Checks how textures are found, named, read, masked and given mip levels. A test puts file
 * contents in fakeFiles, reads them by name through the registered "tst" format, and then looks at
 * the resulting raster's bytes or at the log of the object device. Static switches on that device,
 * together with global gamma and mipmapping settings, decide what raster a read produces, so a
 * test sets them before the read. A read looks in the dictionaries first, so a name still held
 * there is not loaded again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "objdevice.h"
#include "vximage.h"
#include "vxraster.h"
#include "vxtexture.h"

using namespace vxtest;

namespace texture_test {
namespace {

class Textures : public ObjTest {
protected:
    // The base brings the engine up first, and only then can the format be registered. Its
    // extension is what lets a texture read as "wall" come from the file "wall.tst".
    void SetUp() override
    {
        ObjTest::SetUp();
        ASSERT_TRUE(VxImageRegisterFileFormat("tst", fakeRead, nullptr));
    }
};

// The texture starts with one reference. The tests give it to a dictionary, which releases that
// reference when it is destroyed, so they don't destroy it themselves.
VxTexture *named(const char *name)
{
    VxTexture *t = VxTextureCreate(VxRasterCreate(2, 2, 32, vxRASTERTYPETEXTURE));
    VxTextureSetName(t, name);
    return t;
}

TEST_F(Textures, DictionaryLookupFoldsLetterCase)
{
    VxTexDictionary *dict = VxTexDictionaryGetCurrent();
    ASSERT_NE(dict, nullptr);
    VxTexture *t = named("Brick_Wall2");
    VxTexDictionaryAddTexture(dict, t);
    // Only case may differ: a name one character shorter or longer, or with '-' in place of '_',
    // has to miss.
    struct Case {
        const char *name;
        bool found;
    } cases[] = {
        {"Brick_Wall2", true}, {"BRICK_WALL2", true},   {"brick_wall2", true},
        {"BRICK_WALL", false}, {"BRICK_WALL22", false}, {"BRICK-WALL2", false},
        {"", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(VxTexDictionaryFindNamedTexture(dict, c.name) == t, c.found) << c.name;
    }
    // Its name equals the older one's once case is folded. Both stay in the dictionary and the
    // later addition is the one found.
    VxTexture *newer = named("brick_wall2");
    VxTexDictionaryAddTexture(dict, newer);
    EXPECT_EQ(VxTexDictionaryFindNamedTexture(dict, "BRICK_WALL2"), newer);
}

TEST_F(Textures, ReadingFindsBeforeItReads)
{
    fakeFiles["wall.tst"] = solidFile(4, 4, {9, 9, 9, 255});
    VxTexture *first = VxTextureRead("wall", nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->name, "wall");
    EXPECT_EQ(first->filterAddressing, 0x1101u);
    EXPECT_EQ(first->dict, VxTexDictionaryGetCurrent());
    // Found under its folded name, so no second texture is made: the same pointer comes back with
    // a second reference.
    VxTexture *second = VxTextureRead("WALL", nullptr);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->refCount, 2);
    // Gives up one of the two references, so the texture stays alive and in its dictionary.
    VxTextureDestroy(first);
    EXPECT_EQ(VxTexDictionaryFindNamedTexture(VxTexDictionaryGetCurrent(), "wall"), first);

    EXPECT_EQ(VxTextureRead("missing", nullptr), nullptr);
    VxError e = takeError();
    EXPECT_EQ(e.sourceId, 1);
    EXPECT_EQ(e.code, VX_ECORE_TEXTURENOTFOUND);
}

TEST_F(Textures, WithoutACurrentDictionaryEveryDictionaryIsSearched)
{
    VxTexDictionary *older = VxTexDictionaryGetCurrent();
    VxTexDictionary *newer = VxTexDictionaryCreate();
    VxTexture *a = named("same");
    VxTexture *b = named("same");
    VxTexDictionaryAddTexture(older, a);
    VxTexDictionaryAddTexture(newer, b);
    EXPECT_EQ(VxTexDictionaryGetCurrent(), older);
    // With no current dictionary the default search goes through the dictionaries from the newest
    // back, so it meets b before a.
    VxTexDictionarySetCurrent(nullptr);
    EXPECT_EQ(_vxTextureDefaultFind("SAME", nullptr), b);

    fakeFiles["loose.tst"] = solidFile(2, 2, {});
    VxTexture *loose = VxTextureRead("loose", nullptr);
    ASSERT_NE(loose, nullptr);
    // With no dictionary current, the texture that was read belongs to none, and the test has to
    // destroy it.
    EXPECT_EQ(loose->dict, nullptr);
    VxTextureDestroy(loose);

    std::vector<VxTexDictionary *> order;
    VxTexDictionaryForAllDictionaries(
        [](VxTexDictionary *d, void *data) {
            static_cast<std::vector<VxTexDictionary *> *>(data)->push_back(d);
            return d;
        },
        &order);
    EXPECT_EQ(order, (std::vector<VxTexDictionary *>{newer, older}));

    // A texture that outlives its dictionary no longer names it.
    b->refCount++;
    // Made current so that destroying it also shows the current dictionary going back to null. The
    // extra reference taken just before lets b survive with a count of 1.
    VxTexDictionarySetCurrent(newer);
    VxTexDictionaryDestroy(newer);
    EXPECT_EQ(VxTexDictionaryGetCurrent(), nullptr);
    EXPECT_EQ(b->dict, nullptr);
    EXPECT_EQ(b->refCount, 1);
    VxTextureDestroy(b);
}

// A name of 40 is stored as 31 characters and a terminator, and the cut is reported as an error
// although the name is set. A mask name that fits reports nothing.
TEST_F(Textures, NamesAreCutAt31Characters)
{
    VxTexture *t = VxTextureCreate(nullptr);
    std::string forty(40, 'n');
    VxTextureSetName(t, forty.c_str());
    EXPECT_EQ(std::string(t->name), std::string(31, 'n'));
    EXPECT_EQ(takeError().code, VX_E_NAMETRUNC);
    VxTextureSetMaskName(t, "m");
    EXPECT_STREQ(t->mask, "m");
    EXPECT_TRUE(noError(takeError()));
    VxTextureDestroy(t);

    // The level's suffix is an 'm' and one hexadecimal digit, so 10 gives "ma" and 15 gives "mf".
    // Level 0 keeps the plain name, and 16 no longer fits in one digit and adds nothing. An empty
    // mask name stays empty.
    char name[40] = "base", mask[40] = "";
    struct Case {
        VxUInt8 level;
        const char *suffix;
    } cases[] = {{0, ""}, {1, "m1"}, {10, "ma"}, {15, "mf"}, {16, ""}};
    for (const Case &c : cases) {
        // Put back for each row, because the suffix is written into the buffer itself.
        std::strcpy(name, "base");
        EXPECT_TRUE(_vxTextureDefaultMipmapName(name, mask, c.level, 0));
        EXPECT_EQ(std::string(name), std::string("base") + c.suffix) << int(c.level);
        EXPECT_STREQ(mask, "");
    }
}

// A 24 x 24 8-bit file into a 32 x 32 8-bit raster.
TEST_F(Textures, ResampledPalettisedRead)
{
    // Red runs from 0 to 200 in steps of 40 while green falls from 255 to 55, so their sum is 255
    // in every entry. Blending two entries keeps that sum, and the range of 200 to 300 below
    // leaves room for the reduction to a palette.
    std::vector<VxRGBA> colours;
    for (int i = 0; i < 6; i++) {
        colours.push_back({VxUInt8(40 * i), VxUInt8(255 - 40 * i), 128, 255});
    }
    fakeFiles["pal.tst"] = indexedFile(24, 24, 8, colours);
    // The device wants 32 x 32 where the file has 24 x 24, which forces the resampling.
    ObjDevice::wantWidth = ObjDevice::wantHeight = 32;
    // Gamma 1 leaves the colours as they are; otherwise the sums checked below would shift.
    VxImageSetGamma(1.0f);
    VxTexture *t = VxTextureRead("pal", nullptr);
    ASSERT_NE(t, nullptr);
    VxRaster *r = t->raster;
    EXPECT_EQ(r->width, 32);
    EXPECT_EQ(r->depth, 8);
    EXPECT_TRUE(r->cFormat & 0x20);
    EXPECT_NE(std::find(ObjDevice::log.begin(), ObjDevice::log.end(), "write 32x32"),
              ObjDevice::log.end());
    // Every written index names a palette colour near an input colour.
    VxImage *check = VxImageCreate(32, 32, 32);
    VxImageAllocatePixels(check);
    ASSERT_EQ(VxImageSetFromRaster(check, r), check);
    for (int i = 0; i < 32 * 32; i++) {
        const VxUInt8 *c = check->pixels + 4 * i;
        EXPECT_EQ(c[3], 255) << i;
        EXPECT_GE(c[0] + c[1], 200) << i; // red + green of the inputs stays near 255
        EXPECT_LE(c[0] + c[1], 300) << i;
    }
    VxImageDestroy(check);
}

// Writes square levels that halve from 8: four levels give 8, 4, 2 and 1. Names follow the level
// suffix, such as "tree" and "treem1"; the decimal number agrees with the hexadecimal digit up to
// level 9.
void levelFiles(const char *base, VxInt32 levels, const std::vector<VxRGBA> &palette)
{
    for (VxInt32 i = 0; i < levels; i++) {
        std::string name = std::string(base) + (i == 0 ? "" : "m" + std::to_string(i)) + ".tst";
        fakeFiles[name] = indexedFile(8 >> i, 8 >> i, 8, palette);
    }
}

TEST_F(Textures, MipLevelsFromFilesShareTheirPalette)
{
    std::vector<VxRGBA> palette = {{128, 0, 0, 255}, {0, 128, 0, 255}};
    levelFiles("tree", 4, palette);
    levelFiles("treemask", 4, {{255, 255, 255, 0}, {0, 0, 0, 0}});
    VxTextureSetMipmapping(1);
    VxTexture *t = VxTextureRead("tree", "treemask");
    ASSERT_NE(t, nullptr) << takeError().code;
    // Each level reads its image and then that level's mask before going on to the next level.
    std::vector<std::string> wantReads = {"tree.tst",       "treemask.tst",  "treem1.tst",
                                          "treemaskm1.tst", "treem2.tst",    "treemaskm2.tst",
                                          "treem3.tst",     "treemaskm3.tst"};
    EXPECT_EQ(fakeReads, wantReads);
    EXPECT_STREQ(t->mask, "treemask");
    VxTextureSetMipmapping(0);
    // Has to go before the second read: while it is in the dictionary, asking for "tree" would
    // return this masked texture instead of loading the files again.
    VxTextureDestroy(t);

    // Without a mask the levels keep their palette: it is copied, and
    // gamma-corrected once (device gamma 2.2 maps 128 to 186).
    fakeReads.clear();
    VxTextureSetMipmapping(1);
    VxTexture *plain = VxTextureRead("tree", "");
    VxTextureSetMipmapping(0);
    ASSERT_NE(plain, nullptr);
    VxRaster *r = plain->raster;
    ASSERT_TRUE(r->cFormat & 0x20);
    // The palette follows the indices of all four levels, 64 + 16 + 4 + 1 = 85 bytes in. An entry
    // takes four bytes, so byte 0 is the red of entry 0 and byte 5 the green of entry 1, both 128
    // in the files.
    const VxUInt8 *rasterPalette = r->originalPixels + (64 + 16 + 4 + 1);
    EXPECT_EQ(rasterPalette[0], 186);
    EXPECT_EQ(rasterPalette[5], 186);
    // Level 3 (1 x 1) holds index 0.
    EXPECT_EQ(r->originalPixels[84], 0);
}

TEST_F(Textures, AMissingLevelFailsTheWholeRead)
{
    levelFiles("rock", 4, {{1, 2, 3, 255}});
    // Levels 0 and 1 are present, so the read has already loaded images when it fails at level 2.
    // The unchanged live count shows that it lets go of them.
    fakeFiles.erase("rockm2.tst");
    VxTextureSetMipmapping(1);
    long live = MemoryCounter::live();
    EXPECT_EQ(VxTextureRead("rock", nullptr), nullptr);
    EXPECT_EQ(MemoryCounter::live(), live);
    VxTextureSetMipmapping(0);
    takeError();
}

TEST_F(Textures, GeneratedLevelsAreGammaCorrectedOnce)
{
    fakeFiles["sky.tst"] = solidFile(8, 8, {128, 64, 0, 255});
    // Keeps the raster in direct colour, so the checks can read channel values instead of palette
    // indices.
    ObjDevice::palettiseTextures = false;
    VxTextureSetMipmapModes(1);
    // Cleared so that the count of "generate" entries covers this read alone.
    ObjDevice::log.clear();
    VxTexture *t = VxTextureRead("sky", nullptr);
    VxTextureSetMipmapModes(0);
    ASSERT_NE(t, nullptr);
    VxRaster *r = t->raster;
    EXPECT_EQ(r->cFormat & 0x90, 0x90);
    // Gamma 2.2 turns 128 into 186; a second pass would give about 221. The check at both ends of
    // the chain therefore catches levels generated from corrected pixels and then corrected again.
    EXPECT_EQ(std::count(ObjDevice::log.begin(), ObjDevice::log.end(), "generate"), 1);
    // Level 0 and level 3 (the 1 x 1) both carry the corrected colour once.
    EXPECT_EQ(r->originalPixels[0], 186);
    // Levels 0 to 2 hold 64 + 16 + 4 pixels of four bytes, so the last level starts at byte 336.
    const size_t level3 = 4 * (64 + 16 + 4);
    EXPECT_EQ(r->originalPixels[level3], 186);
    EXPECT_EQ(r->originalPixels[level3 + 3], 255);
}

TEST_F(Textures, GenerationFromAPalettisedImageKeepsTheCallersImage)
{
    VxRaster *r =
        VxRasterCreate(4, 4, 8, vxRASTERTYPETEXTURE | vxRASTERFORMATPAL8 | vxRASTERFORMATMIPMAP);
    VxImage *image = VxImageCreate(4, 4, 8);
    VxImageAllocatePixels(image);
    // Every pixel uses entry 1, whose red is byte 4 and whose alpha is byte 7 of the palette. Any
    // average of these pixels has to give the same colour again.
    std::memset(image->pixels, 1, 16);
    std::memset(image->palette, 0, 1024);
    image->palette[4] = 100;
    image->palette[7] = 255;
    VxImageSetGamma(1.0f);
    ASSERT_EQ(_vxTextureDefaultGenerateMipmaps(r, image), r);
    EXPECT_EQ(image->palette[4], 100); // the caller's image is untouched
    // Three levels take 16 + 4 + 1 = 21 index bytes, with the palette right after them.
    const VxUInt8 *pal = r->originalPixels + 16 + 4 + 1;
    // The index is read back rather than assumed to be 1, because generation may number its
    // palette differently; the colour behind it is what has to match.
    const VxUInt8 index = r->originalPixels[20]; // level 2
    EXPECT_EQ(pal[4 * index], 100);
    EXPECT_EQ(pal[4 * index + 3], 255);
    VxImageDestroy(image);
    VxRasterDestroy(r);
}

} // namespace

namespace {

TEST_F(Textures, RastersReadFromImageFiles)
{
    fakeFiles["r.tst"] = solidFile(3, 3, {60, 70, 80, 255});
    fakeFiles["m.tst"] = solidFile(3, 3, {0, 90, 10, 0});
    ObjDevice::wantWidth = ObjDevice::wantHeight = 4;
    VxRaster *r = VxRasterRead("r.tst");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->width, 4);
    // Pixel 5 is the second pixel of the second row in the 4-wide raster, and the 1 picks its
    // green byte.
    EXPECT_EQ(r->originalPixels[4 * 5 + 1], 70); // resampled, not gamma-corrected here
    VxRasterDestroy(r);

    VxRaster *masked = VxRasterReadMaskedRaster("r.tst", "m.tst");
    ASSERT_NE(masked, nullptr);
    // The masked read keeps the files' 3 x 3 although the device still asks for 4 x 4.
    EXPECT_EQ(masked->width, 3);
    // The alpha comes from the mask's strongest channel: 90, not the mean of its three colours
    // (33) and not its own alpha of 0.
    EXPECT_EQ(masked->originalPixels[3], 90); // the mask's brightness
    VxRasterDestroy(masked);
    EXPECT_EQ(VxRasterReadMaskedRaster("r.tst", "absent.tst"), nullptr);

    // The two device functions are refused in turn, so each failure path of the read is taken on
    // its own.
    ObjDevice::refused = {vxSTANDARDIMAGEFINDRASTERFORMAT};
    EXPECT_EQ(VxRasterRead("r.tst"), nullptr);
    ObjDevice::refused = {vxSTANDARDRASTERCREATE};
    EXPECT_EQ(VxRasterRead("r.tst"), nullptr);
    // Cleared first, so that the last null is due to the absent file and not to the device.
    ObjDevice::refused.clear();
    EXPECT_EQ(VxRasterRead("absent.tst"), nullptr);
}

} // namespace

} // namespace texture_test
