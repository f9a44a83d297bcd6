// Transforms: settings that place geometry. Apply pushes a world matrix on
// the renderer's matrix stack and loads it as the model matrix; Restore
// pops it and loads the one below. A relative transform (the default)
// combines its local matrix with the enclosing frame. Where vecmath's
// Transform function is in scope the class is named `class Transform`.
#pragma once
#include <cstdint>

#include "elements.h"
#include "keytracks.h"
#include "vecmath.h"

class Transform : public Setting {
public:
    explicit Transform(const char* name = nullptr);
    // The object name, then the local matrix when readMatrix is set.
    Transform(Stream* stream, bool readMatrix);
    const char* ClassName() const override { return "Transform"; }
    SchemeClass* GetSchemeClass() const override { return sClass; }
    void Apply(Renderer* r) override;
    void Restore(Renderer* r) override;

    Matrix local;
    Matrix world;

    static void RegisterClass(SchemeContext* ctx);
    static SchemeClass* Class() { return sClass; }

protected:
    // Pushes world and loads it as the model matrix.
    void PushWorld(Renderer* r);

private:
    static SchemeClass* sClass;
};

// A transform played from position, rotation and scale tracks by a clock
// that advances by the rate every tick.
class PRSTransform : public Transform {
public:
    explicit PRSTransform(Stream* stream);
    // An empty one (no tracks) of that duration.
    PRSTransform(float duration, const char* name = nullptr);
    const char* ClassName() const override { return "PRSTransform"; }
    void Tick() override;
    void Apply(Renderer* r) override;

    // Maps the clock time into [0, duration] by the before-start and
    // after-end modes: below 2 clamp, 2 and 3 repeat, 4 ping-pong (turns
    // the rate round), above 4 clamp.
    void ResolveTime();
    void SetLoop(int flag, float start, float end) {
        loop = flag;
        loopStart = start;
        loopEnd = end;
    }
    void SetRate(float r) { rate = r; }
    void SetTime(float t) {
        clock = t;
        ResolveTime();
    }

    float duration = 0;
    float rate = 0.5f;
    float loopStart = 0, loopEnd = 0;
    int32_t loop = 1;
    VectorTrack position;
    RotationTrack rotation;
    VectorTrack scale;
    int8_t beforeMode = 0, afterMode = 0;
    float clock = 0;
    float sampleTime = 0;
};

// Slides its local matrix along a local-space velocity every tick.
class TranslateTF : public Transform {
public:
    TranslateTF(const char* name, float x, float y, float z) : Transform(name), velocity(x, y, z, 1.0f) {}
    const char* ClassName() const override { return "TranslateTF"; }
    SchemeClass* GetSchemeClass() const override { return sClass; }
    void Tick() override;
    Vector velocity;

    static void RegisterClass(SchemeContext* ctx);

private:
    static SchemeClass* sClass;
};

// Turns its children towards the current camera about the vertical axis, at
// the origin of the enclosing frame.
class Billboard : public Transform {
public:
    explicit Billboard(const char* name = nullptr) : Transform(name) {}
    const char* ClassName() const override { return "Billboard"; }
    void Apply(Renderer* r) override;
};
