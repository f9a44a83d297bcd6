// Fonts built from text metrics files (".met"): bitmap fonts from glyph
// rectangles or marker-separated cells in images, and outline fonts from
// path commands.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "plcore/vxengine.h"
#include "tool/2d/vt2d.h"
#include "vximage.h"
#include "vxraster.h"
#include "vxtexture.h"

namespace {

// Searches the semicolon-separated font path for a metrics file and lets the file's first line
// choose one of three readers. A reader clears the shared extendedCodes table, takes glyph slots
// through nextGlyph, files characters through registerCode and normally finishes with
// _vt2dFontBuildExtendedMap, which turns the table into a lookup from character to glyph. The
// bitmap readers also pass their images through buildTexture into the font's texture dictionary.
// Because the table is shared by all fonts, one font has to be finished before the next is begun.
// A reader that returns null leaves the half-built font for Vt2dFontRead to destroy.
constexpr VxInt32 lineBytes = 256;
// readNames repeats these two sizes, less one byte for the terminator, as the field widths 127 and
// 79 in its format string. Change both places together, or a long name overruns its buffer.
constexpr VxInt32 imageNameBytes = 128;
constexpr VxInt32 maskNameBytes = 80;
// Glyph indices are s16 and strings carry at most 16-bit characters.
constexpr VxInt32 readMaxGlyphs = 0x7FFF;
constexpr VxInt32 maxCode = 0xFFFF;

Vt2dFontGlyph *readGlyphAt(Vt2dFont *font, VxInt32 index)
{
    return static_cast<Vt2dFontGlyph *>(VxGrowListGetEntry(font->glyphs, index));
}

bool addGlyphEntries(Vt2dFont *font, VxInt32 n)
{
    auto *added = static_cast<Vt2dFontGlyph *>(VxGrowListAddEntries(font->glyphs, n));
    if (added == nullptr) {
        return false;
    }
    // Zeroing matters because each reader fills only the fields its kind of font uses. The rest,
    // such as the path of a bitmap glyph, stay null.
    std::memset(static_cast<void *>(added), 0, sizeof(Vt2dFontGlyph) * size_t(n));
    return true;
}

// The glyph that receives index `count`, growing the list by 32 zeroed
// entries when it is full; none when the font cannot take another glyph.
Vt2dFontGlyph *nextGlyph(Vt2dFont *font, VxInt32 count)
{
    // The last index handed out is 0x7FFE, so the casts to VxInt16 in registerCode and in the
    // extended map cannot overflow.
    if (count >= readMaxGlyphs) {
        return nullptr;
    }
    // The list can be longer than `count`, since the readers reserve 256 entries at the start.
    // Growth therefore begins with glyph 256, and the reader's own count, not the list length,
    // becomes numGlyphs.
    if (count >= VxGrowListGetCount(font->glyphs) && !addGlyphEntries(font, 32)) {
        return nullptr;
    }
    return readGlyphAt(font, count);
}

// Forgets the codes of the font read before. The buffer itself is kept for reuse, so a reader must
// call this before registering its first glyph or old codes would leak into the new map.
void clearExtendedCodes()
{
    for (VxInt32 i = 0; i < _vt2dState.extendedCodeCapacity; i++) {
        _vt2dState.extendedCodes[i] = -1;
    }
}

// Records the code of one glyph; the table is indexed by glyph, not by character.
// _vt2dFontBuildExtendedMap inverts it once all glyphs are known.
bool setExtendedCode(VxInt32 index, VxInt32 code)
{
    Vt2dState &s = _vt2dState;
    if (index >= s.extendedCodeCapacity) {
        // Rounds up to the next multiple of 32 that holds the index: index 40 gives (40 / 32 + 1)
        // * 32 = 64, and index 64 gives 96.
        const VxInt32 capacity = (index / 32 + 1) * 32;
        auto *grown =
            static_cast<VxInt32 *>(_vxRealloc(s.extendedCodes, sizeof(VxInt32) * size_t(capacity)));
        // A failed realloc leaves the old block valid, so the state still points at it with its
        // old capacity and the codes stored so far survive.
        if (grown == nullptr) {
            return false;
        }
        // clearExtendedCodes reached only the old capacity, so the new tail needs its own -1 marks
        // to read as "no code".
        for (VxInt32 i = s.extendedCodeCapacity; i < capacity; i++) {
            grown[i] = -1;
        }
        s.extendedCodes = grown;
        s.extendedCodeCapacity = capacity;
    }
    s.extendedCodes[index] = code;
    return true;
}

VxInt32 extendedCode(VxInt32 index)
{
    if (index >= _vt2dState.extendedCodeCapacity) {
        return -1;
    }
    return _vt2dState.extendedCodes[index];
}

// Gives glyph `index` the character `code`. Codes outside 0..0xFFFF cannot
// occur in a string and are not registered.
void registerCode(Vt2dFont *font, VxInt32 index, VxInt32 code)
{
    if (code < 0 || code > maxCode) {
        return;
    }
    // ASCII goes straight into the font's fixed table, where a later glyph with the same code
    // replaces an earlier one. Other codes wait in the per-glyph table, and the flag is set only
    // if the code could be stored.
    if (code < 128) {
        font->charMap[code] = VxInt16(index);
        return;
    }
    if (setExtendedCode(index, code)) {
        font->flags |= vt2dFONTFLAG_UNICODE;
    }
}

char *readLine(VxFileInterface *files, void *file, char *line)
{
    return files->gets(line, lineBytes, file);
}

// Reads "%s %s" into the image and mask name buffers; the number of names.
VxInt32 readNames(const char *line, char *image, char *mask)
{
    // Both buffers are emptied first because sscanf leaves the unmatched ones alone. Callers test
    // mask[0] to learn whether the line named a mask.
    image[0] = 0;
    mask[0] = 0;
    const int n = std::sscanf(line, "%127s %79s", image, mask);
    // A blank line makes sscanf return EOF, which is negative; it counts as zero names.
    return n < 0 ? 0 : n;
}

// Puts an "m" in front of the image name, so "font.bmp" looks for "mfont.bmp". A result longer
// than the buffer is cut off.
void defaultMaskName(char *mask, const char *image)
{
    std::snprintf(mask, maskNameBytes, "m%s", image);
}

// Copies max(r, g, b) of the mask into the image's alpha.
void applyMask(VxImage *image, const char *maskName)
{
    VxImage *mask = VxImageRead(maskName);
    // A mask that cannot be read is not an error; the image keeps the alpha it has. This lets the
    // first reader try a default mask name without knowing whether such an image exists.
    if (mask == nullptr) {
        return;
    }
    VxImageMakeMask(mask);
    VxImageApplyMask(image, mask);
    VxImageDestroy(mask);
}

// Turns an image into the font's texture `name`; the image is consumed. The
// raster's size comes back in *w, *h.
VxRaster *buildTexture(Vt2dFont *font, VxImage *image, char name, VxInt32 *w, VxInt32 *h)
{
    VxInt32 depth, format;
    // Asks which raster size suits the image. If the answer is at least as large in both
    // directions the image is enlarged to it; otherwise a square is tried.
    VxImageFindRasterFormat(image, vxRASTERTYPETEXTURE, w, h, &depth, &format);
    if (*w != image->width || *h != image->height) {
        if (*w >= image->width && *h >= image->height) {
            VxImageResize(image, *w, *h);
        } else {
            VxInt32 side = 1;
            // Finds the smallest power of two that covers the longer side: an image of 300 by 100
            // gives 512. The format is then asked for again, and the font fails if even this
            // square is not accepted unchanged.
            while (side < std::max(image->width, image->height)) {
                side <<= 1;
            }
            VxImageResize(image, side, side);
            VxImageFindRasterFormat(image, vxRASTERTYPETEXTURE, w, h, &depth, &format);
            if (*w != side || *h != side) {
                VxImageDestroy(image);
                return nullptr;
            }
        }
    }
    VxRaster *raster = VxRasterCreate(*w, *h, depth, vxRASTERTYPETEXTURE | format | 0x9000);
    if (raster == nullptr) {
        VxImageDestroy(image);
        return nullptr;
    }
    VxRasterSetFromImage(raster, image);
    VxImageDestroy(image);
    // The raster needs an owner from here on: if no texture can be made for it, it is destroyed by
    // hand. Otherwise it goes into the font's dictionary with its texture, and glyphs only borrow
    // the pointer.
    VxTexture *texture = VxTextureCreate(raster);
    if (texture == nullptr) {
        VxRasterDestroy(raster);
        return nullptr;
    }
    const char textureName[2] = {name, 0};
    VxTextureSetName(texture, textureName);
    VxTexDictionaryAddTexture(font->texDictionary, texture);
    return raster;
}

// The fgets-style newline is part of the compared text, so a line with trailing blanks, or a last
// line without a newline, does not match.
bool sameLine(const char *line, const char *expected) { return std::strcmp(line, expected) == 0; }

} // namespace

