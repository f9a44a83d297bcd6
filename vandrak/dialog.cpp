/*
 * Runs a text box as a state machine that two per-frame calls drive. Open and Close only choose
 * the next state; Draw advances the animation by one step and renders the panel, while PrintText
 * shows and types the text once the state is kOpen. Draw does nothing until mVisible is set, which
 * AddString does. The cursor into the text buffer separates typed from untyped characters, and
 * LayOut serves both drawing and height prediction so that the two wrap alike.
 */
#include "dialog.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "font.h"
#include "gamedata.h"
#include "texture.h"

namespace {

constexpr float kWidenStep = 40.0f, kHeightenStep = 15.0f;
constexpr float kFrameSeconds = 0.016666668f;

size_t Length(const unsigned char* s) { return std::strlen(reinterpret_cast<const char*>(s)); }

// Printer's width of the first n characters of s.
int WordLength(const unsigned char* s, size_t n, float scale) {
    unsigned char word[CDialogBox::kTextBytes];
    std::memcpy(word, s, n);
    word[n] = 0;
    return Printer.Length(word, scale);
}

// One animation step of a size towards its target: true, the size set to
// the target, once it has reached or passed it.
bool StepTo(float& size, float target, float step) {
    if (step > 0.0f ? size >= target : size <= target) {
        size = target;
        return true;
    }
    size += step;
    return false;
}

}  // namespace

CDialogBox::CDialogBox() {
    DefaultStyle();
    PlatformSpecificInitialisation();
    CalculateEdges();
}

void CDialogBox::DefaultStyle() {
    mTextColour[0] = mTextColour[1] = mTextColour[2] = 255;
    mTextColour[3] = 128;
    mTextScale = 1.0f;
}

// Position, target size, margins, textures and scrolling keep their values; only style, text and
// animation state start over.
void CDialogBox::Reset() {
    DefaultStyle();
    mState = kClosed;
    mCurrentTop = kHiddenTop;
    mCurrentWidth = mCurrentHeight = 0.0f;
    mPivot = 0;
    mText[0] = 0;
    mCursor = mText;
    mVisible = 0;
    mFinished = 0;
}

// Returns 1 only when the animation starts from the beginning. A box that is still closing turns
// round at its current size instead, and the result is 0.
int CDialogBox::Open() {
    switch (mState) {
    case kClosed:
    case kClosedAgain:
        mState = kOpening;
        mCurrentTop = kHiddenTop;
        mCurrentWidth = mCornerWidth;
        mCurrentHeight = mCornerHeight;
        return 1;
    case kLowering: mState = kHeightening; break;
    case kNarrowing: mState = kWidening; break;
    default: break;
    }
    return 0;
}

int CDialogBox::Close() {
    switch (mState) {
    // The box has not grown yet, so there is nothing to shrink and it goes straight to the final
    // closing state.
    case kOpening: mState = kClosedAgain; break;
    case kWidening: mState = kNarrowing; break;
    case kHeightening:
    case kOpened:
    case kOpen: mState = kLowering; break;
    default: break;
    }
    return 0;
}

void CDialogBox::AddString(const unsigned char* s) {
    const size_t n = std::min(Length(s), size_t(kTextBytes - 1));
    std::memcpy(mText, s, n);
    mText[n] = 0;
    mCursor = mText;
    mVisible = 1;
    mFinished = 0;
}

// The cursor stays where it is, so typing carries on into the new text; a cursor on the old
// terminator now points at the first added character. The text in use never exceeds 1023 bytes,
// which keeps the subtraction from wrapping.
void CDialogBox::AppendString(const unsigned char* s) {
    const size_t used = Length(mText);
    const size_t n = std::min(Length(s), size_t(kTextBytes - 1) - used);
    std::memcpy(mText + used, s, n);
    mText[used + n] = 0;
    mFinished = 0;
}

void CDialogBox::ShowAll() {
    if (mText[0]) mCursor = mText + Length(mText);
    mFinished = 1;
}

