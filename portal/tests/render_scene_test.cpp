// The renderer with its cameras and light sets, and the element tree: the
// packet a frame produces, pictures drawn through VU1 and the GS, camera
// and light maths, script classes, and elements read from mkres streams.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstring>
#include <memory>
#include <vector>

#include "camera.h"
#include "display.h"
#include "elements.h"
#include "gssettings.h"
#include "lightset.h"
#include "maps.h"
#include "mkres.h"
#include "ps2/dma_lib.h"
#include "ps2/gs.h"
#include "ps2/gs_lib.h"
#include "ps2/testing.h"
#include "ps2/testing/log.h"
#include "ps2/vu.h"
#include "renderer.h"
#include "rendernode.h"
#include "resman.h"
#include "resources.h"
#include "sceneobjects.h"
#include "picture_support.h"
#include "script_support.h"
#include "sprites.h"
#include "stream.h"
#include "transforms.h"
#include "util.h"
#include "vram.h"
#include "vupacket.h"

namespace render_scene_test {
namespace {

using portaltest::Colours;
using portaltest::Near;
using portaltest::Picture;
using portaltest::QuadrantMap;
using portaltest::Rgb;
using portaltest::Scripts;
using ps2::testing::StdoutCapture;

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// ---- the frame's packet --------------------------------------------------------

TEST(Renderer, EmptyFrameIsOneCntPacket) {
    ps2::testing::OnEE([] {
        ResetPageTable();
        InitGraphics(640, 448);
        LoadVu1Microcode();
        Renderer r(0x10000);
        r.Flush();
        const Qword* q = r.PacketAt(0)->Buffer();
        // One CNT packet: header NOP, the block unpacked at 0x120.
        const uint32_t qwc = q[0].w[0] & 0xFFFF;
        EXPECT_EQ(q[0].w[0] >> 24, 0x10u);
        EXPECT_EQ(q[0].w[2], 0u);
        EXPECT_EQ(q[0].w[3], ps2::vif::Unpack(ps2::vif::kV4_32, qwc, 0x120));
        size_t i = 1;
        auto expectGs = [&](uint32_t reg, uint32_t value) {
            EXPECT_EQ(q[i].w[0], 24u);
            EXPECT_EQ(q[i + 2].w[0], value);
            EXPECT_EQ(q[i + 2].w[2], reg);
            i += 3;
        };
        auto expectWrite = [&](uint32_t addr, uint32_t k) {
            EXPECT_EQ(q[i].w[0], 25u);
            EXPECT_EQ(q[i].w[1], k);
            EXPECT_EQ(q[i].w[2], addr);
            i += 1 + k;
        };
        auto expectMatrixLoad = [&] {
            EXPECT_EQ(q[i].w[0], 0u);
            EXPECT_EQ(q[i + 5].w[0], Bits(1.0f));  // B = identity
            i += 9;
        };
        expectGs(0x42, 0x44);
        expectGs(0x47, 0x3164D);
        expectWrite(960, 1);
        EXPECT_EQ(q[i - 1].w[3], Bits(1.0f));
        expectWrite(1020, 4);
        expectWrite(1004, 4);
        expectMatrixLoad();
        expectWrite(1012, 4);
        expectWrite(1016, 4);
        expectMatrixLoad();
        EXPECT_EQ(q[i].w[0], 24u);  // end of GIF packet
        EXPECT_EQ(q[i].w[1], 1u);
        EXPECT_EQ(q[i + 1].w[0], 0x8000u);
        i += 2;
        EXPECT_EQ(q[i].w[0], 5u);
        EXPECT_EQ(i, size_t(qwc));
        ++i;
        EXPECT_EQ(q[i].w[0], 0x70000000u);
        EXPECT_EQ(q[i].w[2], vuchain::kVifMscal0);
        EXPECT_EQ(r.PacketAt(0)->Used(), i + 1);
        sceGsSyncPath(0, 0);
        // The next frame starts from its defaults.
        EXPECT_EQ(r.CurrentPacket(), 1);
        EXPECT_EQ(r.MatrixStack.Size(), 1u);
        EXPECT_EQ(r.CameraStack.Top(), &r.camera);
        EXPECT_EQ(r.LightStack.Top(), &r.lights);
    });
}

TEST(Renderer, RestoreWithoutApplyKeepsTheFrameDefault) {
    ps2::testing::OnEE([] {
        ResetPageTable();
        InitGraphics(640, 448);
        Renderer r(0x1000);
        Camera extra;
        LightSet lights;
        // Restores with no matching Apply: the defaults stay on the stacks.
        extra.Restore(&r);
        lights.Restore(&r);
        EXPECT_EQ(r.CameraStack.Size(), 1u);
        EXPECT_EQ(r.CameraStack.Top(), &r.camera);
        EXPECT_EQ(r.LightStack.Top(), &r.lights);
        EXPECT_FALSE(r.AlphaStack.Pop());
        EXPECT_EQ(r.AlphaStack.Top(), 0x44u);
        extra.Apply(&r);
        EXPECT_EQ(r.CameraStack.Top(), &extra);
        extra.Restore(&r);
        EXPECT_EQ(r.CameraStack.Top(), &r.camera);
    });
}

// ---- pictures ------------------------------------------------------------------

// A white-lit textured quad of two triangles from (x0, y0) to (x1, y1).
void TexturedQuad(VuPacket* p, float x0, float y0, float x1, float y1) {
    const float rgb[3] = {1, 1, 1};
    const float pos[4][3] = {{x0, y0, 0}, {x1, y0, 0}, {x0, y1, 0}, {x1, y1, 0}};
    const float st[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int v = 0; v < 4; ++v) p->LoadVertexST(pos[v], rgb, st[v], v);
    p->DrawTexturedTriangle(0, 1, 2);
    p->DrawTexturedTriangle(1, 3, 2);
}

// The map's upload and the quad over the design rectangle (192, 144)-(448, 336).
void DrawQuad(VuPacket* p, const TexRes& map) {
    p->Call(map.UploadChain(), false);
    TexturedQuad(p, 192, 144, 448, 336);
}

// A small quad with the map already uploaded: design (300, 400)-(340, 440).
void DrawSmallQuad(VuPacket* p) { TexturedQuad(p, 300, 400, 340, 440); }

TEST(RendererPicture, TexturedQuadOverTheDesignRectangle) {
    std::unique_ptr<TexRes> map;
    Picture(
        [&](Renderer& r) {
            map = QuadrantMap();
            ASSERT_TRUE(map);
            DrawQuad(r.Packet(), *map);
        },
        [&](uint32_t tbp) {
            // x 192-447, y 134-313 (144 and 336 times 448/480).
            EXPECT_TRUE(Near(Rgb(tbp, 250, 170), 0x0000FF));
            EXPECT_TRUE(Near(Rgb(tbp, 400, 170), 0x00FF00));
            EXPECT_TRUE(Near(Rgb(tbp, 250, 290), 0xFF0000));
            EXPECT_TRUE(Near(Rgb(tbp, 400, 290), 0xFFFFFF));
            for (auto [x, y] : {std::pair{190, 200}, {449, 200}, {300, 132}, {300, 315}, {5, 5}, {630, 440}})
                EXPECT_EQ(Rgb(tbp, x, y), 0u) << x << "," << y;
            EXPECT_NE(Rgb(tbp, 193, 136), 0u);
            EXPECT_NE(Rgb(tbp, 446, 312), 0u);
        });
}

TEST(RendererPicture, ScriptCameraTurnsTheQuadAndRestoreUndoesIt) {
    std::unique_ptr<TexRes> map;
    Camera* cam = nullptr;
    Picture(
        [&](Renderer& r) {
            Camera::RegisterClass(Scripts::Context());
            map = QuadrantMap();
            // A camera set up by script methods through a global.
            cam = new Camera("flip");
            Scripts::Bind("cam", cam);
            Scripts::Run(
                "(eval '(setloc 320 240 -320) cam) (eval '(lookat 320 240 0) cam)"
                "(eval '(setroll 0 1 0) cam)");
            cam->Apply(&r);
            DrawQuad(r.Packet(), *map);
            cam->Restore(&r);
            // Upright again, lower down (y 373-410) and small.
            DrawSmallQuad(r.Packet());
        },
        [&](uint32_t tbp) {
            // Turned by 180 degrees: each colour in the opposite corner.
            EXPECT_TRUE(Near(Rgb(tbp, 250, 170), 0xFFFFFF));
            EXPECT_TRUE(Near(Rgb(tbp, 400, 170), 0xFF0000));
            EXPECT_TRUE(Near(Rgb(tbp, 250, 290), 0x00FF00));
            EXPECT_TRUE(Near(Rgb(tbp, 400, 290), 0x0000FF));
            // The quad drawn after the restore is upright: red top left.
            EXPECT_TRUE(Near(Rgb(tbp, 305, 378), 0x0000FF));
            EXPECT_TRUE(Near(Rgb(tbp, 335, 407), 0xFFFFFF));
        });
}

TEST(RendererPicture, GouraudLitAndClippedTriangles) {
    Picture(
        [](Renderer& r) {
            VuPacket* p = r.Packet();
            // Gouraud: corners red, green, blue.
            const float a[3] = {100, 100, 0}, b[3] = {220, 100, 0}, c[3] = {100, 220, 0};
            p->LoadVertex(a, Vector(1, 0, 0, 1), 0);
            p->LoadVertex(b, Vector(0, 1, 0, 1), 1);
            p->LoadVertex(c, Vector(0, 0, 1, 1), 2);
            p->DrawTriangle(0, 1, 2);
            // A triangle with one vertex behind the camera: nothing drawn.
            const float d[3] = {400, 100, 0}, e[3] = {500, 100, 0}, f[3] = {400, 200, -400};
            p->LoadVertex(d, Vector(1, 1, 1, 1), 3);
            p->LoadVertex(e, Vector(1, 1, 1, 1), 4);
            p->LoadVertex(f, Vector(1, 1, 1, 1), 5);
            p->DrawTriangle(3, 4, 5);
        },
        [](uint32_t tbp) {
            // The centroid (140, 140) in design units is (140, 130.67) on screen:
            // the mean of the corners, 128 (full intensity) / 3 in each channel.
            const uint32_t centre = Rgb(tbp, 140, 130);
            for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(int((centre >> (8 * ch)) & 0xFF), 43, 3) << ch;
            for (auto [x, y] : {std::pair{420, 100}, {450, 110}, {410, 150}}) EXPECT_EQ(Rgb(tbp, x, y), 0u);
        });
}

// Lit vertices on the screen: a triangle facing the light takes ambient +
// colour x N.L (L as "setdir" stores it), one facing away the ambient only.
TEST(RendererPicture, LitTriangles) {
    LightSet l;
    Picture(
        [&](Renderer& r) {
            l.SetDir(0, 0, 0, 1);  // stored as (0, 0, 0.7071)
            l.SetCol(0, 100, 50, 20);
            l.SetCol(1, 0, 0, 0);
            l.SetCol(2, 0, 0, 0);
            l.SetAmbient(10, 20, 30);
            l.Apply(&r);
            VuPacket* p = r.Packet();
            const float st[2] = {0, 0}, facing[3] = {0, 0, 1}, away[3] = {0, 0, -1};
            const float a[3] = {100, 100, 0}, b[3] = {220, 100, 0}, c[3] = {100, 220, 0};
            const float d[3] = {400, 100, 0}, e[3] = {520, 100, 0}, f[3] = {400, 220, 0};
            p->LoadLitVertex(a, facing, st, 0);
            p->LoadLitVertex(b, facing, st, 1);
            p->LoadLitVertex(c, facing, st, 2);
            p->DrawTriangle(0, 1, 2);
            p->LoadLitVertex(d, away, st, 3);
            p->LoadLitVertex(e, away, st, 4);
            p->LoadLitVertex(f, away, st, 5);
            p->DrawTriangle(3, 4, 5);
            l.Restore(&r);
        },
        [](uint32_t tbp) {
            EXPECT_TRUE(Near(Rgb(tbp, 140, 130), 0x2C3750));  // (80, 55, 44)
            EXPECT_TRUE(Near(Rgb(tbp, 440, 130), 0x1E140A));  // (10, 20, 30)
            EXPECT_EQ(Rgb(tbp, 300, 300), 0u);
        });
}

// ---- cameras and light sets ------------------------------------------------------

Vector Project(const Camera& c, const Vector& p) {
    const Vector s = Transform(p, c.worldToScreen);
    return Vector(s.x / s.w, s.y / s.w, s.z / s.w, 1);
}

TEST(Cameras, ProjectionAndFrames) {
    ps2::testing::OnEE([] {
        ResetPageTable();
        InitGraphics(640, 448);
        Camera c;
        EXPECT_FLOAT_EQ(c.focal, 320.0f);
        c.UpdateView();
        const Vector s = Project(c, Vector(100, 0, 0, 1));
        EXPECT_NEAR(s.x, 2048, 1e-3);
        EXPECT_NEAR(s.y, 2048, 1e-3);
        c.SetFov(60);
        EXPECT_NEAR(c.focal, 554.26f, 0.01f);
        // setroll (0, 0, 1): world +z up on the screen (smaller y).
        Camera up;
        up.LookAt(Vector(100, 0, 0, 1));
        up.SetRoll(Vector(0, 0, 1, 1));
        up.UpdateView();
        EXPECT_LT(Project(up, Vector(100, 0, 10, 1)).y, 2048.0f);
        up.SetRoll(Vector(0, 0, -1, 1));
        up.UpdateView();
        EXPECT_GT(Project(up, Vector(100, 0, 10, 1)).y, 2048.0f);
        // setloc alone keeps the viewing direction.
        Camera moved;
        moved.SetLocation(0, 50, 0);
        EXPECT_EQ(moved.frame[0].x, 1.0f);
        EXPECT_EQ(moved.frame[3].y, 50.0f);

        // Released sticks (no pad): PadCam stays, OrbitCam decays φ.
        PadCam pad;
        const Matrix before = pad.frame;
        pad.Tick();
        EXPECT_TRUE(pad.frame == before);
        EXPECT_NEAR(pad.frame[3].y, -500, 1e-3);
        OrbitCam orbit;
        orbit.phi = 1.0f;
        orbit.radius = 5.0f;  // below the minimum
        orbit.Tick();
        EXPECT_FLOAT_EQ(orbit.phi, 0.99f);
        EXPECT_FLOAT_EQ(orbit.radius, 20.0f);
        // θ past a quarter turn wraps to just above 0.
        orbit.theta = 1.5707963f + 0.001f;
        orbit.Tick();
        EXPECT_NEAR(orbit.theta, 0.001f, 1e-5);
        // The camera sits radius back from the focus along its view.
        orbit.phi = 0;
        orbit.theta = 0;
        orbit.phiDecay = 1;
        orbit.radius = 100;
        orbit.basis[3] = Vector(10, 20, 30, 1);
        orbit.Tick();
        EXPECT_NEAR(orbit.frame[3].x, 10 - 100, 1e-3);
        EXPECT_NEAR(orbit.frame[3].y, 20, 1e-3);
    });
}

TEST(LightSets, DirectionsColoursAndBounds) {
    LightSet l;
    EXPECT_EQ(l.colours[3].w, 128.0f);
    l.SetDir(0, 0, 0, 1);
    EXPECT_NEAR(l.dirs[0].z, 0.7071f, 1e-4f);
    EXPECT_EQ(l.dirs[0].w, 1.0f);
    l.SetDir(1, 0, 0, 0);
    EXPECT_EQ(l.dirs[1].z, 0.0f);
    EXPECT_EQ(l.dirs[1].w, 1.0f);
    l.SetAmbient(1, 2, 3);
    EXPECT_EQ(l.colours[3].y, 2.0f);
    EXPECT_EQ(l.colours[3].w, 128.0f);
    // Indices outside the lights are ignored (row 3 of the directions and
    // memory past the matrices stay as they were).
    const Matrix dirs = l.dirs, colours = l.colours;
    l.SetDir(3, 5, 5, 5);
    l.SetDir(-1, 5, 5, 5);
    l.SetDir(1000, 5, 5, 5);
    l.SetCol(4, 9, 9, 9);
    l.SetCol(-2, 9, 9, 9);
    EXPECT_TRUE(l.dirs == dirs);
    EXPECT_TRUE(l.colours == colours);
    // The script class.
    LightSet::RegisterClass(Scripts::Context());
    Scripts::Run(
        "(define ls (eval '(new \"ls\") lightset%)) (eval '(setdir 2 0 1 0) ls)"
        "(eval '(setdir 7 1 1 1) ls) (eval '(setcol 1 10 20 30) ls)");
}

TEST(LightSets, LitVerticesThroughTheRenderer) {
    ps2::testing::OnEE([] {
        ResetPageTable();
        InitGraphics(640, 448);
        LoadVu1Microcode();
        Renderer r(0x1000);
        LightSet l;
        l.SetDir(0, 0, 0, 1);  // stored as (0, 0, 0.7071)
        l.SetCol(0, 100, 50, 20);
        l.SetCol(1, 0, 0, 0);
        l.SetCol(2, 0, 0, 0);
        l.SetAmbient(10, 20, 30);
        l.Apply(&r);
        const float pos[3] = {320, 240, 0}, facing[3] = {0, 0, 1}, away[3] = {0, 0, -1}, st[2] = {0, 0};
        r.Packet()->LoadLitVertex(pos, facing, st, 0);
        r.Packet()->LoadLitVertex(pos, away, st, 1);
        l.Restore(&r);
        r.Flush();
        sceGsSyncPath(0, 0);
        const auto* slot = reinterpret_cast<const int32_t*>(ps2::vu::Unit(1).data);
        // ambient + colour x max(0, N.L) with L as stored: 10 + 70.7 ...
        EXPECT_EQ(slot[4], 80);
        EXPECT_EQ(slot[5], 55);
        EXPECT_EQ(slot[6], 44);
        EXPECT_EQ(slot[7], 128);
        EXPECT_EQ(slot[8 * 4 + 4], 10);  // facing away: ambient only
        EXPECT_EQ(slot[8 * 4 + 6], 30);
    });
}

// ---- elements ----------------------------------------------------------------

struct Probe : Element {
    explicit Probe(const char* name, std::vector<std::string>* log) : Element(name), log_(log) {}
    void Draw(Renderer*) override { log_->push_back(std::string("draw ") + Name()); }
    void Tick() override {
        log_->push_back(std::string("tick ") + Name());
        if (detachFrom) detachFrom->Detach(this);
    }
    std::vector<std::string>* log_;
    ElemVec* detachFrom = nullptr;
};

TEST(Elements, DrawOrderVisibilityAndTicks) {
    std::vector<std::string> log;
    ElemVec v("v");
    auto* a = new Probe("a", &log);
    auto* b = new Probe("b", &log);
    auto* c = new Probe("c", &log);
    for (Probe* p : {a, b, c}) {
        v.Add(p);
        p->SetFlag(SchemeObj::FLAG_ACTIVE);
    }
    v.Draw(nullptr);
    b->ClearFlag(SchemeObj::FLAG_VISIBLE);
    v.Draw(nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"draw a", "draw b", "draw c", "draw a", "draw c"}));
    log.clear();
    // b leaves during its tick: c is still ticked.
    b->detachFrom = &v;
    v.Tick();
    EXPECT_EQ(log, (std::vector<std::string>{"tick a", "tick b", "tick c"}));
    EXPECT_EQ(v.Count(), 2);
    EXPECT_EQ(v.Get("c"), c);
    EXPECT_EQ(v.GetAt(2), nullptr);  // out of range
    EXPECT_EQ(v.GetAt(-1), nullptr);
}

