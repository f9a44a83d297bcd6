// Ruvo's resources on banks that mkbank writes: the RIFF parser and its
// handlers, the resource base, the resource manager and the engine that
// owns it.
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Common/SndEngine.h"
#include "Common/SndFile.h"
#include "Common/SndResource.h"
#include "Common/SndResourceInternal.h"
#include "Common/SndSequencer.h"
#include "Common/SndBuffer.h"
#include "Ps2/SndDriverPS2.h"
#include "mkbank.h"
#include "ps2/addr.h"

namespace ruvo_resource_test {
namespace {

using namespace Ruvo;
using mkbank::Bytes;
using mkbank::Chunk;
using mkbank::Form;

// ---- a resource kind for the tests: it records what its handlers saw

struct Seen {
    // The name the handler was made with, not the chunk's id: two handlers share "twic" and are
    // told apart by this.
    std::string id;
    uint32_t size;
    uint32_t at;  // file position (an address) of the data
};

struct Copied {
    uint32_t a, b;
};

// A resource that builds a parser on each load and keeps what its handlers did with the bank. It
// is pooled, so TestRes::_pool.InUse() counts the living objects and shows a leak.
class TestRes : public TSndResource<ISndResource> {
public:
    TestRes() : TSndResource(&IID_ISndPrivateDataBank) {}
    RUVO_POOLED_CLASS
    static CSndPool<TestRes, CSndResource> _pool;

    // The handlers and the parser are locals that live as long as the parse; what has to outlast
    // it is written to members. A nested "tres" list goes through RiffLoader, which makes another
    // TestRes and so enters this method again.
    int Load(ISndFile* file, _RIFFHEADER& header) override {
        struct Record : Riff::Chunk {
            TestRes* r;
            const char* id;
            Record(TestRes* r, const char* id) : r(r), id(id) {}
            void Parse(ISndFile* f, _RIFFHEADER& h) override {
                r->seen.push_back({id, h.size, f->ftell()});
                f->fseek(int(h.size), 1);
            }
        } odd(this, "odd "), next(this, "next"), deep(this, "deep"), first(this, "first"), last(this, "last");
        Riff::ChunkCopy<Copied> copy(&copied);
        // Unlike ChunkCopy, the reference handlers store pointers into the bank image, so refData
        // and listData are good for as long as that image is.
        Riff::ChunkReference<uint8_t*> ref(&refData, &refSize, &refHeader);
        Riff::ListsReference<uint8_t*> listRef(&listData, &listSize, &listHeader);
        Riff::ChunkFunction<CSndResource> name(this, &CSndResource::SetName);
        Riff::ChunkFunction<CSndResource> guid(this, &CSndResource::SetIdentifier);
        Riff::RiffLoader<Riff::Lists> nested(this);
        Riff::Parser p;
        p.Add(FourCC("odd "), &odd);
        p.Add(FourCC("next"), &next);
        p.Add(FourCC("deep"), &deep);
        p.Add(FourCC("twic"), &first);
        p.Add(FourCC("twic"), &last);
        p.Add(FourCC("copy"), &copy);
        p.Add(FourCC("refr"), &ref);
        p.Add(FourCC("refl"), &listRef);
        p.Add(FourCC("name"), &name);
        p.Add(FourCC("guid"), &guid);
        p.Add(FourCC("tres"), &nested);
        loaded = p.Parse(file, header);
        return loaded;
    }
    void AddDependancy(ISndResource* r) override { dependencies.push_back(r); }