void CDialogBox::SetBGTexture(CStratWad* wad, int layer, TTextureBase* t) {
    if (layer < 0 || layer > 1) return;
    mBackgroundTexture[layer] = t;
    mBackgroundWad[layer] = wad;
}

void CDialogBox::SetBorderTexture(CStratWad* wad, TTextureBase* t) {
    mBorderTexture = t;
    mBorderWad = wad;
}

void CDialogBox::SetCornerTexture(CStratWad* wad, TTextureBase* t) {
    mCornerTexture = t;
    mCornerWad = wad;
    if (!t) {
        mCornerWidth = mCornerHeight = 0.0f;
        return;
    }
    unsigned int w = 0, h = 0;
    t->GetWidthHeight(&w, &h);
    // A corner is half the texture each way, and its height is halved once more: 64 by 64 gives 32
    // by 16. These sizes are also where the opening animation starts and the closing one ends.
    mCornerWidth = float(w / 2);
    mCornerHeight = float(h / 2) * 0.5f;
}

void CDialogBox::ReleaseTextures(CStratWad* wad) {
    if (mBorderWad == wad) mBorderTexture = nullptr;
    if (mCornerWad == wad) mCornerTexture = nullptr;
    for (int i = 0; i < 2; ++i)
        if (mBackgroundWad[i] == wad) mBackgroundTexture[i] = nullptr;
}

int CDialogBox::LayOut(float penX0, float penY0, float right, float bottom, const unsigned char* text,
                       const unsigned char* typed, bool draw) {
    const unsigned char space[] = " ";
    const float spaceWidth = float(Printer.Length(space, mTextScale));
    const float lineHeight = float(int(Printer.mLineHeight * mTextScale * 0.5f));
    const float alpha = float(int(mFade * float(mTextColour[3])));
    float penX = penX0, penY = penY0;
    int lines = 1;
    // A new line, unless it would end below the bottom (drawing only).
    auto newLine = [&] {
        // The new line would start one line height down and end two down. With a height of 10 and
        // a bottom of 45, a pen at 20 may move on (40), but a pen at 30 may not (50), and the
        // layout stops there.
        if (draw && penY + 2.0f * lineHeight > bottom) return false;
        penY += lineHeight;
        penX = penX0;
        ++lines;
        return true;
    };
    const unsigned char* p = text;
    while (*p) {
        const unsigned char* word = p;
        while (*p && *p != ' ' && *p != kLineBreak) ++p;
        const size_t n = size_t(p - word);
        // Measures the whole word even when only part of it has been typed, so a word moves to the
        // next line before its first letter shows instead of jumping while it is typed. A word
        // wider than the line is not split.
        const float width = float(WordLength(word, n, mTextScale));
        if (penX + width > right && !newLine()) break;
        if (draw && typed > word) {
            const size_t shown = std::min(n, size_t(typed - word));
            // Still being typed: the cursor stands right after its last shown character.
            if (typed == word + shown) {
                // The newest character is drawn apart from the rest so that it alone takes the
                // extra alpha factor.
                DrawWord(word, shown - 1, penX, penY, alpha);
                const float at = penX + float(WordLength(word, shown - 1, mTextScale));
                DrawWord(word + shown - 1, 1, at, penY, alpha * mNewestAlpha);
            } else {
                DrawWord(word, shown, penX, penY, alpha);
            }
        }
        penX += width + spaceWidth;
        if (!*p) break;
        // Steps over the separator and notes which kind it was. A break at the very end of the
        // text still counts one more line.
        const bool lineBreak = *p++ == kLineBreak;
        if (lineBreak && !newLine()) break;
    }
    return lines;
}

void CDialogBox::DrawWord(const unsigned char* text, size_t n, float x, float y, float alpha) {
    if (n == 0) return;
    unsigned char word[kTextBytes];
    std::memcpy(word, text, n);
    word[n] = 0;
    // In widescreen the layout is squeezed to three quarters, and this shift places it by pivot: a
    // width of 400 moves centred text by 50 and right-aligned text by 100.
    if (GameData.mWideScreen == 1) x += mPivot == 1 ? mWidth * 0.125f : mPivot == 2 ? mWidth * 0.25f : 0.0f;
    Printer.At(word, int(x), int(y), mTextScale, int(alpha), mTextColour[0], mTextColour[1], mTextColour[2]);
}

