// The intro movie player.
#include "movie/movie.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "ps2/addr.h"
#include "base/align.h"
#include "ps2/cdst.h"
#include "ps2/dma_lib.h"
#include "ps2/dmac.h"
#include "ps2/fileio.h"
#include "ps2/gs_lib.h"
#include "ps2/gs_regs.h"
#include "ps2/hw.h"
#include "ps2/kernel.h"
#include "ps2/mpeg.h"
#include "ps2/pad.h"
#include "ps2/sdremote.h"
#include "ps2/sif.h"
#include "skydma.h"

namespace {

namespace gs = ps2::gs;
using ps2::dma::Qword;
using ps2::dma::Tag;
using ps2::dma::TagHead;

// Buffer sizes.
constexpr uint32_t kWorkBytes = 1388396;
// 1228800 bytes are 1200 macroblocks of 1024 bytes each, the count given to the decoder as
// kMaxMacroblocks.
constexpr uint32_t kPictureBytes = 640 * 480 * 4;
constexpr uint32_t kUploadPacketBytes = 115456;
constexpr uint32_t kVideoRingBytes = 409600;
constexpr uint32_t kOverlayPacketBytes = 80000;
constexpr uint32_t kAudioRingBytes = 49152;
constexpr uint32_t kIopAudioBytes = 24576;
constexpr uint32_t kZeroBytes = 2048;
constexpr uint32_t kAudioHeaderBytes = 40;
constexpr uint32_t kAudioUnit = 1024;
// In NTSC fields, about two seconds.
constexpr int kAudioStallFields = 120;

constexpr int kMaxMacroblocks = 1200;
// Eight disc sectors. ReadSource's sector buffer has the same size, so one read fills it at most.
constexpr uint32_t kReadBytes = 16384;
// Room for a packet that a read cut in two and the read after it.
constexpr uint32_t kStagingBytes = 2 * kReadBytes;
constexpr uint32_t kVideoWanted = 4096;
constexpr uint32_t kMaxVideoSend = 4096;
constexpr uint32_t kOverlayMinRoom = 2048;

// Screen and frame buffers: two 640 x 480 buffers, the second 480 lines
// below the first; 448 lines of each are shown.
constexpr int kScreenW = 640, kScreenH = 448, kBufferH = 480;
constexpr uint32_t kFbw = kScreenW / 64;
// 640 x 480 x 4 / 8192 = 150 pages of 8192 bytes.
constexpr uint32_t kSecondBufferPage = kScreenW * kBufferH * 4 / 8192;
// Colour zero with alpha 0x80, which the GS takes as 1.0.
constexpr uint32_t kBlack = 0x80000000u;

// Timer 0 as the frame's time keeper: counting H-blanks.
constexpr uint32_t kFrameTimerMode = T_MODE_CLKS_HBLANK | T_MODE_CUE;
static_assert(kFrameTimerMode == 0x83);
// In H-blanks. An NTSC frame has 525 lines, so demultiplexing stops shortly before the second
// field ends.
constexpr uint32_t kFrameDemuxUntil = 500;
// H-blanks of background work per pixel: 640 x 448 pixels give 43.
constexpr double kBudgetPerPixel = 0.000151;

// Disc streaming.
constexpr int kStreamIopBytes = 163856;
// 80 sectors of 2048 bytes are 163840; the 16 bytes more in kStreamIopBytes let OpenDisc round the
// buffer's start up to 16.
constexpr unsigned kStreamSectors = 80, kStreamBanks = 5;
constexpr int kSearchTries = 256;
constexpr uint32_t kSector = 2048;

// Idle lasts until the stream's 40 header bytes are in, filling until the IOP buffer has been
// filled once, playing until AudioStop. From stopped, AudioCreate alone leads back to idle.
enum AudioState : int { kAudioIdle = 0, kAudioFilling = 1, kAudioPlaying = 2, kAudioStopped = 3 };

// Quadwords of one macroblock's upload: cnt tag, GIF tag, TRXPOS, TRXDIR,
// IMAGE tag, then a ref tag to its 64 quadwords of pixels.
constexpr uint32_t kUploadHeaderQw = 4;
constexpr uint32_t kQwPerMacroblock = 6;
// (4 + 1200 x 6) x 16 = 115264 bytes, so the largest picture fits one packet.
static_assert((kUploadHeaderQw + kMaxMacroblocks * kQwPerMacroblock) * 16 <= kUploadPacketBytes);
// The clear covers both buffers' 640 x 960 with the two packets together.
constexpr uint32_t kClearMacroblocks = (kScreenW / 16) * (2 * kBufferH / 16);
// 40 x 60 = 2400 macroblocks need 230464 bytes of the 230912 that both packets have.
static_assert((kUploadHeaderQw + kClearMacroblocks * kQwPerMacroblock) * 16 <= 2 * kUploadPacketBytes);

// Overlay packet header and trailer quadwords.
constexpr uint32_t kOverlayHeaderQw = 1 + 5;
// The closing GIF tag and the NOP that EndOverlay writes.
constexpr uint32_t kOverlayTrailerQw = 2;

// `raw` is what malloc returned and what must be freed; `at` is the 64-byte aligned start that the
// rest of the code uses.
struct Buffer {
    void* raw = nullptr;
    uint8_t* at = nullptr;
    uint32_t bytes = 0;
};

// The input, from disc or from a file. readBytes equal to size means the end of the input;
// ReadSource also sets it so after a failed read, so callers test one condition for both.
struct Source {
    enum Kind { kNone, kDisc, kFile } kind = kNone;
    int fd = -1;
    void* iopStream = nullptr;
    uint32_t firstSector = 0;
    uint32_t size = 0;
    uint32_t readBytes = 0;
};

// Everything one movie needs, from MovieOpen to MovieClose. The decoder's callbacks get its
// address as their user pointer, so it must not move while the decoder exists.
struct Player {
    Buffer work, picture, upload, video, overlay, audio, zero;
    void* iopAudio = nullptr;
    void* iopZero = nullptr;
    bool usable = true;
    char path[64] = {};

    sceMpeg mp{};
    bool decoderMade = false;
    Source src;

    // Staging area of the reads.
    uint8_t staging[kStagingBytes];
    // The unread bytes are staging[stagedAt] up to, not including, staging[stagedAt + staged].
    uint32_t stagedAt = 0, staged = 0;
    bool inputEnded = false;
    bool refused = false;  // a stream callback refused the packet of the last demultiplex
    bool endPresumed = false;
    bool decodeError = false;

    // Video ring.
    uint32_t videoRead = 0, videoWrite = 0, videoHeld = 0;

