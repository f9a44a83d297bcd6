// One frame of particle movement and expiry.
#include <algorithm>

#include "StratParticle.h"
#include "strat.h"

// Expiry takes two passes: the steps below only bring life to 0, and the next call removes the
// particle. This check comes before the suspension test, so expired particles go even when their
// owner is suspended.
void CParticleMgr::UpdateParticles() {
    for (CStratParticle*& head : lists) {
        for (CStratParticle* p = head; p;) {
            if (p->life == 0) {
                p = RemoveParticle(p);
                continue;
            }
            CStratParticle* next = p->next;
            if (p->strat && p->strat->Suspended()) {
                p = next;
                continue;
            }
            if (p->life != kPtLifeForever) --p->life;
            for (int i = 0; i < 3; ++i) p->pos[i] += (&p->vel.x)[i];
            // Position has already moved by the old velocity. Damping also scales the gravity just
            // added: velocity 2, gravity -1 and damping 0.5 give 0.5.
            p->vel.x = (p->vel.x + p->gravity.x) * p->velDamping;
            p->vel.y = (p->vel.y + p->gravity.y) * p->velDamping;
            p->vel.z = (p->vel.z + p->gravity.z) * p->velDamping;
            if ((p->flags & PT_HOMING) && p->strat) {
                float* h = p->homing;
                const MathLib::Vec4f& t = p->strat->mPos.pos;
                p->vel.x += (t.x - p->pos[0]) * h[0];
                p->vel.y += (t.y - p->pos[1]) * h[2];
                p->vel.z += (t.z - p->pos[2]) * h[0];
                // Both pull strengths grow by h[1], which itself grows by h[3], so the pull can
                // tighten with age.
                h[0] += h[1];
                h[2] += h[1];
                h[1] += h[3];
            }
            if (p->scaleRate != 0.0f) {
                p->scale += p->scaleRate;
                if (p->scale <= 0.0f) p->life = 0;
            }
            const u32 last = p->flags & PT_FRAMES_MASK;
            // The high byte is the texture frame and the low byte a fraction: a speed of 128
            // advances one frame every two updates.
            p->frame = u16(p->frame + p->animSpeed);
            if (u32(p->frame >> 8) > last) {
                if (p->flags & PT_ANIM_HOLD) {
                    p->animSpeed = 0;
                    p->frame = u16(last << 8);
                } else {
                    p->frame = 0;
                }
            }
            if (p->fadeDelay != 0) {
                --p->fadeDelay;
            } else if (p->flags & PT_COLOUR_RATE) {
                for (int c = 0; c < 4; ++c)
                    p->colour[c] = u8(std::clamp(p->colour[c] + p->colourRate[c], 0, 255));
                if (p->colour[3] == 0) p->life = 0;
            }
            p = next;
        }
    }
}
