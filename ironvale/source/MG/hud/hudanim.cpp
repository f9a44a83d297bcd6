/*
 * Draws HUD elements whose picture changes with time or fills an area. HudMovie picks its next
 * frame on running ticks and holds that one texture for Render to draw; HudTiledThing repeats one
 * texture over a fixed strip; HudLoading counts its own draws and writes the number glyph by
 * glyph. Each class owns its texture and releases it in its destructor.
 */
#include "hudanim.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "classfactory.h"
#include "vxraster.h"
#include "vxssystem.h"
#include "vxtexture.h"

namespace VXS::MG::HUD {

namespace {

template <typename T>
CAttributeHandler* CreateHudAnim(const CAttributePacket&) {
    return new T;
}

const CClassRegistrar registerMovie("HudMovie", CreateHudAnim<HudMovie>);
const CClassRegistrar registerTiled("HudTiledThing", CreateHudAnim<HudTiledThing>);
const CClassRegistrar registerLoading("HudLoading", CreateHudAnim<HudLoading>);

// Data shorter than a word counts as 0.
uint32_t Word(const CAttributeCommand& c) { return c.DataSize() >= 4 ? c.GetWord() : 0; }

}  // namespace

// ---------------------------------------------------------------- HudMovie

HudMovie::~HudMovie() {
    if (current) VxTextureDestroy(current);
}

void HudMovie::HandleAttributes(const CAttributePacket& packet) {
    Hud::HandleAttributes(packet);
    for (CAttributeIterator it(packet, "HudMovie"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.DataSize() == 0) continue;
        switch (c.GetCommandId()) {
        case 0:
            // A longer prefix is cut to what the buffer holds.
            if (HudIsNone(c.GetString()))
                prefix[0] = '\0';
            else
                std::snprintf(prefix, sizeof prefix, "%s", c.GetString());
            break;
        case 1: firstFrame = Word(c); break;
        case 2: lastFrame = Word(c); break;
        default: break;
        }
    }
}

void HudMovie::HandleEvents(const CMsg& msg) {
    // Passes on the odd ticks, 1, 3, 5 and so on; other messages do not reach the increment.
    if (msg.id != nullptr && msg.id == iMsgRunningTick.node && (++tickCount & 1)) {
        currentFrame += 1;
        // currentFrame starts at 0, so a range of 5 to 8 first gives 1, which is below the range
        // and becomes 5; then come 6, 7 and 8, and 9 wraps to 5.
        if (currentFrame > lastFrame || currentFrame < firstFrame) currentFrame = firstFrame;
        char name[kPrefixSize + 16];
        // The prefix is cut to 50 characters here, which leaves room in the buffer for ten digits
        // and the terminator.
        std::snprintf(name, sizeof name, "%.50s%.3u", prefix, currentFrame);
        if (current) VxTextureDestroy(current);
        current = VxTextureRead(name, nullptr);
    }
    Hud::HandleEvents(msg);
}

void HudMovie::Render(VxCamera* camera) {
    CheckCamera(camera, __LINE__);
    if (visible)
        DrawSprite(camera, current, position, offset, scale, red, green, blue, alpha, srcBlend, dstBlend);
}

// ---------------------------------------------------------------- HudTiledThing

HudTiledThing::~HudTiledThing() {
    if (texture) VxTextureDestroy(texture);
}

void HudTiledThing::HandleAttributes(const CAttributePacket& packet) {
    Hud::HandleAttributes(packet);
    for (CAttributeIterator it(packet, "HudTiledThing"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.GetCommandId() == 0 && c.DataSize() > 0) HudReadTexture(texture, c.GetString());
    }
}

void HudTiledThing::Render(VxCamera* camera) {
    CheckCamera(camera, __LINE__);
    if (!visible || !texture || !texture->raster) return;
    const float tileWidth = float(texture->raster->width) * stretchX * scale;
    const float tileHeight = float(texture->raster->height) * scale;
    // A tile of no size (or not a number) would never cover the strip.
    if (!(tileWidth > 0.0f) || !(tileHeight > 0.0f) || !std::isfinite(tileWidth) ||
        !std::isfinite(tileHeight))
        return;
    // Tiles start inside the strip and may run past its edge: a 32 by 64 tile makes 3 columns and
    // 8 rows, 24 sprites. The element's position is not used, but offset still is.
    for (float x = 0; x < kStripWidth; x += tileWidth)
        for (float y = 0; y < kStripHeight; y += tileHeight)
            DrawSprite(camera, texture, {x, y, 0, 0}, offset, scale, red, green, blue, alpha, srcBlend,
                       dstBlend);
}

// ---------------------------------------------------------------- HudLoading

HudLoading::HudLoading() {
    gridFont = VxTextureRead(kGridFontTexture, nullptr);
    offset = {50.0f, 50.0f, 0.0f, 1.0f};
}

HudLoading::~HudLoading() {
    if (gridFont) VxTextureDestroy(gridFont);
}

void HudLoading::Render(VxCamera* camera) {
    CheckCamera(camera, __LINE__);
    char line[32];
    std::snprintf(line, sizeof line, "Loading %u", frames);
    // Counts draws, not seconds or ticks.
    ++frames;
    HudPen pen = offset;
    // A cell is 32 units before scaling; scale 0.5 with a pen scale of 1 moves 16 units per
    // character.
    const float advance = scale * 32.0f * pen.scale;
    for (const char* p = line; *p; ++p) {
        const auto c = uint8_t(static_cast<unsigned char>(*p));
        if (c == '\n') {
            pen.x = offset.x;
            pen.y += advance;
        } else if (c == ' ') {
            pen.x += advance;
        } else {
            const uint8_t glyph = HudGridGlyph(c);
            // A character without a glyph leaves the pen where it is, unlike a space.
            if (glyph >= kNoGlyph) continue;
            DrawGlyph(glyph, camera, gridFont, position, pen, scale, red, green, blue, alpha, srcBlend,
                      dstBlend);
            pen.x += advance;
        }
    }
}

}  // namespace VXS::MG::HUD
