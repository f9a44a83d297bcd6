// The menu's own scene objects: splines and the ring of camera transitions,
// the items and their slideshow, the HUD and the frame blend, the star
// field, the credits and messages, played frame by frame on the virtual
// clock (with controller scripts where the controller matters).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "applist.h"
#include "blendhud.h"
#include "controlpad.h"
#include "credits.h"
#include "dataglob.h"
#include "display.h"
#include "fonts.h"
#include "gssettings.h"
#include "lightset.h"
#include "menuitems.h"
#include "menulinks.h"
#include "mkglob.h"
#include "mkres.h"
#include "pictures.h"
#include "procs.h"
#include "renderer.h"
#include "vupacket.h"
#include "ps2/gs.h"
#include "ps2/testing.h"
#include "ps2/testing/log.h"
#include "resman.h"
#include "resources.h"
#include "soundman.h"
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
        n0.AddRef();  // the global's cell gives one reference back when it goes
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
void PlayMenu(const std::string& script, uint64_t until, const Frame& frame);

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

// ---- frame blend and HUD ------------------------------------------------------------

// The blend's packet: the other buffer as a 24-bit texture, additive
// blending, a strip over 640 x 480 sampling texel centres, the alpha in
// every vertex colour.
TEST(MenuBlend, PacketReadsTheOtherBuffer) {
    ps2::testing::OnEE([] {
        ResetPageTable();
        InitGraphics(640, 448);
        Blend b;
        EXPECT_STREQ(b.Name(), "Blender");
        EXPECT_FALSE(b.GetFlag(SchemeObj::FLAG_VISIBLE));
        auto* alpha = static_cast<GsRegister*>(b.GetSettingAt(0));
        ASSERT_TRUE(alpha);
        EXPECT_EQ(alpha->Register(), 0x42u);
        EXPECT_EQ(alpha->Value(), 0x48u);
        b.alpha = 100;
        for (int buffer = 0; buffer < 2; ++buffer) {
            SCOPED_TRACE(buffer);
            const Qword* q = b.Packet(buffer);
            auto value = [&](int i) { return uint64_t(q[i].w[0]) | uint64_t(q[i].w[1]) << 32; };
            auto reg = [&](int i) { return q[i].w[2]; };
            EXPECT_EQ(value(0), ps2::gs::GifTag(Blend::kQwords - 1, true, ps2::gs::kGifPacked, 1));
            EXPECT_EQ(reg(1), ps2::gs::reg::TEXFLUSH);
            EXPECT_EQ(reg(2), ps2::gs::reg::TEX0_1);
            EXPECT_EQ(value(2), ps2::gs::Tex0(Displays().frameBuffer[buffer ^ 1], 10, 1, 10, 10, 0, 0));
            EXPECT_EQ(reg(3), ps2::gs::reg::CLAMP_1);
            EXPECT_EQ(value(3), 0u);
            EXPECT_EQ(value(4), ps2::gs::Prim(ps2::gs::kPrimTriangleStrip,
                                              ps2::gs::kPrimTme | ps2::gs::kPrimAbe | ps2::gs::kPrimFst));
            for (int v = 0; v < 4; ++v) {
                const uint32_t x = (v & 1) ? 640 : 0, y = (v & 2) ? 480 : 0;
                EXPECT_EQ(value(5 + 3 * v), ps2::gs::Rgbaq(0x80, 0x80, 0x80, 100));
                EXPECT_EQ(value(6 + 3 * v), ps2::gs::Uv(x * 16 + 8, y * 16 + 8));
                EXPECT_EQ(value(7 + 3 * v), ps2::gs::Xyz(DrawOffsetX() + x * 16, DrawOffsetY() + y * 16, 0));
            }
        }
    });
}

// The blend as the menu runs it: built during a frame, sent after the
// V-blank's flip. It adds the frame on screen, pixel for pixel, onto the
// one being drawn, never the drawn buffer onto itself.
TEST(MenuBlend, AddsTheShownFrameOntoTheDrawnOne) {
    ps2::testing::OnEE([] {
        ResetPageTable();
        InitGraphics(640, 448);
        LoadVu1Microcode();
        Renderer r(0x10000);
        auto& mem = ps2::gs::ConsoleGs()->Mem();
        const int shown = GetBackBufferIndex();  // on screen once the frame is sent
        const uint32_t shownTbp = Displays().frameBuffer[shown];
        auto pattern = [](uint32_t x, uint32_t y) { return (x & 0xFF) | (y & 0xFF) << 8 | 0x40u << 16; };
        for (uint32_t y = 0; y < 448; ++y)
            for (uint32_t x = 0; x < 640; ++x)
                mem.WritePixel(ps2::gs::Psm::CT32, shownTbp, 10, x, y, pattern(x, y));
        Blend b;
        b.alpha = 64;
        b.Draw(&r);
        SwapBuffers();  // the V-blank's flip clears the other buffer for drawing
        const uint32_t drawnTbp = Displays().frameBuffer[shown ^ 1];
        ASSERT_EQ(GetBackBufferTbp(), drawnTbp);
        const uint32_t bg = mem.ReadPixel(ps2::gs::Psm::CT32, drawnTbp, 10, 0, 0) & 0xFFFFFF;
        r.Flush();
        sceGsSyncPath(0, 0);
        for (auto [x, y] :
             {std::pair{0u, 0u}, {1u, 0u}, {37u, 5u}, {200u, 101u}, {255u, 255u}, {638u, 446u}}) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const uint32_t got = mem.ReadPixel(ps2::gs::Psm::CT32, drawnTbp, 10, x, y) & 0xFFFFFF;
            for (int c = 0; c < 2; ++c) {
                const uint32_t want = ((pattern(x, y) >> (8 * c)) & 0xFF) / 2 + ((bg >> (8 * c)) & 0xFF);
                EXPECT_NEAR(int((got >> (8 * c)) & 0xFF), int(std::min(want, 255u)), 1) << c;
            }
        }
    });
}

