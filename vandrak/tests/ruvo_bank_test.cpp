// Ruvo's bank kinds on banks that mkbank writes: waves, wave streams, data
// banks and containers, reverb and effect resources, and sound definitions.
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/SndEngine.h"
#include "Common/SndPlayer.h"
#include "Common/SndFile.h"
#include "Common/SndResource.h"
#include "Common/SndResourceInternal.h"
#include "Common/SndVoice.h"
#include "kinds.h"
#include "mkbank.h"
#include "ps2/addr.h"
#include "ps2/testing/alloc.h"

namespace ruvo_bank_test {
namespace {

using namespace Ruvo;
using mkbank::Bytes;
using mkbank::Chunk;
using mkbank::Form;

// A file that is not memory-resident: it reads a copy of the bytes by
// position, as a disc file does.
class DiscFile : public ISndFile {
public:
    explicit DiscFile(Bytes b) : bytes(std::move(b)) {}
    // Answers null for every interface, so users of the file get at its bytes through the read
    // calls below and not through a pointer to them.
    void* GetInterface(const IInterface&, void*) override { return nullptr; }
    int AddRef() override { return ++refs; }
    // Gives back the references that remain. At zero the object deletes itself, so the answer is
    // the literal 0 and no member is read after the delete.
    int Release() override {
        if (--refs) return refs;
        delete this;
        return 0;
    }
    unsigned fsize() const override { return unsigned(bytes.size()); }
    unsigned ftell() const override { return position; }
    // Origin 0 counts from the start and 1 from the present position. Any other origin counts back
    // from the end, so the sign is the reverse of the C library's: offset 10 in a file of 100
    // bytes lands on 90. A negative offset with origin 1 moves back, since the unsigned sum wraps
    // round.
    void fseek(int offset, unsigned origin) override {
        position = origin == 0   ? unsigned(offset)
                   : origin == 1 ? position + offset
                                 : unsigned(bytes.size()) - offset;
    }
    // All or nothing: a request that runs past the end copies no byte, leaves the position where
    // it was and answers 0. A full read answers 1 whatever `count` was, which is not the item
    // count the C library gives.
    unsigned fread(void* out, unsigned item, unsigned count) override {
        const unsigned n = item * count;
        if (position + n > bytes.size()) return 0;
        std::memcpy(out, bytes.data() + position, n);
        position += n;
        return 1;
    }
    int GetMethod() const override { return 1; }

    Bytes bytes;
    unsigned position = 0;
    // The creator holds the first reference. A test releases it right after handing the file over,
    // so from then on the file lives just as long as its users hold it.
    int refs = 1;
};

// Time stands still until RuvoBanks::Run moves it, so a test decides exactly which tick an event
// falls in. It is not set back between tests; those that check times note `clock.now` at the start
// and compare differences.
struct Clock : ISndTimer {
    int now = 0;
    int GetTime() const override { return now; }
};

// Tests of a suite share one engine, while resources belong to a single test: Load and MemoryBank
// make them, Run drives the engine by the fake clock, and TearDown drops whatever the manager
// still holds. A test that loads through Load gives back its own reference and leaves the
// manager's to TearDown.
class RuvoBanks : public ::testing::Test {
protected:
    // Runs once for RuvoBanks and once more for RuvoTracks, which inherits it; TearDownTestSuite
    // gives the reference back each time. The description is static, so it and the clock it points
    // to outlive this call.
    static void SetUpTestSuite() {
        static ISndSystem::_INTERFACE_DESC desc{&clock, nullptr, 44, 64, 4, 128, {}};
        engine = static_cast<CSndEngine*>(ISndSystem::GetInstance(&desc));
    }
    static void TearDownTestSuite() { engine->Release(); }
    // The order matters: loaded resources point into the images (a wave's data start is an address
    // in one), so the manager lets go of them before the bytes are freed. This also runs after a
    // failed ASSERT has left a test early with its releases undone.
    void TearDown() override {
        Manager()->ReleaseAll(true);
        for (auto* i : images) delete i;
        images.clear();
    }
    static CSndRsrcManager* Manager() { return engine->ResourceManager(); }

    // Loads the element from a memory image that outlives the test; the
    // caller holds the answer, the manager a registration.
    template <class T = ISndResource>
    static T* Load(const mkbank::Element& e, uint8_t** image = nullptr) {
        Bytes bytes = mkbank::Write(e);
        // Each image is a vector of its own on the heap, so the addresses resources keep into its
        // bytes stay good while `images` grows.
        images.push_back(new std::vector<uint8_t>(bytes));
        if (image) *image = images.back()->data();
        auto* f = new MemFileWrapper(images.back()->data(), uint32_t(bytes.size()));
        _OBJECTDESC d{};
        // eNoRegister is left out, so the manager keeps a reference beside the caller's. The disc
        // file tests set it and hold the one reference themselves.
        d.flags = _OBJECTDESC::eFile | _OBJECTDESC::eNoSearch;
        d.file = f;
        ISndResource* r = Manager()->Load(&d);
        // The wrapper is needed for the load alone; what was loaded goes on using the image, not
        // the file.
        f->Release();
        // Null both when the load failed and when it gave another kind than T, so callers check
        // the answer before using it.
        return dynamic_cast<T*>(r);
    }
    // Borrowed, in order of registration; null past the last one, which is how loops over it end.
    static ISndResource* Registered(unsigned i) { return Manager()->Registered(i); }
    // A data bank over a block of `size` bytes of its own, at `*block`.
    static CSndDataBank* MemoryBank(uint32_t size, uint8_t** block) {
        *block = static_cast<uint8_t*>(ISndMemory::GetManager()->MemAlloc(size, 0));
        // Once SetDescriptor has run the block belongs to the bank, so a test must not free it.
        // The reference from CreateObject is the caller's to release.
        auto* bank = static_cast<CSndDataBank*>(Manager()->CreateObject(FourCC("data")));
        _OBJECTDESC d{};
        d.flags = _OBJECTDESC::eMemory;
        d.memoryData = *block;
        d.memorySize = size;
        bank->SetDescriptor(&d);
        return bank;
    }

    // Engine ticks of `step` milliseconds until the clock has moved `ms`.
    static void Run(int ms, int step = 10) {
        // Whole steps are taken, so a time that is not a multiple of `step` is overrun: Run(15)
        // moves the clock by 20.
        for (int t = 0; t < ms; t += step) {
            // The clock moves before the tick, so the engine sees the new time together with the
            // step that led to it.
            clock.now += step;
            engine->Tick(step);
        }
    }

