// Native commands for text on screen, the dialog box, screen fades and
// whether the 2D layer and each font draw in front of the 3D scene.
#include <algorithm>
#include <cstdio>

#include "2dsprite.h"
#include "dialog.h"
#include "fade.h"
#include "font.h"
#include "gamedata.h"
#include "stratcom.h"
#include "stratcomstate.h"

// The settings for the next text command. Scripts fill them in through the mrl_DisplayText
// setters, and Draw puts them back afterwards.
float DisplayTextX = 320.0f, DisplayTextY = 112.0f, DisplayTextScale = 1.0f;
int DisplayTextFade = 128, DisplayTextR = 128, DisplayTextG = 128, DisplayTextB = 128;

// These values repeat the initialisers above; the two have to be kept equal, or the first text
// would be drawn differently from later ones.
void ResetDisplayText() {
    DisplayTextX = 320.0f;
    DisplayTextY = 112.0f;
    DisplayTextFade = 128;
    DisplayTextR = DisplayTextG = DisplayTextB = 128;
    DisplayTextScale = 1.0f;
}

namespace {

const unsigned char* ScreenText(const MurlVar& v) { return FromHandle<const unsigned char>(v.u); }

enum class Align { kLeft, kCentre, kRight };

// Draws with the large font and the pending settings, picking the print method by alignment. The
// casts cut the position to whole units: 331.7 becomes 331.
void Draw(const unsigned char* text, Align align) {
    if (text) {
        void (CPrintCtrl::*at)(const unsigned char*, int, int, float, int, int, int, int) =
            align == Align::kLeft     ? &CPrintCtrl::At
            : align == Align::kCentre ? &CPrintCtrl::CenterAt
                                      : &CPrintCtrl::AtRight;
        (LargePrinter.*at)(text, int(DisplayTextX), int(DisplayTextY), DisplayTextScale, DisplayTextFade,
                           DisplayTextR, DisplayTextG, DisplayTextB);
    }
    // Runs for a null text too, so settings apply to one text command and can't leak into the
    // next. A script has to set position, scale and colour again before each text.
    ResetDisplayText();
}
void DrawInt(i32 v, Align align) {
    // Room to spare: the longest 32-bit number, -2147483648, takes 11 characters and the
    // terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%i", v);
    Draw(reinterpret_cast<const unsigned char*>(text), align);
}
void DrawFloat(float v, Align align) {
    char text[64];
    // %g gives six significant digits and drops trailing zeros: 0.5 prints as "0.5", while 1234567
    // prints as "1.23457e+06".
    std::snprintf(text, sizeof text, "%g", double(v));
    Draw(reinterpret_cast<const unsigned char*>(text), align);
}

// Maps a script's font number to a printer. The commands that use it ignore a number outside 0 to
// 2.
CPrintCtrl* FontSlot(int slot) {
    switch (slot) {
    case 0: return &Printer;
    case 1: return &LargePrinter;
    case 2: return &DebugPrinter;
    default: return nullptr;
    }
}

CDialogBox* Dialog() { return GameData.mDialogBox; }
bool ValidLayer(int layer) { return layer == 0 || layer == 1; }

}  // namespace

// Script coordinates have their origin at (320, 112), and a vertical script unit is half a screen
// unit: (100, 50) becomes (420, 137).
void mrl_DisplayTextPos(CStrat*, const MurlVar* a) {
    DisplayTextX = a[0].f + 320.0f;
    DisplayTextY = a[1].f * 0.5f + 112.0f;
}
void mrl_DisplayTextScale(CStrat*, const MurlVar* a) { DisplayTextScale = a[0].f; }
void mrl_DisplayTextCol(CStrat*, const MurlVar* a) {
    DisplayTextR = a[0].i;
    DisplayTextG = a[1].i;
    DisplayTextB = a[2].i;
}
void mrl_DisplayTextAlpha(CStrat*, const MurlVar* a) {
    // Script alpha 1.0 stands for 128 and 0.5 for 64. Values outside 0 to 1 are not limited here.
    DisplayTextFade = MathLib::FloatToInt(a[0].f * 128.0f);
}
void mrl_DisplayText(CStrat*, const MurlVar* a) { Draw(ScreenText(a[0]), Align::kLeft); }
void mrl_DisplayTextI(CStrat*, const MurlVar* a) { DrawInt(a[0].i, Align::kLeft); }
void mrl_DisplayTextF(CStrat*, const MurlVar* a) { DrawFloat(a[0].f, Align::kLeft); }
void mrl_DisplayTextCenter(CStrat*, const MurlVar* a) { Draw(ScreenText(a[0]), Align::kCentre); }
void mrl_DisplayTextCenterI(CStrat*, const MurlVar* a) { DrawInt(a[0].i, Align::kCentre); }
void mrl_DisplayTextCenterF(CStrat*, const MurlVar* a) { DrawFloat(a[0].f, Align::kCentre); }
void mrl_DisplayTextRight(CStrat*, const MurlVar* a) { Draw(ScreenText(a[0]), Align::kRight); }
void mrl_DisplayTextRightI(CStrat*, const MurlVar* a) { DrawInt(a[0].i, Align::kRight); }
void mrl_DisplayTextRightF(CStrat*, const MurlVar* a) { DrawFloat(a[0].f, Align::kRight); }
void mrl_TextWidth(CStrat*, MurlVar* r, const MurlVar* a) {
    // Measured at scale 1 whatever DisplayTextScale holds, so a script that draws scaled text has
    // to multiply the width itself. The pending settings are not reset.
    r->i = ScreenText(a[0]) ? LargePrinter.Length(ScreenText(a[0]), 1.0f) : 0;
}

