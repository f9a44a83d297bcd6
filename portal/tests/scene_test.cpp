// The scene engine's base: script classes and method dispatch, scene
// objects, event hooks, byte streams, the resource manager and the text,
// script and data resources, with streams written by mkres.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dataglob.h"
#include "display.h"
#include "eventhandler.h"
#include "gsdraw.h"
#include "gssettings.h"
#include "mkglob.h"
#include "mkres.h"
#include "ps2/gs.h"
#include "ps2/hostfs.h"
#include "ps2/multistream.h"
#include "ps2/sif.h"
#include "ps2/testing.h"
#include "ps2/testing/alloc.h"
#include "ps2/testing/disc.h"
#include "ps2/testing/log.h"
#include "ps2/testing/temp_dir.h"
#include "rendernode.h"
#include "resman.h"
#include "resources.h"
#include "sceneobjects.h"
#include "script_support.h"
#include "soundman.h"
#include "test_support.h"
#include "transforms.h"
#include "stream.h"
#include "util.h"
#include "vram.h"

namespace scene_test {
namespace {

using portaltest::Scripts;
using ps2::testing::StdoutCapture;
using Bytes = std::vector<uint8_t>;

// ---- binding ----------------------------------------------------------------

// A class for the binding's own cases: "get" hands out one fixed object,
// "make" is a class-level maker, "takehandler" wants an "eventhandler%".
struct Probe : SchemeObj {
    explicit Probe(const char* name) : SchemeObj(name) {}
    ~Probe() override { ++destroyed; }
    const char* ClassName() const override { return "Probe"; }
    SchemeClass* GetSchemeClass() const override { return cls; }
    static inline SchemeClass* cls = nullptr;
    static inline int destroyed = 0;
    static inline Probe* fixed = nullptr;
    static void Register(SchemeContext* ctx) {
        if (cls) return;
        EventHandler::RegisterClass(ctx);
        cls = new SchemeClass;
        RegisterSchemeClass(cls, ctx, SchemeObj::Class(), "probe%");
        RegisterSchemeMethod(cls, "get", [](SchemeContext*, ArgSlot* a) { a[0].o = fixed; },
                             ArgDef::MakeObject(cls), {ArgDef::This});
        RegisterSchemeMethod(cls, "make", [](SchemeContext*, ArgSlot* a) { a[0].o = new Probe(a[0].s); },
                             ArgDef::MakeObject(cls), {ArgDef::String});
        RegisterSchemeMethod(cls, "takehandler", [](SchemeContext*, ArgSlot* a) { a[0].s = a[1].o->Name(); },
                             ArgDef::String, {ArgDef::This, ArgDef::MakeObject(EventHandler::Class())});
        RegisterSchemeMethod(
            cls, "nested",
            [](SchemeContext*, ArgSlot* a) { a[0].i = int32_t(SchemeArgTop - SchemeArgStack); }, ArgDef::Int,
            {ArgDef::This});
    }
};

class Binding : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SchemeContext* ctx = Scripts::Context();
        Probe::Register(ctx);
        DiscStream::RegisterClass(ctx);
        h_ = new EventHandler("h");
        probe_ = new Probe("probe");
        Probe::fixed = probe_;
        stream_ = new MemStream(nullptr, 0, "s");
        Scripts::Bind("h", h_);
        Scripts::Bind("probe", probe_);
        Scripts::Bind("s", stream_);
    }
    static void TearDownTestSuite() {
        for (const char* g : {"h", "probe", "s", "a", "b", "kept"}) Scripts::Unbind(g);
        delete h_;
        delete probe_;
        delete stream_;
    }
    static inline EventHandler* h_;
    static inline Probe* probe_;
    static inline MemStream* stream_;
};

TEST_F(Binding, ArgumentConversionAndEveryErrorForm) {
    h_->ClearFlag(SchemeObj::FLAG_ACTIVE);
    // The mask as a 64-bit value, the truth defaulting to 1.
    EXPECT_EQ(Scripts::Run("(eval '(setflag 256) h)"), "");
    EXPECT_EQ(h_->Flags() & 0x100, 0x100u);
    const uint32_t before = h_->Flags();

    struct Case {
        const char* script;
        const char* printed;
    };
    const Case cases[] = {
        // #f is no number for a truth value: nothing changes, the call yields #f.
        {"(write (eval '(setflag 256 #f) h))",
         "[schemeobj%::setflag] Error: Wrong arg type at arg 2 working with EventHandler 'h'.\n#f"},
        // A member method reached through a class frame has no receiver.
        {"(eval '(rename \"x\") eventhandler%)",
         "[schemeobj%::rename] Error: Could't find 'this' at arg 0 working with unknown object.\n"},
        // One argument too many: the index of the last definition.
        {"(eval '(getflag 1 2) h)",
         "[schemeobj%::getflag] Error: Too many args at arg 1 working with EventHandler 'h'.\n"},
        {"(eval '(rename) h)",
         "[schemeobj%::rename] Error: Not enough args at arg 1 working with EventHandler 'h'.\n"},
        // A class frame binds no "fop" of its own; a number is no object.
        {"(eval '(takehandler eventhandler%) probe)",
         "[probe%::takehandler] Error: Bad Object at arg 1 working with Probe 'probe'.\n"},
        {"(eval '(takehandler 5) probe)",
         "[probe%::takehandler] Error: Wrong arg type at arg 1 working with Probe 'probe'.\n"},
        {"(eval '(takehandler '()) probe)",
         "[probe%::takehandler] Error: Wrong arg type at arg 1 working with Probe 'probe'.\n"},
        // A stream where an event handler is required: both lines.
        {"(eval '(takehandler s) probe)",
         "[probe%::takehandler] Error: Wrong class of object at arg 1 working with Probe 'probe'.\n"
         "  Can't convert s from schemeobj% to eventhandler%.\n"},
        // The receiver itself of the wrong class.
        {"(eval (cons (eval 'hooktick eventhandler%) '(\"1\")) s)",
         "[eventhandler%::hooktick] Error: Wrong class of object at arg 0 working with MemStream 's'.\n"
         "  Can't convert s from schemeobj% to eventhandler%.\n"},
        {"(write (eval '(takehandler h) probe))", "\"h\""},
        {"(write (eval '(getflag 256) h))", "#t"},
        {"(write (eval '(classname) h))", "\"EventHandler\""},
        {"(write (eval '(toggleflag 258) h))", "#f"},
        {"(write (eval '(toggleflag 258) h))", "#t"},
    };
    for (const Case& c : cases) EXPECT_EQ(Scripts::Run(c.script), c.printed) << c.script;
    EXPECT_EQ(h_->Flags(), before);  // the toggles put 0x102 back
    // Every call put the argument stack back.
    EXPECT_EQ(SchemeArgTop, SchemeArgStack);
    EXPECT_EQ(Scripts::Int("(eval '(nested) probe)"), 1);
}

