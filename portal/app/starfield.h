// The star field behind the menu items: 150 small lit billboards, each
// grown from the seed resource "star", sliding slowly towards the camera;
// a star that has passed the camera is put back far away at a new place.
#pragma once
#include "rendernode.h"
#include "vecmath.h"

class Transform;

class PartSet : public RenderNode {
public:
    static constexpr int kStars = 150;
    static constexpr float kPassed = -120.0f;

    PartSet();
    const char* ClassName() const override { return "PartSet"; }
    void Tick() override;

    struct Star {
        RenderNode* node;
        class Transform* transform;
        float speed;  // z units per frame
    };
    Star& StarAt(int i) { return stars_[i]; }
    static Vector Position(const Star& s);
    static void Place(Star& s, float x, float y, float z);
    static void Respawn(Star& s);

private:
    Star stars_[kStars] = {};
};
