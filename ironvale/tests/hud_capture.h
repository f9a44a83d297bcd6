// What the HUD draws, read back from the GS: the vertices of the quads a
// piece of drawing code sends, in frame-buffer pixels, with their colours;
// and the textures the HUD tests draw with.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework_run.h"
#include "hud_textures.h"
#include "ResourceManager/resource.h"
#include "modules/InputDevices/ps2controller.h"
#include "ps2/addr.h"
#include "ps2/gs_regs.h"
#include "ps2/testing/gstap.h"
#include "skyim2d.h"
#include "vxcamera.h"
#include "vxraster.h"
#include "vxssystem.h"
#include "vxsmsg.h"
#include "vxtexture.h"

namespace hudtest {

struct Vertex {
    float x, y;
    int red, green, blue, alpha;  // as the GS gets them
};

// Runs `draw` (inside an update of the main camera when `update`) and
// returns the vertices that reached the GS.
inline std::vector<Vertex> Drawn(const std::function<void()>& draw, bool update = true) {
    DrainToGs();
    ps2::testing::GsTap tap;
    const bool open = update && VxCameraBeginUpdate(mainCamera);
    const float ox = vxSkyIm2D.origin[0], oy = vxSkyIm2D.origin[1];
    draw();
    if (open) VxCameraEndUpdate(mainCamera);
    DrainToGs();
    tap.Remove();
    std::vector<Vertex> out;
    uint64_t rgbaq = 0;
    for (const auto& [reg, value] : tap.writes) {
        if (reg == ps2::gs::reg::RGBAQ) rgbaq = value;
        if (reg != ps2::gs::reg::XYZ2 && reg != ps2::gs::reg::XYZF2) continue;
        out.push_back({float(value & 0xFFFF) / 16.0f - (update ? ox : vxSkyIm2D.origin[0]),
                       float((value >> 16) & 0xFFFF) / 16.0f - (update ? oy : vxSkyIm2D.origin[1]),
                       int(rgbaq & 0xFF), int((rgbaq >> 8) & 0xFF), int((rgbaq >> 16) & 0xFF),
                       int((rgbaq >> 24) & 0xFF)});
    }
    return out;
}

struct Rect {
    float x0, y0, x1, y1;
    int red = 0, green = 0, blue = 0, alpha = 0;
};

// The vertices as `quads` quads of equal vertex counts, each as its
// bounding box and its first vertex's colour; empty when they do not split.
inline std::vector<Rect> Rects(const std::vector<Vertex>& v, size_t quads) {
    std::vector<Rect> out;
    if (quads == 0 || v.empty() || v.size() % quads != 0) return out;
    const size_t n = v.size() / quads;
    for (size_t q = 0; q < quads; ++q) {
        Rect r{v[q * n].x,   v[q * n].y,     v[q * n].x,    v[q * n].y,
               v[q * n].red, v[q * n].green, v[q * n].blue, v[q * n].alpha};
        for (size_t i = q * n; i < (q + 1) * n; ++i) {
            r.x0 = std::min(r.x0, v[i].x);
            r.y0 = std::min(r.y0, v[i].y);
            r.x1 = std::max(r.x1, v[i].x);
            r.y1 = std::max(r.y1, v[i].y);
        }
        out.push_back(r);
    }
    return out;
}

// Corners within the GS's sixteenth of a pixel; y rounded as the HUD
// rounds it (truncated, plus a half).
inline void ExpectRect(const Rect& got, const Rect& want, const std::string& what) {
    constexpr float kTolerance = 1.0f / 16;
    EXPECT_NEAR(got.x0, want.x0, kTolerance) << what;
    EXPECT_NEAR(got.x1, want.x1, kTolerance) << what;
    EXPECT_NEAR(got.y0, float(int(want.y0)) + 0.5f, kTolerance) << what;
    EXPECT_NEAR(got.y1, float(int(want.y1)) + 0.5f, kTolerance) << what;
}

// Answers "iMsgPadRawData" with the buttons and left stick it is given.
struct PadStub : VXS::CEventHandler {
    PadStub() {
        RegisterMsg(pad, "iMsgPadRawData", nullptr);
        LinkMsg(pad, nullptr, 0x8000);
    }
    ~PadStub() override { UnlinkAndUnRegisterMsg(pad); }
    void HandleEvents(const VXS::CMsg& msg) override {
        if (msg.id != pad.node || !msg.data) return;
        ++requests;
        auto* record = FromAddr<VXS::InputDevices::PadRawDataRecord>(msg.data);
        record->buttons = buttons;
        record->leftRadial[0] = leftX;
        record->leftRadial[1] = leftY;
    }
    VXS::CEventId pad;
    uint16_t buttons = 0;
    float leftX = 0.0f, leftY = 0.0f;
    int requests = 0;
};

// A loaded text resource (as the text handler keeps one: terminated) under
// `id`, freed again at the end of the scope.
struct TextResource {
    TextResource(const char* id, const std::string& text) {
        data = new char[text.size() + 1];
        std::memcpy(data, text.c_str(), text.size() + 1);
        VXS::AddResource(id, id, "vxID_TEXTFILE", data, uint32_t(text.size()));
    }
    ~TextResource() { VXS::FreeResource(data); }
    char* data;
};

}  // namespace hudtest