TEST_F(Binding, ObjectsReturnedToScriptsAndTheirReferences) {
    // The same object twice: two frames, each counting one reference.
    EXPECT_EQ(Scripts::Run("(define a (eval '(get) probe)) (define b (eval '(get) probe)) (write (eq? a b))"),
              "#f");
    EXPECT_EQ(probe_->GetRefCount(), 2);
    EXPECT_TRUE(probe_->GetFlag(SchemeObj::FLAG_UNOWNED));  // a member method does not hand it over
    EXPECT_EQ(Scripts::Run("(write (eval '(name) a))"), "\"probe\"");
    Scripts::Unbind("a");
    Scripts::Unbind("b");
    EXPECT_EQ(probe_->GetRefCount(), 0);
    EXPECT_EQ(Probe::destroyed, 0);  // unowned: no release destroys it

    // A made object nothing refers to dies with its frame; one a global
    // holds lives on.
    Scripts::Run("(eval '(make \"tmp\") probe%) (define kept (eval '(make \"kept\") probe%))");
    Scripts::Run("(gc)");
    EXPECT_EQ(Probe::destroyed, 1);
    EXPECT_EQ(Scripts::Run("(write (eval '(name) kept))"), "\"kept\"");
    Scripts::Unbind("kept");
    EXPECT_EQ(Probe::destroyed, 2);
}

// Calls nested deeper than the argument stack holds are refused, not run
// past its end.
TEST_F(Binding, NestingBeyondTheArgumentStackIsRefused) {
    SchemeContext* ctx = Scripts::Context();
    ArgSlot* saved = SchemeArgTop;
    SchemeArgTop = SchemeArgStack + kSchemeArgSlots - 1;  // as deep inside nested calls
    EXPECT_EQ(Scripts::Run("(write (eval '(getflag 256) h))"),
              "[schemeobj%::getflag] Error: Argument stack full at arg 0 working with unknown object.\n#f");
    EXPECT_EQ(SchemeArgTop, SchemeArgStack + kSchemeArgSlots - 1);
    SchemeArgTop = saved;
    (void)ctx;
}

TEST(SchemeObject, NamesFlagsAndReferences) {
    SchemeObj a(nullptr), b(nullptr);
    EXPECT_EQ(std::string(b.Name()), "Object " + std::to_string(SchemeObj::ObjectCount() - 1));
    EXPECT_EQ(std::string(a.Name()), "Object " + std::to_string(SchemeObj::ObjectCount() - 2));
    SchemeObj longName("abcdefghijklmnopqrstuvwxyz0123");
    EXPECT_EQ(std::string(longName.Name()), "abcdefghijklmnopqrstuvw");
    EXPECT_EQ(longName.NameHashValue(), NameHash("abcdefghijklmnopqrstuvw"));
    EXPECT_EQ(a.Flags(), SchemeObj::FLAG_UNOWNED);

    // Released to 0 and below, an unowned object stays.
    SchemeObj::ReleaseAndDestroy(&a);
    SchemeObj::ReleaseAndDestroy(&a);
    EXPECT_EQ(a.GetRefCount(), -2);

    // A managed object dies with the release of its last reference.
    struct Counted : SchemeObj {
        explicit Counted(int* n) : SchemeObj("c"), n_(n) {}
        ~Counted() override { ++*n_; }
        int* n_;
    };
    int gone = 0;
    auto* c = new Counted(&gone);
    c->Adopt();
    c->Adopt();
    SchemeObj::ReleaseAndDestroy(c);
    EXPECT_EQ(gone, 0);
    SchemeObj::ReleaseAndDestroy(c);
    EXPECT_EQ(gone, 1);
}

TEST(SchemeObject, StoredNames) {
    struct Case {
        Bytes data;
        const char* name;
        uint32_t consumed;
    };
    auto bytes = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    const Case cases[] = {
        {bytes(std::string("h\0rest", 6)), "h", 2},
        // 24 bytes without a NUL: all consumed, 23 kept.
        {bytes("abcdefghijklmnopqrstuvwxyz"), "abcdefghijklmnopqrstuvw", 24},
        // The stream ends inside the name: what came is the name.
        {bytes("hal"), "hal", 3},
        {{}, "", 0},
    };
    for (const Case& c : cases) {
        MemStream s(c.data.data(), uint32_t(c.data.size()));
        EventHandler e(static_cast<Stream*>(&s));
        EXPECT_STREQ(e.Name(), c.name);
        EXPECT_EQ(e.NameHashValue(), NameHash(c.name));
        EXPECT_TRUE(e.GetFlag(SchemeObj::FLAG_ACTIVE | SchemeObj::FLAG_UNOWNED));
        uint8_t rest[32];
        EXPECT_EQ(s.Read(rest, sizeof rest), c.data.size() - c.consumed) << c.name;
    }
}

// ---- hooks ------------------------------------------------------------------

struct CountedAction : Action {
    explicit CountedAction(int* fired, int* gone) : fired_(fired), gone_(gone) {}
    ~CountedAction() override { ++*gone_; }
    void Fire() override { ++*fired_; }
    int* fired_;
    int* gone_;
};