// Decodes one character and returns the bytes used. Zero means that nothing could be decoded, and
// *code is then left untouched, so callers must check the result before using it.
VxInt32 _vt2dUtf8Decode(const VxUInt8 *text, VxInt32 available, VxInt32 *code)
{
    if (available <= 0) {
        return 0;
    }
    const VxUInt8 lead = text[0];
    // The lead byte's run of high ones gives the length; ASCII, a stray
    // continuation byte or 0xFE/0xFF is taken as itself.
    VxInt32 bytes = 1;
    VxInt32 value = lead;
    for (VxInt32 n = 2; n <= 6; n++) {
        // For n = 2 the mask is 0xE0 and the pattern 0xC0, for n = 3 they are 0xF0 and 0xE0. The
        // bytes 0xC3 0xA9 match n = 2, leaving 3 from the lead byte; the loop below then forms (3
        // << 6) | 0x29 = 0xE9.
        const VxUInt8 mask = VxUInt8(0xFF << (7 - n));
        if ((lead & mask) == VxUInt8(mask << 1)) {
            bytes = n;
            value = lead & (0xFF >> (n + 1));
            break;
        }
    }
    // A sequence cut off by the end of the text is not read past it.
    if (bytes > available) {
        return 0;
    }
    for (VxInt32 i = 1; i < bytes; i++) {
        value = (value << 6) | (text[i] & 0x3F);
    }
    *code = value;
    return bytes;
}

