// The menu's own scene objects: splines and the ring of camera transitions,
// the items and their slideshow, the HUD and the frame blend, the star
// field, the credits and messages, played frame by frame on the virtual
// clock (with controller scripts where the controller matters).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "applist.h"
#include "blendhud.h"
#include "controlpad.h"
#include "credits.h"
#include "gssettings.h"
#include "lightset.h"
#include "menuitems.h"
#include "menulinks.h"
#include "mkres.h"
#include "procs.h"
#include "ps2/testing.h"
#include "ps2/testing/log.h"
#include "resman.h"
#include "resources.h"
#include "script_support.h"
#include "spline.h"
#include "sprites.h"
#include "starfield.h"
#include "stream.h"
#include "test_support.h"
#include "transforms.h"
#include "util.h"
#include "vram.h"

namespace {

using ps2::testing::StdoutCapture;

bool Near(const Vector& a, const Vector& b, float tol = 1e-4f) {
    return std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol &&
           std::fabs(a.w - b.w) <= tol;
}

// The pose of a key as the camera shows it.
Matrix Pose(const Spline::key_t& k) {
    Matrix m;
    QuatToMatrix(k.rotation, m);
    m[3] = k.position;
    return m;
}

AppRecord Record(const char* name, uint32_t type, const char* path = "") {
    AppRecord r{};
    std::memcpy(r.name, name, std::min<size_t>(std::strlen(name), sizeof r.name));
    std::strncpy(r.path, path, sizeof r.path - 1);
    r.type = type;
    return r;
}

// A white picture of w x h for the resource streams.
mkres::Bytes White(uint32_t w, uint32_t h) {
    mkres::Bytes tga;
    std::string error;
    EXPECT_TRUE(
        mkres::Tga(mkres::TgaKind::kTrue32, w, h, std::vector<uint32_t>(w * h, 0xFFFFFFFF), &tga, &error));
    return tga;
}

int Load(ResMan* rm, const mkres::Bytes& stream) {
    MemStream s(stream.data(), uint32_t(stream.size()));
    StdoutCapture quiet;
    return rm->Read(&s);
}

// The menu's objects of one test: the catalogue, the items made from it,
// and whatever else the test adds, forgotten again at the end.
struct Menu {
    AppList apps;
    std::vector<AppRecord> records;
    std::vector<DemoBlock*> items;
    std::unique_ptr<RenderNode> root{new RenderNode("root")};