TEST_F(Binding, HooksFromScriptsAndNativeActions) {
    int fired = 0, gone = 0;
    h_->HookAction(Hook::tick, new CountedAction(&fired, &gone));
    h_->Tick();
    EXPECT_EQ(fired, 1);

    // Set twice: one action, the second text; the earlier ones destroyed.
    Scripts::Run("(eval '(hooktick \"(display 1)\") h) (eval '(hooktick \"(display 2)\") h)");
    EXPECT_EQ(gone, 1);
    ASSERT_EQ(h_->Hooks(Hook::tick).items.size(), 1u);
    char out[64] = {};
    scheme::set_output_string(Scripts::Context(), out, out + sizeof out - 1);
    h_->Tick();
    EXPECT_STREQ(out, "2");

    // A non-zero flag leaves the hook as it was.
    Scripts::Run("(eval '(hooktick \"(display 9)\" 1) h)");
    memset(out, 0, sizeof out);
    scheme::set_output_string(Scripts::Context(), out, out + sizeof out - 1);
    h_->Tick();
    EXPECT_STREQ(out, "2");
    CountedAction* kept = new CountedAction(&fired, &gone);
    h_->HookAction(Hook::tick, kept, 1);
    EXPECT_EQ(gone, 1);
    delete kept;
    EXPECT_EQ(gone, 2);
    {
        EventHandler owner("owner");
        owner.HookAction(Hook::up, new CountedAction(&fired, &gone));
    }
    EXPECT_EQ(gone, 3);  // the handler's lists own their actions

    // An empty text evaluates nothing; a plain action does nothing.
    Scripts::Run("(eval '(hookselect \"\") h)");
    h_->Select();
    Action().Fire();

    // An inactive handler still fires on a direct call; an action may set
    // its own hook again while it runs.
    h_->ClearFlag(SchemeObj::FLAG_ACTIVE);
    Scripts::Run("(eval '(hookx \"(eval '(hookx \\\"(display 'second)\\\") h) (display 'first)\") h)");
    memset(out, 0, sizeof out);
    scheme::set_output_string(Scripts::Context(), out, out + sizeof out - 1);
    h_->X();
    h_->X();
    // The replaced text finishes its own evaluation; the next event runs the new one.
    EXPECT_STREQ(out, "firstsecond");
    h_->SetFlag(SchemeObj::FLAG_ACTIVE);

    // The hook operations in table order reach their lists.
    static const char* const kMethods[kHookCount] = {
        "hooktick", "hookfinishdraw", "hookgotfocus", "hooklostfocus", "hooktimeout", "hookactivity",
        "hookx",    "hooktriangle",   "hooksquare",   "hookcircle",    "hookleft",    "hookright",
        "hookup",   "hookdown",       "hookl1",       "hookl2",        "hookl3",      "hookr1",
        "hookr2",   "hookr3",         "hookstart",    "hookselect"};
    std::string script, want;
    for (int i = 0; i < kHookCount; ++i) {
        script += std::string("(eval '(") + kMethods[i] + " \"(display " + std::to_string(i) +
                  ") (display '.)\") h)";
        want += std::to_string(i) + ".";
    }
    Scripts::Run(script);
    memset(out, 0, sizeof out);
    scheme::set_output_string(Scripts::Context(), out, out + sizeof out - 1);
    for (int i = 0; i < kHookCount; ++i) h_->CallHook(Hook(i));
    EXPECT_EQ(std::string(out), want);
    for (int i = 0; i < kHookCount; ++i) EventHandler::ClearHook(h_->Hooks(Hook(i)));
}

// ---- streams ----------------------------------------------------------------

TEST(MemStreamTest, DeliversUpToItsEnd) {
    const uint8_t data[4] = {1, 2, 3, 4};
    MemStream s(data, 4);
    uint8_t out[8] = {};
    EXPECT_EQ(s.Read(out, 0), 0u);
    EXPECT_EQ(s.Read(out, 8), 4u);
    EXPECT_EQ(std::memcmp(out, data, 4), 0);
    EXPECT_EQ(s.Read(out, 8), 0u);

    // The reader: a short read fails once and every later read fails.
    MemStream t(data, 4);
    StreamReader in(&t);
    uint16_t v16 = 0;
    uint32_t v32 = 0;
    EXPECT_TRUE(in.U16(&v16));
    EXPECT_EQ(v16, 0x0201);
    EXPECT_FALSE(in.U32(&v32));
    EXPECT_EQ(in.Got(), 2u);
    EXPECT_FALSE(in.U8(out));
    EXPECT_TRUE(in.Failed());
}

TEST(StreamPort, AScriptReadFromAStreamEvaluates) {
    SchemeContext* ctx = Scripts::Context();
    // The last atom ends at the end of the data: the end of input closes it,
    // nothing after the data is read.
    const std::string text = "(define sp-x 41) (define sp-y (+ sp-x 1)) (define sp-z 'tail) sp-x";
    MemStream s(text.data(), uint32_t(text.size()), "src");
    SchemeCell* port = scheme::make_stream_port(ctx, &s, scheme::kPortInput);
    scheme::SchemeRoot keep(ctx, &port);
    scheme::env_define(ctx, scheme::global_frame(ctx), scheme::intern_symbol(ctx, "sp"), port);
    EXPECT_EQ(Scripts::Run("(define (sp-run n) (let ((x (read sp))) (if (eof-object? x) n (begin (eval x "
                           "(interaction-environment)) "
                           "(sp-run (+ n 1)))))) (write (cons (sp-run 0) (cons sp-y (cons sp-z (cons "
                           "(eof-object? (read sp)) '())))))"),
              "(4 42 tail #t)");
    scheme::env_define(ctx, scheme::global_frame(ctx), scheme::intern_symbol(ctx, "sp"), scheme::nil(ctx));
}

TEST(StreamPort, LoadingAStreamGoesOnPastAnError) {
    SchemeContext* ctx = Scripts::Context();
    const std::string text = "(define ls-a 1) (car 5) (define ls-b (+ ls-a 1))";
    MemStream s(text.data(), uint32_t(text.size()), "src");
    static char out[1024];
    memset(out, 0, sizeof out);
    scheme::set_output_string(ctx, out, out + sizeof out - 1);
    scheme::load_stream(ctx, &s);
    EXPECT_NE(std::string(out).find("car"), std::string::npos) << out;
    EXPECT_EQ(Scripts::Int("ls-b"), 2);
}

// ---- the archive ---------------------------------------------------------------

Bytes Pattern(size_t n, unsigned seed) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 151 + seed * 13 + (i >> 9)) & 0xFF);
    return v;
}

Bytes ReadHostFile(const std::string& path) {
    std::string s = ps2::testing::ReadFile(path);
    return Bytes(s.begin(), s.end());
}

