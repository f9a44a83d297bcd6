// 2D strings: a line of text in a font looked up by name, drawn with the
// string's own brush at a height.
#include <cstring>

#include "plcore/vxengine.h"
#include "plcore/vxpayload.h"
#include "tool/2d/vt2d.h"
#include "vpmaterial.h"

namespace {

// A missing entry or an entry without a font counts as 8-bit, so callers may ask before checking
// the font.
bool wide(const Vt2dFontDictionaryEntry *font)
{
    return font != nullptr && font->font != nullptr && Vt2dFontIsUnicode(font->font);
}

// Reads `bytes` bytes into a new buffer with `zeros` zero bytes after them.
// The buffer grows with the data actually read, so a damaged length cannot
// ask for more memory than the stream holds.
VxUInt8 *readBlock(VxPayloadReader &r, VxUInt32 bytes, VxUInt32 zeros)
{
    // With 10000 bytes wanted, the pieces are 4096, 4096 and 1808. Zero bytes still make one pass
    // and give a buffer of just the zeros. Each reallocation includes room for the zeros, so the
    // final memset fits. The caller frees the result.
    constexpr VxUInt32 step = 4096;
    VxUInt8 *buffer = nullptr;
    VxUInt32 have = 0;
    for (;;) {
        const VxUInt32 piece = bytes - have < step ? bytes - have : step;
        auto *grown = static_cast<VxUInt8 *>(_vxRealloc(buffer, size_t(have) + piece + zeros));
        if (grown == nullptr) {
            // A failed reallocation leaves the old buffer allocated, so it has to be freed here.
            _vxFree(buffer);
            return nullptr;
        }
        buffer = grown;
        if (!r.Read(buffer + have, piece)) {
            _vxFree(buffer);
            return nullptr;
        }
        have += piece;
        if (have == bytes) {
            std::memset(buffer + have, 0, zeros);
            return buffer;
        }
    }
}

} // namespace

// Gives the length in bytes, not characters, without the terminator. A 16-bit text of two
// characters gives 4. Both bytes of a unit must be zero to end it, because a single zero byte is
// normal inside 16-bit text. The text must not be null.
VxInt32 _vt2dStringTextLength(const Vt2dFontDictionaryEntry *font, const void *text)
{
    const auto *s = static_cast<const VxUInt8 *>(text);
    VxInt32 n = 0;
    if (wide(font)) {
        while (s[n] != 0 || s[n + 1] != 0) {
            n += 2;
        }
    } else {
        while (s[n] != 0) {
            n++;
        }
    }
    return n;
}

// Only the font pointer changes, and it becomes null when the name is null or the lookup fails.
// The stored text is not converted, although its length is from then on measured in the new font's
// unit width.
Vt2dStringData *_vt2dStringSetFont(Vt2dStringData *string, const char *fontName)
{
    string->font = fontName != nullptr ? Vt2dFontDictionaryFindOrLoad(fontName) : nullptr;
    return string->font != nullptr ? string : nullptr;
}

// Fills the data from scratch without freeing what was there, so it must not run on data that
// still owns a text or brush. A missing font gives 0 and sets the flag, yet height and brush are
// still set up, which lets a caller keep the string or destroy it.
VxBool _vt2dStringInit(Vt2dStringData *string, const void *text, const char *fontName,
                       VxUInt32 *flags)
{
    string->text = nullptr;
    string->bufferLength = 0;
    VxBool result = 1;
    if (_vt2dStringSetFont(string, fontName) == nullptr) {
        *flags |= vt2dSTRINGFLAG_NOFONT;
        result = 0;
    }
    // The text is copied only with a font at hand, since the font decides whether its units are
    // one or two bytes.
    if (string->font != nullptr && text != nullptr) {
        const VxInt32 length = _vt2dStringTextLength(string->font, text);
        const VxInt32 terminator = wide(string->font) ? 2 : 1;
        string->text = static_cast<VxUInt8 *>(_vxMalloc(size_t(length + terminator)));
        if (string->text != nullptr) {
            std::memcpy(string->text, text, size_t(length + terminator));
            // Holds the capacity without the terminator: an 8-bit "abc" allocates 4 bytes and
            // stores 3.
            string->bufferLength = length;
        }
    }
    string->height = 1.0f;
    string->brush = Vt2dBrushCreate();
    *flags &= ~1u;
    return result;
}

