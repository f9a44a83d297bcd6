// The "ParticleManager" entity: the tanks' sprite texture and the colour of
// hit particles.
#include "classfactory.h"
#include "part/particles.h"
#include "plugin/ptank/vpptank.h"
#include "vpmaterial.h"
#include "vxtexture.h"

namespace VXS::MG::Part {

namespace {

// The same string registers the class and selects its commands in HandleAttributes, so a rename
// here changes both together.
constexpr const char* kParticleManagerClass = "ParticleManager";
constexpr const char* kParticleTexture = "nozzleflash_in";

// The four tanks in the order kind 0 buffers 0 and 1, then kind 1.
template <typename F>
void ForEachParticleTank(F f) {
    for (int32_t kind = 0; kind < kParticleKinds; ++kind) {
        for (int32_t buffer = 0; buffer < 2; ++buffer) {
            // A null tank is skipped, as happens before InitParticleTanks or after
            // ReleaseParticleTanks.
            if (VpAtomic* tank = GetParticleTank(kind, buffer)) f(tank);
        }
    }
}

CAttributeHandler* CreateParticleManager(const CAttributePacket&) { return new ParticleManager; }
const CClassRegistrar particleManagerRegistrar(kParticleManagerClass, CreateParticleManager);

}  // namespace

ParticleManager::ParticleManager() {
    // The tanks must exist before this entity. Without them the texture is not even read, so no
    // reference is left over to give back.
    if (!GetParticleTank(0, 0)) return;
    VxTexture* texture = VxTextureRead(kParticleTexture, nullptr);
    if (!texture) return;
    ForEachParticleTank(
        [texture](VpAtomic* tank) { VpMaterialSetTexture(VpPTankGetMaterial(tank), texture); });
}

// The constructor sets one texture on the tanks together, so the first tank's material is enough
// to find it. If the tanks are already released, `first` is null and nothing is touched.
ParticleManager::~ParticleManager() {
    VpAtomic* first = GetParticleTank(0, 0);
    VpMaterial* material = first ? VpPTankGetMaterial(first) : nullptr;
    if (material && material->texture) {
        // The read's own reference; the tanks' references go with the
        // clearing.
        VxTextureDestroy(material->texture);
        ForEachParticleTank([](VpAtomic* tank) { VpMaterialSetTexture(VpPTankGetMaterial(tank), nullptr); });
    }
}

void ParticleManager::HandleAttributes(const CAttributePacket& packet) {
    CAttributeHandler::HandleAttributes(packet);
    for (CAttributeIterator it(packet, kParticleManagerClass); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        if (c.GetCommandId() != 0 || c.DataSize() < 4) continue;
        const uint32_t rgb = c.GetWord();
        // The casts keep the low byte of each shift: 0x00FF8040 gives r 255, g 128, b 64, and the
        // top byte is dropped. With several commands in a packet the last one wins.
        ParticleHitColour = {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
    }
}

}  // namespace VXS::MG::Part
