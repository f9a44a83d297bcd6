// 2D strings: text buffers in the font's character width, font lookup by
// name, drawing through the font and the text fields of the string body.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "twodtestsupport.h"
#include "vxtexture.h"

using namespace twodtest;

namespace twod_string_test {
namespace {

struct Shown {
    std::vector<VxUInt8> text;
    VxV2d anchor;
    VxReal height;
    Vt2dBrush *brush;
};
// Global because the render hook is a plain function pointer with no user data; SetUp clears it so
// calls from one test can't show up in the next.
std::vector<Shown> shown;

Vt2dFont *recordShow(Vt2dFont *font, const void *string, VxV2d *anchor, Vt2dBrush *brush,
                     VxReal height)
{
    const auto *s = static_cast<const VxUInt8 *>(string);
    shown.push_back({std::vector<VxUInt8>(s, s + std::strlen(reinterpret_cast<const char *>(s))),
                     *anchor, height, brush});
    return font;
}

Vt2dFont *noFonts(const char *) { return nullptr; }

class Strings : public TwoDTest {
protected:
    // Holds the strings by value, while make() hands out pointers into it. Growth would move them,
    // so a test that keeps such a pointer reserves room first.
    std::vector<Vt2dStringData> made;

    void SetUp() override
    {
        TwoDTest::SetUp();
        shown.clear();
        Vt2dFontSetReadCallback(noFonts);
        for (const char *name : {"narrow", "wide"}) {
            Vt2dFont *font = _vt2dFontCreate();
            font->render = recordShow;
            // Only the wide font carries the 16-bit flag, and the string code measures and ends
            // its text in the unit size of its font.
            if (std::strcmp(name, "wide") == 0) {
                font->flags |= vt2dFONTFLAG_UNICODE;
            }
            _vt2dFontDictionaryAdd(name, font);
        }
    }
    void TearDown() override
    {
        for (Vt2dStringData &s : made) {
            _vt2dStringDestroyData(&s);
        }
        TwoDTest::TearDown();
    }
    // Returns the entry even when init reports 0: the string then still owns a brush, and staying
    // in the list gets it destroyed in TearDown.
    Vt2dStringData *make(const void *text, const char *font, VxUInt32 *flags, VxBool *result)
    {
        made.push_back({});
        *result = _vt2dStringInit(&made.back(), text, font, flags);
        return &made.back();
    }
    std::vector<VxUInt8> write(const Vt2dStringData *s)
    {
        VxMemory mem{nullptr, 0};
        VxStream *st = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMWRITE, &mem);
        EXPECT_NE(_vt2dStringTextStreamWrite(s, st), nullptr);
        VxMemory out{nullptr, 0};
        // Closing the write stream hands the finished block and its length to out. The block is
        // then the caller's, so it is copied into the vector and released with _vxFree.
        VxStreamClose(st, &out);
        std::vector<VxUInt8> bytes(out.base, out.base + out.byteLength);
        _vxFree(out.base);
        return bytes;
    }
    bool read(std::vector<VxUInt8> bytes, VxUInt32 *flags)
    {
        VxMemory mem{bytes.data(), VxUInt32(bytes.size())};
        VxStream *st = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &mem);
        made.reserve(made.size() + 1);
        made.push_back({});
        const bool ok = _vt2dStringTextStreamRead(&made.back(), st, flags) != 0;
        VxStreamClose(st, &mem);
        if (!ok) {
            // A failed read is popped without _vt2dStringDestroyData, so TearDown sees only
            // strings that were read to the end.
            made.pop_back();
        }
        return ok;
    }
};

TEST_F(Strings, InitFindsTheFontByName)
{
    made.reserve(4);
    // Three bits are set going in, to tell clearing one flag from resetting the word: a successful
    // init drops bit 0 and keeps the rest, 0x7 to 0x6.
    VxUInt32 flags = 0x7;
    VxBool ok = 0;
    Vt2dStringData *s = make("hello", "narrow", &flags, &ok);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(flags, 0x6u);
    EXPECT_STREQ(reinterpret_cast<char *>(s->text), "hello");
    EXPECT_EQ(s->bufferLength, 5);
    EXPECT_EQ(s->height, 1.0f);
    EXPECT_NE(s->brush, nullptr);
    EXPECT_STREQ(_vt2dStringGetFontName(s), "narrow");

    flags = 0x1;
    // A failed lookup still leaves a string that can be drawn and destroyed: it has a brush but no
    // text and no font, and drawing it returns the string without reaching the render hook.
    Vt2dStringData *lost = make("hello", "missing", &flags, &ok);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(flags, vt2dSTRINGFLAG_NOFONT);
    EXPECT_EQ(lost->text, nullptr);
    EXPECT_EQ(lost->bufferLength, 0);
    EXPECT_NE(lost->brush, nullptr);
    EXPECT_EQ(_vt2dStringGetFontName(lost), nullptr);
    EXPECT_EQ(_vt2dStringDrawText(lost), lost);
    EXPECT_TRUE(shown.empty());
}

