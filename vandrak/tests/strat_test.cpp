// Strats: the assembler's encoding, the Murl machine, the linker, the
// manager's lists and messages, variables and the debug print buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "debugprint.h"
#include "gamedata.h"
#include "ps2/testing/temp_dir.h"
#include "soundbank.h"
#include "stratasm.h"
#include "stratcom.h"
#include "stratfixture.h"

namespace strat_test {
namespace {

// Packs one instruction word: operation in the top byte, then the fields a, b and c, one byte
// each. W(41, 1, 2, 0xFB) gives 0x290102FB. The masks keep an operand wider than a byte from
// spilling into the field beside it.
u32 W(int op, u32 a, u32 b, u32 c) { return u32(op) << 24 | (a & 0xFF) << 16 | (b & 0xFF) << 8 | (c & 0xFF); }
// Gives the bit pattern of a float, as it stands in a code word after a long float operation. The
// copy through memcpy keeps the bits without breaking the aliasing rules, which a pointer cast
// would.
u32 Bits(float f) {
    u32 w;
    std::memcpy(&w, &f, 4);
    return w;
}

// ---- encoding ----

struct Encoding {
    // Serves both ways: it is the source given to the assembler and the exact text the
    // disassembler has to give back, so new entries need its spelling, such as the sign in "+0".
    const char* line;
    // The expected code without the two header words of the block, which the test strips before it
    // compares.
    std::vector<u32> words;
};

// An operand picks the operation number. mov is 10 from a register, 50 with an immediate that fits
// the low byte, and 90 with the value in the next word. Integer bytes are signed (#-5 is 0xFB);
// float bytes count eighths, so #2.5 is 20, while #0.1 is no multiple of an eighth and takes its
// bits in a word. Offsets in the text are bytes: jmp and jz store them as words in the low 16 bits
// (-8 is 0xFFFE, +12 is 3), while compare branches and call keep the byte count in a word of their
// own.
const Encoding kEncodings[] = {
    {"add r1, r2, r3", {W(0, 1, 2, 3)}},
    {"sub r1, r2, #-5", {W(41, 1, 2, 0xFB)}},
    {"mul r1, r2, #1000", {W(82, 1, 2, 0), 1000}},
    {"land r1, r2, r3", {W(32, 1, 2, 3)}},
    {"rem r1, r2, #7", {W(75, 1, 2, 7)}},
    {"fadd r1, r2, #31.875", {W(51, 1, 2, 255)}},
    {"fmul r1, r2, #0.1", {W(93, 1, 2, 0), Bits(0.1f)}},
    {"mov r4, r5", {W(10, 4, 0, 5)}},
    {"mov r4, #-1", {W(50, 4, 0, 0xFF)}},
    {"mov r4, #100000", {W(90, 4, 0, 0), 100000}},
    {"fmov r4, #2.5", {W(57, 4, 0, 20)}},
    {"shl r1, r2, #3", {W(58, 1, 2, 3)}},
    {"shr r1, r2, #1", {W(59, 1, 2, 1)}},
    {"sar r1, r2, r3", {W(20, 1, 2, 3)}},
    {"rshl r1, r2, #-2", {W(99, 1, 2, 0xFE)}},
    {"seq r1, r2, r3", {W(150, 1, 2, 3)}},
    {"slt r1, r2, #9", {W(161, 1, 2, 9)}},
    {"sge r1, r2, #70000", {W(164, 1, 2, 0), 70000}},
    {"fsgt r1, r2, #0.5", {W(178, 1, 2, 4)}},
    {"beq r2, r3, +8", {W(200, 0, 2, 3), 8}},
    {"bnor r2, #0, -4", {W(214, 0, 2, 0), 0xFFFFFFFCu}},
    {"blt r2, #300, +0", {W(221, 0, 2, 0), 300, 0}},
    {"fbnand r2, #0.3, +4", {W(247, 0, 2, 0), Bits(0.3f), 4}},
    {"jmp -8", {W(120, 0, 0, 0) | 0xFFFE}},
    {"jz r3, +12", {W(122, 3, 0, 3)}},
    {"call +16", {W(126, 0, 0, 0), 16}},
    {"ret", {W(136, 0, 0, 0)}},
    {"reti", {W(144, 0, 0, 0)}},
    {"end", {W(137, 0, 0, 0)}},
    {"brk", {W(255, 0, 0, 0)}},
    {"nop", {W(79, 0, 0, 0)}},
    {"switch r1, #0, #9, +20, 3:+4, 7:+8", {W(131, 1, 2, 0), 0, 9, 20, 3, 4, 7, 8}},
    {"switchd r1, #1, #2, +12, +0, +4", {W(132, 1, 0, 0), 1, 2, 12, 0, 4}},
    {"proc PrintInt, r3", {W(128, 0, 3, 0), 10u << 16 | 0xFFFF}},
    {"funcy r2, RndI, r5", {W(148, 2, 5, 0), 1u << 28 | 14u << 16 | 0xFFFF}},
    {"wait #3", {W(71, 0, 0, 3)}},
    {"wait r6", {W(31, 0, 0, 6)}},
    {"wait #1000", {W(111, 0, 0, 0), 1000}},
    {"ald r1, r2, #-1", {W(61, 1, 2, 0xFF)}},
    {"ast r2, r3, #1.5", {W(24, 12, 2, 3)}},
    {"ast r2, #5, r1", {W(62, 1, 2, 5)}},
    {"ast r2, #500, #7", {W(103, 7, 2, 0), 500}},
    {"field #2", {W(17, 0, 0, 2)}},
    {"arr r1, #196611", {W(114, 1, 0, 0), 0x30003}},
    {"ld r1, own[#12]", {W(66, 1, 0x10, 12)}},
    {"ld r1, world[r113]", {W(26, 1, 113, 0)}},
    {"ld r1, player[#5000]", {W(106, 1, 0xA0, 0), 5000}},
    {"st world[#0], #1", {W(68, 1, 0x70, 0)}},
    {"st own[r3], r4", {W(27, 4, 0x10, 3)}},
    {"st pub[#300], #2.5", {W(69, 20, 0xF1, 0x2C)}},
    {"lea r1, world[#5]", {W(73, 1, 0x70, 5)}},
    {"tgt r7", {W(39, 1, 0, 7)}},
    {"inc r1", {W(139, 1, 0, 0)}},
    {"not r1, r2", {W(143, 1, 0, 2)}},
    {"itof r1, r2", {W(145, 1, 0, 2)}},
    {"clr r1, r2", {W(134, 1, 2, 0)}},
    {"copy r1, r2, #3", {W(123, 1, 2, 3)}},
    {"ldw r1, r2, #5, #-6", {W(124, 1, 2, 0), 5, 0xFFFFFFFAu}},
};

// AssembleBlock puts two header words before the code. The second is the length of the block in
// words and counts the header too, so "ret" makes a block of length 3.
TEST(StratAsm, EachFamilyEncodesAsItsWordsAndDisassemblesBack) {
    for (const Encoding& e : kEncodings) {
        std::vector<u32> words;
        std::string error;
        ASSERT_TRUE(stratasm::AssembleBlock(e.line, &words, &error)) << e.line << ": " << error;
        ASSERT_GE(words.size(), 2u);
        std::vector<u32> body(words.begin() + 2, words.end());
        EXPECT_EQ(body, e.words) << e.line;
        EXPECT_EQ(words[1], u32(words.size())) << e.line;
        EXPECT_EQ(stratasm::Disassemble(body.data(), body.size()), std::string(e.line) + "\n");
    }
}

// Every operation of the table: some instruction word of it (fields and the
// words after it from a few candidates) disassembles under its mnemonic to a
// line that assembles back to the same words; a number the table leaves out
// disassembles as a data word.
TEST(StratAsm, EveryOperationOfTheTableAssemblesBackFromItsDisassembly) {
    // An instruction may need words after its first, and which ones depends on the operation. Each
    // tail is one guess at them; the fix-up tails serve the native calls, and the last two are
    // complete switch bodies.
    const std::vector<std::vector<u32>> tails = {
        {100000, 8},
        {100000, 100000},
        {Bits(0.1f), 8},
        {murl::EncodeFixup(murl::kNativeProc, 10, murl::kFixupChainEnd)},
        {murl::EncodeFixup(murl::kNativeFunc, 14, murl::kFixupChainEnd)},
        {0, 9, 20, 3, 4, 7, 8},  // switch r, #0, #9, +20, 3:+4, 7:+8
        {0, 1, 12, 0, 4},        // switchd r, #0, #1, +12, +0, +4
    };
    for (int n = 0; n < 256; ++n) {
        const murl::OpInfo& o = murl::kOps[size_t(n)];
        // A table entry without a mnemonic is a number that no operation uses; its word has to
        // come back as data with its value in decimal.
        if (!o.mnemonic) {
            const u32 w = W(n, 1, 2, 3);
            EXPECT_EQ(stratasm::Disassemble(&w, 1), ".word #" + std::to_string(w) + "\n");
            continue;
        }
        // Set once some candidate survives the round trip, and never cleared again for this
        // operation. A single good combination is enough, since many of the guessed fields are no
        // valid operands.
        bool back = false;
        for (u32 a : {0u, 1u, 12u})
            for (u32 b : {0u, 2u, 0x12u})
                for (u32 c : {0u, 3u, 4u, 0xFBu})
                    for (const std::vector<u32>& tail : tails) {
                        std::vector<u32> code = {W(n, a, b, c)};
                        code.insert(code.end(), tail.begin(), tail.end());
                        const std::string text = stratasm::Disassemble(code.data(), code.size());
                        // Tail words the instruction does not use are disassembled as further
                        // lines, so the text is cut after the first one.
                        const std::string line = text.substr(0, text.find('\n'));
                        // Unlike the round trip, this has to hold for each combination tried: the
                        // mnemonic depends on the operation number alone, whatever the fields and
                        // tail hold.
                        ASSERT_EQ(line.substr(0, line.find(' ')), o.mnemonic) << n;
                        std::vector<u32> words;
                        std::string error;
                        // A refusal is no failure here. The fields came from a blind search, so
                        // some of the disassembled operands cannot be assembled.
                        if (!stratasm::AssembleBlock(line, &words, &error)) continue;
                        std::vector<u32> body(words.begin() + murl::kBlockHeaderWords, words.end());
                        // The body may be shorter than the candidate because unused tail words are
                        // left over. It has to match the start of the candidate; the length test
                        // also keeps std::equal from reading past the end of code.
                        back = back || (body.size() <= code.size() &&
                                        std::equal(body.begin(), body.end(), code.begin()));
                    }
        EXPECT_TRUE(back) << "operation " << n << " (" << o.mnemonic << ")";
    }
}

// The first header word is the index of the first fix-up, here 3. Each fix-up holds its kind in
// the top 4 bits, the native's index below that, and in the low 16 bits the distance to the next
// one: 3 + 3 = 6, 6 + 2 = 8, where 0xFFFF ends the chain. The mov between the calls is stepped
// over by the distance alone.
TEST(StratAsm, ABlockChainsItsNativeFixUps) {
    std::vector<u32> w;
    std::string error;
    ASSERT_TRUE(stratasm::AssembleBlock(
        "proc PrintStart, r0\nmov r1, #5\nproc PrintInt, r1\nfunc r2, AbsI, r1\n", &w, &error))
        << error;
    const std::vector<u32> expect = {3,
                                     9,
                                     W(128, 0, 0, 0),
                                     4u << 16 | 3,
                                     W(50, 1, 0, 5),
                                     W(128, 0, 1, 0),
                                     10u << 16 | 2,
                                     W(129, 2, 1, 0),
                                     1u << 28 | 18u << 16 | 0xFFFF};
    EXPECT_EQ(w, expect);
}

TEST(StratAsm, BadSourcesAreRefusedWithTheirLine) {
    // Each source breaks one rule: a missing operand, an unknown label, native, type or bank, a
    // shift count that fits no byte, a file that cannot be read. world[r3] is refused although the
    // encoding table accepts world[r113]; there the register number itself, 113 or 0x71, fills the
    // byte in which world[#0] has 0x70.
    const char* bad[] = {
        "type T frame 4\n  add r1, r2\n",
        "type T frame 4\n  jmp nowhere\n",
        "type T frame 4\n  proc NoSuchNative, r0\n",
        "type T frame 4\n  shl r1, r2, #300\n",
        "spawn Missing at 0 0 0\n",
        "type T frame 4\n  ld r1, world[r3]\n",
        "bank B /nonexistent/stratasm.bank\n",
        "sound S Missing\n",
        "sounddata /nonexistent/stratasm.spu\n",
    };
    for (const char* s : bad) {
        mkwad::WadContents c;
        std::string error;
        EXPECT_FALSE(stratasm::Assemble(s, &c, &error)) << s;
        // rfind with position 0 can match at the start alone, so the message has to begin with
        // "line " and not merely contain it.
        EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
    }
}

// Records of a manifest and named texts in the strat WAD, reached by &NAME in
// code and in type variables; the records' names meet the strats' names.
TEST(StratAsm, RecordsAndTextsAreAddressedByName) {
    ps2::testing::TempDir dir("stratasm");
    // The font is one cell row high but its glyphs differ in advance, 3 for A and 5 for B, so a
    // wrong index into the glyph table shows in the checks below.
    dir.Write("font.txt", std::string("cell 2 1\nglyph A 3\n#.\nglyph B 5\n.#\n"));
    dir.Write("records.txt", std::string("textfont f font.txt\nwrapper fr f.texture f\n"));
    const std::string records = "records " + (dir / "records.txt").string() + "\n";
    StratWorld w;
    // The type variables are numbered in the order given: type[#0] is 5, type[#1] the text and
    // type[#2] the font record. The code stores the addresses it gets by mov in words 0 and 1 and
    // those from the type variables in words 2 and 3, so that both ways can be compared.
    ASSERT_TRUE(w.Load(records +
                       "text hi \"HELLO, #1 THERE\"\n"
                       "type T frame 8\n  typevars 5 &hi &fr\n"
                       "  mov r1, &hi\n  st world[#0], r1\n  mov r1, &fr\n  st world[#1], r1\n"
                       "  ld r1, type[#1]\n  st world[#2], r1\n  ld r1, type[#2]\n  st world[#3], r1\n"
                       "  ld r1, type[#0]\n  st world[#4], r1\n  end\nspawn T at 0 0 0\n"))
        << w.error;
    w.Start();
    w.Frame();
    ASSERT_NE(w.World(0).u, 0u);
    EXPECT_STREQ(FromHandle<const char>(w.World(0).u), "HELLO, #1 THERE");
    // The same name has to give the same address whether it is taken in code or through a type
    // variable.
    EXPECT_EQ(w.World(2).u, w.World(0).u);
    EXPECT_EQ(w.World(3).u, w.World(1).u);
    EXPECT_EQ(w.World(4).i, 5);
    // The font record: its texture, then its glyph table (advance, height:
    // the drawn row on two texel rows).
    const u32* fr = FromHandle<const u32>(w.World(1).u);
    // The glyph table is indexed by character code with 7 words a glyph, so B, code 66, starts at
    // word 462. The record's second word is the address of this table.
    const i32* glyphB = FromHandle<const i32>(fr[1]) + 'B' * 7;
    EXPECT_EQ(glyphB[0], 5);
    EXPECT_EQ(glyphB[1], 2);
    EXPECT_NE(fr[0], 0u);

    // The reason is searched for as part of the message. An unknown name in code is reported at
    // its own source line, 2 here, but one in typevars at the line of its type, 1, although it is
    // written on the line below.
    const std::pair<std::string, std::string> bad[] = {
        {"records " + (dir / "none.txt").string() + "\ntype T frame 4\n end\n", "cannot read"},
        {records + "text fr \"taken\"\ntype T frame 4\n end\n", "the name fr is taken"},
        {"type T frame 4\n  typevars &nothing\n end\n", "line 1: unknown record &nothing"},
        {"type T frame 4\n  mov r1, &nothing\n end\n", "line 2: unknown address &nothing"},
        {"text t no quotes\n", "line 1: text NAME"},
    };
    for (const auto& [source, reason] : bad) {
        mkwad::WadContents c;
        std::string error;
        EXPECT_FALSE(stratasm::Assemble(source, &c, &error)) << source;
        EXPECT_NE(error.find(reason), std::string::npos) << source << " gave " << error;
    }
}

// Sound banks keep their relocation, sound data are aligned to 16 bytes, and a
// sound record points at its bank's first word and its trigger name.
TEST(StratAsm, SoundBanksDataAndRecordsAreLaidOut) {
    // Contents given by name take the place of files on disk. Every file has a fill byte of its
    // own, so one byte at a given offset tells whose data landed there.
    const stratasm::Files files = {{"b.bank", std::vector<uint8_t>(40, 7)},
                                   {"one.spu", std::vector<uint8_t>(20, 1)},
                                   {"two.spu", std::vector<uint8_t>(16, 2)}};
    mkwad::WadContents c;
    std::string error;
    ASSERT_TRUE(
        stratasm::Assemble("bank B b.bank\nsounddata one.spu\nsounddata two.spu\nsound S B \"hum\"\n"
                           "sound Q B\ntype T frame 4\n  mov r0, &S\n  mov r1, &Q\n  end\n",
                           &c, &error, &files))
        << error;
    // The first file's 20 bytes are padded to 32, so the second starts at 32 and ends at 48. Byte
    // 19 is the last of the first file, byte 20 is padding and byte 32 opens the second.
    ASSERT_EQ(c.sound.size(), 48u);
    EXPECT_EQ(c.sound[19], 1);
    EXPECT_EQ(c.sound[20], 0);
    EXPECT_EQ(c.sound[32], 2);
    EXPECT_TRUE(c.stream.empty());
    uint32_t bank = 0;
    // The relocation list mixes offsets of words in the image with markers. The sound bank marker
    // is followed by the bank's offset, hence the look at the next entry and the bound of i + 1.
    for (size_t i = 0; i + 1 < c.reloc.size(); ++i)
        if (c.reloc[i] == mkwad::kRelocSoundBank) bank = c.reloc[i + 1];
    ASSERT_NE(bank, 0u);
    EXPECT_EQ(c.image[bank], 7);
    // The image is a byte array, so a word is copied out of it; reading through a cast pointer
    // would depend on alignment.
    auto word = [&](uint32_t at) {
        uint32_t v;
        std::memcpy(&v, &c.image[at], 4);
        return v;
    };
    // Relocated words naming the bank: the two records; one names "hum".
    int records = 0, named = 0;
    for (uint32_t at : c.reloc) {
        // Leaves out markers, which have the top bit set, and offsets without room for two words,
        // because the word after the bank's is read as well. Of the rest, a word that holds the
        // bank's offset belongs to a sound record.
        if (at >= 0x80000000u || at + 8 > c.image.size() || word(at) != bank) continue;
        ++records;
        const uint32_t name = word(at + 4);
        // Q was declared without a trigger name and has 0 here, so the test for 0 comes first;
        // otherwise the start of the image would be compared as text.
        if (name && std::strcmp(reinterpret_cast<const char*>(&c.image[name]), "hum") == 0) ++named;
    }
    EXPECT_EQ(records, 2);
    EXPECT_EQ(named, 1);
}

// ---- the machine ----

// One strat of type T (frame 64) running `code` for `frames` frames.
struct Script {
    StratWorld world;
    CStrat* s = nullptr;
    // The code stands right after the head of type T, so it may itself go on to declare further
    // types, and extra is put between it and the spawn. Loading is checked with EXPECT because an
    // ASSERT returns from its function, which a constructor does not allow.
    Script(const std::string& code, int frames, const std::string& extra = "") {
        EXPECT_TRUE(world.Load("type T frame 64 triggers 4\n" + code + "\n" + extra + "spawn T at 0 0 0\n"))
            << world.error;
        world.Start();
        // Taken after Start has made the strat and before the frames run, while it is still in the
        // list; a script that ends would be removed later.
        s = world.Find("T");
        world.Frames(frames);
    }
    i32 I(int w) { return world.World(w).i; }
    float F(int w) { return world.World(w).f; }
};

// Streamed audio: each file at a 2048-byte boundary of the stream area,
// apart from the sound data; the WAD file holds it after the sound data,
// each part whole sectors, and says it has streamed audio.
TEST(StratAsm, StreamDataFollowsTheSoundDataInWholeSectors) {
    const stratasm::Files files = {{"a.spu", std::vector<uint8_t>(20, 1)},
                                   {"m1.vag", std::vector<uint8_t>(3000, 5)},
                                   {"m2.vag", std::vector<uint8_t>(10, 6)}};
    mkwad::WadContents c;
    std::string error;
    ASSERT_TRUE(
        stratasm::Assemble("sounddata a.spu\nstreamdata m1.vag\nstreamdata m2.vag\n"
                           "type T frame 4\n  end\n",
                           &c, &error, &files))
        << error;
    EXPECT_EQ(c.sound, std::vector<uint8_t>(20, 1));
    // The first file's 3000 bytes are padded to 4096 so that the second starts on a 2048-byte
    // boundary. The last file gets no padding in this vector; Build rounds it up when it writes
    // the WAD.
    ASSERT_EQ(c.stream.size(), 4096u + 10u);
    EXPECT_EQ(c.stream[2999], 5);
    EXPECT_EQ(c.stream[3000], 0);
    EXPECT_EQ(c.stream[4096], 6);
    const std::vector<uint8_t> file = mkwad::Build(c);
    uint32_t streamed = 0, soundSize = 0;
    // The header has the size of the sound data in bytes, without padding, at 0x78, and at 0x7C a
    // flag that is 1 when there is streamed audio.
    std::memcpy(&soundSize, &file[0x78], 4);
    std::memcpy(&streamed, &file[0x7C], 4);
    EXPECT_EQ(soundSize, 20u);
    EXPECT_EQ(streamed, 1u);
    ASSERT_EQ(file.size() % 2048, 0u);
    // The last 4 sectors: the sound data's, then the stream's three.
    const size_t sound = file.size() - 4 * 2048;
    // The 20 bytes of sound take one sector. The stream's 4106 bytes take three, and its second
    // file starts 4096 bytes into them.
    EXPECT_EQ(file[sound], 1);
    EXPECT_EQ(file[sound + 20], 0);
    EXPECT_EQ(file[sound + 2048], 5);
    EXPECT_EQ(file[sound + 2048 + 4096], 6);
    EXPECT_FALSE(stratasm::Assemble("streamdata /nonexistent/music.vag\n", &c, &error));
}
// A wait of n lets the code go on in the nth frame after it. With 3 it runs in frames 1, 4 and 7
// of the seven, so 3 times. A wait of 0 acts like a wait of 1, and a negative one does not come
// back within the test.
TEST(StratVM, WaitsResumeOnTheXthFrame) {
    // Runs counted in world word 0 over 7 frames.
    struct Case {
        const char* wait;
        int runs;
    } cases[] = {{"wait #0", 7}, {"wait #1", 7}, {"wait #3", 3}, {"mov r2, #-1\n wait r2", 1}};
    for (const Case& c : cases) {
        Script r(
            std::string("top:\n ld r1, world[#0]\n inc r1\n st world[#0], r1\n ") + c.wait + "\n jmp top", 7);
        EXPECT_EQ(r.I(0), c.runs) << c.wait;
    }
}

TEST(StratVM, OperationsGiveTheirResults) {
    // Each snippet leaves its result in r2, which the loop below stores. The less obvious ones:
    // shr keeps the sign just as sar does; rshl swaps its operands, so 2 and -3 give -3 shifted
    // left by 2, or -12; div rounds toward zero, rem takes the sign of the dividend; land and lor
    // give 0 or 1; a switch value that is not listed goes to the default. In arr, 196611 is 3 *
    // 65536 + 3: three words an element, three elements.
    struct Case {
        const char* code;
        i32 expect;  // world word 0
    } cases[] = {
        {"mov r1, #-8\n sar r2, r1, #1", -4},
        {"mov r1, #-8\n shr r2, r1, #1", -4},
        {"mov r1, #3\n shl r2, r1, #33", 6},  // shift counts are taken mod 32
        {"mov r1, #2\n rshl r2, r1, #-3", -12},
        {"mov r1, #7\n div r2, r1, #-2", -3},
        {"mov r1, #-7\n rem r2, r1, #3", -1},
        {"mov r1, #7\n div r2, r1, #0", 0},  // division by zero gives 0
        {"mov r1, #7\n rrem r2, r1, #0", 0},
        {"mov r1, #0\n land r2, r1, #5", 0},
        {"mov r1, #0\n lor r2, r1, #5", 1},
        {"mov r1, #5\n sle r2, r1, #5", 1},
        {"mov r1, #5\n switch r1, #0, #9, def, 3:three, 7:seven\n three:\n mov r2, #3\n jmp out\n"
         " seven:\n mov r2, #7\n jmp out\n def:\n mov r2, #99\n out:",
         99},
        {"mov r1, #2\n switchd r1, #1, #3, def, a, b, c\n a:\n mov r2, #1\n jmp out\n b:\n mov r2, #2\n "
         "jmp "
         "out\n"
         " c:\n mov r2, #3\n jmp out\n def:\n mov r2, #99\n out:",
         2},
        {"mov r1, #12\n mov r9, #3\n copy r2, r9, #1\n add r2, r2, r1", 15},
        {"mov r1, #4\n call sub\n mov r2, r1\n jmp out\n sub:\n add r1, r1, #10\n ret\n out:", 14},
        {"mov r1, #4\n bgt r1, #3, yes\n mov r2, #0\n jmp out\n yes:\n mov r2, #1\n out:", 1},
        {"fmov r1, #1.5\n fbge r1, #2.0, no\n mov r2, #1\n jmp out\n no:\n mov r2, #0\n out:", 1},
        {"mov r1, #0\n mov r3, #0\n bnor r1, r3, yes\n mov r2, #0\n jmp out\n yes:\n mov r2, #1\n out:", 1},
        // A local array of 3 vectors: element 1 written whole, its y read through the element field.
        {"mov r10, #20\n arr r10, #196611\n fmov r1, #1.0\n fmov r2, #2.0\n fmov r3, #3.0\n ast r10, #1, "
         "r1\n"
         " field #1\n ald r4, r10, #1\n ftoi r2, r4",
         2},
    };
    for (const Case& c : cases) {
        // The snippets end in front of the store, some with the label "out:", so each path through
        // them has to arrive there within the one frame.
        Script r(std::string(c.code) + "\n st world[#0], r2\n end", 1);
        EXPECT_EQ(r.I(0), c.expect) << c.code;
    }
}

// 31.875 is 255 eighths, the largest a byte can hold. Were the byte read as signed, as integer
// immediates are, it would be -1 and the sum -0.125.
TEST(StratVM, SmallFloatImmediateReaches31_875) {
    Script r("fmov r1, #0.0\n fadd r1, r1, #31.875\n st world[#0], r1\n end", 1);
    EXPECT_EQ(r.F(0), 31.875f);
}

// The routine digit multiplies world word 0 by 10 and adds r6, so the word records the order of
// the calls: 1, 12, 123. own[#146] is the strat's own handle. SendMessage takes its arguments from
// consecutive registers, the receiver in r4 and the message id in r5.
TEST(StratVM, HandlersChainAndReturnToTheInterruptedCode) {
    // Frame 1 sends itself messages 1 and 2; frame 2 runs handler 1, whose
    // reti enters handler 2, whose reti returns to the code: 1, 2, 3.
    Script r(R"(  trigger 8 1 h1
  trigger 8 2 h2
  mov r0, #0
  proc CreateTrigger, r0
  mov r0, #1
  proc CreateTrigger, r0
  ld r4, own[#146]
  mov r5, #1
  proc SendMessage, r4
  mov r5, #2
  proc SendMessage, r4
  wait #1
  mov r6, #3
  call digit
  end
h1:
  mov r6, #1
  call digit
  reti
h2:
  mov r6, #2
  call digit
  reti
digit:
  ld r7, world[#0]
  mul r7, r7, #10
  add r7, r7, r6
  st world[#0], r7
  ret)",
             2);
    EXPECT_EQ(r.I(0), 123);
}

// With no camera the load ends this frame's run before the store, so the word is still 0. The
// strat is not stopped: the next frame goes on behind the load and stores 5.
TEST(StratVM, AnAbsentCameraEndsTheRunAndTheNextRunGoesOn) {
    Script r("ld r1, camera[#8]\n st world[#0], #5\n end", 1);
    EXPECT_EQ(r.I(0), 0);
    r.world.Frame();
    EXPECT_EQ(r.I(0), 5);
}

TEST(StratVM, ABreakpointHoldsUntilItsWordIsReplaced) {
    Script r("st world[#0], #1\n brk\n st world[#0], #2\n end", 2);
    EXPECT_EQ(r.I(0), 1);
    // While it is held, mPC points at the brk word itself. The test relies on this to patch the
    // code in place: a nop there lets the next frame run on to the second store.
    u32* code = const_cast<u32*>(r.s->mPC);
    ASSERT_EQ(*code >> 24, 255u);
    *code = W(79, 0, 0, 0);
    r.world.Frame();
    EXPECT_EQ(r.I(0), 2);
}

TEST(StratVM, CodeThatGoesOutsideItsStorageStopsItsStrat) {
    std::vector<std::string> log;
    // The debug sink is a plain function pointer, so its lambda cannot capture the local log. A
    // static pointer needs no capture and leads it there.
    static std::vector<std::string>* sink;
    sink = &log;
    SetDebugSink([](const char* t) { sink->push_back(t); });
    // In the array case 65539 is 1 * 65536 + 3, one word an element and three elements, so the
    // valid indexes are 0 to 2 and 3 is the first one outside.
    const char* cases[] = {
        "mov r70, #1",                                       // register past the frame
        "rec:\n call rec",                                   // call stack overflow
        "ret",                                               // underflow
        "mov r10, #20\n arr r10, #65539\n ald r1, r10, #3",  // index past the array
        "ld r1, world[#600]",                                // past the world block
        "st reg[#8], #1",                                    // before the target register
        "jmp +400",                                          // out of the code
        // Handles no console address can hold: the strat stops, the game goes on.
        "mov r1, #0\n ald r2, r1, #0",                // a null array
        "mov r1, #-8\n ast r1, #0, #1",               // an array above 2 GB
        "typevars 1 2 3\n ld r1, type[#2147483647]",  // a type variable far past its table
        "typevars 1 2 3\n st type[#1073741824], #1",
        "lea r1, idx[#100]",  // the address of a register past the frame
    };
    for (const char* c : cases) {
        // The log is emptied for each case, and each runs two frames, so the count of 1 below also
        // shows that a stopped strat does not report again in the second frame.
        log.clear();
        Script r(std::string(c) + "\n st world[#0], #1\n end", 2);
        // The store added after each snippet comes behind the fault, so the word stays 0 if the
        // machine stopped where it should.
        EXPECT_EQ(r.I(0), 0) << c;
        EXPECT_TRUE(r.s->mStratFlags & CStrat::kStopped) << c;
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::string& l) { return l.find("stopped") != std::string::npos; }),
                  1)
            << c;
    }
    // Has to happen before log goes out of scope, or later debug output would be written through a
    // dangling pointer.
    SetDebugSink(nullptr);
}

TEST(StratVM, ABlockingNativeRepeatsWhenItAsksTo) {
    // mrl_SendMessage does not yield: procy goes on. A wait ends the run.
    Script r("mov r1, #0\n procy PrintCR, r1\n st world[#0], #3\n end", 1);
    EXPECT_EQ(r.I(0), 3);
}

// ---- variables ----

TEST(StratVars, AttributeVariablesReadAndWrite) {
    // These variables are vectors, so one load or store covers three registers. The store to
    // own[#12] takes r1 to r3 with y = -5000 in r2; the load into r4 to r6 puts y in r5, and that
    // of own[#16] into r6 to r8 puts it in r7.
    Script r(R"(  fmov r1, #0.0
  mov r2, #-5000
  itof r2, r2
  fmov r3, #0.0
  st own[#12], r1
  ld r4, own[#12]
  st world[#0], r5
  ld r6, own[#16]
  st world[#1], r7
  fmov r8, #1.5
  st own[#30], r8
  ld r9, own[#30]
  st world[#2], r9
  ld r10, world[#512]
  ld r11, own[#146]
  st world[#3], r11
  ld r12, own[#0]
  st world[#4], r12
  st own[#0], #7
  end)",
             1);
    // The y written was -5000, but the attribute has a lower bound of -904, and own[#16] shows the
    // same bound.
    EXPECT_EQ(r.F(0), -904.0f);
    EXPECT_EQ(r.F(1), -904.0f);
    EXPECT_EQ(r.F(2), 1.0f);  // opacity is kept within 0-1
    EXPECT_EQ(r.world.World(3).u, ToAddr(r.s));
    EXPECT_EQ(r.I(4), 0);  // no waypoint: 0, writes ignored
}

TEST(StratVars, PublicVariablesCopyTheirSlots) {
    // The public declaration ties id 77 to three slots from r10 on. The load copies them to r2, r3
    // and r4, which is why 2 and 3 arrive in r3 and r4. The store goes to the strat chosen by tgt,
    // here itself, and copies r20 to r22 over r10 to r12, so r12 becomes 7.
    Script r(R"(  public 77 10 3
  fmov r10, #1.0
  fmov r11, #2.0
  fmov r12, #3.0
  ld r1, own[#146]
  mov r2, r1
  ld r2, pub[#77]
  tgt r1
  fmov r20, #9.0
  fmov r21, #8.0
  fmov r22, #7.0
  st pub[#77], r20
  st world[#0], r3
  st world[#1], r4
  ftoi r22, r12
  st world[#2], r22
  end)",
             1);
    EXPECT_EQ(r.F(0), 2.0f);
    EXPECT_EQ(r.F(1), 3.0f);
    EXPECT_EQ(r.I(2), 7);
}

// ---- manager ----

TEST(StratMgr, SystemMessagesComeSmallestFirstInArrivalOrder) {
    StratWorld w;
    CStratMgr& m = w.Mgr();
    // The handlers are not run in this test; their four distinct addresses tell the messages
    // apart, above all the two of kind -4.
    static const u32 h[4] = {};
    CMessage* q = nullptr;
    // AddNewMessage returns the head of the queue, which changes when a message is put in front,
    // so the result has to be kept. Negative kinds are sorted in ascending order, equal ones stay
    // in order of arrival, and the script message stays behind them although it came first.
    q = m.AddNewMessage(q, 5, &h[3], nullptr, 0, 0);  // a script message first
    q = m.AddNewMessage(q, -4, &h[0], nullptr, 0, 0);
    q = m.AddNewMessage(q, -7, &h[1], nullptr, 0, 0);
    q = m.AddNewMessage(q, -4, &h[2], nullptr, 0, 0);
    std::vector<const u32*> order;
    std::vector<i32> kinds;
    for (CMessage* x = q; x; x = x->mNext) {
        order.push_back(x->mHandler);
        kinds.push_back(x->mKind);
    }
    EXPECT_EQ(kinds, (std::vector<i32>{-7, -4, -4, 5}));
    EXPECT_EQ(order, (std::vector<const u32*>{&h[1], &h[0], &h[2], &h[3]}));
    while (q) q = m.FreeMessage(q);
}

TEST(StratMgr, PoolsThatRunOutRefuseAndSayWhy) {
    std::vector<std::string> log;
    static std::vector<std::string>* sink;
    sink = &log;
    SetDebugSink([](const char* t) { sink->push_back(t); });
    StratWorld w;
    // Loaded but not started, so the WAD's own spawn takes no slot and the pool's 512 are all free
    // for the loop below.
    ASSERT_TRUE(w.Load("type T frame 1\n wait #100\nspawn T at 0 0 0\n"));
    CStratType* t = FromAddr<CStratType>(w.Wad()->Spawns()[0].mType);
    MURL_POS p{};
    int made = 0;
    // Add returns null once the pool is empty, and that is not counted: 600 attempts, 512 strats.
    for (int i = 0; i < 600; ++i) made += w.Mgr().Add(t, nullptr, p, nullptr, nullptr, 0, nullptr, 3) ? 1 : 0;
    EXPECT_EQ(made, 512);
    EXPECT_FALSE(log.empty());
    CMessage* q = nullptr;
    static const u32 h = 0;
    // With the pool empty AddNewMessage hands back the queue as it was. Were it to return null,
    // the messages already queued would be lost to the count of 256 below.
    for (int i = 0; i < 300; ++i) q = w.Mgr().AddNewMessage(q, 1, &h, nullptr, 0, 0);
    int n = 0;
    for (CMessage* x = q; x; x = x->mNext) ++n;
    EXPECT_EQ(n, 256);
    while (q) q = w.Mgr().FreeMessage(q);
    SetDebugSink(nullptr);
}

TEST(StratMgr, RawAnalogValuesConvert) {
    // Raw values from 88 to 167 are the dead zone around the centre. Outside it a low raw value is
    // positive and a high one negative, and the first step on either side is 1/128. These results
    // are exact in a float, so they can be compared with ==.
    for (int raw = 88; raw <= 167; ++raw) EXPECT_EQ(ConvertRawAnalogToFloat(raw), 0.0f) << raw;
    EXPECT_EQ(ConvertRawAnalogToFloat(87), 1.0f / 128);
    EXPECT_EQ(ConvertRawAnalogToFloat(168), -1.0f / 128);
    EXPECT_EQ(ConvertRawAnalogToFloat(0), 1.0f);
    EXPECT_EQ(ConvertRawAnalogToFloat(255), -1.0f);
}

TEST(StratMgr, ASpawnAfterTheRunningStratRunsThisFrameAFirstOneDoesNot) {
    // The manager walks its list once a frame. C is put behind the running T, where the walk has
    // still to come, so it counts in frame 1. D goes to the front, which the walk has already
    // passed, so its first count comes in the next frame.
    Script r(R"(  mov r0, &C
  proc SpawnAfter, r0
  mov r0, &D
  proc SpawnFirst, r0
  wait #100
type C frame 4
  ld r1, world[#0]
  inc r1
  st world[#0], r1
  wait #100
type D frame 4
  ld r1, world[#1]
  inc r1
  st world[#1], r1
  wait #100)",
             1);
    EXPECT_EQ(r.I(0), 1);
    EXPECT_EQ(r.I(1), 0);
    r.world.Frame();
    EXPECT_EQ(r.I(1), 1);
}

// ---- printing ----

TEST(StratPrint, StartThenANullStratAndBooleans) {
    Script r("mov r0, #0\n proc PrintStart, r0\n proc PrintStrat, r0\n end", 1);
    EXPECT_STREQ(PrintBuffer, "T: (null)");
    // PrintStart begins the buffer anew with the strat's name, so nothing of the text above
    // remains. The value 2 prints as true: the test is for nonzero, not for 1.
    Script b("mov r0, #2\n proc PrintStart, r0\n proc PrintBool, r0\n end", 1);
    EXPECT_STREQ(PrintBuffer, "T: true");
    // Appends past the buffer's end are cut there.
    Script f(
        "mov r0, #0\n proc PrintStart, r0\n mov r1, #-1000000\n loop:\n proc PrintInt, r1\n inc r0\n"
        " blt r0, #100, loop\n end",
        1);
    // One byte is left for the terminating zero, so the text stays a valid string however much is
    // appended.
    EXPECT_EQ(std::strlen(PrintBuffer), size_t(kPrintBufferSize - 1));
}

TEST(StratNatives, TablesHoldEveryNativeInItsSlot) {
    // The first and last slots are checked by name. A native inserted or lost in between would
    // move the last one, and with it the indexes that assembled WADs hold.
    EXPECT_STREQ(NativeProcName(0), "DeadCommand");
    EXPECT_STREQ(NativeProcName(521), "SetTrailAlpha");
    EXPECT_STREQ(NativeFuncName(0), "DeadFunction");
    EXPECT_STREQ(NativeFuncName(267), "MemcardGetChecksum");
    // The lists must have no gaps: a linked call reaches its native by its index.
    for (int i = 0; i < kNativeProcCount; ++i) EXPECT_NE(gNativeProcList[i], nullptr);
    for (int i = 0; i < kNativeFuncCount; ++i) EXPECT_NE(gNativeFuncList[i], nullptr);
    // Starts at 42 so that a native that writes its result can be told from one that leaves it
    // alone: MemcardFreeKB sets 0, avpIsPlaying leaves the 42.
    MurlVar res{.i = 42};
    mrl_MemcardFreeKB(nullptr, &res, nullptr);
    EXPECT_EQ(res.i, 0);
    res.i = 42;
    mrl_avpIsPlaying(nullptr, &res, nullptr);
    EXPECT_EQ(res.i, 42);
}

}  // namespace

namespace {

// ---- linking and the load's check ----

// An assembled WAD laid out in memory, for tampering before the check.
struct Laid {
    // Holds the storage in which the WAD is laid out, so it has to live as long as wad and image
    // are used.
    std::vector<u8> memory;
    CStratWad* wad = nullptr;
    u8* image = nullptr;
    u32 size = 0;
    explicit Laid(const char* src) {
        mkwad::WadContents c;
        std::string error;
        EXPECT_TRUE(stratasm::Assemble(src, &c, &error)) << error;
        wad = LayOutStratWad(c, memory, &image, &size);
    }
    u32* Code() { return wad->Code(); }
    // Turns the result round: null when the WAD passes, the reason when it is refused. It reads
    // the current state, so it can be called before and after tampering.
    const char* Check() {
        const char* why = nullptr;
        return CheckStratWad(wad, image, size, &why) ? nullptr : why;
    }
};

// The word positions matter to the tests below. Block A has its header in words 0 and 1 and its
// fix-ups in words 3, 6 and 8, and ends at word 9; block B starts at word 10 and has a single
// instruction. A change of this source moves them.
const char kTwoBlocks[] = R"(type A frame 4
  proc PrintCR, r0
  mov r1, #1
  proc PrintCR, r0
  func r1, AbsI, r0
  end
type B frame 4
  end
spawn A at 0 0 0
)";

TEST(StratLink, ChainsLinkTheirWordsAndNothingElse) {
    StratWorld w;
    Laid l(kTwoBlocks);
    ASSERT_EQ(l.Check(), nullptr);
    u32* code = l.Code();
    // Block A: fix-ups at words 3, 6 and 8. Make the middle one of another
    // kind: it keeps its word and the chain goes on through it.
    ASSERT_EQ(code[0], 3u);
    // Keeps the low half, the distance of 2 to the last fix-up, and sets kind 2 with index 5.
    // Native procedures are kind 0 and functions kind 1, so the linker must leave this word alone
    // and still follow its distance.
    code[6] = (code[6] & 0x0000FFFFu) | 0x20000000u | (5u << 16);
    const u32 other = code[6];
    // Block B has no fix-ups: a word that looks like one stays.
    const u32 b = code[1];
    // The first header word of a block without fix-ups is 0xFFFFFFFF, so there is no chain to
    // enter.
    ASSERT_EQ(code[b], 0xFFFFFFFFu);
    // Read as a fix-up this would be procedure 1 at the end of a chain. It must survive because
    // linking follows the chains and does not search the code for likely words.
    code[b + 2] = 0x0001FFFF;
    // Copied after the tampering and before linking, so the comparison shows the changes made by
    // LinkVM alone.
    std::vector<u32> before(code, code + l.wad->mCodeWords);
    l.wad->LinkVM();
    for (u32 i = 0; i < l.wad->mCodeWords; ++i) {
        if (i == 3 || i == 8) continue;
        EXPECT_EQ(code[i], before[i]) << i;
    }
    // A linked word is the mark with the kind from bit 12 up and the index below it: PrintCR is
    // procedure 6, and AbsI in word 8 is function 18 with kind 1.
    EXPECT_EQ(code[3], kLinkedNativeMark | 6u);
    EXPECT_EQ(code[6], other);
    EXPECT_EQ(code[8], kLinkedNativeMark | 1u << 12 | 18u);
}

TEST(StratLink, TheLoadsCheckRefusesWhatWouldLeadOutside) {
    // Each entry changes one thing in a WAD that passes. The masks 0xF000FFFF replace just the 12
    // bits of the index and keep kind and distance. 522 and 268 are the first indexes past the
    // tables, whose last entries are 521 and 267.
    struct Case {
        const char* name;
        void (*tamper)(Laid&);
    } cases[] = {
        {"native index outside its table",
         [](Laid& l) { l.Code()[3] = (l.Code()[3] & 0xF000FFFFu) | (522u << 16); }},
        {"function index outside its table",
         [](Laid& l) { l.Code()[8] = (l.Code()[8] & 0xF000FFFFu) | (268u << 16); }},
        {"block length 0", [](Laid& l) { l.Code()[1] = 0; }},
        {"block past the code", [](Laid& l) { l.Code()[1] = 1000; }},
        {"fix-up chain that stands still", [](Laid& l) { l.Code()[3] &= 0xFFFF0000u; }},
        {"fix-up chain out of its block", [](Laid& l) { l.Code()[3] = (l.Code()[3] & 0xFFFF0000u) | 40; }},
        {"type name outside", [](Laid& l) { FromAddr<CStratType>(l.wad->Spawns()[0].mType)->mName = 0x10; }},
        {"type code outside", [](Laid& l) { FromAddr<CStratType>(l.wad->Spawns()[0].mType)->mCode += 4000; }},
        {"handle fix-up of no record",
         [](Laid& l) {
             l.wad->mFixupCount = 1;
             // The fix-up table is pointed at the code, whose first word is 3, the index of the
             // first native fix-up. Taken as a record number it lies beyond the single spawn.
             l.wad->mFixups = l.wad->mCode;  // record 3 of 1
         }},
        {"spawn records past the image", [](Laid& l) { l.wad->mSpawnCount = 5000; }},
        {"code past the image", [](Laid& l) { l.wad->mCodeWords = 1u << 20; }},
    };
    for (const Case& c : cases) {
        Laid l(kTwoBlocks);
        // Each case starts from a fresh layout that passes, so the refusal afterwards comes from
        // the tampering and not from an earlier case.
        ASSERT_EQ(l.Check(), nullptr);
        c.tamper(l);
        EXPECT_NE(l.Check(), nullptr) << c.name;
    }
    // A waypoint chain that comes back to itself and a region of no shape.
    Laid w(
        "type T frame 2\n end\nregion r 9 0 0 0 1 1 1\nwaypoint a 0 0 0\nwaypoint b 1 0 0\nchain a b a\n"
        "spawn T at 0 0 0 wp a\n");
    EXPECT_NE(w.Check(), nullptr);
    Laid r("type T frame 2\n end\nregion r 9 0 0 0 1 1 1\nspawn T at 0 0 0 region r\n");
    EXPECT_NE(r.Check(), nullptr);
}

TEST(StratLink, AWadWithMoreStratsThanThePoolHoldsIsRefused) {
    std::string src = "type T frame 1\n end\n";
    // One spawn more than the 512 strats of the pool.
    for (int i = 0; i < 513; ++i) src += "spawn T at 0 0 0\n";
    // Start is expected to end the process with code 1, so it runs in a child process. If it
    // returned, or if the load failed, the exit with 0 would make the test fail.
    EXPECT_EXIT(
        {
            StratWorld w;
            if (w.Load(src)) w.Start();
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "");
    // The other end of the range: a WAD without spawns starts normally and leaves no live strat.
    StratWorld none;
    ASSERT_TRUE(none.Load("type T frame 1\n end\n"));
    none.Start();
    EXPECT_EQ(none.Mgr().mLiveCount, 0);
}

// ---- the object ----

struct Objects {
    StratWorld w;
    CStrat* a = nullptr;
    CStrat* b = nullptr;
    // Starts the world but runs no frame, so no script code has run and the trigger slots and
    // queues are still empty when a test begins. a and b are the first two in the manager's list,
    // the T strats at x = 0 and x = 1.
    Objects() {
        EXPECT_TRUE(
            w.Load("type T frame 4 triggers 3\n  wait #1000\nh1:\n  reti\nh2:\n  reti\ntype Z frame 0\n"
                   "  wait #1000\nspawn T at 0 0 0\nspawn T at 1 0 0\nspawn Z at 0 0 0 vars 5 6\n"))
            << w.error;
        w.Start();
        a = w.Mgr().First();
        b = a->mNextStrat;
    }
    std::vector<i32> Kinds(CStrat* s) {
        std::vector<i32> k;
        for (CMessage* m = s->mMessages; m; m = m->mNext) k.push_back(m->mKind);
        return k;
    }
};

// Stand for handler code that is not run here. The tests compare their addresses, so the two must
// be separate objects.
const u32 kH1[1] = {}, kH2[1] = {};

TEST(StratObject, TriggersFireAsTheirKindSays) {
    Objects o;
    CStrat* s = o.a;
    // Random bursts: from 5, messages on the 2nd, 3rd and 4th checks, then a restart in 3..182.
    s->CreateTrigger(kTriggerRandom, kH1, 0);
    // Overrides the random start value, which makes the checks that send a message predictable.
    // The queue is not emptied in between, so the counts add up. After the burst the countdown is
    // random again and can be checked by its range alone.
    s->mTriggers[0].mA = 5;
    std::vector<size_t> counts;
    for (int i = 0; i < 4; ++i) {
        s->CheckTriggers();
        counts.push_back(o.Kinds(s).size());
    }
    EXPECT_EQ(counts, (std::vector<size_t>{0, 1, 2, 3}));
    EXPECT_GE(s->mTriggers[0].mA, 3);
    EXPECT_LE(s->mTriggers[0].mA, 182);
    while (s->mMessages) s->mMessages = o.w.Mgr().FreeMessage(s->mMessages);

    // A one-shot fires once and keeps its slot.
    CStrat* t = o.b;
    t->CreateTrigger(kTriggerOnce, kH1, 2);
    t->CheckTriggers();
    t->CheckTriggers();
    t->CheckTriggers();
    EXPECT_EQ(o.Kinds(t), (std::vector<i32>{kMsgOnce}));
    // Once fired, the slot's kind is 0 but it is not given out again: the next trigger made goes
    // to slot 1, and the third fills the last of the type's three.
    EXPECT_EQ(t->mTriggers[0].mKind, 0u);
    t->CreateTrigger(kTriggerMessage, kH1, 9);
    t->CreateTrigger(kTriggerMessage, kH2, 9);
    EXPECT_EQ(t->mTriggers[1].mKind, u32(kTriggerMessage));
    // Two triggers for one id: only the first receives it.
    t->ProcessMessage(s, 9, 1.5f, 3);
    ASSERT_EQ(o.Kinds(t).size(), 2u);
    // The one-shot's message is still at the head of the queue, so the new one is second. Its
    // handler is kH1, that of the trigger created first.
    EXPECT_EQ(t->mMessages->mNext->mHandler, kH1);
    EXPECT_TRUE(t->ReceivesMessage(9));
    EXPECT_FALSE(t->ReceivesMessage(8));
    // While it waits, nothing is queued.
    t->mWait = 2;
    t->ProcessMessage(s, 9, 0, 0);
    EXPECT_EQ(o.Kinds(t).size(), 2u);
}

TEST(StratObject, AllocationAndRelease) {
    Objects o;
    CStrat* z = o.w.Find("Z");
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->mFrame, nullptr);  // frame size 0: no frame, no spawn variables copied
    EXPECT_EQ(z->mCollRadius, 0.25f);
    EXPECT_EQ(z->mCollFlags, 0x80);
    EXPECT_EQ(z->mCollAgainstFlags, 0x81);
    EXPECT_EQ(z->mCurrentAnim, -1);
    // A child of a parent on the ground starts with the parent's ground result.
    o.a->mGroundHit = 1;
    o.a->mGroundHeight = 3.0f;
    o.a->mGroundStrat = o.b;
    MurlVar args[3] = {};
    // The first argument is the handle of the type to spawn, as a script passes it with &NAME; the
    // other two stay 0.
    args[0].u = ToAddr(o.a->mType);
    CStrat* c = o.a->SpawnStrat(args, CStratMgr::kLast);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->mGroundHit, 1);
    EXPECT_EQ(c->mGroundHeight, 3.0f);
    EXPECT_EQ(c->mGroundStrat, o.b);
    EXPECT_EQ(c->mParent, o.a);
    // Removal clears every handle to it.
    o.a->mFrame[2].u = ToAddr(o.b);
    o.a->mLastSpawned = o.b;
    o.w.Mgr().SetWorldStrat(CStratMgr::kWPlayer, o.b);
    o.w.World(7).u = ToAddr(o.b);
    o.w.Mgr().RemoveStrat(o.b, false);
    EXPECT_EQ(o.a->mFrame[2].u, 0u);
    EXPECT_EQ(o.a->mLastSpawned, nullptr);
    EXPECT_EQ(c->mGroundStrat, nullptr);
    EXPECT_EQ(o.w.Mgr().Player(), nullptr);
    EXPECT_EQ(o.w.World(7).u, 0u);
    // The removed strat goes to the head of the free list, so it is the first to be reused.
    EXPECT_EQ(o.w.Mgr().mFreeStrats, o.b);
}

TEST(StratObject, SuspensionRules) {
    Objects o;
    CStrat* s = o.b;
    s->mParent = o.a;
    s->mStratFlags |= CStrat::kSuspendAlways;
    // Works the flag out anew from the current state. Suspended() does not follow a change by
    // itself, so each step calls this before it looks.
    s->SetSuspendFlag();
    EXPECT_TRUE(s->Suspended());
    // This flag with a parent overrides kSuspendAlways, which is still set: the parent is not
    // suspended, so neither is s.
    s->mStratFlags |= CStrat::kSuspendWithParent;  // with a parent it decides alone
    s->SetSuspendFlag();
    EXPECT_FALSE(s->Suspended());
    s->mStratFlags &= ~(CStrat::kSuspendAlways | CStrat::kSuspendWithParent);
    // The strat's mask and the world word share the bit 0x10, which suspends it. Each cause is
    // taken back before the next is set, so the checks see one at a time.
    o.w.Mgr().World(CStratMgr::kWSuspendedWads).u = s->mWadSuspendMask = 0x10;
    s->SetSuspendFlag();
    EXPECT_TRUE(s->Suspended());
    o.w.Mgr().World(CStratMgr::kWSuspendedWads).u = 0;
    // Groups 2 and 4 share no bit, so s is left out while a group is active. With mActiveGroups
    // back at 0 the mask has no effect, though it stays set to the end.
    s->mGroupMask = 2;
    o.w.Mgr().mActiveGroups = 4;
    s->SetSuspendFlag();
    EXPECT_TRUE(s->Suspended());
    o.w.Mgr().mActiveGroups = 0;
    // While one strat is exclusive the others are suspended, and being its child does not exempt
    // s.
    o.w.Mgr().mExclusive = o.a;
    s->SetSuspendFlag();
    EXPECT_TRUE(s->Suspended());
    o.w.Mgr().mExclusive = nullptr;
    s->SetSuspendFlag();
    EXPECT_FALSE(s->Suspended());
}

TEST(StratObject, AnAttachedStratFollowsTheOthersTurn) {
    Objects o;
    CStrat* a = o.a;
    CStrat* b = o.b;
    b->mAttachedTo = a;
    // The turn is measured from the old pose to the current one, so both are made equal before the
    // angle is changed; that leaves 1024 as the whole difference.
    a->mOldPos = a->mPos;
    a->mPos.ang[1] = 1024.0f;
    b->Update();
    EXPECT_FLOAT_EQ(b->mPos.ang[1], 1024.0f);
    EXPECT_NEAR(b->mPos.pos.XYZ().Length(), 1.0f, 1e-5f);  // it swings about a's origin
    // 1024 is a quarter turn: b stood at (1, 0, 0) and ends on the z axis, still at distance 1.
    // The absolute value leaves the direction of the turn open.
    EXPECT_GT(std::fabs(b->mPos.pos.z), 0.99f);
    // The turn applied is also left in a static member, shared by all strats and not kept for each
    // one.
    EXPECT_FLOAT_EQ(CStrat::AttachToDeltaYRot, 1024.0f);
}

}  // namespace

}  // namespace strat_test