// The HUD on the virtual clock, frame by frame from `frame`.
struct HudClock {
    uint64_t frame;
    explicit HudClock(uint64_t f) : frame(f) { gSched.vblankCount = f; }
    void Tick(NHud& hud, int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            gSched.vblankCount = ++frame;
            hud.Tick();
        }
    }
};

// A download fades arrows, neighbour faces and label by 0.1 a frame and
// hides the backing at once; they come back with the focus, the backing
// once the visibility is exactly 1. Title, bar and logo stay.
TEST(MenuHud, DownloadFadesAndFocusRestores) {
    ps2::testing::OnEE([] {
        Menu m(Menu::Named(3, kAppDownload));
        HudClock clock(600);
        auto* hud = m.Fixed(new NHud(0, 2, 1));
        gMenu.hud = hud;
        hud->Settle();
        clock.Tick(*hud, 31);  // past the half second of settling
        ASSERT_EQ(hud->phase, NHud::kSteady);
        EXPECT_EQ(hud->Alpha(NHud::kLabel), 1.0f);
        EXPECT_EQ(hud->Alpha(NHud::kBacking), 1.0f);
        m.items[0]->X();  // no downloader: only the HUD hears of it
        EXPECT_EQ(hud->downloading, 1);
        for (int f = 1; f <= 10; ++f) {
            clock.Tick(*hud);
            EXPECT_NEAR(hud->Alpha(NHud::kLabel), 1.0f - 0.1f * f, 1e-5f) << f;
            EXPECT_EQ(hud->Alpha(NHud::kBacking), 0.0f);
            EXPECT_EQ(hud->Alpha(NHud::kBar), 1.0f);
            EXPECT_EQ(hud->Alpha(NHud::kLogo), 1.0f);
        }
        EXPECT_EQ(hud->Alpha(NHud::kArrowsLeft) + hud->Alpha(NHud::kArrowsRight), 0.0f);
        EXPECT_EQ(hud->Alpha(NHud::kFaceLeft) + hud->Alpha(NHud::kFaceRight), 0.0f);
        m.items[0]->GotFocus();
        EXPECT_EQ(hud->downloading, 0);
        for (int f = 1; f <= 10; ++f) {
            clock.Tick(*hud);
            EXPECT_EQ(hud->Alpha(NHud::kBacking), f == 10 ? 1.0f : 0.0f) << f;
        }
        EXPECT_EQ(hud->visibility, 1.0f);
        EXPECT_EQ(hud->Alpha(NHud::kLabel), 1.0f);
    });
}

// A move released at once: the old label is gone within 0.6 s, and the
// HUD settles over half a second when the camera arrives; then the
// arrows and neighbours' faces blink in a 2-second cycle.
TEST(MenuHud, MoveSettleAndBlink) {
    ps2::testing::OnEE([] {
        Menu m(Menu::Named(3));
        HudClock clock(600);
        NHud& hud = *m.Fixed(new NHud(0, 2, 1));
        hud.Settle();
        clock.Tick(hud, 31);
        ASSERT_EQ(hud.phase, NHud::kSteady);
        // The cycle began when the settling ended (frame 630): c = 0.4 at
        // frame 678 shows the left side, c = 0.9 at 738 the right.
        clock.Tick(hud, 678 - int(clock.frame));
        EXPECT_NEAR(hud.Alpha(NHud::kArrowsLeft), 1.0f, 1e-5f);
        EXPECT_NEAR(hud.Alpha(NHud::kFaceRight), 0.0f, 1e-5f);
        clock.Tick(hud, 738 - int(clock.frame));
        EXPECT_NEAR(hud.Alpha(NHud::kArrowsRight), 1.0f, 1e-5f);
        EXPECT_NEAR(hud.Alpha(NHud::kFaceLeft), 0.0f, 1e-5f);
        // A new cycle at 750; moving at 752 fades by 0.6 s after its start.
        clock.Tick(hud, 752 - int(clock.frame));
        hud.MoveTo(1, 0, 2, 1);
        EXPECT_EQ(hud.phase, NHud::kMoving);
        int gone = -1;
        for (int f = 1; f <= 60 && gone < 0; ++f) {
            clock.Tick(hud);
            if (hud.Alpha(NHud::kLabel) == 0.0f) gone = f;
        }
        EXPECT_NEAR(gone, 34, 1);  // frame 786: the window's start + 0.6 s
        clock.Tick(hud, 2);
        EXPECT_EQ(hud.phase, NHud::kWaiting);
        EXPECT_EQ(hud.current, 1);
        hud.Settle();
        clock.Tick(hud, 15);
        EXPECT_NEAR(hud.Alpha(NHud::kLabel), 0.5f, 1e-4f);
        EXPECT_NEAR(hud.Alpha(NHud::kFace), 0.5f, 1e-4f);
        EXPECT_NEAR(hud.Alpha(NHud::kLogo), Remap(0, 1, 0.5f, 0.3f, 1.0f), 1e-4f);
        EXPECT_NEAR(hud.Alpha(NHud::kBar), 0.5f / 0.7f, 1e-4f);
        clock.Tick(hud, 16);
        EXPECT_EQ(hud.phase, NHud::kSteady);
    });
}

