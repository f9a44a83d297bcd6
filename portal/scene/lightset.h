// Light sets: three directional lights and an ambient colour, written into
// VU1 memory as a colour matrix (rows 0-2 the lights, row 3 the ambient
// with 128.0 in its fourth component) and a direction matrix.
#pragma once
#include "elements.h"
#include "vecmath.h"

class VuPacket;

class LightSet : public Setting {
public:
    explicit LightSet(const char* name = nullptr);
    const char* ClassName() const override { return "LightSet"; }
    SchemeClass* GetSchemeClass() const override { return sClass; }
    void Apply(Renderer* r) override;
    void Restore(Renderer* r) override;
    virtual void Upload(VuPacket* p);

    // Index 0-2; others are ignored (they would write past the lights).
    void SetDir(int i, float x, float y, float z);
    // Index 0-3 (3 the ambient); others are ignored.
    void SetCol(int i, float r, float g, float b);
    void SetAmbient(float r, float g, float b) { SetCol(3, r, g, b); }

    Matrix dirs{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    Matrix colours{100, 100, 100, 0, 100, 100, 100, 0, 100, 100, 100, 0, 100, 100, 100, 128};

    static void RegisterClass(SchemeContext* ctx);
    static SchemeClass* Class() { return sClass; }

private:
    static SchemeClass* sClass;
};
