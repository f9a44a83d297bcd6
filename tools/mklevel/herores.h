// The hero's engine resources and the sample's animated-prop resources,
// written on the console that engineres.cpp brings up:
//   "hero"         the hero's skinned clump: the 29 joints in its bone tree
//                  (node ids the CRC-32 hashes of the joint names), a box in a
//                  colour of its own at every joint and a placeholder gun
//                  along +z under each gun bone
//   "heroanim"     an "ANIM_CAT" resource: one animation per row of the
//                  hero's animation table, named by the row
//   "heromsganim"  a raw catalogue image of ".AMF" tracks: "r_step" and
//                  "l_step" once a cycle on the walk, run and crouch-walk rows
//   "twoboxes"     a clump of two boxes side by side, each an atomic of its
//                  own on a bone frame (nodes 1 and 2)
//   "hold"         a 1 s animation of two nodes that holds their rest pose
//   "soldier"      the enemy soldier's skinned clump at world size: the
//                  joints its movement, sight and gun use (node ids the
//                  CRC-32 hashes of the names), a box in a colour of its own
//                  at every joint, a dark gun bar on "MP47", and a collision
//                  proxy about the chest and the head
//   "soldieranim"  an "ANIM_CAT" resource: one animation per name of the
//                  soldier's animation table (stand, walk and run cycles,
//                  crouches, deaths that end lying on the ground)
//   "soldiermsganim" a raw catalogue image of ".AMF" tracks: "v_r_step" and
//                  "v_l_step" once a cycle on the stepping rows
//   "helicopter"   the helicopter at world size, nose along +z: its body with
//                  the tail boom (the hierarchy's root, "chopper_body"), the
//                  rotors "prop" and "tailprop" and the rope's "rope_node"
//                  4 under the belly, each an atomic on a node whose id is
//                  the CRC-32 of its name, the rotors also keyed by it
//                  (".crc32name"); a proxy about the body and the boom
//   "chopperanim"  its looping animation ("chopper1_anm" in the levels): the
//                  rotors turning twice a second
//   "vaultmarker"  the marker of a vault: a yellow bar across the way on the
//                  ground with a pointer along +z, the way over
//   The soldier's figure also carries its twelve appearance parts, a box
//   each in a colour of its own on a frame named by its ".crc32name"
//   ("iraqfacea", "hat", "ammopouch", ... "leftpistol"). The clumps of the
//   soldiers' looks, each its own kind: the hats "headwraper" (white),
//   "iraqbarret" (red), "iraqhelmet1" (green), "iraqhelmet2" (blue),
//   "iraqsmallhat" (yellow) and the faces "iraqfacea" (pale), "iraqfaceb",
//   "iraqfacec" (darker) and "iraqmask" (black), a box each about its
//   origin; the bodies "soldierbody1" to "soldierbody3" (the figure's
//   skinned body alone) and the uniforms "swatuniform0" to "swatuniform3"
//   (the same in two materials: navy joints, and white limbs that the game
//   textures "desertbody2"); a hat's box carries a four-point body
#pragma once

#include <cstdint>
#include <string>

#include "mklevel.h"

namespace mklevel {

bool IsHeroResourceKind(const std::string& kind);
// One kind's bytes; false when its writer fails. Runs on the console with
// the engine up.
bool WriteHeroResource(const std::string& kind, Bytes& out);

// The animations' shapes, for the writer and its tests.
enum class HeroPose {
    Stand,
    Walk,
    Run,
    Crouch,
    CrouchWalk,
    Cover,
    CrouchCover,
    Poke,
    BlindFire,
    Throw,
    Bash,
    Dive,
    Roll,
    Fall,
    Rope,
    Turret,
    Death
};
HeroPose HeroPoseOfRow(int row);
// Seconds: a cycle for the walk, run and crouch-walk rows, 2 s for other
// looping rows, 0.3 to 1.0 s for one-shots.
float HeroAnimDuration(int row);
// Whether the row's animation is a stepping cycle with a message track.
bool HeroRowSteps(int row);
// The ".AMF" text of a stepping row: "r_step" on the right foot a quarter
// into the cycle and "l_step" on the left three quarters in.
std::string HeroStepTrack(int row);

// CRC-32 of a joint name as the engine's node id.
uint32_t HeroJointNodeId(int joint);

}  // namespace mklevel