    explicit Menu(std::vector<AppRecord> r) : records(std::move(r)) {
        gMenu = MenuLinks{};
        apps.count = int(records.size());
        apps.items = static_cast<AppRecord*>(malloc(sizeof(AppRecord) * (records.size() + 1)));
        std::memcpy(apps.items, records.data(), sizeof(AppRecord) * records.size());
        gMenu.apps = &apps;
        for (size_t i = 0; i < records.size(); ++i) {
            items.push_back(new DemoBlock(records[i], int(i)));
            root->Add(items.back());
        }
        gMenu.items = items;
    }
    ~Menu() {
        root.reset();
        DestroyRing();
        gMenu = MenuLinks{};
    }
    // Items named i0, i1, ... of one type.
    static std::vector<AppRecord> Named(int n, uint32_t type = kAppDemo) {
        std::vector<AppRecord> r;
        for (int i = 0; i < n; ++i) r.push_back(Record(("i" + std::to_string(i)).c_str(), type));
        return r;
    }
    template <typename T>
    T* Fixed(T* obj) {
        root->Add(obj);
        return obj;
    }
};

// ---- splines --------------------------------------------------------------------

TEST(MenuSpline, KeysAndEvaluation) {
    const Vector r0(0, 0, 0, 1), r1 = QuatFromEuler(0, 0, 1.0f);
    const Spline::key_t table[3] = {Spline::key_t(0.0f, r0, Vector(0, 0, 0, 1)),
                                    Spline::key_t(0.5f, r1, Vector(10, 20, 0, 1)),
                                    Spline::key_t(1.0f, r0, Vector(30, 0, 0, 1))};
    Spline s(table, 3);
    Spline back(table, 3, true);
    // Reversed: the keys in reverse order, each time t turned into 1 - t.
    ASSERT_EQ(back.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(back.Key(i).time, 1.0f - table[2 - i].time);
        EXPECT_TRUE(Near(back.Key(i).position, table[2 - i].position));
    }
    // On, before and after the keys: the keys' poses.
    EXPECT_TRUE(Matrix::Equals(s.Evaluate(0.5f), Pose(s.Key(1)), 1e-6f));
    EXPECT_TRUE(Matrix::Equals(s.Evaluate(-1.0f), Pose(s.Key(0)), 1e-6f));
    EXPECT_TRUE(Matrix::Equals(s.Evaluate(2.0f), Pose(s.Key(2)), 1e-6f));
    // Between them, a smooth path: the reversed spline runs it backwards.
    for (float t : {0.1f, 0.3f, 0.7f, 0.95f}) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(Near(s.EvaluatePosition(t), back.EvaluatePosition(1.0f - t), 1e-3f));
        EXPECT_TRUE(Near(s.Evaluate(t)[3], s.EvaluatePosition(t)));
    }
    // The middle key's tangent is the central difference: (30, 0) over the
    // whole span, split by time.
    EXPECT_TRUE(Near(s.Key(1).inTangent, Vector(15, 0, 0, 0)));
    EXPECT_TRUE(Near(s.Key(1).outTangent, Vector(15, 0, 0, 0)));
    // Two keys move in a straight line at an even pace.
    const Spline::key_t two[2] = {Spline::key_t(0, r0, Vector(0, 0, 0, 1)),
                                  Spline::key_t(1, r0, Vector(8, 4, 0, 1))};
    EXPECT_TRUE(Near(Spline(two, 2).EvaluatePosition(0.25f), Vector(2, 1, 0, 1)));
    // A key alone and no key at all.
    EXPECT_TRUE(Matrix::Equals(Spline(two, 1).Evaluate(0.5f), Pose(two[0]), 0));
    EXPECT_TRUE(Matrix::Equals(Spline().Evaluate(0.5f), Matrix::Identity(), 0));
}

TEST(MenuSpline, FinishSortsAndKeepsOneHemisphere) {
    Spline s;
    const Vector q = QuatFromEuler(0.3f, 0, 0);
    s.AddKey(Spline::key_t(1.0f, Vector(-q.x, -q.y, -q.z, -q.w), Vector(1, 0, 0, 1)));
    s.AddKey(Spline::key_t(0.0f, q, Vector(0, 0, 0, 1)));
    s.Finish();
    EXPECT_EQ(s.Key(0).time, 0.0f);
    EXPECT_TRUE(Near(s.Key(1).rotation, q));
    // The same rotation both ends: no turn on the way.
    EXPECT_TRUE(
        Matrix::Equals(s.Evaluate(0.5f), Pose(Spline::key_t(0.5f, q, s.EvaluatePosition(0.5f))), 1e-5f));
}

TEST(MenuSpline, PrintsKeysAsSource) {
    const Spline::key_t k[2] = {Spline::key_t(0, Vector(0, 0, 0, 1), Vector(1, 2, 3, 1)),
                                Spline::key_t(1, Vector(0.5f, 0.5f, -0.5f, 0.5f), Vector(0, -500, 0, 1))};
    StdoutCapture out;
    Spline(k, 2).Print();
    EXPECT_EQ(out.Text(),
              "const static Spline::key_t @NAME@[] = {\n"
              "  Spline::key_t(0.000000f, Quat(0.000000f, 0.000000f, 0.000000f, 1.000000f),\n"
              "                Vector(1.000000f, 2.000000f, 3.000000f, 1.000000f)),\n"
              "  Spline::key_t(1.000000f, Quat(0.500000f, 0.500000f, -0.500000f, 0.500000f),\n"
              "                Vector(0.000000f, -500.000000f, 0.000000f, 1.000000f)),\n"
              "};\n");
}

// ---- the ring -------------------------------------------------------------------

struct Link {
    int to, keys;
    float seconds;
};