// Pointers are cleared as they are released, so a second call finds nothing to do and returns 1.
// Otherwise the result is that of the brush, which is 0 while someone else still holds a reference
// to it.
VxBool _vt2dStringDestroyData(Vt2dStringData *string)
{
    if (string->text != nullptr) {
        _vxFree(string->text);
        string->text = nullptr;
    }
    VxBool result = 1;
    if (string->brush != nullptr) {
        result = Vt2dBrushDestroy(string->brush);
        string->brush = nullptr;
    }
    return result;
}

// Reuses the buffer when the new text fits. The capacity is not lowered for a shorter text: after
// "hello" and then "hi" it is still 5, so "world" needs no allocation.
Vt2dStringData *_vt2dStringSetText(Vt2dStringData *string, const void *text)
{
    const VxInt32 length = _vt2dStringTextLength(string->font, text);
    const VxInt32 terminator = wide(string->font) ? 2 : 1;
    if (string->text == nullptr || length > string->bufferLength) {
        auto *buffer = static_cast<VxUInt8 *>(_vxMalloc(size_t(length + terminator)));
        // The new buffer is obtained before the old one is freed, so on failure the string keeps
        // its previous text.
        if (buffer == nullptr) {
            return nullptr;
        }
        if (string->text != nullptr) {
            _vxFree(string->text);
        }
        string->text = buffer;
        string->bufferLength = length;
    }
    std::memcpy(string->text, text, size_t(length + terminator));
    return string;
}

const char *_vt2dStringGetFontName(const Vt2dStringData *string)
{
    return string->font != nullptr ? string->font->name : nullptr;
}

// Returns the string even when a font or text is missing and nothing is drawn. The anchor is a
// local at the origin; placing the text is left to the matrix that _vt2dStringRender pushes
// beforehand.
Vt2dStringData *_vt2dStringDrawText(Vt2dStringData *string)
{
    if (string->font == nullptr || string->font->font == nullptr || string->text == nullptr) {
        return string;
    }
    VxV2d anchor = {0.0f, 0.0f};
    Vt2dFontShow(string->font->font, string->text, &anchor, string->brush, string->height);
    return string;
}

// Must add up to exactly what _vt2dStringTextStreamWrite writes: text length, height, text with
// one zero byte, name length, name with its zero. An 8-bit "abc" in a font with a five-letter name
// takes 4 + 4 + 4 + 4 + 6 = 22 bytes.
VxUInt32 _vt2dStringTextStreamGetSize(const Vt2dStringData *string)
{
    const VxUInt32 length =
        string->text != nullptr ? VxUInt32(_vt2dStringTextLength(string->font, string->text)) : 0;
    const char *name = _vt2dStringGetFontName(string);
    const VxUInt32 nameLength = name != nullptr ? VxUInt32(std::strlen(name)) : 0;
    return 4 + 4 + (length + 1) + 4 + (nameLength != 0 ? nameLength + 1 : 0);
}

// The order of the fields is the one _vt2dStringTextStreamRead expects. Once a write fails, ok
// stays false and the later ones are skipped.
Vt2dStringData *_vt2dStringTextStreamWrite(const Vt2dStringData *string, VxStream *stream)
{
    const VxUInt32 length =
        string->text != nullptr ? VxUInt32(_vt2dStringTextLength(string->font, string->text)) : 0;
    const char *name = _vt2dStringGetFontName(string);
    const VxUInt32 nameLength = name != nullptr ? VxUInt32(std::strlen(name)) : 0;
    const VxUInt8 zero = 0;
    bool ok = VxStreamWrite(stream, &length, 4) != nullptr &&
              VxStreamWrite(stream, &string->height, 4) != nullptr;
    if (ok && length > 0) {
        ok = VxStreamWrite(stream, string->text, length) != nullptr;
    }
    // One zero byte follows the text whatever its unit width, and also when it is empty; the
    // stored length does not count it.
    ok = ok && VxStreamWrite(stream, &zero, 1) != nullptr &&
         VxStreamWrite(stream, &nameLength, 4) != nullptr;
    // Without a name only the zero length is stored, with no terminator after it.
    if (ok && nameLength != 0) {
        ok = VxStreamWrite(stream, name, nameLength + 1) != nullptr;
    }
    return ok ? const_cast<Vt2dStringData *>(string) : nullptr;
}