    std::vector<Seen> seen;
    // A filled start value makes untouched bytes visible: a short chunk must leave zeros here, not
    // EE.
    Copied copied{0xEEEEEEEE, 0xEEEEEEEE};
    uint8_t *refData = nullptr, *refHeader = nullptr, *listData = nullptr, *listHeader = nullptr;
    uint32_t refSize = 0, listSize = 0;
    std::vector<ISndResource*> dependencies;
    int loaded = 0;
    const uint8_t* Identifier() const { return identifier; }
};
// Defined ahead of the two kinds below, as statics of one file are set up in order and the kinds'
// factories allocate from it.
CSndPool<TestRes, CSndResource> TestRes::_pool("TestRes", 8);

SndResourceKind gBankKind(FourCC("tbnk"), [] { return static_cast<ISndResource*>(new TestRes); });
SndResourceKind gResKind(FourCC("tres"), [] { return static_cast<ISndResource*>(new TestRes); });

// One engine for the suite: it owns the resource manager.
class RuvoResources : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static ISndSystem::_INTERFACE_DESC desc{nullptr, nullptr, 44, 64, 4, 128, {}};
        engine = static_cast<CSndEngine*>(ISndSystem::GetInstance(&desc));
    }
    static void TearDownTestSuite() { engine->Release(); }
    // The suite shares one engine and manager, so registrations are cleared after each test,
    // persistent ones too; otherwise a later test could find an old name or have its own refused
    // as a duplicate.
    void TearDown() override { Manager()->ReleaseAll(true); }
    static CSndRsrcManager* Manager() { return engine->ResourceManager(); }

    // A file over a copy of `bytes` in console memory.
    static MemFileWrapper* File(const Bytes& bytes) {
        // Each image sits behind its own pointer, so it keeps its address when the outer vector
        // grows. None is dropped before the program ends, because resources may hold pointers into
        // them.
        images.push_back(std::make_unique<std::vector<uint8_t>>(bytes));
        return new MemFileWrapper(images.back()->data(), uint32_t(bytes.size()));
    }
    // Loads a bank without registering it, so the caller has the one reference to the outer
    // resource; resources nested in it are registered all the same. A refused bank gives null. The
    // descriptor is static and keeps the last call's values, so it is cleared first.
    static TestRes* LoadFrom(MemFileWrapper* f) {
        static _OBJECTDESC d;
        d = _OBJECTDESC{};
        d.flags = _OBJECTDESC::eFile | _OBJECTDESC::eNoRegister;
        d.file = f;
        auto* r = static_cast<TestRes*>(Manager()->Load(&d));
        f->Release();
        return r;
    }
    // Makes a resource with one reference, not yet registered. The user value counts if the extra
    // flags include eUserValue, and the name must fit the descriptor's field with its closing
    // zero.
    static TestRes* Named(const char* name, uint32_t extra = 0, uint32_t user = 0) {
        auto* r = static_cast<TestRes*>(Manager()->CreateObject(FourCC("tres")));
        static _OBJECTDESC d;
        d = _OBJECTDESC{};
        d.flags = _OBJECTDESC::eName | extra;
        std::strcpy(d.name, name);
        d.userValue = user;
        r->SetDescriptor(&d);
        return r;
    }

    static CSndEngine* engine;
    static std::vector<std::unique_ptr<std::vector<uint8_t>>> images;
};
CSndEngine* RuvoResources::engine = nullptr;
std::vector<std::unique_ptr<std::vector<uint8_t>>> RuvoResources::images;

mkbank::Element TestBank(std::vector<mkbank::Element> children) {
    return Form("tbnk", std::move(children), "RIFF");
}

// ---- the parser

TEST_F(RuvoResources, OddChunksAreRoundedAndListsAreEnteredOrHandled) {
    Bytes bytes = mkbank::Write(TestBank({
        Chunk("odd ", Bytes{1, 2, 3, 4, 5}),
        Chunk("next", Bytes{9, 9}),
        Form("none", {}),                                            // type only: entered, empty
        Form("xxxx", {Form("yyyy", {Chunk("deep", Bytes(3, 7))})}),  // unregistered lists
        Chunk("twic", {}),
        Chunk("skip", Bytes(11, 0)),
        Form("refl", {Chunk("junk", Bytes(4, 0))}),
        Chunk("refr", Bytes{0xAB, 0xCD, 0xEF}),
    }));
    MemFileWrapper* f = File(bytes);
    const uint32_t base = ToAddr(images.back()->data());
    TestRes* r = LoadFrom(f);
    ASSERT_NE(r, nullptr);
    // Four entries: "skip" has no handler, the empty list adds nothing, and "junk" stays unseen
    // because its list has a handler, which takes the list whole.
    ASSERT_EQ(r->seen.size(), 4u);
    EXPECT_EQ(r->seen[0].id, "odd ");
    // The handler is given the size rounded up to even, so 5 bytes count as 6. The next chunk's
    // data starts those 6 bytes and an 8-byte header further on.
    EXPECT_EQ(r->seen[0].size, 6u);
    EXPECT_EQ(r->seen[1].id, "next");
    EXPECT_EQ(r->seen[1].at, r->seen[0].at + 6 + 8);
    EXPECT_EQ(r->seen[2].id, "deep");
    EXPECT_EQ(r->seen[2].size, 4u);
    EXPECT_EQ(r->seen[3].id, "last");  // the handler added last wins
    EXPECT_EQ(r->refSize, 4u);
    EXPECT_EQ(r->refData[0], 0xAB);
    EXPECT_EQ(r->refHeader, r->refData - 8);
    EXPECT_EQ(std::memcmp(r->refHeader, "refr", 4), 0);
    // The size of a list counts its type: 4 for the type, 8 for the header of "junk" and 4 of data
    // make 16. The data pointer lies past the type, 12 bytes after the start of the header.
    EXPECT_EQ(r->listSize, 16u);
    EXPECT_EQ(std::memcmp(r->listHeader, "LIST", 4), 0);
    EXPECT_EQ(r->listData, r->listHeader + 12);
    EXPECT_GE(ToAddr(r->refData), base);
    EXPECT_EQ(r->Release(), 0);
}