TEST(Elements, ScriptMethods) {
    ElemVec::RegisterClass(Scripts::Context());
    auto* root = new ElemVec("root");
    root->Adopt();
    Scripts::Bind("root", root);
    Scripts::Run("(define e (eval '(new \"kid\") elemvec%)) (eval '(add e) root)");
    EXPECT_EQ(Scripts::Int("(eval '(nelem) root)"), 1);
    EXPECT_EQ(Scripts::Run("(write (eval '(geti 5) root))"), "()");
    EXPECT_EQ(Scripts::Run("(write (eval '(geti -1) root))"), "()");
    // A child only the vector counts, detached through a global frame that
    // counts none: it stays usable.
    auto* lone = new ElemVec("lone");
    root->Add(lone);
    Scripts::Bind("lone", lone);
    Scripts::Run("(eval '(detach lone) root)");
    EXPECT_EQ(Scripts::Run("(write (eval '(name) lone))"), "\"lone\"");
    EXPECT_TRUE(lone->GetFlag(SchemeObj::FLAG_UNOWNED));
    Scripts::Run("(eval '(add lone) root)");
    EXPECT_EQ(Scripts::Int("(eval '(nelem) root)"), 2);
    Scripts::Run("(eval '(detachall) root)");
    EXPECT_EQ(Scripts::Int("(eval '(nelem) root)"), 0);
    EXPECT_EQ(Scripts::Run("(write (eval '(name) lone))"), "\"lone\"");
    EXPECT_EQ(Scripts::Run("(write (eval '(name) e))"), "\"kid\"");
    // The global "lone" counts no reference, yet its frame's cell releases
    // one when collected. The interpreter is the process's one: left bound,
    // the frame outlives this case and is collected when a later one binds
    // the name again, after the frames that counted lone have let it die.
    // Give the frame its reference and let it go now.
    lone->AddRef();
    Scripts::Unbind("lone");
}