TEST_F(Strings, TextBufferGrowsButNeverShrinks)
{
    made.reserve(2);
    VxUInt32 flags = 0;
    VxBool ok = 0;
    Vt2dStringData *s = make("abcdef", "narrow", &flags, &ok);
    VxUInt8 *buffer = s->text;
    ASSERT_EQ(_vt2dStringSetText(s, "xy"), s);
    EXPECT_EQ(s->text, buffer);
    // bufferLength is the room for text, not the length of the current one: it stays 6 for "xy"
    // and rises to 13 only when the longer text needs it.
    EXPECT_EQ(s->bufferLength, 6);
    EXPECT_STREQ(reinterpret_cast<char *>(s->text), "xy");
    ASSERT_EQ(_vt2dStringSetText(s, "a longer text"), s);
    EXPECT_EQ(s->bufferLength, 13);
    EXPECT_STREQ(reinterpret_cast<char *>(s->text), "a longer text");

    // 16-bit text: the length counts bytes up to the first zero unit.
    const VxUInt8 wide[] = {'a', 0, 0, 1, 'c', 0, 0, 0};
    // The second unit is {0, 1}, with a zero byte but not zero itself, so a byte-wise scan would
    // end too early. Three units of two bytes give 6; the comparison over 8 bytes includes the
    // two-byte terminator.
    Vt2dStringData *w = make(wide, "wide", &flags, &ok);
    EXPECT_EQ(w->bufferLength, 6);
    EXPECT_EQ(std::memcmp(w->text, wide, 8), 0);
}

TEST_F(Strings, DrawsThroughTheFontAtTheOrigin)
{
    made.reserve(1);
    VxUInt32 flags = 0;
    VxBool ok = 0;
    Vt2dStringData *s = make("go", "narrow", &flags, &ok);
    s->height = 3.5f;
    _vt2dStringDrawText(s);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, (std::vector<VxUInt8>{'g', 'o'}));
    EXPECT_EQ(shown[0].anchor.x, 0.0f);
    EXPECT_EQ(shown[0].anchor.y, 0.0f);
    EXPECT_EQ(shown[0].height, 3.5f);
    EXPECT_EQ(shown[0].brush, s->brush);
}

TEST_F(Strings, TextFieldsRoundTrip)
{
    // Each of the three cases adds one string by make() and one by read(), six in all; room for
    // eight keeps s valid across the read.
    made.reserve(8);
    struct Case {
        const char *name;
        std::vector<VxUInt8> text; // with its terminator; empty: no text
        const char *font;
        VxUInt32 length; // L as written
    };
    const Case cases[] = {
        {"8-bit", {'h', 'i', 0}, "narrow", 2},
        {"16-bit of three characters", {'a', 0, 'b', 1, 'c', 0, 0, 0}, "wide", 6},
        {"no text", {}, "narrow", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VxUInt32 flags = 0;
        VxBool ok = 0;
        Vt2dStringData *s = make(c.text.empty() ? nullptr : c.text.data(), c.font, &flags, &ok);
        s->height = 2.5f;
        const std::vector<VxUInt8> bytes = write(s);
        const VxUInt32 f = VxUInt32(std::strlen(c.font));
        // Length, height, text with one zero byte, name length, name with its zero. For "hi" in
        // "narrow" that is 4 + 4 + 3 + 4 + 7 = 22 bytes. The 16-bit case stores a single zero byte
        // too.
        ASSERT_EQ(bytes.size(), 4 + 4 + (c.length + 1) + 4 + (f + 1));
        EXPECT_EQ(bytes.size(), _vt2dStringTextStreamGetSize(s));
        VxUInt32 length;
        std::memcpy(&length, bytes.data(), 4);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(bytes[8 + c.length], 0);

        flags = 0;
        ASSERT_TRUE(read(bytes, &flags));
        const Vt2dStringData &back = made.back();
        EXPECT_EQ(flags, 0u);
        EXPECT_EQ(back.height, 2.5f);
        EXPECT_STREQ(_vt2dStringGetFontName(&back), c.font);
        ASSERT_NE(back.text, nullptr);
        EXPECT_EQ(back.bufferLength, VxInt32(c.length));
        // A string without text comes back as an empty one, not as null. In the 16-bit case eight
        // bytes are compared though only seven were stored, so the reader must have added the
        // second zero byte itself.
        const std::vector<VxUInt8> want = c.text.empty() ? std::vector<VxUInt8>{0} : c.text;
        EXPECT_EQ(std::memcmp(back.text, want.data(), want.size()), 0); // full terminator
    }
}

TEST_F(Strings, DamagedTextFieldsFail)
{
    made.reserve(4);
    VxUInt32 flags = 0;
    VxBool ok = 0;
    Vt2dStringData *s = make("text", "narrow", &flags, &ok);
    const std::vector<VxUInt8> good = write(s);
    for (size_t cut = 0; cut < good.size(); cut++) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(read(std::vector<VxUInt8>(good.begin(), good.begin() + long(cut)), &flags));
    }
    // Lengths far beyond the data fail on the short read, not on memory.
    for (size_t at : {size_t(0), size_t(8 + 5)}) {
        // Offset 0 holds the text length and 13 the name length, after 8 bytes of length and
        // height and the 5 of "text" with its zero. Adding 1 for a terminator to 0xFFFFFFFF would
        // wrap to 0 in 32 bits.
        for (VxUInt32 huge : {0x7FFFFFFFu, 0xFFFFFFFFu}) {
            std::vector<VxUInt8> bad = good;
            std::memcpy(&bad[at], &huge, 4);
            EXPECT_FALSE(read(bad, &flags));
        }
    }
    // A font name that is not registered keeps the string, marked.
    std::vector<VxUInt8> other = good;
    // The last byte is the terminator, so this changes the last letter and keeps the length:
    // "narrow" becomes "narroX". Reading then succeeds with the flag set, where init with an
    // unknown name returns 0.
    other[other.size() - 2] = 'X';
    flags = 0;
    ASSERT_TRUE(read(other, &flags));
    EXPECT_EQ(flags, vt2dSTRINGFLAG_NOFONT);
}

