// Settings that change GS drawing state for a node's children: the texture
// map textured primitives use, the GS blending and pixel-test registers,
// and the colour scale VU1 multiplies into vertex colours. Each pushes its
// value on a renderer stack in Apply, writes it into the packet, and pops it
// again in Restore.
#pragma once
#include <cstdint>

#include "elements.h"
#include "vecmath.h"

class MapRes;

class Texture : public Setting {
public:
    Texture(MapRes* map, const char* name = nullptr) : Setting(name), map_(map) {}
    // Found by the map's name among the loaded maps; none when absent.
    Texture(const char* mapName, const char* name);
    // The object name, then the map name's hash.
    explicit Texture(Stream* stream);
    const char* ClassName() const override { return "Texture"; }
    SchemeClass* GetSchemeClass() const override { return sClass; }
    void Apply(Renderer* r) override;
    void Restore(Renderer* r) override;

    void SetMap(MapRes* map) {
        if (map) map_ = map;
    }
    MapRes* GetMap() const { return map_; }
    int32_t Width() const;
    int32_t Height() const;

    static void RegisterClass(SchemeContext* ctx);
    static SchemeClass* Class() { return sClass; }

private:
    MapRes* map_ = nullptr;
    static SchemeClass* sClass;
};

// Only ALPHA_1 and TEST_1 have an effect; any other register is accepted
// and does nothing.
class GsRegister : public Setting {
public:
    static constexpr uint64_t kAlpha1 = 0x42;
    static constexpr uint64_t kTest1 = 0x47;

    GsRegister(uint64_t reg, uint64_t value, const char* name = nullptr)
        : Setting(name), reg_(reg), value_(value) {}
    // As a stream makes it: unnamed, with no register (inert).
    GsRegister() = default;
    const char* ClassName() const override { return "GsRegister"; }
    SchemeClass* GetSchemeClass() const override { return sClass; }
    void Apply(Renderer* r) override;
    void Restore(Renderer* r) override;
    void SetValue(uint64_t v) { value_ = v; }
    uint64_t Register() const { return reg_; }
    uint64_t Value() const { return value_; }

    static void RegisterClass(SchemeContext* ctx);
    static SchemeClass* Class() { return sClass; }

private:
    uint64_t reg_ = 0;
    uint64_t value_ = 0;
    static SchemeClass* sClass;
};

// Only VU1 address 960 (the colour scale) has an effect. A relative one
// multiplies its colour into the scale in force.
class BcRegister : public Setting {
public:
    static constexpr uint32_t kColorScale = 960;

    BcRegister(uint32_t reg, const char* name, float r, float g, float b, float a)
        : Setting(name), reg_(reg), colour_{r, g, b, a} {}
    BcRegister(uint32_t reg, const Vector* colour, const char* name = nullptr)
        : Setting(name), reg_(reg), colour_(*colour) {}
    // As a stream makes it: unnamed, colour (0, 0, 0, 1), no register (inert).
    BcRegister() = default;
    const char* ClassName() const override { return "BcRegister"; }
    SchemeClass* GetSchemeClass() const override { return sClass; }
    void Apply(Renderer* r) override;
    void Restore(Renderer* r) override;
    void Set(float r, float g, float b, float a) { colour_ = Vector{r, g, b, a}; }
    void Set(const Vector* c) { colour_ = *c; }
    float GetW() const { return colour_.w; }
    const Vector& Colour() const { return colour_; }

    static void RegisterClass(SchemeContext* ctx);
    static SchemeClass* Class() { return sClass; }

private:
    uint32_t reg_ = 0;
    Vector colour_{0, 0, 0, 1};
    static SchemeClass* sClass;
};