TEST(Elements, StreamsFromMkres) {
    mkres::Bytes body;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) body.push_back(uint8_t(v >> (8 * i)));
    };
    // An ElemVec of three records: an element, a setting (refused), an
    // empty element vector.
    put32(kTagElemVec);
    body.insert(body.end(), {'v', 0});
    put32(3);
    for (const char* cls : {"Element", "Setting", "ElemVec"}) {
        mkres::Bytes r = mkres::SceneRecord(cls, cls);
        body.insert(body.end(), r.begin(), r.end());
    }
    MemStream s(body.data() + 4, uint32_t(body.size() - 4));
    StdoutCapture out;
    std::unique_ptr<SchemeObj> obj(CreateSceneObject(&s, kTagElemVec));
    EXPECT_EQ(out.Text(), "ERROR: tag claiming to be element isn't\n");
    auto* v = dynamic_cast<ElemVec*>(obj.get());
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Count(), 2);
    EXPECT_STREQ(v->GetAt(0)->Name(), "Element");
    EXPECT_STREQ(v->GetAt(1)->Name(), "ElemVec");
    EXPECT_TRUE(v->GetAt(0)->GetFlag(SchemeObj::FLAG_VISIBLE));
}

TEST(Elements, MkresFragmentDrawsItsTriangles) {
    mkres::Bytes stream;
    std::string error;
    // Two white triangles making a square over design (260, 200)-(380, 300).
    ASSERT_TRUE(
        mkres::Compile("fragment frag square 260,200,0,0,0,1,1,1 380,200,0,1,0,1,1,1 "
                       "260,300,0,0,1,1,1,1 380,200,0,1,0,1,1,1 380,300,0,1,1,1,1,1 260,300,0,0,1,1,1,1\n",
                       "", &stream, &error))
        << error;
    std::unique_ptr<Fragment> frag;
    std::unique_ptr<TexRes> map;
    Picture(
        [&](Renderer& r) {
            ResMan* rm = ResMan::Instance();
            MemStream s(stream.data(), uint32_t(stream.size()));
            {
                StdoutCapture quiet;
                ASSERT_EQ(rm->Read(&s), 1);
            }
            Seed* seed = rm->GetSeed("frag");
            ASSERT_TRUE(seed);
            frag.reset(dynamic_cast<Fragment*>(seed->Grow()));
            ASSERT_TRUE(frag);
            map = QuadrantMap();
            r.Packet()->Call(map->UploadChain(), false);
            frag->Draw(&r);
            // Drawing goes on after the fragment: a quad below it.
            DrawSmallQuad(r.Packet());
        },
        [](uint32_t tbp) {
            EXPECT_TRUE(Near(Rgb(tbp, 280, 200), 0x0000FF));  // top left: red
            EXPECT_TRUE(Near(Rgb(tbp, 360, 270), 0xFFFFFF));  // bottom right: white
            EXPECT_EQ(Rgb(tbp, 250, 250), 0u);
            EXPECT_TRUE(Near(Rgb(tbp, 305, 378), 0x0000FF));
        });
}