// ---- star field -------------------------------------------------------------------

// The seed of a star: a node whose inner node "star" has a texture and a
// transform of its own.
mkres::Bytes StarSeed() {
    mkres::Writer w;
    w.Seed("star", mkres::RenderNodeRecord(
                       "starobj",
                       {mkres::RenderNodeRecord("star", {},
                                                {mkres::SceneRecord("Texture", "texture", "starmap"),
                                                 mkres::SceneRecord("Transform", "transform")})},
                       {}));
    w.End();
    return w.Out();
}

TEST(MenuStars, DriftAndRespawn) {
    ps2::testing::OnEE([] {
        ResetPageTable();
        std::unique_ptr<ResMan> rm;
        {
            StdoutCapture quiet;
            rm.reset(new ResMan(ResourceFactory, 8));
        }
        ASSERT_EQ(Load(rm.get(), StarSeed()), 1);
        PartSet stars;
        EXPECT_STREQ(stars.Name(), "PARTS");
        ASSERT_EQ(stars.Count(), PartSet::kStars);
        std::vector<Vector> before;
        for (int i = 0; i < PartSet::kStars; ++i) {
            PartSet::Star& s = stars.StarAt(i);
            const Vector p = PartSet::Position(s);
            EXPECT_GE(p.z, 130.0f - 350.0f);
            EXPECT_LE(p.z, 170.0f);
            EXPECT_GE(p.x, -300.0f);
            EXPECT_LE(p.x, 300.0f);
            EXPECT_GE(s.speed, 0.024f);
            EXPECT_LE(s.speed, 0.084f);
            before.push_back(p);
            // Only the first star keeps its own texture and transform.
            auto* inner = static_cast<RenderNode*>(s.node->Get("star"));
            ASSERT_TRUE(inner);
            EXPECT_EQ(inner->SettingCount(), i == 0 ? 2 : 0) << i;
        }
        stars.Tick();
        for (int i = 0; i < PartSet::kStars; ++i) {
            const Vector p = PartSet::Position(stars.StarAt(i));
            // Those placed past the camera are put back far away.
            if (p.z > before[size_t(i)].z) {
                EXPECT_LT(before[size_t(i)].z, PartSet::kPassed + 0.084f);
                EXPECT_GE(p.z, 130.0f);
                EXPECT_LE(p.z, 170.0f);
                continue;
            }
            EXPECT_GT(before[size_t(i)].z - p.z, 0.0f);
            EXPECT_LE(before[size_t(i)].z - p.z, 0.084f + 1e-4f);
            EXPECT_LE(p.x - before[size_t(i)].x, 0.0036f + 1e-6f);
            EXPECT_EQ(p.y, before[size_t(i)].y);
        }
        PartSet::Star& s = stars.StarAt(7);
        PartSet::Place(s, 0, 0, -119.99f);
        s.speed = 0.03f;
        stars.Tick();
        const float z = PartSet::Position(s).z;
        EXPECT_GE(z, 130.0f);
        EXPECT_LE(z, 170.0f);
    });
}

// ---- credits and messages --------------------------------------------------------

// Frames on the pad script's console, each ticking `frame` after the
// pads are read; the menu's objects made by `make` first.
template <typename Make, typename Frame>
void PlayPad(const std::string& script, uint64_t until, const Make& make, const Frame& frame) {
    portaltest::PadDisc disc;
    ASSERT_TRUE(disc.Mount());
    disc.UseScript(script);
    ASSERT_EQ(ps2::testing::RunOnEE([&] {
                  ASSERT_NO_FATAL_FAILURE(portaltest::PadDisc::Boot());
                  {
                      StdoutCapture quiet;
                      gPad0 = new ControlPad(0, 0);
                  }
                  {
                      auto objects = make();
                      portaltest::PadDisc::UpdateUntil(until, [&] { frame(objects); });
                      gPad0->SetFocus(nullptr);
                  }
                  delete gPad0;
                  gPad0 = nullptr;
              }),
              0);
}

