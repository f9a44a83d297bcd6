// Environment maps of loaded objects: materials with an environment-map
// effect turn with a frame; those that no behaviour claims share one
// default frame.
#pragma once

#include "syscommands.h"

struct VpAtomic;
struct VpClump;
struct VpMaterial;
struct VpWorld;
struct VxFrame;

namespace VXS::FX {

// Created at first use and kept for the rest of the program.
VxFrame* DefaultEnvironmentMapFrame();
// Materials of effect type 2 or 3 get `frame` and `owner` (which lists
// them); others are left alone.
void AssignEnvironmentMap(VpMaterial* material, VxFrame* frame, MaterialHelper::CMaterialEvent* owner);
void AssignDefaultEnvironmentMap(VpWorld* world);
void AssignDefaultEnvironmentMap(VpClump* clump);
void AssignDefaultEnvironmentMap(VpAtomic* atomic);

}  // namespace VXS::FX