TEST_F(RuvoResources, CopiesAreCutOrZeroFilled) {
    struct Case {
        Bytes data;
        Copied want;
    } cases[] = {
        {{1, 0, 0, 0, 2, 0}, {1, 2}},
        {{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}, {1, 2}},
        {{}, {0, 0}},
    };
    // Copied takes 8 bytes whatever the chunk holds: 6 bytes are completed with zeros, so b is
    // still 2, of 12 the third word is dropped, and an empty chunk clears both. The parser must go
    // on by the chunk's size and not by the bytes copied, or "next" would be missed.
    for (const Case& c : cases) {
        TestRes* r = LoadFrom(File(mkbank::Write(TestBank({Chunk("copy", c.data), Chunk("next", {})}))));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->copied.a, c.want.a);
        EXPECT_EQ(r->copied.b, c.want.b);
        ASSERT_EQ(r->seen.size(), 1u);  // the next element still follows
        EXPECT_EQ(r->seen[0].id, "next");
        r->Release();
    }
}

TEST_F(RuvoResources, NamesAndIdentifiersNeverOverrunTheirFields) {
    struct Case {
        Bytes name, guid;
        std::string want;
        uint8_t guidLast;
    } cases[] = {
        {mkbank::Text("Bang"), Bytes(16, 5), "Bang", 5},
        {Bytes(300, 'a'), Bytes(40, 6), std::string(255, 'a'), 6},  // no zero, and too long
        {Bytes{'a', 'b', 0, 'c', 'd'}, Bytes(3, 7), "ab", 0},
    };
    // The name field takes 255 characters and a zero: 300 letters are cut to 255, and a zero
    // inside ends the name early. The identifier has 16 bytes: of 40 the first 16 are kept, and 3
    // are followed by zeros, so byte 15 reads 0.
    for (const Case& c : cases) {
        TestRes* r = LoadFrom(
            File(mkbank::Write(TestBank({Chunk("name", c.name), Chunk("guid", c.guid), Chunk("next", {})}))));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(std::string(r->Name()), c.want);
        EXPECT_EQ(r->Identifier()[15], c.guidLast);
        EXPECT_EQ(r->Flags() & 6u, 6u);
        ASSERT_EQ(r->seen.size(), 1u);
        r->Release();
    }
}

TEST_F(RuvoResources, NestedFormsBecomeRegisteredDependencies) {
    // Each nested form of a known kind becomes a resource of its own, registered with the manager
    // and passed to the outer one through AddDependancy. The unknown kind is passed over whole,
    // and the form after it still loads.
    Bytes bytes = mkbank::Write(TestBank({
        Form("tres", {Chunk("name", mkbank::Text("Inner"))}),
        Form("DMSG", {Chunk("name", mkbank::Text("Nothing"))}),  // no such kind: skipped
        Form("tres", {Chunk("name", mkbank::Text("Second"))}),
    }));
    TestRes* r = LoadFrom(File(bytes));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->dependencies.size(), 2u);
    auto* inner = static_cast<TestRes*>(r->dependencies[0]);
    EXPECT_STREQ(inner->Name(), "Inner");
    EXPECT_STREQ(static_cast<TestRes*>(r->dependencies[1])->Name(), "Second");
    EXPECT_EQ(inner->RefCount(), 1);  // the manager's registration holds it
    EXPECT_EQ(inner->Flags() & _OBJECTDESC::eFile, unsigned(_OBJECTDESC::eFile));
    _OBJECTDESC d{};
    d.flags = _OBJECTDESC::eName;
    std::strcpy(d.name, "second");
    EXPECT_EQ(Manager()->Find(&d), r->dependencies[1]);
    r->Release();
}