TEST_F(Strings, OddLength16BitTextStaysInsideItsBuffer)
{
    // L = 5 in a 16-bit font: the stored zero byte pairs with the last text
    // byte, and the reader's extra zeros end the text.
    std::vector<VxUInt8> bytes;
    auto put = [&](const void *p, size_t n) {
        const auto *b = static_cast<const VxUInt8 *>(p);
        bytes.insert(bytes.end(), b, b + n);
    };
    const VxUInt32 length = 5;
    const VxReal height = 1.0f;
    put(&length, 4);
    put(&height, 4);
    put("abcde", 6);
    const VxUInt32 f = 4;
    put(&f, 4);
    put("wide", 5);
    VxUInt32 flags = 0;
    made.reserve(1);
    ASSERT_TRUE(read(bytes, &flags));
    // The units are ab, cd and e0, so the length is 6 although 5 was stored; the ending zero unit
    // then takes bytes 6 and 7, beyond the L + 1 = 6 bytes read.
    EXPECT_EQ(made.back().bufferLength, 6);
}

// The string object's accessors: the text buffer grows only when a longer
// text comes, the font is reported by name, and a brush given to the string
// lends it its look while the string keeps its own brush.
TEST_F(Strings, ObjectAccessors)
{
    EXPECT_EQ(Vt2dStringCreate("x", "missing"), nullptr);
    Vt2dString *s = Vt2dStringCreate("Hello", "narrow");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(Vt2dStringGetFontName(s), "narrow");
    EXPECT_STREQ(static_cast<const char *>(Vt2dStringGetText(s)), "Hello");
    EXPECT_EQ(Vt2dStringGetHeight(s), 1.0f);
    EXPECT_EQ(Vt2dStringSetHeight(s, 24.0f), s);
    EXPECT_EQ(Vt2dStringGetHeight(s), 24.0f);

    const void *buffer = Vt2dStringGetText(s);
    ASSERT_EQ(Vt2dStringSetText(s, "Hi"), s);
    EXPECT_EQ(Vt2dStringGetText(s), buffer) << "a shorter text keeps the buffer";
    EXPECT_EQ(s->data.string.bufferLength, 5);
    ASSERT_EQ(Vt2dStringSetText(s, "Goodbye"), s);
    EXPECT_STREQ(static_cast<const char *>(Vt2dStringGetText(s)), "Goodbye");
    EXPECT_EQ(s->data.string.bufferLength, 7);
    EXPECT_EQ(Vt2dStringSetText(s, nullptr), nullptr);

    Vt2dBrush *own = Vt2dStringGetBrush(s);
    Vt2dBrush *given = Vt2dBrushCreate();
    const VxRGBA red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    Vt2dBrushSetColours(given, &red, &blue, &red, &blue);
    given->width = 3.0f;
    VxTexture *texture = VxTextureCreate(nullptr);
    ASSERT_NE(texture, nullptr);
    Vt2dBrushSetTexture(given, texture);
    // Taken after the given brush has its reference, so the count is 2 here, the test's and that
    // brush's. The string's own brush must raise it to 3, and destroying the given one bring it
    // back to 2.
    const VxInt32 refs = texture->refCount;
    ASSERT_EQ(Vt2dStringSetBrush(s, given), s);
    EXPECT_EQ(Vt2dStringGetBrush(s), own) << "the string keeps its own brush";
    EXPECT_EQ(own->refCount, 1);
    EXPECT_EQ(own->texture, texture);
    EXPECT_EQ(texture->refCount, refs + 1);
    EXPECT_EQ(own->flags, given->flags);
    EXPECT_EQ(own->width, 3.0f);
    EXPECT_EQ(std::memcmp(own->slot, given->slot, sizeof own->slot), 0);
    EXPECT_EQ(std::memcmp(&own->colour, &given->colour, sizeof own->colour), 0);
    Vt2dBrushDestroy(given);
    EXPECT_EQ(texture->refCount, refs) << "the string holds a reference of its own";
    VxTextureDestroy(texture);
    EXPECT_EQ(Vt2dStringDestroy(s), 1);
    EXPECT_EQ(Vt2dStringDestroy(nullptr), 0);
}

} // namespace

} // namespace twod_string_test