    // Audio decoder.
    int audioState = kAudioIdle;
    uint8_t audioHeader[kAudioHeaderBytes] = {};
    uint32_t audioHeaderHeld = 0;
    uint32_t audioRead = 0, audioWrite = 0, audioHeld = 0;
    uint32_t iopPos = 0;
    // Counts on without wrapping, unlike iopPos, so that AudioFeed can tell when the buffer has
    // been filled for the first time.
    uint32_t sentToIop = 0;
    int audioStalls = 0;

    // Pad.
    MoviePad pad;
    uint16_t lastHeld = 0;

    // Display.
    sceGsDispEnv disp[2];
    // The tag and the registers it announces must lie next to each other, since sceGsPutDrawEnv is
    // given the tag's address alone.
    struct alignas(16) DrawPacket {
        sceGifTag tag;
        sceGsDrawEnv1 env;
    } draw[2];
    // The frame buffer being drawn; the other one is on screen.
    int back = 1;
    int uploadW = 0, uploadH = 0;

    // H-blanks OnBackground may spend per call; 0 until the first shown picture gives a size.
    uint32_t frameBudget = 0;
    int pictures = 0;
};

Player* gPlayer = nullptr;
int gSkippable = 0;
int gOverlayIndex = 0;
MovieTitleScreen gTitle{};
// Outlives the player, so the drive is initialised for the first disc movie and not again.
bool gDiscReady = false;

// The open overlay packet of the frame (null between frames).
uint8_t* gOverlayCursor = nullptr;
uint8_t* gOverlayEnd = nullptr;

// ------------------------------------------------------------ memory

bool Allocate(Buffer& b, uint32_t bytes, const char* name) {
    std::printf("allocating bytes for %s\n", name);
    // The 64 extra bytes let the start move up to a 64-byte boundary and still leave `bytes`
    // behind it.
    b.raw = std::malloc(bytes + 64);
    if (!b.raw) {
        std::printf("returning %x\n", 0u);
        return false;
    }
    b.at = AlignUp(static_cast<uint8_t*>(b.raw), 64);
    b.bytes = bytes;
    std::printf("returning %x\n", ToAddr(b.at));
    return true;
}

void Release(Buffer& b) {
    std::free(b.raw);
    // Clearing the pointers makes a second Release free null, which does nothing.
    b = {};
}

void* AllocateIop(uint32_t bytes, const char* name) {
    void* p = sceSifAllocIopHeap(int(bytes));
    if (!p) {
        std::printf("Cannot allocate %d bytes of IOP memory for %s\n", int(bytes), name);
        return nullptr;
    }
    std::printf("Allocated %7d bytes of IOP memory for %s\n", int(bytes), name);
    return p;
}

void SendToIop(const void* from, void* to, uint32_t bytes) {
    // Retries until the transfer is queued, then waits until it is done, so the caller may reuse
    // the source bytes on return.
    sceSifDmaData d{ToAddr(from), ToAddr(to), int(bytes), 0};
    unsigned id;
    while ((id = sceSifSetDma(&d, 1)) == 0) SpinWait();
    while (sceSifDmaStat(id) >= 0) SpinWait();
}

// ------------------------------------------------------------ GIF data

void PutQw(Qword*& q, uint64_t lo, uint64_t hi) {
    // `lo` fills words 0 and 1, `hi` words 2 and 3. The cursor is a reference and moves on, so
    // calls in sequence lay out the packet in order.
    std::memcpy(q->w, &lo, 8);
    std::memcpy(q->w + 2, &hi, 8);
    ++q;
}
void PutTag(Qword*& q, uint32_t head, const void* addr) {
    q->w[0] = head;
    q->w[1] = addr ? ToAddr(addr) : 0;
    q->w[2] = q->w[3] = 0;
    ++q;
}

// A chain that uploads 16 x 16 macroblocks of 32-bit pixels into the frame
// buffers: BITBLTBUF and TRXREG once, then per macroblock its place and its
// pixels. `place(i, &x, &y, &src)` gives the i-th transfer.
template <class Place>
void BuildUploadChain(Qword* q, uint32_t count, Place place) {
    // The tag counts the three quadwords after it: GIF tag, BITBLTBUF and TRXREG. `count` must be
    // at least 1, because the tag that ends the chain is written with the last macroblock.
    PutTag(q, TagHead(ps2::dma::kCnt, 3), nullptr);
    PutQw(q, gs::GifTag(2, false, gs::kGifPacked, 1), gs::kGifAd);
    PutQw(q, gs::BitBltBufReg(0, 0, 0, 0, kFbw, SCE_GS_PSMCT32), gs::reg::BITBLTBUF);
    PutQw(q, gs::TrxRegReg(16, 16), gs::reg::TRXREG);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t x = 0, y = 0;
        const void* src = nullptr;
        place(i, &x, &y, &src);
        PutTag(q, TagHead(ps2::dma::kCnt, 4), nullptr);
        PutQw(q, gs::GifTag(2, false, gs::kGifPacked, 1), gs::kGifAd);
        PutQw(q, gs::TrxPosReg(0, 0, x, y), gs::reg::TRXPOS);
        // Writing TRXDIR starts the transfer, so it has to follow TRXPOS and come before the
        // pixels.
        PutQw(q, 0, gs::reg::TRXDIR);
        // 16 x 16 pixels of 4 bytes are 1024 bytes, or 64 quadwords. Just the last macroblock
        // carries the end-of-packet flag, which makes the whole chain one GIF packet.
        PutQw(q, gs::GifTag(64, i + 1 == count, gs::kGifImage, 0), 0);
        // The pixels are read from where they lie, not copied into the chain, so `src` must stay
        // valid until the transfer is over. The refe tag ends the chain after its data.
        PutTag(q, TagHead(i + 1 == count ? ps2::dma::kRefe : ps2::dma::kRef, 64), src);
    }
}

void SendPath3Chain(const void* chain) {
    // The DMA reads main memory, so the chain and its pixels must leave the data cache first. The
    // function returns with the transfer started; callers that need it finished wait for the paths
    // themselves.
    FlushCache(0);
    WaitGsPathsIdle();
    sceDmaSend(sceDmaGetChan(2), chain);
}

// ------------------------------------------------------------ display

void PutDrawEnv(Player& p, int field) {
    Player::DrawPacket& d = p.draw[p.back];
    // Shifts the drawing by half a line according to the field, to match the interlaced display.
    sceGsSetHalfOffset(&d.env, 2048, 2048, short(field & 1));
    sceGsPutDrawEnv(&d.tag);
}