// ---- GS state settings -------------------------------------------------------

// An element that draws through a function.
struct DrawFn : Element {
    explicit DrawFn(std::function<void(Renderer*)> f) : fn(std::move(f)) {}
    void Draw(Renderer* r) override { fn(r); }
    std::function<void(Renderer*)> fn;
};

// The last VU1 data write in the packet: its four floats.
Vector LastVu1Write(VuPacket* p) {
    const Qword& q = p->Buffer()[p->Used() - 1];
    Vector v;
    std::memcpy(static_cast<void*>(&v), &q, 16);
    return v;
}

TEST(GsSettings, StacksAndPacket) {
    ps2::testing::OnEE([] {
        ResetPageTable();
        InitGraphics(640, 448);
        ResMan rm(ResourceFactory, 16);
        Renderer r(0x1000);
        VuPacket* p = r.Packet();

        // Nested textures: after both restores the renderer still names the
        // inner map, and an applied texture drops the uploaded font.
        std::unique_ptr<TexRes> a = QuadrantMap(), b = QuadrantMap();
        Texture ta(a.get()), tb(b.get());
        r.currentFont = reinterpret_cast<Font*>(&r);
        ta.Apply(&r);
        EXPECT_EQ(r.currentFont, nullptr);
        tb.Apply(&r);
        EXPECT_EQ(r.TextureStack.Size(), 3u);
        tb.Restore(&r);
        const uint32_t used = p->Used();
        ta.Restore(&r);
        EXPECT_EQ(p->Used(), used);  // nothing uploaded again
        EXPECT_EQ(r.currentTexture, b.get());
        EXPECT_EQ(r.TextureStack.Size(), 1u);
        // A texture with no map pushes none and writes nothing.
        Texture none(static_cast<MapRes*>(nullptr));
        none.Apply(&r);
        EXPECT_EQ(p->Used(), used);
        EXPECT_EQ(r.TextureStack.Top(), nullptr);
        none.Restore(&r);

        // Registers other than ALPHA_1 and TEST_1 touch nothing, and so do
        // the inert ones a stream makes.
        GsRegister other(0x43, 5);
        GsRegister streamMade;
        BcRegister bcStreamMade;
        for (Setting* s : std::initializer_list<Setting*>{&other, &streamMade, &bcStreamMade}) {
            s->Apply(&r);
            s->Restore(&r);
        }
        EXPECT_EQ(p->Used(), used);
        EXPECT_EQ(r.AlphaStack.Size(), 1u);
        EXPECT_EQ(r.TestStack.Size(), 1u);
        EXPECT_EQ(r.ColorScaleStack.Size(), 1u);
        EXPECT_EQ(bcStreamMade.GetW(), 1.0f);

        GsRegister add(GsRegister::kAlpha1, 0x48), ztest(GsRegister::kTest1, 0x7164D);
        add.Apply(&r);
        ztest.Apply(&r);
        EXPECT_EQ(r.AlphaStack.Top(), 0x48u);
        EXPECT_EQ(r.TestStack.Top(), 0x7164Du);
        ztest.Restore(&r);
        add.Restore(&r);
        EXPECT_EQ(r.AlphaStack.Top(), Renderer::kDefaultAlpha);
        EXPECT_EQ(r.TestStack.Top(), Renderer::kDefaultTest);
        // "set" changes the value only, seen at the next apply.
        add.SetValue(0x44);
        add.Apply(&r);
        EXPECT_EQ(r.AlphaStack.Top(), 0x44u);
        EXPECT_EQ(add.Register(), GsRegister::kAlpha1);
        add.Restore(&r);

        // Relative colour scales multiply.
        BcRegister outer(BcRegister::kColorScale, nullptr, 1, 1, 1, 0.5f);
        BcRegister inner(BcRegister::kColorScale, nullptr, 0.5f, 0.5f, 0.5f, 1);
        outer.SetFlag(SchemeObj::FLAG_RELATIVE);
        inner.SetFlag(SchemeObj::FLAG_RELATIVE);
        outer.Apply(&r);
        inner.Apply(&r);
        Vector v = LastVu1Write(p);
        EXPECT_EQ((std::vector<float>{v.x, v.y, v.z, v.w}), (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f}));
        inner.Restore(&r);
        v = LastVu1Write(p);
        EXPECT_EQ((std::vector<float>{v.x, v.y, v.z, v.w}), (std::vector<float>{1, 1, 1, 0.5f}));
        outer.Restore(&r);
        EXPECT_EQ(r.ColorScaleStack.Size(), 1u);
    });
}

