// Text printing: print controls queue strings during the frame in one shared
// print buffer; the renderer's 2D passes turn them into one textured quad per
// glyph. Three controls, one per font: Printer, LargePrinter, DebugPrinter.
#pragma once
#include <cstddef>

#include "types.h"

class TTextureBase;
class TRenderer;

// One glyph of a font's table. Texture coordinates are fractions; top and
// bottom are measured from the bottom of the texture (font textures are
// stored bottom row first).
struct FONTINFO {
    i32 width;  // advance in pixels; 0: neither drawn nor advanced
    i32 height;
    float left, top, right, bottom;
    u32 unused;
};
static_assert(sizeof(FONTINFO) == 28);

// A queued text as laid down in the print buffer; the text follows.
struct TPrintEntry {
    u32 next;  // next entry of the same control (address)
    i16 x, y;
    float scale;
    u8 colour[4];  // R, G, B, alpha
    char text[1];
};
static_assert(offsetof(TPrintEntry, text) == 16);

class CPrintCtrl {
public:
    static constexpr u32 kBufferBytes = 8192;

    CPrintCtrl() = default;
    CPrintCtrl(const CPrintCtrl&) = delete;
    CPrintCtrl& operator=(const CPrintCtrl&) = delete;

    // Empties the print buffer and the chain of controls.
    static void InitFont();
    // Binds a font (a table of 256 glyphs) and links the control.
    void Init(TTextureBase* texture, FONTINFO* info);
    void At(const unsigned char* text, int x, int y, float scale, int alpha, int r, int g, int b);
    void AtRight(const unsigned char* text, int x, int y, float scale, int alpha, int r, int g, int b);
    void CenterAt(const unsigned char* text, int x, int y, float scale, int alpha, int r, int g, int b);
    int Length(const unsigned char* text, float scale) const;
    // Draws and empties the queues of the controls of `layer`, then empties
    // the buffer.
    static void Render(int layer);

    TPrintEntry* mEntries = nullptr;
    FONTINFO* mFontInfo = nullptr;
    TTextureBase* mTexture = nullptr;
    u32 mTextureWidth = 0, mTextureHeight = 0;  // 1/16 pixel
    i32 mLayer = 1;
    i32 mFlipped = 0;
    float mLineHeight = 0.0f;
    CPrintCtrl* mNext = nullptr;

    static CPrintCtrl* mFirstPrinter;
    alignas(16) static u8 mBuffer[kBufferBytes];
    static u8* mAvailable;

private:
    void DrawEntries(TRenderer* r, float wide);
};

void FontPlatformSpecificInitialisation();

extern CPrintCtrl Printer, LargePrinter, DebugPrinter;
