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
