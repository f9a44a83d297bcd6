/*
 * Fills a render node with a fixed set of drifting billboards: the constructor makes them all, and
 * Tick only moves them or sends them back. A star's position is kept solely in row 3 of its
 * transform setting, read by Position and written by Place, so that setting must exist before
 * Respawn runs. Respawn serves both the constructor and Tick, renewing place, size and speed while
 * the light colour stays.
 */
#include "starfield.h"

#include "lightset.h"
#include "menuitems.h"
#include "resman.h"
#include "resources.h"
#include "transforms.h"

namespace {

// Never returns null: without a resource manager, a seed or a usable object the star is an empty
// node.
RenderNode* GrowStar() {
    ResMan* rm = ResMan::Instance();
    Seed* seed = rm ? rm->GetSeed("star") : nullptr;
    SchemeObj* grown = seed ? seed->Grow() : nullptr;
    if (auto* node = dynamic_cast<RenderNode*>(grown)) return node;
    // Anything else is held by a node of its own, which carries the settings.
    auto* holder = new RenderNode("star");
    if (auto* e = dynamic_cast<Element*>(grown))
        holder->Add(e);
    else if (grown)
        SchemeObj::ReleaseAndDestroy(grown);
    return holder;
}

}  // namespace

PartSet::PartSet() : RenderNode("PARTS") {
    for (int i = 0; i < kStars; ++i) {
        Star& s = stars_[i];
        s.node = GrowStar();
        Add(s.node);
        s.transform = static_cast<class Transform*>(s.node->AddSetting(new class Transform()));
        auto* light = static_cast<LightSet*>(s.node->AddSetting(new LightSet()));
        const float g = 100.0f + 28.0f * MenuRandom();
        light->SetAmbient(128.0f, g, 28.0f * MenuRandom());
        s.node->AddSetting(new Billboard());
        Respawn(s);
        const Vector p = Position(s);
        // Shifts the star nearer by a random depth, so the first stars are spread along the path
        // instead of starting together in the far band.
        Place(s, p.x, p.y, p.z - 350.0f * MenuRandom());
        // Only the first star keeps its own texture and transform.
        if (i == 0) continue;
        if (auto* inner = dynamic_cast<RenderNode*>(s.node->Get("star"))) {
            if (Setting* t = inner->GetSetting("texture")) inner->DetachSetting(t);
            if (Setting* t = inner->GetSetting("transform")) inner->DetachSetting(t);
        }
    }
}

Vector PartSet::Position(const Star& s) { return s.transform->local[3]; }

void PartSet::Place(Star& s, float x, float y, float z) { s.transform->local[3] = Vector(x, y, z, 1.0f); }

void PartSet::Respawn(Star& s) {
    float x, y;
    if (MenuRandom() > 0.17f) {
        x = 600.0f * MenuRandom() - 300.0f;
        y = 200.0f * MenuRandom() + 50.0f;
    } else {
        x = 100.0f * MenuRandom() - 300.0f;
        y = 250.0f * MenuRandom() - 200.0f;
    }
    const float z = 40.0f * MenuRandom() + 130.0f;
    const float scale = 30.0f * MenuRandom() + 30.0f;
    s.transform->local.SetScale(scale, scale, scale);
    Place(s, x, y, z);
    s.speed = 0.06f * MenuRandom() + 0.024f;
}

void PartSet::Tick() {
    for (Star& s : stars_) {
        // The square is never negative, so the sideways drift goes only towards larger x.
        const float d = 0.06f * MenuRandom();
        const Vector p = Position(s);
        Place(s, p.x + d * d, p.y, p.z - s.speed);
        if (p.z - s.speed < kPassed) Respawn(s);
    }
    RenderNode::Tick();
}