class Archive : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        disc_ = new ps2::testing::TempDisc("scene");
        disc_->Write("PORTAL/MODULES/IOPRP270.IMG", "i");
        disc_->Write("PORTAL/MODULES/STREAM.IRX", "PS2IRX STREAM\n");
        fixture_ = ReadHostFile(SCENE_FIXTURE);
        items_ = {
            {"first", Pattern(10000, 1)}, {"next", Pattern(3000, 2)},      {"scene_res", fixture_},
            {"base__7_0", Pattern(1, 3)}, {"base__7_1", Pattern(1025, 4)}, {"short__7_0", Pattern(1, 5)},
        };
        // Background pictures: one right, one too narrow, one too tall, one
        // whose rows stop short of what its header claims.
        auto tga = [](uint32_t w, uint32_t h) {
            std::vector<uint32_t> px(size_t(w) * h);
            for (size_t i = 0; i < px.size(); ++i) px[i] = uint32_t(i % w) | uint32_t(i / w) << 8 | 0x330000u;
            Bytes out;
            std::string why;
            EXPECT_TRUE(mkres::Tga(mkres::TgaKind::kTrue24, w, h, px, &out, &why)) << why;
            return out;
        };
        Bytes shortBg = tga(640, 448);
        shortBg.resize(640 * 3 * 10);
        // (Before the last item: a test reads to the archive's end.)
        items_.insert(items_.end() - 1, {{"bg", tga(640, 448)},
                                         {"bg320", tga(320, 448)},
                                         {"bg480", tga(640, 480)},
                                         {"bgshort", shortBg}});
        std::string error;
        menu_ = mkglob::WriteGlob(items_, &error);
        ASSERT_FALSE(menu_.empty()) << error;
        disc_->Write("PORTAL/DATA/MENU.FF", menu_);
        ASSERT_TRUE(disc_->Mount());
        std::filesystem::create_directories(disc_->path() / "HOST");
        ASSERT_TRUE(ps2::SetHostRoot((disc_->path() / "HOST").string()));
    }
    static void TearDownTestSuite() {
        ps2::SetHostRoot("");
        delete disc_;
        disc_ = nullptr;
    }

    // The IOP and the streaming library as the menu sets them up, then the
    // archive mounted.
    static void Boot() {
        ASSERT_NO_FATAL_FAILURE(portaltest::BootStreamIop());
        ASSERT_NO_FATAL_FAILURE(portaltest::StartFastLoad(stack_, sizeof stack_));
        gSoundMan = reinterpret_cast<SoundManager*>(&fakeSoundMan_);
        StdoutCapture quiet;
        DataGlob::Mount("cdrom0:\\PORTAL\\DATA\\MENU.FF;1");
    }
    static void Shutdown() {
        StdoutCapture quiet;
        DataGlob::Unmount();
        gSoundMan = nullptr;
    }
    static void Run(const std::function<void()>& body) {
        ps2::testing::OnEE([&] {
            Boot();
            body();
            Shutdown();
        });
    }

    static inline ps2::testing::TempDisc* disc_ = nullptr;
    static inline std::vector<mkglob::Item> items_;
    static inline Bytes menu_, fixture_;
    alignas(16) static inline uint8_t stack_[64 * 1024];
    static inline int fakeSoundMan_;
};

TEST_F(Archive, BackgroundPictures) {
    // The menu's order: the IOP and its streams first, then the GS set-up,
    // which resets the DMA controller; the archive keeps reading after it.
    Run([] {
        ResetPageTable();
        InitGraphics(640, 448);
        SwapBuffers();
        std::vector<uint8_t> buffer(kBackgroundBytes, 0xAB);
        const std::vector<uint8_t> untouched = buffer;
        struct Case {
            const char* item;
            const char* message;
        };
        const Case refused[] = {
            {"bg320", "Incorrect width 320 for background bg320\n"},
            {"bg480", "Incorrect height 480 for background bg480\n"},
            {"bgshort", "Short background bgshort\n"},
            {"nosuch", "Missing background nosuch\n"},
        };
        for (const Case& c : refused) {
            SCOPED_TRACE(c.item);
            StdoutCapture out;
            LoadBackgroundImage(c.item, buffer.data());
            EXPECT_TRUE(out.Has(c.message)) << out.Text();
            EXPECT_EQ(buffer, untouched);
        }
        {
            StdoutCapture quiet;
            LoadBackgroundImage("bg", buffer.data());
        }
        // The file's last row is the picture's top row: (x, 0) is (x, 0, 0x33).
        EXPECT_EQ(buffer[0], 0);
        EXPECT_EQ(buffer[1], 0);
        EXPECT_EQ(buffer[2], 0x33);
        EXPECT_EQ(buffer[3 * 5], 5);
        EXPECT_EQ(buffer[(640 * 7 + 2) * 3 + 1], 7);
        DrawBackground(buffer.data());
        const auto& mem = ps2::gs::ConsoleGs()->Mem();
        const uint32_t back = GetBackBufferTbp();
        EXPECT_EQ(mem.ReadPixel(ps2::gs::Psm::CT32, back, 10, 9, 0) & 0xFFFFFF, 0x330009u);
        EXPECT_EQ(mem.ReadPixel(ps2::gs::Psm::CT32, back, 10, 100, 300) & 0xFFFFFF, 0x332C64u);
        EXPECT_EQ(mem.ReadPixel(ps2::gs::Psm::CT32, back, 10, 639, 447) & 0xFFFFFF, 0x33BF7Fu);
        // The module's own buffer is made on first use.
        EXPECT_EQ(BackgroundImage(), nullptr);
        {
            StdoutCapture quiet;
            LoadBackgroundImage("bg", nullptr);
        }
        ASSERT_NE(BackgroundImage(), nullptr);
        EXPECT_EQ(std::memcmp(BackgroundImage(), buffer.data(), kBackgroundBytes), 0);
        FreeBackgroundImage();
        EXPECT_EQ(BackgroundImage(), nullptr);
    });
}

TEST_F(Archive, DiscStreamReadsAcrossRefillsIntoTheNextItems) {
    Run([] {
        DiscStream s("first", "ds");
        EXPECT_TRUE(s.Found());
        EXPECT_STREQ(s.Name(), "ds");
        Bytes got(20000);
        EXPECT_EQ(s.Read(got.data(), 0), 0u);
        EXPECT_EQ(s.Read(got.data(), 8000), 8000u);
        // Past the 8 KB block: part old block, part refill.
        EXPECT_EQ(s.Read(got.data() + 8000, 4000), 4000u);
        EXPECT_EQ(Bytes(got.begin(), got.begin() + 10000), items_[0].data);
        // The item's padding, then the next item.
        EXPECT_EQ(s.Read(got.data() + 12000, 3000), 3000u);
        EXPECT_EQ(Bytes(got.begin() + 10000, got.begin() + 10240), Bytes(240, 0));
        EXPECT_EQ(Bytes(got.begin() + 10240, got.begin() + 13240), items_[1].data);

        // A missing item reads nothing, wherever the archive's cursor stands.
        DiscStream missing("nosuch");
        EXPECT_FALSE(missing.Found());
        EXPECT_EQ(missing.Read(got.data(), 100), 0u);
        EXPECT_EQ(missing.Read(got.data(), 100), 0u);

        // At the end of the archive the data run out.
        DiscStream last("short__7_0");
        EXPECT_EQ(last.Read(got.data(), 20000), 2048u);
        EXPECT_EQ(last.Read(got.data(), 10), 0u);
    });
}