// The disc's ring: targets, key counts and times of every link; each link
// starts where its item's camera key is and ends on its target's, so the
// camera never cuts; the Left links mirror the Right ones but for 2 -> 9.
TEST(MenuRing, DiscRingOfFourteen) {
    ps2::testing::OnEE([] {
        Menu m(Menu::Named(14));
        SplineCam cam;
        gMenu.splineCam = &cam;
        BuildRing(m.items.data(), 14, 4, &cam);
        const int order[14] = {2, 13, 3, 1, 0, 4, 5, 12, 6, 7, 11, 8, 10, 9};
        const int keys[14] = {3, 2, 3, 4, 3, 2, 2, 2, 2, 2, 3, 2, 3, 5};
        for (int k = 0; k < 14; ++k) {
            const int from = order[k], to = order[(k + 1) % 14];
            SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
            Transition* right = m.items[size_t(from)]->nextTransition;
            Transition* left = m.items[size_t(to)]->prevTransition;
            ASSERT_TRUE(right && left);
            EXPECT_EQ(right->target, m.items[size_t(to)]);
            EXPECT_EQ(left->target, m.items[size_t(from)]);
            EXPECT_EQ(right->spline->Count(), keys[k]);
            EXPECT_FLOAT_EQ(right->duration, from == 9 ? 2.0f : 1.0f);
            EXPECT_FLOAT_EQ(left->duration, from == 9 ? 2.0f : 1.0f);
            if (to == 2) {
                EXPECT_EQ(left->spline->Count(), 4);  // its own table
            } else {
                ASSERT_EQ(left->spline->Count(), keys[k]);
                for (int i = 0; i < keys[k]; ++i)
                    EXPECT_FLOAT_EQ(left->spline->Key(i).time,
                                    1.0f - right->spline->Key(keys[k] - 1 - i).time);
            }
            for (Transition* t : {right, left}) {
                DemoBlock* start = t == right ? m.items[size_t(from)] : m.items[size_t(to)];
                EXPECT_TRUE(Matrix::Equals(t->spline->Evaluate(0), Pose(CameraKeyOf(start)), 1e-4f));
                EXPECT_TRUE(Matrix::Equals(t->spline->Evaluate(1), Pose(CameraKeyOf(t->target)), 1e-4f));
            }
        }
        // The intro: from the camera's starting frame to the selected item.
        Transition* intro = MenuIntro();
        ASSERT_TRUE(intro);
        EXPECT_EQ(intro->target, m.items[4]);
        EXPECT_FLOAT_EQ(intro->duration, 2.5f);
        EXPECT_FLOAT_EQ(intro->delay, 1.0f);
        EXPECT_EQ(intro->startSound, 1);
        PadCam start;
        EXPECT_TRUE(Matrix::Equals(intro->spline->Evaluate(0), start.frame, 1e-5f));
        EXPECT_TRUE(Matrix::Equals(intro->spline->Evaluate(1), Pose(CameraKeyOf(m.items[4])), 1e-5f));
        // The edit spline runs from item 1's key to item 0's.
        ASSERT_EQ(cam.edit.Count(), 2);
        EXPECT_TRUE(Matrix::Equals(cam.edit.Evaluate(0), Pose(CameraKeyOf(m.items[1])), 1e-5f));
        EXPECT_TRUE(Matrix::Equals(cam.edit.Evaluate(1), Pose(CameraKeyOf(m.items[0])), 1e-5f));
    });
}

// Any other catalogue links its items in catalogue order, never reaching
// an item it does not have.
TEST(MenuRing, ShorterCataloguesLinkInOrder) {
    for (int n : {1, 3, 10}) {
        SCOPED_TRACE(n);
        ps2::testing::OnEE([n] {
            Menu m(Menu::Named(n));
            BuildRing(m.items.data(), n, n + 5, nullptr);
            for (int i = 0; i < n; ++i) {
                ASSERT_TRUE(m.items[size_t(i)]->nextTransition);
                EXPECT_EQ(m.items[size_t(i)]->nextTransition->target, m.items[size_t((i + 1) % n)]);
                EXPECT_EQ(m.items[size_t(i)]->prevTransition->target, m.items[size_t((i + n - 1) % n)]);
                EXPECT_EQ(m.items[size_t(i)]->nextTransition->spline->Count(),
                          m.items[size_t((i + 1) % n)]->prevTransition->spline->Count());
            }
            EXPECT_EQ(MenuIntro()->target, m.items[0]);  // a selection outside the list
        });
    }
}

// ---- items ----------------------------------------------------------------------