void SetUpDisplay(Player& p) {
    for (int i = 0; i < 2; ++i) {
        sceGsSetDefDispEnv(&p.disp[i], SCE_GS_PSMCT32, kScreenW, kScreenH, 0, 0);
        // The two environments differ in their buffer: page 0 for the first, page 150 for the
        // second. The same split is made for drawing through FRAME below.
        p.disp[i].dispfb = gs::DispFb(i ? kSecondBufferPage : 0, kFbw, SCE_GS_PSMCT32);
        Player::DrawPacket& d = p.draw[i];
        // Eight registers, each sent with its address, follow the tag.
        d.tag.tag = gs::GifTag(8, true, gs::kGifPacked, 1);
        d.tag.regs = gs::kGifAd;
        sceGsSetDefDrawEnv(&d.env, SCE_GS_PSMCT32, kScreenW, kScreenH, SCE_GS_ZNOUSE, SCE_GS_PSMZ24);
        d.env.frame.data = gs::Frame(i ? kSecondBufferPage : 0, kFbw, SCE_GS_PSMCT32);
        // There is no depth buffer, so the depth test is set to pass every pixel.
        d.env.test.data = gs::Test(0, 0, 0, 0, 0, 0, 1, SCE_GS_ZALWAYS);
    }
    // MoviePlay shows buffer 0 first, so drawing starts in buffer 1.
    p.back = 1;
}

void ClearFrameBuffers(Player& p) {
    // One black 16 x 16 block serves as the source of all 2400 transfers.
    alignas(64) static uint32_t block[256];
    std::fill(block, block + 256, kBlack);
    // Fills columns of 60 blocks, top to bottom through both buffers: i = 61 lands at x = 16, y =
    // 16. The chain runs on from the first upload packet into the second, which lie in one
    // allocation.
    BuildUploadChain(reinterpret_cast<Qword*>(p.upload.at), kClearMacroblocks,
                     [](uint32_t i, uint32_t* x, uint32_t* y, const void** src) {
                         *x = i / (2 * kBufferH / 16) * 16;
                         *y = i % (2 * kBufferH / 16) * 16;
                         *src = block;
                     });
    SendPath3Chain(p.upload.at);
    WaitGsPathsIdle();
    sceGsSyncV(0);
    sceGsSyncV(0);
    p.uploadW = p.uploadH = 0;  // the packets were overwritten
}

// The two picture uploads, one per frame buffer, centred; column by column,
// each column top to bottom. The decoder writes its macroblocks in raster
// order.
void BuildPictureUploads(Player& p, int width, int height) {
    // The chains hold places and addresses, not pixels, so they stay good while the size does.
    // ClearFrameBuffers sets the size to 0 to force a rebuild.
    if (width == p.uploadW && height == p.uploadH) return;
    // Rounded up to whole macroblocks: a height of 450 takes 29 rows.
    const uint32_t mbw = uint32_t(width + 15) / 16, mbh = uint32_t(height + 15) / 16;
    // A 512-wide picture starts at x = 64. The lower bound of 0 keeps a negative margin from
    // becoming a huge unsigned one.
    const uint32_t x0 = uint32_t(std::max(0, (kScreenW - width) / 2));
    const uint32_t y0 = uint32_t(std::max(0, (kBufferH - height) / 2));
    const auto* mbs = reinterpret_cast<const sceIpuRGB32*>(p.picture.at);
    for (uint32_t b = 0; b < 2; ++b)
        BuildUploadChain(reinterpret_cast<Qword*>(p.upload.at + b * kUploadPacketBytes), mbw * mbh,
                         [&](uint32_t i, uint32_t* x, uint32_t* y, const void** src) {
                             // Turns the column order of the upload into the raster order of the
                             // picture. With 40 x 28 macroblocks, i = 30 is column 1, row 2, and
                             // takes mbs[81].
                             const uint32_t col = i / mbh, row = i % mbh;
                             *x = x0 + col * 16;
                             *y = y0 + row * 16 + b * kBufferH;
                             *src = &mbs[row * mbw + col];
                         });
    p.uploadW = width;
    p.uploadH = height;
}

// ------------------------------------------------------------ overlay

uint8_t* OverlayPacket(Player& p, int index) { return p.overlay.at + uint32_t(index) * kOverlayPacketBytes; }

void BuildOverlayHeaders(Player& p) {
    for (int i = 0; i < 2; ++i) {
        auto* q = reinterpret_cast<Qword*>(OverlayPacket(p, i));
        // One tag and five registers are the six quadwords of kOverlayHeaderQw; both counts must
        // change together. The headers are written once by MovieOpen, and each frame appends
        // behind them.
        PutQw(q, gs::GifTag(5, false, gs::kGifPacked, 1), gs::kGifAd);
        // Drops cached texels, since uploads may have changed the texture memory.
        PutQw(q, 0, gs::reg::TEXFLUSH);
        // Ordinary alpha blending: (source - destination) x source alpha + destination.
        PutQw(q, gs::Alpha(0, 1, 0, 1, 0), gs::reg::ALPHA_1);
        PutQw(q, gs::Test(0, 0, 0, 0, 0, 0, 1, SCE_GS_ZALWAYS), gs::reg::TEST_1);
        PutQw(q, gs::Tex1(0, 0, 1, 1, 0, 0, 0), gs::reg::TEX1_1);
        PutQw(q, gs::Texa(0x80, 0, 0x80), gs::reg::TEXA);
    }
}

void BeginOverlay(Player& p) {
    uint8_t* base = OverlayPacket(p, gOverlayIndex);
    // Between the header and the space kept for the trailer lie 80000 - 96 - 32 = 79872 bytes.
    gOverlayCursor = base + kOverlayHeaderQw * 16;
    gOverlayEnd = base + kOverlayPacketBytes - kOverlayTrailerQw * 16;
}

// Closes the packet with an end-of-packet tag; its quadword count.
uint32_t EndOverlay(Player& p) {
    auto* q = reinterpret_cast<Qword*>(gOverlayCursor);
    PutQw(q, gs::GifTag(1, true, gs::kGifPacked, 1), gs::kGifAd);
    PutQw(q, 0, gs::reg::NOP);
    // Counted from the start of the packet, header included: a frame that draws nothing gives 6 +
    // 2 = 8.
    const uint32_t qwc = uint32_t(reinterpret_cast<uint8_t*>(q) - OverlayPacket(p, gOverlayIndex)) / 16;
    // With a null cursor MovieOverlayPut refuses data until the next BeginOverlay.
    gOverlayCursor = gOverlayEnd = nullptr;
    return qwc;
}

// ------------------------------------------------------------ the source