// A menu of three items with its ring, blend, HUD and camera, item 0 with
// the focus from frame 190, the pad playing `script`; `frame` runs after
// every frame's focus routing and tick, until V-blank `until`.
template <typename Frame>
void PlayMenu(const std::string& script, uint64_t until, const Frame& frame) {
    struct Scene {
        Menu m{Menu::Named(3)};
        SplineCam cam;
    };
    PlayPad(
        script, until,
        [] {
            StdoutCapture quiet;
            auto s = std::make_shared<Scene>();
            gMenu.blend = s->m.Fixed(new Blend());
            gMenu.hud = s->m.Fixed(new NHud(0, 2, 1));
            gMenu.splineCam = &s->cam;
            BuildRing(s->m.items.data(), 3, 0, &s->cam);
            return s;
        },
        [&](std::shared_ptr<Scene>& s) {
            if (ps2::VblankCount() < 190) return;
            if (ps2::VblankCount() == 190) gPad0->SetFocus(s->m.items[0]);
            gPad0->RouteFocus();
            s->m.root->Tick();
            frame(s->m, s->cam);
        });
}

// A Square tap on a focused item: the credits take the focus, fade in over
// 10 frames, hold until 0.3 s after the last frame Square was held, fade
// out over 10 frames, stop and give the focus back.
TEST(MenuCredits, SquareTapShowsThemForAWhile) {
    std::vector<float> alpha;
    int64_t pressed = -1, released = -1, back = -1;
    PlayPad(
        "250 0 +square\n252 0 -square\n", 340,
        [] {
            auto m = std::make_shared<Menu>(Menu::Named(1));
            gMenu.credits = m->Fixed(new Credits());
            return m;
        },
        [&](std::shared_ptr<Menu>& m) {
            const int64_t now = int64_t(ps2::VblankCount());
            if (now == 200) gPad0->SetFocus(m->items[0]);
            if (now < 200) return;
            gPad0->RouteFocus();
            m->root->Tick();
            if (pressed < 0 && gMenu.credits->running) pressed = now;
            if (pressed >= 0 && back < 0) alpha.push_back(gMenu.credits->alpha);
            if (PadHeld(ControlPad::kSquare, 0)) released = now + 1;
            if (pressed >= 0 && back < 0 && gPad0->Focus() == m->items[0]) back = now;
        });
    ASSERT_GE(pressed, 250);
    // Started by the item's tick on the press; the credits' first tick
    // follows in the same frame.
    // Held until 0.3 s (18 frames) after the last frame Square was held.
    const int64_t holdEnd = released - 1 + 18;
    ASSERT_GE(int64_t(alpha.size()), holdEnd - pressed + 10);
    for (int f = 0; f < 10; ++f) EXPECT_NEAR(alpha[size_t(f)], 0.1f * float(f + 1), 1e-5f) << f;
    for (int64_t f = 9; f <= holdEnd - pressed; ++f) EXPECT_EQ(alpha[size_t(f)], 1.0f) << f;
    EXPECT_NEAR(alpha[size_t(holdEnd - pressed + 1)], 0.9f, 1e-5f);
    EXPECT_EQ(back - pressed, holdEnd - pressed + 10);
}

// Held long, the text scrolls from 200 to below -1700 and starts again at
// 480; line n stands at 200 + 23n below the scroll.
TEST(MenuCredits, ScrollWraps) {
    ps2::testing::OnEE([] {
        Credits c;
        EXPECT_EQ(c.LineCount(), 64);
        EXPECT_EQ(c.HeadingCount(), 8);
        c.Start();
        EXPECT_EQ(c.scroll, 200.0f);
        c.showUntil = 1e9f;
        for (int f = 0; f < 1900; ++f) c.Tick();
        EXPECT_EQ(c.scroll, -1700.0f);
        EXPECT_EQ(c.LineLabel(3)->position.y, -1700.0f + 200 + 23 * 3);
        EXPECT_EQ(c.LineLabel(0)->position.x, 50.0f);
        c.Tick();
        EXPECT_EQ(c.scroll, 480.0f);
        // No heading keeps its mark; the last line is the text's last.
        for (int i = 0; i < c.LineCount(); ++i) EXPECT_NE(c.LineLabel(i)->GetText()[0], '#');
        EXPECT_STREQ(c.LineLabel(63)->GetText(), "Thank you for playing!");
    });
}

// The controller prompt: asked for every frame the pad is not ready, it is
// fully shown 10 frames after the pad is pulled, and gone 0.1 s plus 10
// frames after it is ready again.
TEST(MenuMessages, ControllerPrompt) {
    int64_t pulled = -1, full = -1, ready = -1, gone = -1;
    PlayPad(
        "250 0 disconnect\n300 0 connect\n", 600,
        [] { return std::make_shared<Message>(Message::kControllerText, 2, 100, 0.1f); },
        [&](std::shared_ptr<Message>& msg) {
            const int64_t now = int64_t(ps2::VblankCount());
            if (now < 200) return;
            if (!gPad0->Stable()) {
                if (pulled < 0) pulled = now;
                msg->Show();
            } else if (pulled >= 0 && ready < 0) {
                ready = now;
            }
            msg->Tick();
            if (full < 0 && msg->alpha == 1.0f) full = now;
            if (ready >= 0 && gone < 0 && !msg->shown) gone = now;
            EXPECT_EQ(msg->GetFlag(SchemeObj::FLAG_VISIBLE), msg->alpha > 0);
        });
    ASSERT_GE(pulled, 250);
    EXPECT_EQ(full - pulled, 9);  // the 10th frame shown
    ASSERT_GT(ready, 300);
    // The fall begins 0.1 s (6 frames) after the last ask, the frame before
    // `ready`, and takes 10 frames.
    EXPECT_NEAR(gone - ready, -1 + 6 + 9, 1);
}