// Pictures of items: "two" has two and a reflection of the first, "one" one.
mkres::Bytes ItemPictures() {
    mkres::Writer w;
    w.Map("two_00", 0, White(32, 64));
    w.Map("two_00R", 0, White(32, 16));
    w.Map("two_01", 0, White(64, 32));
    w.Map("one_00", 0, White(16, 16));
    w.End();
    return w.Out();
}

template <typename Body>
void WithPictures(const Body& body) {
    ps2::testing::OnEE([&] {
        ResetPageTable();
        std::unique_ptr<ResMan> rm;
        {
            StdoutCapture quiet;
            rm.reset(new ResMan(ResourceFactory, 32));
        }
        ASSERT_EQ(Load(rm.get(), ItemPictures()), 4);
        body();
    });
}

TEST(MenuItems, PicturesBillboardsAndScripts) {
    WithPictures([] {
        Menu m({Record("two", kAppDemo), Record("one", kAppVideo), Record("none", kAppDemo)});
        DemoBlock& two = *m.items[0];
        ASSERT_EQ(two.nodeCount, 2);
        EXPECT_EQ(m.items[1]->nodeCount, 1);
        EXPECT_EQ(m.items[2]->nodeCount, 0);
        ItemNode& n0 = *two.nodes[0];
        EXPECT_STREQ(n0.Name(), "two_00");
        ASSERT_TRUE(n0.reflection);
        EXPECT_FALSE(two.nodes[1]->reflection);
        // The default scale: 32 x 64 texels at 0.025 stand 0.8 wide, 1.6 high;
        // the reflection hangs below at the main picture's width.
        const Sprt* q = n0.main->GetSprt();
        const float main[4][2] = {{-0.4f, 1.6f}, {0.4f, 1.6f}, {-0.4f, 0}, {0.4f, 0}};
        const float refl[4][2] = {{-0.4f, 0}, {0.4f, 0}, {-0.4f, 0.4f}, {0.4f, 0.4f}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(q->corners[i].x, main[i][0]);
            EXPECT_FLOAT_EQ(q->corners[i].y, main[i][1]);
            EXPECT_FLOAT_EQ(n0.reflection->GetSprt()->corners[i].x, refl[i][0]);
            EXPECT_FLOAT_EQ(n0.reflection->GetSprt()->corners[i].y, refl[i][1]);
        }
        EXPECT_TRUE(n0.GetSetting("tf") && n0.GetSetting("bbtf") && n0.GetSetting("alpha"));
        // The script class: setheight, setscale, setlock.
        ItemNode::RegisterClass(portaltest::Scripts::Context());
        portaltest::Scripts::Bind("node", &n0);
        portaltest::Scripts::Run("(eval '(setheight 64.0) node) (eval '(setlock 1) node)");
        EXPECT_FLOAT_EQ(q->corners[0].y, 64.0f);
        EXPECT_FLOAT_EQ(q->corners[1].x, 16.0f);
        EXPECT_EQ(n0.locked, 1);
        portaltest::Scripts::Run("(eval '(setscale 0.5) node)");
        EXPECT_FLOAT_EQ(q->corners[0].y, 32.0f);
        portaltest::Scripts::Unbind("node");
    });
}

// The brightness follows the focus: 30 to 100 in 10 frames, back in 10.
TEST(MenuItems, BrightnessFollowsTheFocus) {
    WithPictures([] {
        Menu m({Record("one", kAppDemo)});
        DemoBlock& item = *m.items[0];
        EXPECT_EQ(item.brightness, 30.0f);
        item.GotFocus();
        std::vector<float> up, down;
        for (int f = 0; f < 11; ++f) {
            item.Tick();
            up.push_back(item.brightness);
        }
        item.LostFocus();
        for (int f = 0; f < 11; ++f) {
            item.Tick();
            down.push_back(item.brightness);
        }
        EXPECT_EQ(up[8], 93.0f);
        EXPECT_EQ(up[9], 100.0f);
        EXPECT_EQ(up[10], 100.0f);
        EXPECT_EQ(down[8], 37.0f);
        EXPECT_EQ(down[9], 30.0f);
        // The light set's ambient and the pictures' colour follow.
        item.GotFocus();
        for (int f = 0; f < 10; ++f) item.Tick();
        EXPECT_EQ(item.lightSet->colours[3].x, 100.0f);
        EXPECT_FLOAT_EQ(item.nodes[0]->main->GetSprt()->colours[0].x, 100.0f / 128.0f);
        EXPECT_EQ(item.nodes[0]->main->GetSprt()->colours[0].w, 1.0f);
    });
}