// Corrupt banks: each element must lie inside its parent and the file.
TEST_F(RuvoResources, ABadBankLoadsNothingAndReadsNothingOutside) {
    // "Early" lies ahead of the elements damaged inside the form, so it may be read before the
    // fault is met. Each case therefore also checks that a refused bank leaves no nested resource
    // registered.
    const Bytes good = mkbank::Write(TestBank({
        Form("tres", {Chunk("name", mkbank::Text("Early"))}),
        Chunk("odd ", Bytes(5, 1)),
        Form("xxxx", {Chunk("deep", Bytes(4, 2))}),
    }));
    // Offsets: RIFF 0 (size at 4), the nested LIST at 12 (size at 16), "odd "
    // at 38 (size at 42), the last LIST at 52 (size at 56), "deep" at 64
    // (size at 68), the end at 76.
    struct Case {
        const char* what;
        size_t at;
        // Each value crosses one bound. The last LIST's contents start at 60, so a size of 30
        // would end at 90, past 76, and a size of 2 does not cover the 4-byte type. 0xFFFFFFFF is
        // odd, and rounding it up in 32 bits would wrap to 0.
        uint32_t value;
        size_t cut;  // bytes kept of the image (0: all)
    } cases[] = {
        {"top size beyond the file", 4, 0x7FFFFFF0, 0},
        {"chunk beyond its list", 68, 100, 0},
        {"chunk size near 4 GB", 42, 0xFFFFFFFF, 0},
        {"list shorter than its type", 56, 2, 0},
        {"list beyond the form", 56, 30, 0},
        {"file cut in a header", 0, 0, 66},
    };
    // The table's offsets are fixed numbers; if the bank or mkbank's layout changes, this stops
    // the test before the patches land on other bytes.
    ASSERT_EQ(good.size(), 76u);
    ASSERT_EQ(std::memcmp(good.data() + 64, "deep", 4), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = good;
        if (c.cut) bad.resize(c.cut);
        if (c.at) std::memcpy(bad.data() + c.at, &c.value, 4);
        TestRes* r = LoadFrom(File(bad));
        EXPECT_EQ(r, nullptr);
        _OBJECTDESC d{};
        d.flags = _OBJECTDESC::eName;
        std::strcpy(d.name, "Early");
        EXPECT_EQ(Manager()->Find(&d), nullptr);  // nothing from inside it either
    }
    // Over all cases, a refused load must have freed the outer resource and the nested one.
    EXPECT_EQ(TestRes::_pool.InUse(), 0u);
}

TEST_F(RuvoResources, NestingDeeperThanTheParserGoesIsRefused) {
    // These lists are well formed and refused for their depth alone. The eight further down must
    // still be read, so kMaxDepth cannot be lowered beneath that.
    mkbank::Element e = Chunk("deep", {});
    for (int i = 0; i < Riff::Parser::kMaxDepth + 2; ++i) e = Form("xxxx", {e});
    EXPECT_EQ(LoadFrom(File(mkbank::Write(TestBank({e})))), nullptr);
    mkbank::Element ok = Chunk("deep", {});
    for (int i = 0; i < 8; ++i) ok = Form("xxxx", {ok});
    TestRes* r = LoadFrom(File(mkbank::Write(TestBank({ok}))));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->seen.size(), 1u);
    r->Release();
}

// ---- the resource base