// Inverts the glyph-to-code table into an array indexed by code minus `first`. The old map is
// freed only after the new one is allocated, so a failure leaves the font's previous map in place.
Vt2dFont *_vt2dFontBuildExtendedMap(Vt2dFont *font)
{
    // Starting at -1 gives glyphs without an extended code, such as ASCII ones, a valid slot: -1 -
    // (-1) = 0. With 300 as the highest code the map has 300 + 1 + 1 = 302 entries, and code 300
    // sits at index 301.
    VxInt32 first = -1;
    VxInt32 last = 0;
    for (VxInt32 i = 0; i < font->numGlyphs; i++) {
        first = std::min(first, extendedCode(i));
        last = std::max(last, extendedCode(i));
    }
    const VxInt32 count = last - first + 1;
    auto *map = static_cast<VxInt16 *>(_vxMalloc(sizeof(VxInt16) * size_t(count)));
    if (map == nullptr) {
        return nullptr;
    }
    for (VxInt32 i = 0; i < count; i++) {
        map[i] = -1;
    }
    for (VxInt32 i = 0; i < font->numGlyphs; i++) {
        // Glyphs are visited in rising order, so of two glyphs with the same code the later one
        // wins.
        map[extendedCode(i) - first] = VxInt16(i);
    }
    if (font->extendedMap != nullptr) {
        _vxFree(font->extendedMap);
    }
    font->extendedFirst = first;
    font->extendedCount = count;
    font->extendedMap = map;
    return font;
}

