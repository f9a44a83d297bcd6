// The GS display: two 640 x 448 32-bit frame buffers and a 24-bit Z buffer,
// one shown (read by both circuits, blended half and half one line apart
// to soften interlace flicker) while the other is drawn into, and the swap
// the vertical-blank handler makes between them.
#pragma once
#include <cstdint>

#include "ps2/gs_lib.h"

struct DisplayEnv {
    uint64_t pmode, smode2, dispfb2, display2, bgcolor, dispfb1, display1;
};
static_assert(sizeof(DisplayEnv) == 56);

struct alignas(16) DrawPacket1 {
    sceGifTag tag;
    sceGsDrawEnv1 env;
    sceGsClear clear;
};
struct alignas(16) DrawPacket2 {
    sceGifTag tag;
    sceGsDrawEnv2 env;
};

struct alignas(16) DisplayBuffers {
    DisplayEnv disp[2];
    DrawPacket1 draw1[2];
    DrawPacket2 draw2[2];
    uint16_t width, height, psm;
    uint32_t frameBuffer[2];
    uint16_t zpsm;
    uint32_t zBuffer;
};
static_assert(sizeof(DrawPacket1) == 16 * 15 && sizeof(DrawPacket2) == 16 * 9);

void InitGraphics(int width, int height);
int GetScreenWidth();
int GetScreenHeight();
void SwapBuffers();
void BlankScreen();
uint32_t GetFrontBufferTbp();
uint32_t GetBackBufferTbp();
uint32_t GetZBufferTbp();
int GetFrontBufferIndex();
int GetBackBufferIndex();
void SetFlickerFilter(int on);
int SetZTestMode(int mode);
void SetClearColor(uint8_t r, uint8_t g, uint8_t b);
// The drawing offsets: GS coordinates (12.4) of the screen's top-left.
uint32_t DrawOffsetX();
uint32_t DrawOffsetY();

void PutDisplayEnv(int k, int filter);
void PutDrawEnv(int k, bool clear);
const DisplayBuffers& Displays();
