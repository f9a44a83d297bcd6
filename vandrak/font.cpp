/*
 * Queues strings for later drawing and measures them. All controls carve their entries from one
 * shared buffer through mAvailable, and each chains its own entries from mEntries. A control needs
 * Init before it can measure or be drawn, and InitFont has to come before that because it empties
 * the chain.
 */
#include "font.h"

#include <cstring>

#include "base/align.h"
#include "debugprint.h"
#include "gamedata.h"
#include "ps2/addr.h"
#include "texture.h"

CPrintCtrl Printer, LargePrinter, DebugPrinter;
CPrintCtrl* CPrintCtrl::mFirstPrinter = nullptr;
alignas(16) u8 CPrintCtrl::mBuffer[CPrintCtrl::kBufferBytes];
u8* CPrintCtrl::mAvailable = CPrintCtrl::mBuffer;

void CPrintCtrl::InitFont() {
    mAvailable = mBuffer;
    mFirstPrinter = nullptr;
    // Comes last, since clearing the chain after it would drop any control it had linked.
    FontPlatformSpecificInitialisation();
}

void CPrintCtrl::Init(TTextureBase* texture, FONTINFO* info) {
    // Linked once: a second binding keeps the control where it is.
    bool linked = false;
    for (CPrintCtrl* c = mFirstPrinter; c && !linked; c = c->mNext) linked = c == this;
    // Linking a control again would make the chain loop back on itself and walks over it would not
    // end.
    if (!linked) {
        mNext = mFirstPrinter;
        mFirstPrinter = this;
    }
    mFontInfo = info;
    mTexture = texture;
    mFlipped = texture->Flipped() ? 1 : 0;
    unsigned int w = 0, h = 0;
    texture->GetWidthHeight(&w, &h);
    mTextureWidth = w * 16;
    mTextureHeight = h * 16;
    mEntries = nullptr;
    i32 tallest = 0;
    // Starts at 1 because code 0 ends a string and is not printed.
    for (int c = 1; c < 256; ++c) tallest = info[c].height > tallest ? info[c].height : tallest;
    mLineHeight = float(tallest);
}

void CPrintCtrl::At(const unsigned char* text, int x, int y, float scale, int alpha, int r, int g, int b) {
    const size_t n = std::strlen(reinterpret_cast<const char*>(text));
    if (n == 0) return;
    // Rounding to 4 keeps the next entry aligned: "Hi" takes 16 + 2 + 1 = 19 bytes, so 20.
    const size_t size = AlignUp(offsetof(TPrintEntry, text) + n + 1, 4);
    const size_t used = size_t(mAvailable - mBuffer);
    // An entry that would exactly fill the buffer is refused too; the text is then dropped whole.
    if (size >= kBufferBytes - used) {
        printfRedirector("Print buffer out of memory - %s\n", reinterpret_cast<const char*>(text));
        return;
    }
    TPrintEntry* e = reinterpret_cast<TPrintEntry*>(mAvailable);
    mAvailable += size;
    e->next = ToAddr(mEntries);
    e->x = i16(x);
    e->y = i16(y);
    e->scale = scale;
    e->colour[0] = u8(r), e->colour[1] = u8(g), e->colour[2] = u8(b), e->colour[3] = u8(alpha);
    std::memcpy(e->text, text, n + 1);
    // Entries are pushed at the head, so the chain runs from newest to oldest.
    mEntries = e;
}

void CPrintCtrl::AtRight(const unsigned char* text, int x, int y, float scale, int alpha, int r, int g,
                         int b) {
    At(text, x - Length(text, scale), y, scale, alpha, r, g, b);
}

void CPrintCtrl::CenterAt(const unsigned char* text, int x, int y, float scale, int alpha, int r, int g,
                          int b) {
    At(text, x - (Length(text, scale) >> 1), y, scale, alpha, r, g, b);
}

int CPrintCtrl::Length(const unsigned char* text, float scale) const {
    if (!mFontInfo || !*text) return 0;
    int sum = 0;
    float s = scale;
    for (const unsigned char* p = text; *p; ++p) {
        // From the first code below 0x20 on, the rest of the string is measured at no less than
        // full size.
        if (*p < 0x20 && s < 1.0f) s = 1.0f;
        sum += int(float(mFontInfo[*p].width) * s);
    }
    // Applied to the whole sum, so 100 pixels count as 75.
    if (GameData.mWideScreen == 1) sum = int(float(sum) * 0.75f);
    return sum;
}