// Reads one image line, a baseline line and then one line per glyph holding a character code and a
// pixel rectangle. The code is a number here, and %i also accepts it in hexadecimal or octal.
Vt2dFont *_vt2dFontReadMetrics1(Vt2dFont *font, VxFileInterface *files, char * /*name*/, void *file,
                                char *line)
{
    clearExtendedCodes();
    font->kind = vt2dFONTKIND_BITMAP;
    font->texDictionary = VxTexDictionaryCreate();
    if (font->texDictionary == nullptr || !addGlyphEntries(font, 256)) {
        return nullptr;
    }
    char image[imageNameBytes];
    char mask[maskNameBytes];
    if (readLine(files, file, line) == nullptr || readNames(line, image, mask) < 1) {
        return font;
    }
    if (mask[0] == 0) {
        defaultMaskName(mask, image);
    }
    VxImageSetPath(_vt2dState.fontPath);
    VxImage *picture = VxImageRead(image);
    if (picture == nullptr) {
        return nullptr;
    }
    // The mask has to go on before buildTexture, which copies the pixels into a raster and
    // destroys the image.
    applyMask(picture, mask);
    VxInt32 w, h;
    VxRaster *raster = buildTexture(font, picture, 'a', &w, &h);
    if (raster == nullptr) {
        return nullptr;
    }
    VxInt32 baseline = 0;
    if (readLine(files, file, line) != nullptr) {
        std::sscanf(line, "%d", &baseline);
    }
    VxInt32 count = 0;
    VxInt32 cellHeight = 0;
    while (readLine(files, file, line) != nullptr) {
        VxInt32 code, x0, y0, x1, y1;
        // Lines without five numbers are skipped, so blank lines or remarks between glyphs do no
        // harm.
        if (std::sscanf(line, "%i %i %i %i %i\n", &code, &x0, &y0, &x1, &y1) != 5) {
            continue;
        }
        // A rectangle without height has no advance width.
        if (y1 - y0 <= 0) {
            continue;
        }
        Vt2dFontGlyph *g = nextGlyph(font, count);
        if (g == nullptr) {
            break;
        }
        g->raster = raster;
        g->textureName = 'a';
        // Pixel positions are divided by the raster size, not by the image size, because
        // buildTexture may have enlarged the image.
        g->ul = VxReal(x0) / VxReal(w);
        g->vt = VxReal(y0) / VxReal(h);
        g->ur = VxReal(x1) / VxReal(w);
        g->vb = VxReal(y1) / VxReal(h);
        // Widths are relative to the cell height: a rectangle 10 pixels wide and 20 high advances
        // by 0.5.
        g->width = VxReal(x1 - x0) / VxReal(y1 - y0);
        registerCode(font, count, code);
        // The last accepted rectangle sets the font height and the divisor for the baseline, so
        // the glyph lines are expected to share one height.
        cellHeight = y1 - y0;
        count++;
    }
    font->numGlyphs = count;
    font->intergap = 0.0f;
    font->render = Vt2dFontRenderFast;
    // Without glyph lines the font keeps a unit cell with its baseline at
    // the bottom.
    font->height = cellHeight > 0 ? VxReal(cellHeight) : 1.0f;
    font->baseline = cellHeight > 0 ? VxReal(baseline) / VxReal(cellHeight) : 0.0f;
    return _vt2dFontBuildExtendedMap(font);
}

namespace {

// Hands out the characters of the glyph text one by one across line breaks. It reads into the same
// line buffer as its owner, so `at` must be reset whenever the owner has read a line itself.
struct TextCursor {
    VxFileInterface *files;
    void *file;
    char *line;
    const VxUInt8 *at = nullptr; // none: a fresh line is needed

