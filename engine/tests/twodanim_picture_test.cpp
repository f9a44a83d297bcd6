// A maestro built through the API, written, read back and played on the
// console: its square moves with the master animation, a cel's list starts
// the fade of its button, and the pictures follow.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fast2dsupport.h"
#include "tool/2danim/vt2danim.h"
#include "twodanimsupport.h"

using namespace skytest;
using namespace twodanimtest;

namespace twodanim_picture_test {
namespace {

constexpr VxRGBA kPureRed{255, 0, 0, 255}, kPureGreen{0, 255, 0, 255}, kPureBlue{0, 0, 255, 255},
    kWhite{255, 255, 255, 255};

// A shape filling the pixel rectangle [x0, x1) x [y0, y1).
Vt2dShape *box(const Toolkit &t, VxReal x0, VxReal y0, VxReal x1, VxReal y1, VxRGBA colour)
{
    const VxV2d a = t.at(x0, y0), b = t.at(x1, y1);
    Vt2dShape *shape = Vt2dShapeCreate();
    Vt2dPath *path = Vt2dPathCreate();
    Vt2dPathRect(path, std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x),
                 std::fabs(b.y - a.y));
    Vt2dBrush *brush = Vt2dBrushCreate();
    Vt2dBrushSetColours(brush, &colour, &colour, &colour, &colour);
    Vt2dShapeAddNode(shape, vt2dSHAPENODE_FILLED, path, brush);
    Vt2dBrushDestroy(brush);
    Vt2dShapeEndEdit(shape);
    return shape;
}

// A list that sets the colour multiply of props child `child`.
Vt2dKeyFrameList *multiplyList(Vt2dAnimProps *props, VxInt32 child, VxReal level)
{
    Vt2dKeyFrameList *list = Vt2dKeyFrameListCreate(props);
    Vt2dKeyFrameSet set = *_vt2dAnimPropsGetRecord(props, child);
    Vt2dKeyFrameSetSetColourMultiply(&set, level, level, level, 1.0f);
    Vt2dKeyFrameListSetKeyFrameSet(list, &set);
    return Vt2dKeyFrameListUnlock(list, props);
}

// The first column of row y, from the left, whose pixel is pure red.
int firstRed(const ps2::gs::Picture &p, int y)
{
    for (int x = 0; x < 640; x++) {
        const VxRGBA c = pixel(p, VxReal(x), VxReal(y));
        if (c.red > 200 && c.green < 60 && c.blue < 60) {
            return x;
        }
    }
    return -1;
}

// Square of 40 px at pixel (100, 100); button pictures of 20 px at (400,
// 300); animation 0 moves the square 0, 100, 200 px at 0, 0.5 and 1 s and
// its cel 1 plays animation 1 (label "fade"), which takes the button's
// colour multiply from 1 at 0 s to 0 at 1 s; animation 1's cel 0 stops it.
VtMaestro *buildMaestro(Toolkit &t)
{
    Vt2dObject *pictures[3] = {box(t, 400, 300, 420, 320, kPureGreen),
                               box(t, 400, 300, 420, 320, kPureBlue),
                               box(t, 400, 300, 420, 320, kWhite)};
    const VxV2d a = t.at(395, 295), b = t.at(425, 325);
    Vt2dScene *scene = Vt2dSceneCreate();
    Vt2dSceneAddChild(scene, box(t, 100, 100, 140, 140, kPureRed));
    Vt2dSceneAddChild(scene, buttonObject(std::min(a.x, b.x), std::min(a.y, b.y),
                                          std::fabs(b.x - a.x), std::fabs(b.y - a.y), pictures));
    Vt2dSceneEndEdit(scene);

    VtMaestro *m = VtMaestroCreate();
    VtMaestroSetScene(m, scene);
    VxInt32 fade = -1, play = -1, stop = -1, button = -1;
    VtMaestroAddStringLabel(m, 0, "fade", 1, &fade);
    const Vt2dMessage playFade = {vt2dMESSAGEPLAY, fade, 0, 0};
    VtMaestroAddMessageList(m, &playFade, 1, &play);
    const Vt2dMessage stopSelf = {vt2dMESSAGESTOP, -1, 0, 0};
    VtMaestroAddMessageList(m, &stopSelf, 1, &stop);
    const VxUInt32 live =
        vt2dBUTTONFLAG_LIVE | vt2dBUTTONFLAG_UP | vt2dBUTTONFLAG_DOWN | vt2dBUTTONFLAG_OVER;
    VtMaestroAddButton(m, 1, 1, live, nullptr, &button);

    Vt2dAnimProps *props = Vt2dAnimPropsCreate(scene);
    Vt2dCelList *cels = Vt2dCelListCreate();
    Vt2dCel cel;
    _vt2dCelInit(&cel);
    Vt2dCelAddButtonIndex(&cel, button, nullptr);
    Vt2dCelListAddCel(cels, &cel, nullptr);
    cel.messageList = play;
    Vt2dCelListAddCel(cels, &cel, nullptr);
    Vt2dAnim *move = Vt2dAnimCreate();
    const VxReal unit = t.at(200, 0).x - t.at(100, 0).x;
    for (VxInt32 k = 0; k < 3; k++) {
        Vt2dAnimAddKeyFrameList(move, moveList(props, 0, unit * VxReal(k), 0.0f), 0.5f * VxReal(k));
    }
    EXPECT_EQ(VtMaestroAddAnimations(m, -1, -1, move, cels, nullptr), m);

    Vt2dCelList *fadeCels = Vt2dCelListCreate();
    cel.messageList = stop;
    Vt2dCelListAddCel(fadeCels, &cel, nullptr);
    Vt2dAnim *fadeAnim = Vt2dAnimCreate();
    Vt2dAnimAddKeyFrameList(fadeAnim, multiplyList(props, 1, 1.0f), 0.0f);
    Vt2dAnimAddKeyFrameList(fadeAnim, multiplyList(props, 1, 0.0f), 1.0f);
    EXPECT_EQ(VtMaestroAddAnimations(m, -1, -1, fadeAnim, fadeCels, nullptr), m);

    _vt2dCelDeinit(&cel);
    Vt2dCelListDestroy(cels);
    Vt2dCelListDestroy(fadeCels);
    Vt2dAnimDestroy(move);
    Vt2dAnimDestroy(fadeAnim);
    Vt2dAnimPropsDestroy(props);
    return m;
}

} // namespace

