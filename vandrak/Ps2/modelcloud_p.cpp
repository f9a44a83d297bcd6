// Model cloud drawing: one matrix, an optional lighting block and one call
// of the model's first geometry chain per visible part. Deferred clouds wait
// for the particle pass and are drawn there with fog.
#include <cstring>

#include "ModelCloud.h"
#include "Ps2/models.h"
#include "Ps2/renderer.h"
#include "map.h"
#include "ps2/vif.h"
#include "strat.h"
#include "texture.h"
#include "view.h"

using MathLib::Matrix;
using MathLib::Vec4f;

namespace {

namespace vif = ps2::vif;

constexpr u8 kLitProgram = 0x18;
constexpr u8 kLitProgram2 = 0x62;
constexpr u32 kSecondPassProgram = 0x6A;
// Added to a program's entry when a part may reach outside the guard cone: 0x18 then starts at
// 0x1A, and the second pass's 0x6A at 0x6C.
constexpr u32 kClipOffset = 2;
constexpr u32 kMatrixUnpack = 0x6C048004;  // four V4-32 to address 4, double-buffered
constexpr u32 kLightUnpack = 0x6C088008;   // eight V4-32 to address 8, double-buffered
constexpr u32 kColourUnpack = 0x6E024000;  // two V4-8 to address 0

// FLUSHA and the TEST and ALPHA registers in one block.
void StatePacket(TRenderer* r, u64 test, u64 alpha) {
    // Only the low 15 bits of the template GIF tag, its loop count, are replaced, by 2 for the two
    // register writes. Direct(3) counts the tag and those two quadwords, so another register means
    // raising both numbers.
    TPacketBuffer& pk = r->mPacket;
    pk.OpenCnt(vifcode::kFlusha);
    pk.Put32(vifcode::Direct(3));
    pk.PutQ((r->mAdTemplate[0] & ~u64(0x7FFF)) | 2, r->mAdTemplate[1]);
    pk.Ad(test, ps2::gs::reg::TEST_1);
    pk.Ad(alpha, ps2::gs::reg::ALPHA_1);
    pk.Close();
}

}  // namespace

CModelCloud* CModelCloud::DeferedList[CModelCloud::kMaxDefered];
int CModelCloud::NumDefered = 0;

void CModelCloud::Draw(TRenderer* r) {
    if (flags & MC_DEFERRED)
        Defer();
    else
        DrawParts(r);
}

// The list holds plain pointers, so a queued cloud must stay alive until DrawDefered has run. A
// cloud that finds the list full is not queued.
void CModelCloud::Defer() {
    if (NumDefered < kMaxDefered) DeferedList[NumDefered++] = this;
}

void CModelCloud::DrawDefered(TRenderer* r) {
    for (int i = 0; i < NumDefered; ++i) DeferedList[i]->DrawParts(r);
    NumDefered = 0;
}

void DrawDeferedModelClouds(TRenderer* r) { CModelCloud::DrawDefered(r); }