void UpperDiscName(const char* name, char* out, size_t size) {
    // Makes the name the disc's file system uses: "movies/intro.pss" becomes "MOVIES\INTRO.PSS;1".
    // The copy stops one short of `size` to leave room for the final null.
    size_t n = 0;
    for (; name[n] && n + 1 < size; ++n) {
        const char c = name[n] == '/' ? '\\' : char(std::toupper(static_cast<unsigned char>(name[n])));
        out[n] = c;
    }
    out[n] = 0;
    // A version already in the name is kept. Otherwise two characters and the null must still fit.
    if (!std::strchr(out, ';') && n + 2 < size) std::strcat(out, ";1");
}

bool OpenDisc(Source& s, const char* name) {
    if (!gDiscReady) {
        sceCdInit(SCECdINIT);
        sceCdMmode(SCECdMmodeDvd);
        sceCdDiskReady(0);
        gDiscReady = true;
    }
    char disc[96];
    UpperDiscName(name, disc, sizeof disc);
    s.iopStream = AllocateIop(kStreamIopBytes, "stream buffer");
    if (!s.iopStream) return false;
    // The stream buffer must be set up before sceCdStStart fills it; the search for the file comes
    // between the two.
    sceCdStInit(kStreamSectors, kStreamBanks, AlignUp(ToAddr(s.iopStream), 16));
    sceCdlFILE file{};
    bool found = false;
    // A failed search is tried again, up to 256 times, after waiting for the drive to become
    // ready.
    for (int i = 0; i < kSearchTries && !found; ++i) {
        found = sceCdSearchFile(&file, disc) != 0;
        if (!found) sceCdDiskReady(0);
    }
    if (!found) {
        std::printf("Cannot open '%s'(sceCdSearchFile)\n", disc);
        // Streaming is stopped before its IOP buffer is freed.
        sceCdStStop();
        sceSifFreeIopHeap(s.iopStream);
        s.iopStream = nullptr;
        return false;
    }
    sceCdRMode mode{};
    mode.trycount = 0;
    mode.spindlctrl = SCECdSpinNom;
    mode.datapattern = SCECdSecS2048;
    sceCdStStart(file.lsn, &mode);
    // The first sector lets RewindSource seek back for a loop, and the size bounds the reads, as
    // the stream itself runs on past the file.
    s.firstSector = file.lsn;
    s.size = file.size;
    s.kind = Source::kDisc;
    return true;
}

bool OpenFile(Source& s, const char* name) {
    const int fd = sceOpen(name, SCE_RDONLY | SCE_NOWAIT);
    if (fd < 0) {
        std::printf("Cannot open '%s'(sceOpen)\n", name);
        return false;
    }
    // The size is found by seeking to the end, so the position must be set back to 0 before the
    // first read.
    const int size = sceLseek(fd, 0, SCE_SEEK_END);
    if (size < 0) {
        std::printf("sceLseek() fails (%s): %d\n", name, size);
        sceClose(fd);
        return false;
    }
    if (sceLseek(fd, 0, SCE_SEEK_SET) != 0) {
        std::printf("sceLseek() fails (%s)\n", name);
        sceClose(fd);
        return false;
    }
    s.fd = fd;
    s.size = uint32_t(size);
    s.kind = Source::kFile;
    return true;
}

bool OpenSource(Source& s, const char* path) {
    s = {};
    const char* colon = std::strchr(path, ':');
    char name[96];
    // Exactly six characters before the colon, compared without case, choose the disc, and the
    // part after the colon is the name searched for. Another device prefix is kept as it is; a
    // path without a colon gets "host0:".
    if (colon && size_t(colon - path) == 6 && strncasecmp(path, "cdrom0", 6) == 0) {
        std::printf("file: %s\n", path);
        return OpenDisc(s, colon + 1);
    }
    if (colon)
        std::snprintf(name, sizeof name, "%s", path);
    else
        std::snprintf(name, sizeof name, "host0:%s", path);
    std::printf("file: %s\n", name);
    return OpenFile(s, name);
}

// Bytes read into `to` (at most `bytes`); 0 at the end or while nothing came.
uint32_t ReadSource(Source& s, uint8_t* to, uint32_t bytes) {
    if (s.readBytes >= s.size) return 0;
    // Does not go past the file, so readBytes can reach size but not exceed it.
    bytes = std::min(bytes, s.size - s.readBytes);
    if (s.kind == Source::kFile) {
        const int n = sceRead(s.fd, to, int(bytes));
        if (n <= 0) {
            s.readBytes = s.size;  // a failed read ends the input
            return 0;
        }
        s.readBytes += uint32_t(n);
        return uint32_t(n);
    }
    if (s.kind != Source::kDisc) return 0;
    // Whole sectors; the last one's bytes past the file are dropped.
    alignas(64) static uint8_t sectors[kReadBytes];
    // Rounded up: 5000 bytes ask for 3 sectors, 16384 for 8.
    const uint32_t want = std::min<uint32_t>((bytes + kSector - 1) / kSector, sizeof sectors / kSector);
    unsigned err = 0;
    // Does not wait for the drive. When no sector is ready the result is 0 with readBytes
    // unchanged, which is how Fill tells "not yet" from the end.
    const int got = sceCdStRead(want, reinterpret_cast<unsigned*>(sectors), STMNBLK, &err);
    if (got <= 0) {
        // End of medium and read errors end the input; after other errors the caller may try
        // again.
        if (err == SCECdErEOM || err == SCECdErREAD) s.readBytes = s.size;
        return 0;
    }
    const uint32_t n = std::min(uint32_t(got) * kSector, bytes);
    std::memcpy(to, sectors, n);
    s.readBytes += n;
    return n;
}

void RewindSource(Source& s) {
    // This also takes back the end mark that a failed read leaves.
    s.readBytes = 0;
    if (s.kind == Source::kFile) sceLseek(s.fd, 0, SCE_SEEK_SET);
    if (s.kind == Source::kDisc) sceCdStSeek(s.firstSector);
}

void CloseSource(Source& s) {
    if (s.kind == Source::kDisc) {
        // The stream has to stop before the IOP memory it writes to is given back.
        sceCdStStop();
        sceCdDiskReady(0);
        sceSifFreeIopHeap(s.iopStream);
    } else if (s.kind == Source::kFile) {
        sceClose(s.fd);
    }
    s = {};
}

// ------------------------------------------------------------ audio