    static CSndEngine* engine;
    static Clock clock;
    static std::vector<std::vector<uint8_t>*> images;
};
CSndEngine* RuvoBanks::engine = nullptr;
Clock RuvoBanks::clock;
std::vector<std::vector<uint8_t>*> RuvoBanks::images;

// A playable wave at 24000 Hz whose data is a run of 0x11, a value that can be told from zeroed
// memory when a test reads a copy back.
mkbank::WaveSpec Plain(uint32_t dataBytes) {
    mkbank::WaveSpec s;
    s.format = mkbank::WaveFormat(1, 1, 24000, 2, 16);
    s.data = Bytes(dataBytes, 0x11);
    return s;
}

// Where the first chunk `id` of the image begins its data.
uint32_t DataOffset(const Bytes& bytes, const char* id) {
    // The search starts after the form's id, size and type, four bytes each, and moves one byte at
    // a time rather than from chunk to chunk. The id must therefore not turn up by chance in
    // earlier chunk data. The result skips the chunk's id and size: a chunk right after the form
    // header gives 12 + 8 = 20.
    for (size_t i = 12; i + 8 <= bytes.size(); ++i)
        if (std::memcmp(&bytes[i], id, 4) == 0) return uint32_t(i + 8);
    // Zero cannot be mistaken for a found chunk, whose data begins at 20 or later.
    return 0;
}

// ---- waves

TEST_F(RuvoBanks, WaveGettersGiveTheFormsValues) {
    struct Case {
        const char* what;
        mkbank::WaveSpec recipe;
        uint32_t start, length, dataLength, loop0Start, loop0Length;
    };
    // A start of 200 is expected to leave the play length at the full 1000 bytes; it is not cut to
    // the 800 that follow the start.
    auto strm = Plain(1000);
    strm.strm = true;
    strm.playStart = 200;
    auto looped = Plain(1000);
    looped.loops = {{10, 500}};
    std::vector<Case> cases = {
        {"fmt and data", Plain(1000), 0, 1000, 1000, 0, 0},
        {"odd data rounds up", Plain(999), 0, 1000, 1000, 0, 0},
        {"strm 200, 0", strm, 200, 1000, 1000, 0, 0},
        {"one loop", looped, 0, 1000, 1000, 10, 500},
    };
    // The odd case shows the pad byte of a chunk being counted: 999 bytes of data are reported as
    // 1000, both as play length and as data length.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t* image = nullptr;
        auto* w = Load<CSndWave>(mkbank::Wave(c.recipe), &image);
        ASSERT_NE(w, nullptr);
        // Writing the same recipe again gives the layout of the loaded image, so the offset found
        // here can be added to the image's address.
        const Bytes bytes = mkbank::Write(mkbank::Wave(c.recipe));
        // Equal addresses, not just equal bytes: a wave loaded from memory plays straight out of
        // the image and makes no copy.
        EXPECT_EQ(w->GetDataStart(), image + DataOffset(bytes, "data"));
        EXPECT_EQ(w->GetPlayStart(), c.start);
        EXPECT_EQ(w->GetPlayLength(), c.length);
        EXPECT_EQ(w->GetDataLength(), c.dataLength);
        EXPECT_EQ(w->GetLoopStart(0), c.loop0Start);
        EXPECT_EQ(w->GetLoopLength(0), c.loop0Length);
        // No case has a second loop, and asking for one gives zero rather than the first loop
        // again.
        EXPECT_EQ(w->GetLoopStart(1), 0u);
        EXPECT_EQ(w->GetWaveFormat()->nSamplesPerSec, 24000u);
        w->Release();
    }
}

TEST_F(RuvoBanks, AWaveNamesNoLoopOutsideItsSamplerChunk) {
    // The sampler claims 5 loops but holds one record.
    Bytes sampler = mkbank::Sampler({{10, 500}});
    // Byte 16 is the low byte of the sampler's loop count. The records behind it stay as written,
    // and this is the last chunk, so taking loops 1 to 4 at their word would mean reading beyond
    // the image.
    sampler[16] = 5;
    auto* w = Load<CSndWave>(Form("WAVE", {Chunk("data", Bytes(64, 0)), Chunk("wsmp", sampler)}));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->GetLoopStart(0), 10u);
    for (unsigned i = 1; i < 5; ++i) EXPECT_EQ(w->GetLoopStart(i), 0u);
    // A sampler too short for its loop count names none.
    auto* shortOne = Load<CSndWave>(Form("WAVE", {Chunk("wsmp", Bytes{20, 0, 0, 0, 0, 0, 0, 0})}));
    // The chunk's eight bytes end before the loop count at byte 16, although its first word claims
    // a size of 20. The form has no format and no data either, and it still loads.
    ASSERT_NE(shortOne, nullptr);
    EXPECT_EQ(shortOne->GetLoopLength(0), 0u);
    EXPECT_EQ(shortOne->GetDataStart(), nullptr);  // no "data": unplayable
    w->Release();
    shortOne->Release();
}

TEST_F(RuvoBanks, AWaveFromADiscFileKeepsItsOwnCopy) {
    mkbank::WaveSpec recipe = Plain(100);
    recipe.name = "Disc";
    const Bytes bytes = mkbank::Write(mkbank::Wave(recipe));
    auto* file = new DiscFile(bytes);
    _OBJECTDESC d{};
    // Unregistered, so the test's reference is the last one and the Release at the end frees the
    // wave with its copy.
    d.flags = _OBJECTDESC::eFile | _OBJECTDESC::eNoRegister;
    d.file = file;
    auto* w = dynamic_cast<CSndWave*>(Manager()->Load(&d));
    // The file is given up before anything is read from the wave, so the checks below depend on
    // what the wave keeps for itself.
    file->Release();
    ASSERT_NE(w, nullptr);
    // GetInterface answers an untyped pointer; the private resource interface is taken here to be
    // the CSndResource part, which knows the copy's address and size.
    auto* part = static_cast<CSndResource*>(w->GetInterface(IID_ISndPrivateResource, nullptr));
    EXPECT_EQ(part->MemorySize(), bytes.size());  // the form's size plus 8
    EXPECT_STREQ(part->Name(), "Disc");
    auto* copy = static_cast<const uint8_t*>(part->MemoryImage());
    EXPECT_EQ(w->GetDataStart(), copy + DataOffset(bytes, "data"));
    // Byte 99 is the last of the 100, so the copy reached the end of the data.
    EXPECT_EQ(static_cast<uint8_t*>(w->GetDataStart())[99], 0x11);
    EXPECT_EQ(CSndMemFile::_pool.InUse(), 0u);  // the load's memory file is gone
    w->Release();
}

// A disc file's form is copied into memory whole: a form whose size runs
// past the file's bytes is refused before any copy that size is made.
TEST_F(RuvoBanks, AFormLongerThanItsDiscFileIsRefusedBeforeAllocating) {
    const Bytes good = mkbank::Write(mkbank::Wave(Plain(4000)));
    {
        // The file as written loads (and the kinds' pools are made, outside the watch).
        auto* file = new DiscFile(good);
        _OBJECTDESC d{};
        d.flags = _OBJECTDESC::eFile | _OBJECTDESC::eNoRegister;
        d.file = file;
        ISndResource* r = Manager()->Load(&d);
        file->Release();
        ASSERT_NE(r, nullptr);
        r->Release();
    }
    struct Case {
        const char* what;
        uint32_t size;  // the form's size word
    };
    // A form's size word leaves out its own id and size, hence 8 less than the file.
    const uint32_t whole = uint32_t(good.size()) - 8;
    const Case cases[] = {
        {"four bytes past the file", whole + 4},
        {"a gigabyte", 0x40000000u},
        {"at the largest size a form may have", 0x7FFFFFF0u},
    };
    for (const Case& c : cases) {
        Bytes bytes = good;
        // The size word follows the four-byte id. The rest of the file stays valid, so the size
        // alone decides the refusal.
        std::memcpy(&bytes[4], &c.size, 4);
        auto* file = new DiscFile(bytes);
        _OBJECTDESC d{};
        d.flags = _OBJECTDESC::eFile | _OBJECTDESC::eNoRegister;
        d.file = file;
        // Made after the test's own copies of the bytes, so it sees just what Load allocates.
        ps2::testing::LargestAllocation watch;
        ISndResource* r = Manager()->Load(&d);
        EXPECT_EQ(r, nullptr) << c.what;
        // The limit is tight enough for the smallest case: a form of `whole` + 4 takes 8 more
        // bytes with its header, which is 4 more than the file has. An allocation of that size
        // would fail here.
        EXPECT_LE(watch.Bytes(), bytes.size()) << c.what;
        // Reached with a resource only when the test is already failing; the reference is given
        // back so that later cases start clean.
        if (r) r->Release();
        file->Release();
    }
}

// ---- wave streams

