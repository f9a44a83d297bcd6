// The level stream handler: chunk operations over streams that mklevel
// writes, good and bad.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ResourceManager/resource.h"
#include "attribute.h"
#include "classfactory.h"
#include "error/fatalerror.h"
#include "framework_run.h"
#include "mklevel.h"
#include "plcore/vxstream.h"
#include "ps2/testing/alloc.h"
#include "ps2/testing/log.h"
#include "ps2/testing/temp_dir.h"
#include "stream/streamhandler.h"
#include "vxssystem.h"

namespace stream_test {
namespace {

using namespace VXS;
using mklevel::Packet;
using mklevel::Stream;

// Destructors and message handlers both write here, so one list shows the order of events across
// objects. WithLevel empties it before each body.
std::vector<std::string> log;

// The smallest entity that can be followed through its life: the tag tells apart two entities made
// under the same id, and the destructor's log entry shows which one went and when.
struct Thing : CAttributeHandler {
    explicit Thing(uint32_t tag) : tag(tag) {}
    ~Thing() override { log.push_back("~thing " + std::to_string(tag)); }
    uint32_t tag;
};

// The packet's "Thing" command 1 tags the entity.
CAttributeHandler* MakeThing(const CAttributePacket& p) {
    // Only the first command under the scope is read, so a packet has to put the tag first. A
    // packet with no such command still makes an entity, with tag 0.
    CAttributeIterator it(p, "Thing");
    return new Thing(it.IsFinished() ? 0 : it.GetCommand().GetWord());
}
const CClassRegistrar registrar("Thing", MakeThing);

Packet ThingPacket(uint32_t id, uint32_t tag) {
    return Packet().Create("Thing").Id(id).Scope("Thing").Word(1, tag);
}

// Bytes as resources of type "test/bytes"; counts loads.
struct BytesHandler : CResourceHandler {
    // The null check comes first because strcmp must not be given a null pointer.
    bool IsHandled(const char* t) override { return t && !std::strcmp(t, "test/bytes"); }
    void* Load(const char*, const char*, const char*, VxStream* s, uint32_t size, uint32_t* out) override {
        ++loads;
        auto* b = new std::string(size, '\0');
        // The string is cut to the number of bytes really read, so a short stream shows up as a
        // shorter string and not as trailing zeros.
        b->resize(VxStreamRead(s, b->data(), size));
        *out = size;
        return b;
    }
    bool UnLoad(const char*, void* data) override {
        // Load made this with new as a std::string, and deleting through void* would be undefined,
        // so the cast must name the same type.
        delete static_cast<std::string*>(data);
        return true;
    }
    int loads = 0;
} bytesHandler;

// A handler that reads two bytes and then tries to skip past its resource.
struct SkipperHandler : CResourceHandler {
    bool IsHandled(const char* t) override { return t && !std::strcmp(t, "test/skipper"); }
    void* Load(const char*, const char*, const char*, VxStream* s, uint32_t size, uint32_t*) override {
        uint8_t two[2];
        // The two bytes already read make the skip too long by two: in a resource of six bytes it
        // would end at 2 + 6 = 8.
        skipped = VxStreamRead(s, two, 2) == 2 && VxStreamSkip(s, size) != nullptr;
        return nullptr;
    }
    bool UnLoad(const char*, void*) override { return true; }
    // Starts as true so that a handler which is never called fails the test's check just as an
    // allowed skip does.
    bool skipped = true;
} skipperHandler;

// Every message other than the start is logged as a stop, so a listener may be linked to these two
// messages only.
struct Listener : CEventHandler {
    void HandleEvents(const CMsg& m) override {
        log.push_back(m.id == iMsgStartSystem.node ? "start" : "stop");
    }
};

// The cast only fits the bytes to VxMemory's pointer, since the stream is opened for reading. The
// bytes have to live until the stream is closed, which a temporary passed in the call does.
void Process(const mklevel::Bytes& bytes) {
    VxMemory m{const_cast<uint8_t*>(bytes.data()), uint32_t(bytes.size())};
    VxStream* s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &m);
    CStreamHandler::Process(s);
    VxStreamClose(s, nullptr);
}

// Returns 0 both for an id that is not there and for an entity of another class, so tests give
// their things tags other than 0.
uint32_t TagOf(uint32_t id) {
    auto* t = dynamic_cast<Thing*>(CAttributeHandler::FindInstance(id));
    return t ? t->tag : 0;
}

// Each body runs with the framework up and starts with nothing loaded.
void WithLevel(const std::function<void()>& body) {
    WithFramework([&] {
        log.clear();
        bytesHandler.loads = 0;
        body();
        // Entities go while the framework is still up, and before the resources. This also writes
        // to the log, so a body has to check the log before it returns.
        CAttributeHandler::DeleteAllInstances();
        FreeUnlockedResources();
    });
}

// A stop in the stream is passed on and reading continues; a start ends the reading, so the entity
// behind it is never made.
TEST(LevelStream, StartSystemAloneStartsRunningAndEndsTheRead) {
    WithLevel([] {
        Listener l;
        l.LinkMsg(iMsgStartSystem, nullptr, 0x8000);
        l.LinkMsg(iMsgStopSystem, nullptr, 0x8000);
        // Begins frozen and with the tick off, so that the running mode found at the end can only
        // come from the stream.
        SetFrozenMode();
        EnableSystemTick(false);
        Process(Stream().Custom("StopSystem").Custom("StartSystem").Entity(ThingPacket(1, 5)).bytes);
        EXPECT_EQ(log, (std::vector<std::string>{"stop", "start"}));
        EXPECT_EQ(systemMode, kModeRunning);
        EXPECT_EQ(CAttributeHandler::FindInstance(1), nullptr);  // not read
    });
}

// Follows four entities through one stream. A second entity with id 7 replaces the first, id 3 is
// deleted by a chunk, and id 9 is lost to a packet whose class does not exist.
TEST(LevelStream, EntitiesReplacedDeletedAndPurged) {
    WithLevel([] {
        Stream s;
        s.Entity(ThingPacket(7, 1))
            .Entity(ThingPacket(7, 2))
            .Entity(ThingPacket(3, 3))
            .Entity(ThingPacket(9, 4));
        // No entity has the id 55, and deleting it must neither log anything nor stop the reading.
        s.Add(mklevel::kDeleteEntity, Packet().Id(3).Build())
            .Add(mklevel::kDeleteEntity, Packet().Id(55).Build());
        // The old entity 9 is removed although nothing can be made in its place. The frozen mode
        // chunk comes last to show that reading went on past both the 0x701 chunk and the failed
        // creation.
        s.Add(0x701).Entity(Packet().Create("Nobody").Id(9)).Add(mklevel::kFrozenMode);
        Process(s.bytes);
        EXPECT_EQ(log, (std::vector<std::string>{"~thing 1", "~thing 3", "~thing 4"}));
        EXPECT_EQ(TagOf(7), 2u);
        EXPECT_EQ(systemMode, kModeFrozen);
        log.clear();
        ps2::testing::StdoutCapture out;
        Process(Stream().Add(mklevel::kPurge).bytes);
        // Only the entity with id 7 is left by now, so the 0 in the message is not an entity id.
        EXPECT_TRUE(out.Has("Purging entity 0"));
        EXPECT_EQ(CAttributeHandler::InstanceCount(), 0);
        // The mode is global and the first stream left it frozen, so it is set back before the
        // next test.
        SetRunningMode();
    });
}

// Each asset chunk must be passed over exactly, whether it was loaded, already present or of a
// type without a handler. The entity at the end is found only if every length was honoured.
TEST(LevelStream, AssetsFromFilesAndFromTheStream) {
    WithLevel([] {
        ps2::testing::TempDir dir;
        dir.Write("a.bin", std::string("file bytes"));
        const std::string file = (dir.path() / "a.bin").string();
        Stream s;
        s.AssetFile("a", "A", "test/bytes", file, "");
        s.AssetFile("a", "A", "test/bytes", file + "-not-there", "");  // loaded: no file opened
        s.Embedded("e", "E", "test/bytes", {'x', 'y'}, 0);
        s.Embedded("f", "F", "test/bytes", {'p'}, 7);      // rest skipped
        s.Embedded("g", "E", "test/bytes", {'z'}, 0);      // loaded: data skipped
        s.Embedded("n", "N", "test/none", {'q', 'q'}, 3);  // no handler: data skipped
        s.Entity(ThingPacket(1, 11));
        ps2::testing::StdoutCapture out;
        Process(s.bytes);
        EXPECT_EQ(out.Count("loaded resource"), 2u);
        // The handler runs for A, E and F. The repeats of A and E are recognised by their id
        // before any load, and the asset with an unhandled type never reaches this handler.
        EXPECT_EQ(bytesHandler.loads, 3);
        EXPECT_EQ(*static_cast<std::string*>(FindResourceById("A", nullptr, nullptr, nullptr)), "file bytes");
        // Still the first data: the later chunk with the same id, holding z, did not replace it.
        EXPECT_EQ(*static_cast<std::string*>(FindResourceById("E", nullptr, nullptr, nullptr)), "xy");
        EXPECT_EQ(TagOf(1), 11u);  // in step after every asset
        // An unload chunk holds nothing but the id with its terminator.
        Process(Stream().Add(mklevel::kUnloadAsset, Packet::Z("E")).bytes);
        EXPECT_EQ(FindResourceById("E", nullptr, nullptr, nullptr), nullptr);
    });
}

TEST(LevelStream, LoadStreamFileReportsAndFailsCleanly) {
    WithLevel([] {
        ps2::testing::TempDir dir;
        const std::string level = (dir.path() / "L.0").string();
        const mklevel::Bytes b = Stream().Entity(ThingPacket(2, 8)).bytes;
        dir.Write("L.0", b);
        ps2::testing::StdoutCapture out;
        EXPECT_TRUE(LoadStreamFile(level.c_str()));
        EXPECT_FALSE(LoadStreamFile((level + "x").c_str()));
        // The whole output is compared, spelling included, so the messages and this text have to
        // change together. A file that cannot be opened gives the first line and then the failure,
        // with no line for opening or finishing.
        EXPECT_EQ(out.Text(), "loadnig " + level + "\nopened " + level + "\ndone reading " + level +
                                  "\nloadnig " + level + "x\nfailed to load " + level + "x\n");
        EXPECT_EQ(TagOf(2), 8u);
    });
}

// A resource handler that skips past the end of its resource is refused the
// skip, and the level goes on after the resource's chunk all the same.
TEST(LevelStream, AHandlerSkippingPastItsResourceLeavesTheNextChunkInPlace) {
    WithLevel([] {
        Stream s;
        // When the handler returns, four of its six data bytes and the three bytes of rest are
        // still unread, and the reader has to pass all seven before the entity begins.
        s.Embedded("s", "S", "test/skipper", {1, 2, 3, 4, 5, 6}, 3).Entity(ThingPacket(2, 2));
        Process(s.bytes);
        EXPECT_FALSE(skipperHandler.skipped);
        EXPECT_EQ(TagOf(2), 2u);
    });
}

// A bad chunk between two good entities: refused whole, and the next chunk
// is read where it begins.
TEST(LevelStream, BadChunksAreRefusedInsideThemselves) {
    struct Case {
        const char* name;
        Stream bad;
    };
    // The chunk around the packet has a correct size, so only the packet's own contents are at
    // fault in these cases.
    auto packetChunk = [](const Packet& p) { return Stream().Add(mklevel::kCreateEntity, p.Build()); };
    mklevel::Bytes noTerminator = {'n', 'a', 'm', 'e'};
    // Four of the five strings are complete; the fifth gets one letter and no terminator, so a
    // search for its end would run out of the chunk.
    mklevel::Bytes fiveStringsShort = Packet::Z("a");
    for (const char* s : {"A9", "test/bytes", "f"}) {
        const auto z = Packet::Z(s);
        fiveStringsShort.insert(fiveStringsShort.end(), z.begin(), z.end());
    }
    fiveStringsShort.push_back('p');  // the search path runs to the end
    // 0x716 whose data size leaves a negative rest.
    mklevel::Bytes negative = Stream().Embedded("x", "X9", "test/bytes", {'1', '2'}).bytes;
    // Drops the chunk's 12-byte header and leaves the bare payload, which Add wraps again below
    // with a size that fits. The damage is then inside the chunk only.
    negative.erase(negative.begin(), negative.begin() + 12);
    const uint32_t bigData = 4000;
    // The payload ends with the data size word and the two data bytes, so the word starts six
    // bytes from the end. A size of 4000 leaves a rest of 2 - 4000 = -3998.
    std::memcpy(&negative[negative.size() - 6], &bigData, 4);
    mklevel::Bytes stringsPast = negative;
    const uint32_t bigStrings = 900;
    // The payload's first word is the size of its strings, and 900 is far more than the whole
    // payload holds.
    std::memcpy(&stringsPast[0], &bigStrings, 4);

    const Case cases[] = {
        {"a command size past the packet", packetChunk(ThingPacket(9, 9).Command(1, {1, 0, 0, 0}, 400))},
        {"a command size not a multiple of 4", packetChunk(ThingPacket(9, 9).Command(1, {1, 0, 0, 0}, 10))},
        {"a class name without terminator",
         Stream().Add(mklevel::kCreateEntity, Packet().Command(0x20000000, noTerminator).Build(false))},
        {"a packet without its end word",
         Stream().Add(mklevel::kCreateEntity, ThingPacket(9, 9).Build(false))},
        {"a deletion without end word", Stream().Add(mklevel::kDeleteEntity, Packet().Id(1).Build(false))},
        {"file asset strings without terminator", Stream().Add(mklevel::kAssetFromFile, fiveStringsShort)},
        {"an unload id without terminator", Stream().Add(mklevel::kUnloadAsset, noTerminator)},
        {"custom data without terminator", Stream().Add(mklevel::kCustomData, {'S', 't', 'a', 'r'})},
        {"an embedded rest that would be negative", Stream().Add(mklevel::kEmbeddedAsset, negative)},
        {"embedded strings past the chunk", Stream().Add(mklevel::kEmbeddedAsset, stringsPast)},
        {"a texture dictionary name without terminator", Stream().Add(0x714, noTerminator)},
        {"data in a chunk that carries none", Stream().Add(0x703, {1, 2, 3, 4, 5, 6, 7, 8})},
        {"data in a chunk outside the table", Stream().Add(0x701, {9, 9, 9, 9})},
    };
    WithLevel([&] {
        for (const Case& c : cases) {
            Stream s;
            // The entity in front shows that a bad chunk does not undo earlier work; the one
            // behind shows that the reader found the next chunk header.
            s.Entity(ThingPacket(1, 1));
            s.bytes.insert(s.bytes.end(), c.bad.bytes.begin(), c.bad.bytes.end());
            s.Entity(ThingPacket(2, 2));
            Process(s.bytes);
            EXPECT_EQ(TagOf(1), 1u) << c.name;
            EXPECT_EQ(TagOf(2), 2u) << c.name;
            // The damaged packets that carry an entity id to create use 9, so anything found under
            // it was taken from a refused chunk.
            EXPECT_EQ(CAttributeHandler::FindInstance(9), nullptr) << c.name;
            EXPECT_EQ(bytesHandler.loads, 0) << c.name;
            // Without this, the entities of one case would still be there in the next and could
            // satisfy its checks.
            CAttributeHandler::DeleteAllInstances();
        }
        // A chunk longer than the file: nothing of it is taken.
        Stream s;
        // The chunk claims 5000 bytes while the file ends after the packet. The packet is
        // complete, so it must be refused for the chunk's length alone.
        s.Entity(ThingPacket(1, 1)).Add(mklevel::kCreateEntity, ThingPacket(9, 9).Build(), 5000);
        Process(s.bytes);
        EXPECT_EQ(TagOf(1), 1u);
        EXPECT_EQ(CAttributeHandler::FindInstance(9), nullptr);
    });
}

// Lengths that claim far more than the data hold, in the level stream and in
// the resources it and the resource files hand their bytes to: each is
// refused before anything is allocated for it. A level stream of a few dozen
// bytes once had a text resource allocate the 3.7 GB its chunk claimed.
TEST(LevelStream, LengthsPastTheDataAreRefusedBeforeAllocating) {
    // 3,690,987,520 bytes. The value is also above the largest signed 32-bit number, so a length
    // held in a signed int would turn negative and slip past a plain comparison with the limit.
    const uint32_t kGigabytes = 0xDC000000u;
    const mklevel::Bytes hello = {'h', 'e', 'l', 'l', 'o'};
    auto cat = [](std::initializer_list<mklevel::Bytes> parts) {
        mklevel::Bytes out;
        for (const mklevel::Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    auto le32 = Packet::Le32;
    // Two bytes for each of the two short names, five for the type and two for the empty strings
    // make 11, the strings size that the honest cases below give.
    const mklevel::Bytes strings = cat({Packet::Z("t"), Packet::Z("T"), Packet::Z("TEXT"), {0, 0}});
    // The payload is the strings size, the strings, the data size and the data. With true sizes
    // that is 4 + 11 + 4 + 5 = 24 bytes.
    auto embedded = [&](uint32_t stringsSize, uint32_t dataSize) {
        return cat({le32(stringsSize), strings, le32(dataSize), hello});
    };
    const uint32_t honest = uint32_t(embedded(11, 5).size());
    // The level stream is read by the stream handler; a resource by itself
    // is read by the handler of its type from a stream of its bytes.
    auto level = [](VxStream* s) {
        // Reading a level gives no result to judge, so this reports true every time; for these
        // cases the allocation size and the lookups after the read decide.
        CStreamHandler::Process(s);
        return true;
    };
    auto resource = [&](const char* type) {
        // Captures by value because the returned function is called long after the type parameter
        // is gone. The size passed is the false claim, while the stream holds only a few bytes.
        return [=](VxStream* s) { return LoadResourceFromStream("t", "T", type, s, kGigabytes) == nullptr; };
    };
    struct Case {
        const char* what;
        mklevel::Bytes data;
        std::function<bool(VxStream*)> refuses;
    };
    // The first two cases need different checks. When the chunk claims gigabytes too, the data
    // size fits inside it and only the real end of the stream gives it away; with an honest chunk
    // the data size can be refused against the chunk itself.
    const Case cases[] = {
        {"an embedded text whose chunk and data claim gigabytes",
         Stream().Add(mklevel::kEmbeddedAsset, embedded(11, kGigabytes), 0xF0000000u).bytes, level},
        {"an embedded text whose data claim gigabytes",
         Stream().Add(mklevel::kEmbeddedAsset, embedded(11, kGigabytes), honest).bytes, level},
        {"embedded strings that claim gigabytes",
         Stream().Add(mklevel::kEmbeddedAsset, embedded(kGigabytes, 5), 0xF0000000u).bytes, level},
        {"an entity chunk that claims a gigabyte",
         Stream().Add(mklevel::kCreateEntity, ThingPacket(9, 9).Build(), 0x40000000u).bytes, level},
        {"a custom data chunk that claims gigabytes",
         Stream().Add(mklevel::kCustomData, hello, kGigabytes).bytes, level},
        {"a text resource", hello, resource("TEXT")},
        {"a text file resource", hello, resource("vxID_TEXTFILE")},
        {"an engine chunk of a kind kept as bytes",
         cat({le32(0x1234), le32(kGigabytes), le32(0x1400FFFF), hello}), resource("vxID_CLUMP")},
    };
    WithLevel([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            VxMemory m{const_cast<uint8_t*>(c.data.data()), uint32_t(c.data.size())};
            VxStream* s = VxStreamOpen(vxSTREAMMEMORY, vxSTREAMREAD, &m);
            ASSERT_NE(s, nullptr);
            size_t largest = 0;
            {
                // The watch covers only the read: the stream is opened before it and closed after
                // it, and the figure is copied out before the watch ends.
                ps2::testing::LargestAllocation watch;
                EXPECT_TRUE(c.refuses(s));
                largest = watch.Bytes();
            }
            VxStreamClose(s, nullptr);
            // No single allocation may be larger than the case's own few dozen bytes, which leaves
            // room for small working buffers but not for a claimed length.
            EXPECT_LE(largest, c.data.size());
            EXPECT_EQ(FindResourceById("T", nullptr, nullptr, nullptr), nullptr);
            EXPECT_EQ(CAttributeHandler::FindInstance(9), nullptr);
        }
    });
}

TEST(LevelStream, LevelResetStops) {
    WithLevel([] {
        // The hook throws, so a fatal error unwinds to the test, where it can be expected as an
        // int. Both forms of a level reset, the chunk and the custom text, have to end there.
        fatalErrorTestHook = [](int) { throw 1; };
        EXPECT_THROW(Process(Stream().Add(0x700).bytes), int);
        EXPECT_THROW(Process(Stream().Custom("ResetSystem").bytes), int);
        // The hook is global; left in place, it would make fatal errors in later tests throw as
        // well.
        fatalErrorTestHook = nullptr;
    });
}

}  // namespace

}  // namespace stream_test