void AudioCreate(Player& p) {
    p.audioState = kAudioIdle;
    p.audioHeaderHeld = 0;
    p.audioRead = p.audioWrite = p.audioHeld = 0;
    p.iopPos = p.sentToIop = 0;
    p.audioStalls = 0;
    std::memset(p.zero.at, 0, kZeroBytes);
    SendToIop(p.zero.at, p.iopZero, kZeroBytes);
    // Both sound processor cores have their own master volume, and MovieMuteSound sets these same
    // registers to 0.
    for (int core = 0; core < 2; ++core) {
        sceSdRemote(1, rSdSetParam, core | SD_P_MVOLL, 0x3FFF);
        sceSdRemote(1, rSdSetParam, core | SD_P_MVOLR, 0x3FFF);
    }
}

void AudioStart(Player& p) {
    sceSdRemote(1, rSdSetParam, SD_CORE_0 | SD_P_BVOLL, 0x7FFF);
    sceSdRemote(1, rSdSetParam, SD_CORE_0 | SD_P_BVOLR, 0x7FFF);
    // The transfer loops over the IOP buffer without end, so AudioFeed has to replace each part
    // after it was played.
    sceSdRemote(1, rSdBlockTrans, 0, SD_TRANS_MODE_WRITE | SD_TRANS_LOOP, ToAddr(p.iopAudio), kIopAudioBytes,
                0);
    p.audioState = kAudioPlaying;
}

void AudioStop(Player& p) {
    if (p.audioState == kAudioPlaying) {
        // The volume goes down before the transfer stops, so the cut is not heard.
        sceSdRemote(1, rSdSetParam, SD_CORE_0 | SD_P_BVOLL, 0);
        sceSdRemote(1, rSdSetParam, SD_CORE_0 | SD_P_BVOLR, 0);
        sceSdRemote(1, rSdStopTrans, 0);
    }
    // In this state AudioFeed moves nothing, and OnPcm does not start filling again, as it does
    // that from idle alone.
    p.audioState = kAudioStopped;
    p.audioHeaderHeld = 0;
    p.audioRead = p.audioWrite = p.audioHeld = 0;
    p.iopPos = p.sentToIop = 0;
}

// Moves whole units of the EE ring into the IOP buffer behind the sound
// processor's play position; starts the sound once the buffer was filled.
uint32_t AudioFeed(Player& p) {
    if (p.audioState != kAudioFilling && p.audioState != kAudioPlaying) return 0;
    uint32_t room;
    if (p.audioState == kAudioPlaying) {
        const uint32_t status = uint32_t(sceSdRemote(1, rSdBlockTransStatus, 0, 0)) & 0xFFFFFF;
        // The play position is rounded down to a whole unit, so the unit being played is not
        // overwritten: offset 5000 becomes 4096.
        const uint32_t playing = (status - ToAddr(p.iopAudio)) % kIopAudioBytes / kAudioUnit * kAudioUnit;
        // With the play position at 4096 and iopPos at 1024, the room is 3072 bytes, three units.
        // Equal positions give 0, so a full buffer is not mistaken for an empty one.
        room = (playing + kIopAudioBytes - p.iopPos) % kIopAudioBytes;
    } else {
        room = kIopAudioBytes - std::min(kIopAudioBytes, p.sentToIop);
    }
    // A rest smaller than a unit stays in the ring: 2500 bytes held move two units and leave 452.
    const uint32_t moved = std::min(room, p.audioHeld) / kAudioUnit;
    for (uint32_t u = 0; u < moved; ++u) {
        // Units never straddle either ring: both sizes are whole units and
        // every move is one.
        SendToIop(p.audio.at + p.audioRead, static_cast<uint8_t*>(p.iopAudio) + p.iopPos, kAudioUnit);
        p.audioRead = (p.audioRead + kAudioUnit) % kAudioRingBytes;
        p.audioHeld -= kAudioUnit;
        p.iopPos = (p.iopPos + kAudioUnit) % kIopAudioBytes;
        p.sentToIop += kAudioUnit;
    }
    // Waits for a full buffer, because the loop plays all of it, including parts not yet written.
    if (p.audioState == kAudioFilling && p.sentToIop >= kIopAudioBytes) AudioStart(p);
    return moved;
}

// ------------------------------------------------------------ demultiplexing

int OnVideo(sceMpeg*, sceMpegCbData* d, void* any) {
    Player& p = *static_cast<Player*>(any);
    const uint32_t len = d->str.len;
    // Returning 0 refuses the packet, and `refused` tells Fill that the ring was full, not the
    // packet incomplete.
    if (len > kVideoRingBytes - p.videoHeld) {
        p.refused = true;
        return 0;
    }
    // Copied in two parts when it reaches the ring's end: 2000 bytes at 409000 put 600 there and
    // 1400 at the start. Without a wrap the second copy is empty.
    const uint32_t first = std::min(len, kVideoRingBytes - p.videoWrite);
    std::memcpy(p.video.at + p.videoWrite, d->str.data, first);
    std::memcpy(p.video.at, d->str.data + first, len - first);
    p.videoWrite = (p.videoWrite + len) % kVideoRingBytes;
    p.videoHeld += len;
    return 1;
}

int OnPcm(sceMpeg*, sceMpegCbData* d, void* any) {
    Player& p = *static_cast<Player*>(any);
    // Each packet's first four bytes are not sound and are skipped; a packet with no more than
    // that is taken and ignored.
    if (d->str.len <= 4) return 1;
    const uint8_t* data = d->str.data + 4;
    uint32_t len = d->str.len - 4;
    // The first 40 bytes of the stream go to audioHeader, even when split over packets: a first
    // payload of 2000 bytes leaves 1960 of sound. Once 40 are held, `head` is 0.
    const uint32_t head = std::min(len, kAudioHeaderBytes - p.audioHeaderHeld);
    if (len - head > kAudioRingBytes) {
        // It could never fit: refusing it would stop the movie for good.
        std::printf("audio packet of %u bytes dropped\n", len);
        return 1;
    }
    // Tested before anything is changed, so a refused packet can come again whole.
    if (len - head > kAudioRingBytes - p.audioHeld) {
        p.refused = true;
        return 0;
    }
    std::memcpy(p.audioHeader + p.audioHeaderHeld, data, head);
    p.audioHeaderHeld += head;
    data += head;
    len -= head;
    // After a loop the state is still playing, so the header's second coming does not restart the
    // filling.
    if (p.audioHeaderHeld == kAudioHeaderBytes && p.audioState == kAudioIdle) p.audioState = kAudioFilling;
    const uint32_t first = std::min(len, kAudioRingBytes - p.audioWrite);
    std::memcpy(p.audio.at + p.audioWrite, data, first);
    std::memcpy(p.audio.at, data + first, len - first);
    p.audioWrite = (p.audioWrite + len) % kAudioRingBytes;
    p.audioHeld += len;
    return 1;
}

