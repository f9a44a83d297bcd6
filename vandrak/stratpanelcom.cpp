// Native commands of strat panels. A handle that is not a live panel makes
// a command do nothing; the size commands then answer 0.
#include <cstring>

#include "MathLib.h"
#include "gamedata.h"
#include "panel.h"
#include "stratcom.h"
#include "stratmgr.h"
#include "stratpanel.h"

namespace {

// Null for a strat without a manager; the panel commands then have no effect.
CStratEffectMgr* PanelEffects(const CStrat* s) { return s->mMgr ? s->mMgr->mEffectMgr : nullptr; }

// The live panel at a handle; null for none, a deleted one or another kind.
CStratPanel* Panel(const CStrat* s, const MurlVar& a) {
    // Find matches the handle against the effect list first, so GetName is called only on a listed
    // effect. The name decides whether the cast is valid, so it must stay equal to what
    // CStratPanel::GetName returns.
    CStratEffect* e = PanelEffects(s) ? PanelEffects(s)->Find(a.u) : nullptr;
    return e && std::strcmp(e->GetName(), "Panel") == 0 ? static_cast<CStratPanel*>(e) : nullptr;
}

TTextureBase* PanelTexture(const MurlVar& a) { return FromHandle<TTextureBase>(a.u); }

void Sprite(CStrat* s, MurlVar* r, TTextureBase* t, float x, float y, CStratPanel* parent) {
    // Without an effect manager the result slot is left as it was.
    if (PanelEffects(s)) r->u = Handle(PanelEffects(s)->NewPanel(s, t, x, y, parent));
}
// Reads the save variable from a[0] and the position from a[1] and a[2]. The commands with a
// parent resolve a[3] themselves.
void Number(CStrat* s, MurlVar* r, const MurlVar* a, int align, CStratPanel* parent) {
    if (PanelEffects(s)) r->u = Handle(PanelEffects(s)->NewPanel(s, a[0].i, a[1].f, a[2].f, align, parent));
}

}  // namespace

void mrl_AddPanel(CStrat* s, MurlVar* r, const MurlVar* a) {
    // Offset 0, 0 is the centre of the screen.
    Sprite(s, r, PanelTexture(a[0]), 0.0f, 0.0f, nullptr);
}
void mrl_AddPanelXY(CStrat* s, MurlVar* r, const MurlVar* a) {
    Sprite(s, r, PanelTexture(a[0]), a[1].f, a[2].f, nullptr);
}
void mrl_AddPanelXYH(CStrat* s, MurlVar* r, const MurlVar* a) {
    // If a[3] is not a live panel, the parent is null and the position counts from the screen
    // centre.
    Sprite(s, r, PanelTexture(a[0]), a[1].f, a[2].f, Panel(s, a[3]));
}
// The plain forms pass 1 and the Right forms -1, which selects the print call in
// CStratPanel::Update.
void mrl_AddPanelSaveVar(CStrat* s, MurlVar* r, const MurlVar* a) { Number(s, r, a, 1, nullptr); }
void mrl_AddPanelSaveVarRight(CStrat* s, MurlVar* r, const MurlVar* a) { Number(s, r, a, -1, nullptr); }
void mrl_AddPanelSaveVarH(CStrat* s, MurlVar* r, const MurlVar* a) { Number(s, r, a, 1, Panel(s, a[3])); }
void mrl_AddPanelSaveVarRightH(CStrat* s, MurlVar* r, const MurlVar* a) {
    Number(s, r, a, -1, Panel(s, a[3]));
}

void mrl_PanelWidth(CStrat* s, MurlVar* r, const MurlVar* a) {
    CStratPanel* p = Panel(s, a[0]);
    r->i = p ? p->GetWidth() : 0;
}
void mrl_PanelHeight(CStrat* s, MurlVar* r, const MurlVar* a) {
    CStratPanel* p = Panel(s, a[0]);
    r->i = p ? p->GetHeight() : 0;
}

// The first argument is the panel handle, so the values for the call start at a[1].
#define PANEL_PROC(name, call)                        \
    void mrl_##name(CStrat* s, const MurlVar* a) {    \
        if (CStratPanel* p = Panel(s, a[0])) p->call; \
    }
// Scripts give alpha as a fraction, where 0.5 becomes 64 and 1.0 becomes 128. Angles come in 4096
// units to a turn, so 1024 becomes a quarter turn in radians.
PANEL_PROC(SetPanelPos, SetPos(a[1].f, a[2].f))
PANEL_PROC(SetPanelGfx, SetGfx(PanelTexture(a[1])))
PANEL_PROC(SetPanelAlpha, SetAlpha(int(a[1].f * 128.0f)))
PANEL_PROC(SetPanelCol, SetColour(a[1].i, a[2].i, a[3].i))
PANEL_PROC(SetPanelScale, SetScale(a[1].f, a[2].f))
PANEL_PROC(SetPanelClip, SetClip(a[1].f, a[2].f, a[3].f, a[4].f))
PANEL_PROC(SetPanelAngle, SetAngle(a[1].f*(MathLib::gPI + MathLib::gPI) / 4096.0f))
#undef PANEL_PROC

void mrl_DeletePanel(CStrat* s, const MurlVar* a) {
    // PanelEffects cannot be null here, because Panel has just found the effect through it.
    if (CStratPanel* p = Panel(s, a[0])) PanelEffects(s)->Remove(p);
}

// The calling strat is drawn as an item of the game's 2D panel.
void mrl_PanelItem(CStrat* s, const MurlVar*) {
    // The flag is set even when the game has no 2D panel; only the relinking needs one.
    s->mStratFlags |= CStrat::kPanelItem;
    if (GameData.mPanel) s->Relink(&GameData.mPanel->mItems);
}

// Light numbers count from 1.
void mrl_SetPanelLight(CStrat*, const MurlVar* a) {
    if (!GameData.mPanel) return;
    // The vector from a[4] to a[6] is passed before the colour, which the script gives first.
    // Colour values run from 0 to 255 and are scaled to 0 to 1, so 51 becomes 0.2.
    GameData.mPanel->SetPanelLight(
        a[0].i - 1, MathLib::Vec4f(a[4].f, a[5].f, a[6].f, 0.0f),
        MathLib::Vec4f(float(a[1].i) / 255.0f, float(a[2].i) / 255.0f, float(a[3].i) / 255.0f, 1.0f));
}