TEST(GsSettings, ScriptClassesAndStreamRecords) {
    GsRegister::RegisterClass(Scripts::Context());
    BcRegister::RegisterClass(Scripts::Context());
    Texture::RegisterClass(Scripts::Context());
    Scripts::Run(
        "(define g (eval '(new 66 72) gsregister%)) (eval '(set 68) g)"
        "(define c (eval '(new 960 0.5 0.5 0.5 0.25) bcregister%))"
        "(define t (eval '(new \"nomap\") texture%))");
    EXPECT_EQ(Scripts::Run("(write (eval '(getw) c))"), "0.25");
    EXPECT_EQ(Scripts::Int("(eval '(width) t)"), 0);
    EXPECT_EQ(Scripts::Int("(eval '(height) t)"), 0);

    for (auto [name, tag] :
         {std::pair{"Texture", kTagTexture}, {"GsRegister", kTagGsRegister}, {"BcRegister", kTagBcRegister}})
        EXPECT_EQ(NameHash(name), tag) << name;
    // A texture record whose map is not loaded says so; the other two read
    // nothing.
    mkres::Bytes body = mkres::SceneRecord("Texture", "tex", "absent");
    mkres::Bytes gs = mkres::SceneRecord("GsRegister", "");
    ASSERT_EQ(gs.size(), 4u);
    MemStream s(body.data() + 4, uint32_t(body.size() - 4));
    StdoutCapture out;
    std::unique_ptr<SchemeObj> obj(CreateSceneObject(&s, kTagTexture));
    EXPECT_EQ(
        out.Text(), "Error: no map matching " + [] {
            char hex[16];
            snprintf(hex, sizeof hex, "%x", NameHash("absent"));
            return std::string(hex);
        }() + "\n");
    ASSERT_TRUE(dynamic_cast<Texture*>(obj.get()));
    EXPECT_STREQ(obj->Name(), "tex");
    EXPECT_EQ(static_cast<Texture*>(obj.get())->GetMap(), nullptr);
}

