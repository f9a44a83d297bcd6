// The draw queue and the queued-effects pass, on the framework started on
// a console: what is recorded lands on the screen where the main camera
// projects it, and what is recorded wrongly stops the program.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "MG/draw/drawqueue.h"
#include "MG/hooks/hooks.h"
#include "MG/vxs_utils/utils.h"
#include "error/fatalerror.h"
#include "event/gevent.h"
#include "framework_run.h"
#include "ps2/gs_regs.h"
#include "ps2/testing/gstap.h"
#include "ps2/testing/log.h"
#include "vxcamera.h"
#include "vxssystem.h"

namespace draw_test {
namespace {

struct TransList : VXS::GEventHandler {
    void HandleEvent(GEventId, void* data) override { entries.push_back(static_cast<TransListEntry*>(data)); }
    std::vector<TransListEntry*> entries;
};

void Triangle(uint32_t type, std::initializer_list<VxV3d> points, VxRGBA c) {
    DrawQueue::BeginPrimitive(type, 0, uint32_t(points.size()));
    for (const VxV3d& p : points) {
        DrawQueue::Vertex(p);
        DrawQueue::Color(c.red, c.green, c.blue, c.alpha);
    }
    DrawQueue::EndPrimitive();
}

// The colours of the vertices the GS was sent, one entry per run of one
// colour.
std::vector<uint32_t> ColourRuns(const ps2::testing::GsTap& tap) {
    std::vector<uint32_t> runs;
    for (uint64_t rgbaq : tap.Values(ps2::gs::reg::RGBAQ)) {
        const uint32_t rgb = uint32_t(rgbaq) & 0xFFFFFF;
        if (runs.empty() || runs.back() != rgb) runs.push_back(rgb);
    }
    return runs;
}

// The vertices the GS was sent, in pixels of the camera's raster, with
// their colours; `offset` is the XYOFFSET in force, kept up to date.
struct GsVertex {
    uint32_t rgb;
    float x, y;
};
std::vector<GsVertex> SentVertices(const ps2::testing::GsTap& tap, uint64_t& offset) {
    std::vector<GsVertex> out;
    uint32_t rgb = 0;
    for (const auto& [reg, value] : tap.writes) {
        if (reg == ps2::gs::reg::XYOFFSET_1) offset = value;
        if (reg == ps2::gs::reg::RGBAQ) rgb = uint32_t(value) & 0xFFFFFF;
        if (reg == ps2::gs::reg::XYZ2 || reg == ps2::gs::reg::XYZF2) {
            const float x = (float(value & 0xFFFF) - float(offset & 0xFFFF)) / 16;
            const float y = (float(value >> 16 & 0xFFFF) - float(offset >> 32 & 0xFFFF)) / 16;
            out.push_back({rgb, x, y});
        }
    }
    return out;
}

// Each point lands, within a pixel, on one of the vertices of that colour.
void ExpectSentAt(const std::vector<GsVertex>& sent, uint32_t rgb, std::initializer_list<VxV3d> points) {
    for (const VxV3d& p : points) {
        VxV3d screen;
        ASSERT_EQ(ProjectToScreen(&screen, &p), 1);
        bool found = false;
        for (const GsVertex& v : sent)
            found |= v.rgb == rgb && std::abs(v.x - screen.x) < 1 && std::abs(v.y - screen.y) < 1;
        EXPECT_TRUE(found) << std::hex << rgb << std::dec << " at " << p.x << ", " << p.y << " (pixel "
                           << screen.x << ", " << screen.y << ")";
    }
}

TEST(DrawQueue, QueuedGeometryReachesTheGsInItsOrder) {
    WithFramework([] {
        DrawQueue::Reset();
        TransList transList;
        SubscribeGameEventByName(&transList, "AddTransparentNodeToTransList");

        // Opaque: a red triangle list and a green width line.
        DrawQueue::BeginOpaqueNode();
        Triangle(vxPRIMTYPETRILIST, {{-1, -1, 10}, {1, -1, 10}, {0, 1, 10}}, {255, 0, 0, 255});
        DrawQueue::BeginPrimitive(DrawQueue::PRIM_WIDTHLINE, 0, 2);
        for (const VxV3d& p : {VxV3d{-3, 2, 10}, VxV3d{3, 2, 10}}) {
            DrawQueue::Vertex(p);
            DrawQueue::Color(0, 255, 0, 255);
            DrawQueue::LineWidth(0.25f);
        }
        DrawQueue::EndPrimitive();
        DrawQueue::EndOpaqueNode();
        // A textured primitive before any texture is drawn untextured.
        DrawQueue::BeginOpaqueNode();
        DrawQueue::BeginPrimitive(vxPRIMTYPETRISTRIP, DrawQueue::kFlagTextured, 4);
        for (const VxV3d& p : {VxV3d{2, -3, 10}, VxV3d{4, -3, 10}, VxV3d{2, -2, 10}, VxV3d{4, -2, 10}}) {
            DrawQueue::Vertex(p);
            DrawQueue::Color(255, 255, 0, 255);
            DrawQueue::TexCoord(0, 0);
        }
        DrawQueue::EndPrimitive();
        DrawQueue::EndOpaqueNode();
        EXPECT_EQ(DrawQueue::VertexCount(), 3u + 4u + 4u) << "a width line keeps room for its quad";
        // Transparent: a blue fan, handed to the transparency list at once.
        DrawQueue::BeginTransparentNode();
        Triangle(vxPRIMTYPETRIFAN, {{-4, -3, 10}, {-2, -3, 10}, {-2, -2, 10}, {-4, -2, 10}},
                 {0, 0, 255, 255});
        const VxV3d pivot{-3, -2.5f, 10};
        DrawQueue::EndTransparentNode(&pivot);
        ASSERT_EQ(transList.entries.size(), 1u);
        const TransListEntry* entry = transList.entries[0];
        EXPECT_EQ(entry->kind, 1u);
        EXPECT_EQ(entry->remove, nullptr);
        const float* p = entry->pivot(entry->object);
        EXPECT_EQ((std::vector<float>{p[0], p[1], p[2]}), (std::vector<float>{-3, -2.5f, 10}));
        // A white snake of three points, 0.5 wide: two quads.
        static const VxV3d trail[3] = {{-3, 3.5f, 10}, {0, 3.5f, 10}, {3, 3.5f, 10}};
        DrawQueue::AddSnake(3, trail, nullptr, 0.5f, 1.0f);

        DrainToGs();
        std::vector<uint32_t> opaque, transparent;
        std::vector<GsVertex> opaqueSent, transparentSent;
        uint64_t offset = 0;
        {
            ps2::testing::GsTap tap;
            EXPECT_EQ(RenderQueuedEffects(mainCamera), 1);
            DrainToGs();
            opaque = ColourRuns(tap);
            opaqueSent = SentVertices(tap, offset);
        }
        {
            ps2::testing::GsTap tap;
            entry->render(mainCamera, entry->object);  // the world's transparent pass
            DrainToGs();
            transparent = ColourRuns(tap);
            transparentSent = SentVertices(tap, offset);
        }
        VxCameraEndUpdate(mainCamera);
        const uint32_t red = 0x0000FF, green = 0x00FF00, yellow = 0x00FFFF, white = 0xFFFFFF, blue = 0xFF0000;
        EXPECT_EQ(opaque, (std::vector<uint32_t>{red, green, yellow, white}));
        EXPECT_EQ(transparent, (std::vector<uint32_t>{blue}));
        // Where the main camera projects them: the width line and the
        // snake stand out by their half widths across their lines.
        ExpectSentAt(opaqueSent, red, {{-1, -1, 10}, {1, -1, 10}, {0, 1, 10}});
        ExpectSentAt(opaqueSent, green, {{-3, 2.25f, 10}, {-3, 1.75f, 10}, {3, 2.25f, 10}, {3, 1.75f, 10}});
        ExpectSentAt(opaqueSent, yellow, {{2, -3, 10}, {4, -2, 10}});
        ExpectSentAt(opaqueSent, white, {{-3, 3.25f, 10}, {-3, 3.75f, 10}, {0, 3.25f, 10}, {3, 3.75f, 10}});
        ExpectSentAt(transparentSent, blue, {{-4, -3, 10}, {-2, -2, 10}});
        EXPECT_EQ(DrawQueue::SnakeCount(), 0) << "drawn snakes are gone";
        EXPECT_EQ(DrawQueue::OpaqueNodeCount(), 2);

        // The world's render behaviour resets the queue after the frame:
        // the next frame draws nothing of it.
        DrawQueue::Reset();
        {
            ps2::testing::GsTap tap;
            EXPECT_EQ(RenderQueuedEffects(mainCamera), 1);
            DrainToGs();
            VxCameraEndUpdate(mainCamera);
            EXPECT_TRUE(ColourRuns(tap).empty());
        }
        EXPECT_EQ(RenderQueuedEffects(nullptr), 0);
        ClearGameEvents();
    });
}

// Each case records, then flushes; the stop comes where the case says,
// with its message and line.
TEST(DrawQueue, WrongRecordingsStopTheProgram) {
    struct Case {
        const char* name;
        std::function<void()> record;
        bool atRecord;
        const char* report;
    };
    static const VxV3d points[2] = {{0, 0, 1}, {1, 0, 1}};
    auto primitive = [](uint32_t type, int count) {
        return [type, count] {
            DrawQueue::BeginOpaqueNode();
            DrawQueue::BeginPrimitive(type, 0, uint32_t(count));
            for (int i = 0; i < count; ++i) DrawQueue::Vertex({float(i), 0, 1});
            DrawQueue::EndPrimitive();
            DrawQueue::EndOpaqueNode();
        };
    };
    const Case cases[] = {
        {"triangle list of 4", primitive(vxPRIMTYPETRILIST, 4), false, "LINE: 468\n ODD # OF VERTS"},
        {"line list of 3", primitive(vxPRIMTYPELINELIST, 3), false, "LINE: 476\n ODD # OF VERTS"},
        {"width line of 3", primitive(DrawQueue::PRIM_WIDTHLINE, 3), false,
         "LINE: 535\n WIDTHLINES CAN ONLY BE 2 POINTS"},
        {"width on a triangle",
         [] {
             DrawQueue::BeginPrimitive(vxPRIMTYPETRILIST, 0, 3);
             DrawQueue::LineWidth(1);
         },
         true, "LINE: 293\n WIDTH ONLY VALID FOR PRIM_WIDTHLINE"},
        {"a fifth snake",
         [] {
             for (int i = 0; i < 5; ++i) DrawQueue::AddSnake(2, points, nullptr, 1, 1);
         },
         true, "LINE: 814\n MUST ADD MORE SNAKES"},
        {"the 501st opaque node",
         [] {
             for (int i = 0; i < 501; ++i) {
                 DrawQueue::BeginOpaqueNode();
                 DrawQueue::EndOpaqueNode();
             }
         },
         true, "LINE: 109\n TOO MANY OPAQUE NODES"},
        {"the 4097th vertex",
         [] {
             DrawQueue::BeginPrimitive(vxPRIMTYPELINELIST, 0, 4098);
             for (int i = 0; i < 4098; ++i) DrawQueue::Vertex({0, 0, 1});
         },
         true, "LINE: 279\n DRAW OVERFLOW"},
    };
    WithFramework([&] {
        fatalErrorTestHook = [](int) { throw 1; };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            DrawQueue::Reset();
            ps2::testing::StdoutCapture out;
            bool stopped = false;
            try {
                c.record();
            } catch (int) {
                stopped = true;
            }
            EXPECT_EQ(stopped, c.atRecord) << "when recorded";
            if (!stopped) {
                try {
                    DrawQueue::Flush(mainCamera, nullptr, nullptr);
                } catch (int) {
                    stopped = true;
                }
                EXPECT_EQ(stopped, *c.report != '\0') << "when rendered";
            }
            if (*c.report) {
                EXPECT_NE(out.Text().find(c.report), std::string::npos) << out.Text();
            }
        }
        // A primitive that claims more vertices than the buffer holds stops
        // instead of reading past it.
        DrawQueue::Reset();
        DrawQueue::BeginOpaqueNode();
        DrawQueue::BeginPrimitive(vxPRIMTYPELINELIST, 0, 5000);
        DrawQueue::EndOpaqueNode();
        {
            ps2::testing::StdoutCapture out;
            EXPECT_THROW(DrawQueue::Flush(mainCamera, nullptr, nullptr), int);
            EXPECT_NE(out.Text().find("DRAW OVERFLOW"), std::string::npos);
        }
        // A transparent node's callbacks refuse a null node.
        ps2::testing::StdoutCapture out;
        EXPECT_THROW(DrawQueue::RenderTransparentNode(mainCamera, nullptr), int);
        EXPECT_THROW(DrawQueue::GetTransparentNodePivot(nullptr), int);
        EXPECT_NE(out.Text().find("LINE: 129\n COULD NOT RENDER TRANSPARENT DRAW NODE, IT IS INVALID"),
                  std::string::npos);
        EXPECT_NE(out.Text().find("LINE: 139\n COULD NOT GET PIVOT POINT"), std::string::npos);
        fatalErrorTestHook = nullptr;
        DrawQueue::Reset();
    });
}

// A width line's quad faces the camera: its four corners sit at the view
// depth of their points, w to each side across the line.
TEST(DrawQueue, WidthLinesExpandAcrossTheLineInViewSpace) {
    VxIm3DVertex v[4] = {};
    v[0].objVertex = {0, 0, 5};
    v[0].objNormal.x = 1;
    v[0].colour = {1, 2, 3, 4};
    v[1].objVertex = {0, 4, 7};
    v[1].objNormal.x = 0.5f;
    v[1].colour = {5, 6, 7, 8};
    VxMatrix view{};
    view.right.x = view.up.y = view.at.z = 1;
    view.pos = {10, 0, 0};
    DrawQueue::ExpandWidthLine(v, &view);
    const float want[4][3] = {{9, 0, 5}, {11, 0, 5}, {9.5f, 4, 7}, {10.5f, 4, 7}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(v[i].objVertex.x, want[i][0]);
        EXPECT_FLOAT_EQ(v[i].objVertex.y, want[i][1]);
        EXPECT_FLOAT_EQ(v[i].objVertex.z, want[i][2]);
        EXPECT_EQ(v[i].colour.red, i < 2 ? 1 : 5);
    }
}

// Queued vertices redrawn from the back buffer: screen positions of the
// main camera, clamped to the screen, with the back buffer's coordinates
// there.
TEST(DrawQueue, VerticesMappedToTheBackBuffer) {
    WithFramework([] {
        DrawQueue::Reset();
        VxCameraBeginUpdate(mainCamera);
        VxCameraEndUpdate(mainCamera);
        DrawQueue::BeginOpaqueNode();
        DrawQueue::BeginPrimitive(vxPRIMTYPETRILIST, 0, 3);
        for (const VxV3d& p : {VxV3d{0, 0, 0}, VxV3d{-100, 0, 0}, VxV3d{0, 0, -20}}) DrawQueue::Vertex(p);
        DrawQueue::EndPrimitive();
        DrawQueue::EndOpaqueNode();
        VxMatrix shift;
        VxMatrixSetIdentity(&shift);
        shift.pos = {0, 0, 10};
        DrawQueue::MapToBackBuffer(0, 3, &shift);
        const VxIm3DVertex* v = DrawQueue::Vertices();
        EXPECT_FLOAT_EQ(v[0].objVertex.x, 320);
        EXPECT_FLOAT_EQ(v[0].objVertex.y, 224);
        EXPECT_FLOAT_EQ(v[0].objVertex.z, 0.1f * mainCamera->zScale + mainCamera->zShift);
        // The 640 x 448 picture on its 1024 x 512 page.
        EXPECT_FLOAT_EQ(v[0].u, 640.5f / 1024 / 2);
        EXPECT_FLOAT_EQ(v[0].v, 448.5f / 512 / 2);
        EXPECT_FLOAT_EQ(v[1].objVertex.x, 640) << "clamped to the screen";
        EXPECT_FLOAT_EQ(v[1].u, 640.5f / 1024);
        EXPECT_FLOAT_EQ(v[2].objVertex.z, -20) << "behind the camera: left as it was";
        DrawQueue::Reset();
    });
}

}  // namespace

}  // namespace draw_test
