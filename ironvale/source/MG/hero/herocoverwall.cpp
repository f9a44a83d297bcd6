// Standing cover against a wall (state 6), its empty twin (state 7) and
// the walk round an outer corner (state 13): animation graphs over the
// wall idle, the end idles, the walks along the wall, the pokes, the blind
// fire and the throws.
#include <cmath>

#include "maths/mgmaths.h"
#include "hero/herocoverinternal.h"
#include "hero/heroprobe.h"

namespace VXS::hero {

namespace {

constexpr float kWallPokeDelay = 0.3f;
// Multiplies the stick direction from HeroCoverStickSide into accel.
constexpr float kWallAccel = 900.0f;
constexpr float kCornerAccel = 1500.0f;

enum WallStick : int32_t { kWallN = 0, kWallL = 1, kWallR = 2 };

// End classes: 0 is a wall that goes on both ways, 1 ends on the left, 2 on the right, and 3 is
// narrow enough to end on both sides.
bool LeftEnd(int32_t e) { return e == 1 || e == 3; }
bool RightEnd(int32_t e) { return e == 2 || e == 3; }

// A delay of exactly zero is left alone. The last step may take it below zero, which WallGraph
// treats as lapsed since it tests for > 0.
void CountDownPoke(hero* h) {
    if (h->coverPokeDelay != 0) h->coverPokeDelay -= h->frameDt;
}

// Poke-out animations: the corner hand-over is tried first.
bool WallCornerFirst(hero* h, const CoverGraph&) {
    // When this is true the caller leaves its case at once, so no animation switch is requested on
    // a tick that hands over to the corner state.
    VxV3d p;
    h->HeroRootPosition(&p);
    return HeroTryTurnCorner(h, p, static_cast<const HeroCoverParams*>(h->coverParams), h->coverYaw);
}

// One step of the wall's animation graph, built round three idles: 84 in the middle, 111 facing
// left and 128 facing right. Each has its own pokes, blind fire and throws, and the side idles
// also lead into the walks. u is the hero's speed as a share of 17 and paces the walk loops.
void WallGraph(hero* h, const CoverGraph& g, int32_t s, int32_t e, float u) {
    // Read before the cases count the timer down, so a delay that lapses in this tick opens the
    // poke on the next one.
    const bool delay = h->coverPokeDelay > 0;
    const bool aimLeft = HeroCoverAimSide(h) == 1, aimRight = HeroCoverAimSide(h) == 2;
    switch (g.a) {
    case 83:
        if (g.ends) {
            h->coverPokeDelay = kWallPokeDelay;
            g.Go(84);
            g.Send(e == 3 ? kCvPillarActivated : kCvStandActivated);
        }
        break;
    case 84:
        CountDownPoke(h);
        // The availability events go out on each tick spent in the idle, not once on arrival.
        if (e == 1) g.Send(kCvStandPokeLeftAvailable);
        if (e == 2) g.Send(kCvStandPokeRightAvailable);
        if (e == 3 && h->coverSide == 1) {
            g.Send(kCvPillarPokeLeftAvailable);
            g.Send(kCvPillarPokeRightAvailable);
        }
        if (e == 3 && h->coverSide == 2) g.Send(kCvPillarPokeRightAvailable);
        if (g.reload) {
            g.Go(85);
        } else if (s == kWallL) {
            // Only a wall that ends on both sides is poked from directly. On any other the stick
            // first turns the hero, through 110 to the left idle or 127 to the right one, and
            // walking or poking starts from there.
            if (e != 3)
                g.Go(110);
            else if (!delay && aimLeft)
                g.Go(89);
        } else if (s == kWallR) {
            if (e != 3)
                g.Go(127);
            else if (!delay && aimRight)
                g.Go(101);
        } else if (h->coverSide == 1 && LeftEnd(e)) {
            if (g.Throw())
                g.Go(96);
            else if (g.fire)
                g.Go(93);
        } else if (h->coverSide == 2 && RightEnd(e)) {
            if (g.Throw())
                g.Go(108);
            else if (g.fire)
                g.Go(105);
        }
        break;
    case 85:
        if (g.p > 0.5f) h->reloadDone = 1;
        if (g.ends) g.Go(84);
        break;
    case 86: g.Back(88); break;
    case 87: g.Go(88); break;
    case 88:
    case 100:
        if (g.ends) g.Go(84);
        break;
    case 89:
        // The corner is tried on every poke and poke idle, ahead of stick and weapon, because
        // those are the poses in which the hero leans past the wall's end.
        if (WallCornerFirst(h, g)) break;
        if (s == kWallL) {
            if (!g.reload) {
                if (g.ends) {
                    g.Go(90);
                    g.Send(kCvPillarPokeLeftActivated);
                }
            } else {
                g.Back(92);
            }
        } else if (s == kWallR) {
            g.Back(92);
        } else if (g.fire) {
            // Fire with the stick let go turns the poke into blind fire at the same progress, so
            // the lean continues without a jump.
            g.Along(93);
        } else {
            g.Back(92);
        }
        break;
    case 90:
    case 91:
        if (WallCornerFirst(h, g)) break;
        if (s == kWallL) {
            if (g.Throw())
                g.Go(97);
            else if (g.reload)
                g.Go(92);
            else
                g.Go(g.firing ? 91 : 90);
        } else if (s == kWallR) {
            g.Go(92);
        } else {
            // With the stick released, holding fire keeps the hero out in blind fire; otherwise he
            // pulls back in.
            g.Go(g.fire ? 94 : 92);
        }
        break;
    case 92:
        if (s == kWallL) {
            if (!g.reload)
                g.Back(89);
            else if (g.ends)
                g.Go(84);
        } else if (s == kWallR) {
            if (g.ends) g.Go(84);
        } else if (g.fire) {
            g.Back(93);
        } else if (g.ends) {
            g.Go(84);
        }
        break;
    case 93:
        if (s == kWallL) {
            if (!g.reload)
                g.Along(89);
            else
                g.Back(95);
        } else if (s == kWallR) {
            g.Back(95);
        } else if (g.fire) {
            // The blind fire pose is entered, and its event sent, only after the arm is fully out.
            if (g.ends) {
                g.Go(94);
                g.Send(kCvPillarBlindFire);
            }
        } else {
            g.Back(95);
        }
        break;
    case 94:
        // The stick toward the side turns blind fire into an aimed poke, straight into the firing
        // pose 91, unless a reload is due.
        if (s == kWallL) {
            if (!g.reload) {
                g.Go(91);
                g.Send(kCvPillarPokeLeftActivated);
            } else {
                g.Go(95);
            }
        } else if (s == kWallR) {
            g.Go(95);
        } else if (!g.fire) {
            g.Go(95);
        }
        break;
    case 95:
        if (s == kWallL) {
            if (!g.reload)
                g.Back(89);
            else if (g.ends)
                g.Go(84);
        } else if (s == kWallR) {
            // Below 2 the wall has no right end, so the hero settles into 84. With a right end and
            // no reload due, he goes straight from the left side to blind fire on the right.
            if (g.ends) g.Go(e < 2 || g.reload ? 84 : 105);
        } else if (g.fire) {
            g.Back(93);
        } else if (g.ends) {
            g.Go(84);
        }
        break;
    case 96:
    case 108:
        if (g.ends) g.Go(84);
        break;
    case 97:
        if (g.ends) g.Go(90);
        break;
    case 98: g.Back(100); break;
    case 99: g.Go(100); break;
    case 101:
        // The right-hand twin of 89 to 97, with left and right exchanged.
        if (WallCornerFirst(h, g)) break;
        if (s == kWallR) {
            if (!g.reload) {
                if (g.ends) {
                    g.Go(102);
                    g.Send(kCvPillarPokeRightActivated);
                }
            } else {
                g.Back(104);
            }
        } else if (s == kWallL) {
            g.Back(104);
        } else if (g.fire) {
            g.Along(105);
        } else {
            g.Back(104);
        }
        break;
    case 102:
    case 103:
        if (WallCornerFirst(h, g)) break;
        if (s == kWallL) {
            g.Go(104);
        } else if (s == kWallR) {
            if (g.Throw())
                g.Go(109);
            else if (g.reload)
                g.Go(104);
            else
                g.Go(g.firing ? 103 : 102);
        } else if (g.fire) {
            g.Along(106);
        } else {
            g.Go(104);
        }
        break;
    case 104:
        if (s == kWallL) {
            if (g.ends) g.Go(84);
        } else if (s == kWallR) {
            if (!g.reload)
                g.Back(101);
            else if (g.ends)
                g.Go(84);
        } else if (g.fire) {
            g.Back(105);
        } else if (g.ends) {
            g.Go(84);
        }
        break;
    case 105:
        if (s == kWallL) {
            g.Back(107);
        } else if (s == kWallR) {
            if (!g.reload)
                g.Along(101);
            else
                g.Back(107);
        } else if (g.fire) {
            if (g.ends) {
                g.Go(106);
                g.Send(kCvPillarBlindFire);
            }
        } else {
            g.Back(107);
        }
        break;
    case 106:
        if (s == kWallL) {
            g.Go(107);
        } else if (s == kWallR) {
            if (!g.reload) {
                g.Go(103);
                g.Send(kCvPillarPokeRightActivated);
            } else {
                g.Go(107);
            }
        } else if (!g.fire) {
            g.Go(107);
        }
        break;
    case 107:
        if (s == kWallL) {
            if (g.ends) g.Go(LeftEnd(e) && !g.reload ? 93 : 84);
        } else if (s == kWallR) {
            if (!g.reload)
                g.Back(101);
            else if (g.ends)
                g.Go(84);
        } else if (g.fire) {
            g.Back(105);
        } else if (g.ends) {
            g.Go(84);
        }
        break;
    case 109:
        if (g.ends) g.Go(102);
        break;
    case 110:
        if (s == kWallL) {
            if (LeftEnd(e)) {
                // At the wall's left end the turn plays out and arms the poke delay, so a stick
                // that is still held does not poke at once. Along an open wall it gives way to the
                // walk start 115 after 80% of its length.
                if (g.ends) {
                    g.Go(111);
                    h->coverPokeDelay = kWallPokeDelay;
                }
            } else if (g.p > 0.8f) {
                g.Go(115);
            }
        } else if (s == kWallR) {
            // Reverses the turn: at 0.3 of 110 the hero enters 126 at 0.7.
            g.Back(126);
        } else if (g.ends) {
            g.Go(111);
        }
        break;
    case 111:
        CountDownPoke(h);
        if (e == 1)
            g.Send(kCvStandPokeLeftAvailable);
        else if (e == 3)
            g.Send(kCvPillarPokeLeftAvailable);
        if (g.reload) {
            g.Go(112);
        } else if (s == kWallL) {
            if (LeftEnd(e)) {
                // A stick held while the delay runs has no effect, and the hero waits in the idle.
                // Unlike in 84, the aim side is not asked for.
                if (!delay) g.Go(116);
            } else {
                g.Go(115);
            }
        } else if (s == kWallR) {
            // On a narrow wall the hero returns to the middle idle; otherwise he turns round to
            // face right through 126.
            g.Go(e == 3 ? 84 : 126);
        } else if (LeftEnd(e)) {
            if (g.Throw())
                g.Go(123);
            else if (g.fire)
                g.Go(120);
        }
        break;
    case 112:
        if (g.p > 0.5f) h->reloadDone = 1;
        // A reload in the side idles can be cut short by walking off or turning away, but at the
        // wall's end with the stick held toward it, it plays out.
        if (s == kWallL) {
            if (LeftEnd(e)) {
                if (g.ends) g.Go(111);
            } else {
                g.Go(115);
            }
        } else if (s == kWallR) {
            g.Go(e == 3 ? 84 : 126);
        } else if (g.ends) {
            g.Go(111);
        }
        break;
    case 113:
        // The walk loop runs while the stick stays left and the wall has no left end. Its rate
        // follows the speed: 8.5 gives u = 0.5 and plays at half rate. The state sets animRate to
        // 1 before the graph, so this replaces it for the tick.
        if (s == kWallL && (e == 0 || e == 2))
            h->animRate = u;
        else
            g.Go(114);
        break;
    case 114:
        if (s == kWallL) {
            if (LeftEnd(e)) {
                if (g.ends) {
                    g.Go(111);
                    h->coverPokeDelay = kWallPokeDelay;
                }
            } else {
                // Pushing left again during the stop picks the walk start up at the mirrored
                // fraction instead of waiting for the stop to finish.
                g.Back(115);
            }
        } else if (s == kWallR) {
            if (g.ends) g.Go(126);
        } else if (g.ends) {
            // Fire held while the hero comes to rest at the left end takes him straight into the
            // poke, without the idle between.
            g.Go(g.fire && LeftEnd(e) ? 116 : 111);
        }
        break;
    case 115:
        if (s == kWallL) {
            if (g.ends) g.Go(113);
        } else {
            g.Back(114);
        }
        break;
    case 116:
        if (WallCornerFirst(h, g)) break;
        if (s == kWallL) {
            if (!g.reload) {
                if (g.ends) {
                    g.Go(117);
                    g.Send(kCvStandPokeLeftActivated);
                }
            } else {
                g.Back(119);
            }
        } else if (s == kWallR) {
            g.Back(119);
        } else if (g.fire) {
            g.Along(120);
        } else {
            g.Back(119);
        }
        break;
    case 117:
    case 118:
        if (WallCornerFirst(h, g)) break;
        if (s == kWallL) {
            if (g.Throw())
                g.Go(124);
            else if (g.reload)
                g.Go(119);
            else
                g.Go(g.firing ? 118 : 117);
        } else if (s == kWallR) {
            g.Go(119);
        } else if (g.fire) {
            // Fire with a neutral stick goes right to the blind fire pose, because the hero is
            // already leaning out and needs no raising animation.
            g.Go(121);
            g.Send(kCvStandBlindFire);
        } else {
            g.Go(119);
        }
        break;
    // Both ways back in, from the poke and from blind fire, share these rules. The stick to the
    // right waits for the end and then turns the hero round through 126.
    case 119:
    case 122:
        if (s == kWallL) {
            if (!g.reload)
                g.Back(116);
            else if (g.ends)
                g.Go(111);
        } else if (s == kWallR) {
            if (g.ends) g.Go(126);
        } else if (g.fire) {
            g.Back(120);
        } else if (g.ends) {
            g.Go(111);
        }
        break;
    // Raising the arm for blind fire at the left end. The stick toward the end changes to the poke
    // at equal progress, and a reload or a let-go trigger plays the raise backward through 122.
    case 120:
        if (s == kWallL) {
            if (!g.reload)
                g.Along(116);
            else
                g.Back(122);
        } else if (s == kWallR) {
            g.Back(122);
        } else if (g.fire) {
            if (g.ends) {
                g.Go(121);
                g.Send(kCvStandBlindFire);
            }
        } else {
            g.Back(122);
        }
        break;
    case 121:
        if (s == kWallL) {
            if (!g.reload) {
                g.Go(118);
                g.Send(kCvStandPokeLeftActivated);
            } else {
                g.Go(122);
            }
        } else if (s == kWallR) {
            g.Go(122);
        } else if (!g.fire) {
            g.Go(122);
        }
        break;
    case 123:
        if (g.ends) g.Go(111);
        break;
    case 124:
        if (g.ends) g.Go(117);
        break;
    case 125: g.Back(164); break;
    // The turn to the right when it comes from the left idle. Here the walk takes over after 80%,
    // while the turn from the middle idle in 127 gives way after half.
    case 126:
        if (s == kWallL) {
            g.Back(143);
        } else if (s == kWallN) {
            if (g.ends) g.Go(128);
        } else if (e < 2) {
            if (g.p > 0.8f) g.Go(132);
        } else if (g.ends) {
            g.Go(128);
            h->coverPokeDelay = kWallPokeDelay;
        }
        break;
    case 127:
        if (s == kWallL) {
            g.Back(143);
        } else if (s == kWallN) {
            // With the stick let go the turn still finishes, and the hero rests facing right with
            // no poke delay armed.
            if (g.ends) g.Go(128);
        } else if (RightEnd(e)) {
            if (g.ends) {
                g.Go(128);
                h->coverPokeDelay = kWallPokeDelay;
            }
        } else if (g.p > 0.5f) {
            g.Go(132);
        }
        break;
    // The right-facing idle mirrors 111: reload first, then the stick, then a throw or blind fire
    // round the right end. e < 2 means the wall goes on to the right, so the stick walks instead
    // of poking.
    case 128:
        CountDownPoke(h);
        if (e == 2)
            g.Send(kCvStandPokeRightAvailable);
        else if (e == 3)
            g.Send(kCvPillarPokeRightAvailable);
        if (g.reload) {
            g.Go(129);
        } else if (s == kWallL) {
            g.Go(e == 3 ? 84 : 143);
        } else if (s == kWallR) {
            if (e < 2)
                g.Go(132);
            else if (!delay)
                g.Go(133);
        } else if (RightEnd(e)) {
            if (g.Throw())
                g.Go(140);
            else if (g.fire)
                g.Go(137);
        }
        break;
    case 129:
        if (g.p > 0.5f) h->reloadDone = 1;
        if (s == kWallL) {
            g.Go(e == 3 ? 84 : 143);
        } else if (s == kWallR) {
            if (e < 2)
                g.Go(132);
            else if (g.ends)
                g.Go(128);
        } else if (g.ends) {
            g.Go(128);
        }
        break;
    case 130:
        // Mirrors 113: the loop is paced by speed while the wall goes on to the right and stops
        // through 131 as soon as the stick or the wall gives out.
        if (s == kWallR && e < 2)
            h->animRate = u;
        else
            g.Go(131);
        break;
    case 131:
        if (s == kWallL) {
            if (g.ends) g.Go(128);
        } else if (s == kWallR) {
            // Renewed stick to the right resumes the walk from the mirrored fraction. At the right
            // end the stop plays out and arms the poke delay.
            if (e < 2) {
                g.Back(132);
            } else if (g.ends) {
                g.Go(128);
                h->coverPokeDelay = kWallPokeDelay;
            }
        } else if (g.ends) {
            g.Go(g.fire && RightEnd(e) ? 133 : 128);
        }
        break;
    case 132:
        if (s == kWallR) {
            if (g.ends) g.Go(130);
        } else {
            g.Back(131);
        }
        break;
    // From here to 141 the right end repeats the left end's poke, blind fire and throw, with 128
    // as the idle to return to.
    case 133:
        if (WallCornerFirst(h, g)) break;
        if (s == kWallR) {
            if (!g.reload) {
                if (g.ends) {
                    g.Go(134);
                    g.Send(kCvStandPokeRightActivated);
                }
            } else {
                g.Back(136);
            }
        } else if (s == kWallL) {
            g.Back(136);
        } else if (g.fire) {
            g.Along(137);
        } else {
            g.Back(136);
        }
        break;
    case 134:
    case 135:
        if (WallCornerFirst(h, g)) break;
        if (s == kWallL) {
            g.Go(136);
        } else if (s == kWallR) {
            if (g.Throw())
                g.Go(141);
            else if (g.reload)
                g.Go(136);
            else
                g.Go(g.firing ? 135 : 134);
        } else {
            g.Go(g.fire ? 138 : 136);
        }
        break;
    case 136:
    case 139:
        // Turning away lets the return finish and goes through the right idle, which starts the
        // turn to the left on a later tick; the left side's 119 and 122 go to their turn 126
        // directly.
        if (s == kWallL) {
            if (g.ends) g.Go(128);
        } else if (s == kWallR) {
            if (!g.reload)
                g.Back(133);
            else if (g.ends)
                g.Go(128);
        } else if (g.fire) {
            g.Back(137);
        } else if (g.ends) {
            g.Go(128);
        }
        break;
    case 137:
        if (s == kWallL) {
            g.Back(139);
        } else if (s == kWallR) {
            if (!g.reload)
                g.Along(133);
            else
                g.Back(139);
        } else if (g.fire) {
            if (g.ends) {
                g.Go(138);
                g.Send(kCvStandBlindFire);
            }
        } else {
            g.Back(139);
        }
        break;
    case 138:
        if (s == kWallL) {
            g.Go(139);
        } else if (s == kWallR) {
            if (!g.reload) {
                g.Go(135);
                g.Send(kCvStandPokeRightActivated);
            } else {
                g.Go(139);
            }
        } else if (!g.fire) {
            g.Go(139);
        }
        break;
    case 140:
        if (g.ends) g.Go(128);
        break;
    case 141:
        if (g.ends) g.Go(134);
        break;
    case 142: g.Back(191); break;
    // The turn to the left from the right-facing side. It gives way to the walk start at half its
    // length, or plays out at a left end and arms the poke delay there.
    case 143:
        if (s == kWallL) {
            if (LeftEnd(e)) {
                if (g.ends) {
                    g.Go(111);
                    h->coverPokeDelay = kWallPokeDelay;
                }
            } else if (g.p > 0.5f) {
                g.Go(115);
            }
        } else if (s == kWallR) {
            g.Back(126);
        } else if (g.ends) {
            g.Go(111);
        }
        break;
    // Crouching animations still playing: out toward the standing idles.
    case 144:
    case 150: g.Back(153); break;
    case 145:
    case 146:
    case 162:
    // A narrow wall rises into the middle idle through 165, any other into the left-facing idle
    // through 164. The right-facing crouches split the same way between 192 and 191.
    case 163: g.Go(e == 3 ? 165 : 164); break;
    case 147: g.Back(149); break;
    case 148: g.Go(149); break;
    case 149:
    case 153:
    case 156:
    case 159:
    case 187:
        // Leaves after half of the animation, so the hero starts to rise without playing the
        // crouched movement to its end.
        if (g.p > 0.5f) g.Go(164);
        break;
    case 151:
    case 152: g.Go(153); break;
    case 154: g.Back(156); break;
    case 155: g.Go(156); break;
    case 157: g.Back(159); break;
    case 158: g.Go(159); break;
    case 160:
    case 176:
    case 180:
    case 183:
    case 186:
        if (g.p > 0.5f) g.Go(191);
        break;
    case 164:
        if (g.ends) g.Go(111);
        break;
    case 165:
    case 192:
        if (g.ends) g.Go(84);
        break;
    case 171:
    case 177: g.Back(180); break;
    case 172:
    case 173:
    case 189:
    case 190: g.Go(e == 3 ? 192 : 191); break;
    case 174: g.Back(176); break;
    case 175: g.Go(176); break;
    case 178:
    case 179: g.Go(180); break;
    case 181: g.Back(183); break;
    case 182: g.Go(183); break;
    case 184: g.Back(186); break;
    case 185: g.Go(186); break;
    case 191:
        if (g.ends) g.Go(128);
        break;
    default: g.Go(83); break;
    }
}

// Yaw limits of the wall cover's end classes, left side negative.
CoverYawLimits WallYawLimits(int32_t e, int32_t side) {
    // The wide third-turn range lies on the side where the wall ends. An end of 1 gives -0.196 to
    // 1.047 after mirroring, 2 gives -1.047 to 0.196, and a wall without ends is wide both ways.
    const float third = kPi / 3, sixteenth = 0.19634955f;
    switch (e) {
    case 1: return CoverMirrorLimits(-third, sixteenth);
    case 2: return CoverMirrorLimits(-sixteenth, third);
    case 3:
        if (side == 1) return CoverMirrorLimits(-third, sixteenth);
        if (side == 2) return CoverMirrorLimits(-sixteenth, third);
        return CoverMirrorLimits(-sixteenth, sixteenth);
    default: return CoverMirrorLimits(-third, third);
    }
}

// The graph for walking round a corner reads only the stick and the progress: no reload, fire or
// throw starts here. Pokes and poke idles are led back in, then on into the walking animations. A
// stick to the other side reverses the turns and the walk starts and stops.
void CornerGraph(const CoverGraph& g, int32_t s) {
    switch (g.a) {
    case 86:
        if (s == kWallR)
            g.Back(88);
        else if (g.ends)
            g.Go(87);
        break;
    case 87:
        if (s == kWallR) g.Go(88);
        break;
    case 88:
        if (s == kWallL)
            g.Back(86);
        else if (g.ends)
            g.Go(98);
        break;
    case 89:
        // Back at the end of the poke, with progress near 1, enters the return near its start, so
        // the whole movement back in is played.
        if (g.ends) g.Back(92);
        break;
    case 90:
    case 91: g.Go(92); break;
    case 92:
        if (g.ends) g.Go(86);
        break;
    case 98:
        if (s == kWallL)
            g.Back(100);
        else if (g.ends)
            g.Go(99);
        break;
    case 99:
        if (s == kWallL) g.Go(100);
        break;
    case 100:
        if (s == kWallR)
            g.Back(98);
        else if (g.ends)
            g.Go(86);
        break;
    case 101:
        if (g.ends) g.Back(104);
        break;
    case 102:
    case 103: g.Go(104); break;
    case 104:
        if (g.ends) g.Go(98);
        break;
    // Only a push to the other side breaks the walk loop. It runs through stop 114, turn 126 and
    // walk start 132 into 130, the loop for the other direction.
    case 113:
        if (s == kWallR) g.Go(114);
        break;
    case 114:
        if (s == kWallL)
            g.Back(115);
        else if (g.ends)
            g.Go(126);
        break;
    case 115:
        if (s == kWallR)
            g.Back(114);
        else if (g.ends)
            g.Go(113);
        break;
    case 116:
        if (g.ends) g.Back(119);
        break;
    case 117:
    case 118: g.Go(119); break;
    case 119:
        if (g.ends) g.Go(115);
        break;
    case 126:
        if (s == kWallL)
            g.Back(143);
        else if (g.ends)
            g.Go(132);
        break;
    case 130:
        if (s == kWallL) g.Go(131);
        break;
    case 131:
        if (s == kWallR)
            g.Back(132);
        else if (g.ends)
            g.Go(143);
        break;
    case 132:
        if (s == kWallL)
            g.Back(131);
        else if (g.ends)
            g.Go(130);
        break;
    case 133:
        if (g.ends) g.Back(136);
        break;
    case 134:
    case 135: g.Go(136); break;
    case 136:
        if (g.ends) g.Go(132);
        break;
    case 143:
        if (s == kWallR)
            g.Back(126);
        else if (g.ends)
            g.Go(115);
        break;
    // An animation without a case keeps playing; unlike the other graphs, this one has no restart
    // through 83.
    default: break;
    }
}

}  // namespace

// Reads the stick and side, pushes along the wall, moves, and only then takes the position for the
// end probe, so the end class fits where the hero now stands. The graph and the yaw limits both
// work from that class.
void hero::HeroTakingCover_Wall() {
    // 1 to 3.
    VxV3d d;
    const int32_t s = HeroCoverStickSide(this, &d);
    if (s == kWallN) velocity.x = velocity.z = 0;
    HeroCoverSetSide(this, 0, s);
    accel = {d.x * kWallAccel, d.y * kWallAccel, d.z * kWallAccel};
    dragXZ = 0.5f;
    dragY = 1.0f;
    // 4 to 7.
    airGap = HeroWallCoverMove(this, static_cast<const HeroCoverParams*>(coverParams));
    if (airGap <= 0) velocity.y = 0;
    // Speed as a share of 17, taken after the move but before the end class can clear the
    // velocity.
    const float u = std::sqrt(velocity.x * velocity.x + velocity.z * velocity.z) / 17;
    animRate = 1;
    yaw = coverYaw;
    VxV3d p;
    HeroRootPosition(&p);
    const int32_t e = HeroWallEndProbe(this, p, coverYaw);
    if (e != 0) velocity.x = velocity.z = 0;
    // 8. The graph.
    const CoverGraph g(this);
    // Must come after animRate is set to 1, since the walk loops 113 and 130 overwrite it for
    // HeroCoverTail to use.
    WallGraph(this, g, s, e, u);
    // 9 to 14.
    HeroCoverTail(this, WallYawLimits(e, coverSide), e);
}

// Does nothing: no move, no graph and no tail, so the state choice at the end of HeroCoverTail is
// not reached from here either.
void hero::HeroTakingStandCover2() {}

// Steers toward the corner point of the chosen side, or slides along the cover when the way there
// is blocked. The target is copied again on each tick, so changing side mid-corner turns the hero
// back toward the other point.
void hero::HeroTakingCover_Wall_TurningCorner() {
    VxV3d d;
    const int32_t s = HeroCoverStickSide(this, &d);
    coverSide = HeroCoverSelectSide(this, s);
    bool blocked = false;
    if (coverSide == 1) {
        coverParams = const_cast<HeroCoverParams*>(&StandCoverParamsLeft);
        cornerPath[0] = cornerPath[1];
    } else if (coverSide == 2) {
        coverParams = const_cast<HeroCoverParams*>(&StandCoverParamsRight);
        cornerPath[0] = cornerPath[2];
    } else {
        // With no side there is no point to head for. Marking the way blocked skips the probe and
        // uses the slide below.
        coverParams = const_cast<HeroCoverParams*>(&StandCoverParams);
        blocked = true;
    }
    VxV3d p;
    HeroRootPosition(&p);
    const VxV3d t = cornerPath[0];
    VxV3d dir{t.x - p.x, 0, t.z - p.z};
    const float len = std::sqrt(dir.x * dir.x + dir.z * dir.z);
    // Standing exactly on the target gives a length of 0; the check avoids the division and leaves
    // the direction zero, so no push follows.
    if (len > 0) dir = {dir.x / len, 0, dir.z / len};
    if (!blocked) {
        VxMatrix f;
        VxMatrixSetIdentity(&f);
        // The frame's right axis runs toward the target, so a box from 0 to len along it covers
        // the path. It spans heights 8 to 18 and 1 to either side, which leaves anything lower
        // than 8 out of the test.
        f.right = dir;
        f.up = {0, 1, 0};
        f.at = {-dir.z, 0, dir.x};
        f.pos = p;
        const VxV3d mn{0, 8, -1}, mx{len, 18, 1};
        blocked = HeroProbeBoxOccupied(&f, &mn, &mx);
    }
    const VxV3d r = CoverRight(coverYaw);
    if (blocked) {
        // Slide along the cover toward the side's end (-CoverRight is left).
        const float k = coverSide == 1 ? -kCornerAccel : coverSide == 2 ? kCornerAccel : 1.0f;
        accel = {r.x * k, 0, r.z * k};
    } else {
        accel = {dir.x * kCornerAccel, 0, dir.z * kCornerAccel};
    }
    dragY = 1.0f;
    dragXZ = 0.5f;
    // Has to follow the choice of coverParams and accel above, as it is the step that moves the
    // hero; its result is the air gap, and zero or less clears velocity.y.
    airGap = HeroWallCornerMove(this, static_cast<const HeroCoverParams*>(coverParams));
    if (airGap <= 0) velocity.y = 0;
    animRate = 1;
    yaw = coverYaw;
    const CoverGraph g(this);
    CornerGraph(g, s);
    // No end is probed while turning, so the aim gets the wide range both ways and an aim class of
    // 0.
    HeroCoverTail(this, CoverMirrorLimits(-kPi / 3, kPi / 3), 0);
}

}  // namespace VXS::hero