TEST(RendererPicture, AdditiveBlendingUnderAGsRegister) {
    std::unique_ptr<TexRes> map;
    std::unique_ptr<RenderNode> node;
    Picture(
        [&](Renderer& r) {
            map = QuadrantMap();
            node = std::make_unique<RenderNode>("n");
            node->AddSetting(new GsRegister(GsRegister::kAlpha1, 0x48));
            node->Add(new DrawFn([&](Renderer* rr) {
                DrawQuad(rr->Packet(), *map);
                // Shifted right by a quadrant: its red lies over the first's green.
                TexturedQuad(rr->Packet(), 320, 144, 576, 336);
            }));
            node->Draw(&r);
            EXPECT_EQ(r.AlphaStack.Top(), Renderer::kDefaultAlpha);
        },
        [&](uint32_t tbp) {
            EXPECT_TRUE(Near(Rgb(tbp, 250, 170), 0x0000FF));
            EXPECT_TRUE(Near(Rgb(tbp, 400, 170), 0x00FFFF));  // red + green
            EXPECT_TRUE(Near(Rgb(tbp, 500, 170), 0x00FF00));
        });
}

// ---- sprites and boxes -------------------------------------------------------

TEST(Sprites, SizesCoordinatesAndIndices) {
    Sprt q("q");
    q.SetSize(10, 20);
    q.SetLoc(5, 6, 0);
    EXPECT_EQ(q.Width(), 10.0f);
    EXPECT_EQ(q.Height(), 20.0f);
    EXPECT_EQ(q.corners[3].x, 15.0f);
    q.SetVertexPos(3, 50, 60);
    q.SetSize(10, 20);  // a rectangle again from corner 0
    EXPECT_EQ(q.corners[3].x, 15.0f);
    EXPECT_EQ(q.corners[3].y, 26.0f);
    // Indices outside the corners change nothing.
    for (int i : {-1, 4, 1000000}) EXPECT_FALSE(q.SetVertexPos(i, 1, 1));
    Box b;
    EXPECT_EQ(b.borderWidth, 0.0f);  // a stream-made box has no border
    for (int i : {-1, 8, 1000000}) EXPECT_FALSE(b.SetVertexPos(i, 1, 1));
    Box c("c", 0, 0, 100, 50, 4, Vector(0, 0, 1, 1), Vector(1, 0, 0, 1));
    EXPECT_EQ(c.corners[5].x, 96.0f);
    EXPECT_EQ(c.corners[5].y, 46.0f);
    c.FillColor(2, Vector(0, 1, 0, 1));
    EXPECT_EQ(c.fills[2].y, 1.0f);
    EXPECT_EQ(c.fills[1].y, 0.0f);
    c.StrokeColor(uint32_t(-1), Vector(0, 1, 0, 1));
    for (const Vector& v : c.strokes) EXPECT_EQ(v.y, 1.0f);
    // Stream records of both: tag only, everything at the origin.
    for (auto [name, tag] : {std::pair{"Sprt", kTagSprt}, {"Box", kTagBox}}) {
        EXPECT_EQ(NameHash(name), tag);
        MemStream none(nullptr, 0);
        std::unique_ptr<SchemeObj> o(CreateSceneObject(&none, tag));
        ASSERT_TRUE(o);
        EXPECT_STREQ(o->ClassName(), name);
    }
}

