// Slashes.
#include "Slash.h"

#include <cmath>

#include "Ps2/renderer.h"
#include "baseobj.h"
#include "camera.h"
#include "gamedata.h"
#include "strat.h"
#include "texture.h"

namespace {

constexpr u8 kSlashProgram = 0x10;
constexpr u8 kSlashPrim = 0x5C;  // strip, Gouraud, textured, blended

StripLayout SlashLayout(u32 colour) {
    StripLayout l;
    l.vertices = 2 * CSlash::kHistory;
    l.colours = true;
    l.prim = kSlashPrim;
    l.rgb = colour;
    return l;
}

}  // namespace

CSlash* CStratEffectMgr::NewSlash(CStrat* s, TTextureBase* texture, u32 colour) {
    auto* e = new (s) CSlash(s, texture, colour);
    Add(e);
    return e;
}

CSlash::CSlash(CStrat* owner, TTextureBase* texture, u32 c)
    : CStratEffect(owner), textured(texture != nullptr), colour(texture ? c : 0x80808080u) {
    for (int i = 0; i < kHistory; ++i) baseHistory[i] = tipHistory[i] = MathLib::Vec4f(0, 0, 0, 1);
    SetMaterialColour(mat, colour | 0x80000000u);
    mat.mTestMode = 7;
    if (texture) {
        mat.mAlphaMode = 1;
        SetMaterialTexture(mat, texture, texelU, texelV);
    } else {
        mat.mAlphaMode = 3;
        // Without a texture the band takes its image from the renderer's frame texture, for which
        // RecalcPoints works out screen coordinates.
        if (GameData.mRenderer) mat.mTexture = ToAddr(&GameData.mRenderer->mFrameTexture);
    }
    const StripLayout l = SlashLayout(colour);
    draw.CreateModelData(owner->Heap(), EffectRootNode(owner, true), true, &mat, kSlashProgram, l, 100.0f);
    draw.instance->mFlags |= baseobj::kLastPass;
    // Must use the same layout as CreateModelData above; RecalcPoints later writes positions and
    // texture coordinates through strip.
    SetTriangleStrips(draw.packet, l, &strip);
}

CSlash::~CSlash() { draw.Destroy(); }

// Collapses the whole history onto the current blade, so no band stretches from an old place to a
// new one. Set the base and tip points before calling it.
void CSlash::Reset() {
    for (int i = 0; i < kHistory; ++i) {
        baseHistory[i] = MathLib::Vec4f(base, 1.0f);
        tipHistory[i] = MathLib::Vec4f(tip, 1.0f);
    }
    historyCount = 0;
}

void CSlash::Update() {
    // A suspended owner freezes the history, but the points are still rebuilt, since a moving
    // camera changes the screen coordinates of an untextured band.
    if (!strat->Suspended()) {
        // Runs from the oldest entry down, so each point is copied before it is overwritten.
        for (int i = kHistory - 1; i > 0; --i) {
            baseHistory[i] = baseHistory[i - 1];
            tipHistory[i] = tipHistory[i - 1];
        }
        baseHistory[0] = MathLib::Vec4f(base, 1.0f);
        tipHistory[0] = MathLib::Vec4f(tip, 1.0f);
        if (historyCount < kHistory - 1) ++historyCount;
    }
    RecalcPoints();
}

void CSlash::GetScreenPos(const MathLib::Vec4f& p, float& x, float& y) {
    const TCamera* cam = GameData.mCamera;
    const MathLib::Vec4f v = cam ? p * cam->mWorldToScreen : MathLib::Vec4f(0, 0, 0, 0);
    if (std::fabs(v.w) < 0.0001f) {
        x = y = 0.0f;
        return;
    }
    // Moves the centre of the drawing space, 2048, to the middle of a 640 by 224 picture: a
    // projected x of 2048 gives pixel 320.
    x = v.x / v.w - 2048.0f + 320.0f;
    y = v.y / v.w - 2048.0f + 112.0f;
}

void CSlash::RecalcPoints() {
    const MathLib::Vec4f& b8 = baseHistory[8];
    const MathLib::Vec4f& t8 = tipHistory[8];
    draw.SetCentre({(b8.x + t8.x) / 2, (b8.y + t8.y) / 2, 5.0f});
    // Spreads u over the pairs recorded so far: with texelU at 0, a count of 3 gives steps of 1/4
    // and the full count of 15 steps of 1/16, putting the last pair at 15/16.
    const float step = (1.0f - 2.0f * texelU) / float(historyCount + 1);
    for (int i = 0; i < kHistory; ++i) {
        PutStripPos(strip.positionData, 2 * i, baseHistory[i].XYZ());
        PutStripPos(strip.positionData, 2 * i + 1, tipHistory[i].XYZ());
        if (textured) {
            const float u = texelU + float(i) * step;
            PutStripTex(strip.texCoordData, 2 * i, u, texelV);
            PutStripTex(strip.texCoordData, 2 * i + 1, u, 1.0f - texelV);
            continue;
        }
        // Only the newest pair is displaced.
        const int k = 50 * ((16 - i) / 16);
        // A full turn is 8192 steps, so adding 0x800 is a quarter turn and makes dy the cosine.
        // The newest pair has angle 0 and shifts by 50 pixels in y only.
        const u32 a = u32(i) * 1024u;  // i × π/4 in sine-table steps
        const float dx = float(k) * MathLib::Sine_Table[a & 0x1FFF];
        const float dy = float(k) * MathLib::Sine_Table[(a + 0x800) & 0x1FFF];
        const MathLib::Vec4f* pts[2] = {&baseHistory[i], &tipHistory[i]};
        for (int j = 0; j < 2; ++j) {
            float x, y;
            GetScreenPos(*pts[j], x, y);
            // Pixels become fractions of a 1024 by 256 texture: a newest point at (320, 112)
            // samples (320/1024, 162/256).
            PutStripTex(strip.texCoordData, 2 * i + j, (x + dx) / 1024.0f, (y + dy) / 256.0f);
        }
    }
}