// A focused item shows each picture 240 frames, the last 20 cross-faded;
// an unfocused one finishes its cycle and stops on picture 0.
TEST(MenuItems, Slideshow) {
    WithPictures([] {
        Menu m({Record("two", kAppDemo)});
        DemoBlock& item = *m.items[0];
        item.GotFocus();
        item.phase = 0;
        int alone[2] = {}, fading = 0;
        for (int f = 0; f < 480; ++f) {
            item.Tick();
            const float a0 = item.colours[0]->GetW(), a1 = item.colours[1]->GetW();
            EXPECT_NEAR(a0 + a1, 1.0f, 1e-4f);
            EXPECT_EQ(item.nodes[0]->GetFlag(SchemeObj::FLAG_VISIBLE), a0 > 0);
            if (a0 == 1.0f)
                ++alone[0];
            else if (a1 == 1.0f)
                ++alone[1];
            else
                ++fading;
        }
        EXPECT_NEAR(alone[0], 220, 1);
        EXPECT_NEAR(alone[1], 220, 1);
        EXPECT_NEAR(fading, 40, 2);
        // Unfocused from 0.6: (2 - 0.6) x 240 = 336 frames to go round.
        item.LostFocus();
        item.phase = 0.6f;
        int stoppedAt = -1;
        for (int f = 0; f < 400 && stoppedAt < 0; ++f) {
            item.Tick();
            if (item.phase == 0) stoppedAt = f;
        }
        EXPECT_NEAR(stoppedAt, 336, 1);
        for (int f = 0; f < 100; ++f) item.Tick();
        EXPECT_EQ(item.phase, 0.0f);
        EXPECT_EQ(item.colours[0]->GetW(), 1.0f);
        EXPECT_FALSE(item.nodes[1]->GetFlag(SchemeObj::FLAG_VISIBLE));
        // A locked picture always shows.
        item.nodes[1]->locked = 1;
        item.Tick();
        EXPECT_EQ(item.colours[1]->GetW(), 1.0f);
        EXPECT_TRUE(item.nodes[1]->GetFlag(SchemeObj::FLAG_VISIBLE));
    });
}

// Unlock texts by the record's name; a name filling all 16 bytes is read
// within them.
TEST(MenuItems, UnlockMessages) {
    ps2::testing::OnEE([] {
        Menu m({Record("brakka4", kAppDownload), Record("torvikdown", kAppDownload),
                Record("other", kAppDemo), Record("0123456789abcdef", kAppDemo)});
        RenderNode messages("messages");
        for (DemoBlock* item : m.items) AddUnlockMessage(item, &messages);
        ASSERT_EQ(messages.Count(), 2);
        EXPECT_STREQ(m.items[0]->unlockMessage->Text(), "All characters unlocked.");
        EXPECT_EQ(m.items[3]->name, "0123456789abcdef");
        EXPECT_FALSE(UnlockText("END"));
        // The three-line text gets a box three lines high.
        const Box* box = static_cast<Box*>(m.items[1]->unlockMessage->Get("messageback"));
        ASSERT_TRUE(box);
        EXPECT_FLOAT_EQ(box->corners[4].y - box->corners[0].y, 96.0f);
        // Shown while the item is focused.
        m.items[0]->GotFocus();
        m.items[0]->Tick();
        EXPECT_EQ(m.items[0]->unlockMessage->shown, 1);
    });
}

// ---- transitions under the controller ---------------------------------------------

