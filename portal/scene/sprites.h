// The menu's flat shapes: Sprt draws one textured quad from four corners,
// Sprite bundles a Texture setting with a Sprt sized to its map, and Box
// draws a filled rectangle inside a border ring.
#pragma once
#include <cstdint>

#include "elements.h"
#include "rendernode.h"
#include "vecmath.h"

class MapRes;
class Texture;

class Sprt : public Element {
public:
    // Corners at the origin, white, texture coordinates (0, 0, 1, 1).
    explicit Sprt(const char* name);
    // As a stream makes it: unnamed, every vector (0, 0, 0, 1).
    Sprt();
    const char* ClassName() const override { return "Sprt"; }
    void Draw(Renderer* r) override;

    void SetSize(float w, float h);
    void SetLoc(float x, float y, float z);
    void SetColor(float r, float g, float b);
    void SetST(float s0, float t0, float s1, float t1);
    // False, changing nothing, for an index outside 0-3.
    bool SetVertexPos(int index, float x, float y);
    float GetX() const { return corners[0].x; }
    float GetY() const { return corners[0].y; }
    float Width() const { return corners[1].x - corners[0].x; }
    float Height() const { return corners[2].y - corners[0].y; }

    Vector corners[4];
    Vector colours[4];
    Vector st[4];
};

class Sprite : public RenderNode {
public:
    Sprite(MapRes* map, const char* name = nullptr);
    // The map found by name among the loaded maps; none gives a sprite of
    // size 0 without texture.
    Sprite(const char* mapName, const char* name);
    const char* ClassName() const override { return "Sprite"; }
    SchemeClass* GetSchemeClass() const override { return sClass; }
    void SetTexture(MapRes* map);
    Sprt* GetSprt() const { return sprt_; }
    Texture* GetTexture() const { return texture_; }

    static void RegisterClass(SchemeContext* ctx);
    static SchemeClass* Class() { return sClass; }

private:
    void Fit();

    Sprt* sprt_ = nullptr;
    Texture* texture_ = nullptr;
    static SchemeClass* sClass;
};

class Box : public Element {
public:
    Box(const char* name, float x0, float y0, float x1, float y1, float borderWidth, const Vector& fill,
        const Vector& stroke);
    // As a stream makes it: unnamed, every vector (0, 0, 0, 1), no border.
    Box();
    const char* ClassName() const override { return "Box"; }
    SchemeClass* GetSchemeClass() const override { return sClass; }
    void Draw(Renderer* r) override;

    void SetExtent(float x0, float y0, float x1, float y1);
    // An index above 3 (fill) or 7 (stroke), -1 too, sets them all.
    void FillColor(uint32_t index, const Vector& c);
    void StrokeColor(uint32_t index, const Vector& c);
    // False, changing nothing, for an index outside 0-7.
    bool SetVertexPos(int index, float x, float y);

    float borderWidth = 0;
    // Even corners the outer rectangle, odd ones the inner, clockwise from
    // the top left.
    Vector corners[8];
    Vector strokes[8];
    Vector fills[4];

    static void RegisterClass(SchemeContext* ctx);
    static SchemeClass* Class() { return sClass; }

private:
    static SchemeClass* sClass;
};