// ---- the resource manager ---------------------------------------------------

// Resources that read no body, of whatever code the record has.
struct Plain : Resource {
    explicit Plain(uint16_t code) : code_(code) {
        ++made;
        live.insert(this);
    }
    ~Plain() override {
        ++destroyed;
        live.erase(this);
    }
    uint16_t Type() const override { return code_; }
    uint16_t code_;
    static inline int made = 0, destroyed = 0;
    static inline std::set<Plain*> live;  // made and not yet destroyed
};
Resource* PlainFactory(Stream*, uint16_t code) { return code == 0x108 ? nullptr : new Plain(code); }

struct Table : ::testing::Test {
    void SetUp() override { ResetPageTable(); }
    static int Read(ResMan& rm, const Bytes& b, std::string* printed = nullptr) {
        MemStream s(b.data(), uint32_t(b.size()));
        StdoutCapture log;
        int n = rm.Read(&s);
        if (printed) *printed = log.Text();
        return n;
    }
    static void Rec(mkres::Writer& w, const char* name, const char* group, uint16_t code) {
        w.Raw(NameHash(name), NameHash(group), code, {});
    }
};

TEST_F(Table, RecordsCollisionsAndCodes) {
    StdoutCapture ctor;
    ResMan rm(PlainFactory, 8);
    // The headings, each before its buffers.
    const std::string& made = ctor.Text();
    const size_t tex = made.find("Allocating texture buffers\n"), mip = made.find("Allocating mip buffers\n"),
                 font = made.find("Allocating font texture & mip buffers\n");
    EXPECT_EQ(tex, 0u);
    EXPECT_LT(tex, mip);
    EXPECT_LT(mip, font);
    EXPECT_NE(font, std::string::npos);
    EXPECT_EQ(rm.TexBuffer().psm, ps2::gs::psm::CT32);
    EXPECT_NE(rm.MipBuffer(6).tbp, kVramFailed);

    mkres::Writer end;
    end.End();
    EXPECT_EQ(Read(rm, end.Out()), 0);
    EXPECT_EQ(rm.CountInGroup(uint32_t(0)), 0);

    mkres::Writer w;
    Rec(w, "a", "g1", 0x100);
    Rec(w, "a", "g2", 0x100);  // another group
    Rec(w, "a", "g1", 0x104);  // another type
    Rec(w, "a", "g1", 0x100);  // the first again
    w.Comment("");
    Rec(w, "b", "g1", 0x101);
    w.End();
    std::string printed;
    const std::set<Plain*> earlier = Plain::live;
    EXPECT_EQ(Read(rm, w.Out(), &printed), 5);
    EXPECT_EQ(printed, "resource manager name collision! (orphaned old resource)\nRM_CommentBlock: {}\n");
    // The resource the collision replaced is dropped from the table but not
    // destroyed (something may still use it): it is the test's to free.
    std::vector<Plain*> orphans;
    for (Plain* p : Plain::live) {
        bool held = earlier.count(p) != 0;
        for (int i = 0; i < 8; ++i) held = held || rm.Entry(i).resource == p;
        if (!held) orphans.push_back(p);
    }
    ASSERT_EQ(orphans.size(), 1u);
    EXPECT_EQ(orphans[0]->Type(), 0x100);
    delete orphans[0];
    Resource* first = rm.Find("a");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(rm.Entry(0).flags & 1, 1);
    EXPECT_EQ(first->Type(), 0x100);
    EXPECT_EQ(rm.FindInGroup("a", "g2"), rm.Entry(1).resource);
    EXPECT_EQ(rm.Find("a", 0x104, RM_End)->Type(), 0x104);
    EXPECT_EQ(rm.Find("b", 0x100, 0x101)->Type(), 0x101);
    EXPECT_EQ(rm.Find("b", 0x100, RM_End), nullptr);
    EXPECT_EQ(rm.Find("b", RM_End, 0x100)->Type(), 0x101);
    EXPECT_EQ(rm.CountInGroup("g1"), 3);
    EXPECT_EQ(rm.NthInGroup("g1", 2)->Type(), 0x101);
    EXPECT_EQ(rm.NthInGroup("g1", 3), nullptr);

    struct Bad {
        Bytes data;
        int result;
        const char* printed;
    };
    mkres::Writer low, high, none;
    low.Raw(0, 0, 0x00FF, {});
    high.Raw(0, 0, 0xF003, {});
    none.Raw(0, 0, 0x108, {});
    const Bad bad[] = {
        {Bytes(w.Out().begin(), w.Out().begin() + 5), -1,
         "Unexpected end of stream, asked for 16 bytes and got 5.\n"},
        {low.Out(), -2, "unknown resource stream control code: 255\n"},
        {high.Out(), -2, "unkown resource stream control code: 61443\n"},
        {none.Out(), -1, "failed to allocate new resource, type = 264\n"},
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(Read(rm, b.data, &printed), b.result) << b.printed;
        EXPECT_EQ(printed, b.printed);
    }

    StdoutCapture dump;
    rm.Dump();
    EXPECT_EQ(dump.Count("ResDump "), 4u);
    EXPECT_TRUE(dump.Has("ResDump 256, " + std::to_string(int(NameHash("a"))) + ", " +
                         std::to_string(int(NameHash("g1"))) + ", 1;\n"));

    EXPECT_EQ(rm.RemoveByName("a", 0x100, 0x101), 2);
    EXPECT_EQ(rm.RemoveByGroup("g1", RM_End, RM_End), 2);
    EXPECT_EQ(rm.CountInGroup("g1"), 0);
    EXPECT_EQ(rm.RemoveAll(), 0);
}

TEST_F(Table, AFullTableKeepsWhatFitsAndDestroysTheRest) {
    ResMan rm(PlainFactory, 512);
    mkres::Writer w;
    for (int i = 0; i < 513; ++i) Rec(w, ("r" + std::to_string(i)).c_str(), "g", 0x105);
    w.End();
    const int destroyedBefore = Plain::destroyed;
    std::string printed;
    EXPECT_EQ(Read(rm, w.Out(), &printed), -1);
    EXPECT_EQ(printed, "resource manager full!");
    EXPECT_EQ(rm.CountInGroup("g"), 512);
    EXPECT_NE(rm.Find("r511"), nullptr);
    EXPECT_EQ(Plain::destroyed, destroyedBefore + 1);  // the 513th had no place
    // Removal leaves holes the next read fills first.
    EXPECT_EQ(rm.RemoveByName("r7", RM_End, RM_End), 1);
    mkres::Writer one;
    Rec(one, "new", "g", 0x105);
    one.End();
    EXPECT_EQ(Read(rm, one.Out()), 1);
    EXPECT_EQ(rm.NthInGroup("g", 7), rm.Find("new"));
}