TEST(MenuMessages, BoxAndText) {
    ps2::testing::OnEE([] {
        Message msg(Message::kControllerText, 2, 100, 0.1f);
        EXPECT_FALSE(msg.GetFlag(SchemeObj::FLAG_VISIBLE));
        EXPECT_NE(std::string(msg.Text())
                      .find("DUALSHOCK\xAE"
                            "2"),
                  std::string::npos);
        const Box* box = static_cast<Box*>(msg.Get("messageback"));
        ASSERT_TRUE(box);
        EXPECT_EQ(box->corners[0].y, 75.0f);
        EXPECT_EQ(box->corners[4].y, 75.0f + 64.0f);
        EXPECT_EQ(box->corners[4].x, 640.0f);
    });
}

// ---- picture screens ----------------------------------------------------------------

// What the screens did, frame by frame: sounds, fades drawn and the procs
// that followed them.
struct ScreenLog {
    std::vector<std::pair<uint64_t, int>> sfx;    // frame, sound
    std::vector<std::pair<uint64_t, int>> fades;  // frame, alpha drawn
    std::vector<std::pair<uint64_t, std::string>> events;
    std::vector<int> pages, statuses;
    bool Has(const std::string& e) const {
        for (const auto& x : events)
            if (x.second == e) return true;
        return false;
    }
    uint64_t At(const std::string& e) const {
        for (const auto& x : events)
            if (x.second == e) return x.first;
        return 0;
    }
};
ScreenLog gScreens;

// A proc that names itself in the log: its messages, and its state's end
// after three ticks.
template <char kName>
int Follower(ProcState*, Proc*, int message) {
    gScreens.events.push_back({ps2::VblankCount(), std::string(1, kName) + char('0' + message)});
    return message == kProcTick ? kTickEndState : 0;
}

// Starts the screen under test on its first message, then lets its state go.
using Start = void (*)();
Start gStartScreen = nullptr;
int Starter(ProcState*, Proc*, int message) {
    if (message == kProcInit) gStartScreen();
    return message == kProcTick ? kTickIdle : 0;
}

// A 640 x 448 24-bit picture.
mkres::Bytes Screen(uint32_t rgba) {
    mkres::Bytes tga;
    std::string error;
    EXPECT_TRUE(
        mkres::Tga(mkres::TgaKind::kTrue24, 640, 448, std::vector<uint32_t>(640 * 448, rgba), &tga, &error));
    return tga;
}

// Runs the scheduler from `start` on a disc with the pictures and the pad
// playing `script`, until the last state ends.
void RunScreens(const std::string& script, Start start) {
    gScreens = ScreenLog{};
    gStartScreen = start;
    portaltest::PadDisc disc;
    disc.Write("PORTAL/MODULES/STREAM.IRX", "PS2IRX STREAM\n");
    std::string error;
    const mkglob::Bytes menu = mkglob::WriteGlob({{"ctl_control0", Screen(0xFF0000FF)},
                                                  {"ctl_control1", Screen(0xFF00FF00)},
                                                  {"pic", Screen(0xFFFF0000)},
                                                  {"brakkahype", Screen(0xFFFFFFFF)}},
                                                 &error);
    ASSERT_FALSE(menu.empty()) << error;
    disc.Write("PORTAL/DATA/MENU.FF", menu.data(), menu.size());
    ASSERT_TRUE(disc.Mount());
    disc.UseScript(script);
    alignas(64) static uint8_t stack[64 * 1024];
    ps2::ConsoleOptions opt;
    opt.main_priority = 16;
    ASSERT_EQ(ps2::testing::RunOnEE(
                  [&] {
                      ASSERT_NO_FATAL_FAILURE(portaltest::BootStreamIop());
                      for (const char* m : {"SIO2MAN", "PADMAN"}) {
                          std::string path = std::string("cdrom0:\\PORTAL\\MODULES\\") + m + ".IRX;1";
                          ASSERT_GT(sceSifLoadModule(path.c_str(), 0, nullptr), 0);
                      }
                      ASSERT_NO_FATAL_FAILURE(portaltest::StartFastLoad(stack, sizeof stack));
                      // The archive wants the sound manager first; the screens'
                      // sounds go to the log, so no bank is needed.
                      static int noSoundManager;
                      gSoundMan = reinterpret_cast<SoundManager*>(&noSoundManager);
                      {
                          StdoutCapture quiet;
                          DataGlob::Mount(portaltest::DiscDataPath("data/menu.ff"));
                      }
                      ResetPageTable();
                      InitGraphics(640, 448);
                      gPad0 = new ControlPad(0, 0);
                      gMenu = MenuLinks{};
                      gMenu.playSfx = [](int n) { gScreens.sfx.push_back({ps2::VblankCount(), n}); };
                      gFrameHooks = FrameHooks{};
                      gFrameHooks.drawFade = [](uint8_t, uint8_t, uint8_t, uint8_t a) {
                          gScreens.fades.push_back({ps2::VblankCount(), a});
                          gScreens.pages.push_back(ControlsPage());
                          gScreens.statuses.push_back(ScreenStatusNow());
                      };
                      gSched = Scheduler{};
                      InstallVSync();
                      // The pads settle before the screen starts.
                      while (ps2::VblankCount() < 150) {
                          ps2::testing::WaitVblank();
                          ControlPad::UpdatePads();
                      }
                      AddProc(Starter);
                      ProcScheduler();
                      RemoveVSync();
                      delete gPad0;
                      gPad0 = nullptr;
                      gMenu = MenuLinks{};
                      DataGlob::Unmount();
                      gSoundMan = nullptr;
                  },
                  opt),
              0);
}

