// Crouching cover behind low cover (state 8), rising over it (state 9) and
// shuffling round an outer corner of it (state 14).
#include <cmath>

#include "maths/mgmaths.h"
#include "hero/herocoverinternal.h"
#include "hero/heroprobe.h"

namespace VXS::hero {

namespace {

// Loaded into coverPokeDelay when a walk or a turn reaches the open end it was pushed toward (rows
// 149, 160, 176 and 187). The left idle holds back both poke and blind fire until it has run out,
// the right idle blind fire alone, so a stick still held on arrival at the left end does not poke
// out at once.
constexpr float kCrouchPokeDelay = 0.3f;
constexpr float kCrouchAccel = 360.0f;
constexpr float kCrouchCornerAccel = 600.0f;

// The values match what HeroCoverStickSide returns and also the end classes 1 and 2 of
// HeroCrouchEndProbe. The comparison of side and end that fills t depends on this, so the numbers
// cannot be changed on one side alone.
enum CrouchStick : int32_t { kCrN = 0, kCrL = 1, kCrR = 2 };

// What a crouching graph decides on besides the blender and the weapon.
struct CrouchTerms {
    // The root position taken at the start of the tick, before the cover move. The end probe, the
    // low cover test and the corner search all work from this value, not from where the move
    // leaves the hero.
    VxV3d p;
    int32_t side;  // the stick along the cover
    int32_t end;   // HeroCrouchEndProbe
    // Computed as side == end, so it is also true with the stick released and end class 0. It
    // means something only after side has been tested for left or right, and the graphs read it
    // only inside such branches.
    bool t;        // the stick pushes toward the open end
    // Used as animRate in the walk loops 148 and 175, so a sideways speed of 15 plays them at rate
    // 1 and 7.5 at half rate. The pillar state leaves it 0, since its graph has no walk loop.
    float m;       // the walk's rate: the sideways speed over 15
};

// Called from the idle rows 145 and 172 only, so the delay stands still during any other
// animation. The last step can take it below zero and it then keeps falling, which is why the
// tests ask for <= 0 and not for 0.
void CrouchCountDown(hero* h) {
    if (h->coverPokeDelay != 0) h->coverPokeDelay -= h->frameDt;
}

// True means that the hero has been handed to a corner state. The poke rows must then return at
// once, so that no transition of this graph is applied on top of the hand-over.
bool CrouchCorner(hero* h, const CrouchTerms& c) {
    return HeroTryTurnCorner(h, c.p, static_cast<const HeroCoverParams*>(h->coverParams), h->coverYaw);
}

// The rows of the standing and pillar animations met on arrival from
// another cover state; false for other animations.
bool CrouchBridge(hero* h, const CoverGraph& g) {
    // The rows form chains that end in a crouching idle: through 110 and 125 to the left idle 145,
    // or through 127 and 142 to the right idle 172. An arrival in 87, for example, runs 87, 86,
    // 88, 110, 125, 145 over several ticks, one step per call.
    switch (g.a) {
    case 83:
        // Below 0.5 the row is handled but nothing changes; returning true keeps the caller from
        // trying its other rows. From 0.5 on it joins 84 and 85, where coverSide 2 picks the right
        // chain and any other value the left one.
        if (g.p < 0.5f) return true;
        [[fallthrough]];
    case 84:
    case 85: g.Go(h->coverSide == 2 ? 127 : 110); return true;
    case 86: g.Back(88); return true;
    case 87: g.Go(86); return true;
    case 88:
    case 92:
    case 95:
        if (g.p > 0.5f) g.Go(110);
        return true;
    case 89: g.Back(92); return true;
    case 90:
    case 91: g.Go(92); return true;
    case 93: g.Back(95); return true;
    case 94: g.Go(95); return true;
    case 96:
    case 97: g.Go(110); return true;
    case 98: g.Back(100); return true;
    case 99: g.Go(100); return true;
    case 100:
    case 104:
    case 107:
        if (g.p > 0.5f) g.Go(127);
        return true;
    case 101: g.Back(100); return true;
    case 102:
    case 103: g.Go(104); return true;
    case 105: g.Back(107); return true;
    case 106: g.Go(107); return true;
    case 108:
    case 109: g.Go(127); return true;
    case 110:
    case 143:
    case 165:
        if (g.p > 0.2f) g.Go(125);
        return true;
    case 125:
        if (g.ends) g.Go(145);
        return true;
    case 126:
    case 127:
    case 192:
        if (g.p > 0.2f) g.Go(142);
        return true;
    case 142:
        if (g.ends) g.Go(172);
        return true;
    case 164: g.Back(125); return true;
    case 191: g.Back(142); return true;
    default: break;
    }
    // Catches the animations of the two chains that have no row of their own. They skip straight
    // to the last step before the idle.
    if (g.a >= 111 && g.a <= 124) {
        g.Go(125);
        return true;
    }
    if (g.a >= 128 && g.a <= 141) {
        g.Go(142);
        return true;
    }
    return false;
}

// The rows the wall crouch and the crouching pillar share: pokes, blind
// fire and throws round either end and over the top.
bool CrouchShared(hero* h, const CoverGraph& g, const CrouchTerms& c, bool tryCorner) {
    // The right-hand rows are the left-hand ones plus 27: 150 pairs with 177, 153 with 180, 157
    // with 184, 163 with 190, and outside this function the idle 145 with 172. A change to one row
    // normally needs the same change 27 higher, with left and right swapped.
    const int32_t s = c.side;
    switch (g.a) {
    case 150:
        // The corner search comes before the stick is looked at, so a corner turn wins over
        // withdrawing, firing or throwing. The pillar passes tryCorner false and never leaves for
        // the corner states from here.
        if (tryCorner && CrouchCorner(h, c)) return true;
        if (s == kCrL) {
            if (g.reload) {
                g.Back(153);
            } else if (g.ends) {
                g.Go(151);
                g.Send(kCvCrouchPokeLeftActivated);
            }
        } else if (s == kCrR) {
            g.Back(153);
        } else if (g.fire) {
            // Letting go of the stick with fire held turns the poke into blind fire without first
            // withdrawing through 153. Row 154 has the opposite step, back to 150 when the stick
            // is pushed left again.
            g.Along(154);
        } else {
            g.Back(153);
        }
        return true;
    case 151:
    case 152:
        if (tryCorner && CrouchCorner(h, c)) return true;
        if (s == kCrL) {
            // While the poke is held, a throw is preferred to a reload, and a reload to firing.
            // 151 and 152 share this row and are chosen anew each tick by firing.
            if (g.Throw())
                g.Go(163);
            else if (g.reload)
                g.Go(153);
            else
                g.Go(g.firing ? 152 : 151);
        } else if (s == kCrR) {
            g.Go(153);
        } else if (g.fire) {
            g.Go(155);
            g.Send(kCvCrouchBlindFire);
        } else {
            g.Go(153);
        }
        return true;
    case 153:
        // Pushing left again returns to the poke at once, without waiting for ends. With a reload
        // pending the row plays out to the idle 145 instead, because the reload animation 146 is
        // started from there.
        if (s == kCrL) {
            if (!g.reload)
                g.Back(150);
            else if (g.ends)
                g.Go(145);
        } else if (s == kCrR) {
            if (g.ends) g.Go(160);
        } else if (g.fire) {
            g.Back(154);
        } else if (g.ends) {
            g.Go(145);
        }
        return true;
    case 154:
        if (s == kCrL) {
            if (g.reload)
                g.Back(156);
            else
                g.Along(150);
        } else if (s == kCrR) {
            g.Back(156);
        } else if (g.fire) {
            if (g.ends) {
                g.Go(155);
                g.Send(kCvCrouchBlindFire);
            }
        } else {
            g.Back(156);
        }
        return true;
    case 155:
        if (s == kCrL) {
            if (g.reload) {
                g.Go(156);
            } else {
                // This enters the held poke directly, past row 150 that normally sends the
                // activation message, so the message has to be sent here as well. Row 182 does the
                // same on the right.
                g.Go(152);
                g.Send(kCvCrouchPokeLeftActivated);
            }
        } else if (s == kCrR || !g.fire) {
            g.Go(156);
        }
        return true;
    case 156:
        if (s == kCrL) {
            if (!g.reload)
                g.Back(150);
            else if (g.ends)
                g.Go(145);
        } else if (s == kCrR) {
            if (g.p > 0.8f) g.Go(160);
        } else if (g.fire) {
            g.Back(154);
        } else if (g.ends) {
            g.Go(145);
        }
        return true;
    case 157:
        // Rows 157 to 159 are the blind fire over the top. They need the stick released as well as
        // fire held: a push to either side while firing ends it through 159.
        if (s == kCrN && g.fire) {
            if (g.ends) {
                g.Go(158);
                g.Send(kCvCrouchBlindFire);
            }
        } else {
            g.Back(159);
        }
        return true;
    case 158:
        if (!(s == kCrN && g.fire)) g.Go(159);
        return true;
    case 159:
        // The stick decides where the hero goes after ducking: toward the open end he pokes (150),
        // to the left without an open end he walks (147), to the right he turns (160). A reload
        // holds back the poke and leads to the idle first.
        if (s == kCrL && c.t) {
            if (g.reload) {
                if (g.ends) g.Go(145);
            } else if (g.p > 0.8f) {
                g.Go(150);
            }
        } else if (s == kCrL) {
            if (g.p > 0.8f) g.Go(147);
        } else if (s == kCrR) {
            if (g.p > 0.8f) g.Go(160);
        } else if (g.fire) {
            g.Back(157);
        } else if (g.ends) {
            g.Go(145);
        }
        return true;
    case 161:
    case 162:
        if (g.ends) g.Go(145);
        return true;
    case 163:
        // A throw made from the poke returns to the held poke, while the throws from the idle in
        // 161 and 162 return to the idle.
        if (g.ends) g.Go(151);
        return true;
    case 177:
        if (tryCorner && CrouchCorner(h, c)) return true;
        if (s == kCrL) {
            g.Back(180);
        } else if (s == kCrR) {
            if (g.reload) {
                g.Back(180);
            } else if (g.ends) {
                g.Go(178);
                g.Send(kCvCrouchPokeRightActivated);
            }
        } else if (g.fire) {
            g.Along(181);
        } else {
            g.Back(180);
        }
        return true;
    case 178:
    case 179:
        if (tryCorner && CrouchCorner(h, c)) return true;
        if (s == kCrL) {
            g.Go(180);
        } else if (s == kCrR) {
            if (g.Throw())
                g.Go(190);
            else if (g.reload)
                g.Go(180);
            else
                g.Go(g.firing ? 179 : 178);
        } else if (g.fire) {
            g.Go(182);
            g.Send(kCvCrouchBlindFire);
        } else {
            g.Go(180);
        }
        return true;
    case 180:
        if (s == kCrL) {
            if (g.ends) g.Go(187);
        } else if (s == kCrR) {
            if (!g.reload)
                g.Back(177);
            else if (g.ends)
                g.Go(172);
        } else if (g.fire) {
            g.Back(181);
        } else if (g.ends) {
            g.Go(172);
        }
        return true;
    case 181:
        if (s == kCrL) {
            g.Back(183);
        } else if (s == kCrR) {
            if (g.reload)
                g.Back(183);
            else
                g.Along(177);
        } else if (g.fire) {
            if (g.ends) {
                g.Go(182);
                g.Send(kCvCrouchBlindFire);
            }
        } else {
            g.Back(183);
        }
        return true;
    case 182:
        if (s == kCrR) {
            if (g.reload) {
                g.Go(183);
            } else {
                g.Go(179);
                g.Send(kCvCrouchPokeRightActivated);
            }
        } else if (s == kCrL || !g.fire) {
            g.Go(183);
        }
        return true;
    case 183:
        if (s == kCrL) {
            if (g.p > 0.8f) g.Go(187);
        } else if (s == kCrR) {
            if (!g.reload)
                g.Back(177);
            else if (g.ends)
                g.Go(172);
        } else if (g.fire) {
            g.Back(181);
        } else if (g.ends) {
            g.Go(172);
        }
        return true;
    case 184:
        if (s == kCrN && g.fire) {
            if (g.ends) {
                g.Go(185);
                g.Send(kCvCrouchBlindFire);
            }
        } else {
            g.Back(186);
        }
        return true;
    case 185:
        if (!(s == kCrN && g.fire)) g.Go(186);
        return true;
    case 188:
    case 189:
        if (g.ends) g.Go(172);
        return true;
    case 190:
        if (g.ends) g.Go(178);
        return true;
    default: break;
    }
    return false;
}

// The idles' throw and blind fire with the stick released.
void CrouchIdleRelease(hero* h, const CoverGraph& g, const CrouchTerms& c, int32_t openEnd) {
    // openEnd is the end that belongs to the idle, 1 for the left and 2 for the right. An end
    // class of 4 uses the animations over the top instead, and with any other class nothing
    // happens.
    const bool left = openEnd == 1;
    // A throw hides fire for this tick, even when the end class offers no animation for it.
    if (g.Throw()) {
        if (c.end == openEnd)
            g.Go(left ? 162 : 189);
        else if (c.end == 4)
            g.Go(left ? 161 : 188);
    } else if (g.fire) {
        // Only blind fire round the end waits for the poke delay. Over the top there is no delay,
        // as the hero does not get there by walking to an end.
        if (c.end == openEnd && h->coverPokeDelay <= 0)
            g.Go(left ? 154 : 181);
        else if (c.end == 4)
            g.Go(left ? 157 : 184);
    }
}

// Handles one animation per tick for the wall crouch. Arrival animations and the rows shared with
// the pillar are tried first and end the call; the switch below holds the idles, reloads, walks,
// turns and the return from a pop-up. An animation without a row is left running.
void CrouchGraph(hero* h, const CoverGraph& g, const CrouchTerms& c) {
    const int32_t s = c.side;
    if (CrouchBridge(h, g) || CrouchShared(h, g, c, true)) return;
    switch (g.a) {
    case 144:
        // A pushed stick cuts the entry short at 0.8, while a released one lets it play to its
        // end. Each way out sends kCvCrouchActivated, so a new exit from this row or from 171 must
        // send it too.
        if (s == kCrL && g.p > 0.8f) {
            g.Send(kCvCrouchActivated);
            g.Go(c.t ? 145 : 147);
        } else if (s == kCrR && g.p > 0.8f) {
            g.Go(160);
            g.Send(kCvCrouchActivated);
        } else if (s == kCrN && g.ends) {
            g.Go(145);
            g.Send(kCvCrouchActivated);
        }
        break;
    case 171:
        if (s == kCrL && g.p > 0.8f) {
            g.Go(187);
            g.Send(kCvCrouchActivated);
        } else if (s == kCrR && g.p > 0.8f) {
            g.Send(kCvCrouchActivated);
            g.Go(c.t ? 172 : 174);
        } else if (s == kCrN && g.ends) {
            g.Go(172);
            g.Send(kCvCrouchActivated);
        }
        break;
    case 145:
        CrouchCountDown(h);
        if (LowCoverAhead(c.p, h->aimYaw)) g.Send(kCvCrouchPopUpAvailable);
        if (c.end == 1) g.Send(kCvCrouchPokeLeftAvailable);
        // The order is the priority: reload first, then the stick, and blind fire or a throw only
        // with the stick released. A stick held toward the open end waits here until the poke
        // delay has run out.
        if (g.reload)
            g.Go(146);
        else if (s == kCrL && !c.t)
            g.Go(147);
        else if (s == kCrL) {
            if (h->coverPokeDelay <= 0) g.Go(150);
        } else if (s == kCrR)
            g.Go(160);
        else
            CrouchIdleRelease(h, g, c, 1);
        break;
    case 146:
        // The reload counts as done from the middle of the animation. Moving off with the stick
        // before that leaves reloadDone untouched by this row; moving off later keeps the finished
        // reload.
        if (g.p > 0.5f) h->reloadDone = 1;
        if (s == kCrL) {
            if (!c.t)
                g.Go(147);
            else if (g.ends)
                g.Go(145);
        } else if (s == kCrR) {
            g.Go(160);
        } else if (g.ends) {
            g.Go(145);
        }
        break;
    case 147:
        if (s == kCrL) {
            if (g.ends) g.Go(148);
        } else {
            g.Back(149);
        }
        break;
    case 148:
        // Replaces the rate of 1 set earlier in the tick, so that the steps follow the real
        // sideways speed. The loop ends as soon as the stick is released or reversed, or the open
        // end is reached.
        if (s == kCrL && !c.t)
            h->animRate = c.m;
        else
            g.Go(149);
        break;
    case 149:
        // The walk has met the open end: the stop plays out and the idle starts with a fresh poke
        // delay.
        if (s == kCrL && c.t) {
            if (g.ends) {
                g.Go(145);
                h->coverPokeDelay = kCrouchPokeDelay;
            }
        } else if (s == kCrL) {
            g.Back(147);
        } else if (s == kCrR) {
            if (g.p > 0.8f) g.Go(160);
        } else if (g.p > 0.8f) {
            if (g.fire && c.end == 1)
                g.Go(154);
            else if (g.fire && c.end == 4)
                g.Go(157);
            else if (g.ends)
                g.Go(145);
        }
        break;
    case 160:
        if (s == kCrL) {
            g.Back(187);
        } else if (s == kCrR) {
            // Turning to the right can still be reversed at any point by pushing left. Past 0.6 it
            // flows into the walk, or, if the right end is already open, plays out into the right
            // idle with the poke delay set.
            if (g.p > 0.6f) {
                if (!c.t) {
                    g.Back(174);
                } else if (g.ends) {
                    g.Go(172);
                    h->coverPokeDelay = kCrouchPokeDelay;
                }
            }
        } else if (g.p > 0.8f) {
            if (g.fire) {
                if (c.end == 2)
                    g.Go(181);
                else if (c.end == 4)
                    g.Go(184);
            } else if (g.ends) {
                g.Go(172);
            }
        }
        break;
    // Pop-up animations are met here when the hero comes back from the pop-up state. Each one
    // leads down through 169, or 196 on the right, before the stick, fire or the idle decides what
    // follows.
    case 166: g.Back(169); break;
    case 167:
    case 168:
    case 170: g.Go(169); break;
    case 169:
        if (g.p <= 0.8f) break;
        if (s == kCrL) {
            g.Go(c.t ? 150 : 147);
        } else if (s == kCrR) {
            g.Go(160);
        } else if (g.fire) {
            if (c.end == 1)
                g.Go(154);
            else if (c.end == 4)
                g.Go(157);
        } else if (g.ends) {
            g.Go(145);
        }
        break;
    case 172:
        // A poke from the right idle does not wait for the poke delay.
        CrouchCountDown(h);
        if (LowCoverAhead(c.p, h->aimYaw)) g.Send(kCvCrouchPopUpAvailable);
        if (c.end == 2) g.Send(kCvCrouchPokeRightAvailable);
        if (g.reload)
            g.Go(173);
        else if (s == kCrL)
            g.Go(187);
        else if (s == kCrR)
            g.Go(c.t ? 177 : 174);
        else
            CrouchIdleRelease(h, g, c, 2);
        break;
    case 173:
        if (g.p > 0.5f) h->reloadDone = 1;
        if (s == kCrL) {
            g.Go(187);
        } else if (s == kCrR) {
            if (!c.t)
                g.Go(174);
            else if (g.ends)
                g.Go(172);
        } else if (g.ends) {
            g.Go(172);
        }
        break;
    case 174:
        if (s == kCrR) {
            if (g.ends) g.Go(175);
        } else {
            g.Back(176);
        }
        break;
    case 175:
        if (s == kCrR && !c.t)
            h->animRate = c.m;
        else
            g.Go(176);
        break;
    case 176:
        if (s == kCrL) {
            if (g.p > 0.8f) g.Go(187);
        } else if (s == kCrR && c.t) {
            if (g.ends) {
                g.Go(172);
                h->coverPokeDelay = kCrouchPokeDelay;
            }
        } else if (s == kCrR) {
            g.Back(174);
        } else if (g.p > 0.8f) {
            if (g.fire && c.end == 2)
                g.Go(181);
            else if (g.fire && c.end == 4)
                g.Go(184);
            else if (g.ends)
                g.Go(172);
        }
        break;
    // Row 186 is not in CrouchShared because the two crouch graphs differ on it: with the stick to
    // the right and no open end there, the wall walks on to 174 while the pillar stays in 186.
    case 186:
        if (s == kCrL) {
            if (g.p > 0.8f) g.Go(187);
        } else if (s == kCrR && c.t) {
            if (g.reload) {
                if (g.ends) g.Go(172);
            } else if (g.p > 0.8f) {
                g.Go(177);
            }
        } else if (s == kCrR) {
            if (g.p > 0.8f) g.Go(174);
        } else if (g.fire) {
            g.Back(184);
        } else if (g.ends) {
            g.Go(172);
        }
        break;
    case 187:
        if (s == kCrL) {
            if (g.p > 0.6f) {
                if (!c.t) {
                    g.Go(147);
                } else if (g.ends) {
                    g.Go(145);
                    h->coverPokeDelay = kCrouchPokeDelay;
                }
            }
        } else if (s == kCrR) {
            g.Back(160);
        } else if (g.p > 0.8f) {
            if (g.fire) {
                if (c.end == 1)
                    g.Go(154);
                else if (c.end == 4)
                    g.Go(157);
            } else if (g.ends) {
                g.Go(145);
            }
        }
        break;
    case 193: g.Back(196); break;
    case 194:
    case 195:
    case 197: g.Go(196); break;
    case 196:
        if (g.p <= 0.8f) break;
        if (s == kCrL) {
            g.Go(187);
        } else if (s == kCrR) {
            g.Go(c.t ? 177 : 175);
        } else if (g.fire) {
            if (c.end == 2)
                g.Go(181);
            else if (c.end == 4)
                g.Go(184);
        } else if (g.ends) {
            g.Go(172);
        }
        break;
    default: break;
    }
}

// Yaw limits by the crouching end class, left side negative.
CoverYawLimits CrouchYawLimits(int32_t end) {
    // 60 degrees and 11.25 degrees. At an open end the hero may aim 60 degrees out past it but
    // only 11.25 toward the cover's other side; with classes 0 and 4 it is 60 degrees both ways.
    const float third = kPi / 3, sixteenth = 0.19634955f;
    if (end == 1) return CoverMirrorLimits(-third, sixteenth);
    if (end == 2) return CoverMirrorLimits(-sixteenth, third);
    return CoverMirrorLimits(-third, third);
}

// Brings whatever crouching animation is running up over the cover and holds it there, without
// reading the stick. Walks, pokes and blind fire first pass through their own way back: 148 runs
// 149, 166, 167. Rising needs no stick condition here, since the state itself stands for it.
void PopOutGraph(hero* h, const CoverGraph& g) {
    switch (g.a) {
    case 144:
    case 150: g.Back(153); break;
    case 145:
    case 149:
    case 153:
    case 156:
    case 159:
    // A pending reload is done down in cover before rising. From the raised pose this gives 167,
    // 169, 145, 146, 145, 166 and 167 again.
    case 187: g.Go(g.reload ? 146 : 166); break;
    case 146:
        if (g.p > 0.5f) h->reloadDone = 1;
        if (g.ends) g.Go(145);
        break;
    case 147: g.Back(149); break;
    case 148: g.Go(149); break;
    case 151:
    case 152: g.Go(153); break;
    case 154: g.Back(156); break;
    case 155: g.Go(156); break;
    case 157: g.Back(159); break;
    case 158: g.Go(159); break;
    case 166:
        if (g.ends) {
            g.Go(167);
            g.Send(kCvCrouchPopUpActivated);
        }
        break;
    case 167:
    case 168:
        if (g.Throw())
            g.Go(170);
        else if (g.reload)
            g.Go(169);
        else
            g.Go(g.firing ? 168 : 167);
        break;
    case 169:
        // Without a reload the way down is turned round and the hero rises again. Going down to
        // stay is the job of the crouch state, whose row 169 leads on to the idle.
        if (!g.reload)
            g.Back(166);
        else if (g.ends)
            g.Go(145);
        break;
    case 170:
        if (g.ends) g.Go(167);
        break;
    case 160:
    case 171:
    case 172:
    case 176:
    case 180:
    case 183:
    case 186: g.Go(g.reload ? 173 : 193); break;
    case 173:
        if (g.p > 0.5f) h->reloadDone = 1;
        if (g.ends) g.Go(172);
        break;
    case 174: g.Back(176); break;
    case 175: g.Go(176); break;
    case 177: g.Back(180); break;
    case 178:
    case 179: g.Go(180); break;
    case 181: g.Back(183); break;
    case 182: g.Go(183); break;
    case 184: g.Back(186); break;
    case 185: g.Go(186); break;
    case 193:
        if (g.ends) {
            g.Go(194);
            g.Send(kCvCrouchPopUpActivated);
        }
        break;
    case 194:
    case 195:
        if (g.Throw())
            g.Go(197);
        else if (g.reload)
            g.Go(196);
        else
            g.Go(g.firing ? 195 : 194);
        break;
    case 196:
        if (!g.reload)
            g.Back(193);
        else if (g.ends)
            g.Go(172);
        break;
    case 197:
        if (g.ends) g.Go(194);
        break;
    // Anything without a row, arrival animations and throws included, jumps to the left idle, from
    // which the next tick starts the rise.
    default: g.Go(145); break;
    }
}

// Keeps the hero walking while the corner state moves him. Only the opposite stick direction turns
// him round; a released stick lets the walk go on, unlike in CrouchGraph. Reversing a left walk
// runs 148, 149, 160, 174, 175.
void CrouchCornerGraph(const CoverGraph& g, int32_t s) {
    switch (g.a) {
    case 147:
        if (s == kCrR)
            g.Back(149);
        else if (g.ends)
            g.Go(148);
        break;
    case 148:
        if (s == kCrR) g.Go(149);
        break;
    case 149:
        if (s == kCrL)
            g.Back(147);
        else if (g.ends)
            g.Go(160);
        break;
    // The corner search runs from the poke rows, so a turn starts in one of 150 to 152 or 177 to
    // 179. The poke is withdrawn first and then leads into the walk of the same side.
    case 150: g.Back(153); break;
    case 151:
    case 152: g.Go(153); break;
    case 153:
        if (g.ends) g.Go(147);
        break;
    case 160:
        if (s == kCrL)
            g.Back(187);
        else if (g.ends)
            g.Go(174);
        break;
    case 180:
        if (g.ends) g.Go(174);
        break;
    case 174:
        if (s == kCrL)
            g.Back(176);
        else if (g.ends)
            g.Go(175);
        break;
    case 175:
        if (s == kCrL) g.Go(176);
        break;
    case 176:
        if (s == kCrR)
            g.Back(174);
        else if (g.ends)
            g.Go(187);
        break;
    case 177: g.Back(180); break;
    case 178:
    case 179: g.Go(180); break;
    case 187:
        if (s == kCrR)
            g.Back(160);
        else if (g.ends)
            g.Go(147);
        break;
    default: break;
    }
}

// The crouching pillar's rows for the standing and pillar animations met
// on arrival; false for animations it has no row for.
bool PillarCrouchBridge(hero* h, const CoverGraph& g) {
    // Covers fewer animations than CrouchBridge: 86 to 88, 98 to 100, 111 to 124, 128 to 141, 164
    // and 191 have no row here. PillarCrouchGraph sends those to the entry 144.
    switch (g.a) {
    case 83:
        if (g.p < 0.5f) return true;
        [[fallthrough]];
    case 84:
    case 85: g.Go(h->coverSide == 2 ? 127 : 110); return true;
    case 89: g.Back(92); return true;
    case 90:
    case 91: g.Go(92); return true;
    case 92:
    case 95:
        if (g.p > 0.5f) g.Go(110);
        return true;
    case 93: g.Back(95); return true;
    case 94: g.Go(95); return true;
    case 96:
    case 97: g.Go(110); return true;
    case 101: g.Back(100); return true;
    case 102:
    case 103: g.Go(104); return true;
    case 104:
    case 107:
        if (g.p > 0.5f) g.Go(127);
        return true;
    case 105: g.Back(107); return true;
    case 106: g.Go(107); return true;
    case 108:
    case 109: g.Go(127); return true;
    case 110:
    case 143:
    case 165:
        if (g.p > 0.2f) g.Go(125);
        return true;
    case 125:
        if (g.ends) g.Go(145);
        return true;
    case 126:
    case 127:
    case 192:
        if (g.p > 0.2f) g.Go(142);
        return true;
    case 142:
        if (g.ends) g.Go(172);
        return true;
    default: return false;
    }
}

// The two ranges are the left and right pop-up sets, 27 apart. 165 and 192 lie just outside them
// and belong to the arrival chains.
bool IsPopUp(int32_t a) { return (a >= 166 && a <= 170) || (a >= 193 && a <= 197); }

// The crouching pillar's graph; returns the end class for the rest of the
// tick (4 while a pop-up animation is handled).
int32_t PillarCrouchGraph(hero* h, const CoverGraph& g, const CrouchTerms& c) {
    const int32_t s = c.side;
    const bool forward = h->HeroStickForward();
    // The pillar has no separate pop-up state, so rising, firing and ducking are handled here,
    // driven by the stick held forward. This must come before the shared rows and the switch,
    // whose default would send a pop-up animation back to the entry.
    if (IsPopUp(g.a)) {
        const bool up = !g.reload && forward;
        switch (g.a) {
        case 166:
        case 193:
            if (!up) {
                g.Back(g.a == 166 ? 169 : 196);
            } else if (g.ends) {
                g.Go(g.a == 166 ? 167 : 194);
                g.Send(kCvCrouchPopUpActivated);
            }
            break;
        case 167:
        case 168:
            if (!up)
                g.Go(169);
            else if (g.Throw())
                g.Go(170);
            else
                g.Go(g.firing ? 168 : 167);
            break;
        case 194:
        case 195:
            if (!up)
                g.Go(196);
            else if (g.Throw())
                g.Go(197);
            else
                g.Go(g.firing ? 195 : 194);
            break;
        case 169:
            if (g.p <= 0.8f || s == kCrL) break;
            if (s == kCrR)
                g.Go(160);
            else if (g.fire)
                g.Go(157);
            else if (g.ends)
                g.Go(145);
            break;
        case 196:
            if (g.p <= 0.8f || s == kCrR) break;
            if (s == kCrL)
                g.Go(187);
            else if (g.fire)
                g.Go(184);
            else if (g.ends)
                g.Go(172);
            break;
        case 170:
        case 197:
            // Only the stick is asked here, not a reload: the throw plays out to the raised pose,
            // and the next tick's row 167 or 194 takes a pending reload from there.
            if (!forward)
                g.Go(g.a == 170 ? 169 : 196);
            else if (g.ends)
                g.Go(g.a == 170 ? 167 : 194);
            break;
        default: break;
        }
        // Class 4 replaces the probed one, so the caller allows 60 degrees of aim to both sides
        // while the hero looks over the top, even if one end is open.
        return 4;
    }
    // Passing false keeps the corner search out, as a pillar has no outer corner to turn. The end
    // class returned is the probed one.
    if (g.a >= 83 && g.a <= 197 && (PillarCrouchBridge(h, g) || CrouchShared(h, g, c, false))) return c.end;
    switch (g.a) {
    case 144:
        if (s == kCrR && g.p > 0.8f) {
            g.Go(160);
            g.Send(kCvCrouchActivated);
        } else if (s == kCrN && g.ends) {
            g.Go(145);
            g.Send(kCvCrouchActivated);
        }
        break;
    case 145:
        CrouchCountDown(h);
        if (LowCoverAhead(c.p, h->aimYaw)) g.Send(kCvCrouchPopUpAvailable);
        if (c.end == 1) g.Send(kCvCrouchPokeLeftAvailable);
        if (g.reload) {
            g.Go(146);
        } else if (forward && h->coverReleased && PillarPopUpTest(h, c.p, h->aimYaw)) {
            g.Go(166);
        } else if (s == kCrL) {
            if (c.t && h->coverPokeDelay <= 0) g.Go(150);
        } else if (s == kCrR) {
            g.Go(160);
        } else {
            CrouchIdleRelease(h, g, c, 1);
        }
        break;
    case 146:
        if (g.p > 0.5f) h->reloadDone = 1;
        if (s == kCrL) {
            if (!c.t)
                g.Go(147);
            else if (g.ends)
                g.Go(145);
        } else if (s == kCrR) {
            g.Go(160);
        } else if (g.ends) {
            g.Go(145);
        }
        break;
    case 160:
        if (s == kCrL) {
            g.Back(187);
        } else if (s == kCrR) {
            // There is no walk along a pillar, so a turn with the stick held waits in this row
            // until the right end is open and the animation is over. The wall's row would go on to
            // 174.
            if (c.t && g.ends) {
                g.Go(172);
                h->coverPokeDelay = kCrouchPokeDelay;
            }
        } else if (g.p > 0.8f) {
            if (g.fire) {
                if (c.end == 2)
                    g.Go(181);
                else if (c.end == 4)
                    g.Go(184);
            } else if (g.ends) {
                g.Go(172);
            }
        }
        break;
    case 172:
        CrouchCountDown(h);
        if (LowCoverAhead(c.p, h->aimYaw)) g.Send(kCvCrouchPopUpAvailable);
        if (c.end == 2) g.Send(kCvCrouchPokeRightAvailable);
        if (g.reload) {
            g.Go(173);
        } else if (forward && h->coverReleased) {
            // Standing up is tried before the pop-up, so 193 is reached only where the stand test
            // fails.
            if (PillarStandTest(h, c.p))
                g.Go(192);
            else if (PillarPopUpTest(h, c.p, h->aimYaw))
                g.Go(193);
        } else if (s == kCrL) {
            g.Go(187);
        } else if (s == kCrR) {
            if (c.t) g.Go(177);
        } else {
            CrouchIdleRelease(h, g, c, 2);
        }
        break;
    case 173:
        if (g.p > 0.5f) h->reloadDone = 1;
        if (s == kCrL) {
            g.Go(187);
        } else if (s == kCrR) {
            if (c.t && g.ends) g.Go(172);
        } else if (g.ends) {
            g.Go(172);
        }
        break;
    case 186:
        if (s == kCrL) {
            if (g.p > 0.8f) g.Go(187);
        } else if (s == kCrR) {
            if (!c.t) break;
            if (g.reload) {
                if (g.ends) g.Go(172);
            } else if (g.p > 0.8f) {
                g.Go(177);
            }
        } else if (g.fire) {
            g.Back(184);
        } else if (g.ends) {
            g.Go(172);
        }
        break;
    case 187:
        if (s == kCrL) {
            if (c.t && g.ends) {
                g.Go(145);
                h->coverPokeDelay = kCrouchPokeDelay;
            }
        } else if (s == kCrR) {
            g.Back(160);
        } else if (g.p > 0.8f) {
            if (g.fire) {
                if (c.end == 1)
                    g.Go(154);
                else if (c.end == 4)
                    g.Go(157);
            } else if (g.ends) {
                g.Go(145);
            }
        }
        break;
    // Also the way in: an animation from outside the cover set lands here and starts the entry
    // 144, whichever way the stick leans.
    default: g.Go(144); break;
    }
    return c.end;
}

}  // namespace

// One tick of the wall crouch. The stick gives the acceleration, the cover move applies it and
// returns the gap below the hero, the end probe then classifies the place, and the graph picks the
// animation from both. The tail gets the aim limits that fit the end class.
void hero::HeroTakingCover_Crouch() {
    CrouchTerms c{};
    HeroRootPosition(&c.p);
    VxV3d dir;
    c.side = HeroCoverStickSide(this, &dir);
    // Stops the hero at once instead of letting him slide on, as the acceleration for a released
    // stick is zero too.
    if (c.side == kCrN) velocity.x = velocity.z = 0;
    HeroCoverSetSide(this, 1, c.side);
    accel = {dir.x * kCrouchAccel, dir.y * kCrouchAccel, dir.z * kCrouchAccel};
    dragY = 1.0f;
    dragXZ = 0.5f;
    airGap = HeroCrouchCoverMove(this, static_cast<const HeroCoverParams*>(coverParams));
    // With no gap left under the hero the vertical speed is cleared, so that it does not build up
    // while he is on the ground.
    if (airGap <= 0) velocity.y = 0;
    // Must be read before the stop at an open end below, or the walk's rate would be computed from
    // a velocity already set to zero.
    const float speed = std::sqrt(velocity.x * velocity.x + velocity.z * velocity.z);
    animRate = 1.0f;
    yaw = coverYaw;
    c.end = HeroCrouchEndProbe(this, c.p, coverSide, coverYaw, aimYaw);
    // At an open side the hero is held, so that the walk does not carry him out past the end of
    // the cover.
    if (c.end == 1 || c.end == 2) velocity.x = velocity.z = 0;
    c.t = c.side == c.end;
    c.m = speed / 15;
    const CoverGraph g(this);
    if (g.a < 83 || g.a > 197)
        // Straight into cover: the entry toward the side the stick leans to
        // (x negative is the right).
        g.Go(stickDir.x < 0 ? 171 : 144);
    else
        CrouchGraph(this, g, c);
    HeroCoverTail(this, CrouchYawLimits(c.end), c.end);
}

// One tick of the pop-up. There is no stick side and no cover move: the hero keeps his place, and
// the end class is probed only for the tail.
void hero::HeroTakingCover_Crouch_PopOut() {
    animRate = 1.0f;
    HeroCoverSetSide(this, 1, 0);
    VxV3d p;
    HeroRootPosition(&p);
    const int32_t end = HeroCrouchEndProbe(this, p, coverSide, coverYaw, aimYaw);
    const CoverGraph g(this);
    PopOutGraph(this, g);
    // The range is wider on the side the hero works on: 60 degrees out and 45 back, so side 2 gets
    // -45 to 60 and any other side -60 to 45.
    const float third = kPi / 3, quarter = kPi / 4;
    HeroCoverTail(
        this, coverSide == 2 ? CoverMirrorLimits(-quarter, third) : CoverMirrorLimits(-third, quarter), end);
}

// One tick of the shuffle round an outer corner. The hero is pulled straight toward the stored
// point of his side while the way is free, and otherwise pushed along the cover's lateral axis
// until it opens. A released stick does not stop him, because the push depends on the side and not
// on the stick.
void hero::HeroTakingCover_Crouch_TurningCorner() {
    VxV3d p;
    HeroRootPosition(&p);
    VxV3d dir;
    const int32_t s = HeroCoverStickSide(this, &dir);
    coverSide = HeroCoverSelectSide(this, s);
    coverParams = const_cast<HeroCoverParams*>(HeroCoverRecord(1, coverSide));
    // Stays true when there is no side, so the path is used only after a probe has found it free.
    bool blocked = true;
    VxV3d u{0, 0, 0};
    if (coverSide == 1 || coverSide == 2) {
        // Slots 1 and 2 hold the points for the left and right side, and slot 0 gets the one in
        // use. It is copied each tick because the side can change on the way round.
        cornerPath[0] = cornerPath[coverSide];
        const VxV3d d{cornerPath[0].x - p.x, 0, cornerPath[0].z - p.z};
        const float n = std::sqrt(d.x * d.x + d.z * d.z);
        // Standing exactly on the point gives n = 0; u then stays zero, which avoids the division
        // and gives no pull.
        u = n > 0 ? VxV3d{d.x / n, 0, d.z / n} : d;
        VxMatrix f;
        VxMatrixSetIdentity(&f);
        // The frame's x axis runs along the path, so the box can be given as a plain length. With
        // the point 3 away in x and 4 in z, n is 5, u is (0.6, 0, 0.8) and at is (-0.8, 0, 0.6),
        // at right angles to it.
        f.right = u;
        f.up = {0, 1, 0};
        f.at = {-u.z, 0, u.x};
        f.pos = p;
        // A corridor from the hero to the point, 2 wide and from 8 to 18 above the root position,
        // so anything lower does not count as blocking.
        const VxV3d mn{0, 8, -1}, mx{n, 18, 1};
        blocked = HeroProbeBoxOccupied(&f, &mn, &mx);
    }
    if (blocked) {
        const VxV3d r = CoverRight(coverYaw);
        // CoverRight points to side 2, hence the minus for side 1. Without a side only a token
        // push of 1 is left.
        const float k = coverSide == 1 ? -kCrouchCornerAccel : coverSide == 2 ? kCrouchCornerAccel : 1.0f;
        accel = {r.x * k, 0, r.z * k};
    } else {
        accel = {u.x * kCrouchCornerAccel, 0, u.z * kCrouchCornerAccel};
    }
    dragY = 1.0f;
    dragXZ = 0.5f;
    airGap = HeroCrouchCornerMove(this, static_cast<const HeroCoverParams*>(coverParams));
    if (airGap <= 0) velocity.y = 0;
    yaw = coverYaw;
    animRate = 1.0f;
    const CoverGraph g(this);
    CrouchCornerGraph(g, s);
    // No end is probed during the turn; class 0 goes to the tail with 60 degrees of aim to both
    // sides.
    HeroCoverTail(this, CoverMirrorLimits(-kPi / 3, kPi / 3), 0);
}

}  // namespace VXS::hero