// Reads into the staging area when it is empty (or holds only a packet
// that a read cut in two) and demultiplexes what it holds; the bytes the
// demultiplexer took. With `wait` a read that brings nothing is tried again
// until the input ends.
uint32_t Fill(Player& p, bool wait) {
    if (p.staged == 0) p.stagedAt = 0;
    // The first pass demultiplexes what is staged and reads only if nothing is. If the
    // demultiplexer takes nothing and no ring refused, the packet is incomplete, and the second
    // pass reads more behind it.
    for (int pass = 0; pass < 2; ++pass) {
        if (p.staged == 0 || pass == 1) {
            // The cut packet moves to the front to make room for the next read; memmove, because
            // the two ranges can overlap.
            if (p.stagedAt > 0) {
                std::memmove(p.staging, p.staging + p.stagedAt, p.staged);
                p.stagedAt = 0;
            }
            const uint32_t room = std::min(kReadBytes, kStagingBytes - p.staged);
            uint32_t n = room ? ReadSource(p.src, p.staging + p.staged, room) : 0;
            // Ends by itself: ReadSource marks a failed or finished input by raising readBytes to
            // size.
            while (n == 0 && wait && room && p.src.readBytes < p.src.size) {
                SpinWait();
                n = ReadSource(p.src, p.staging + p.staged, room);
            }
            if (p.src.readBytes >= p.src.size) p.inputEnded = true;
            p.staged += n;
            if (n == 0 && pass == 1) {
                // Nothing more will complete the packet: drop what is left at
                // the end of the input or when it outgrew the staging area.
                if (p.inputEnded || p.staged == kStagingBytes) p.staged = 0;
                return 0;
            }
            if (p.staged == 0) return 0;
        }
        // Cleared before each call so that the flag speaks for this one alone.
        p.refused = false;
        const int used = sceMpegDemuxPss(&p.mp, p.staging + p.stagedAt, int(p.staged));
        if (used > 0) {
            p.stagedAt += uint32_t(used);
            p.staged -= uint32_t(used);
            return uint32_t(used);
        }
        if (p.refused) return 0;  // a ring is full: the packet waits
    }
    return 0;
}

// ------------------------------------------------------------ decoder callbacks

int OnNodata(sceMpeg*, sceMpegCbData*, void* any) {
    // Runs when the decoder wants data: collects up to 4096 bytes in the ring, then sends one
    // contiguous piece to the IPU. The result is 0 when there is nothing to send.
    Player& p = *static_cast<Player*>(any);
    while (p.videoHeld < kVideoWanted && !p.decodeError) {
        if (Fill(p, true) > 0) continue;
        // At the end of the input a refused packet still counts: the loop goes on until the sound
        // has drained enough to let it in.
        if (p.inputEnded && (p.staged == 0 || !p.refused)) break;
        // A full audio ring holds the demultiplexer up: the sound moves on,
        // a field at a time. Sound that the sound processor does not take
        // for two seconds is dropped rather than holding the movie for good.
        if (AudioFeed(p) > 0) {
            p.audioStalls = 0;
        } else if (++p.audioStalls > kAudioStallFields) {
            std::printf("audio dropped: the sound does not move\n");
            p.audioRead = p.audioWrite = p.audioHeld = 0;
            p.audioStalls = 0;
        }
        sceGsSyncV(0);
    }
    uint32_t amount = p.videoHeld;
    if (amount < kVideoWanted && p.inputEnded) {
        if (!p.endPresumed) std::printf("End of stream presumed\n");
        p.endPresumed = true;
        // Rounds the rest of the stream up to whole quadwords: 100 bytes become 115, then 112
        // after AlignDown, of which 12 are zeros.
        amount = std::min(amount + 15, kVideoRingBytes);
    }
    // Stops at the ring's end, as one transfer must be contiguous. Pieces are multiples of 16 and
    // so is the ring, so videoRead stays on a quadword boundary.
    amount = std::min({AlignDown(amount, 16), kMaxVideoSend, kVideoRingBytes - p.videoRead});
    if (amount == 0) return 0;
    if (amount > p.videoHeld)  // the rounded-up end: zeros after the last byte
        std::memset(p.video.at + p.videoWrite, 0, amount - p.videoHeld);
    // The piece before must have gone through channel 4 before the next one starts.
    ps2::dma::Wait(4);
    sceDmaSendN(sceDmaGetChan(4), p.video.at + p.videoRead, int(amount / 16));
    p.videoRead = (p.videoRead + amount) % kVideoRingBytes;
    if (amount > p.videoHeld) {
        // The zeros moved the read position past the last byte written, so the write position
        // follows it and the ring is empty.
        p.videoWrite = p.videoRead;
        p.videoHeld = 0;
    } else {
        p.videoHeld -= amount;
    }
    return 1;
}

int OnBackground(sceMpeg*, sceMpegCbData*, void* any) {
    Player& p = *static_cast<Player*>(any);
    // The timer has 16 bits, so the difference is masked: from 65530 to 5 is 11 H-blanks. Each
    // call of Fill here returns without waiting for the disc.
    const uint32_t start = ReadHwReg(T0_COUNT);
    while (((ReadHwReg(T0_COUNT) - start) & 0xFFFF) < p.frameBudget) Fill(p, false);
    return 1;
}

int OnError(sceMpeg*, sceMpegCbData* d, void* any) {
    Player& p = *static_cast<Player*>(any);
    std::printf("MPEG decoding error: '%s'\n", d->error.errMessage ? d->error.errMessage : "");
    // Does no more than set the flag; OnNodata then stops collecting, and PlayFrames ends with
    // kMovieFailed after the picture call returns.
    p.decodeError = true;
    return 1;
}

void ResetVideoRing(Player& p) {
    p.videoRead = p.videoWrite = p.videoHeld = 0;
    // Staged bytes go too, since after a rewind they would belong to the old position.
    p.staged = p.stagedAt = 0;
    p.inputEnded = p.endPresumed = false;
}

// Used at the start and again for each loop. The callbacks belong to the decoder just made, so
// they are added anew each time.
void MakeDecoder(Player& p) {
    sceMpegCreate(&p.mp, p.work.at, int(kWorkBytes));
    p.decoderMade = true;
    sceMpegAddStrCallback(&p.mp, sceMpegStrM2V, 0, &OnVideo, &p);
    sceMpegAddStrCallback(&p.mp, sceMpegStrPCM, 0, &OnPcm, &p);
    sceMpegAddCallback(&p.mp, sceMpegCbNodata, &OnNodata, &p);
    sceMpegAddCallback(&p.mp, sceMpegCbBackground, &OnBackground, &p);
    sceMpegAddCallback(&p.mp, sceMpegCbError, &OnError, &p);
}