// The frames on which a fade drew at full strength or none (the ends of
// fade-outs and fade-ins).
std::vector<uint64_t> FadeFrames(uint8_t alpha) {
    std::vector<uint64_t> out;
    for (const auto& f : gScreens.fades)
        if (f.second == alpha) out.push_back(f.first);
    return out;
}

// Without a first page the controls screen passes on at once to
// noPagesProc, or acceptProc when there is none, its picture never shown.
TEST(MenuScreens, ControlsWithoutPagesPassOn) {
    RunScreens(
        "", [] { StartControlsScreen("gone", 30, 0.2f, 2, 4, Follower<'c'>, Follower<'a'>, Follower<'n'>); });
    EXPECT_TRUE(gScreens.Has("n0"));
    EXPECT_FALSE(gScreens.Has("a0"));
    EXPECT_FALSE(gScreens.Has("c0"));
    EXPECT_TRUE(gScreens.sfx.empty());
    // The only fade is the next proc's fade-in, in its own state.
    ASSERT_FALSE(gScreens.fades.empty());
    EXPECT_GE(gScreens.fades.front().first, gScreens.At("n0"));
    EXPECT_EQ(gScreens.fades.front().second, 0x80);
    RunScreens("",
               [] { StartControlsScreen("gone", 30, 0.2f, 2, 4, Follower<'c'>, Follower<'a'>, nullptr); });
    EXPECT_TRUE(gScreens.Has("a0"));
    EXPECT_EQ(ScreenPicture(), std::string("gone_control0"));
}

// Right turns the page; Right on the last page replays the page sound and
// changes nothing else; Triangle leaves for cancelProc with the exit sound.
TEST(MenuScreens, ControlsPagesRightOnTheLastPageAndCancel) {
    RunScreens(
        "400 0 +right\n402 0 -right\n600 0 +right\n602 0 -right\n800 0 +triangle\n802 0 -triangle\n",
        [] { StartControlsScreen("ctl", 30, 0.2f, 2, 4, Follower<'c'>, Follower<'a'>, Follower<'n'>); });
    ASSERT_EQ(gScreens.sfx.size(), 3u);
    EXPECT_EQ(gScreens.sfx[0].second, 2);
    EXPECT_EQ(gScreens.sfx[1].second, 2);
    EXPECT_EQ(gScreens.sfx[2].second, 4);
    EXPECT_TRUE(gScreens.Has("c0"));
    EXPECT_FALSE(gScreens.Has("a0"));
    EXPECT_EQ(ControlsPage(), 1);
    // Full black only twice: the page change and the exit; the second Right
    // faded nothing.
    const std::vector<uint64_t> black = FadeFrames(0x80);
    int outs = 0;
    for (size_t i = 0; i < black.size(); ++i)
        if (i == 0 || black[i] != black[i - 1] + 1) ++outs;
    uint64_t secondRight = gScreens.sfx[1].first;
    for (const auto& f : gScreens.fades)
        EXPECT_FALSE(f.first > secondRight && f.first < gScreens.sfx[2].first) << f.first;
    EXPECT_GE(outs, 2);
}

// A picture screen without a next proc ignores Cross and ends after its time.
TEST(MenuScreens, PictureWithoutNextIgnoresCross) {
    RunScreens("300 0 +cross\n302 0 -cross\n", [] { StartPictureScreen("pic", 5, 0.2f, 7, nullptr); });
    ASSERT_EQ(gScreens.sfx.size(), 1u);
    EXPECT_EQ(gScreens.sfx[0].second, 7);
    // Not the Cross: five seconds from the start at frame 150 or so.
    EXPECT_NEAR(double(gScreens.sfx[0].first), 150 + 300, 5);
    EXPECT_EQ(ScreenStatusNow(), kLeaving);
}

