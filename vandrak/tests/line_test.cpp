// Debug lines: clipping by the view's guard planes and the packet drawn.
#include <gtest/gtest.h>

#include "line.h"
#include "renderfixture.h"

namespace line_test {
namespace {

using namespace render_test;
using MathLib::Vec4f;

// The DIRECT blocks of debug lines since `from`: their quadwords as words.
std::vector<std::vector<i32>> LineBlocks(const u8* from, const u8* to) {
    std::vector<std::vector<i32>> blocks;
    for (const auto& t : WalkChain(from, to)) {
        if (t.id != 1 || t.vif[0] != vifcode::kFlusha || t.vif[1] != vifcode::Direct(t.qwc)) continue;
        std::vector<i32> w(t.qwc * 4);
        std::memcpy(w.data(), t.data, w.size() * 4);
        blocks.push_back(w);
    }
    return blocks;
}

TEST(DebugLines, EachPlaneClipsInTurnAndTheQueueEmptiesEveryFrame) {
    OnEE([] {
        TRenderer* r = StartRenderer();
        // Keep -8 <= x <= 8 and y <= 5; points map to 16 times themselves.
        TViewPlanes& planes = r->mView.mGuardPlanes;
        planes.mPlanes[0] = Vec4f(1, 0, 0, 8);
        planes.mPlanes[1] = Vec4f(-1, 0, 0, 8);
        planes.mPlanes[2] = Vec4f(0, -1, 0, 5);
        planes.mCount = 3;
        r->mView.mWorldToScreen = MathLib::Matrix::_identity;
        DbgLineRender lines(4);
        lines.mLines[0] = {Vec4f(-40, 0, 2, 7), Vec4f(0, 0, 0, 128), Vec4f(24, 0, 2, 7),
                           Vec4f(256, 64, 0, 128)};
        lines.mLines[1] = {Vec4f(-40, 0, 0, 1), Vec4f(), Vec4f(-20, 0, 0, 1), Vec4f()};  // wholly outside
        lines.mLines[2] = {Vec4f(0, 0, 0, 1), Vec4f(10, 10, 10, 10), Vec4f(0, 20, 0, 1),
                           Vec4f(10, 30, 10, 10)};
        lines.mCount = 3;
        r->DrawBegin();
        const u8* from = r->mPacket.mWrite;
        lines.RenderLines(r);
        EXPECT_EQ(lines.mCount, 0);
        auto blocks = LineBlocks(from, r->mPacket.mWrite);
        ASSERT_EQ(blocks.size(), 1u);
        const std::vector<i32>& w = blocks[0];
        ASSERT_EQ(w.size(), 4u * 9);
        u64 tag;
        std::memcpy(&tag, &w[0], 8);
        EXPECT_EQ(tag, ps2::gs::GifTag(4, true, ps2::gs::kGifPacked, 2, true, 9));
        // The first line halved by each side plane in turn: x from -8 to 8.
        EXPECT_EQ((std::vector<i32>(w.begin() + 4, w.begin() + 20)),
                  (std::vector<i32>{128, 32, 0, 128, -128, 0, 32, 16, 192, 48, 0, 128, 128, 0, 32, 16}));
        // The second survivor ends where it leaves y <= 5.
        EXPECT_EQ((std::vector<i32>(w.begin() + 20, w.end())),
                  (std::vector<i32>{10, 10, 10, 10, 0, 0, 0, 16, 10, 15, 10, 10, 0, 80, 0, 16}));
        // Nothing visible: no block, the queue is still emptied.
        lines.mLines[0] = {Vec4f(-40, 0, 0, 1), Vec4f(), Vec4f(-20, 0, 0, 1), Vec4f()};
        lines.mCount = 1;
        from = r->mPacket.mWrite;
        lines.RenderLines(r);
        EXPECT_EQ(lines.mCount, 0);
        EXPECT_TRUE(LineBlocks(from, r->mPacket.mWrite).empty());
        r->DrawReset();
    });
}

}  // namespace

}  // namespace line_test