TEST_F(RuvoResources, DescriptorsReportWhatIsAskedAndHeld) {
    // Named adds eName, which makes 0x93. The name and file bits, together 0x12, are reported when
    // asked for, which leaves 0x81. Asking for all still leaves the identifier's bit clear, as
    // none was set.
    TestRes* r = Named("Boom", _OBJECTDESC::ePersistent | _OBJECTDESC::eNoSearch | _OBJECTDESC::eFile);
    _OBJECTDESC d{};
    d.flags = 0;
    r->GetDescriptor(&d);
    EXPECT_EQ(d.flags, 0x81u);  // its own 0x93, nothing asked
    d.flags = _OBJECTDESC::eAll;
    r->GetDescriptor(&d);
    EXPECT_EQ(d.flags & _OBJECTDESC::eIdentifier, 0u);
    EXPECT_STREQ(d.name, "Boom");

    // A file given with 0x010 is held; a null one lets it go.
    auto* f = new MemFileWrapper(nullptr, 0);
    d = _OBJECTDESC{};
    d.flags = _OBJECTDESC::eFile;
    d.file = f;
    r->SetDescriptor(&d);
    // The test's own reference, the resource's and this one make 3. The null file takes the
    // resource's away, so the two releases return 1 and 0.
    EXPECT_EQ(f->AddRef(), 3);
    d.file = nullptr;
    r->SetDescriptor(&d);
    EXPECT_EQ(f->Release(), 1);
    EXPECT_EQ(f->Release(), 0);
    d.flags = _OBJECTDESC::eName;
    d.name[0] = 0;
    r->SetDescriptor(&d);
    EXPECT_STREQ(r->Name(), "");

    EXPECT_EQ(r->GetInterface(IID_ISndPlayer, nullptr), static_cast<ISndResource*>(r));
    uint32_t inUse = TestRes::_pool.InUse();
    EXPECT_EQ(r->Release(), 0);
    EXPECT_EQ(TestRes::_pool.InUse(), inUse - 1);
}

// ---- the manager

TEST_F(RuvoResources, FindByNameUserValueAndIdentifier) {
    // eNoSearch skips the check for duplicates, which lets equal names be registered together. The
    // lookup ignores case and returns boom, registered before BOOM.
    TestRes* boom = Named("Boom", _OBJECTDESC::eNoSearch);
    TestRes* BOOM = Named("BOOM", _OBJECTDESC::eNoSearch);
    TestRes* four = Named("Bang", _OBJECTDESC::eUserValue | _OBJECTDESC::eNoSearch, 4);
    TestRes* plain = Named("Bang", _OBJECTDESC::eNoSearch);
    for (TestRes* r : {boom, BOOM, four, plain}) {
        EXPECT_EQ(Manager()->Register(r), 1);
        r->Release();  // the registration keeps it
    }
    _OBJECTDESC d{};
    d.flags = _OBJECTDESC::eName;
    std::strcpy(d.name, "boom");
    EXPECT_EQ(Manager()->Find(&d), boom);
    // A resource without a user value fits a search for any: asked for 3, the manager passes over
    // four, which holds 4, and returns plain. Asked for 4, it returns the one that holds it.
    d.flags = _OBJECTDESC::eName | _OBJECTDESC::eUserValue;
    std::strcpy(d.name, "bang");
    d.userValue = 3;
    EXPECT_EQ(Manager()->Find(&d), plain);
    d.userValue = 4;
    EXPECT_EQ(Manager()->Find(&d), four);

    // A plain resource named alike is a duplicate.
    TestRes* dup = Named("boom");
    // Refused, so no reference was taken: the count stays 1 and the test still has to release it.
    EXPECT_EQ(Manager()->Register(dup), 0);
    EXPECT_EQ(dup->RefCount(), 1);
    dup->Release();

    // Identifiers match on their first 8 bytes.
    _OBJECTDESC id{};
    id.flags = _OBJECTDESC::eIdentifier | _OBJECTDESC::eNoSearch;
    for (int i = 0; i < 16; ++i) id.identifier[i] = uint8_t(i);
    TestRes* byId = static_cast<TestRes*>(Manager()->CreateObject(FourCC("tres")));
    byId->SetDescriptor(&id);
    Manager()->Register(byId);
    byId->Release();
    id.flags = _OBJECTDESC::eIdentifier;
    // Byte 15 lies outside the 8 compared, so the search still succeeds; the change to byte 0
    // further down makes it fail.
    id.identifier[15] = 99;
    EXPECT_EQ(Manager()->Find(&id), byId);
    ISndResource* got = Manager()->Load(&id);
    EXPECT_EQ(got, byId);
    EXPECT_EQ(byId->RefCount(), 2);
    got->Release();
    id.identifier[0] = 99;
    EXPECT_EQ(Manager()->Load(&id), nullptr);  // never loaded by identifier

    d.flags = _OBJECTDESC::eName | _OBJECTDESC::eFindOnly;
    std::strcpy(d.name, "nowhere");
    EXPECT_EQ(Manager()->Load(&d), nullptr);
    EXPECT_EQ(Manager()->CreateObject(FourCC("RIFF")), nullptr);
}

