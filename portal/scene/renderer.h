// The menu's drawing context: two VU1 packets (one filled while the other
// is read by DMA), the stacks that settings push and pop around their
// children, and the built-in camera and light set every frame starts with.
#pragma once
#include <cstdint>
#include <vector>

#include "camera.h"
#include "lightset.h"
#include "vecmath.h"
#include "vupacket.h"

class MapRes;
class Font;

// A stack whose bottom element is the frame's default: popping never goes
// below it.
template <typename T>
class RenderStack {
public:
    void Push(const T& v) { items_.push_back(v); }
    // False (and nothing popped) when only the frame default is left.
    bool Pop() {
        if (items_.size() <= 1) return false;
        items_.pop_back();
        return true;
    }
    const T& Top() const { return items_.back(); }
    T& Top() { return items_.back(); }
    void Clear() { items_.clear(); }
    size_t Size() const { return items_.size(); }

private:
    std::vector<T> items_;
};

class Renderer {
public:
    static constexpr uint64_t kDefaultAlpha = 0x44;
    static constexpr uint64_t kDefaultTest = 0x3164D;

    explicit Renderer(uint32_t packetQwords);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    void Flush();
    void BeginFrame();
    VuPacket* Packet() { return packets_[current_]; }
    VuPacket* PacketAt(int i) { return packets_[i & 1]; }
    int CurrentPacket() const { return current_; }
    // Makes the font on top of FontStack current; a change uploads its map
    // (through a call in the packet).
    Font* SelectFont();

    RenderStack<Matrix> MatrixStack;
    MapRes* currentTexture = nullptr;
    RenderStack<MapRes*> TextureStack;
    Font* currentFont = nullptr;
    RenderStack<Font*> FontStack;
    RenderStack<Vector> FontColorStack;
    RenderStack<Vector> FontScaleStack;
    RenderStack<float> KerningStack, LeadingStack, SpacingStack;
    Camera camera;
    RenderStack<Camera*> CameraStack;
    LightSet lights;
    RenderStack<LightSet*> LightStack;
    RenderStack<Vector> ColorScaleStack;
    RenderStack<uint64_t> AlphaStack;
    RenderStack<uint64_t> TestStack;

private:
    VuPacket* packets_[2] = {};
    int current_ = 0;
};
