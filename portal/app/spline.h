// The menu camera's flights. A Spline interpolates rotation quaternions
// (squad) and positions (cubic Hermite) over key times from 0 to 1; a
// Transition flies the spline camera along one while it holds the
// controller's focus, drives the frame blend, and hands the focus to the
// item it arrives at (or on to the next transition while the direction is
// still held). The items form one ring of transitions; a further one flies
// in from afar when the menu opens. SplineCam is the menu's camera, with a
// development edit mode that collects keys and prints them as source text;
// SplineViewer draws the edit spline.
#pragma once
#include <cstdint>
#include <vector>

#include "camera.h"
#include "elements.h"
#include "vecmath.h"

class DemoBlock;

class Spline {
public:
    struct key_t {
        Vector rotation;  // (x, y, z, w)
        Vector a, b;      // squad control quaternions, made by Finish
        Vector position;  // (x, y, z, 1)
        Vector inTangent, outTangent;
        float time;

        key_t() : rotation(0, 0, 0, 1), a(0, 0, 0, 1), b(0, 0, 0, 1), position(0, 0, 0, 1) {
            inTangent = outTangent = Vector(0, 0, 0, 0);
            time = 0;
        }
        key_t(float t, const Vector& rot, const Vector& pos) : key_t() {
            time = t;
            rotation = rot;
            position = pos;
        }
    };

    Spline() = default;
    // The keys of a table, or (reversed) in reverse order with each time t
    // turned into 1 - t. Finished.
    Spline(const key_t* keys, int count, bool reversed = false);

    void AddKey(const key_t& k) { keys_.push_back(k); }
    void Clear() { keys_.clear(); }
    // Sorts the keys by time and computes the tangents and control values.
    void Finish();
    // The camera matrix at t: the rotation's matrix with the position as
    // row 3; the identity for an empty spline.
    Matrix Evaluate(float t) const;
    Vector EvaluatePosition(float t) const;
    // The keys as source text for a key table.
    void Print() const;

    int Count() const { return int(keys_.size()); }
    const key_t& Key(int i) const { return keys_[size_t(i)]; }
    const key_t& Last() const { return keys_.back(); }

private:
    // Index of the first key whose time is not below t (Count() when none),
    // and whether t lies on a key's pose: before the first key, after the
    // last, or exactly on one.
    int Locate(float t, bool* onKey) const;

    std::vector<key_t> keys_;
};

class Transition : public EventHandler {
public:
    Transition(float duration, Spline* spline, DemoBlock* target);
    ~Transition() override;
    const char* ClassName() const override { return "Transition"; }
    void Tick() override;
    void GotFocus() override;
    void LostFocus() override;

    Spline* spline;
    DemoBlock* target;
    float duration;
    int startSound = 0;  // plays sound 1 when the move starts
    float startTime = 0, endTime = 0;
    float delay = 0;  // seconds between gaining the focus and moving
    int active = 0;
    int handedOn = 0;
};

class SplineCam : public PadCam {
public:
    static constexpr float kFov = 45.0f;
    explicit SplineCam(const char* name = "SplineCam");
    const char* ClassName() const override { return "SplineCam"; }
    void Tick() override;
    // The fixed end keys of the edit spline (put back when it is emptied).
    void SetEndKeys(const Spline::key_t& start, const Spline::key_t& end);
    void SetViewport(float x, float y, float w, float h);

    Spline edit;
    Spline::key_t startKey, endKey;
    float editTime = 0;
    float playSeconds = 2.0f;
    bool playing = false;
    float playStart = 0;
    Matrix remembered;
    int frames = 0;
    float viewport[4] = {0, 0, 1, 1};
};

class SplineViewer : public Element {
public:
    SplineViewer(Spline* spline, int samples);
    const char* ClassName() const override { return "SplineViewer"; }
    void Draw(Renderer* r) override;

    Spline* spline;
    int samples;
    int mode = 1;  // 0 nothing, 1 the curve and a triad per key, 2 a triad per sample
};

// The ring of items. With 14 items the disc's ring (and its own Left link
// from item 2 to item 9); any other count links the items in catalogue
// order. Transitions are made for every item, and the intro transition to
// the selected one; the spline camera's edit keys come from items 1 and 0.
// The positions along the ring that the menu scene's script places the
// items' "tf" transforms at: slot s of n at ItemSlotPosition(s, n).
constexpr int kDiscRingItems = 14;
extern const int kDiscRing[kDiscRingItems];
Vector ItemSlotPosition(int slot, int count);
// The camera's key looking at the item in that slot.
Spline::key_t SlotCameraKey(int slot, int count, float time);

void BuildRing(DemoBlock* const* items, int count, int selected, SplineCam* cam);
Transition* MenuIntro();
// Forgets the ring's splines and the intro transition (the items own their
// transitions).
void DestroyRing();
// Tells the HUD that the camera moves to `target` (0 Left, 1 Right).
void DemoBlockHudMove(DemoBlock* target, int direction);
// The item's camera key: where its transitions start.
Spline::key_t CameraKeyOf(const DemoBlock* item);