// Records of a menu stream whose lengths claim far more than the stream
// holds: nothing is allocated beyond the data (the records' own objects are
// smaller than the kilobyte each carries), and the stream is refused where
// it runs out.
TEST_F(Table, LengthsPastTheDataAreRefusedBeforeAllocating) {
    const uint32_t kGigabytes = 0xDC000000u;
    auto le32 = [](uint32_t v) {
        return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Bytes kilobyte(1024, 'k');
    // A 256x256 truecolour map with one row of its texels.
    Bytes tga(18 + 256 * 4, 0);
    tga[2] = 2;
    tga[13] = 1;  // width 256
    tga[15] = 1;  // height 256
    tga[16] = 32;
    struct Case {
        const char* what;
        uint16_t code;
        Bytes body;
    };
    const Case cases[] = {
        {"a text", kResText, cat({le32(kGigabytes), kilobyte})},
        {"a parameter set", kResParamSet, cat({le32(1), le32(kGigabytes), kilobyte})},
        {"a seed", kResSeed, cat({{'(', 'S', 'e', 'e', 'd', ')', 0, 0, 0, 0}, le32(kGigabytes), kilobyte})},
        {"included download data", kResDownload,
         cat({le32(0), le32(0), le32(1), le32(1), le32(kGigabytes), kilobyte})},
        {"a map", kResTexRes, cat({{0, 0}, tga})},
    };
    // The refused map dumps its header, console addresses: on a console.
    ps2::testing::OnEE([&] {
        ResMan rm(ResourceFactory, 16);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            mkres::Writer w;
            w.Raw(NameHash(c.what), 0, c.code, c.body);
            const Bytes& menu = w.Out();  // no end record: the stream runs out
            MemStream s(menu.data(), uint32_t(menu.size()));
            int read = 0;
            size_t largest = 0;
            {
                StdoutCapture quiet;
                ps2::testing::LargestAllocation watch;
                read = rm.Read(&s);
                largest = watch.Bytes();
            }
            EXPECT_EQ(read, -1);
            EXPECT_LE(largest, menu.size());
        }
        rm.RemoveAll();
    });
}

TEST_F(Table, RandomMembersOfAGroup) {
    // The last r with a float product reaching the count picks the last member.
    const int cases[][3] = {
        {0, 3, 0}, {1000000000, 3, 1}, {1073741823, 2, 1}, {2147483647, 3, 2}, {2147483647, 1, 0}};
    for (const auto& c : cases) EXPECT_EQ(ResMan::RandomIndex(c[0], c[1]), c[2]) << c[0] << " of " << c[1];
    ResMan rm(PlainFactory, 4);
    mkres::Writer w;
    Rec(w, "x", "grp", 0x105);
    Rec(w, "y", "grp", 0x105);
    w.End();
    Read(rm, w.Out());
    for (int i = 0; i < 20; ++i) EXPECT_NE(rm.RandomInGroup("grp"), nullptr);
    EXPECT_EQ(rm.RandomInGroup("none"), nullptr);
}

// ---- resources ----------------------------------------------------------------

// A record body alone, as a resource reads it.
template <class R>
R* Make(const mkres::Bytes& record) {
    static mkres::Bytes body;
    body.assign(record.begin() + mkres::kHeaderSize, record.end());
    MemStream s(body.data(), uint32_t(body.size()));
    return new R(&s);
}

TEST(Resources, TextsAndParameterSets) {
    mkres::Writer w;
    w.Text("t", "");
    std::unique_ptr<Text> empty(Make<Text>(w.Out()));
    EXPECT_STREQ(empty->Get(), "");

    // A length the data do not back, up to the one that wraps L + 1.
    for (uint32_t length : {100u, 0xFFFFFFFFu}) {
        Bytes body = {
            uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24), 'a', 'b'};
        MemStream s(body.data(), uint32_t(body.size()));
        Text t(&s);
        EXPECT_STREQ(t.Get(), "ab");
        EXPECT_EQ(t.Length(), 2u);
    }

    // P = 2 in a 9-byte block: a, x, b, yz.
    Bytes ps = {2, 0, 0, 0, 9, 0, 0, 0, 'a', 0, 'x', 0, 'b', 0, 'y', 'z', 0};
    MemStream s(ps.data(), uint32_t(ps.size()));
    ParamSet p(&s);
    EXPECT_STREQ(p.Lookup("b"), "yz");
    EXPECT_STREQ(p.Lookup("A"), "x");  // names compare through the hash
    EXPECT_EQ(p.Lookup("c"), nullptr);
    EXPECT_EQ(p.Count(), 2);

    // Pairs that run past the block, and counts the block cannot hold.
    struct Bad {
        Bytes body;
        const char* first;
    };
    const Bad bad[] = {
        {{2, 0, 0, 0, 5, 0, 0, 0, 'a', 0, 'x', 0, 'b'}, "a"},
        {{0xFF, 0xFF, 0xFF, 0x7F, 4, 0, 0, 0, 'a', 0, 'x', 0}, "a"},
        {{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0}, nullptr},  // the block is cut by the data
        // Counts and sizes far beyond the data make nothing beyond the data.
        {{0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0, 'x', 0}, "a"},
    };
    for (const Bad& b : bad) {
        MemStream m(b.body.data(), uint32_t(b.body.size()));
        StdoutCapture log;
        ParamSet q(&m);
        EXPECT_TRUE(log.Has("ParamSet error: data incomplete within expected size.\n"));
        const ParamSet::Entry* e0 = q.EntryAt(0);
        ASSERT_NE(e0, nullptr);
        EXPECT_STREQ(e0->name, b.first);
        const ParamSet::Entry* e1 = q.EntryAt(1);
        EXPECT_TRUE(!e1 || !e1->name);
    }
}

