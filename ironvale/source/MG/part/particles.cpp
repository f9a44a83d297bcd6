#include "part/particles.h"

ParticleColour ParticleHitColour{0, 0, 0};

void InitParticleTanks() {}
void ResetParticles() {}
Particle* AllocParticle() { return nullptr; }
void AddParticle(Particle*) {}
void FreeParticle(Particle*) {}
void FillParticleTank(int32_t) {}
void FillParticleTanks() {}
void RenderParticles(VxCamera*, const VxV3d&, const VxV3d&) {}
ParticleStats GetParticleStats() { return {}; }
VpAtomic* GetParticleTank(int32_t, int32_t) { return nullptr; }
Particle* ParticlePool() { return nullptr; }
