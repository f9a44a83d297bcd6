// The WAD stream manager on the virtual console: WADs read from GAME.WAD
// through SPNDL, decoded, relocated and handed to recording services.
#include <gtest/gtest.h>

#include <cstdarg>
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/align.h"
#include "Ps2/filesystem.h"
#include "Ps2/vucodemgr.h"
#include "collidemgr.h"
#include "debugprint.h"
#include "dynamicmemorymanager.h"
#include "gamedir.h"
#include "ps2/addr.h"
#include "ps2/cdvd.h"
#include "ps2/spu2.h"
#include "ps2/testing.h"
#include "strat.h"
#include "streammanager.h"
#include "testsupport.h"
#include "vandrak_disc.h"
#include "colltree.h"
#include "mkwad.h"

namespace streammanager_test {
namespace {

using namespace vandrak_test;
using ps2::testing::OnEE;
using ps2::testing::RunOnEE;

using Bytes = std::vector<u8>;
using S = CStreamedSection;

// Offsets of the objects in the test WADs' images.
constexpr u32 kMapAt = 0x40;
// The object offsets leave room for each record: the map record is zeroed over 64 bytes, 0x40 to
// 0x7F, and the strat WAD record starts at 0x100. Pointer words begin at 0x200, so a record that
// grows past its gap would be overwritten by PutWord.
constexpr u32 kBankAt = 0xC0;
constexpr u32 kStratWadAt = 0x100;
constexpr u32 kPointersAt = 0x200;
constexpr u32 kStratHeap = 8192;

// There is no bounds check, so o + 4 must not exceed b.size(). The memcpy here and in GetWord also
// works for addresses that aren't word aligned.
void PutWord(Bytes& b, u32 o, u32 v) { std::memcpy(b.data() + o, &v, 4); }
u32 GetWord(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// Byte i of a test image: varied enough that the compressor keeps most of
// it as literals.
u8 ImageByte(u32 i) { return u8((i * 2654435761u) >> 13); }

// Where a map WAD's collision tree lies: after its pointer words.
u32 TreeAt(u32 pointers) { return AlignUp(kPointersAt + 4 * pointers, 16); }

// A map WAD (map and collision tree) or a strat WAD (strat WAD object and
// heap size), with `pointers` pointer words after the objects.
mkwad::WadContents Contents(bool map, u32 pointers, u32 soundBytes = 0, bool streamed = false) {
    mkwad::WadContents c;
    c.image.resize(kPointersAt + pointers * 4);
    for (u32 i = 0; i < c.image.size(); ++i) c.image[i] = ImageByte(i);
    // An empty strat WAD record (no code, no strats) passes the load's bounds check.
    std::fill(c.image.begin() + kStratWadAt, c.image.begin() + kStratWadAt + sizeof(CStratWad), 0);
    // Each pointer word holds an image offset, and its own offset goes into the relocation table.
    // Word 1 lies at 0x204 and holds 4, so after loading it must read image address + 4. The
    // remainder keeps targets below kPointersAt: word 130 would be 520 and becomes 8.
    for (u32 i = 0; i < pointers; ++i) {
        PutWord(c.image, kPointersAt + 4 * i, (i * 4) % kPointersAt);
        c.reloc.push_back(kPointersAt + 4 * i);
    }
    if (map) {
        // An empty map record (no regions, no lights) passes the load's bounds check.
        std::fill(c.image.begin() + kMapAt, c.image.begin() + kMapAt + 64, 0);
        // Object entries follow the plain word offsets in the table as pairs, a tag and then its
        // operand.
        c.reloc.insert(c.reloc.end(), {kRelocMap, kMapAt});
        // A collision tree after the pointer words: a floor at y = 0 over [-5, 5] in x and z, facing up.
        mkwad::Image img;
        // AddCollisionTree works on an Image, so the bytes and the table are copied in and both
        // taken back afterwards. Keeping the old table would lose whatever entries it adds for the
        // tree.
        img.bytes = c.image;
        img.reloc = c.reloc;
        mkwad::CollTriangle floor[2];
        // Two triangles share the diagonal from (-5, -5) to (5, 5). The winding sets the facing:
        // for the first, the edges (0, 0, 10) and (10, 0, 10) have the cross product (0, 100, 0),
        // which points up, and the second gives the same.
        const float v[2][3][3] = {{{-5, 0, -5}, {-5, 0, 5}, {5, 0, 5}}, {{-5, 0, -5}, {5, 0, 5}, {5, 0, -5}}};
        std::memcpy(floor[0].v, v[0], sizeof v[0]);
        std::memcpy(floor[1].v, v[1], sizeof v[1]);
        uint32_t tree = 0;
        std::string error;
        mkwad::AddCollisionTree(img, {floor[0], floor[1]}, {}, &tree, &error);
        c.image = img.bytes;
        c.reloc = img.reloc;
    } else {
        // The operand of the heap size tag is a byte count, not an image offset like the one
        // before it.
        c.reloc.insert(c.reloc.end(), {kRelocStratWad, kStratWadAt, kRelocStratHeapSize, kStratHeap});
    }
    // With soundBytes at 0 the WAD gets neither a bank entry nor sound data, so loading it should
    // make no sound calls.
    if (soundBytes) {
        c.reloc.insert(c.reloc.end(), {kRelocSoundBank, kBankAt});
        c.sound.resize(soundBytes);
        for (u32 i = 0; i < soundBytes; ++i) c.sound[i] = u8(i * 3 + 1);
    }
    c.streamedAudio = streamed;
    return c;
}

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The members of GAME.WAD, each WAD's contents kept for checking.
std::map<std::string, mkwad::WadContents>& Wads() {
    // Kept for the whole run so that tests can compare memory with what was packed. Indexing with
    // a name that was never packed adds empty contents instead of failing.
    static std::map<std::string, mkwad::WadContents> wads;
    return wads;
}

// Stands in for the game side of the manager. Most calls only leave a line in the log, so a test
// checks both which services were called and in what order; the few that return something give
// values the tests can recognise later.
struct Recorder : CStreamServices {
    std::vector<std::string> log;
    // What AllocSPUMemory returns for any request. A test sets it to 0 to act out sound memory
    // with no room.
    u32 spuAddress = 0x20000;
    u32 nodeAcc = 0;
    std::vector<AsyncFileWrapper*> files;
    struct Bank {
        int slot;
        u32 address;
        u32 streamSector;
        AsyncFileWrapper* file;
    };
    std::vector<Bank> banks;

    // The format attribute counts the hidden this pointer as argument 1, hence 2 and 3. Lines
    // longer than 127 characters are cut by vsnprintf.
    void Log(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        char text[128];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        log.push_back(text);
    }
    // Empties the log as it returns it, so a second Take shows only the calls made since the
    // first.
    std::vector<std::string> Take() { return std::exchange(log, {}); }

    void SetMemoryLayer(int slot) override { Log("layer %d", slot); }
    u32 AllocSPUMemory(u32 dir, u32 size) override {
        Log("spu alloc %u %u", dir, size);
        return spuAddress;
    }
    void FreeSPUMemory(int slot) override { Log("spu free %d", slot); }
    u32 LoadSoundBank(void* bank, int slot, u32 address, u32 sector, AsyncFileWrapper* file) override {
        Log("bank %d", slot);
        // The bank takes its own reference, as it goes on using the file after the manager lets
        // go. The test that checks banks releases it.
        if (file) file->AddRef();
        banks.push_back({slot, address, sector, file});
        // The result is the bank's address with some bits flipped, so a test can tell that the
        // manager stored this return value in the image and not the plain relocated address.
        return ToAddr(bank) ^ 0x5A5A;
    }
    u32* TreeNodeAccumulator() override { return &nodeAcc; }
    // Without real collision the tree pointer itself serves as the object. That lets a test
    // compare a section's mCollision with the tree's address in the image.
    CollisionMgrObj* CreateCollisionObject(void* tree) override {
        Log("collision new");
        return realCollision ? CStreamServices::CreateCollisionObject(tree)
                             : static_cast<CollisionMgrObj*>(tree);
    }
    void AddCollisionObject(CollisionMgrObj* obj) override {
        Log("collision add");
        if (realCollision) CStreamServices::AddCollisionObject(obj);
    }
    void RemoveCollisionObject(CollisionMgrObj* obj) override {
        Log("collision remove");
        if (realCollision) CStreamServices::RemoveCollisionObject(obj);
    }
    void FreeCollisionObject(CollisionMgrObj* obj) override {
        Log("collision free");
        if (realCollision) CStreamServices::FreeCollisionObject(obj);
    }
    // The collision services as the game has them (colideMgr) instead.
    bool realCollision = false;
    void ShowMap(TMap*) override { Log("map show"); }
    void HideMap(TMap*) override { Log("map hide"); }
    void AttachStratWad(CStratWad*, TMap* map, u16 slot, u16 bit, CStreamedSection*) override {
        // The slot arrives as u16, so slot -1 comes in as 0xFFFF; the cast to i16 makes the log
        // show -1 again.
        Log("strats attach %d 0x%x %s", i16(slot), bit, map ? "map" : "no map");
    }
    void LinkVM(CStratWad*) override { Log("strats link"); }
    // Logging a random number exposes the generator's state at this moment. The expected logs have
    // the same number for slot 0 and slot 1, which holds only if the generator is in the same
    // state each time strats start.
    void StartStrats(CStratWad*) override { Log("strats start rand %d", std::rand()); }
    void ReleaseStratWad(CStratWad*) override { Log("strats release"); }
    void SetSlotSuspended(int slot, bool on) override { Log("suspended %d %d", slot, on); }
    void ResetDynamicTextures() override { Log("textures reset"); }
    // The head is printed as a number and never followed, so a test may plant small numbers in
    // place of object lists.
    void DrawObjects(baseobj* head) override { Log("draw %d", int(reinterpret_cast<uintptr_t>(head))); }
};

class StreamManagerTest : public VandrDisc {
protected:
    // Packs the test WADs into one game archive and puts it on a disc shared by the tests of a
    // suite. It runs once per suite name, so again for StreamManagerDeathTest, which is why the
    // map is cleared first.
    static void SetUpTestSuite() {
        auto& w = Wads();
        w.clear();
        for (const char* n : {"w0", "w1", "w2", "w3", "w4", "n1", "n2", "lvl1"}) {
            w[std::string(n) + ".psm"] = Contents(true, 8);
            w[std::string(n) + ".pss"] = Contents(false, 8);
        }
        // Four pieces of image and a relocation table of two slices.
        // A map whose region array lies past its WAD's image.
        w["badmap.psm"] = Contents(true, 8);
        // The record is otherwise all zero, so this word alone makes the map bad. Its strat WAD is
        // a normal one, which lets the test see that the rest of the section still loads.
        PutWord(w["badmap.psm"].image, kMapAt + 4, 1000);
        w["badmap.pss"] = Contents(false, 8);
        // The pointer words alone take 48000 bytes, and the relocation table has an entry of 4
        // bytes for each of them.
        w["big.psm"] = Contents(true, 12000);
        w["big.pss"] = Contents(false, 8);
        // Both sizes are off a sector boundary on purpose of the rounding check: 5000 bytes need 3
        // sectors of 2048 and 3000 need 2.
        w["snd.pss"] = Contents(false, 4, 5000, true);
        w["quiet.pss"] = Contents(false, 4, 3000, false);
        std::vector<mkwad::GameMember> members;
        for (const auto& [name, c] : w) members.push_back({"wads", name, Str(mkwad::Build(c))});
        // Raw bytes instead of a built WAD, so its header id reads XXXX, the text the death test
        // looks for.
        members.push_back({"wads", "bad.pss", std::string(4096, 'X')});
        mkwad::GameArchive a = mkwad::BuildGameArchive(members);
        MakeDisc();
        Write("VANDR/IOPRP243.IMG", "image");
        Write("VANDR/SPNDL.IRX", "PS2IRX SPNDL\n");
        Write("VANDR/GAME.DIR", a.dir);
        Write("VANDR/GAME.WAD", a.wad);
        // 3 MiB is 1536 sectors. The test that fills SPNDL reads as far as 40 * 31 = 1240 sectors
        // past the start of w0.psm.
        Write("ZZPAD.BIN", std::string(3 << 20, '\0'));
        MountDisc();
    }

public:
    // What every test body starts with: SPNDL, the directory, a level heap
    // and the manager.
    struct World {
        // Member order matters. The manager keeps raw pointers to the heap and the recorder, so it
        // is declared after them and destroyed before them; the empty state is read from the heap
        // and so must follow it.
        Recorder rec;
        std::unique_ptr<CMemoryManager> heap = std::make_unique<CMemoryManager>(8 << 20);
        CMemoryState empty = heap->GetState();
        std::unique_ptr<CStreamManager> m;
        std::vector<u32> states;  // the state after each frame

        // The module, the drive and the directory come up before the manager, whose loads look
        // WADs up by name and read them through SPNDL.
        World() {
            Boot({"SPNDL"});
            sceCdInit(SCECdINIT);
            sceCdMmode(SCECdMmodeDvd);
            InitFilesystem();
            m = std::make_unique<CStreamManager>(heap.get(), &rec);
        }
        // The body runs before the members are destroyed, so file reading is shut down while the
        // heap that reads land in still exists.
        ~World() { CFileCDA::Instance()->Shutdown(); }

        std::function<void()> onFrame;  // a check after every update

        // Runs one update, notes the state it left, then lets a sixtieth of a second of console
        // time pass. Reads need that time to finish. The check runs straight after the update, so
        // it sees each state before the clock moves on.
        void Frame() {
            m->Update();
            states.push_back(m->State());
            if (onFrame) onFrame();
            const ps2::Tick next = ps2::Now() + ps2::MicrosToTicks(16667);
            while (ps2::Now() < next) ps2::SpinUntil(next);
        }
        // Frames until the manager is idle with nothing queued.
        void Settle() {
            // Idle for two frames: requests queued behind the last load are
            // applied on the frame after it.
            for (int i = 0, quiet = 0; i < 3000; ++i) {
                // 3000 frames are about 50 seconds of console time, the limit before the test is
                // marked as failed.
                Frame();
                // Any busy frame sets the count back to 0, so the two quiet frames must follow
                // each other.
                quiet = m->State() == CStreamManager::kIdle && !Busy() ? quiet + 1 : 0;
                if (quiet == 2) return;
            }
            // This failure doesn't stop the test, so the checks after Settle still run and may
            // fail as well.
            ADD_FAILURE() << "the manager never settled";
        }
        // An asked-for or removed slot counts as work even while the state is idle, since the
        // manager passes through idle between the two files of a section.
        bool Busy() const {
            for (int s = -4; s <= 4; ++s)
                if (m->Section(s).mFlags & (S::kMapAsked | S::kStratsAsked | S::kRemoved)) return true;
            return false;
        }
        // mMap points at the map record inside the image, so taking kMapAt off gives the image's
        // start. The result is null when no map is loaded, and callers must check it before
        // reading.
        u8* Image(int slot) {
            return m->Section(slot).mMap ? reinterpret_cast<u8*>(m->Section(slot).mMap) - kMapAt : nullptr;
        }
    };
};

// ---- loading ----

TEST_F(StreamManagerTest, MapAndStratWadsLoadRelocateAndStartWhenLoaded) {
    OnEE([] {
        World w;
        w.m->StreamWad(1, "lvl1");
        w.m->StartWad(1, false);
        // No update has run yet, so only the two requests show; the start leaves no mark in the
        // flags until the load is done.
        EXPECT_EQ(w.m->Section(1).mFlags, S::kMapAsked | S::kStratsAsked);
        w.Settle();

        const S& sec = w.m->Section(1);
        EXPECT_EQ(sec.mFlags, S::kData | S::kLoaded | S::kStarted | S::kActive | S::kSideChosen);
        // The strats are attached, linked and started before the map is shown and the collision
        // added, and lifting the suspension comes last.
        std::vector<std::string> want = {
            "layer 1",
            "collision new",
            "strats attach 1 0x20 map",
            "strats link",
            "strats start rand 1103527590",
            "map show",
            "collision add",
            "suspended 1 0",
        };
        EXPECT_EQ(w.rec.Take(), want);

        // Both images lie in the level heap from its bottom, relocated.
        u8* map = reinterpret_cast<u8*>(sec.mMap);
        u8* strats = reinterpret_cast<u8*>(sec.mStratWad);
        // A failed ASSERT returns only from this lambda, which is enough to keep the null pointers
        // from being used below.
        ASSERT_NE(map, nullptr);
        ASSERT_NE(strats, nullptr);
        u8* mapImage = map - kMapAt;
        u8* stratImage = strats - kStratWadAt;
        EXPECT_EQ(ToAddr(mapImage), w.empty.mLow);
        // The recorder hands the tree back as the object, so this checks the relocated tree
        // address: TreeAt(8) is 0x200 + 32 = 0x220, already a multiple of 16.
        EXPECT_EQ(reinterpret_cast<u8*>(sec.mCollision), mapImage + TreeAt(8));
        const mkwad::WadContents& c = Wads()["lvl1.pss"];
        for (u32 i = 0; i < 8; ++i)
            EXPECT_EQ(GetWord(stratImage + kPointersAt + 4 * i), ToAddr(stratImage) + (i * 4) % kPointersAt);
        // Compares bytes 4 to 0xFF, which no relocation entry touches in this WAD, so they must
        // match the packed contents exactly.
        EXPECT_EQ(std::memcmp(stratImage + 4, c.image.data() + 4, kStratWadAt - 4), 0);

        // The strat WAD's heap word holds a best-fit heap carved after it;
        // the relocation tables were given back.
        u32 heapWord = GetWord(strats);
        // The word was zero in the packed image, so a nonzero value can only have been written
        // during the load.
        ASSERT_NE(heapWord, 0u);
        auto* heap = FromAddr<TDynamicMemoryManager>(heapWord);
        EXPECT_GT(heapWord, ToAddr(stratImage) + c.image.size() - 1);
        EXPECT_NE(heap->Allocate(100, false), nullptr);
        CMemoryState now = w.heap->GetState();
        EXPECT_EQ(now.mHigh, w.empty.mHigh);
        // The heap is the last thing taken from the low end: its 8192 bytes end exactly at mLow. A
        // table left behind would push mLow higher.
        EXPECT_EQ(now.mLow, heapWord + kStratHeap);
        EXPECT_EQ(sec.mMemoryUsed, now.mLow - w.empty.mLow);
        EXPECT_EQ(w.m->WadLayer(sec.mName), 1);
        EXPECT_EQ(CStreamManager::mPendingReads, 0);
    });
}

TEST_F(StreamManagerTest, AMapReachingOutsideItsWadIsLeftOut) {
    OnEE([] {
        World w;
        w.m->StreamWad(1, "badmap");
        w.m->StartWad(1, false);
        w.Settle();
        const S& sec = w.m->Section(1);
        EXPECT_EQ(sec.mMap, nullptr);
        EXPECT_NE(sec.mStratWad, nullptr);
        // The tree is still created and added although the map record was refused; only the map
        // show line is gone and the strats are attached with no map.
        const std::vector<std::string> want = {
            "layer 1",
            "collision new",
            "strats attach 1 0x20 no map",
            "strats link",
            "strats start rand 1103527590",
            "collision add",
            "suspended 1 0",
        };
        EXPECT_EQ(w.rec.Take(), want);
    });
}

TEST_F(StreamManagerTest, LargeWadsAreReadInPiecesAndRelocatedOverFrames) {
    OnEE([] {
        World w;
        // Only streamed, never started: loading doesn't depend on a start request.
        w.m->StreamWad(-2, "big");
        w.Settle();
        u8* image = w.Image(-2);
        ASSERT_NE(image, nullptr);
        const mkwad::WadContents& c = Wads()["big.psm"];
        // Negative slots take from the top of the heap.
        EXPECT_EQ(ToAddr(image) + AlignUp(c.image.size(), 16), w.empty.mHigh);
        // Every seventh word is enough to cross all the pieces and both relocation slices. ASSERT
        // stops at the first wrong word, where EXPECT could print some 1700 failures.
        for (u32 i = 0; i < 12000; i += 7)
            ASSERT_EQ(GetWord(image + kPointersAt + 4 * i), ToAddr(image) + (i * 4) % kPointersAt) << i;
        EXPECT_EQ(std::memcmp(image + 4, c.image.data() + 4, kMapAt - 4), 0);

        // Every state of a map load in order; the relocation table (48 KB)
        // takes two frames; no sound data, so no sound state.
        std::vector<u32> seen;
        int relocFrames = 0;
        for (u32 s : w.states) {
            // Repeats of a state are folded into one, so the order can be checked without
            // depending on how many frames each read takes.
            if (seen.empty() || seen.back() != s) seen.push_back(s);
            // Counting stops once kFinalise has been seen, so the strat WAD loaded after the map
            // doesn't add its own relocation frames.
            if (std::count(seen.begin(), seen.end(), CStreamManager::kFinalise) == 0)
                relocFrames += s == CStreamManager::kRelocate;
        }
        EXPECT_EQ(relocFrames, 2);
        std::vector<u32> firstFile(seen.begin(), seen.begin() + 7);
        // The list starts at 5 because the first update already leaves idle, and ends at 4, the
        // idle state between the map and the strat WAD.
        EXPECT_EQ(firstFile, (std::vector<u32>{5, 6, 7, 8, 10, 11, 4}));
        EXPECT_EQ(std::count(w.states.begin(), w.states.end(), CStreamManager::kSound), 0);
    });
}

TEST_F(StreamManagerTest, SoundDataGoesToSoundMemoryWhenThereIsRoom) {
    struct Case {
        const char* wad;
        u32 spu;
        bool streamed;
    };
    // The cases are room with streamed audio, room without it, and no room at all.
    for (const Case& k : {Case{"snd", 0x20000, true}, Case{"quiet", 0x30000, false}, Case{"snd", 0, true}}) {
        SCOPED_TRACE(std::string(k.wad) + " at " + std::to_string(k.spu));
        OnEE([k] {
            World w;
            w.rec.spuAddress = k.spu;
            std::vector<u8> before(8192);
            ps2::spu2::ReadMemory(0x20000, before.data(), 4096);
            w.m->StreamStratWad(0, k.wad);
            w.Settle();
            const mkwad::WadContents& c = Wads()[std::string(k.wad) + ".pss"];
            const u32 soundSectors = u32(c.sound.size() + 2047) / 2048;
            std::vector<std::string> log = w.rec.Take();
            ASSERT_GE(log.size(), 3u);
            // The request is in whole sectors: 5000 bytes ask for 6144 and 3000 ask for 4096.
            EXPECT_EQ(log[1], "spu alloc 1 " + std::to_string(soundSectors * 2048));
            // With no address to send the data to, the sound state must be skipped altogether.
            EXPECT_EQ(std::count(w.states.begin(), w.states.end(), CStreamManager::kSound) > 0, k.spu != 0);
            if (k.spu) {
                std::vector<u8> got(c.sound.size());
                ps2::spu2::ReadMemory(k.spu, got.data(), u32(got.size()));
                EXPECT_EQ(got, c.sound);
            }
            // The bank is bound to this WAD's sound memory and streamed audio.
            ASSERT_EQ(w.rec.banks.size(), 1u);
            const Recorder::Bank& b = w.rec.banks[0];
            EXPECT_EQ(b.slot, 0);
            EXPECT_EQ(b.address, k.spu);
            u8* strats = reinterpret_cast<u8*>(w.m->Section(0).mStratWad);
            // The word at the bank's place in the image must hold what LoadSoundBank returned, not
            // the bank's address.
            EXPECT_EQ(GetWord(strats - kStratWadAt + kBankAt),
                      ToAddr(strats - kStratWadAt + kBankAt) ^ 0x5A5A);
            u32 wadSector = FileGetLSN((std::string(k.wad) + ".pss").c_str());
            WadHeader h;
            // Built again from the same contents to get at the header, which relies on Build
            // giving the same bytes as when the disc was made.
            Bytes file = mkwad::Build(c);
            std::memcpy(&h, file.data(), sizeof h);
            if (k.streamed) {
                // Streamed audio follows the sound data on disc. For the snd WAD that is 3 sectors
                // past its sound sector, and it holds even when there was no sound memory.
                EXPECT_EQ(b.streamSector, wadSector + WadSoundSector(h) + soundSectors);
                ASSERT_NE(b.file, nullptr);
                EXPECT_EQ(b.file->GetHandle(), 0);
                EXPECT_EQ(b.file->GetMethod(), 1);
                EXPECT_EQ(b.file->GetInterface(0), nullptr);
                // The manager gave its reference back; the bank holds the last.
                EXPECT_EQ(w.m->Section(0).mFile, nullptr);
                // This drops the last reference, so b.file must not be used after it.
                EXPECT_EQ(b.file->Release(), 0);
            } else {
                EXPECT_EQ(b.streamSector, 0u);
                EXPECT_EQ(b.file, nullptr);
            }
            EXPECT_TRUE(w.m->Section(0).mFlags & S::kLoaded);
        });
    }
}

// ---- slots and requests ----

// Loads w0 into 0, w1.. into 1.., n1.. into -1..
void LoadAround(StreamManagerTest::World& w, int lowest, int highest) {
    // Slot 0 first and outward: streaming a slot drops what is queued
    // beyond it.
    std::vector<int> order;
    // Slot 0 is loaded even when lowest is above 0: a range of 1 to 1 loads slots 0 and 1 and no
    // negative ones. The packed names allow -2 to 4.
    for (int s = 0; s <= highest; ++s) order.push_back(s);
    for (int s = -1; s >= lowest; --s) order.push_back(s);
    for (int s : order) {
        std::string name = s < 0 ? "n" + std::to_string(-s) : "w" + std::to_string(s);
        w.m->StreamWad(s, name.c_str());
        w.m->StartWad(s, false);
    }
    w.Settle();
    // Throws away the loading calls, so the caller's log starts with what it does next.
    w.rec.Take();
}

TEST_F(StreamManagerTest, StreamingTheSameNameAgainDropsTheSlotsBeyond) {
    OnEE([] {
        World w;
        LoadAround(w, -2, 2);
        w.m->StreamWad(0, "w0");
        // Checked before any frame runs: the names go at once, while the release of the memory
        // takes later updates.
        for (int s = -2; s <= 2; ++s) EXPECT_EQ(w.m->Section(s).mName.Empty(), s != 0) << s;
        w.Settle();
        for (int s = -2; s <= 2; ++s) EXPECT_EQ(w.m->Section(s).mFlags != 0, s == 0) << s;
        EXPECT_EQ(w.m->Section(0).mFlags, S::kData | S::kLoaded | S::kStarted | S::kActive | S::kSideChosen);
        std::vector<std::string> log = w.rec.Take();
        EXPECT_EQ(std::count(log.begin(), log.end(), "strats link"), 0) << "slot 0 was loaded again";
        EXPECT_EQ(std::count(log.begin(), log.end(), "spu free 0"), 0);
        // Both ends wound back to before slots 1 and -1.
        CMemoryState now = w.heap->GetState();
        EXPECT_EQ(now.mLow, w.empty.mLow + w.m->Section(0).mMemoryUsed);
        EXPECT_EQ(now.mHigh, w.empty.mHigh);

        // A new name in slot 2 drops 2, 3 and 4 and their queued loads.
        w.m->StreamWad(1, "w1");
        w.m->StreamWad(3, "w3");
        // Slot 3 was queued before slot 2 and lies beyond it, so its load is dropped. Slot 1 lies
        // inside and survives.
        w.m->StreamWad(2, "w2");
        w.Settle();
        EXPECT_TRUE(w.m->Section(1).mFlags & S::kLoaded);
        EXPECT_TRUE(w.m->Section(2).mFlags & S::kLoaded);
        EXPECT_EQ(w.m->Section(3).mFlags, 0u);
        EXPECT_TRUE(w.m->Section(3).mName.Empty());
    });
}

// A streamed WAD's floor tree at y = 0 becomes a static object of the
// game's manager and answers rays on both paths until the WAD goes.
TEST_F(StreamManagerTest, AStreamedFloorTreeAnswersRays) {
    OnEE([] {
        // These set up the global colideMgr, which must be ready before a streamed tree is added
        // to it.
        CreateVUCodeManagers();
        InitCollision();
        World w;
        // Set before anything loads, because an object must be created and freed by the same side.
        // Switching midway would pass a bare tree pointer to the real manager.
        w.rec.realCollision = true;
        const u16 before = colideMgr.MarkerA();
        w.m->StreamWad(0, "lvl1");
        w.m->StartWad(0, false);
        w.Settle();
        CollisionMgrObj* obj = w.m->Section(0).mCollision;
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(obj->GetObjectStatus(), CMGR_STATIC);
        EXPECT_EQ(colideMgr.MarkerA(), before + 1);

        // The ray runs 20 units straight down and meets the floor after 10. The first job reports
        // this as a fraction of the ray, 10 / 20 = 0.5.
        CMgr_RaycastJob job{};
        job.mStart = {0, 10, 0};
        job.mEnd = {0, -10, 0};
        job.mType = gCol_RayCast_Type;
        const u32 vu = colideMgr.SubmitRaycastJob(job);
        // The same ray with this mask is answered on the other path, which reports the distance,
        // 10, and not the fraction.
        job.mSurfaceMask = 0x8000;
        const u32 ee = colideMgr.SubmitRaycastJob(job);
        // Results exist only after this call; both jobs must be submitted before it.
        colideMgr.ProcessRaycastJobs();
        ASSERT_NE(colideMgr.GetRaycastResults(vu), nullptr);
        EXPECT_FLOAT_EQ(colideMgr.GetRaycastResults(vu)->mHitValue, 0.5f);
        EXPECT_EQ(colideMgr.GetRaycastResults(vu)->mHitObject, obj);
        EXPECT_FLOAT_EQ(colideMgr.GetRaycastResults(ee)->mHitValue, 10.0f);
        EXPECT_FLOAT_EQ(colideMgr.GetRaycastResults(ee)->mHitPoint.y, 0.0f);

        w.m->RemoveWad(0);
        w.Settle();
        EXPECT_EQ(colideMgr.MarkerA(), before);
        colideMgr.mRayBatch = 1;
    });
}

TEST_F(StreamManagerTest, RemovingSlotZeroRemovesEverySlotAndRestoresTheHeap) {
    OnEE([] {
        World w;
        LoadAround(w, -2, 2);
        // Every other slot lies beyond slot 0 on one side or the other, so removing it empties
        // both sides.
        w.m->RemoveWad(0);
        w.Settle();
        for (int s = -4; s <= 4; ++s) {
            EXPECT_EQ(w.m->Section(s).mFlags, 0u) << s;
            EXPECT_TRUE(w.m->Section(s).mName.Empty()) << s;
            // The slot number belongs to the section itself and must survive the clearing.
            EXPECT_EQ(w.m->Section(s).mSlot, s);
        }
        EXPECT_EQ(w.heap->GetState().mLow, w.empty.mLow);
        EXPECT_EQ(w.heap->GetState().mHigh, w.empty.mHigh);
        // Stopped and removed from the game, then two frames later released:
        // positive slots from the outside in, then the negative ones.
        std::vector<std::string> log = w.rec.Take();
        // Gives the position of a line's first occurrence, or the log's length when it isn't
        // there.
        auto at = [&](const std::string& s) { return std::find(log.begin(), log.end(), s) - log.begin(); };
        EXPECT_LT(at("strats release"), at("textures reset"));
        // Takes everything from the first free to the end, so the comparison also proves that no
        // other call comes after it, and that the collision objects were freed earlier.
        std::vector<std::string> frees(log.begin() + at("spu free 2"), log.end());
        EXPECT_EQ(frees, (std::vector<std::string>{"spu free 2", "spu free 1", "spu free -2", "spu free -1",
                                                   "spu free 0"}));
        EXPECT_EQ(std::count(log.begin(), log.end(), "collision free"), 5);
        // Removal, two frames' wait, then the release on the fourth update.
        std::vector<u32> tail(w.states.end() - 5, w.states.end());
        // The last two entries are the two idle frames that Settle waits for.
        EXPECT_EQ(tail, (std::vector<u32>{1, 2, 3, 4, 4}));
    });
}

TEST_F(StreamManagerTest, StartsAndSuspendsWaitForTheLoadsQueuedBeforeThem) {
    OnEE([] {
        World w;
        w.m->StreamStratWad(0, "w0");
        w.m->StartWad(0, false);
        w.m->SuspendWad(0);  // the slot's load is queued: so is this
        bool startedEarly = false;
        // Looks at the flags after each update, since a start that came too soon could no longer
        // be seen once the load had finished.
        w.onFrame = [&] {
            const u32 f = w.m->Section(0).mFlags;
            startedEarly |= (f & S::kStarted) && !(f & S::kLoaded);
        };
        w.Settle();
        EXPECT_FALSE(startedEarly);
        // Started but not active: the queued suspend was applied after the start and didn't cancel
        // it.
        EXPECT_EQ(w.m->Section(0).mFlags & (S::kLoaded | S::kStarted | S::kActive), S::kLoaded | S::kStarted);
        EXPECT_EQ(w.rec.Take(), (std::vector<std::string>{"layer 0", "strats attach 0 0x10 no map",
                                                          "strats link", "strats start rand 1103527590",
                                                          "suspended 0 0", "suspended 0 1"}));
        // Nothing queued for the slot now: a suspend or unsuspend takes
        // effect at the next update through the masks.
        w.m->UnsuspendWad(0);
        w.m->Update();
        EXPECT_TRUE(w.m->Section(0).mFlags & S::kActive);
        w.m->StopWad(0);
        w.m->Update();
        // Stopping clears the active flag too, which is why the log shows a suspend before the
        // release.
        EXPECT_EQ(w.m->Section(0).mFlags & (S::kStarted | S::kActive), 0u);
        EXPECT_EQ(w.rec.Take(),
                  (std::vector<std::string>{"suspended 0 0", "suspended 0 1", "strats release"}));
    });
}

TEST_F(StreamManagerTest, DrawingGoesToTheActiveSectionsInSlotOrder) {
    OnEE([] {
        World w;
        LoadAround(w, -1, 1);
        w.m->SuspendWad(0);
        w.m->Update();
        w.rec.Take();
        // Fills all nine slots, the empty and suspended ones too, so a wrong choice would show.
        // Slot -1 gets 9, slot 0 gets 10 and slot 1 gets 11; 10 must be missing from the log.
        for (int s = -4; s <= 4; ++s) w.m->Section(s).mObjects.mFirst = u32(s + 10);
        w.m->Draw();
        EXPECT_EQ(w.rec.Take(), (std::vector<std::string>{"draw 9", "draw 11"}));
    });
}

TEST(StreamNames, NamesAreCutTo31Characters) {
    string32 a;
    a.Set("a-name-well-over-thirty-one-characters-long");
    EXPECT_EQ(std::strlen(a.c_str()), 31u);
    // The last of the 32 bytes has to stay zero to end the text.
    EXPECT_EQ(a.mText[31], 0);
}

TEST_F(StreamManagerTest, WadLayerAndWadNumber) {
    OnEE([] {
        World w;
        LoadAround(w, -1, 1);
        const struct {
            const char* name;
            // An unknown name gives 0, the same as slot 0, so the result alone can't tell the two
            // apart.
            int layer;
        } layers[] = {{"n1", -1}, {"w1", 1}, {"w0", 0}, {"nope", 0}};
        for (const auto& k : layers) {
            string32 n;
            n.Set(k.name);
            EXPECT_EQ(w.m->WadLayer(n), k.layer) << k.name;
        }
        const struct {
            const char* name;
            // Letters are skipped and the digits run together: 1, 12, 123 for l1v2x3. Too many
            // digits wrap modulo 2^32, so 99999999999 gives 1215752191.
            int number;
        } numbers[] = {{"l1v2x3", 123}, {"none", 0}, {"007", 7}, {"99999999999", int(u32(99999999999ull))}};
        for (const auto& k : numbers) {
            // The name is written straight into an unused section, as the number depends on the
            // text and not on a loaded WAD.
            w.m->Section(3).mName.Set(k.name);
            EXPECT_EQ(w.m->WadNumber(3), k.number) << k.name;
        }
    });
}

// ---- faults the manager must survive ----

TEST_F(StreamManagerTest, RemovingAnotherSlotLetsTheCurrentLoadFinish) {
    OnEE([] {
        World w;
        LoadAround(w, -1, 0);
        w.m->StreamWad(2, "big");
        // Into the image of the big map, then slot -1 goes.
        while (w.m->State() != CStreamManager::kImage) w.Frame();
        // Slot -1 has its memory at the top of the heap and slot 2 at the bottom, so the removal
        // can go ahead without touching the image being read.
        w.m->RemoveWad(-1);
        w.Settle();
        EXPECT_TRUE(w.m->Section(2).mFlags & S::kLoaded);
        ASSERT_NE(w.Image(2), nullptr);  // the map itself, not only the strats
        EXPECT_EQ(GetWord(w.Image(2) + kPointersAt + 4), ToAddr(w.Image(2)) + 4);
        EXPECT_NE(w.m->Section(2).mStratWad, nullptr);
        EXPECT_EQ(w.m->Section(-1).mFlags, 0u);
        EXPECT_EQ(w.heap->GetState().mHigh, w.empty.mHigh);
    });
}

TEST_F(StreamManagerTest, ASectionStreamedAgainIsLoadedOnlyWhenBothWadsAre) {
    OnEE([] {
        World w;
        LoadAround(w, 1, 1);
        w.m->StreamWad(1, "lvl1");
        bool early = false;
        w.onFrame = [&] {
            const S& s = w.m->Section(1);
            // The strat WAD comes after the map, and its heap word stays zero until its heap is
            // carved. Loaded with that word still zero would mean the flag was set too soon.
            early |= (s.mFlags & S::kLoaded) && !(s.mStratWad && GetWord(reinterpret_cast<u8*>(s.mStratWad)));
        };
        w.Settle();
        EXPECT_FALSE(early);
        EXPECT_TRUE(w.m->Section(1).mFlags & S::kLoaded);
        EXPECT_STREQ(w.m->Section(1).mName.c_str(), "lvl1");
    });
}

TEST_F(StreamManagerTest, AReadTheArbiterRefusesIsAskedForAgain) {
    OnEE([] {
        World w;
        // Fill SPNDL's 32 entries with reads of its own.
        alignas(64) static u8 sink[2048];
        // Static so that the callback can count without capturing anything. It is set to 0 again
        // below in case the test runs more than once in a process.
        static int done = 0;
        done = 0;
        // Sized once and never grown: each read is given a pointer to its entry, and these must
        // stay put until the callbacks have come.
        std::vector<_OverlappedData> fill(32);
        int queued = 0;
        for (size_t i = 0; i < fill.size(); ++i) {
            fill[i].mSector = FileGetLSN("w0.psm") + 40 * u32(i);
            fill[i].mCount = 1;
            // All the reads share one buffer, since only their number matters and not the data.
            fill[i].mDest = ToAddr(sink);
            // Adds up the results, so a refused read isn't expected to call back later.
            queued += CFileCDA::Instance()->ReadFile(0, &fill[i], [](u32, void*) { ++done; });
        }
        w.m->StreamWad(1, "w1");
        w.Frame();  // idle -> open
        w.Frame();  // the header read: refused while SPNDL is full
        EXPECT_EQ(w.m->State(), CStreamManager::kHeader);
        EXPECT_EQ(CStreamManager::mPendingReads, 0);  // nothing in flight
        w.Settle();
        EXPECT_GE(queued, 31);
        EXPECT_TRUE(w.m->Section(1).mFlags & S::kLoaded);
        // Each accepted read must have called back exactly once, also while the manager kept
        // asking again.
        EXPECT_EQ(done, queued);
        EXPECT_EQ(CStreamManager::mPendingReads, 0);
    });
}

TEST_F(StreamManagerTest, BadSlotsAreIgnored) {
    OnEE([] {
        World w;
        CaptureDebugText();
        w.m->StreamWad(5, "w1");
        w.m->StartWad(-5, true);
        w.m->RemoveWad(9);
        w.m->SuspendWad(100);
        w.Settle();
        // The text must be read before the sink is reset below. Slots run from -4 to 4, so 5 is
        // the first one too high.
        EXPECT_EQ(CapturedDebugText().find("Invalid wad slot 5\n") != std::string::npos, true);
        for (int s = -4; s <= 4; ++s) EXPECT_EQ(w.m->Section(s).mFlags, 0u);
        SetDebugSink(nullptr);
    });
}

using StreamManagerDeathTest = StreamManagerTest;

// GoogleTest runs suites whose names end in DeathTest before the others, which is the reason for
// the alias. Each body runs in a child process, so ending the program there leaves this one going.
TEST_F(StreamManagerDeathTest, MissingWadsAndAFullQueueEndTheProgram) {
    // EXPECT_EXIT matches its pattern against the child's stderr, so the debug text has to be sent
    // there.
    DebugTextToStderr();
    EXPECT_EXIT(RunOnEE([] {
                    World w;
                    w.m->StreamStratWad(0, "bad");
                    // The id is only checked once the header has been read, so frames must run
                    // before the program can end.
                    w.Settle();
                }),
                ::testing::ExitedWithCode(1), "Invalid wad id \\(XXXX\\)");
    EXPECT_EXIT(RunOnEE([] {
                    World w;
                    w.m->StreamStratWad(0, "missing");
                    w.Settle();
                }),
                ::testing::ExitedWithCode(1), "Invalid wad id");
    EXPECT_EXIT(RunOnEE([] {
                    World w;
                    // No update runs in between, so nothing leaves the queue. One queued request
                    // per pass would already go past 25.
                    for (int i = 0; i < 30; ++i) w.m->StartWad(1, false), w.m->SuspendWad(1);
                }),
                ::testing::ExitedWithCode(1), "Too many stream requests \\(25\\)");
    SetDebugSink(nullptr);
}

}  // namespace

}  // namespace streammanager_test