// A menu of three items with its ring, blend, HUD and camera, the pad
// playing `script`; `frame` runs after every frame's focus routing and
// tick, until V-blank `until`.
template <typename Frame>
void PlayMenu(const std::string& script, uint64_t until, const Frame& frame) {
    portaltest::PadDisc disc;
    ASSERT_TRUE(disc.Mount());
    disc.UseScript(script);
    ASSERT_EQ(ps2::testing::RunOnEE([&] {
                  ASSERT_NO_FATAL_FAILURE(portaltest::PadDisc::Boot());
                  gPad0 = new ControlPad(0, 0);
                  {
                      StdoutCapture quiet;
                      Menu m(Menu::Named(3));
                      gMenu.blend = m.Fixed(new Blend());
                      gMenu.hud = m.Fixed(new NHud(0, 2, 1));
                      SplineCam cam;
                      gMenu.splineCam = &cam;
                      std::vector<int> sfx;
                      BuildRing(m.items.data(), 3, 0, &cam);
                      portaltest::PadDisc::UpdateUntil(190);
                      gPad0->SetFocus(m.items[0]);
                      portaltest::PadDisc::UpdateUntil(until, [&] {
                          gPad0->RouteFocus();
                          m.root->Tick();
                          frame(m, cam);
                      });
                      gPad0->SetFocus(nullptr);
                  }
                  delete gPad0;
                  gPad0 = nullptr;
              }),
              0);
}

// A tap on Right: the camera flies to the neighbour's key in the
// transition's second, the blend at 115 until u = 0.7, then falling; the
// neighbour gets the focus on arrival and the blend is hidden.
TEST(MenuTransitions, RightFliesToTheNeighbour) {
    std::vector<int> alpha;
    std::vector<bool> visible;
    int64_t startFrame = -1, arrived = -1;
    bool landed = false, settled = false;
    PlayMenu("200 0 +right\n201 0 -right\n", 300, [&](Menu& m, SplineCam& cam) {
        const int64_t now = int64_t(ps2::VblankCount());
        if (startFrame < 0 && gPad0->Focus() == m.items[0]->nextTransition) startFrame = now;
        if (startFrame < 0) return;
        alpha.push_back(gMenu.blend->alpha);
        visible.push_back(gMenu.blend->GetFlag(SchemeObj::FLAG_VISIBLE));
        if (gMenu.hud->phase == NHud::kSettling) settled = true;
        if (arrived < 0 && gPad0->Focus() == m.items[1]) {
            arrived = now;
            landed = Matrix::Equals(cam.frame, Pose(CameraKeyOf(m.items[1])), 1e-4f);
        }
    });
    ASSERT_GE(startFrame, 200);
    EXPECT_EQ(arrived - startFrame, 60);
    EXPECT_TRUE(landed);
    EXPECT_TRUE(settled);
    ASSERT_GT(alpha.size(), 61u);
    for (int f = 0; f <= 42; ++f) EXPECT_EQ(alpha[size_t(f)], 115) << f;  // u up to 0.7
    EXPECT_EQ(alpha[43], int(Remap(0.9f, 0, 43 / 60.0f, 0.7f, 1.0f) * 128));
    EXPECT_LT(alpha[59], alpha[43]);
    EXPECT_TRUE(visible[59]);
    EXPECT_FALSE(visible[60]);
}

// Right held: each transition hands on at 90 % of its time, so the items
// passed never get the focus; let go, the camera settles on the next one.
TEST(MenuTransitions, RightHeldPassesThroughItems) {
    std::vector<int> focusedItems;
    std::vector<int64_t> handOns;
    EventHandler* last = nullptr;
    int64_t released = -1;
    PlayMenu("200 0 +right\n330 0 -right\n", 460, [&](Menu& m, SplineCam&) {
        EventHandler* f = gPad0->Focus();
        if (f != last) {
            for (int i = 0; i < 3; ++i)
                if (f == m.items[size_t(i)]) focusedItems.push_back(i);
            if (dynamic_cast<Transition*>(f) && dynamic_cast<Transition*>(last))
                handOns.push_back(int64_t(ps2::VblankCount()));
            last = f;
        }
        if (released < 0 && ps2::VblankCount() >= 330) released = int64_t(ps2::VblankCount());
    });
    // 0 -> 1 handed on once u passes 0.9 (54/60 on the float clock, or
    // 55/60), 1 -> 2 likewise.
    ASSERT_GE(handOns.size(), 2u);
    EXPECT_NEAR(handOns[1] - handOns[0], 55, 1);
    // Items 0 (at the start) and the one reached after the release only.
    ASSERT_EQ(focusedItems.size(), 2u);
    EXPECT_EQ(focusedItems[0], 0);
}

}  // namespace