// Returns 0 only for data that can't be read. A font that can't be found still counts as success:
// the flag records it, and the stream is left after the name, where the brush comes next.
VxBool _vt2dStringTextStreamRead(Vt2dStringData *string, VxStream *stream, VxUInt32 *flags)
{
    // The text has no chunk of its own: it is bounded by what the stream
    // holds.
    VxPayloadReader r = VxPayloadReader::Rest(stream);
    VxUInt32 length;
    VxReal height;
    // The largest length is refused because length + 1 would wrap round to 0.
    if (!r.UInt32s(&length, 1) || !r.Reals(&height, 1) || length == 0xFFFFFFFFu) {
        return 0;
    }
    // The text, its stored zero byte and two more zeros: a 16-bit text of odd
    // length still ends in a whole zero unit.
    VxUInt8 *text = readBlock(r, length + 1, 2);
    if (text == nullptr) {
        return 0;
    }
    VxUInt32 nameLength;
    char *name = nullptr;
    if (!r.UInt32s(&nameLength, 1) || nameLength == 0xFFFFFFFFu) {
        _vxFree(text);
        return 0;
    }
    if (nameLength != 0) {
        // Reads the name with its stored zero and appends another, so the result is terminated
        // even if the stored byte is not zero.
        name = reinterpret_cast<char *>(readBlock(r, nameLength + 1, 1));
        if (name == nullptr) {
            _vxFree(text);
            return 0;
        }
    }
    // Init makes its own copy of the text, so the temporary can go afterwards. The height has to
    // be set after this call, which resets it to 1.
    _vt2dStringInit(string, text, name, flags);
    string->height = height;
    _vxFree(text);
    if (name != nullptr) {
        _vxFree(name);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Strings as objects of kind 4.

Vt2dString *Vt2dStringCreate(const void *text, const char *fontName)
{
    Vt2dString *string = _vt2dObjectAlloc();
    if (string == nullptr) {
        return nullptr;
    }
    _vt2dObjectInit(string, vt2dOBJECTKINDSTRING);
    // Unlike reading from a stream, creating a string with a missing font fails. Init has set text
    // and brush by then, so the object can be destroyed in the ordinary way.
    if (!_vt2dStringInit(&string->data.string, text, fontName, &string->flags)) {
        Vt2dObjectDestroy(string);
        return nullptr;
    }
    return string;
}

VxBool Vt2dStringDestroy(Vt2dString *string)
{
    if (string == nullptr) {
        return 0;
    }
    return Vt2dObjectDestroy(string);
}

Vt2dString *Vt2dStringSetText(Vt2dString *string, const void *text)
{
    // Null text is refused here because the length scan further down reads it without a check.
    if (string == nullptr || text == nullptr) {
        return nullptr;
    }
    return _vt2dStringSetText(&string->data.string, text) != nullptr ? string : nullptr;
}

const void *Vt2dStringGetText(const Vt2dString *string) { return string->data.string.text; }

Vt2dBrush *Vt2dStringGetBrush(const Vt2dString *string) { return string->data.string.brush; }

// The string keeps its own brush and its own reference count: only the
// look of the given brush is copied. The copied texture gains a reference;
// the material built from the old look is let go and rebuilt on demand.
Vt2dString *Vt2dStringSetBrush(Vt2dString *string, const Vt2dBrush *brush)
{
    Vt2dBrush *own = string->data.string.brush;
    if (own == nullptr || brush == nullptr) {
        return nullptr;
    }
    // Given its own brush there is nothing to copy, and the material already built is kept.
    if (own == brush) {
        return string;
    }
    for (VxInt32 i = 0; i < 4; i++) {
        own->slot[i] = brush->slot[i];
    }
    own->colour = brush->colour;
    Vt2dBrushSetTexture(own, brush->texture);
    // Must follow Vt2dBrushSetTexture, which changes the texture coordinate flag by itself. A
    // source with varying coordinates but no texture would otherwise lose that flag in the copy.
    own->flags = brush->flags;
    own->width = brush->width;
    if (own->material != nullptr) {
        VpMaterialDestroy(own->material);
        own->material = nullptr;
    }
    return string;
}

const char *Vt2dStringGetFontName(const Vt2dString *string)
{
    return _vt2dStringGetFontName(&string->data.string);
}

VxReal Vt2dStringGetHeight(const Vt2dString *string) { return string->data.string.height; }

Vt2dString *Vt2dStringSetHeight(Vt2dString *string, VxReal height)
{
    string->data.string.height = height;
    return string;
}

Vt2dString *_vt2dStringRender(Vt2dString *string)
{
    // Leaving before the matrix is pushed keeps the stack balanced; past this point the pop is
    // reached with or without a brush.
    if (!Vt2dObjectIsVisible(string) || (string->flags & vt2dSTRINGFLAG_NOFONT) != 0) {
        return string;
    }
    _vt2dObjectPushMatrix(string);
    Vt2dBrush *brush = string->data.string.brush;
    if (brush != nullptr) {
        // The object's colour change is applied to the brush just for this draw. Without the
        // restore it would pile up: a red of 200 with multiplier 0.5 would draw as 100, then 50
        // the next time.
        const VxRGBAReal saved[4] = {brush->slot[0].colour, brush->slot[1].colour,
                                     brush->slot[2].colour, brush->slot[3].colour};
        // The parameters run in the order slot 2, 3, 1, 0, not by index.
        _vt2dBrushSetTransformedColours(brush, &saved[2], &saved[3], &saved[1], &saved[0],
                                        &string->colourMultiply, &string->colourOffset);
        _vt2dStringDrawText(&string->data.string);
        _vt2dBrushRestoreColours(brush, saved);
    }
    Vt2dCTMPop();
    return string;
}

VxUInt32 _vt2dStringBodyStreamGetSize(const Vt2dString *string)
{
    const Vt2dBrush *brush = string->data.string.brush;
    return _vt2dObjectHeaderStreamGetSize(string) +
           _vt2dStringTextStreamGetSize(&string->data.string) +
           (brush != nullptr ? Vt2dBrushStreamGetSize(brush) : 0);
}

Vt2dString *_vt2dStringBodyStreamWrite(Vt2dString *string, VxStream *stream)
{
    Vt2dBrush *brush = string->data.string.brush;
    // The brush is checked before anything is written, so a string without one leaves the stream
    // untouched. Header, text and brush then follow in that order.
    if (brush == nullptr || _vt2dObjectHeaderStreamWrite(string, stream) == nullptr ||
        _vt2dStringTextStreamWrite(&string->data.string, stream) == nullptr ||
        Vt2dBrushStreamWrite(brush, stream) == nullptr) {
        return nullptr;
    }
    return string;
}

// Expects the stream to stand just after the object header, which the write counterpart puts out
// but this method does not read.
Vt2dString *_vt2dStringBodyStreamRead(Vt2dString *string, VxStream *stream)
{
    Vt2dStringData *data = &string->data.string;
    if (!_vt2dStringTextStreamRead(data, stream, &string->flags)) {
        return nullptr;
    }
    if (data->brush == nullptr || _vt2dBrushFindAndRead(data->brush, stream) == nullptr) {
        // The text read has already created a text and a brush; both are released and their
        // pointers cleared before the failure is reported.
        _vt2dStringDestroyData(data);
        return nullptr;
    }
    return string;
}

Vt2dString *Vt2dStringStreamWrite(Vt2dString *string, VxStream *stream)
{
    return _vt2dObjectChunkWrite(string, stream, vt2dID_STRING);
}

VxUInt32 Vt2dStringStreamGetSize(const Vt2dString *string)
{
    return _vt2dStringBodyStreamGetSize(string);
}

Vt2dString *Vt2dStringStreamRead(VxStream *stream)
{
    return _vt2dObjectStreamReadKind(stream, vt2dOBJECTKINDSTRING);
}