namespace VXS::hero {

// One tick of the crouch behind a pillar. It follows the wall crouch but sets no acceleration from
// the stick and computes no walk rate, as this graph has no walk loop; the pillar move alone
// places the hero.
void hero::HeroTakingCover_CylinderCrouch() {
    CrouchTerms c{};
    HeroRootPosition(&c.p);
    VxV3d dir;
    c.side = HeroCoverStickSide(this, &dir);
    if (c.side == kCrN) velocity.x = velocity.z = 0;
    HeroCoverSetSide(this, 1, c.side);
    dragY = 1.0f;
    dragXZ = 0.5f;
    airGap = HeroPillarCoverMove(this, static_cast<const HeroCoverParams*>(coverParams));
    if (airGap <= 0) velocity.y = 0;
    animRate = 1.0f;
    yaw = coverYaw;
    c.end = HeroCrouchEndProbe(this, c.p, coverSide, coverYaw, aimYaw);
    if (c.end == 1 || c.end == 2) velocity.x = velocity.z = 0;
    c.t = c.side == c.end;
    const CoverGraph g(this);
    // The returned class, not c.end, goes to the limits and the tail, because the graph reports 4
    // while the hero is up over the top.
    const int32_t end = PillarCrouchGraph(this, g, c);
    HeroCoverTail(this, CrouchYawLimits(end), end);
}

}  // namespace VXS::hero