TEST_F(RuvoBanks, StreamGettersGiveTheFormsValues) {
    Bytes fmt18 = mkbank::WaveFormat(2, 1, 48000, 16, 4);
    Bytes strm0(8, 0);
    Bytes twoLoops = mkbank::Sampler({{7, 70}, {9, 90}});
    struct Case {
        const char* what;
        std::vector<mkbank::Element> chunks;
        // When set, the play start is the address of the data in the image. That is known only
        // after the load, so the case cannot name it and `start` is ignored.
        bool startIsData;
        uint32_t start, length, loopStart1, loopLength0;
    };
    // Unlike in a wave, a "strm" chunk of zeros overrides the data chunk here: both start and
    // length become 0. A stream also keeps a single loop whatever index is asked for, so with
    // loops {7, 70} and {9, 90}, GetLoopStart(1) answers 7.
    std::vector<Case> cases = {
        {"data", {Chunk("data", Bytes(4000, 1))}, true, 0, 4000, 0, 0},
        {"data then strm 0 0", {Chunk("data", Bytes(4000, 1)), Chunk("strm", strm0)}, false, 0, 0, 0, 0},
        {"no loops", {Chunk("wsmp", mkbank::Sampler({}))}, false, 0, 0, 0, 0},
        {"two loops keep the first", {Chunk("wsmp", twoLoops)}, false, 0, 0, 7, 70},
        {"an 18-byte format", {Chunk("fmt ", fmt18)}, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mkbank::Element form = Form("WAVS", c.chunks);
        uint8_t* image = nullptr;
        auto* s = Load<CSndWaveStream>(form, &image);
        ASSERT_NE(s, nullptr);
        const uint32_t start =
            c.startIsData ? ToAddr(image + DataOffset(mkbank::Write(form), "data")) : c.start;
        EXPECT_EQ(s->GetPlayStart(), start);
        EXPECT_EQ(s->GetPlayLength(), c.length);
        EXPECT_EQ(s->GetLoopStart(1), c.loopStart1);
        EXPECT_EQ(s->GetLoopLength(0), c.loopLength0);
        const auto* f = reinterpret_cast<const uint8_t*>(s->GetWaveFormat());
        // The case is picked by its label, so renaming it in the table would drop this check
        // without a failure. The format is read as 24 bytes, and the 6 the chunk does not fill
        // must be zero.
        if (std::string(c.what) == "an 18-byte format") {
            EXPECT_EQ(std::memcmp(f, fmt18.data(), 18), 0);
            for (int i = 18; i < 24; ++i) EXPECT_EQ(f[i], 0) << i;
        }
        // The play start of a stream can be moved after loading. The step of 6144 is added to an
        // address in the first case and to plain zero in the others; either way it must read back
        // unchanged.
        s->SetPlayStart(s->GetPlayStart() + 3 * 2048);
        EXPECT_EQ(s->GetPlayStart(), start + 3 * 2048);
        s->Release();
    }
}

// ---- banks and data banks

mkbank::Element AcceptanceBank() {
    // One bank with each place a wave can stand: directly in the bank, embedded in a definition,
    // and as a stream. The names differ so that tests can tell them apart by order. The message
    // makes no resource, so the bank's dependencies are 0 the wave, 1 the definition and 2 the
    // stream.
    mkbank::WaveSpec a = Plain(100), b = Plain(200), c = Plain(300);
    a.name = "First";
    b.name = "Inner1";
    c.name = "Inner2";
    mkbank::DefinitionSpec def;
    def.controls = {{"hum", 0}};
    def.sounds = {mkbank::SoundSpec{}};
    def.embedded = {mkbank::Wave(b), mkbank::Wave(c)};
    mkbank::WaveSpec s = Plain(400);
    s.name = "Stream";
    return mkbank::Bank(
        {mkbank::Wave(a), mkbank::Definition(def), mkbank::Message("note"), mkbank::Wave(s, "WAVS")});
}

// The name flag goes in as the request and is looked at again after the call, where it tells
// whether a name was filled in. A resource without one, such as the bank itself, gives an empty
// string.
std::string NameOf(ISndResource* r) {
    _OBJECTDESC d{};
    d.flags = _OBJECTDESC::eName;
    r->GetDescriptor(&d);
    return d.flags & _OBJECTDESC::eName ? d.name : "";
}

TEST_F(RuvoBanks, ABankListsItsResourcesAndReleasesThemAll) {
    auto* bank = Load<CSndBankContainer>(AcceptanceBank());
    ASSERT_NE(bank, nullptr);
    // Registration order: the definition's waves before the definition.
    std::vector<std::string> order;
    // Definitions are listed by their kind, the others by name. The container comes last, as the
    // empty string, because it is registered after everything it holds.
    for (unsigned i = 0; ISndResource* r = Registered(i); ++i)
        order.push_back(*r->GetResourceID() == IID_ISndPrivateControl ? "AMPC" : NameOf(r));
    EXPECT_EQ(order, (std::vector<std::string>{"First", "Inner1", "Inner2", "AMPC", "Stream", ""}));
    // The container depends on the first wave, the definition and the stream.
    ASSERT_NE(bank->Dependency(2), nullptr);
    EXPECT_EQ(NameOf(bank->Dependency(0)), "First");
    EXPECT_TRUE(*bank->Dependency(1)->GetResourceID() == IID_ISndPrivateControl);
    EXPECT_EQ(NameOf(bank->Dependency(2)), "Stream");
    EXPECT_EQ(bank->Dependency(3), nullptr);
    auto* def = dynamic_cast<CSndCtrlParam*>(bank->Dependency(1));
    ASSERT_NE(def, nullptr);
    // With no reference list in the definition, its dependencies are the embedded waves in written
    // order. They hang on the definition and not on the container, whose list stops at three.
    EXPECT_EQ(NameOf(def->GetDependancy(0)), "Inner1");
    EXPECT_EQ(NameOf(def->GetDependancy(1)), "Inner2");
    EXPECT_EQ(def->GetDependancy(2), nullptr);

    // The reference Load gave for the bank has not been returned, and the pools must be empty all
    // the same. From here on `bank` and `def` point at freed objects.
    Manager()->ReleaseAll(true);
    EXPECT_EQ(CSndWave::_pool.InUse(), 0u);
    EXPECT_EQ(CSndWaveStream::_pool.InUse(), 0u);
    EXPECT_EQ(CSndCtrlParam::_pool.InUse(), 0u);
    EXPECT_EQ(CSndBankContainer::_pool.InUse(), 0u);
    EXPECT_EQ(CSndMemFile::_pool.InUse(), 0u);
}

TEST_F(RuvoBanks, DataBanksReachTheKindsTheyServe) {
    auto* bank = Load<CSndBankContainer>(AcceptanceBank());
    ASSERT_NE(bank, nullptr);
    // The places follow the order in AcceptanceBank; a change there has to be made here too.
    auto* wave = dynamic_cast<CSndWave*>(bank->Dependency(0));
    auto* def = dynamic_cast<CSndCtrlParam*>(bank->Dependency(1));
    auto* stream = dynamic_cast<CSndWaveStream*>(bank->Dependency(2));
    ASSERT_TRUE(wave && def && stream);

    // Memory data: start A, 5000 bytes, type 0; waves and definitions take it.
    // The image becomes the data bank's own.
    uint8_t* block;
    CSndDataBank* memory = MemoryBank(5000, &block);
    _OBJECTDESC d{};
    EXPECT_EQ(memory->GetType(), 0u);
    EXPECT_EQ(memory->GetDataStart(), block);
    EXPECT_EQ(memory->GetDataLength(), 5000u);
    // The bank is given to the container, which passes it on to its dependencies. The wave's 100
    // bytes in the image give way to the 5000 of the block.
    bank->RegisterDataBank(memory);
    EXPECT_EQ(wave->GetDataStart(), block);
    EXPECT_EQ(wave->GetDataLength(), 5000u);
    // A definition holds one data bank of each type, and the type to look up is passed by pointer:
    // 0 for memory, 1 for streamed.
    unsigned zero = 0, one = 1;
    EXPECT_EQ(def->GetInterface(IID_ISndPrivateDataBank, &zero), memory);
    // The stream was offered the memory bank as well and did not take it.
    EXPECT_EQ(stream->GetInterface(IID_ISndPrivateDataBank, nullptr), nullptr);

    // A streamed disc file: type 1; streams and definitions take it, and the
    // stream reads through the bank's file.
    auto* disc = new DiscFile(Bytes(7000, 0));
    auto* streamed = static_cast<CSndDataBank*>(Manager()->CreateObject(FourCC("data")));
    d.flags = _OBJECTDESC::eFile;
    d.file = disc;
    streamed->SetDescriptor(&d);
    // The bank must hold the file by now, since the test still compares `disc` with what the
    // stream answers further down.
    disc->Release();
    EXPECT_EQ(streamed->GetType(), 1u);
    EXPECT_EQ(streamed->GetDataLength(), 7000u);
    bank->RegisterDataBank(streamed);
    EXPECT_EQ(stream->GetInterface(IID_ISndPrivateDataBank, nullptr), streamed);
    EXPECT_EQ(stream->GetInterface(IID_ISndFile, nullptr), disc);
    EXPECT_EQ(def->GetInterface(IID_ISndPrivateDataBank, &one), streamed);
    EXPECT_EQ(wave->GetDataStart(), block);  // a wave ignores a streamed bank

    // Null takes the data bank away, and the wave does not go back to the samples in its own
    // image: it is left with no data.
    wave->RegisterDataBank(nullptr);
    EXPECT_EQ(wave->GetDataStart(), nullptr);
    memory->Release();
    streamed->Release();
    bank->Release();
}

TEST_F(RuvoBanks, AShortBankHeaderIsZeroFilled) {
    Bytes head(16, 0xAB);
    auto* bank = Load<CSndBankContainer>(mkbank::Bank({}, head));
    ASSERT_NE(bank, nullptr);
    // The header has 24 bytes and the chunk gives 16, so bytes 16 to 23 have to be cleared rather
    // than left as they were.
    for (int i = 0; i < 24; ++i) EXPECT_EQ(bank->Header().bytes[i], i < 16 ? 0xAB : 0) << i;
    bank->Release();
}

// ---- reverb and effects

TEST_F(RuvoBanks, EffectsAndImages) {
    auto* fx =
        Load<CSndFx>(mkbank::Effect("echo", Bytes{0x34, 0x12}, Bytes(8, 0), Bytes(4, 0), Bytes(10, 0)));
    ASSERT_NE(fx, nullptr);
    // The two index bytes are read low byte first: 0x34, 0x12 gives 0x1234. The three tables are
    // counted in words of four bytes, and an incomplete last word is dropped.
    EXPECT_EQ(fx->GetIndex(), 0x1234u);
    EXPECT_EQ(fx->Tables(0).count, 2u);
    EXPECT_EQ(fx->Tables(1).count, 1u);
    EXPECT_EQ(fx->Tables(2).count, 2u);  // 10 bytes: two words
    EXPECT_EQ(NameOf(fx), "echo");
    fx->Release();

    // An image from a disc file works from its own copy.
    const Bytes image =
        mkbank::Write(mkbank::EffectImage(Bytes(8, 3), Bytes(32, 9),
                                          {mkbank::Effect("a", Bytes{1, 0, 0, 0}, {}, {}, {}),
                                           mkbank::Effect("b", Bytes{2, 0, 0, 0}, {}, {}, {})}));
    auto* file = new DiscFile(image);
    _OBJECTDESC d{};
    d.flags = _OBJECTDESC::eFile | _OBJECTDESC::eNoRegister;
    d.file = file;
    auto* fxi = dynamic_cast<CSndFxImage*>(Manager()->Load(&d));
    file->Release();
    ASSERT_NE(fxi, nullptr);
    EXPECT_EQ(fxi->GetImageSize(), 32u);
    EXPECT_EQ(static_cast<const uint8_t*>(fxi->GetImageData())[31], 9);
    EXPECT_EQ(static_cast<const uint8_t*>(fxi->GetImageTable())[0], 3);
    // `at` is both the place to start from and, after the call, the next place to look. When
    // nothing is left, Enumerate answers 0, clears `out` and sets `at` back to 0, ready for
    // another round.
    unsigned at = 0;
    ISndResource* out = nullptr;
    ASSERT_EQ(fxi->Enumerate(IID_ISndPrivateFx, &at, &out), 1);
    EXPECT_EQ(NameOf(out), "a");
    EXPECT_EQ(at, 1u);
    ASSERT_EQ(fxi->Enumerate(IID_ISndPrivateFx, &at, &out), 1);
    EXPECT_EQ(NameOf(out), "b");
    EXPECT_EQ(at, 2u);
    EXPECT_EQ(fxi->Enumerate(IID_ISndPrivateFx, &at, &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(at, 0u);
    at = 0;
    // The image holds effects alone, so asking for waves finds none; a null place for the answer
    // is refused even though an effect is there.
    EXPECT_EQ(fxi->Enumerate(IID_ISndPrivateWave, &at, &out), 0);
    EXPECT_EQ(fxi->Enumerate(IID_ISndPrivateFx, &at, nullptr), 0);
    fxi->Release();

    auto* reverb = Load<CSndReverbParam>(mkbank::Reverb(Bytes(60, 5), Bytes(8, 6)));
    ASSERT_NE(reverb, nullptr);
    ASSERT_NE(reverb->GetData(), nullptr);
    // Sixty bytes leave four after the first 56, so index 3 is the last byte of that block. The 20
    // bytes of the short one below do not get that far.
    EXPECT_EQ(static_cast<const uint8_t*>(reverb->GetData())[3], 5);
    EXPECT_EQ(static_cast<const uint8_t*>(reverb->Information())[7], 6);
    reverb->Release();
    auto* shortReverb = Load<CSndReverbParam>(mkbank::Reverb(Bytes(20, 5), {}));
    ASSERT_NE(shortReverb, nullptr);
    EXPECT_EQ(shortReverb->GetData(), nullptr);  // no block 56 bytes in
    shortReverb->Release();
}

// ---- sound definitions

TEST_F(RuvoBanks, ControlNamesAreFoundThroughTheirBuckets) {
    struct Case {
        const char* what;
        uint32_t buckets;
        // Puts "Click" in a bucket by hand instead of by its hash.
        int32_t bucketOfSecond;  // -1: where it hashes
        // The ids expected for "hum" and "Click"; 0xFFFFFFFF means the name was not found.
        uint32_t first, second;
    };
    const Case cases[] = {
        {"one bucket holds both", 1, -1, 0, 1},
        {"hashed into four", 4, -1, 0, 1},
        {"a bucket the table lacks is not listed", 2, 7, 0, 0xFFFFFFFF},
        {"no buckets: nothing is found", 0, -1, 0xFFFFFFFF, 0xFFFFFFFF},
        {"more buckets than a control can name", 0x40000001, -1, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mkbank::DefinitionSpec recipe;
        recipe.buckets = c.buckets;
        // Both controls share one sound, as just their names matter here. The 0xFFFFFFFF stands
        // where a control that has variations gives the number of its table.
        recipe.controls = {{"hum", 0}, {"Click", 0, 0, 0xFFFFFFFF, c.bucketOfSecond}};
        recipe.sounds = {mkbank::SoundSpec{}};
        auto* def = Load<CSndCtrlParam>(mkbank::Definition(recipe));
        ASSERT_NE(def, nullptr);
        // Names are found without regard to case: "HUM" finds "hum" and "click" finds "Click".
        EXPECT_EQ(def->GetIDFromControlName("HUM"), c.first);
        EXPECT_EQ(def->GetIDFromControlName("click"), c.second);
        EXPECT_EQ(def->GetIDFromControlName("none"), 0xFFFFFFFFu);
        EXPECT_EQ(def->GetIDFromControlName(nullptr), 0xFFFFFFFFu);
        // The enumeration goes through the controls themselves and not through the buckets. Both
        // names come out, in written order and spelling, even in the cases where a lookup finds
        // neither.
        unsigned cursor = 0;
        const char* name = nullptr;
        ASSERT_TRUE(def->EnumerateControls(&cursor, &name));
        EXPECT_STREQ(name, "hum");
        ASSERT_TRUE(def->EnumerateControls(&cursor, &name));
        EXPECT_STREQ(name, "Click");
        EXPECT_FALSE(def->EnumerateControls(&cursor, &name));
        EXPECT_EQ(cursor, 0u);
        EXPECT_EQ(name, nullptr);
        def->Release();
    }
}

// A control's variation table replaces the control's sound each time one is selected. The first
// argument of SelectControlVariation is a set of flags, the second the control.
TEST_F(RuvoBanks, VariationsAreDrawnAnewOrRepeated) {
    mkbank::DefinitionSpec recipe;
    // "pick" starts on sound 0, which its table does not offer, so a sound of 1 to 3 proves that a
    // choice was made. "empty" uses the second table, which has no entries.
    recipe.controls = {{"pick", 0, 0, 0}, {"empty", 2, 0, 1}};
    recipe.sounds.resize(4);
    recipe.variations = {{{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {}};
    auto* def = Load<CSndCtrlParam>(mkbank::Definition(recipe));
    ASSERT_NE(def, nullptr);
    // A fixed seed makes the 60 draws the same on each run, so the counts at the end cannot fail
    // by chance now and then.
    Util::srand(1);
    std::vector<int> seen(4, 0);
    for (int i = 0; i < 60; ++i) {
        def->SelectControlVariation(0, 0);
        const uint16_t sound = def->Control(0)->sound;
        ASSERT_GE(sound, 1);
        ASSERT_LE(sound, 3);
        ++seen[sound];
        uint32_t entries = 0;
        // The choice is also kept in the table's header, from bit 17 up, beside the control's own
        // sound number.
        EXPECT_EQ(def->GetVariationTable(0, &entries)->header >> 17, sound);
        EXPECT_EQ(entries, 3u);
        // Flag bit 4 repeats the last choice.
        def->SelectControlVariation(16, 0);
        EXPECT_EQ(def->Control(0)->sound, sound);
    }
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[2], 0);
    EXPECT_GT(seen[3], 0);
    // A table of no entries offers nothing: the control keeps its sound.
    def->SelectControlVariation(0, 1);
    EXPECT_EQ(def->Control(1)->sound, 2);
    def->Release();
}

TEST_F(RuvoBanks, PropertiesComeFromTheControlsSound) {
    mkbank::DefinitionSpec recipe;
    // A sound number of 0xFFFF means the control has no sound, and so no properties either.
    recipe.controls = {{"flat", 0}, {"spatial", 1}, {"silent", 0xFFFF}};
    mkbank::SoundSpec flat, spatial;
    flat.pitch = -300;
    flat.attenuation = 0xFE05;  // only bits 0-8 count
    // Sound flags are mapped to other bits in the answer: 0x20, which makes a sound loop, gives
    // bit 0, and 0x80 gives bit 1, together 3.
    flat.flags = 0x20 | 0x80;
    // Picks entry 0 of the distance list. The flat sound names no entry and gets the defaults of 1
    // and 1000000.
    spatial.parameters3D = 0;
    recipe.sounds = {flat, spatial};
    recipe.distances = {{2.5f, 40.0f}};
    auto* def = Load<CSndCtrlParam>(mkbank::Definition(recipe));
    ASSERT_NE(def, nullptr);
    _VOICE_PROPERTIES p{};
    ASSERT_TRUE(def->GetProperties(0, &p));
    EXPECT_EQ(p.pitch, -300);
    EXPECT_EQ(p.attenuation, 0x005u);
    EXPECT_EQ(p.flags, 3u);
    EXPECT_EQ(p.minDistance, 1.0f);
    EXPECT_EQ(p.maxDistance, 1000000.0f);
    // The same structure is filled again without being cleared, so the distances checked next must
    // overwrite the defaults of the first call.
    ASSERT_TRUE(def->GetProperties(1, &p));
    EXPECT_EQ(p.minDistance, 2.5f);
    EXPECT_EQ(p.maxDistance, 40.0f);
    EXPECT_FALSE(def->GetProperties(2, &p));
    EXPECT_FALSE(def->GetProperties(0xFFFFFFFF, &p));
    EXPECT_FALSE(def->GetProperties(0, nullptr));
    def->Release();
}

// ---- the text form

std::string ReadText(const std::string& path) {
    // A file that cannot be opened reads as empty text. ParseData accepts empty text, so a missing
    // data file shows up as a difference in the bytes and not as a parse error.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The sample level's looping hum, described in text, is the definition code
// makes for a looping control over an embedded looping ADPCM wave, and the
// library reads its loop.
TEST_F(RuvoBanks, TheTextFormDescribesALoopingControlAndItsAdpcmWave) {
    const std::string dir = VANDRAK_SAMPLE_SOURCES;
    mkbank::Element fromText;
    std::string error;
    ASSERT_TRUE(mkbank::Parse(ReadText(dir + "/hum.bank"), &fromText, &error)) << error;

    // 1400 samples at 22000 Hz hold 1400 * 440 / 22000 = 28 whole periods, so the loop joins
    // without a step. They also fill 50 ADPCM blocks of 28 samples exactly.
    const Bytes sine = mkbank::Sine(440, 22000, 1400, 9000);
    std::vector<int16_t> pcm(1400);
    // Copies as many bytes as Sine made, so the sample count given to it must equal the length of
    // `pcm`.
    std::memcpy(pcm.data(), sine.data(), sine.size());
    mkbank::DefinitionSpec recipe;
    recipe.controls = {{"hum", 0}};
    mkbank::SoundSpec sound;
    sound.flags = 0x20;
    sound.tracks = {{0, {mkbank::PlayEvent(0, 0, 1)}}};
    recipe.sounds = {sound};
    recipe.embedded = {mkbank::AdpcmWave("hum", pcm, 22000, true)};
    // The comparison is byte for byte, so a change in either hum.bank or the recipe must be
    // matched in the other.
    EXPECT_EQ(mkbank::Write(fromText), mkbank::Write(mkbank::Definition(recipe)));

    // The sample data beside it: the wave's blocks alone, marked to loop.
    Bytes data;
    ASSERT_TRUE(mkbank::ParseData(ReadText(dir + "/hum.spu.txt"), &data, &error)) << error;
    EXPECT_EQ(data, mkbank::AdpcmData(pcm, true));
    ASSERT_EQ(data.size(), 50u * 16);
    // The second byte of each 16-byte block holds its flags. The first block has 6, where the loop
    // starts; the last has 3, which ends the data and goes back. With 800 bytes that last flag is
    // at 785, or 49 * 16 + 1.
    EXPECT_EQ(data[1], 6);
    EXPECT_EQ(data[data.size() - 15], 3);

    auto* def = Load<CSndCtrlParam>(fromText);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->GetIDFromControlName("hum"), 0u);
    _VOICE_PROPERTIES p{};
    ASSERT_TRUE(def->GetProperties(0, &p));
    EXPECT_EQ(p.flags & 1u, 1u);  // looping
    def->Release();
    mkbank::Element wave = recipe.embedded[0];
    auto* w = Load<CSndWave>(wave);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->GetLoopStart(0), 0u);
    // The loop is counted in samples and spans the whole wave, from 0 to 1400.
    EXPECT_EQ(w->GetLoopLength(0), 1400u);
    w->Release();
}

// Needs neither engine nor fixture: mkbank's text is parsed into bytes and compared with what its
// own functions make. Text for data alone may hold numbers and adpcm items, but no chunks or
// forms.
TEST(MkbankText, AdpcmItemsAndDataAlone) {
    // 56 samples fill two blocks of 28 with nothing to pad.
    const Bytes sine = mkbank::Sine(1000, 24000, 56, 8000);
    std::vector<int16_t> pcm(56);
    std::memcpy(pcm.data(), sine.data(), sine.size());
    struct Case {
        const char* text;
        bool ok;
        Bytes want;
    };
    // What the mixed case should give: the 16-bit 1 with its low byte first, then the blocks, then
    // the single byte 9, with no padding between them.
    Bytes mixed = {1, 0};
    const Bytes once = mkbank::AdpcmData(pcm, false);
    mixed.insert(mixed.end(), once.begin(), once.end());
    mixed.push_back(9);
    const Case cases[] = {
        {"adpcm 1000 24000 56 8000", true, once},
        {"adpcm 1000 24000 56 8000 loop", true, mkbank::AdpcmData(pcm, true)},
        {"adpcm 1000 24000 56 8000 stream", true, mkbank::AdpcmStreamData(pcm)},
        {"u16 1 adpcm 1000 24000 56 8000 u8 9", true, mixed},
        {"", true, {}},
        {"adpcm 1000 24000", false, {}},
        {"adpcm 1000 24000 56 8000 twice", false, {}},
        {"chunk data u8 1", false, {}},
        {"RIFF sbnk { }", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A value no case produces. After a failed parse it must still be there, which shows that
        // the output is written on success alone.
        Bytes out = {0xEE};
        std::string error;
        EXPECT_EQ(mkbank::ParseData(c.text, &out, &error), c.ok) << error;
        EXPECT_EQ(out, c.ok ? c.want : Bytes{0xEE});
        // An error text is set exactly when the parse fails.
        EXPECT_EQ(error.empty(), c.ok);
    }
    // A stream's blocks carry no flags, where the sample's last ends it.
    const Bytes stream = mkbank::AdpcmStreamData(pcm);
    ASSERT_EQ(stream.size(), once.size());
    for (size_t b = 0; b < stream.size(); b += 16) EXPECT_EQ(stream[b + 1], 0) << "block " << b / 16;
    EXPECT_EQ(once[once.size() - 16 + 1], 1);
    // In a chunk, the same bytes; a short FourCC ends in spaces.
    mkbank::Element e;
    std::string error;
    ASSERT_TRUE(
        mkbank::Parse("LIST WAV { chunk fmt u8 1 chunk data adpcm 1000 24000 56 8000 loop }", &e, &error))
        << error;
    EXPECT_EQ(e.type, "WAV ");
    ASSERT_EQ(e.children.size(), 2u);
    EXPECT_EQ(e.children[0].id, "fmt ");
    EXPECT_EQ(e.children[1].data, mkbank::AdpcmData(pcm, true));
    // An id of five letters does not fit a FourCC and is refused; shorter ones are padded, as
    // "fmt" was above.
    EXPECT_FALSE(mkbank::Parse("LIST WAVE { chunk datas u8 1 }", &e, &error));
}

// ---- playing controls

TEST_F(RuvoBanks, ControlsPlayAsListedVoicesAndStopByControlOrAll) {
    // 0x8 asks for the stop to wait for the next beat, and 0xFFFF gives a control without a sound.
    // The sound's track has no events, so nothing in it ends a voice before Stop does.
    mkbank::DefinitionSpec recipe;
    recipe.controls = {{"hum", 0}, {"deferred", 0, 0x8}, {"silent", 0xFFFF}};
    mkbank::SoundSpec sound;
    sound.tracks = {mkbank::TrackSpec{}};
    recipe.sounds = {sound};
    auto* def = Load<CSndCtrlParam>(mkbank::Definition(recipe));
    ASSERT_NE(def, nullptr);
    CSndVoice* none = nullptr;
    EXPECT_EQ(def->Play(0xFFFFFFFF, nullptr, 0, &none), 0);
    EXPECT_EQ(def->Play(2, nullptr, 0, &none), 0);  // no sound
    // A play that fails leaves the caller's pointer as it was.
    EXPECT_EQ(none, nullptr);

    CSndVoice *a = nullptr, *b = nullptr;
    // `a` is null, so a new voice is made and handed back. With no player given, the voice goes to
    // the one named "Default".
    ASSERT_EQ(def->Play(0, nullptr, 0, &a), 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetState(), CSndVoice::ePlaying);
    EXPECT_EQ(a->GetControlID(), 0u);
    ASSERT_NE(a->GetPlayer(), nullptr);
    EXPECT_STREQ(a->GetPlayer()->GetName(), "Default");
    ASSERT_EQ(def->Play(0, nullptr, 0, &a), 1);  // handed back: reused, listed once
    ASSERT_EQ(def->Play(1, nullptr, 0, &b), 1);

    // Walks the definition's voices until none is left, which sets the cursor back to 0. They come
    // in the order they were started.
    auto listed = [def] {
        std::vector<CSndVoice*> out;
        unsigned cursor = 0;
        CSndVoice* v;
        while (def->EnumerateVoices(&cursor, &v)) out.push_back(v);
        EXPECT_EQ(cursor, 0u);
        return out;
    };
    EXPECT_EQ(listed(), (std::vector<CSndVoice*>{a, b}));

    // A control without deferred-stop flags stops at once, within the call.
    def->Stop(0, 0, nullptr);
    EXPECT_EQ(a->GetState(), CSndVoice::eStopped);
    EXPECT_EQ(listed(), (std::vector<CSndVoice*>{b}));
    // A deferred one is left stopping; stopping all with flag 2 ends it.
    def->Stop(1, 0, nullptr);
    // No tick runs in this test, so the voice has no chance to reach the beat it waits for and
    // stays in this state until the forced stop.
    EXPECT_EQ(b->GetState(), CSndVoice::eStopping);
    // As a control id, 0xFFFFFFFF means all controls for Stop, while Play above refused the same
    // value.
    def->Stop(0xFFFFFFFF, CSndVoice::eImmediateStop, nullptr);
    EXPECT_EQ(b->GetState(), CSndVoice::eStopped);
    EXPECT_TRUE(listed().empty());
    // Each play that succeeded gave the caller a reference, two on `a` and one on `b`, so `a` is
    // released twice.
    EXPECT_EQ(a->Release(), 2);  // the creator's reference goes with the last
    EXPECT_EQ(a->Release(), 0);
    EXPECT_EQ(b->Release(), 0);
    def->Release();
}

// ---- tracks and their events

class RuvoTracks : public RuvoBanks {
protected:
    // A definition whose control "music" plays sound 0 of the given tracks,
    // with one embedded wave as dependency 0.
    static CSndCtrlParam* Definition(std::vector<mkbank::TrackSpec> tracks, uint16_t controlFlags = 0,
                                     std::vector<mkbank::ParameterSpec> parameters = {}) {
        mkbank::DefinitionSpec recipe;
        recipe.controls = {{"music", 0, controlFlags}};
        mkbank::SoundSpec sound;
        sound.tracks = std::move(tracks);
        recipe.sounds = {sound};
        // Play events in the tests name this wave by its place, 0.
        recipe.embedded = {mkbank::Wave(Plain(64))};
        recipe.parameters = std::move(parameters);
        return Load<CSndCtrlParam>(mkbank::Definition(recipe));
    }
    // The index serves as the enumeration's starting place, and as it is passed by value the
    // caller's number is left alone. Without such a track the answer is null. Tests use the track
    // while they hold its voice and do not release it.
    static CSndTrack* Track(CSndVoice* v, unsigned i) {
        ISndInterface* t = nullptr;
        v->Enumerate(IID_ISndPrivateTrack, &i, &t);
        return static_cast<CSndTrack*>(t);
    }
    // Track type 1 is music, which drives the player's tempo, bars and markers; type 0 below is a
    // plain sound effect.
    static mkbank::TrackSpec Music(std::vector<mkbank::EventSpec> events) { return {1, std::move(events)}; }
    static mkbank::TrackSpec Sfx(std::vector<mkbank::EventSpec> events) { return {0, std::move(events)}; }
    // An event of just a time and a type, with no data of its own.
    static mkbank::EventSpec Bare(uint32_t time, uint8_t type) { return {time, type, 0, 0, {}}; }
};

// Playing a control queues its tracks' events ahead of time, each with the time it falls due. The
// cases check how far ahead that reaches, how many events one track may have, and that two events
// at the same moment run in the order in which they were written.
TEST_F(RuvoTracks, EventsQueueWithinTheLookAheadAndOneTimeKeepsTheTracksOrder) {
    struct Case {
        const char* what;
        std::vector<mkbank::EventSpec> events;
        unsigned queued;
        bool playing;  // after both have come due
    };
    // In the first two cases the event written last wins: a stop after the play leaves the track
    // silent, a play after the stop leaves it playing. The look-ahead is 170000 ms and leaves out
    // its end, so 169999 is queued and 170000 is not.
    const Case cases[] = {
        {"play then stop at one time", {mkbank::PlayEvent(100, 0), Bare(100, 3)}, 2, false},
        {"stop then play at one time", {Bare(100, 3), mkbank::PlayEvent(100, 0)}, 2, true},
        {"the look-ahead's limit is not reached", {mkbank::PlayEvent(170000, 0)}, 0, false},
        {"just within it", {mkbank::PlayEvent(169999, 0)}, 1, false},
        {"a track beyond 255 events ends at its 255th", std::vector<mkbank::EventSpec>(300, Bare(1000, 7)),
         255, false},
    };
    // Counted before the cases so that a leaked voice or event shows up as a difference, whatever
    // else is in the pools.
    const uint32_t voices = CSndVoice::_pool.InUse(), items = CSndEventItem::_pool.InUse();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* def = Definition({Sfx(c.events)});
        ASSERT_NE(def, nullptr);
        CSndVoice* v = nullptr;
        const int start = clock.now;
        ASSERT_EQ(def->Play(0, nullptr, 0, &v), 1);
        EXPECT_EQ(engine->EventQueue()->Count(), c.queued);
        if (c.queued == 1) {
            // Due at the track's start, its time, and its ordinal.
            EXPECT_EQ(engine->EventQueue()->At(1)->time, start + 169999 + 1);
        }
        EXPECT_STREQ(v->GetFriendlyName(), "music");
        CSndTrack* t = Track(v, 0);
        ASSERT_NE(t, nullptr);
        // Long enough for the events at 100 ms and well short of those at 1000 and 169999, which
        // are still queued when the voice is stopped.
        Run(200);
        EXPECT_EQ((t->trackFlags & CSndTrack::ePlaying) != 0, c.playing);
        def->Stop(0xFFFFFFFF, CSndVoice::eImmediateStop, nullptr);
        EXPECT_EQ(v->GetState(), CSndVoice::eStopped);
        EXPECT_EQ(engine->EventQueue()->Count(), 0u);  // a freed track takes its events along
        EXPECT_EQ(v->Release(), 0);
        def->Release();
    }
    EXPECT_EQ(CSndVoice::_pool.InUse(), voices);
    EXPECT_EQ(CSndEventItem::_pool.InUse(), items);
}

TEST_F(RuvoTracks, APausedPlayersEventsWaitForIt) {
    auto* def = Definition({Sfx({mkbank::PlayEvent(100, 0)})});
    ASSERT_NE(def, nullptr);
    CSndVoice* v = nullptr;
    ASSERT_EQ(def->Play(0, nullptr, 0, &v), 1);
    CSndTrack* t = Track(v, 0);
    ISndPlayer* player = v->GetPlayer();
    Run(50);
    player->Pause(true);
    EXPECT_EQ(v->GetState(), CSndVoice::ePaused);
    Run(500);
    EXPECT_EQ(t->trackFlags & CSndTrack::eDispatched, 0);  // its time moved on with the pause
    player->Pause(false);
    // The event falls due at about 101 ms of playing time. Before the pause 50 ms had passed; 40
    // more make 90, which is too early, and the next 30 make 120, which is past it. The 500 ms of
    // the pause do not count.
    Run(40);
    EXPECT_EQ(t->trackFlags & CSndTrack::eDispatched, 0);
    Run(30);
    EXPECT_EQ(t->trackFlags & CSndTrack::eDispatched, CSndTrack::eDispatched);
    def->Stop(0xFFFFFFFF, CSndVoice::eImmediateStop, nullptr);
    v->Release();
    def->Release();
}

// Tempo and signature events go into the player's maps when the control is played, and the music
// clock is then worked out from those maps. Their second argument is a place in music time, where
// a beat is 768 units: 3072 is the end of the fourth beat.
TEST_F(RuvoTracks, TempoAndSignatureEventsFeedThePlayerAndAreNeverQueued) {
    // The loop-start marker restarts the player's music clock.
    auto* def = Definition({Music({mkbank::MarkerEvent(0, 1), mkbank::TempoEvent(0, 0, 120.0f),
                                   mkbank::SignatureEvent(0, 0, 4, 4),
                                   mkbank::SignatureEvent(0, 6144, 3, 0),  // no beat unit: left out
                                   mkbank::TempoEvent(0, 3072, 60.0f), mkbank::PlayEvent(0, 0)})});
    ASSERT_NE(def, nullptr);
    CSndVoice* v = nullptr;
    ASSERT_EQ(def->Play(0, nullptr, 0, &v), 1);
    EXPECT_EQ(engine->EventQueue()->Count(), 2u);  // the marker and the play event
    auto* player = dynamic_cast<CSndPlayer*>(v->GetPlayer());
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->GetTempoMap()->Count(), 3u);  // the map's first entry and the two
    // Unlike the tempo map, this one has no entry of its own at the start, so the single valid
    // signature is all it holds.
    EXPECT_EQ(player->GetSignatureMap()->Count(), 1u);
    // The music clock runs: 2 s at 120 bpm, then a beat a second.
    Run(3100);
    // Four beats at 120 bpm take 2000 ms and give 3072. The remaining 1100 ms at 60 bpm give 768
    // for one beat and 77 for a tenth of another, 3917 in all. The margin of 16 is about two ticks
    // of 10 ms, which are 7.7 units each.
    EXPECT_NEAR(player->MeteredTime(), 3072 + 768 + 77, 16);
    // Bars and beats count from 0. At 3917 / 768 = 5.1 beats, five are complete: one bar of four
    // and one beat more.
    EXPECT_EQ(player->Bar(), 1);
    EXPECT_EQ(player->Beat(), 1);
    def->Stop(0, CSndVoice::eImmediateStop, nullptr);
    EXPECT_EQ(v->GetState(), CSndVoice::eStopped);
    EXPECT_EQ(player->GetTempoMap()->Count(), 0u);  // the music's end drops its maps
    v->Release();
    def->Release();
}

TEST_F(RuvoTracks, AMarkerLoopRestartsTheVoiceTwiceThenGoesOn) {
    // Play sets two loops; the loop runs from the start marker to the end
    // marker at 300 ms; the end of the audible part follows at 350 ms.
    auto* def = Definition({Music({mkbank::PlayEvent(0, 0, 2), mkbank::MarkerEvent(0, 1),
                                   mkbank::MarkerEvent(300, 2), mkbank::MarkerEvent(350, 3)}),
                            Sfx({mkbank::PlayEvent(100, 0)})});
    ASSERT_NE(def, nullptr);
    CSndVoice* v = nullptr;
    const int start = clock.now;
    ASSERT_EQ(def->Play(0, nullptr, 0, &v), 1);
    CSndTrack* music = Track(v, 0);
    ASSERT_NE(music, nullptr);
    EXPECT_EQ(music->loopCount, 2);
    // A loop restarts the track, which shows as a new start time; collecting those gives one entry
    // for each pass. Two loops after the first pass make three.
    std::vector<int64_t> passes{music->startTime};
    // The limit keeps a voice that fails to stop from hanging the test. The expected length is
    // about 300 + 300 + 350 = 950 ms.
    for (int t = 0; t < 2000 && v->GetState() != CSndVoice::eStopped; t += 10) {
        Run(10);
        if (music->startTime != passes.back()) passes.push_back(music->startTime);
    }
    EXPECT_EQ(v->GetState(), CSndVoice::eStopped);
    ASSERT_EQ(passes.size(), 3u);
    EXPECT_EQ(passes[0], start);
    for (size_t i = 1; i < passes.size(); ++i) {
        // A restart waits for the tick that finds the marker due, so a pass may run up to two
        // ticks over 300 ms, but not under.
        EXPECT_GE(passes[i] - passes[i - 1], 300);
        EXPECT_LE(passes[i] - passes[i - 1], 320);
    }
    // The last pass reached the end marker: the voice ended there.
    EXPECT_GE(clock.now - passes.back(), 350);
    EXPECT_LE(clock.now - passes.back(), 380);
    EXPECT_EQ(music->loopCount, 0);
    v->Release();
    def->Release();
}

TEST_F(RuvoTracks, AStoppingControlCutsItsMusicAtTheBeatBarOrMarkerItsFlagsName) {
    struct Case {
        const char* what;
        uint16_t flags;
        int endsAt;  // ms after the play
    };
    // 120 bpm in 4/4: beats every 500 ms, bars every 2000 ms; a marker of no
    // loop kind at 1100 ms. The stop comes at 600 ms.
    for (const Case& c : {Case{"next beat", 0x8, 1000}, Case{"next first beat of a bar", 0x10, 2000},
                          Case{"next marker", 0x20, 1100}}) {
        SCOPED_TRACE(c.what);
        auto* def = Definition({Music({mkbank::MarkerEvent(0, 1), mkbank::TempoEvent(0, 0, 120.0f),
                                       mkbank::SignatureEvent(0, 0, 4, 4), mkbank::PlayEvent(0, 0),
                                       mkbank::MarkerEvent(1100, 7)})},
                               c.flags);
        ASSERT_NE(def, nullptr);
        CSndVoice* v = nullptr;
        const int start = clock.now;
        ASSERT_EQ(def->Play(0, nullptr, 0, &v), 1);
        Run(600);
        def->Stop(0, 0, nullptr);
        // Stop returns with the voice still sounding; the cut is made by a later tick. The loop
        // gives up after 4000 ms, well past the latest case.
        EXPECT_EQ(v->GetState(), CSndVoice::eStopping);
        while (v->GetState() != CSndVoice::eStopped && clock.now - start < 4000) Run(10);
        EXPECT_EQ(v->GetState(), CSndVoice::eStopped);
        EXPECT_GE(clock.now - start, c.endsAt);
        // Three ticks of grace for the engine to notice the time.
        EXPECT_LE(clock.now - start, c.endsAt + 30);
        v->Release();
        def->Release();
    }
}

// Each curve names a track, then what it acts on (0 volume, 1 pitch), then its points from
// parameter value to result. Several curves on one volume are added up, several on one pitch are
// averaged.
TEST_F(RuvoTracks, ParameterCurvesAddOnVolumeAverageOnPitchAndExtendTheirLastSegment) {
    mkbank::ParameterSpec speed;
    speed.name = "speed";
    // At 65535 the volume of track 0 is 0 - 500 = -500, and at 32768 it is -500 - 500 = -1000. The
    // pitch curve of track 1 ends at 32767 with 1000; carried on to 65535 it gives 2000, and its
    // average with the constant 400 is 1200. A curve with one point gives the same value
    // everywhere.
    speed.curves = {
        {0, 0, {{0, -1000}, {65535, 0}}},
        {0, 0, {{0, -500}, {65535, -500}}},
        {1, 1, {{0, 0}, {32767, 1000}}},  // ends halfway: extended beyond
        {1, 1, {{0, 400}}},
        {1, 0, {}},           // no points: maps nothing
        {5, 0, {{0, -100}}},  // a track the voice does not have
    };
    // The play events lie 100 seconds ahead, so the tracks exist and can be given parameters while
    // nothing falls due during the test.
    auto* def =
        Definition({Sfx({mkbank::PlayEvent(100000, 0)}), Sfx({mkbank::PlayEvent(100000, 0)})}, 0, {speed});
    ASSERT_NE(def, nullptr);
    CSndVoice* v = nullptr;
    ASSERT_EQ(def->Play(0, nullptr, 0, &v), 1);
    struct Case {
        uint16_t first;  // the value, of 65535
        int16_t volume0, pitch1;
    };
    const uint32_t controls = CSndParameterControl::_pool.InUse();
    for (Case c : {Case{65535, -500, (2000 + 400) / 2}, Case{32768, -1000, (1000 + 400) / 2},
                   Case{0, -1500, (0 + 400) / 2}}) {
        SCOPED_TRACE(c.first);
        // The parameter is named in other letters than the definition's "speed" and is still
        // found. The name the definition lacks is passed over and does not make the call fail.
        const _PARAMETER_CONTROL_ENTRY entries[] = {{{c.first, 1, 0.0f, 1.0f}, "SPEED"},
                                                    {{c.first, 1, 0.0f, 1.0f}, "unknown"}};
        const _PARAMETER_CONTROL_DESC desc{2, entries};
        EXPECT_EQ(v->SetParameterControl(&desc), 1);
        EXPECT_EQ(Track(v, 0)->paramVolume, c.volume0);
        EXPECT_EQ(Track(v, 0)->paramPitch, 0);
        EXPECT_EQ(Track(v, 1)->paramPitch, c.pitch1);
        EXPECT_EQ(Track(v, 1)->paramVolume, 0);
        EXPECT_EQ(CSndParameterControl::_pool.InUse(), controls + 1);  // one per parameter and voice
        Run(10);  // its one step is done: the engine lets it go
        EXPECT_EQ(CSndParameterControl::_pool.InUse(), controls);
    }
    def->Stop(0xFFFFFFFF, CSndVoice::eImmediateStop, nullptr);
    v->Release();
    def->Release();
}

// A definition may name resources by a 16-byte identifier instead of embedding them. GetDependancy
// looks the identifier up among loaded resources when asked, while Dependency lists what the
// definition itself brought along.
TEST_F(RuvoTracks, ReferencesResolveByIdentifierWhenAndWhereTheResourceIsHeld) {
    const mkbank::Bytes held(16, 0x5A), missing(16, 0x33);
    mkbank::DefinitionSpec recipe;
    recipe.controls = {{"x", 0}};
    recipe.sounds.resize(1);
    // With references given, number 0 in GetDependancy is the first of these and no longer the
    // embedded wave.
    recipe.references = {held, missing};
    recipe.embedded = {mkbank::Wave(Plain(32))};
    auto* def = Load<CSndCtrlParam>(mkbank::Definition(recipe));
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->GetDependancy(0), nullptr);  // not loaded yet
    // The embedded wave is the definition's own, not what its sounds name.
    ASSERT_NE(def->Dependency(0), nullptr);
    EXPECT_EQ(def->Dependency(1), nullptr);
    auto wave = Plain(64);
    wave.guid = held;
    auto* w = Load<CSndWave>(mkbank::Wave(wave));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(def->GetDependancy(0), static_cast<ISndResource*>(w));
    EXPECT_EQ(def->GetDependancy(0), static_cast<ISndResource*>(w));  // kept, not looked up again
    EXPECT_EQ(w->RefCount(), 3);  // the caller, the manager, the definition
    // Number 1 is in the list but nothing loaded has its identifier, and number 2 is past the
    // list's end; both answer null.
    EXPECT_EQ(def->GetDependancy(1), nullptr);
    EXPECT_EQ(def->GetDependancy(2), nullptr);
    // This returns the test's reference, and UnRegister below the manager's. The definition is
    // gone after that, and with it the one it held on the wave, which drops from 3 to 2.
    def->Release();
    Manager()->UnRegister(def);  // its last reference: the reference goes with it
    EXPECT_EQ(w->RefCount(), 2);
    w->Release();
}

TEST_F(RuvoTracks, AWaveWithoutSamplesTakesTheDefinitionsDataBankWhenItPlays) {
    mkbank::DefinitionSpec recipe;
    recipe.controls = {{"x", 0}};
    mkbank::SoundSpec sound;
    sound.tracks = {{0, {mkbank::PlayEvent(0, 0)}}};
    recipe.sounds = {sound};
    // A wave with a format but no "data" chunk, so its data start is null until a bank supplies
    // the samples.
    recipe.embedded = {mkbank::Form("WAVE", {Chunk("fmt ", mkbank::WaveFormat(1, 1, 24000, 2, 16))})};
    auto* def = Load<CSndCtrlParam>(mkbank::Definition(recipe));
    ASSERT_NE(def, nullptr);
    auto* wave = dynamic_cast<CSndWave*>(def->Dependency(0));
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(wave->GetDataStart(), nullptr);
    uint8_t* block;
    CSndDataBank* memory = MemoryBank(300, &block);
    // The bank goes to the definition, not to the wave. Playing the control below connects the
    // two, as the wave then reports the block as its data.
    def->RegisterDataBank(memory);
    CSndVoice* v = nullptr;
    ASSERT_EQ(def->Play(0, nullptr, 0, &v), 1);
    EXPECT_EQ(wave->GetDataStart(), block);
    EXPECT_EQ(wave->GetInterface(IID_ISndPrivateDataBank, nullptr), memory);
    // The play event at time 0 has already been handled within Play: the track names its wave
    // without a tick having run.
    EXPECT_EQ(Track(v, 0)->GetPlayResource(), static_cast<ISndResource*>(wave));
    def->Stop(0xFFFFFFFF, CSndVoice::eImmediateStop, nullptr);
    v->Release();
    memory->Release();
    def->Release();
}

// The form type alone decides what is made. Case counts in it: "wave" is an event item here, where
// "WAVE" in the other tests is a wave.
TEST_F(RuvoTracks, TracksAndEventItemsAreMadeByTheirFormTypes) {
    for (const char* type : {"DMTK", "lseg", "wave"}) {
        SCOPED_TRACE(type);
        // The one chunk has an id that means nothing to these kinds and an odd length, and neither
        // may stop the load.
        auto* r = Load<ISndResource>(mkbank::Form(type, {Chunk("abcd", mkbank::Bytes(5, 1))}));
        ASSERT_NE(r, nullptr);
        const IInterface& id = std::string(type) == "DMTK" ? IID_ISndPrivateTrack : IID_ISndPrivateEventItem;
        EXPECT_TRUE(*r->GetResourceID() == id);
        EXPECT_EQ(r->GetInterface(IID_ISndPlayer, nullptr), nullptr);  // unknown: nothing
        r->Release();
    }
}

}  // namespace

}  // namespace ruvo_bank_test