TEST(Anim2DPicture, MaestroMovesFadesAndDraws)
{
    OnPs2World(
        [] {
            Toolkit t;
            ASSERT_TRUE(Vt2dAnimOpen());
            VtMaestro *built = buildMaestro(t);
            const std::vector<VxUInt8> bytes =
                writeBytes([&](VxStream *s) { return VtMaestroStreamWrite(built, s) != nullptr; });
            VtMaestroDestroy(built);
            VtMaestro *m = readMaestro(bytes);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(
                writeBytes([&](VxStream *s) { return VtMaestroStreamWrite(m, s) != nullptr; }),
                bytes);
            for (VxInt32 i = 0; i < 2; i++) {
                Vt2dAnimSetInterpolate(VtMaestroGetAnimationsByIndex(m, i), 1);
            }
            const Vt2dAnim *master = VtMaestroGetAnimationsByIndex(m, 0);
            const VtMaestroAnimEntry *fade = _vtMaestroGetAnimEntry(m, 1);

            const int keyframeX[3] = {100, 200, 300};
            int firstAtKeyFrame1 = -1;
            for (int u = 0; u <= 60; u++) {
                SCOPED_TRACE(testing::Message() << "update " << u);
                if (u > 0) {
                    ASSERT_EQ(VtMaestroUpdateAnimations(m, 1.0f / 60.0f), m);
                }
                ASSERT_EQ(VtMaestroApplyChanges(m), m);
                const ps2::gs::Picture &p = t.frame([&] { EXPECT_EQ(VtMaestroRender(m), m); });
                if (firstAtKeyFrame1 < 0 && Vt2dAnimGetCurrentKeyFrameIndex(master) == 1) {
                    firstAtKeyFrame1 = u;
                }
                // The fade plays from the update that passes keyframe 1.
                EXPECT_EQ((fade->flags & vtMAESTROENTRY_STOPPED) != 0,
                          firstAtKeyFrame1 < 0 && u > 0);
                if (u % 30 == 0) {
                    EXPECT_NEAR(firstRed(p, 120), keyframeX[u / 30], 1);
                }
                const VxRGBA up = pixel(p, 410, 310);
                if (firstAtKeyFrame1 < 0) {
                    expectNear(up, kPureGreen, 3);
                } else if (u == 60) {
                    // Half way through the fade: half the green.
                    EXPECT_NEAR(up.green, 128, 8);
                }
            }
            EXPECT_EQ(firstAtKeyFrame1, 30);
            VtMaestroDestroy(m);
            Vt2dAnimClose();
        },
        8 << 20, true);
}

} // namespace twodanim_picture_test