// Uses the same scaling and margins as PrintText, and the current text scale, so set the scale
// first. Three lines of 10 with a margin of 8 give 46.
float CDialogBox::PredictDialogHeight(float width, const char* text) {
    const float k = GameData.mWideScreen == 1 ? 0.75f : 1.0f;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    const int lines = LayOut(mMarginX * k, 0.0f, (width - mMarginX) * k, 0.0f, s, s + Length(s), false);
    const float lineHeight = float(int(Printer.mLineHeight * mTextScale * 0.5f));
    return float(lines) * lineHeight + 2.0f * mMarginY;
}

void CDialogBox::PrintText() {
    if (mState != kOpen) return;
    // Taken before the tick changes below: a new character is drawn with alpha 0 in its first
    // frame and at full strength in the next.
    mNewestAlpha = float(mTick);
    const float k = GameData.mWideScreen == 1 ? 0.75f : 1.0f;
    const float lineHeight = float(int(Printer.mLineHeight * mTextScale * 0.5f));
    // LayOut checks the bottom only when it starts a new line, so room for the first line has to
    // be tested here.
    if (lineHeight + 2.0f * mMarginY <= mCurrentHeight)
        LayOut(mX + mMarginX * k, mCurrentTop + mMarginY, mX + (mCurrentWidth - mMarginX) * k,
               mCurrentTop + mCurrentHeight - mMarginY, mText, mCursor, true);
    // A suspended box keeps showing its text but types no further.
    if (mSuspended) return;
    if (mTick == 1) {
        if (*mCursor) {
            ++mCursor;
            // With a space next the tick stays at 1, so the cursor passes the space on the
            // following frame without the usual extra one.
            if (*mCursor != ' ') mTick = 0;
        } else {
            mFinished = 1;
        }
    } else {
        ++mTick;
    }
}

void CDialogBox::Draw() {
    if (!mVisible) return;
    if (!mSuspended) {
        switch (mState) {
        case kOpening:
            // The box waits at the hidden position until this step, then appears at its real top
            // with the size of its corners.
            mCurrentTop = mY;
            mState = kWidening;
            break;
        case kWidening:
            if (StepTo(mCurrentWidth, mWidth, kWidenStep)) mState = kHeightening;
            break;
        case kHeightening:
            if (StepTo(mCurrentHeight, mHeight, kHeightenStep)) mState = kOpened;
            break;
        case kOpened: mState = kOpen; break;
        case kLowering:
            if (StepTo(mCurrentHeight, mCornerHeight, -kHeightenStep)) mState = kNarrowing;
            break;
        case kNarrowing:
            if (StepTo(mCurrentWidth, mCornerWidth, -kWidenStep)) mState = kClosedAgain;
            break;
        case kClosedAgain:
            mCurrentWidth = mCornerWidth;
            mCurrentHeight = mCornerHeight;
            mCurrentTop = kHiddenTop;
            mState = kClosed;
            break;
        default: break;
        }
    }
    // Runs after the animation step, which may have changed the size and the top.
    CalculateEdges();
    if (mState != kClosed) {
        for (int i = 0; i < 2; ++i) {
            // Keeps only the fraction, so the offset cannot grow without limit: 0.99 plus 0.02
            // becomes 0.01. A negative speed gives a negative fraction.
            mScrollX[i] = std::fmod(mScrollX[i] + mScrollSpeedX[i] * kFrameSeconds, 1.0f);
            mScrollY[i] = std::fmod(mScrollY[i] + mScrollSpeedY[i] * kFrameSeconds, 1.0f);
        }
        Render();
    }
    // Runs in the closed state too, when the box's top is at kHiddenTop, below the screen.
    RenderCorners();
}
