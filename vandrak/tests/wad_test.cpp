/*
 * Checks wad handling from single codes up to a whole archive: decoding a stream, checking the
 * header and relocating the image. PieceReader feeds WadDecompress fixed-size pieces through one
 * reused buffer, while the WadStream carries the read position, remaining input and output pointer
 * from piece to piece. Streams are either spelled out byte by byte or made by mkwad, so the
 * decoder is held to fixed bytes as well as to a round trip. Relocation runs in slices over the
 * decoded image and reports to a recording handler. Damaged input must end the process with exit
 * code 1.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ps2/addr.h"
#include "testsupport.h"
#include "wadfile.h"
#include "mkwad.h"

namespace wad_test {
namespace {

using Bytes = std::vector<u8>;

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The piece buffer of the stream manager with its margin in front.
struct PieceBuffer {
    // The margin takes the undecoded tail of a piece: the decoder moves it directly in front of
    // piece, where it joins up with the next piece read into the same place.
    alignas(64) u8 storage[kWadPieceMargin + kWadPieceSize];
    u8* piece = storage + kWadPieceMargin;
};

// Reads a file piece by piece as the stream manager does; bytes beyond the
// file's end are other members of the archive (here 0xCD).
class PieceReader {
public:
    // Keeps a reference, so the file must outlive the reader. The first piece is read here; call
    // Next only when the decoder has used up the current one.
    explicit PieceReader(const Bytes& file) : mFile(file) { Next(); }
    void Next() {
        // Fills only the piece and leaves the margin alone, since the tail saved there by
        // WadDecompress is still needed.
        std::memset(mBuf->piece, 0xCD, kWadPieceSize);
        if (mPos < mFile.size())
            std::memcpy(mBuf->piece, mFile.data() + mPos,
                        std::min<size_t>(kWadPieceSize, mFile.size() - mPos));
        mPos += kWadPieceSize;
    }
    u8* Piece() { return mBuf->piece; }

private:
    const Bytes& mFile;
    size_t mPos = 0;
    std::unique_ptr<PieceBuffer> mBuf = std::make_unique<PieceBuffer>();
};

// Decodes one stream, reading further pieces as it needs them.
void DecodeStream(WadStream& s, PieceReader& reader) {
    // Begin must have been called. The first pass works on the piece already in the buffer, so a
    // stream that starts midway through it isn't skipped. On return that piece is still loaded and
    // s.mRead points just behind the stream, ready for the next Begin.
    WadDecompress(s, reader.Piece());
    while (!s.Done()) {
        reader.Next();
        WadDecompress(s, reader.Piece());
    }
}

// Decodes a stream that lies whole in one piece buffer from its start.
Bytes DecodeWhole(const Bytes& stream, size_t outSize) {
    auto buf = std::make_unique<PieceBuffer>();
    if (!stream.empty()) std::memcpy(buf->piece, stream.data(), stream.size());
    Bytes out(outSize + 1, 0xEE);
    WadStream s;
    s.Begin(buf->piece, u32(stream.size()), out.data(), u32(outSize));
    WadDecompress(s, buf->piece);
    EXPECT_TRUE(s.Done());
    EXPECT_EQ(s.mRead, buf->piece + stream.size());
    EXPECT_EQ(out[outSize], 0xEE) << "wrote past its output";
    out.resize(size_t(s.mOut - out.data()));
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes r;
    for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

Bytes Counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = u8(i * 7 + i / 256);
    return b;
}

// A literal stream of any bytes.
Bytes Literals(const Bytes& data) {
    // A code byte below 0x40 announces that many literals plus one, so 64 bytes go under 0x3F; 130
    // bytes become chunks of 64, 64 and 2.
    Bytes r;
    for (size_t i = 0; i < data.size(); i += 64) {
        size_t n = std::min<size_t>(64, data.size() - i);
        r.push_back(u8(n - 1));
        r.insert(r.end(), data.begin() + i, data.begin() + i + n);
    }
    return r;
}

}  // namespace

// ---- the codes ----

TEST(WadDecompress, EachKindOfCode) {
    Bytes sixtyFour = Counting(64);
    Bytes ab = Str("AB");
    Bytes pattern = ab;
    // Each byte copies the one two back, as a 17-byte reference at distance 2 must do: it reads
    // bytes that it has itself just written.
    for (int i = 0; i < 17; ++i) pattern.push_back(pattern[pattern.size() - 2]);
    struct Case {
        const char* name;
        Bytes stream, want;
    };
    // A first byte of 0x40 to 0x7F is a run of that value minus 62, so 0x40 gives 2 and 0x7F gives
    // 65. With the top bit set, two bytes form a big-endian word: 2049 minus its middle 11 bits is
    // the distance, its low 4 bits plus 2 the length. 0xFFF0 is thus 2049 - 2047 = 2 back, length
    // 2.
    const Case cases[] = {
        {"one literal", {0x00, 'x'}, Str("x")},
        {"64 literals", Concat({{0x3F}, sixtyFour}), sixtyFour},
        {"two-byte run", {0x40, 0x41}, Str("AA")},
        {"65-byte run", {0x7F, 0x00}, Bytes(65, 0)},
        {"two bytes from two back", {0x01, 'A', 'B', 0xFF, 0xF0}, Str("ABAB")},
        {"pattern repeats through the overlap", {0x01, 'A', 'B', 0xFF, 0xFF}, pattern},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeWhole(c.stream, c.want.size()), c.want) << c.name;
}

TEST(WadDecompress, LongestBackReferenceReaches2049Back) {
    Bytes history = Counting(2049);
    Bytes want = Concat({history, Bytes(history.begin(), history.begin() + 17)});
    // 0x800F has a zero distance field, hence 2049 back, and the greatest length, 15 + 2 = 17.
    // With exactly 2049 bytes of history the copy starts at the very first byte.
    EXPECT_EQ(DecodeWhole(Concat({Literals(history), {0x80, 0x0F}}), want.size()), want);
}

TEST(WadDecompress, CodeNearThePieceEndWaitsForTheNextPiece) {
    // Codes from offset 400 (after the header) so that a 65-byte literal code
    // starts 64 bytes before the piece's end.
    Bytes stream, want;
    for (int i = 0; i < 496; ++i) {
        Bytes chunk = Counting(64 + i % 3);
        chunk.resize(64);
        stream.push_back(0x3F);
        stream.insert(stream.end(), chunk.begin(), chunk.end());
        want.insert(want.end(), chunk.begin(), chunk.end());
    }
    for (int i = 0; i < 32; ++i) {
        stream.insert(stream.end(), {0x41, u8(i)});
        want.insert(want.end(), 3, u8(i));
    }
    // 496 * 65 + 32 * 2 = 32304 bytes of codes, and the 400 in front make 32704, so the next code
    // has 64 of its 65 bytes in this piece.
    ASSERT_EQ(400 + stream.size(), kWadPieceSize - 64);
    Bytes last(64);
    for (int i = 0; i < 64; ++i) last[i] = u8(200 - i);
    stream.push_back(0x3F);
    stream.insert(stream.end(), last.begin(), last.end());
    stream.insert(stream.end(), {0x44, 'z'});
    want.insert(want.end(), last.begin(), last.end());
    want.insert(want.end(), 6, 'z');

    Bytes file = Concat({Bytes(400, 0), stream});
    PieceReader reader(file);
    Bytes out(want.size());
    WadStream s;
    s.Begin(reader.Piece() + 400, u32(stream.size()), out.data(), u32(out.size()));
    WadDecompress(s, reader.Piece());
    // The decoder stops before the split code and writes none of it: still missing are its 64
    // literals and the run of 6 that 0x44 stands for.
    EXPECT_EQ(size_t(s.mOut - out.data()), want.size() - 64 - 6);
    EXPECT_EQ(s.mRead, reader.Piece() - 64);  // the tail moved in front of the buffer
    EXPECT_EQ(s.mLeft, 1u + 64 + 2);
    reader.Next();
    WadDecompress(s, reader.Piece());
    EXPECT_TRUE(s.Done());
    EXPECT_EQ(out, want);
}

TEST(WadDecompress, StreamsRoundTripAcrossPieces) {
    std::mt19937 rng(7);
    Bytes data;
    while (data.size() < 150000) {
        switch (rng() % 4) {
        case 0: data.insert(data.end(), rng() % 200, u8(rng())); break;  // runs
        case 1:
            for (int n = rng() % 300; n > 0; --n) data.push_back(u8(rng()));
            break;  // noise
        case 2: {   // repeats from up to 3000 back
            if (data.size() < 10) break;
            // The copy may run past the old end and read bytes it has just appended, giving
            // overlapping repeats. Sources more than 2049 back are beyond the reach of one
            // reference, so both sides of that limit can occur.
            size_t from = data.size() - 1 - rng() % std::min<size_t>(3000, data.size() - 1);
            for (int n = rng() % 100; n > 0; --n) data.push_back(data[from++]);
            break;
        }
        default: {
            std::string t = "level geometry ";
            data.insert(data.end(), t.begin(), t.end());
        }
        }
    }
    Bytes second = Counting(5000);
    Bytes a = mkwad::Compress(data), b = mkwad::Compress(second);
    // Guards the test itself: a compressor that emitted nothing but literals would still
    // round-trip, but its output would be longer than the input.
    ASSERT_LT(a.size(), data.size());
    // Two streams back to back after a 400-byte header, as in a WAD.
    Bytes file = Concat({Bytes(400, 0x11), a, b});
    PieceReader reader(file);
    Bytes out1(data.size()), out2(second.size());
    WadStream s;
    s.Begin(reader.Piece() + 400, u32(a.size()), out1.data(), u32(out1.size()));
    DecodeStream(s, reader);
    EXPECT_EQ(out1, data);
    s.Begin(s.mRead, u32(b.size()), out2.data(), u32(out2.size()));
    DecodeStream(s, reader);
    EXPECT_EQ(out2, second);
}

TEST(WadDecompressDeathTest, DamagedStreamsEndTheProgram) {
    DebugTextToStderr();
    struct Case {
        const char* name;
        Bytes stream;
        size_t outSize;
    };
    // Several cases miss by little: 0xFFE0 goes 3 back with 2 bytes written, the run of 65 meets
    // room for 64, and 0xFFF3 adds 5 bytes to 2 where 5 fit in all.
    const Case cases[] = {
        {"reference before the output's start", {0x01, 'A', 'B', 0xFF, 0xE0}, 16},
        {"run past the output's end", {0x7F, 0x00}, 64},
        {"literals past the output's end", {0x03, 1, 2, 3, 4}, 3},
        {"reference past the output's end", {0x01, 'A', 'B', 0xFF, 0xF3}, 5},
        {"literals past the stream's end", {0x05, 'a'}, 16},
        {"back-reference cut by the stream's end", {0x00, 'a', 0xFF}, 16},
        {"stream that ends short of its output", {0x41, 0x00}, 16},
        {"empty stream for a non-empty output", {}, 4},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(DecodeWhole(c.stream, c.outSize), ::testing::ExitedWithCode(1), "Damaged wad data")
            << c.name;
}

// ---- the header ----

TEST(WadHeader, SoundDataStartsAtTheSectorAfterTheCompressedStreams) {
    struct Case {
        u32 c1, c2, sector;
    };
    // With the 400-byte header, 400 + 1000 + 648 is 2048, exactly one sector, and one byte more
    // moves the sound to sector 2. In the last case the sum passes 32 bits; wrapped, it would come
    // out as sector 1.
    for (Case c :
         {Case{0, 0, 1}, Case{1000, 648, 1}, Case{1000, 649, 2}, Case{0xFFFFFFFF, 0xFFFFFFFF, 4194305}}) {
        WadHeader h{};
        h.mImageCompressed = c.c1;
        h.mRelocCompressed = c.c2;
        EXPECT_EQ(WadSoundSector(h), c.sector) << c.c1 << "+" << c.c2;
    }
}

TEST(WadHeaderDeathTest, WrongIdOrVersionEndsTheProgram) {
    DebugTextToStderr();
    Bytes file = mkwad::Build({Counting(100), {}, {}, false, 111, {}});
    WadHeader h;
    std::memcpy(&h, file.data(), sizeof h);
    CheckWadHeader(h);  // returns
    WadHeader badId = h;
    std::memcpy(badId.mId, "BIGC", 4);
    EXPECT_EXIT(CheckWadHeader(badId), ::testing::ExitedWithCode(1), "\nInvalid wad id \\(BIGC\\)\\.\n");
    WadHeader badVersion = h;
    badVersion.mVersion = 110;
    EXPECT_EXIT(CheckWadHeader(badVersion), ::testing::ExitedWithCode(1),
                "Wad version 110 wad not supported by this engine build,version 111 expected\\.");
}

// ---- relocation ----

namespace {

// Logs each callback in call order, with pointers turned into image offsets so that results don't
// depend on where the image was allocated. The image pointer must be set before the pass runs.
struct RecordingHandler : CWadRelocationHandler {
    std::vector<std::pair<std::string, u32>> calls;  // what, offset in the image or value
    u8* image = nullptr;
    u32 Off(void* p) { return u32(static_cast<u8*>(p) - image); }
    void CollisionTree(void* t) override { calls.push_back({"tree", Off(t)}); }
    void Map(void* m) override { calls.push_back({"map", Off(m)}); }
    void StratWad(void* w) override { calls.push_back({"strats", Off(w)}); }
    u32 SoundBank(void* b) override {
        calls.push_back({"sound", Off(b)});
        return 0x00C0FFEE;
    }
    void StratHeapSize(u32 size) override { calls.push_back({"heap", size}); }
};

u32 Word(const Bytes& image, u32 o) {
    u32 v;
    std::memcpy(&v, image.data() + o, 4);
    return v;
}

void PutWord(Bytes& image, u32 o, u32 v) { std::memcpy(image.data() + o, &v, 4); }

class WadRelocationTest : public ::testing::Test {
protected:
    // The pointer table is global; clearing it before and after keeps the entries of one test out
    // of the next.
    void SetUp() override { std::fill(std::begin(gWadPointerTable), std::end(gWadPointerTable), 0); }
    void TearDown() override { SetUp(); }

    // Runs a relocation pass to its end; returns the number of slices.
    int Relocate(Bytes& image, const std::vector<u32>& table, u32& acc) {
        handler.image = image.data();
        WadRelocation pass{image.data(), u32(image.size()), table.data(), table.data() + table.size(), &acc};
        int slices = 1;
        while (!WadRelocate(pass, handler)) ++slices;
        return slices;
    }

    RecordingHandler handler;
};

}  // namespace

TEST_F(WadRelocationTest, WholeWadLoadsAndRelocatesInSlices) {
    // An image of 20,000 pointer words, each holding the offset of the word
    // before it, and a few objects at the end for the special words.
    const u32 kPointers = 20000;
    Bytes image((kPointers + 16) * 4);
    std::vector<u32> reloc;
    for (u32 i = 0; i < kPointers; ++i) {
        PutWord(image, i * 4, i ? (i - 1) * 4 : 0);
        reloc.push_back(i * 4);
    }
    const u32 objs = kPointers * 4;
    PutWord(image, objs + 0, 10);  // node count of a first tree
    PutWord(image, objs + 4, 25);  // of a second
    for (u32 i = 0; i < kWadPointerCount; ++i) gWadPointerTable[i] = 0x1000 + 16 * i;
    gWadPointerTable[kWadPtrWhiteTexture] = 0;  // not made yet: stores null
    PutWord(image, objs + 8, 0xDEADBEEF);
    // Pairs of special and operand. The operands of the two skip codes look like specials
    // themselves, so the pass must step over them as operands; read as a special, 0xFFFFFFFF would
    // end the program.
    std::vector<u32> specials = {
        kRelocTreeNodes, objs + 0,   kRelocTreeNodes,     objs + 4,  0x80000005,    objs + 8,
        0x8000000A,      objs + 12,  kRelocCollisionTree, objs + 16, kRelocMap,     objs + 20,
        kRelocStratWad,  objs + 24,  kRelocSoundBank,     objs + 28, kRelocSkip115, 0xFFFFFFFF,
        kRelocSkip118,   0x80000000, kRelocStratHeapSize, 123456,
    };
    reloc.insert(reloc.end(), specials.begin(), specials.end());
    Bytes file = mkwad::Build({image, reloc, Counting(3000), true, 111, {}});

    // Load as the stream manager does: header, image, relocation table.
    PieceReader reader(file);
    WadHeader h;
    std::memcpy(&h, reader.Piece(), sizeof h);
    CheckWadHeader(h);
    EXPECT_EQ(h.mImageSize, image.size());
    EXPECT_EQ(h.mRelocSize, reloc.size() * 4);
    EXPECT_EQ(h.mSoundSize, 3000u);
    EXPECT_EQ(h.mStreamedAudio, 1u);
    EXPECT_EQ(file.size() % kWadSectorSize, 0u);
    EXPECT_EQ(u64(WadSoundSector(h)) * kWadSectorSize + 4096, file.size());
    EXPECT_EQ(std::memcmp(file.data() + u64(WadSoundSector(h)) * kWadSectorSize, Counting(3000).data(), 3000),
              0);

    Bytes loaded(h.mImageSize);
    std::vector<u32> table(h.mRelocSize / 4);
    WadStream s;
    s.Begin(reader.Piece() + kWadHeaderSize, h.mImageCompressed, loaded.data(), h.mImageSize);
    DecodeStream(s, reader);
    s.Begin(s.mRead, h.mRelocCompressed, reinterpret_cast<u8*>(table.data()), h.mRelocSize);
    DecodeStream(s, reader);
    ASSERT_EQ(loaded, image);
    ASSERT_EQ(table, reloc);

    u32 acc = 1000;
    int slices = Relocate(loaded, table, acc);
    // The table's bytes divided by the slice size, rounded up: a last, partly filled slice counts
    // as one.
    EXPECT_EQ(slices, int((reloc.size() * 4 + kWadRelocSlice - 1) / kWadRelocSlice));
    const u32 A = ToAddr(loaded.data());
    for (u32 i = 0; i < kPointers; i += 997) ASSERT_EQ(Word(loaded, i * 4), A + (i ? (i - 1) * 4 : 0)) << i;
    // The first tree gets the start value 1000 and adds its 10 nodes; the second gets 1010 and
    // adds 25, which leaves 1035.
    EXPECT_EQ(Word(loaded, objs + 0), 1000u);
    EXPECT_EQ(Word(loaded, objs + 4), 1010u);
    EXPECT_EQ(acc, 1035u);
    EXPECT_EQ(Word(loaded, objs + 8), 0u);
    EXPECT_EQ(Word(loaded, objs + 12), 0x1000u + 160);
    EXPECT_EQ(Word(loaded, objs + 28), 0x00C0FFEEu);
    std::vector<std::pair<std::string, u32>> want = {{"tree", objs + 16},
                                                     {"map", objs + 20},
                                                     {"strats", objs + 24},
                                                     {"sound", objs + 28},
                                                     {"heap", 123456}};
    EXPECT_EQ(handler.calls, want);
}

TEST_F(WadRelocationTest, TableSizeRoundsDownToWholeWords) {
    Bytes image(16);
    PutWord(image, 4, 8);
    std::vector<u32> table = {4};
    u32 acc = 0;
    handler.image = image.data();
    // A decoded size of 7 bytes: one whole word.
    WadRelocation pass{image.data(), 16, table.data(), table.data() + 7 / 4, &acc};
    EXPECT_TRUE(WadRelocate(pass, handler));
    EXPECT_EQ(Word(image, 4), ToAddr(image.data()) + 8);
}

using WadRelocationDeathTest = WadRelocationTest;

TEST_F(WadRelocationDeathTest, BadWordsEndTheProgram) {
    DebugTextToStderr();
    struct Case {
        const char* name;
        std::vector<u32> table;
        const char* message;
    };
    // Offset 13 starts inside the 16-byte image, but its word would end at 17. In the last case 4
    // is a valid pointer, so the pass gets as far as the special that closes the table.
    const Case cases[] = {
        {"first unknown special", {0x8000000B, 0}, "Unhandled relocation special 8000000B\n"},
        {"unknown between known ones", {0x80000116, 0}, "Unhandled relocation special 80000116\n"},
        {"top word", {0xFFFFFFFF, 0}, "Unhandled relocation special FFFFFFFF\n"},
        {"pointer beyond the image", {13}, "Relocation D reaches outside the wad image"},
        {"pointer table entry beyond the image", {0x80000001, 64}, "reaches outside the wad image"},
        {"map beyond the image", {kRelocMap, 0x7FFFFFFF}, "reaches outside the wad image"},
        {"special without its operand", {4, kRelocMap}, "Relocation special 8000010C has no operand"},
    };
    for (const Case& c : cases) {
        Bytes image(16);
        u32 acc = 0;
        EXPECT_EXIT(Relocate(image, c.table, acc), ::testing::ExitedWithCode(1), c.message) << c.name;
    }
}

}  // namespace wad_test