// Cross in the hype screen's fade-in does nothing; after it, Cross leaves
// with sound 2.
TEST(MenuScreens, HypeIgnoresCrossDuringTheFadeIn) {
    std::string script;
    for (int f = 160; f < 700; f += 4)
        script += std::to_string(f) + " 0 +cross\n" + std::to_string(f + 2) + " 0 -cross\n";
    RunScreens(script, [] { CreateProc(HypeProc); });
    ASSERT_EQ(gScreens.sfx.size(), 1u);
    EXPECT_EQ(gScreens.sfx[0].second, 2);
    // The fade-in's last frame came before the Cross that counted, with
    // presses all along it.
    uint64_t fadeInEnd = 0;
    for (const auto& f : gScreens.fades)
        if (f.first < gScreens.sfx[0].first) fadeInEnd = f.first;
    ASSERT_GT(fadeInEnd, 0u);
    EXPECT_GT(gScreens.sfx[0].first, fadeInEnd);
    EXPECT_LE(gScreens.sfx[0].first, fadeInEnd + 5);
}

// ---- the camera-edit mode ---------------------------------------------------------

// In development mode Select toggles the edit mode; R1 with Right moves the
// edit time, R2 with Right the playback time; Cross adds the camera's pose
// as a key, Circle prints the keys, Triangle puts the two end keys back and
// Square plays the spline back, returning the camera afterwards.
TEST(MenuSplineCam, EditMode) {
    struct Seen {
        int keysAfterCross = 0, keysAfterTriangle = 0;
        float editTime = 0, playSeconds = 0;
        bool edit = false, playing = false, returned = false;
        Vector midPlay{0, 0, 0, 0};
    } seen;
    std::string printed;
    Matrix before;
    PlayPad(
        "200 0 +select\n201 0 -select\n"
        "210 0 +r1 +right\n220 0 -r1 -right\n"
        "230 0 +r2 +right\n234 0 -r2 -right\n"
        "240 0 +cross\n241 0 -cross\n"
        "250 0 +circle\n251 0 -circle\n"
        "260 0 +triangle\n261 0 -triangle\n"
        "270 0 +square\n271 0 -square\n",
        420,
        [&] {
            gMenu = MenuLinks{};
            gFrameHooks = FrameHooks{};
            gFrameHooks.devMode = 1;
            auto cam = std::make_shared<SplineCam>();
            const Spline::key_t a(0, Vector(0, 0, 0, 1), Vector(0, -100, 0, 1));
            const Spline::key_t b(1, Vector(0, 0, 0, 1), Vector(100, -100, 0, 1));
            cam->SetEndKeys(a, b);
            return cam;
        },
        [&](std::shared_ptr<SplineCam>& cam) {
            const uint64_t now = ps2::VblankCount();
            if (now < 200) return;
            std::string out;
            {
                StdoutCapture capture;
                cam->Tick();
                out = capture.Text();
            }
            printed += out;
            if (now == 205) seen.edit = gMenu.cameraEdit;
            if (now == 225) seen.editTime = cam->editTime;
            if (now == 236) seen.playSeconds = cam->playSeconds;
            if (now == 245) seen.keysAfterCross = cam->edit.Count();
            if (now == 265) seen.keysAfterTriangle = cam->edit.Count();
            if (now == 269) before = cam->frame;
            if (now == 280) {
                seen.playing = cam->playing;
                seen.midPlay = cam->frame[3];
            }
            if (now == 410) seen.returned = !cam->playing && Matrix::Equals(cam->frame, before, 0);
        });
    gFrameHooks = FrameHooks{};
    gMenu = MenuLinks{};
    EXPECT_TRUE(seen.edit);
    EXPECT_NEAR(seen.editTime, 0.2f, 1e-5f);     // ten frames of 0.02
    EXPECT_NEAR(seen.playSeconds, 2.2f, 1e-5f);  // four frames of 0.05
    EXPECT_NE(printed.find("time is 0."), std::string::npos);
    EXPECT_NE(printed.find("maxtime is 2.2"), std::string::npos);
    EXPECT_EQ(seen.keysAfterCross, 3);
    EXPECT_NE(printed.find("  Spline::key_t(0.200000f, Quat("), std::string::npos) << printed;
    EXPECT_EQ(seen.keysAfterTriangle, 2);
    EXPECT_TRUE(seen.playing);
    EXPECT_GT(seen.midPlay.x, 0.0f);  // on the way from the start key to the end key
    EXPECT_LT(seen.midPlay.x, 100.0f);
    EXPECT_TRUE(seen.returned);
}