// ------------------------------------------------------------ pad

void ReadPad(Player& p) {
    alignas(64) uint8_t report[32] = {};
    const int state = scePadGetState(0, 0);
    const bool ok = (state == scePadStateStable || state == scePadStateFindCTP1) &&
                    scePadRead(0, 0, report) > 0 && report[0] == 0;
    MoviePad& pad = p.pad;
    pad.connected = ok;
    // The pad reports a pressed button as 0, hence the inversion. Bytes 0xF7 and 0xFF give 0x0800,
    // which is Start.
    const uint16_t held = ok ? uint16_t(~(report[2] << 8 | report[3])) : 0;
    // Set for the one frame in which a button goes down. A lost pad counts as nothing held, so a
    // button still down when it returns is pressed again.
    pad.pressed = uint16_t(held & ~p.lastHeld);
    pad.held = held;
    p.lastHeld = held;
    if (ok)
        std::memcpy(pad.analog, report + 4, sizeof pad.analog);
    else
        std::memset(pad.analog, 128, sizeof pad.analog);
}

bool SkipPressed(const Player& p) {
    // Either the lower right button or Start without Select skips, and on a new press, not while
    // held from before.
    if (!gSkippable) return false;
    const uint16_t pressed = p.pad.pressed;
    return (pressed & SCE_PADRdown) || ((pressed & SCE_PADstart) && !(p.pad.held & SCE_PADselect));
}

// ------------------------------------------------------------ frames

void ResetGs() { sceGsResetGraph(SCE_GS_INIT_RESET, SCE_GS_INTERLACE, SCE_GS_NTSC, SCE_GS_FIELD); }

// Timer 0 as the millisecond clock left it: the movie counts frames on it.
struct TimerState {
    uint32_t mode, count, comp, hold;
};
TimerState SaveTimer0() {
    return {ReadHwReg(T0_MODE), ReadHwReg(T0_COUNT), ReadHwReg(T0_COMP), ReadHwReg(T0_HOLD)};
}
void RestoreTimer0(const TimerState& t) {
    // The timer is stopped while its registers are written, and the mode that starts it again
    // comes last.
    WriteHwReg(T0_MODE, 0);
    WriteHwReg(T0_COUNT, t.count);
    WriteHwReg(T0_COMP, t.comp);
    WriteHwReg(T0_HOLD, t.hold);
    // The flag bits clear when written as 1: keep a pending flag pending.
    WriteHwReg(T0_MODE, t.mode & ~(T_MODE_EQUF | T_MODE_OVFF));
}

// One pass per frame: decode, upload into the back buffer, draw the overlay over it, read ahead
// while time is left, then swap buffers on a field boundary. Returns when the movie ends without a
// loop, is skipped, fails, or the title screen makes a choice.
MovieResult PlayFrames(Player& p, int loop, int withMenu) {
    for (;;) {
        if (sceMpegIsEnd(&p.mp)) {
            if (!loop) return kMovieEnded;
            RewindSource(p.src);
            // The old decoder is taken down before MakeDecoder uses the same work area again.
            sceMpegReset(&p.mp);
            sceMpegDelete(&p.mp);
            MakeDecoder(p);
            ResetVideoRing(p);
            p.pictures = 0;
            p.audioHeaderHeld = 0;  // the stream's header comes again, not as sound
        }
        // Sees the pad as read at the end of the frame before; for the first frame MoviePlay has
        // read it.
        if (withMenu && gTitle.update && gTitle.update(p.pad) != 0) return kMovieChosen;

        WriteHwReg(T0_MODE, kFrameTimerMode);
        // The frame's time starts here, so decoding counts against the 500 H-blanks of the
        // demultiplexing loop below.
        WriteHwReg(T0_COUNT, 0);

        // The decoder calls OnNodata and OnBackground from inside this call, so reading and
        // demultiplexing also go on while it decodes.
        const int n = sceMpegGetPicture(&p.mp, reinterpret_cast<sceIpuRGB32*>(p.picture.at), kMaxMacroblocks);
        if (n < 0 || p.decodeError) {
            std::printf("sceMpegGetPicture failed\n");
            return kMovieFailed;
        }
        // A picture larger than a frame buffer is decoded but not shown: it
        // would land on the other buffer and the title's images.
        const bool picture = n > 0 && p.mp.width <= kScreenW && p.mp.height <= kBufferH;
        // Pictures too large to show count as well, which keeps the time given to the title screen
        // in step.
        if (n > 0) ++p.pictures;
        if (picture) {
            BuildPictureUploads(p, p.mp.width, p.mp.height);
            p.frameBudget = uint32_t(double(p.mp.width) * p.mp.height * kBudgetPerPixel);
        }

        BeginOverlay(p);
        // The count is turned into seconds at 25 pictures a second: 50 pictures give 2.0.
        const float movieTime = float(p.pictures) / 25.0f;
        if (withMenu && gTitle.draw) gTitle.draw(movieTime);
        const uint32_t overlayQwc = EndOverlay(p);

        FlushCache(0);
        // The picture must be in the frame buffer before the overlay blends over it. Both use
        // channel 2, so each waits for the one before.
        WaitGsPathsIdle();
        if (picture && p.uploadW > 0)
            sceDmaSend(sceDmaGetChan(2), p.upload.at + uint32_t(p.back) * kUploadPacketBytes);
        AudioFeed(p);
        WaitGsPathsIdle();
        sceDmaSendN(sceDmaGetChan(2), OverlayPacket(p, gOverlayIndex), int(overlayQwc));
        // The next frame builds its overlay in the other packet, not in the one being sent.
        gOverlayIndex ^= 1;

        while (ReadHwReg(T0_COUNT) < kFrameDemuxUntil) Fill(p, false);
        int field;
        // Waits for the field numbered 0, so buffers change at most once per two fields and each
        // frame shows both.
        while ((field = sceGsSyncV(0)) != 0) {}
        WaitGsPathsIdle();
        // Shows the buffer just finished, then makes the other one the back buffer. PutDrawEnv
        // reads `back`, so it has to come after the switch.
        sceGsPutDispEnv(&p.disp[p.back]);
        p.back ^= 1;
        PutDrawEnv(p, field);

        ReadPad(p);
        if (SkipPressed(p)) return kMovieSkipped;
    }
}

}  // namespace

void GsResetPath() { ResetVif1Path(); }