    // The next character of the glyph text; -1 when the text is exhausted.
    VxInt32 next()
    {
        for (;;) {
            if (at == nullptr || *at == '\n' || *at == 0) {
                if (readLine(files, file, line) == nullptr) {
                    at = nullptr;
                    return -1;
                }
                at = reinterpret_cast<const VxUInt8 *>(line);
                if (*at == '\n' || *at == 0) {
                    continue;
                }
            }
            VxInt32 code = -1;
            const auto available = VxInt32(std::strlen(reinterpret_cast<const char *>(at)));
            const VxInt32 used = _vt2dUtf8Decode(at, available, &code);
            // A sequence cut off at the end of the line is dropped and reading goes on with the
            // next line.
            if (used == 0) {
                at = nullptr;
                continue;
            }
            at += used;
            return code;
        }
    }
};

// Tells whether a pixel equals the one at the top left corner, which serves as the marker colour.
// Whole pixels are compared, alpha included.
bool samePixel(const VxImage *image, VxInt32 x, VxInt32 y, VxInt32 bytes)
{
    return std::memcmp(image->pixels + y * image->stride + x * bytes, image->pixels,
                       size_t(bytes)) == 0;
}

} // namespace

// Reads up to four images, each followed by a baseline line and by text naming its glyphs in
// order. Cells are found from marker pixels: those in column 0 give the row height, those along a
// row's top line separate the glyphs.
Vt2dFont *_vt2dFontReadMetrics2(Vt2dFont *font, VxFileInterface *files, char * /*name*/, void *file,
                                char *line)
{
    clearExtendedCodes();
    font->kind = vt2dFONTKIND_BITMAP;
    font->texDictionary = VxTexDictionaryCreate();
    if (font->texDictionary == nullptr || !addGlyphEntries(font, 256)) {
        return nullptr;
    }
    TextCursor text{files, file, line};
    VxInt32 count = 0;
    for (VxInt32 k = 0; k < 4; k++) {
        char image[imageNameBytes];
        char mask[maskNameBytes];
        if (readLine(files, file, line) == nullptr || readNames(line, image, mask) < 1) {
            break;
        }
        VxImageSetPath(_vt2dState.fontPath);
        VxImage *picture = VxImageRead(image);
        if (picture == nullptr) {
            return nullptr;
        }
        const VxInt32 W = picture->width;
        const VxInt32 H = picture->height;
        const VxInt32 bytes = picture->depth / 8;
        VxInt32 baseline = 0;
        if (readLine(files, file, line) != nullptr) {
            std::sscanf(line, "%d", &baseline);
        }
        // The name and baseline lines have just overwritten the buffer `at` pointed into.
        // Resetting it makes each image's text begin on a fresh line.
        text.at = nullptr;
        VxInt32 T = 0;
        if (bytes > 0 && picture->pixels != nullptr) {
            // The first marker below the corner gives the row pitch T. Without one, or with less
            // than a byte per pixel, T stays 0 and the font is rejected; the row loop below also
            // needs T above 0 to advance.
            for (VxInt32 y = 1; y < H; y++) {
                if (samePixel(picture, 0, y, bytes)) {
                    T = y;
                    break;
                }
            }
        }
        // Cells need room for their 2-pixel border.
        if (T <= 2) {
            VxImageDestroy(picture);
            return nullptr;
        }
        const VxInt32 firstGlyph = count;
        for (VxInt32 y = 0; y < H; y += T) {
            VxInt32 prev = 0;
            for (VxInt32 x = 1; x < W; x++) {
                if (!samePixel(picture, x, y, bytes)) {
                    continue;
                }
                // Two markers side by side end the row, which allows rows shorter than the image.
                if (x - prev == 1) {
                    break;
                }
                Vt2dFontGlyph *g = nextGlyph(font, count);
                if (g == nullptr) {
                    break;
                }
                const VxInt32 code = text.next();
                g->textureName = VxUInt8('a' + k);
                // With markers at 0 and 16 and T = 20, the cell spans x 2 to 14 and y 2 to 18
                // within its row, and its width is (16 - 0 - 4) / 18, about 0.67.
                g->ul = VxReal(prev + 2) / VxReal(W);
                g->vt = VxReal(y + 2) / VxReal(H);
                g->ur = VxReal(x - 2) / VxReal(W);
                g->vb = VxReal(y + T - 2) / VxReal(H);
                g->width = VxReal(x - prev - 4) / VxReal(T - 2);
                // A cell beyond the end of the text gets no character.
                registerCode(font, count, code);
                count++;
                prev = x;
            }
        }
        // The mask waits until the markers have been found, since a changed alpha could stop
        // samePixel from matching them.
        if (mask[0] != 0) {
            applyMask(picture, mask);
        }
        VxInt32 w, h;
        VxRaster *raster = buildTexture(font, picture, char('a' + k), &w, &h);
        if (raster == nullptr) {
            return nullptr;
        }
        // Only this image's glyphs are touched. They get their raster now because it could not
        // exist while the image was still being scanned.
        for (VxInt32 i = firstGlyph; i < count; i++) {
            Vt2dFontGlyph *g = readGlyphAt(font, i);
            g->raster = raster;
            if (w != W || h != H) {
                // Changes the divisor from image size to raster size: pixel 100 of a 200 wide
                // image in a 256 wide raster goes from 0.5 to 0.5 * 200 / 256 = 100 / 256.
                g->ul *= VxReal(W) / VxReal(w);
                g->ur *= VxReal(W) / VxReal(w);
                g->vt *= VxReal(H) / VxReal(h);
                g->vb *= VxReal(H) / VxReal(h);
            }
        }
        // Each image overwrites these values, so the last one read decides them for the whole
        // font.
        font->height = VxReal(T - 2);
        font->baseline = VxReal(baseline) / VxReal(T - 2);
        font->intergap = 0.0f;
    }
    font->numGlyphs = count;
    font->render = Vt2dFontRenderFast;
    return _vt2dFontBuildExtendedMap(font);
}