// The viewer draws only in the edit mode: a triad (three lines) at each of
// the samples + 1 times in mode 2; the curve and a triad per key in mode 1.
TEST(MenuSplineCam, ViewerLines) {
    ps2::testing::OnEE([] {
        ResetPageTable();
        InitGraphics(640, 448);
        LoadVu1Microcode();
        Renderer r(0x4000);
        gMenu = MenuLinks{};
        const Spline::key_t k[3] = {Spline::key_t(0, Vector(0, 0, 0, 1), Vector(0, 0, 0, 1)),
                                    Spline::key_t(0.5f, Vector(0, 0, 0, 1), Vector(5, 0, 0, 1)),
                                    Spline::key_t(1, Vector(0, 0, 0, 1), Vector(9, 0, 0, 1))};
        Spline s(k, 3);
        SplineViewer v(&s, 4);
        auto lines = [&](int mode, bool edit) {
            gMenu.cameraEdit = edit;
            v.mode = mode;
            r.Flush();
            VuPacket* p = r.Packet();
            const uint32_t from = p->Used();
            v.Draw(&r);
            int n = 0;
            for (uint32_t i = from; i < p->Used(); ++i)
                n += (p->Buffer()[i].w[0] & 0xFF) == Vu1CmdLine && p->Buffer()[i].w[1] == 0 &&
                     p->Buffer()[i].w[2] == 8;
            return n;
        };
        EXPECT_EQ(lines(2, false), 0);
        EXPECT_EQ(lines(0, true), 0);
        EXPECT_EQ(lines(2, true), 5 * 3);
        EXPECT_EQ(lines(1, true), 4 + 3 * 3);
        gMenu = MenuLinks{};
    });
}

// ---- the items' actions --------------------------------------------------------------

// Cross on a demo selects it, fades out ending the state and shows its
// legal picture for 5 s; brakka4_play gets its controls pages with the
// hype screen to follow; a video plays its movie and comes back to the
// menu; a download starts the downloader and tells the HUD.
TEST(MenuItems, CrossActions) {
    ps2::testing::OnEE([] {
        Menu m({Record("demob", kAppDemo), Record("brakka4_play", kAppDemo),
                Record("clip", kAppVideo, "movies/clip.pss"), Record("save", kAppDownload, "dl_save"),
                Record("0123456789abcdef", kAppDemo)});
        std::vector<int> sfx;
        static std::vector<int>* sfxLog;
        sfxLog = &sfx;
        gMenu.playSfx = [](int n) { sfxLog->push_back(n); };
        gMenu.menuProc = Follower<'m'>;
        auto newest = [] { return &gSched.states[gSched.last]; };
        auto fresh = [] { gSched = Scheduler{}; };

        fresh();
        m.items[0]->X();
        EXPECT_EQ(m.apps.selected, 0);
        ProcState* st = newest();
        EXPECT_EQ(gSched.last, 1);
        EXPECT_EQ(st->procs[0].callback, &PictureProc);
        PictureData d;
        std::memcpy(&d, st->procs[0].data, sizeof d);
        EXPECT_EQ(std::string(d.name, strnlen(d.name, sizeof d.name)), "demob_legal");
        EXPECT_EQ(d.seconds, 5.0f);
        EXPECT_EQ(d.nextProc, nullptr);
        EXPECT_EQ(gSched.states[0].procs[0].callback, &FadeProc);  // the fade-out in the menu's state

        fresh();
        m.items[1]->X();
        EXPECT_EQ(m.apps.selected, 1);
        EXPECT_EQ(newest()->procs[0].callback, &ControlsProc);
        ControlsData c;
        std::memcpy(&c, newest()->procs[0].data, sizeof c);
        EXPECT_EQ(c.pageSeconds, 30.0f);
        EXPECT_EQ(c.cancelProc, &Follower<'m'>);
        EXPECT_EQ(c.acceptProc, &HypeProc);
        EXPECT_EQ(c.noPagesProc, nullptr);
        EXPECT_EQ(c.pageSfx, 2);
        EXPECT_EQ(c.exitSfx, 4);

        // A name of all 16 bytes: its legal picture's name is cut to 16 bytes.
        fresh();
        m.items[4]->X();
        std::memcpy(&d, newest()->procs[0].data, sizeof d);
        EXPECT_EQ(std::string(d.name, strnlen(d.name, sizeof d.name)), "0123456789abcdef");

        // A video: a movie state, then the menu with a fade-in (no advert).
        fresh();
        m.items[2]->X();
        EXPECT_EQ(gSched.states[1].procs[0].callback, &MovieProc);
        MovieData md;
        std::memcpy(&md, gSched.states[1].procs[0].data, sizeof md);
        EXPECT_STREQ(md.name, "movies/clip.pss");
        EXPECT_EQ(gSched.states[2].procs[0].callback, &Follower<'m'>);
        EXPECT_EQ(gSched.states[2].procs[1].callback, &FadeProc);

        // A download without a downloader: the HUD hears of it all the same.
        fresh();
        auto* hud = m.Fixed(new NHud(3, 2, 4));
        gMenu.hud = hud;
        m.items[3]->X();
        EXPECT_EQ(hud->downloading, 1);
        EXPECT_EQ(gSched.last, 0);
        EXPECT_EQ(sfx, (std::vector<int>{2, 2, 2, 2, 2}));

        // The camera-edit mode and a bad index take no action.
        fresh();
        gMenu.cameraEdit = true;
        m.items[0]->X();
        gMenu.cameraEdit = false;
        m.items[0]->index = 9;
        m.items[0]->X();
        EXPECT_EQ(gSched.last, 0);
        EXPECT_EQ(sfx.size(), 5u);
        gSched = Scheduler{};
    });
}

}  // namespace
