// The title screen's overlay: a GIF packet of textured sprites drawn over
// each movie picture, and the sprite, text and glow drawing into it.
#pragma once

#include <cstdint>

#include "title/pmi.h"

namespace VXS::MG::Title {

// One overlay packet over a caller's buffer (quadword aligned): a PACKED
// A+D GIF tag, the drawing set-up, then the sprites; Begin starts a frame's
// packet, End closes it for the GIF channel.
struct OverlayPacket {
    uint64_t* base = nullptr;
    uint32_t capacity = 0;  // bytes
    uint32_t used = 0;      // bytes, the tag included
};

// Bytes of room a sprite needs left in the packet, or it is dropped.
constexpr uint32_t kOverlayReserve = 2048;
// Screen positions in the GS's 1/16-pixel units.
constexpr uint32_t kScreenOffsetX = 0x6C00, kScreenOffsetY = 0x7240;
constexpr uint32_t kSpriteDepth = 0xFFFFFF;

// Sets the packet up over `buffer` (`bytes`, 16-byte aligned).
void OverlayInit(OverlayPacket* packet, void* buffer, uint32_t bytes);
// Starts this frame's packet: the tag and the drawing set-up.
void OverlayBegin(OverlayPacket* packet);
// Closes it; returns the quadwords to send on the GIF channel.
uint32_t OverlayEnd(OverlayPacket* packet);

// The packet the drawing calls append to (null: they draw nothing).
void OverlaySetCurrent(OverlayPacket* packet);
OverlayPacket* OverlayCurrent();

// One textured sprite of the image from (x, y), width x scale by height x
// scale, over texels (0, 0)-(width, height), colour (128, 128, 128), alpha / 2.
void DrawImage(const PmiHeader* image, float texelWidth, float texelHeight, int alpha, float x, float y,
               float xScale, float yScale);
// The same with a colour and the GS alpha as given (0x80 opaque).
void DrawImageColoured(const PmiHeader* image, float texelWidth, float texelHeight, int r, int g, int b,
                       int alpha, float x, float y, float xScale, float yScale);

// The font's glyph of a character (64: nothing visible).
int GlyphOf(unsigned char c);

// Bitmap text with the font; returns the x after the text.
float DrawText(const PmiHeader* font, const char* text, int alpha, float x, float y, float advance,
               float lineHeight, float scale, float widthFactor);
// A glow behind each word of the text.
void DrawGlow(const PmiHeader* glow, const char* text, float x, float y, int r, int g, int b, float strength,
              float pulse, float advance, float height, float scale);

}  // namespace VXS::MG::Title