TEST_F(RuvoResources, LoadingAMemoryBankTwiceAndReleasingAll) {
    Bytes bytes = mkbank::Write(TestBank({Chunk("next", {})}));
    MemFileWrapper* f = File(bytes);
    static _OBJECTDESC d;
    d = _OBJECTDESC{};
    d.flags = _OBJECTDESC::eFile | _OBJECTDESC::eNoSearch;
    d.file = f;
    ISndResource* a = Manager()->Load(&d);
    // The first load moved the file on, so it is rewound; eNoSearch then gives a second resource
    // instead of the first.
    f->fseek(0, 0);
    ISndResource* b = Manager()->Load(&d);
    f->Release();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(static_cast<TestRes*>(a)->RefCount(), 2);  // the caller and the registration

    // One pass leaves the persistent one alone and takes one reference from
    // the others; a resource held three times goes in three full passes.
    TestRes* keep = Named("Keep", _OBJECTDESC::ePersistent);
    Manager()->Register(keep);
    keep->Release();
    Manager()->ReleaseAll(false);
    EXPECT_EQ(keep->RefCount(), 1);
    EXPECT_EQ(static_cast<TestRes*>(a)->RefCount(), 1);
    a->Release();
    b->AddRef();
    EXPECT_EQ(static_cast<TestRes*>(b)->RefCount(), 2);
    // The caller's reference and these two make three. ReleaseAll(true) repeats its passes until
    // nothing is left and takes the callers' references too, so neither keep nor b may be touched
    // afterwards.
    b->AddRef();
    uint32_t inUse = TestRes::_pool.InUse();
    ASSERT_EQ(inUse, 2u);  // keep and b (3 references)
    Manager()->ReleaseAll(true);
    EXPECT_EQ(TestRes::_pool.InUse(), 0u);
}

// ---- the engine

struct Clock : ISndTimer {
    int now = 0;
    int GetTime() const override { return now; }
};

// Its state stays eStopping, which makes Reset wait in vain below. The count is kept but destroys
// nothing, as the voice is a local; the test checks at the end that the engine gave back what it
// took.
struct Voice : CSndVoice {
    int refs = 1;
    std::vector<int> ticks;
    Voice() {
        InitializeListHead(&queueLink);
        InitializeListHead(&sequencerLink);
    }
    void* GetInterface(const IInterface&, void*) override { return nullptr; }
    int AddRef() override { return ++refs; }
    int Release() override { return --refs; }
    void Tick(int dt) override { ticks.push_back(dt); }
    int GetState() const override { return eStopping; }  // never ends
    int Stop(unsigned) override { return 1; }
    int Pause(bool) override { return 1; }
    unsigned GetLayerID() const override { return 1; }
    ISndPlayer* GetPlayer() const override { return nullptr; }
};

// The engine releases an event when it has dispatched it, so Release logs the event's time and the
// log gives the order of dispatch.
struct Event : ISndEventItem {
    std::vector<int64_t>* log;
    uint8_t type = 2;
    Event(int64_t t, std::vector<int64_t>* log) : log(log) { time = t; }
    ISndPlayer* GetPlayer() const override { return nullptr; }
    uint8_t GetType() const override { return type; }
    int Release() override {
        log->push_back(time);
        return 0;
    }
};

