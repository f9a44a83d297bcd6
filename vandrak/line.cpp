/*
 * Clips the queued line segments against the view's guard planes, projects the survivors to screen
 * coordinates and writes them into the renderer's packet as one GIF packet. Callers fill `mLines`
 * and raise `mCount` themselves, and must stay within `mCapacity`, since nothing here checks it.
 * RenderLines compacts the queue in place while clipping, then resets the count, so lines have to
 * be queued again for each draw.
 */
#include "line.h"

#include <bit>

#include "Ps2/renderer.h"

DbgLineRender gDbgLines(100);

namespace {
constexpr u32 kLinePrim = u32(ps2::gs::Prim(ps2::gs::kPrimLine, ps2::gs::kPrimIip));
constexpr u32 kBlendedLinePrim =
    u32(ps2::gs::Prim(ps2::gs::kPrimLine, ps2::gs::kPrimIip | ps2::gs::kPrimAbe));
// Line type 1 plus the shading bit 8 gives 9; the blending bit 0x40 makes 0x49.
static_assert(kLinePrim == 9 && kBlendedLinePrim == 0x49);

MathLib::Vec4f Lerp(const MathLib::Vec4f& a, const MathLib::Vec4f& b, float t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
}
float Side(const MathLib::Vec4f& plane, const MathLib::Vec4f& p) {
    return plane.x * p.x + plane.y * p.y + plane.z * p.z + plane.w;
}
// Going through u32 keeps a negative `a` from spreading its sign into the upper word.
u64 Words(i32 a, i32 b) { return u64(u32(a)) | u64(u32(b)) << 32; }
}  // namespace

// RenderLines replaces the first word on each draw, with its own loop count and the unblended
// primitive; the register list stays.
TLinePlatformSpecific::TLinePlatformSpecific()
    : mGifTag{ps2::gs::GifTag(2, true, ps2::gs::kGifPacked, 2, true, kBlendedLinePrim),
              ps2::gs::GifRegs({ps2::gs::reg::RGBAQ, ps2::gs::reg::XYZF2})} {}

DbgLineRender::DbgLineRender(int capacity) : mLines(new Line[capacity]), mCapacity(capacity) {}

DbgLineRender::~DbgLineRender() { delete[] mLines; }

void DbgLineRender::RenderLines(TRenderer* r) {
    const TViewPlanes& planes = r->mView.mGuardPlanes;
    int kept = 0;
    for (int i = 0; i < mCount; ++i) {
        // A copy, because kept lines are written back over the front of the same array.
        Line l = mLines[i];
        bool visible = true;
        for (int p = 0; p < planes.mCount && visible; ++p) {
            const float s = Side(planes.mPlanes[p], l.start), e = Side(planes.mPlanes[p], l.end);
            if (s < 0 && e < 0) {
                visible = false;
            } else if (s < 0 || e < 0) {
                // The signs differ, so the divisor isn't zero. With s = -1 and e = 3, t is 0.25, a
                // quarter of the way from start to end.
                const float t = s / (s - e);
                const MathLib::Vec4f point = Lerp(l.start, l.end, t),
                                     colour = Lerp(l.startColour, l.endColour, t);
                if (s < 0)
                    l.start = point, l.startColour = colour;
                else
                    l.end = point, l.endColour = colour;
            }
        }
        if (visible) mLines[kept++] = l;
    }
    if (kept > 0) {
        mGifTag[0] = ps2::gs::GifTag(u32(2 * kept), true, ps2::gs::kGifPacked, 2, true, kLinePrim);
        const MathLib::Matrix& m = r->mView.mWorldToScreen;
        auto project = [&](const MathLib::Vec4f& p, u64* out) {
            float q[4];
            for (int c = 0; c < 4; ++c)
                q[c] = p.x * m.m[0][c] + p.y * m.m[1][c] + p.z * m.m[2][c] + m.m[3][c];
            // Divides by w and scales by 16 for the GS's four fraction bits: x = 200 with w = 2
            // becomes 1600, which is pixel 100.
            const float k = 16.0f / q[3];
            out[0] = Words(i32(q[0] * k), i32(q[1] * k));
            out[1] = Words(i32(q[2] * k), i32(q[3] * k));
        };
        auto colour = [](const MathLib::Vec4f& c, u64* out) {
            out[0] = Words(i32(c.x), i32(c.y));
            out[1] = Words(i32(c.z), i32(c.w));
        };
        TPacketBuffer& b = r->mPacket;
        b.OpenCnt();
        // Four quadwords per line plus the GIF tag, so three lines make 13.
        b.Put32(vifcode::Direct(u32(4 * kept + 1)));
        b.PutQ(mGifTag[0], mGifTag[1]);
        for (int i = 0; i < kept; ++i) {
            u64 q[2];
            colour(mLines[i].startColour, q), b.PutQ(q[0], q[1]);
            project(mLines[i].start, q), b.PutQ(q[0], q[1]);
            colour(mLines[i].endColour, q), b.PutQ(q[0], q[1]);
            project(mLines[i].end, q), b.PutQ(q[0], q[1]);
        }
        b.Close();
    }
    mCount = 0;
}
