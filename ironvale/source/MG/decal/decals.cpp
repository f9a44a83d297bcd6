#include "decal/decals.h"

namespace VXS {

DecalKind DecalKinds[kDecalKinds] = {};
DecalPool Decals = {};

DecalManager::DecalManager() = default;
DecalManager::~DecalManager() = default;
void DecalManager::HandleAttributes(const CAttributePacket& packet) {
    CAttributeHandler::HandleAttributes(packet);
}
void DecalManager::AddDecal(const VxV3d*, const VxV3d*, int32_t, const VxMatrix*) {}
bool DecalManager::CanPlaceDecal(const VxV3d*) { return true; }
void DecalManager::RecolourDecalsNear(const VxV3d*, float) {}
void DecalManager::DrawLaserDot(const VxV3d*, const VxV3d*) {}
void DecalManager::RenderDecals() {}
void DecalManager::ForgetFrameMatrix(const VxMatrix*) {}

}  // namespace VXS