// Needs an engine of its own, with a clock moved by hand. That works because the suite above
// releases the shared engine when it ends. GetInstance(nullptr) returns the present engine and
// makes none.
TEST(RuvoEngine, TicksDispatchesAndResets) {
    static Clock clock;
    clock.now = 5000;
    static ISndSystem::_INTERFACE_DESC desc{&clock, nullptr, 44, 64, 0, 128, {}};
    auto* e = static_cast<CSndEngine*>(ISndSystem::GetInstance(&desc));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ISndSystem::GetInstance(nullptr), e);
    // One number is drawn before the generator is seeded by hand with the clock's 5000; the same
    // first number again shows which seed was used.
    unsigned drawn = Util::rand();
    Util::srand(5000);  // the driver seeded it from the clock
    EXPECT_EQ(drawn, Util::rand());

    Voice v;
    e->AddVoiceToSequencerList(&v);
    // The first render has no earlier time to measure from and ticks with 0, not 5000; the next
    // gives the 16 in between.
    e->Render(nullptr);
    clock.now += 16;
    static AudioCamera camera;
    camera.position = {1, 2, 3};
    e->Render(&camera);
    EXPECT_EQ(v.ticks, (std::vector<int>{0, 16}));

    // The camera became the listener; its tick cleared the change flags,
    // and the same position again changes nothing.
    auto* listener = static_cast<CSndDriver3D*>(e->GetInterface(IID_ISndDriver3D, nullptr));
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(listener->GetPosition().z, 3.0f);
    EXPECT_EQ(listener->GetUpwards().y, 1.0f);
    EXPECT_EQ(listener->Changes(), 0u);
    listener->SetPosition({1, 2, 3});
    EXPECT_EQ(listener->Changes(), 0u);
    listener->SetVelocity({0, 0, 1});
    EXPECT_EQ(listener->Changes(), unsigned(CSndDriver3D::eVelocity));

    // Stream budget 0: refused even with 3D budget left.
    ISndBuffer::_INTERFACE_DESC b{ISndBuffer::eStream | ISndBuffer::e3D};
    EXPECT_EQ(e->CreateInterface(IID_ISndBuffer, &b), nullptr);

    // With one voice, index 3 is past the end: the call returns 0, puts the index back to 0 and
    // clears out, which starts non-null so that this shows. The same variables then begin a new
    // round.
    unsigned index = 3;
    ISndInterface* out = reinterpret_cast<ISndInterface*>(&b);
    EXPECT_EQ(e->Enumerate(IID_ISndVoice, &index, &out), 0);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(e->Enumerate(IID_ISndVoice, &index, &out), 1);
    EXPECT_EQ(out, static_cast<ISndInterface*>(&v));
    EXPECT_EQ(e->SelectParameterVariation(5, 5), 5);

    // An event already due dispatches the due ones first.
    std::vector<int64_t> log;
    // The clock stands at 5016, so later is due at 5046, soon at 5026 and past at 5031. At 5041
    // enqueuing past dispatches soon and then past, while later is not yet due.
    Event later(clock.now + 30, &log), soon(clock.now + 10, &log), past(clock.now + 15, &log);
    EXPECT_EQ(e->Enqueue(&later), 1);
    EXPECT_EQ(e->Enqueue(&soon), 1);
    EXPECT_TRUE(log.empty());
    clock.now += 25;
    past.time = clock.now - 10;
    EXPECT_EQ(e->Enqueue(&past), 1);
    EXPECT_EQ(log, (std::vector<int64_t>{soon.time, past.time}));

    // Voices that never finish: nine ticks, then no release.
    auto* held = static_cast<TestRes*>(e->ResourceManager()->CreateObject(FourCC("tres")));
    // Creation and registration each hold a reference, 2 in all. With a voice still in the list,
    // Reset gives up after nine ticks and leaves the registration; with the list empty, the second
    // Reset drops it, leaving 1.
    e->ResourceManager()->Register(held);
    v.ticks.clear();
    e->Reset(true);
    EXPECT_EQ(v.ticks.size(), 9u);
    EXPECT_EQ(held->RefCount(), 2);
    e->RemoveVoiceFromSequencerList(&v);
    e->Reset(true);  // drained: the manager lets go
    EXPECT_EQ(held->RefCount(), 1);
    e->AddVoiceToSequencerList(&v);
    held->Release();
    EXPECT_EQ(e->LastTickTime(), 0);
    e->RemoveVoiceFromSequencerList(&v);
    EXPECT_EQ(v.refs, 1);
    // This is the last reference, so the engine goes away and GetInstance finds none.
    e->Release();
    EXPECT_EQ(ISndSystem::GetInstance(nullptr), nullptr);
}

}  // namespace

}  // namespace ruvo_resource_test