TEST(RendererPicture, ScriptSpriteAndBox) {
    std::unique_ptr<TexRes> map;
    Sprite* sprite = nullptr;
    Box* box = nullptr;
    Picture(
        [&](Renderer& r) {
            // A 100 x 60 map: red on the left, green on the right.
            std::vector<uint32_t> px(100 * 60);
            for (size_t i = 0; i < px.size(); ++i) px[i] = i % 100 < 50 ? Colours::kRed : Colours::kGreen;
            mkres::Bytes tga;
            std::string error;
            ASSERT_TRUE(mkres::Tga(mkres::TgaKind::kTrue32, 100, 60, px, &tga, &error));
            mkres::Writer w;
            w.Map("pic", 0, tga);
            w.End();
            MemStream s(w.Out().data(), uint32_t(w.Out().size()));
            {
                StdoutCapture quiet;
                ASSERT_EQ(ResMan::Instance()->Read(&s), 1);
            }
            Sprite::RegisterClass(Scripts::Context());
            Box::RegisterClass(Scripts::Context());
            Scripts::Run(
                "(define s (eval '(new \"pic\" \"s\") sprite%)) (eval '(setloc 200 100) s)"
                "(define b (eval '(new 300 250 400 350 4 0 0 1 1 1 0 0 1) box%))");
            EXPECT_EQ(Scripts::Run("(write (eval '(width) s)) (write (eval '(height) s))"), "10060");
            Scripts::Run("(define nomap (eval '(new \"absent\") sprite%))");
            EXPECT_EQ(Scripts::Run("(write (eval '(width) nomap))"), "0");
            sprite = dynamic_cast<Sprite*>(Scripts::Object("s"));
            box = dynamic_cast<Box*>(Scripts::Object("b"));
            ASSERT_TRUE(sprite && box);
            const Vector& st = sprite->GetSprt()->st[3];
            EXPECT_EQ(st.x, 100.0f / 128);
            EXPECT_EQ(st.y, 60.0f / 64);
            sprite->Draw(&r);
            box->Draw(&r);
        },
        [&](uint32_t tbp) {
            // The sprite over x 200-299, y 93-148 (100 and 160 times 448/480).
            EXPECT_TRUE(Near(Rgb(tbp, 210, 100), 0x0000FF));
            EXPECT_TRUE(Near(Rgb(tbp, 290, 140), 0x00FF00));
            EXPECT_EQ(Rgb(tbp, 305, 120), 0u);
            EXPECT_EQ(Rgb(tbp, 195, 120), 0u);
            // The box: a red ring 4 wide around blue, x 300-399, y 233-326
            // (untextured colour 1.0 is GS intensity 128).
            EXPECT_TRUE(Near(Rgb(tbp, 301, 280), 0x000080));
            EXPECT_TRUE(Near(Rgb(tbp, 398, 280), 0x000080));
            EXPECT_TRUE(Near(Rgb(tbp, 350, 234), 0x000080));
            EXPECT_TRUE(Near(Rgb(tbp, 350, 280), 0x800000));
            EXPECT_TRUE(Near(Rgb(tbp, 306, 280), 0x800000));
            EXPECT_EQ(Rgb(tbp, 350, 330), 0u);
        });
}