TEST(Resources, DownloadsAndSeeds) {
    mkres::Writer w;
    w.Download("d", {{"dirname", "DIR"}}, {{"f0", 1, {}}, {"f1", 1025, {}}}, false, 7);
    std::unique_ptr<Download> d;
    {
        StdoutCapture log;
        d.reset(Make<Download>(w.Out()));
        EXPECT_EQ(log.Text(), "Download: dirname = DIR, 2 files, data not included.\n");
    }
    EXPECT_EQ(d->CardSpaceNeeded(), 6);
    EXPECT_EQ(d->Id(), 7);
    EXPECT_FALSE(d->IsLoaded());
    EXPECT_STREQ(d->FileName(1), "f1");
    const Bytes data(1026, 0x5A);
    MemStream files(data.data(), uint32_t(data.size()));
    EXPECT_EQ(d->LoadFromStream(&files), 0);
    EXPECT_TRUE(d->IsLoaded());
    EXPECT_EQ(static_cast<const uint8_t*>(d->FileData(1))[1024], 0x5A);
    EXPECT_EQ(d->Unload(), 0);
    EXPECT_EQ(d->FileData(0), nullptr);

    // A file count and sizes the data do not back end with the data, and
    // included data cut short are no loaded data.
    Bytes cut = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'x'};
    MemStream m(cut.data(), uint32_t(cut.size()));
    std::unique_ptr<Download> bad;
    {
        StdoutCapture quiet;
        bad = std::make_unique<Download>(&m);
    }
    EXPECT_EQ(bad->FileCount(), 1);
    EXPECT_EQ(bad->DirName(), nullptr);
    EXPECT_FALSE(bad->IsLoaded());
    EXPECT_EQ(bad->FileData(0), nullptr);
    EXPECT_EQ(bad->CardSpaceNeeded(), 1 + 2 + 4194304);

    // Seeds: the root's record, a bad magic, an unknown class.
    mkres::Writer s;
    s.Seed("h", mkres::SceneRecord("EventHandler", "h"));
    std::unique_ptr<Seed> seed(Make<Seed>(s.Out()));
    std::unique_ptr<SchemeObj> root(seed->Grow());
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->ClassName(), "EventHandler");
    EXPECT_STREQ(root->Name(), "h");
    std::unique_ptr<SchemeObj> again(seed->Grow());
    EXPECT_NE(again.get(), root.get());

    Bytes notSeed(20, 'x');
    MemStream ns(notSeed.data(), uint32_t(notSeed.size()));
    std::unique_ptr<Seed> badSeed;
    {
        StdoutCapture badLog;
        badSeed = std::make_unique<Seed>(&ns);
        EXPECT_TRUE(badLog.Has("Bad Seed:\n"));
    }
    EXPECT_EQ(badSeed->Grow(), nullptr);
    uint8_t rest[8];
    EXPECT_EQ(ns.Read(rest, 8), 6u);  // the 14-byte header only

    mkres::Writer u;
    u.Seed("u", {1, 2, 3, 4, 'x', 0});
    std::unique_ptr<Seed> unknown(Make<Seed>(u.Out()));
    EXPECT_EQ(unknown->Grow(), nullptr);
    EXPECT_EQ(CreateSceneObject(&ns, 0x12345678), nullptr);
}

TEST(Resources, MkresNodeSeeds) {
    ps2::testing::OnEE([] {
        // A node with settings and a child, each a scene record.
        mkres::Bytes out;
        std::string why;
        ASSERT_TRUE(mkres::Compile(
            "node star star setting=Texture:texture:m setting=Transform:transform child=RenderNode:inner\n",
            "", &out, &why))
            << why;
        std::unique_ptr<Seed> seed(Make<Seed>(out));
        std::unique_ptr<SchemeObj> grown(seed->Grow());
        auto* star = dynamic_cast<RenderNode*>(grown.get());
        ASSERT_TRUE(star);
        EXPECT_STREQ(star->Name(), "star");
        EXPECT_EQ(star->SettingCount(), 2);
        EXPECT_TRUE(dynamic_cast<Texture*>(star->GetSetting("texture")));
        EXPECT_TRUE(dynamic_cast<class Transform*>(star->GetSetting("transform")));
        ASSERT_EQ(star->Count(), 1);
        EXPECT_STREQ(star->GetAt(0)->Name(), "inner");

        // A child taken from an earlier seed: the second record holds it.
        ASSERT_TRUE(mkres::Compile("seed e Element h\nnode n top child=@e\n", "", &out, &why)) << why;
        const size_t second = mkres::kHeaderSize + mkres::kSeedHeaderSize + 6;  // class tag, "h"
        std::unique_ptr<Seed> top(Make<Seed>(mkres::Bytes(out.begin() + long(second), out.end())));
        grown.reset(top->Grow());
        auto* node = dynamic_cast<RenderNode*>(grown.get());
        ASSERT_TRUE(node && node->Count() == 1);
        EXPECT_STREQ(node->GetAt(0)->ClassName(), "Element");
        EXPECT_STREQ(node->GetAt(0)->Name(), "h");

        // Items the tool refuses.
        const struct {
            const char* text;
            const char* error;
        } bad[] = {{"node n o child=@missing\n", "no seed missing"},
                   {"node n o colour=1\n", "expected child="},
                   {"node n o setting=Camera:c\n", "expected CLASS:OBJECTNAME"}};
        for (const auto& b : bad) {
            EXPECT_FALSE(mkres::Compile(b.text, "", &out, &why)) << b.text;
            EXPECT_NE(why.find(b.error), std::string::npos) << why;
        }
    });
}

