/*
 * Runs a two-packet frame cycle: drawing code fills the current packet, and Flush closes it, sends
 * it, switches to the other and starts the next frame there. BeginFrame puts the stacks, the
 * cached texture and font, and the matching GS and VU1 values back to the frame's defaults, so
 * nothing pushed in one frame carries over into the next.
 */
#include "renderer.h"

#include "fonts.h"
#include "ps2/gs_regs.h"
#include "ps2/kernel.h"

Renderer::Renderer(uint32_t packetQwords) {
    packets_[0] = new VuPacket(packetQwords);
    packets_[1] = new VuPacket(packetQwords);
    current_ = 0;
    camera.SetRoll(Vector(0, -1, 0, 1));
    camera.frame.SetTranslation(320, 240, -320);
    camera.LookAt(Vector(320, 240, 0, 1));
    // The camera has to be placed before this call, because BeginFrame applies it.
    BeginFrame();
}

Renderer::~Renderer() {
    delete packets_[0];
    delete packets_[1];
}

void Renderer::BeginFrame() {
    VuPacket* p = Packet();
    p->Reset();
    MatrixStack.Clear();
    MatrixStack.Push(Matrix::Identity());
    TextureStack.Clear();
    currentTexture = nullptr;
    TextureStack.Push(nullptr);
    AlphaStack.Clear();
    AlphaStack.Push(kDefaultAlpha);
    p->SetGsRegister(ps2::gs::reg::ALPHA_1, kDefaultAlpha);
    TestStack.Clear();
    TestStack.Push(kDefaultTest);
    p->SetGsRegister(ps2::gs::reg::TEST_1, kDefaultTest);
    ColorScaleStack.Clear();
    ColorScaleStack.Push(Vector(1, 1, 1, 1));
    p->WriteVu1Vector(vu1mem::kColorScale, 1, 1, 1, 1);
    CameraStack.Clear();
    camera.Apply(this);
    LightStack.Clear();
    lights.Apply(this);
    FontStack.Clear();
    currentFont = nullptr;
    FontStack.Push(nullptr);
    FontColorStack.Clear();
    FontColorStack.Push(Vector(1, 1, 1, 1));
    FontScaleStack.Clear();
    FontScaleStack.Push(Vector(20, 20, 1, 1));
    KerningStack.Clear();
    KerningStack.Push(0.099999994f);
    LeadingStack.Clear();
    LeadingStack.Push(0.19999999f);
    SpacingStack.Clear();
    SpacingStack.Push(0.19999999f);
}

void Renderer::Flush() {
    VuPacket* p = Packet();
    p->EndGifPacket();
    p->End(ps2::dma::kEnd, false);
    // Writes the data cache back: DMA reads main memory, so packet words still held in the cache
    // would not be sent.
    FlushCache(0);
    p->Send();
    current_ = 1 - current_;
    BeginFrame();
}

Font* Renderer::SelectFont() {
    Font* top = FontStack.Top();
    if (top == currentFont) return top;
    // A null font is remembered too but emits no call. BeginFrame clears currentFont, so a font
    // used in two frames is called in both packets.
    currentFont = top;
    if (top) top->CallMap(Packet());
    return currentFont;
}
