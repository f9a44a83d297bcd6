#include "part/particles.h"

namespace VXS::MG::Part {

ParticleManager::ParticleManager() = default;
ParticleManager::~ParticleManager() = default;
void ParticleManager::HandleAttributes(const CAttributePacket& packet) {
    CAttributeHandler::HandleAttributes(packet);
}

}  // namespace VXS::MG::Part