TEST(RendererPicture, SeededKeyframedNodeMovesItsQuad) {
    // A seed: a render node with a texture on a checker map and a keyframed
    // transform from (0, 0, 0) at time 0 to (100, 0, 0) at time 2, holding a
    // quad over design x 80-120, y 220-260.
    std::vector<mkres::FragmentVertex> quad = {{80, 220, 0, 0, 0, 1, 1, 1},  {120, 220, 0, 1, 0, 1, 1, 1},
                                               {80, 260, 0, 0, 1, 1, 1, 1},  {120, 220, 0, 1, 0, 1, 1, 1},
                                               {120, 260, 0, 1, 1, 1, 1, 1}, {80, 260, 0, 0, 1, 1, 1, 1}};
    mkres::Bytes node =
        mkres::RenderNodeRecord("n", {mkres::FragmentRecord("quad", quad)},
                                {mkres::SceneRecord("Texture", "tex", "checker"),
                                 mkres::PRSTransformRecord("move", 2, 0, 0, {{0, 0, 0, 0}, {2, 100, 0, 0}})});
    std::vector<uint32_t> px(16 * 16);
    for (uint32_t i = 0; i < px.size(); ++i)
        px[i] = ((i % 16) / 4 + i / 64) % 2 ? Colours::kWhite : Colours::kGreen;
    mkres::Bytes tga;
    std::string error;
    ASSERT_TRUE(mkres::Tga(mkres::TgaKind::kTrue32, 16, 16, px, &tga, &error));
    mkres::Writer w;
    w.Map("checker", 0, tga);
    w.Seed("scene", node);
    w.End();
    // Ticks at rate 0.5: clock 1 puts the quad 50 along, clock 2 at 100,
    // the next tick restarts the loop.
    struct Case {
        int ticks;
        int centre;
    } cases[] = {{2, 150}, {4, 200}, {5, 100}};
    for (const Case& c : cases) {
        std::unique_ptr<SchemeObj> grown;
        Picture(
            [&](Renderer& r) {
                MemStream s(w.Out().data(), uint32_t(w.Out().size()));
                {
                    StdoutCapture quiet;
                    ASSERT_EQ(ResMan::Instance()->Read(&s), 2);
                }
                grown.reset(ResMan::Instance()->GetSeed("scene")->Grow());
                auto* n = dynamic_cast<RenderNode*>(grown.get());
                ASSERT_TRUE(n);
                ASSERT_EQ(n->SettingCount(), 2);
                n->GetSettingAt(1)->SetFlag(SchemeObj::FLAG_ACTIVE);
                n->GetSettingAt(0)->SetFlag(SchemeObj::FLAG_ACTIVE);
                for (int i = 0; i < c.ticks; ++i) n->Tick();
                n->Draw(&r);
            },
            [&](uint32_t tbp) {
                // y 205-242 on screen (220 and 260 times 448/480).
                EXPECT_NE(Rgb(tbp, c.centre, 224), 0u) << c.ticks;
                EXPECT_NE(Rgb(tbp, c.centre - 18, 224), 0u) << c.ticks;
                EXPECT_NE(Rgb(tbp, c.centre + 18, 224), 0u) << c.ticks;
                EXPECT_EQ(Rgb(tbp, c.centre - 22, 224), 0u) << c.ticks;
                EXPECT_EQ(Rgb(tbp, c.centre + 22, 224), 0u) << c.ticks;
            });
    }
}

}  // namespace

}  // namespace render_scene_test