void mrl_SetSystemFont(CStrat*, const MurlVar* a) {
    CPrintCtrl* p = FontSlot(a[0].i);
    // The font record is two handles: the texture first, then the character information. The
    // printer is set up again only if both resolve; otherwise it keeps its present font.
    const u32* record = FromHandle<const u32>(a[1].u);
    if (!p || !record) return;
    TTextureBase* texture = FromHandle<TTextureBase>(record[0]);
    FONTINFO* info = FromHandle<FONTINFO>(record[1]);
    if (texture && info) p->Init(texture, info);
}
void mrl_SetFontBehind(CStrat*, const MurlVar* a) {
    // Layer 0 is behind the 3D scene and 1 in front of it; the sprite renderer's mInFront below
    // uses the same values.
    if (CPrintCtrl* p = FontSlot(a[0].i)) p->mLayer = 0;
}
void mrl_SetFontInFront(CStrat*, const MurlVar* a) {
    if (CPrintCtrl* p = FontSlot(a[0].i)) p->mLayer = 1;
}
void mrl_Set2DBehind(CStrat*, const MurlVar*) {
    if (GameData.mSpriteRenderer) GameData.mSpriteRenderer->mInFront = 0;
}
void mrl_Set2DInFront(CStrat*, const MurlVar*) {
    if (GameData.mSpriteRenderer) GameData.mSpriteRenderer->mInFront = 1;
}

void mrl_FadeIn(CStrat*, const MurlVar* a) {
    gFade.StartFade(eFadeType(a[0].i), eChangeNothing);
    // Cleared after StartFade, so the new fade is not left suspended whatever state came before.
    gFade.mSuspended = 0;
}
// Same action as mrl_FadeIn: the direction comes from the fade type in a[0], not from which of the
// two commands is called.
void mrl_FadeOut(CStrat* s, const MurlVar* a) { mrl_FadeIn(s, a); }
void mrl_ScreenFading(CStrat*, MurlVar* r, const MurlVar*) { r->i = gFade.mActive; }
void mrl_ScreenFaded(CStrat*, MurlVar* r, const MurlVar*) { r->i = gFade.Faded() ? 1 : 0; }