// Works as a small state machine. While `pending` is 0 a line is taken as naming a character;
// after that "begin" opens a path, commands extend it, and "end" stores the glyph and waits for
// the next character.
Vt2dFont *_vt2dFontReadMetrics3(Vt2dFont *font, VxFileInterface *files, char * /*name*/, void *file,
                                char *line)
{
    clearExtendedCodes();
    font->kind = vt2dFONTKIND_OUTLINE;
    font->height = 1.0f;
    font->baseline = 0.0f;
    font->intergap = 0.0f;
    const bool described =
        readLine(files, file, line) != nullptr && line[0] != '\n' && line[0] != 0;
    if (!addGlyphEntries(font, 256)) {
        return nullptr;
    }
    if (!described) {
        return font;
    }
    VxInt32 pending = 0; // 0: no character pending
    Vt2dPath *path = nullptr;
    // A glyph without any drawing command advances by nothing.
    VxReal lastX = 0.0f;
    VxInt32 count = 0;
    bool ok = true;
    while (ok && readLine(files, file, line) != nullptr) {
        if (pending == 0) {
            const auto available = VxInt32(std::strlen(line));
            VxInt32 code = 0;
            // The character starts at the second byte of its line; the first is skipped whatever
            // it is. Lines too short to hold one leave `pending` at 0, so the next line is tried.
            if (available > 1 && _vt2dUtf8Decode(reinterpret_cast<const VxUInt8 *>(line) + 1,
                                                 available - 1, &code) > 0) {
                pending = code;
            }
            continue;
        }
        if (sameLine(line, "begin\n")) {
            // A second "begin" before "end" throws away the unfinished path and starts the same
            // character afresh.
            if (path != nullptr) {
                Vt2dPathDestroy(path);
            }
            path = Vt2dPathCreate();
            lastX = 0.0f;
            ok = path != nullptr;
            continue;
        }
        if (sameLine(line, "end\n")) {
            if (path == nullptr) {
                continue;
            }
            Vt2dFontGlyph *g = nextGlyph(font, count);
            if (g == nullptr) {
                Vt2dPathDestroy(path);
                path = nullptr;
                // A full font is not a failure: `ok` stays true and the glyphs read so far are
                // kept.
                break;
            }
            path = _vt2dPathDropSinglePoints(path);
            if (path != nullptr) {
                _vt2dPathMakeFixed(path);
            }
            g->path = path;
            // A closing moveto can set the advance without drawing: "moveto 0.6 0" just before
            // "end" gives a width of 0.6.
            g->width = lastX;
            registerCode(font, count, pending);
            count++;
            pending = 0;
            path = nullptr;
            continue;
        }
        if (path == nullptr) {
            continue;
        }
        VxReal v[6];
        if (std::sscanf(line, "moveto %f %f\n", &v[0], &v[1]) == 2) {
            Vt2dPathMoveto(path, v[0], v[1]);
            lastX = v[0];
        } else if (std::sscanf(line, "lineto %f %f\n", &v[0], &v[1]) == 2) {
            Vt2dPathLineto(path, v[0], v[1]);
            lastX = v[0];
        } else if (std::sscanf(line, "curveto %f %f %f %f %f %f\n", &v[0], &v[1], &v[2], &v[3],
                               &v[4], &v[5]) == 6) {
            Vt2dPathCurveto(path, v[0], v[1], v[2], v[3], v[4], v[5]);
            lastX = v[0];
        } else if (sameLine(line, "closepath\n")) {
            Vt2dPathClose(path);
        }
        Vt2dPathFlatten(path);
    }
    // The file ended inside a glyph. Its path belongs to no glyph yet, so it is freed here and the
    // glyph is left out.
    if (path != nullptr) {
        Vt2dPathDestroy(path);
    }
    font->numGlyphs = count;
    font->render = _vt2dFontRenderOutline;
    if (!ok) {
        return nullptr;
    }
    return _vt2dFontBuildExtendedMap(font);
}

