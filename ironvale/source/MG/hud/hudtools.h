// The HUD's text console: one instance, made at each level start and
// deleted when the level is unloaded, which collects text and draws it in
// the grid font "Font1bit". The fatal-error screen prints through it.
#pragma once

#include <cstdint>

#include "hudrender.h"

namespace VXS::MG::HUD {

class HudTools : public HudRender {
public:
    static constexpr int kTextSize = 2048;
    static constexpr int kFormatSize = 1024;

    HudTools();
    virtual ~HudTools();

    // The single instance, null when there is none.
    static HudTools* Instance();

    // Append formatted text; dropped when the buffer would reach its size.
    // Nothing happens without an instance.
    static void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // Append `text` placed at (x, y), fractions of the screen.
    static void PrintAt(const char* text, float x, float y);
    static void Clear();
    // Draws the text inside the caller's camera update.
    static void Draw(VxCamera* camera);

    VxTexture* font = nullptr;
    char text[kTextSize];
    float advance = 25.6f;
    float lineHeight = 32.0f;
    HudPen position{8.0f, 8.0f, 0.0f, 0.0f};
    HudPen startPen{0.0f, 0.0f, 0.0f, 1.0f};
    uint8_t alpha = 255, red = 255, green = 255, blue = 255;
    char fontName[12] = "Font1bit";

private:
    void Append(const char* s);
    void DrawText(VxCamera* camera);
};

// After each level load: the instance made if needed and its font read.
void HudToolsLevelStart();
// When a level is unloaded.
void HudToolsDestroy();

}  // namespace VXS::MG::HUD