// Uses the same origin and vertical halving as mrl_DisplayTextPos, so text and dialog line up for
// equal script coordinates.
void mrl_SetDialogPosition(CStrat*, const MurlVar* a) {
    if (CDialogBox* d = Dialog()) {
        d->mX = a[0].f + 320.0f;
        d->mY = a[1].f * 0.5f + 112.0f;
    }
}
// Sizes are lengths, so they get the vertical halving but not the origin: 400 by 100 is stored as
// 400 by 50. The margins below follow the same rule.
void mrl_SetDialogSize(CStrat*, const MurlVar* a) {
    if (CDialogBox* d = Dialog()) {
        d->mWidth = a[0].f;
        d->mHeight = a[1].f * 0.5f;
    }
}
void mrl_SetDialogMargins(CStrat*, const MurlVar* a) {
    if (CDialogBox* d = Dialog()) {
        d->mMarginX = a[0].f;
        d->mMarginY = a[1].f * 0.5f;
    }
}
void mrl_SetDialogPivot(CStrat*, const MurlVar* a) {
    // Values other than 0, 1 and 2 are dropped and the old pivot stays.
    if (CDialogBox* d = Dialog(); d && a[0].i >= 0 && a[0].i <= 2) d->mPivot = a[0].i;
}
void mrl_SetDialogBGColour(CStrat*, const MurlVar* a) {
    // The four components come from consecutive slots and are stored as given, without limiting.
    if (CDialogBox* d = Dialog())
        for (int i = 0; i < 4; ++i) d->mBackgroundColour[i] = a[i].i;
}
void mrl_SetDialogTxtColour(CStrat*, const MurlVar* a) {
    if (CDialogBox* d = Dialog())
        for (int i = 0; i < 4; ++i) d->mTextColour[i] = a[i].i;
}
void mrl_SetDialogTextScale(CStrat*, const MurlVar* a) {
    if (CDialogBox* d = Dialog()) d->mTextScale = a[0].f;
}
void mrl_SetDialogFade(CStrat*, const MurlVar* a) {
    // Out-of-range fades are pulled to the nearer end: 1.5 becomes 1 and -0.2 becomes 0.
    if (CDialogBox* d = Dialog()) d->mFade = std::clamp(a[0].f, 0.0f, 1.0f);
}
void mrl_DialogCornerTexture(CStrat* s, const MurlVar* a) {
    if (CDialogBox* d = Dialog()) d->SetCornerTexture(s->mType->Wad(), FromHandle<TTextureBase>(a[0].u));
}
void mrl_DialogBorderTexture(CStrat* s, const MurlVar* a) {
    if (CDialogBox* d = Dialog()) d->SetBorderTexture(s->mType->Wad(), FromHandle<TTextureBase>(a[0].u));
}
void mrl_DialogBGTexture(CStrat* s, const MurlVar* a) {
    // The short form sets background layer 0. The numbered form below takes the layer from a[0],
    // which moves the texture to a[1].
    if (CDialogBox* d = Dialog()) d->SetBGTexture(s->mType->Wad(), 0, FromHandle<TTextureBase>(a[0].u));
}
void mrl_DialogBGTexture2(CStrat* s, const MurlVar* a) {
    // The layer is checked before use, and a number other than 0 or 1 makes the command do
    // nothing. In the alpha and scroll commands this test also guards the array index.
    if (CDialogBox* d = Dialog(); d && ValidLayer(a[0].i))
        d->SetBGTexture(s->mType->Wad(), a[0].i, FromHandle<TTextureBase>(a[1].u));
}
void mrl_DialogBGAlpha(CStrat*, const MurlVar* a) {
    if (CDialogBox* d = Dialog(); d && ValidLayer(a[0].i)) d->mLayerAlpha[a[0].i] = a[1].f;
}
void mrl_DialogBGAlpha2(CStrat*, const MurlVar* a) {
    if (CDialogBox* d = Dialog(); d && ValidLayer(a[0].i)) {
        d->mLayerAlpha[a[0].i] = a[1].f;
        // Any non-zero slot is stored as 1. mrl_DialogBGAlpha leaves the mode as it was last set.
        d->mLayerAlphaMode[a[0].i] = a[2].i ? 1 : 0;
    }
}
void mrl_DialogBGScroll(CStrat*, const MurlVar* a) {
    if (CDialogBox* d = Dialog()) {
        // Sets layer 0 and leaves the speeds of layer 1 alone.
        d->mScrollSpeedX[0] = a[0].f;
        d->mScrollSpeedY[0] = a[1].f;
    }
}
void mrl_DialogBGScroll2(CStrat*, const MurlVar* a) {
    if (CDialogBox* d = Dialog(); d && ValidLayer(a[0].i)) {
        d->mScrollSpeedX[a[0].i] = a[1].f;
        d->mScrollSpeedY[a[0].i] = a[2].f;
    }
}
void mrl_HideDialog(CStrat*, const MurlVar*) {
    if (CDialogBox* d = Dialog()) d->mVisible = 0;
}
void mrl_OpenDialog(CStrat*, const MurlVar*) {
    if (CDialogBox* d = Dialog()) d->Open();
}
void mrl_CloseDialog(CStrat*, const MurlVar*) {
    if (CDialogBox* d = Dialog()) d->Close();
}
void mrl_ResetDialog(CStrat*, const MurlVar*) {
    if (CDialogBox* d = Dialog()) d->Reset();
}
void mrl_AddDialogString(CStrat*, const MurlVar* a) {
    // A null text is dropped here, so the dialog box isn't called with one.
    if (CDialogBox* d = Dialog(); d && ScreenText(a[0])) d->AddString(ScreenText(a[0]));
}
void mrl_AppendDialogString(CStrat*, const MurlVar* a) {
    if (CDialogBox* d = Dialog(); d && ScreenText(a[0])) d->AppendString(ScreenText(a[0]));
}
void mrl_DialogSkipToEnd(CStrat*, const MurlVar*) {
    if (CDialogBox* d = Dialog()) d->ShowAll();
}
void mrl_DialogFinished(CStrat*, MurlVar* r, const MurlVar*) { r->i = Dialog() ? Dialog()->mFinished : 0; }
void mrl_DialogClosed(CStrat*, MurlVar* r, const MurlVar*) {
    // The conditional covers the whole "or", so a missing dialog box counts as closed and a script
    // waiting for it to close can go on. mrl_DialogFinished above answers 0 in that case.
    r->i = !Dialog() || Dialog()->mState == CDialogBox::kClosed ? 1 : 0;
}
void mrl_PredictDialogHeight(CStrat*, MurlVar* r, const MurlVar* a) {
    const char* text = FromHandle<const char>(a[1].u);
    // Doubling undoes the vertical halving, so a predicted 60 is returned as 120, which
    // mrl_SetDialogSize would halve back to 60. The width in a[0] is passed on unscaled, as widths
    // are in the other dialog commands.
    r->f = Dialog() && text ? 2.0f * Dialog()->PredictDialogHeight(a[0].f, text) : 0.0f;
}