Vt2dFont *Vt2dFontRead(const char *name)
{
    VxFileInterface *files = VxOsGetFileInterface();
    if (files == nullptr) {
        return nullptr;
    }
    Vt2dFont *font = _vt2dFontCreate();
    if (font == nullptr) {
        return nullptr;
    }
    const size_t pathLength = std::strlen(_vt2dState.fontPath);
    // The extra 5 bytes hold ".met" and the terminator. No single path entry is longer than the
    // whole path, so the buffer fits every attempt.
    const size_t bufferBytes = pathLength + std::strlen(name) + 5;
    char *buffer = static_cast<char *>(_vxMalloc(bufferBytes));
    if (buffer == nullptr) {
        Vt2dFontDestroy(font);
        return nullptr;
    }
    void *file = nullptr;
    const char *entry = _vt2dState.fontPath;
    for (;;) {
        const char *end = std::strchr(entry, ';');
        const size_t entryLength = end != nullptr ? size_t(end - entry) : std::strlen(entry);
        std::memcpy(buffer, entry, entryLength);
        // The name follows the entry directly, so entries must end in their own separator:
        // "fonts/;data/" with "arial" tries "fonts/arial.met" and then "data/arial.met".
        std::snprintf(buffer + entryLength, bufferBytes - entryLength, "%s.met", name);
        file = files->open(buffer, "r");
        if (file != nullptr || end == nullptr) {
            break;
        }
        entry = end + 1;
    }
    Vt2dFont *result = nullptr;
    if (file != nullptr) {
        char line[lineBytes];
        if (readLine(files, file, line) != nullptr) {
            if (sameLine(line, "METRICS1\n")) {
                result = _vt2dFontReadMetrics1(font, files, buffer, file, line);
            } else if (sameLine(line, "METRICS2\n")) {
                result = _vt2dFontReadMetrics2(font, files, buffer, file, line);
            } else if (sameLine(line, "METRICS3\n")) {
                result = _vt2dFontReadMetrics3(font, files, buffer, file, line);
            }
        }
        files->close(file);
    }
    _vxFree(buffer);
    // Covers a file that was not found, an unknown first line and a failed reader alike. On
    // success `result` is the same font and passes to the caller.
    if (result == nullptr) {
        Vt2dFontDestroy(font);
    }
    return result;
}
