/*
 * Collects text in one fixed buffer and draws it as glyphs of a grid font. The static calls
 * forward to the single instance and do nothing while there is none. Text stays in the buffer
 * until Clear, so drawing again shows it again. Placement travels inside the text itself: PrintAt
 * writes a backquote mark with coordinates, and DrawText parses it while walking the buffer. Level
 * start also makes the console the fatal-error screen's text output, and the destructor withdraws
 * it.
 */
#include "hudtools.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "error/fatalerror.h"
#include "hudmenu.h"
#include "vxcamera.h"
#include "vxdevice.h"
#include "vxtexture.h"

namespace VXS::MG::HUD {

namespace {

HudTools* instance = nullptr;

void SetToolsState(VxInt32 state, uintptr_t value) {
    VxRenderStateSet(state, reinterpret_cast<void*>(value));
}

// The fatal-error screen's view of the console: it draws outside a camera
// update, so the update is opened here.
struct ConsoleText final : FatalErrorText {
    void Clear() override { HudTools::Clear(); }
    // The text goes in as an argument, so percent signs in an error message are not taken as
    // conversions.
    void Append(const char* text) override { HudTools::Printf("%s", text); }
    void Draw(VxCamera* camera) override {
        if (!camera || !VxCameraBeginUpdate(camera)) return;
        SetToolsState(vxRENDERSTATEZTESTENABLE, 0);
        SetToolsState(vxRENDERSTATEZWRITEENABLE, 0);
        SetToolsState(vxRENDERSTATEVERTEXALPHAENABLE, 1);
        HudTools::Draw(camera);
        VxCameraEndUpdate(camera);
    }
};

ConsoleText consoleText;

}  // namespace

HudTools::HudTools() {
    scale = 0.4f;
    text[0] = '\0';
}

HudTools::~HudTools() {
    if (font) VxTextureDestroy(font);
    if (instance == this) instance = nullptr;
    // Tested after the instance is cleared: the fatal-error screen lets go of the console only
    // when no instance remains.
    if (fatalErrorDisplay.text == &consoleText && instance == nullptr) fatalErrorDisplay.text = nullptr;
}

HudTools* HudTools::Instance() { return instance; }

void HudTools::Append(const char* s) {
    const size_t used = std::strlen(text), more = std::strlen(s);
    // A string that does not fit with its terminator is dropped whole: with 2000 characters held,
    // 47 more fit and 48 do not.
    if (used + more >= size_t(kTextSize)) return;
    std::memcpy(text + used, s, more + 1);
}

void HudTools::Printf(const char* format, ...) {
    if (!instance) return;
    char buffer[kFormatSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    instance->Append(buffer);
}

void HudTools::PrintAt(const char* s, float x, float y) {
    if (!instance) return;
    char buffer[kFormatSize];
    // (0.5, 0.5) puts "`256 240:" before the text, and DrawText moves its pen there.
    std::snprintf(buffer, sizeof buffer, "`%d %d:%s", int(x * 512.0f), int(y * 480.0f), s ? s : "");
    instance->Append(buffer);
}

void HudTools::Clear() {
    if (instance) instance->text[0] = '\0';
}

void HudTools::Draw(VxCamera* camera) {
    if (instance) instance->DrawText(camera);
}

void HudTools::DrawText(VxCamera* camera) {
    if (!font || text[0] == '\0') return;
    HudPen pen = startPen;
    for (const char* p = text; *p; ++p) {
        const float step = advance * scale * pen.scale;
        const float line = lineHeight * scale * pen.scale;
        const auto c = uint8_t(static_cast<unsigned char>(*p) & 0x7F);
        if (c == ' ') {
            pen.x += step;
        } else if (c == '\n') {
            pen.x = startPen.x;
            pen.y += line;
        } else if (c == '`') {
            float x = pen.x, y = pen.y;
            if (std::sscanf(p + 1, "%f %f:", &x, &y) == 2) {
                pen.x = x;
                pen.y = y;
            }
            // Drawing resumes after the colon, even when no two numbers were read and the pen
            // stayed put. Without a colon the rest of the buffer is not drawn.
            const char* colon = std::strchr(p + 1, ':');
            if (!colon) break;
            p = colon;
        } else {
            const uint8_t glyph = HudGridGlyph(c);
            // A character without a glyph takes no space.
            if (glyph >= kNoGlyph) continue;
            if (pen.y > kHudHeight - line - 8.0f) pen = startPen;
            DrawGlyph(glyph, camera, font, position, pen, scale, red, green, blue, alpha, kBlendSrcAlpha,
                      kBlendInvSrcAlpha);
            pen.x += step;
            if (pen.x > kHudWidth - step - 8.0f) {
                pen.x = startPen.x;
                pen.y += line;
            }
        }
    }
}

void HudToolsLevelStart() {
    if (!instance) instance = new HudTools;
    if (!instance->font) instance->font = VxTextureRead(instance->fontName, nullptr);
    fatalErrorDisplay.text = &consoleText;
    HudMenuRefreshSettings();
}

void HudToolsDestroy() {
    delete instance;
    instance = nullptr;
}

}  // namespace VXS::MG::HUD