// Null removes the hooks; each call site tests its hook before using it.
void MovieSetTitleScreen(const MovieTitleScreen* title) { gTitle = title ? *title : MovieTitleScreen{}; }

bool MovieOverlayPut(const void* data, uint32_t bytes) {
    if (!gOverlayCursor || bytes % 16 != 0) return false;
    const uint32_t room = uint32_t(gOverlayEnd - gOverlayCursor);
    // The first test keeps the unsigned subtraction from wrapping. 2048 bytes must stay free
    // behind the data, so an empty overlay takes at most 77824; a refusal leaves the packet
    // unchanged.
    if (bytes > room || room - bytes < kOverlayMinRoom) return false;
    std::memcpy(gOverlayCursor, data, bytes);
    gOverlayCursor += bytes;
    return true;
}

// The kOverlayMinRoom reserve is not taken off: MovieOverlayPut accepts 2048 bytes less than this.
uint32_t MovieOverlayRoom() { return gOverlayCursor ? uint32_t(gOverlayEnd - gOverlayCursor) : 0; }

bool MovieOpen(const char* path, int loop, int withMenu, int skippable) {
    (void)loop;
    if (gPlayer) MovieClose(0);
    GsResetPath();
    sceDmaReset(1);
    FlushCache(0);
    FlushCache(0);
    WaitGsPathsIdle();

    auto* p = new Player;
    gPlayer = p;
    // The first failure stops the chain, and the buffers after it keep null pointers, which
    // MovieClose can release.
    bool ok = Allocate(p->work, kWorkBytes, "mpeg work area") &&
              Allocate(p->picture, kPictureBytes, "rgb32 buffer") &&
              Allocate(p->upload, 2 * kUploadPacketBytes, "path 3 tags") &&
              Allocate(p->video, kVideoRingBytes, "demux buffer") &&
              Allocate(p->overlay, 2 * kOverlayPacketBytes, "prim buffer") &&
              Allocate(p->audio, kAudioRingBytes, "audio buffer");
    if (ok) p->iopAudio = AllocateIop(kIopAudioBytes, "audio buffer");
    ok = ok && p->iopAudio && Allocate(p->zero, kZeroBytes, "zero buffer");
    if (ok) p->iopZero = AllocateIop(kZeroBytes, "zero buffer");
    ok = ok && p->iopZero;
    // After a failure the player stays, marked unusable, until MovieClose frees what was
    // allocated; MoviePlay then returns kMovieNotPlayed.
    p->usable = ok;
    if (!ok) return false;
    std::memset(p->work.at, 0, kWorkBytes);
    std::memset(p->picture.at, 0, kPictureBytes);
    BuildOverlayHeaders(*p);
    gSkippable = skippable;
    std::snprintf(p->path, sizeof p->path, "%s", path ? path : "");
    std::memset(p->pad.analog, 128, sizeof p->pad.analog);
    // The title screen borrows the decoder's work area, here and in MoviePlay before MakeDecoder.
    // What it leaves there does not outlast the decoder's start.
    if (withMenu && gTitle.open) gTitle.open(p->work.at, kWorkBytes);
    return true;
}

MovieResult MoviePlay(int loop, int withMenu) {
    Player* pp = gPlayer;
    if (!pp || !pp->usable) return kMovieNotPlayed;
    Player& p = *pp;

    ResetGs();
    std::printf("GsResetPath\n");
    GsResetPath();
    std::printf("GsSetDefDispEnv\n");
    SetUpDisplay(p);
    std::printf("GsPutDispEnv\n");
    sceGsPutDispEnv(&p.disp[0]);
    ClearFrameBuffers(p);
    PutDrawEnv(p, 0);

    if (withMenu && gTitle.loadImages) gTitle.loadImages(p.work.at, kWorkBytes);

    std::printf("strfileopen\n");
    // Opened before the timer, the sound and the decoder are touched, so this return has none of
    // them to restore.
    if (!OpenSource(p.src, p.path)) {
        std::printf("Can't open file %s\n", p.path);
        return kMovieNotPlayed;
    }

    const TimerState timer = SaveTimer0();
    std::printf("SdRemoteInit\n");
    sceSdRemoteInit();
    sceMpegInit();
    AudioCreate(p);
    std::printf("mpeg create\n");
    MakeDecoder(p);
    std::printf("call backs\n");
    ResetVideoRing(p);
    p.decodeError = false;
    p.pictures = 0;
    p.frameBudget = 0;
    p.uploadW = p.uploadH = 0;

    std::printf("while(fillbuff);\n");
    // Fills the rings before the first picture, until one is full or the input ends.
    while (Fill(p, true) > 0) {}
    sceGsSyncV(0);
    ClearFrameBuffers(p);
    ReadPad(p);

    const MovieResult result = PlayFrames(p, loop, withMenu);

    // The last overlay may still be on its way when PlayFrames returns.
    WaitGsPathsIdle();
    ClearFrameBuffers(p);
    std::printf("audioDecReset\n");
    AudioStop(p);
    std::printf("mPegReset\n");
    sceMpegReset(&p.mp);
    std::printf("mPegDelete\n");
    sceMpegDelete(&p.mp);
    p.decoderMade = false;
    // Channel 4 may still be reading the video ring, which MovieClose frees.
    ps2::dma::Wait(4);
    CloseSource(p.src);
    std::printf("GSResetPath\n");
    GsResetPath();
    sceDmaReset(1);
    // Comes after the last use of timer 0, so the millisecond clock goes on from the count saved
    // before the movie.
    RestoreTimer0(timer);
    return result;
}

// Also works on a player that MovieOpen could not finish: null buffers are freed without effect,
// and the IOP blocks are tested first.
void MovieClose(int withMenu) {
    Player* p = gPlayer;
    if (!p) return;
    ResetGs();
    Release(p->work);
    Release(p->picture);
    Release(p->upload);
    Release(p->video);
    Release(p->overlay);
    Release(p->audio);
    Release(p->zero);
    if (p->iopAudio) sceSifFreeIopHeap(p->iopAudio);
    if (p->iopZero) sceSifFreeIopHeap(p->iopZero);
    if (withMenu && gTitle.close) gTitle.close();
    delete p;
    gPlayer = nullptr;
}

// Frees nothing: it drops the pointer, so the next MovieOpen does not try to close the old player.
void MovieForgetPlayer() { gPlayer = nullptr; }

int MovieMuteSound() {
    for (int core = 0; core < 2; ++core) {
        sceSdRemote(1, rSdSetParam, core | SD_P_MVOLL, 0);
        sceSdRemote(1, rSdSetParam, core | SD_P_MVOLR, 0);
    }
    return 1;
}
