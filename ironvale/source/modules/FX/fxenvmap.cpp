/*
 * Points materials at the frame that turns their environment map and records which behaviour owns
 * them. The overloads for worlds, clumps and atomics walk down to the materials and assign the
 * shared default frame with no owner, which replaces an earlier owner.
 */
#include "fxenvmap.h"

#include "plugin/matfx/vpmatfx.h"
#include "pluginslots.h"
#include "vxframe.h"
#include "vpclump.h"
#include "vpgeometry.h"
#include "vpworld.h"

namespace VXS::FX {

namespace {

VxFrame* defaultFrame = nullptr;

VpMaterial* AssignDefault(VpMaterial* material, void*) {
    AssignEnvironmentMap(material, DefaultEnvironmentMapFrame(), nullptr);
    return material;
}

}  // namespace

VxFrame* DefaultEnvironmentMapFrame() {
    // If creation fails the pointer stays null, and the next call tries again.
    if (!defaultFrame) defaultFrame = VxFrameCreate();
    return defaultFrame;
}

void AssignEnvironmentMap(VpMaterial* material, VxFrame* frame, MaterialHelper::CMaterialEvent* owner) {
    const VxInt32 type = VpMatFxMaterialGetEffectType(material);
    if (type != vpMATFXEFFECTENVMAP && type != vpMATFXEFFECTBUMPENVMAP) return;
    VpMatFxMaterialSetEnvMapFrame(material, frame);
    MaterialHelper::CMaterialEvent::SetMaterialEvent(material, owner);
    // The reference lets the owner find the material later, when it hands its materials back.
    if (owner) owner->AddMaterialReference(material);
}

void AssignDefaultEnvironmentMap(VpWorld* world) {
    if (world) VpWorldEachMaterial(world, AssignDefault, nullptr);
}

void AssignDefaultEnvironmentMap(VpAtomic* atomic) {
    if (atomic && atomic->geometry) VpGeometryEachMaterial(atomic->geometry, AssignDefault, nullptr);
}

void AssignDefaultEnvironmentMap(VpClump* clump) {
    if (clump) EachAtomic(clump, [](VpAtomic* atomic) { AssignDefaultEnvironmentMap(atomic); });
}

}  // namespace VXS::FX