void CModelCloud::DrawParts(TRenderer* r) {
    // Leaving early is possible only up to here; once the state packet is out, the closing one
    // must follow.
    if (!activeParts || !cloudModel || cloudModel->Begin() == cloudModel->End()) return;
    const TMaterialRecord& rec = *cloudModel->Begin();
    const material* mat = rec.Material();
    const bool lit = rec.mProgram == kLitProgram || rec.mProgram == kLitProgram2;
    const bool alt = (flags & MC_ALT_TEST) != 0;
    const u32 blend = (flags >> 16) & 3;
    const u64 test = r->mTest[alt ? eTestNoZWrite : eTest3D];
    TPacketBuffer& pk = r->mPacket;

    StatePacket(r, test, r->mAlpha[blend]);
    r->mAlphaMode = u8(blend);
    r->mTestMode = alt ? eTestNoZWrite : eTest3D;
    TTextureBase* tex = mat ? mat->Texture() : nullptr;
    if (tex) tex->Select(r);

    baseobj* b = baseObj;
    if (lit && (flags & MC_UPDATE_LIGHTS)) {
        flags &= ~u32(MC_UPDATE_LIGHTS);
        const Vec4f pos = b->mMatrix.GetRow(3);
        bool moved = false;
        if (b->mFlags & baseobj::kTrackMovement) {
            if (std::memcmp(&pos, &b->mLastPosition, sizeof pos) != 0) {
                b->mLastPosition = pos;
                b->mFlags |= baseobj::kMoved;
                moved = true;
            }
        }
        // kMoved may already be set on entry, whereas `moved` is true only for a shift found just
        // now. UpdateLights runs for either flag, PlaceDrawable and the ambient colour only for a
        // fresh shift.
        if (b->mFlags & (baseobj::kMoved | baseobj::kFirstLighting)) {
            CStratWad* wad = strat->Wad();
            TMap* map = wad ? wad->Map() : nullptr;
            if (map && map->mVisibility && moved) {
                PlaceDrawable(pos);
                b->mLightColours[3] = map->mAmbient;
            }
            b->UpdateLights(pos, 0.0f, false);
            b->mFlags &= ~u32(baseobj::kMoved | baseobj::kFirstLighting);
        }
    }

    // One fog factor, measured from sphereCentre, serves all parts of a deferred cloud; for the
    // others 1.0 leaves the alpha as it is.
    const float fog = (flags & MC_DEFERRED)
                          ? r->GetQuickFogValue((r->mView.mCameraPosition - sphereCentre).Length())
                          : 1.0f;
    const float radius = cloudModel->mSphere.w;
    const u32 materialWord = mat ? mat->ColourWord() : 0;

    for (const part* p = activeParts; p; p = p->next) {
        const u32 a = u32(MathLib::FloatToInt(p->colour.w * fog)) & 0xFF;
        if (a == 0) continue;
        Matrix m = p->matrix;
        // Row 3, the translation, stays unscaled, so a part grows about its own origin.
        for (int row = 0; row < 3; ++row) m.SetRow(row, m.GetRow(row) * p->scale[row]);
        const Vec4f c = p->matrix.GetRow(3);
        // The culling sphere sits on the part's origin and takes its size from scale.w, not from
        // the three axis scales.
        const Vec4f sphere(c.x, c.y, c.z, radius * p->scale.w);
        if (r->mView.mScreenCone.ClassifyIn(sphere) == viewconecomponents::kOutside) continue;
        const u32 e =
            r->mView.mGuardCone.ClassifyOut(sphere) == viewconecomponents::kInside ? 0 : kClipOffset;
        if (wobble != 0.0f || sharedWobble != 0.0f) {
            // Shears the part along its y axis. A point at local height y shifts by dx * (y + 0.85
            // * baseHgt), so the level y = -0.85 * baseHgt stays still and the sway grows above
            // it.
            const float dx = (p->wobbleOffset[0] + sharedWobbleOffset[0]) * p->scale.y;
            const float dz = (p->wobbleOffset[1] + sharedWobbleOffset[1]) * p->scale.y;
            m.m[1][0] += dx;
            m.m[1][2] += dz;
            m.m[3][0] += dx * baseHgt * 0.85f;
            m.m[3][2] += dz * baseHgt * 0.85f;
        }
        const u32 colour = (u32(MathLib::FloatToInt(p->colour.x)) & 0xFF) |
                           (u32(MathLib::FloatToInt(p->colour.y)) & 0xFF) << 8 |
                           (u32(MathLib::FloatToInt(p->colour.z)) & 0xFF) << 16 | a << 24;
        auto emit = [&](u32 entry) {
            pk.OpenCnt(vif::Stcycl(4, 4));
            pk.Put32(kMatrixUnpack);
            pk.PutBytes(&m, sizeof m);
            pk.Close();
            // The eight lighting quadwords are referenced, not copied, so the object's block must
            // stay unchanged until the DMA has read it.
            if (lit) pk.Tag(dmatag::kRef, 8, ToAddr(b->mLightDirections), vif::Stcycl(4, 4), kLightUnpack);
            // The call's single quadword holds two VIF codes and the eight bytes of colour data;
            // the two zero words below fill it up and act as VIF NOPs.
            pk.Tag(dmatag::kCall, 1, rec.mChain, vif::Code(vif::kMscalf, 0, entry + e), kColourUnpack);
            pk.Put32(colour);
            pk.Put32(materialWord);
            pk.Put32(0);
            pk.Put32(0);
        };
        emit(rec.mProgram);
        if (flags & MC_SECOND_PASS) {
            // The exclusive or pairs the alpha settings 0 with 3 and 1 with 2. The first setting
            // is put back afterwards because the next part's first pass relies on it.
            r->mAlphaMode = u8(blend ^ 3);
            r->SetRegisters(r->mAlpha[blend ^ 3], ps2::gs::reg::ALPHA_1);
            emit(kSecondPassProgram);
            r->mAlphaMode = u8(blend);
            r->SetRegisters(r->mAlpha[blend], ps2::gs::reg::ALPHA_1);
        }
    }
    // The cached modes must agree with the registers that the closing packet restores.
    r->mAlphaMode = 0;
    r->mTestMode = eTest3D;
    StatePacket(r, r->mTest[eTest3D], r->mAlpha[0]);
}
