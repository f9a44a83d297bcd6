// Drawing straight to the GS, outside the renderer's frame packets: the
// whole-memory clear, full-screen background pictures from the archive,
// flat rectangles and single register writes. Each waits for the GS paths
// before it returns.
#pragma once
#include <cstdint>

// Bytes of a converted background: 640 x 448 RGB.
inline constexpr uint32_t kBackgroundBytes = 0xD2000;

void ClearScreen(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
// Converts a 640 x 448 24-bit TGA archive item into RGB rows, top first;
// with a null buffer into the module's own (made on first use).
void LoadBackgroundImage(const char* itemName, uint8_t* buffer);
void FreeBackgroundImage();
// The module's buffer (null until a load without a buffer).
const uint8_t* BackgroundImage();
void DrawBackground(const uint8_t* buffer);
void DrawRect(int x0, int y0, int x1, int y1, int z, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
void SetBlendRegisters(uint64_t alpha, uint64_t pabe, uint64_t fba, uint64_t reg);
void SetGsRegisterNow(uint64_t reg, uint64_t value);
void SetZBufferMask(int mask);
void BeginRenderToTexture(uint64_t tex0);
void EndRenderToTexture(bool clear);
void DrawFrontBufferOverlay(uint8_t alpha);
// Zeroes the Z buffer: a black sprite drawn into it as a 24-bit colour
// buffer in drawing context 2 (the next PutDrawEnv sets context 2 back).
void ClearZBuffer();
// Fades the drawing buffer towards `colour` (R in the low byte, A in the
// high one) with depth. The Z buffer's words are rewritten in place so that
// each one's high byte holds 0x80 | (Z >> 19) << 2; that byte, read as an 8-bit
// indexed texture, picks an entry of `clut` (256 PSMCT32 entries in CSM1
// order, 1 KB) or, with none, of the module's table: alpha 0 up to entry
// 128, then entry - 128, 127 for 255, its colour the module's fog colour
// (grey 0x80, which leaves `colour` as it is under modulation). The final
// full-screen sprite blends with ALPHA 0x44 in drawing context 2. The Z
// buffer's contents (and any 8-bit texture sharing its high bytes) are
// spent; the next PutDrawEnv sets context 2 back.
void ApplyDepthFog(const uint32_t* clut, uint32_t colour);
// The passes of ApplyDepthFog without the final sprite: the colour buffer
// is left alone.
void ApplyDepthFogSetup(const uint32_t* clut);