// The tool-written fixture on the disc: added, evaluated and grown.
TEST_F(Archive, FixtureResourcesFromTheDisc) {
    std::string log;
    Run([&log] {
        ResetPageTable();
        SchemeContext* ctx = Scripts::Context();
        ResMan::RegisterClass(ctx);
        DiscStream::RegisterClass(ctx);
        ResMan* rm = new ResMan(ResourceFactory, 512);
        {
            StdoutCapture capture;
            EXPECT_EQ(rm->Add("scene_res"), 6);
            log = capture.Text();
        }
        Scripts::Bind("resman", rm);
        EXPECT_EQ(Scripts::Run("(eval '(eval \"init\") resman)"), "");
        EXPECT_EQ(Scripts::Run("(eval '(eval \"boot\") resman)"), "booted");
        EXPECT_EQ(Scripts::Int("boot-ran"), 2);
        EXPECT_EQ(Scripts::Run("(eval '(eval \"nosuch\") resman)"), "");

        EXPECT_EQ(Scripts::Run("(define g (eval '(grow \"h_seed\") resman)) (write (eval '(classname) g))"),
                  "\"EventHandler\"");
        EXPECT_EQ(Scripts::Run("(write (eval '(grow \"nosuch\") resman))"), "()");
        {
            StdoutCapture printed;
            Scripts::Run("(eval '(print 0) g)");
            EXPECT_EQ(printed.Text().rfind("EventHandler <h> [0x", 0), 0u) << printed.Text();
        }
        // A grown tree is its caller's to adopt; this one nothing adopts, so
        // once the script lets go of it (its count back to none) the test
        // frees it.
        SchemeObj* grown = Scripts::Object("g");
        ASSERT_NE(grown, nullptr);
        Scripts::Unbind("g");
        EXPECT_EQ(grown->GetRefCount(), 0);
        EXPECT_TRUE(grown->GetFlag(SchemeObj::FLAG_UNOWNED));
        delete grown;

        // "add" reads a stream; any other object reads nothing.
        EXPECT_EQ(Scripts::Int("(eval (cons 'add (cons (eval '(new \"nosuch\") discstream%) '())) resman)"),
                  -1);
        EXPECT_EQ(Scripts::Run("(write (eval '(add resman) resman))"), "-1");

        ParamSet* settings = rm->GetParamSet("settings");
        ASSERT_NE(settings, nullptr);
        EXPECT_STREQ(settings->Lookup("title"), "Demo Disc");
        EXPECT_EQ(rm->GetParamSetInGroup("settings", "other"), nullptr);
        EXPECT_NE(rm->GetParamSetInGroup("settings", "menu"), nullptr);

        Download* inc = rm->GetDownload("dl_inc");
        ASSERT_NE(inc, nullptr);
        EXPECT_TRUE(inc->IsLoaded());
        EXPECT_EQ(std::string(static_cast<const char*>(inc->FileData(1)), inc->FileSize(1)),
                  "save zero data");
        EXPECT_EQ(inc->LoadFromArchive("base"), 0);  // nothing to do

        Download* by7 = rm->GetDownload("dl_7");
        ASSERT_NE(by7, nullptr);
        EXPECT_EQ(by7->CardSpaceNeeded(), 6);
        EXPECT_EQ(by7->LoadFromArchive("base"), 0);
        EXPECT_EQ(Bytes(static_cast<const uint8_t*>(by7->FileData(1)),
                        static_cast<const uint8_t*>(by7->FileData(1)) + 1025),
                  items_[4].data);
        by7->Unload();
        // Items shorter than their files, or missing, load nothing.
        StdoutCapture quiet;
        EXPECT_EQ(by7->LoadFromArchive("short"), -1);
        EXPECT_FALSE(by7->IsLoaded());
        EXPECT_EQ(rm->GetSchemeCode("init")->Type(), kResSchemeCode);
        EXPECT_EQ(rm->GetText("init"), nullptr);

        // The dump as a file on the development station.
        rm->DumpToFile("host0:resdump.txt");

        Scripts::Unbind("resman");
        delete rm;
    });
    const std::string dump = ps2::testing::ReadFile(disc_->path() / "HOST/resdump.txt");
    size_t lines = 0;
    for (size_t at = dump.find("ResDump "); at != std::string::npos; at = dump.find("ResDump ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 6u) << dump;
    EXPECT_NE(dump.find("ResDump 265, " + std::to_string(int(NameHash("init"))) + ", " +
                        std::to_string(int(NameHash("menu"))) + ", 1;\n"),
              std::string::npos)
        << dump;
    EXPECT_EQ(log.rfind("resman ADD scene_res\nRM_CommentBlock: {scene engine fixture}\n", 0), 0u) << log;
    EXPECT_NE(log.find("Download: dirname = BASINC, 2 files, data included.\n"), std::string::npos);
    EXPECT_NE(log.find("Download: dirname = BASLUS-20999, 2 files, data not included.\n"), std::string::npos);
    EXPECT_NE(log.find("added 6 resources from scene_res\n"), std::string::npos);
}

// ---- mkres --------------------------------------------------------------------

TEST(MkRes, DescriptionsListingsAndRefusals) {
    // The tool and the library write the same bytes.
    mkres::Writer w;
    w.SetGroup("menu");
    w.Text("greeting", "hello\nworld");
    w.Comment("note");
    w.End();
    Bytes out;
    std::string listing, error;
    ASSERT_TRUE(mkres::Compile(
        "# a comment line\ngroup menu\ntext greeting \"hello\\nworld\"\ncomment note\n", "", &out, &error))
        << error;
    EXPECT_EQ(out, w.Out());
    ASSERT_TRUE(mkres::List(out, &listing, &error)) << error;
    char want[160];
    snprintf(want, sizeof want,
             "  0 0x0105 text     name 0x%08x group 0x%08x 15 bytes\n  1 0xF001 comment \"note\"\n  2 0xF002 "
             "end\n",
             NameHash("greeting"), NameHash("menu"));
    EXPECT_EQ(listing, want);

    const char* bad[] = {
        "text t",        "frob x", "download d id=x", "seed s Sprite a", "text t @/nonexistent/file",
        "comment \"open"};
    for (const char* line : bad) EXPECT_FALSE(mkres::Compile(line, "", &out, &error)) << line;
    EXPECT_EQ(error.rfind("line 1: ", 0), 0u);
    Bytes cut(w.Out().begin(), w.Out().end() - 3);
    EXPECT_FALSE(mkres::List(cut, &listing, &error));
    mkres::Writer unknown;
    unknown.Raw(1, 2, 0x102, {});
    EXPECT_FALSE(mkres::List(unknown.Out(), &listing, &error));
    EXPECT_EQ(error, "record 0: type 0x0102 has no length the tool knows");
    mkres::Writer emptyMap;
    emptyMap.Raw(1, 2, 0x100, {});
    EXPECT_FALSE(mkres::List(emptyMap.Out(), &listing, &error));
    EXPECT_EQ(error, "record 0: record cut short");
}

TEST(MkRes, TheBuildsFixture) {
    std::string listing, error;
    ASSERT_TRUE(mkres::List(ReadHostFile(SCENE_FIXTURE), &listing, &error)) << error;
    char want[128];
    snprintf(want, sizeof want, "  1 0x0109 scheme   name 0x%08x group 0x%08x", NameHash("init"),
             NameHash("menu"));
    EXPECT_NE(listing.find(want), std::string::npos) << listing;
    EXPECT_EQ(listing.rfind("  0 0xF001 comment \"scene engine fixture\"\n", 0), 0u);
    EXPECT_NE(listing.find("  7 0xF002 end\n"), std::string::npos);
}

}  // namespace

}  // namespace scene_test
