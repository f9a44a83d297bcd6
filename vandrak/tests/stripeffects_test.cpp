// Slashes, trails, ropes and cloth: their simulation, their strip packets
// and their commands, with strats from assembled WADs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>

#include "Cloth.h"
#include "Rope.h"
#include "Slash.h"
#include "StratTrail.h"
#include "dynamicmemorymanager.h"
#include "gamedata.h"
#include "ps2/dmac.h"
#include "ps2/vif.h"
#include "renderfixture.h"
#include "stratfixture.h"
#include "stratmgr.h"
#include "stratpool.h"
#include "texture.h"

using MathLib::Vec3f;

namespace stripeffects_test {
namespace {

// The strat does nothing but wait, so it stays in place as the owner of the effects a test makes.
const char kOneStrat[] = "type A frame 16\n wait #1000\nspawn A at 0 10 0\n";

// Each test gets a fresh world with one running strat. Effects are made through the manager and
// updated by hand, without running the world's own frame, so a test knows exactly how many updates
// have passed.
struct StripEffects : ::testing::Test {
    StratWorld w;
    CStrat* a = nullptr;
    CStratEffectMgr* m = nullptr;
    void SetUp() override {
        ASSERT_TRUE(w.Load(kOneStrat)) << w.error;
        w.Start();
        a = w.Find("A");
        m = w.Mgr().mEffectMgr;
    }
    // A texture of 2^wl x 2^hl in the strat's heap.
    TTexture* Texture(u32 wl, u32 hl) {
        auto* t = ::new (a->Heap()->Allocate(sizeof(TTexture), false)) TTexture{};
        t->mVtbl = ToAddr(&TTexture::kVtbl);
        // TEX0 keeps log2 of the width from bit 26 and log2 of the height from bit 30. The shift
        // is done in 64 bits because 5 << 30 does not fit in 32. Texture(6, 5) is 64 x 32.
        t->mTex0 = u64(wl) << 26 | u64(hl) << 30;
        return t;
    }
};

u32 Word(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}
u16 Half(const u8* p) {
    u16 v;
    std::memcpy(&v, p, 2);
    return v;
}
void ExpectNear(const Vec3f& v, const Vec3f& e, float eps = 1e-5f) {
    EXPECT_NEAR(v.x, e.x, eps);
    EXPECT_NEAR(v.y, e.y, eps);
    EXPECT_NEAR(v.z, e.z, eps);
}
bool Finite(const Vec3f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The end of a strip packet: the first tag's count covers everything up to
// the closing ret tag.
const u8* ChainEnd(const u8* packet) {
    // The count is in quadwords and leaves out the tag itself, hence the first 16. The result is
    // one past the ret tag, so subtracting the packet's start gives the full size in bytes.
    const u32 head = Word(packet);
    EXPECT_EQ(ps2::dma::TagIdOf(head), ps2::dma::kCnt);
    const u8* ret = packet + 16 + 16 * ps2::dma::TagQwc(head);
    EXPECT_EQ(ps2::dma::TagIdOf(Word(ret)), ps2::dma::kRet);
    return ret + 16;
}

// ---- slash ----

TEST_F(StripEffects, SlashPacketLayout) {
    CSlash* s = m->NewSlash(a, nullptr, 0x00112233);
    const u8* p = s->draw.packet;
    EXPECT_EQ(Word(p + 8), ps2::vif::Stcycl(4, 4));
    EXPECT_EQ(Word(p + 12), ps2::vif::Unpack(ps2::vif::kV4_32, 1, 0, false, false, true));
    u64 tag;
    std::memcpy(&tag, p + 16, 8);
    // In a GIF tag bits 0 to 14 are the loop count, here one loop per vertex, bit 15 marks the end
    // of the GIF packet, and bits 47 to 57 hold the PRIM value.
    EXPECT_EQ(tag & 0x7FFF, 32u);
    EXPECT_TRUE(tag & 0x8000);
    EXPECT_EQ((tag >> 47) & 0x7FF, 0x5Cu);
    // A cycle of 3 with one write makes each array fill every third quadword. The arrays start at
    // addresses 1, 2 and 3, behind the GIF tag at 0, so vertex v has its position at 1 + 3v, its
    // texture coordinates at 2 + 3v and its three bytes at 3 + 3v.
    EXPECT_EQ(Word(p + 32), ps2::vif::Stcycl(3, 1));
    EXPECT_EQ(Word(p + 36), ps2::vif::Unpack(ps2::vif::kV3_32, 32, 1, false, false, true));
    EXPECT_EQ(s->strip.positionData, p + 40);
    EXPECT_EQ(Word(s->strip.texCoordData - 4), ps2::vif::Unpack(ps2::vif::kV4_16, 32, 2, false, false, true));
    EXPECT_EQ(Word(s->strip.normalData - 4), ps2::vif::Unpack(ps2::vif::kV3_8, 32, 3, false, true, true));
    // Without a texture the colour argument is ignored.
    for (int v = 0; v < 32; ++v)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(s->strip.normalData[3 * v + c], 0x80);
    EXPECT_EQ(Word(s->strip.normalData + 96), ps2::vif::Code(ps2::vif::kMscnt));
    // The arrays take 32 x 12, 32 x 8 and 32 x 3 bytes, 736 in all. Tags, VIF codes and the
    // padding to whole quadwords make up the other 80.
    EXPECT_EQ(ChainEnd(p) - p, 816);
    EXPECT_EQ(s->draw.Part()->mProgram, 0x10);
    EXPECT_EQ(s->mat.ColourWord(), 0x80808080u);
}

TEST_F(StripEffects, SlashHistory) {
    CSlash* s = m->NewSlash(a, nullptr, 0);
    s->SetBasePoint({1, 2, 3});
    s->SetTipPoint({4, 5, 6});
    s->Reset();
    for (int i = 0; i < 3; ++i) s->Update();
    EXPECT_EQ(s->historyCount, 3);
    // Three updates count three entries, yet the whole history is checked: the strip has vertices
    // for the later entries too, and they must not show stale positions.
    for (int i = 0; i < CSlash::kHistory; ++i) {
        ExpectNear(s->baseHistory[i].XYZ(), {1, 2, 3});
        ExpectNear(s->tipHistory[i].XYZ(), {4, 5, 6});
        ExpectNear(GetStripPos(s->strip.positionData, 2 * i + 1), {4, 5, 6});
    }
    // That makes 20 updates, but the count stops at 15.
    for (int i = 0; i < 17; ++i) s->Update();
    EXPECT_EQ(s->historyCount, 15);
    // Newest first.
    s->SetBasePoint({9, 9, 9});
    s->Update();
    ExpectNear(s->baseHistory[0].XYZ(), {9, 9, 9});
    ExpectNear(s->baseHistory[1].XYZ(), {1, 2, 3});
    // Without a camera every point is on the camera plane: the screen's
    // corner. (Other tests of this program may leave a game camera set.)
    TCamera* const saved = GameData.mCamera;
    GameData.mCamera = nullptr;
    // Both start at 1, so a zero shows that the call wrote them.
    float x = 1, y = 1;
    CSlash::GetScreenPos(MathLib::Vec4f(1, 2, 3, 1), x, y);
    GameData.mCamera = saved;
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
}

TEST_F(StripEffects, TexturedSlashSpreadsItsCoordinates) {
    CSlash* s = m->NewSlash(a, Texture(6, 5), 0x00102030);
    EXPECT_FLOAT_EQ(s->texelU, 1.0f / 64);
    // The low byte of the colour comes first: 0x00102030 gives the bytes 0x30, 0x20, 0x10.
    EXPECT_EQ(s->strip.normalData[0], 0x30);
    EXPECT_EQ(s->strip.normalData[2], 0x10);
    // With the texel size at zero nothing is taken off at the edges, so the coordinates can be
    // compared with the plain spread.
    s->texelU = s->texelV = 0;
    for (int i = 0; i < 3; ++i) s->Update();
    for (int i = 0; i < CSlash::kHistory; ++i) {
        // After three updates the entries are a quarter apart: entry 1 gets int(0.25 x 4095.99) =
        // 1023 and entry 4 gets 4095. Later ones run past the texture's end, so entry 5 gets 5119.
        // An entry has two vertices of 8 bytes, hence 16 x i.
        EXPECT_EQ(Half(s->strip.texCoordData + 16 * i), u16(int(float(i) * 0.25f * 4095.99f))) << i;
        EXPECT_EQ(Half(s->strip.texCoordData + 16 * i + 8 + 2), 4095) << i;
    }
}

// ---- trail ----

TEST_F(StripEffects, TrailPointsFollowTheHead) {
    // Seen from the origin: the ribbon lies across the view.
    CStratTrail* t = m->NewTrail(a, {0, 0, 5}, 0x00FF0000, 0.5f, 4);
    // After the second move the former head at 8 is found at 4, halfway to the point behind it:
    // the trail is smoothed as it moves, while the newest point stays exactly where it was put.
    t->SetNewPos({8, 0, 5});
    t->SetNewPos({16, 0, 5});
    const Vec3f want[4] = {{16, 0, 5}, {4, 0, 5}, {0, 0, 5}, {0, 0, 5}};
    for (int i = 0; i < 4; ++i) ExpectNear(t->points[i], want[i]);
    // Tapered: the tail pair meets; untapered both ends are 2 x width wide.
    ExpectNear(GetStripPos(t->strip.positionData, 6), GetStripPos(t->strip.positionData, 7));
    EXPECT_NEAR((GetStripPos(t->strip.positionData, 0) - GetStripPos(t->strip.positionData, 1)).Length(),
                1.0f, 1e-5f);
    // Taking the texture away also ends the taper. The tail is measured after one more move, when
    // the strip has been rebuilt.
    t->SetTexture(nullptr);
    EXPECT_FALSE(t->tapered);
    t->SetNewPos({24, 0, 5});
    EXPECT_NEAR((GetStripPos(t->strip.positionData, 6) - GetStripPos(t->strip.positionData, 7)).Length(),
                1.0f, 1e-5f);
    // Texture words and colours as built.
    EXPECT_EQ(Half(t->strip.texCoordData + 8 * 2), u16(int(0.25f * 4095.99f)));
    // Vertices 2 and 3 belong to point 1 of 4, a quarter of the way along. Vertex 3 is the second
    // of the pair, so it has the far end of the range across the ribbon.
    EXPECT_EQ(Half(t->strip.texCoordData + 8 * 3 + 2), 4095);
    EXPECT_EQ(t->strip.normalData[0], 0x00);
    EXPECT_EQ(t->strip.normalData[2], 0xFF);
    EXPECT_EQ(Word(t->strip.normalData - 4), ps2::vif::Unpack(ps2::vif::kV3_8, 8, 3, false, true, true));
    // An alpha of 128 is full opacity on the GS, so 1.0 maps to 128 and 0.5 to 64. The colour
    // bytes must stay as they were.
    t->SetTrailAlpha(1.0f);
    EXPECT_EQ(t->mat.mColour[3], 128);
    t->SetTrailAlpha(0.5f);
    EXPECT_EQ(t->mat.mColour[3], 64);
    EXPECT_EQ(t->mat.mColour[2], 0xFF);
}

TEST_F(StripEffects, TrailCountsAreHeldToTheTable) {
    // Counts are held to 1..32: 0 becomes 1 and 40 becomes 32. A single point is run with and
    // without taper, because its head and tail are the same point.
    struct Case {
        u8 count;
        bool tapered;
        u8 want;
    } cases[] = {{0, true, 1}, {1, true, 1}, {1, false, 1}, {40, true, 32}, {32, true, 32}};
    for (const Case& c : cases) {
        CStratTrail* t = m->NewTrail(a, {1, 1, 1}, 0, 0.2f, c.count);
        t->tapered = c.tapered;
        EXPECT_EQ(t->pointCount, c.want);
        t->SetNewPos({2, 1, 1});
        t->SetNewPos({2, 1, 1});  // all points on one spot: the owner orients it
        for (u32 v = 0; v < 2u * t->pointCount; ++v)
            EXPECT_TRUE(Finite(GetStripPos(t->strip.positionData, v)));
        // A point has two vertices of 12 + 8 + 3 bytes, which makes 46. The extra 100 bytes leave
        // room for tags, codes and padding.
        EXPECT_LE(ChainEnd(t->draw.packet) - t->draw.packet, 46 * t->pointCount + 100);
        m->Remove(t);
    }
    EXPECT_EQ(m->head, nullptr);
}

// ---- rope ----

TEST_F(StripEffects, RopeHangsAndGrows) {
    // Compared at the end: growing, shrinking and removing ropes must give back all they took from
    // the owner's heap, links included.
    const u32 freeBefore = a->Heap()->GetFreeBytes();
    CRope* r = m->NewRope(a, nullptr, {0, 10, 0}, 2.0f, 5);
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(r->points[i].pos.y, 10.0f - 2.0f * float(i));
    EXPECT_FLOAT_EQ(r->points[0].weight, 0.1f);
    // Growing stacks the new points on the old last one, here at y = 2, instead of extending the
    // rope downwards.
    r->SetLength(8);
    for (int i = 5; i < 8; ++i) ExpectNear(r->points[i].pos, r->points[4].pos);
    EXPECT_EQ(r->end, &r->points[7]);
    // Eight points have seven links, 0 to 6. Back at five points the last link is 3, so link 4
    // must be gone.
    EXPECT_NE(r->links[6], nullptr);
    r->Update();  // stacked points have no length to divide by
    for (u32 i = 0; i < r->count; ++i) EXPECT_TRUE(Finite(r->points[i].pos)) << i;
    r->SetLength(5);
    EXPECT_EQ(r->links[4], nullptr);
    // Nearest point: strictly within the radius, the first of equals.
    EXPECT_EQ(r->GetNearestPoint({0, 100, 0}, 1.0f), -1);
    // Points 2 and 3 now share a place at distance 1 from the query: with radius 2 the lower index
    // wins, and radius 1 finds nothing.
    r->SetPoint(2, {5, 0, 0});
    r->SetPoint(3, {5, 0, 0});
    EXPECT_EQ(r->GetNearestPoint({5, 1, 0}, 2.0f), 2);
    EXPECT_EQ(r->GetNearestPoint({5, 1, 0}, 1.0f), -1);
    // Limits.
    r->SetLength(100);
    EXPECT_EQ(r->count, 64u);
    r->AddPoint({0, 0, 0});
    EXPECT_EQ(r->count, 64u);
    r->SetLength(0);
    EXPECT_EQ(r->count, 1u);
    r->Update();
    // Index 64 is one past the largest rope, so the call must not write a point.
    r->SetPoint(64, {1, 1, 1});
    m->Remove(r);
    CRope* none = m->NewRope(a, nullptr, {0, 0, 0}, 1.0f, 0);
    EXPECT_EQ(none->count, 1u);
    none->Update();
    m->Remove(none);
    EXPECT_EQ(a->Heap()->GetFreeBytes(), freeBefore);
}

TEST_F(StripEffects, RopeRelaxesTowardsItsAnchor) {
    CRope* r = m->NewRope(a, nullptr, {0, 0, 0}, 2.0f, 2);
    // Equal pos and oldPos give a point no speed, so what moves the two is the fall and the
    // stretched link, 3 long against a spacing of 2.
    r->points[1].pos = r->points[1].oldPos = {0, -3, 0};
    r->points[0].oldPos = r->points[0].pos;
    r->SetStart({0, 0, 0});
    r->Update();
    // The anchor moves a tenth as far as the free end: together 1.01 + the
    // fall, shared 0.1 : 1.
    const float len = (r->points[1].pos - r->points[0].pos).Length();
    EXPECT_NEAR(len, 2.0f, 1e-4f);
    // Adding 0.01 takes the frame's fall out again. The excess of 1 is then split: the anchor goes
    // down by 0.0909 to about -0.1009 and the free end up by 0.9091 to about -2.1009, which leaves
    // 2.0 between them.
    EXPECT_NEAR(r->points[0].pos.y + 0.01f, -(r->points[1].pos.y + 0.01f + 3.0f) / 10.0f, 1e-4f);
    // Odd links are turned a quarter turn about their axis.
    EXPECT_NEAR(r->links[0]->mMatrix.m[3][1], r->points[0].pos.y, 1e-6f);
}

// ---- cloth ----

TEST_F(StripEffects, ClothFallsAndKeepsItsEdges) {
    CCloth* c = m->NewCloth(a, {0, 0, 0}, 2, 2, 0x123456, nullptr, 1.0f);
    EXPECT_EQ(c->mat.ColourWord(), 0x80123456u);
    c->Update();
    // Column i runs along x and row j hangs down, so a particle starts at y = -j. The first update
    // lowers them all by the same 0.006, so the edges keep their length of 1.
    for (u32 i = 0; i < 2; ++i)
        for (u32 j = 0; j < 2; ++j) EXPECT_NEAR(c->points[i][j].pos.y, -float(j) - 0.006f, 1e-6f);
    EXPECT_NEAR((c->points[1][0].pos - c->points[0][0].pos).Length(), 1.0f, 1e-6f);
    EXPECT_NEAR((c->points[0][1].pos - c->points[0][0].pos).Length(), 1.0f, 1e-6f);
    c->Update();
    // The second step keeps 0.995 of the first step's speed and adds the fall again: 0.00597 +
    // 0.006 = 0.01197, which puts the particle 0.01797 below its start.
    EXPECT_NEAR(c->points[1][1].pos.y, -1.0f - 0.006f - (0.006f * 0.995f + 0.006f), 1e-6f);
    // The strip carries positions and normals.
    ExpectNear(GetStripPos(c->strip[0].positionData, 3), c->points[1][1].pos);
    // Normals are signed bytes with 127 for 1.0, and the flat sheet faces straight along +z.
    EXPECT_EQ(i8(c->strip[0].normalData[2]), 127);
}

TEST_F(StripEffects, ClothFloorAndSphereCentre) {
    CCloth* c = m->NewCloth(a, {0, 0, 0}, 3, 3, 0, nullptr, 1.0f);
    c->SetCollisionSphere(1, {0, -2, 0}, 0.5f);   // particle (0, 2) at its very centre
    // If this sphere were taken, its radius of 100 would swallow the whole sheet.
    c->SetCollisionSphere(2, {0, 0, 0}, 100.0f);  // there is no third sphere
    // The third row starts at y = -2, below this floor, so it has to be lifted.
    c->collisionHeight = -1.5f;
    c->SetPoint(0, 0, {0, 0, 0});
    c->SetPoint(2, 0, {2, 0, 0});
    c->Update();
    for (u32 i = 0; i < 3; ++i)
        for (u32 j = 0; j < 3; ++j) {
            const Vec3f& p = c->points[i][j].pos;
            ASSERT_TRUE(Finite(p));
            EXPECT_GE(p.y, -1.5f) << i << j;
        }
    // Pinned ends sit on their targets at rest.
    ExpectNear(c->points[0][0].pos, {0, 0, 0});
    // The old position must match too, because a difference would count as speed in the next
    // update.
    ExpectNear(c->points[0][0].oldPos, {0, 0, 0});
}

TEST_F(StripEffects, ClothSphereMovesParticlesToItsSurface) {
    CCloth* c = m->NewCloth(a, {0, 0, 0}, 2, 2, 0, nullptr, 1.0f);
    // The farthest particle, (1, -1, 0), is sqrt(3) = 1.73 from the centre. All of them must end
    // exactly on the surface, so the push out of the sphere takes precedence over the edge
    // lengths.
    c->SetCollisionSphere(0, {0, 0, 1}, 2.0f);  // every particle inside
    c->Update();
    for (u32 i = 0; i < 2; ++i)
        for (u32 j = 0; j < 2; ++j) EXPECT_NEAR((c->points[i][j].pos - Vec3f(0, 0, 1)).Length(), 2.0f, 1e-5f);
}

TEST_F(StripEffects, ClothTextureCoordinates) {
    CCloth* c = m->NewCloth(a, {0, 0, 0}, 4, 3, 0x808080, Texture(6, 5), 1.0f);
    c->Update();
    // The sheet is inset by one texel. One of 64 texels is 4095.99 / 64 = 63.99, cut to 63, and
    // one of 32 is 127.99, cut to 127.
    EXPECT_EQ(Half(c->strip[0].texCoordData), 63);
    EXPECT_EQ(Half(c->strip[0].texCoordData + 2), 127);
    EXPECT_EQ(Half(c->strip[0].texCoordData + 4), 0x8000);  // the draw flag
    // Vertex 5 is the last of a strip over three rows, at the opposite corner of the sheet:
    // 4095.99 x 63/64 = 4031.99 across and 4095.99 x 31/32 = 3967.99 down, both cut to whole
    // numbers.
    EXPECT_EQ(Half(c->strip[2].texCoordData + 8 * 5), 4031);
    EXPECT_EQ(Half(c->strip[2].texCoordData + 8 * 5 + 2), 3967);
    // The third halfword is set on a strip's first vertex, which cannot complete a triangle, and
    // clear on its last, which does.
    EXPECT_EQ(Half(c->strip[2].texCoordData + 8 * 5 + 4), 0);
}

TEST_F(StripEffects, ClothGridsOfAnySize) {
    // Sizes are held to 1..16 each way. Single rows and columns matter because they have no full
    // cell: one column gives no strip at all, and the normals have no face to come from.
    struct Case {
        u32 columns, rows, wantColumns, wantRows;
    } cases[] = {{16, 16, 16, 16}, {40, 20, 16, 16}, {1, 5, 1, 5},
                 {5, 1, 5, 1},     {0, 0, 1, 1},     {12, 8, 12, 8}};
    for (const Case& k : cases) {
        CCloth* c = m->NewCloth(a, {0, 0, 0}, k.columns, k.rows, 0, nullptr, 1.0f);
        EXPECT_EQ(c->columns, k.wantColumns);
        EXPECT_EQ(c->rows, k.wantRows);
        for (int i = 0; i < 6; ++i) c->SetPoint(i, 0, {float(i), 0, 0});  // the fifth and sixth are ignored
        // There are at most four pins, and columns beyond the sheet do not count: one column takes
        // one pin, five columns take four.
        EXPECT_EQ(c->pinCount, std::min(4u, c->columns));
        c->SetPoint(-1, 99, {0, 0, 0});
        for (int f = 0; f < 3; ++f) c->Update();
        // The packet holds every strip, its arrays lie inside it.
        const u8* end = ChainEnd(c->draw.packet);
        // The size is worked out again from the layout. Its third value is 70 / stripVertices but
        // at least 1, so 32 vertices give 2. The subtraction cannot wrap, because there is at
        // least one column.
        EXPECT_EQ(u32(end - c->draw.packet),
                  StripPacketSize(StripLayout{c->columns - 1, c->stripVertices,
                                              std::max(1u, 70 / c->stripVertices), true}));
        for (u32 s = 0; s + 1 < c->columns; ++s)
            EXPECT_LT(c->strip[s].normalData + 3 * c->stripVertices, end);
        for (u32 i = 0; i < c->columns; ++i)
            for (u32 j = 0; j < c->rows; ++j) {
                EXPECT_TRUE(Finite(c->points[i][j].pos));
                EXPECT_TRUE(Finite(c->points[i][j].normal));
            }
        m->Remove(c);
    }
}

// ---- commands ----

const char kCommands[] = R"(type T frame 32
  fmov r1, #2.0
  mov r2, #5
  func r10, NewRope, r0
  mov r7, #260
  func r11, NewTrailNSect, r3
  func r12, NewSlash, r0
  mov r20, r10
  mov r21, #64
  func r25, RopeXPos, r20
  mov r21, #2
  func r26, RopeYPos, r20
  mov r20, r12
  func r27, RopeYPos, r20
  func r28, RopeEndYPos, r10
  mov r13, r12
  proc DeleteSlash, r12
  proc SlashReset, r13
  proc DeleteRope, r11
  mov r4, #3
  mov r5, #2
  mov r6, #7
  fmov r7, #1.5
  func r14, NewCloth, r4
  wait #1000
spawn T at 1 2 3
)";

TEST_F(StripEffects, CommandsCheckTheirHandles) {
    // A second world beside the fixture's, because the commands come from a script of their own.
    StratWorld cw;
    ASSERT_TRUE(cw.Load(kCommands)) << cw.error;
    cw.Start();
    CStrat* t = cw.Find("T");
    // One frame runs the script up to its wait. The results stay in the strat's registers, which
    // are read from mFrame below.
    cw.Frame();
    CRope* r = FromHandle<CRope>(t->mFrame[10].u);
    ASSERT_NE(r, nullptr);
    ExpectNear(r->start->pos, {1, 2, 3}, 0.1f);  // after one frame's fall
    EXPECT_EQ(r->count, 5u);
    EXPECT_EQ(t->mFrame[25].f, 0.0f);  // index 64
    // Points hang 2.0 apart from the spawn height of 2, so point 2 is at 2 - 4 = -2 and the last,
    // point 4, at 2 - 8 = -6. The script reads them in the frame that makes the rope, before it
    // has fallen.
    EXPECT_FLOAT_EQ(t->mFrame[26].f, -2.0f);
    EXPECT_EQ(t->mFrame[27].f, 0.0f);  // a slash is no rope
    EXPECT_FLOAT_EQ(t->mFrame[28].f, -6.0f);
    CStratTrail* tr = FromHandle<CStratTrail>(t->mFrame[11].u);
    EXPECT_EQ(tr->pointCount, 4);    // the low byte of 260
    // The script copied the handle to r13. DeleteSlash clears that copy as well, so the SlashReset
    // after it gets 0 and not a dead handle.
    EXPECT_EQ(t->mFrame[12].u, 0u);  // deleted, every reference cleared
    EXPECT_EQ(t->mFrame[13].u, 0u);
    EXPECT_EQ(cw.Mgr().mEffectMgr->Find(t->mFrame[11].u), tr);  // the trail was not taken for a rope
    CCloth* c = FromHandle<CCloth>(t->mFrame[14].u);
    // NewCloth takes its arguments from r4 on: 3 columns, 2 rows, colour 7 and a spacing of 1.5.
    EXPECT_EQ(c->columns, 3u);
    EXPECT_EQ(c->rows, 2u);
    EXPECT_EQ(c->mat.ColourWord(), 0x80000007u);
    EXPECT_FLOAT_EQ(c->spacing, 1.5f);
    ExpectNear(c->points[0][0].pos, {1, 2, 3}, 0.1f);
}

}  // namespace

// ---- pictures ----

// A 4 x 3 cloth hanging in front of the camera: each of its three strips
// is drawn where its columns project, and nothing beside the cloth is.
TEST(StripEffectPictures, TheClothsStripsAppearInThePicture) {
    using namespace render_test;
    OnEE([] {
        TRenderer* r = StartRenderer();
        StratWorld w;
        ASSERT_TRUE(w.Load(kOneStrat)) << w.error;
        w.Start();
        CStrat* a = w.Find("A");
        // The sheet spans x from -6 to 6 and y from 4 down to -4, at a depth of 30.
        constexpr float kZ = 30.0f, kLeft = -6.0f, kTop = 4.0f, kSpacing = 4.0f;
        CCloth* c =
            w.Mgr().mEffectMgr->NewCloth(a, {kLeft, kTop, kZ}, 4, 3, 0x808080, gWhiteTexture, kSpacing);
        ASSERT_NE(c, nullptr);
        // The cloth takes its owner's lighting: a white ambient light.
        a->baseobj::SetModel(HandModel(a->Heap(), 0));
        a->mLightColours[3] = MathLib::Vec4f(1, 1, 1, 0);
        // One update fills the strips before they are drawn. Its small fall does not matter to the
        // points probed below.
        c->Update();
        const sceGsDrawEnv1* env = nullptr;
        RunFrame(r, [&] {
            // Taken inside the frame, so that the pixels are read from where this frame was drawn.
            env = r->mDrawEnv;
            c->draw.instance->Draw(r);
            GameData.mView->End(r);
        });
        auto pixel = [&](float x, float y) {
            float px, py;
            Project(x, y, kZ, px, py);
            return FramePixel(env, u32(px), u32(py));
        };
        for (u32 s = 0; s < 3; ++s) {
            // The middle of strip s is at x = -4, 0 or 4, and the probes are at y = 3, 0 and -3.
            const float x = kLeft + (float(s) + 0.5f) * kSpacing;
            for (float y : {kTop - 1.0f, kTop - 4.0f, kTop - 7.0f})
                EXPECT_NE(pixel(x, y), 0u) << s << " " << y;
        }
        // Beside, above and below the sheet the picture is empty.
        EXPECT_EQ(pixel(kLeft - 3.0f, 0.0f), 0u);
        EXPECT_EQ(pixel(kLeft + 3 * kSpacing + 3.0f, 0.0f), 0u);
        EXPECT_EQ(pixel(0.0f, kTop + 3.0f), 0u);
        EXPECT_EQ(pixel(0.0f, kTop - 2 * kSpacing - 3.0f), 0u);
    });
}

}  // namespace stripeffects_test
