/*
 * Plays the menu's effects and its music through the streaming sound library. The constructor
 * lists the usable tracks, starts the library and loads the effect bank; after that an effect
 * needs just its Sample record, while music reads its track's header at each start and streams the
 * body. Both draw sound channels from one table, effects first. The bank load and the header reads
 * share file slot 0, closed after each use, and music has slot 1 to itself.
 */
#include "soundman.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datapath.h"
#include "base/align.h"
#include "ps2/fileio.h"
#include "ps2/kernel.h"
#include "ps2/multistream.h"

SoundManager* gSoundMan = nullptr;

namespace {

constexpr int kHeaderFile = 0;
constexpr int kHeaderStream = 4;
constexpr int kHeaderBuffer = 32 * 1024;
constexpr int kBankStream = 0;
constexpr int kBankBuffer = 16 * 1024;
// On the EE a lower number is more urgent, so the loader thread preempts the manager's thread.
constexpr int kSoundLoaderPriority = 6;
constexpr int kManagerPriority = 16;

std::string FullPath(const char* base, const char* ext) {
    return DataPath((std::string(base) + ext).c_str());
}

bool CanOpen(const std::string& path) {
    int fd = sceOpen(path.c_str(), SCE_RDONLY);
    if (fd < 0) return false;
    sceClose(fd);
    return true;
}

// 4096 stands for 48 kHz: 24000 gives 2048 and 44100 gives 3763, the fraction dropped. The product
// is taken in 64 bits because it passes 32 bits from a rate of 1048576.
int PitchOf(uint32_t rate) { return int(uint64_t(rate) * 4096 / 48000); }

}  // namespace

SoundManager::SoundManager(const char* bankBase, const char* const* trackBases, int trackCount) {
    for (int i = 0; i < trackCount; ++i) {
        std::string header = FullPath(trackBases[i], ".mih");
        std::string body = FullPath(trackBases[i], ".mib");
        if (!CanOpen(header)) {
            printf("WARNING: Header for Track %d <%s> not available, track disabled\n", i, header.c_str());
            // The list stops at the first track with a missing file, so an index in headers_ and
            // bodies_ still equals the index in trackBases.
            break;
        }
        if (!CanOpen(body)) {
            printf("WARNING: Body for Track %d <%s> not available, track disabled\n", i, body.c_str());
            break;
        }
        printf("Track %d - %s\n", i, header.c_str());
        headers_.push_back(header);
        bodies_.push_back(body);
    }

    // The loader thread runs on this block, which must outlive it: the destructor's body closes
    // the fast loader before the member is freed.
    loaderStack_.reset(new uint8_t[kLoaderStackSize]);
    if (SOUND_InitIOP() != 0) {
        printf("SOUND_InitIOP Failed!\n");
        return;
    }
    initialised_ = true;
    SOUND_ResetStreams();
    SOUND_SetReadRetries(3);
    SOUND_SetIOPPriorities(0, 35, 20);
    SOUND_SetMaxStreamLimit(5);
    // Id 0 is the calling thread, so whoever constructs the manager carries on at priority 16.
    ChangeThreadPriority(0, kManagerPriority);
    SOUND_InitINTERNALFastLoad(kSoundLoaderPriority, loaderStack_.get(), kLoaderStackSize);
    SOUND_SetINTERNALFastLoad(1);
    SOUND_FlushIOPCommand();

    // The table must be empty before LoadBank, which takes a channel for each sample.
    std::memset(channels_, 0, sizeof channels_);
    LoadBank(bankBase);

    // The music's channel comes after the bank's: with 10 samples on channels 0 to 9 it gets 10,
    // and StartMusic plays the right half on 11.
    musicStream_ = kMusicStream;
    musicChannel_ = AllocChannel();
    musicSpu_ = SOUND_GetSPUStreamAddress();
    musicFile_ = kMusicFile;
    musicPlaying_ = false;
    printf("OK\n");
}

SoundManager::~SoundManager() {
    StopMusic();
    headers_.clear();
    bodies_.clear();
    SOUND_CloseFastLoad();
    SOUND_FlushIOPCommand();
    SOUND_ShutdownIOP();
    SOUND_FlushIOPCommand();
    printf("sndman gone\n");
}

// The lowest free entry wins. Nothing gives a channel back, so a sample keeps its own for the
// manager's life.
int SoundManager::AllocChannel() {
    for (int c = 0; c < kSoundChannels; ++c) {
        if (!channels_[c]) {
            channels_[c] = 1;
            return c;
        }
    }
    return -1;
}

// The caller owns the block and releases it with std::free. The file and stream are closed on
// failure too, so the next read can use them.
uint8_t* SoundManager::ReadToEE(const std::string& path) {
    SOUND_OpenFile(path.c_str(), kHeaderFile);
    int size = SOUND_GetFileSize(kHeaderFile);
    // A file that did not open has no size: nothing is read into a block
    // that would stay unfilled.
    uint8_t* block = nullptr;
    // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes become 128.
    if (size > 0) block = static_cast<uint8_t*>(std::aligned_alloc(64, AlignUp(size_t(size), 64)));
    SOUND_AllocateStreamBuffer(kHeaderStream, kHeaderBuffer, 0);
    printf("Transfering file %s, %d bytes)\n", path.c_str(), size);
    int got = -1;
    if (block) {
        SOUND_LoadFile(kHeaderFile, kHeaderStream, SOUND_TO_EE, block);
        got = SOUND_WaitforFileToLoad(kHeaderStream);
    }
    printf("transferred\n");
    SOUND_CloseFile(kHeaderFile);
    SOUND_CloseStreamBuffer(kHeaderStream);
    SOUND_FlushIOPCommand();
    if (block && got != size) {
        std::free(block);
        block = nullptr;
    }
    return block;
}

// The load address set here must equal the one given to SOUND_PatchMSH, since the patched headers
// have to point at where the data lands. Without a readable .msh samples_ stays empty and the
// effect methods answer -1.
void SoundManager::LoadBank(const char* base) {
    printf("loading %s\n", base);
    SOUND_SetSPULoadAddress(kBankAddress);
    uint8_t* msh = ReadToEE(FullPath(base, ".msh"));
    if (msh) {
        int n = SOUND_GetMSHInfo(msh);
        SOUND_SetSampleCount(n);
        printf("Patching %d samples\n", n);
        samples_.resize(size_t(n > 0 ? n : 0));
        for (int i = 0; i < n; ++i) {
            SOUND_PatchMSH(msh, i, kBankAddress);
            Sample& s = samples_[size_t(i)];
            s.pitch = PitchOf(SOUND_GetMSHSample(msh, i)->rate);
            s.volume = 0x3FFF;
            s.attack = 0;
            s.release = 0;
            s.channel = AllocChannel();
            printf("Sample [%d]  Pitch 0x%x  Alloced Spu Channel %d\n", i, s.pitch, s.channel);
            SOUND_FlushIOPCommand();
        }
        std::free(msh);
    }

    std::string body = FullPath(base, ".msb");
    SOUND_OpenFile(body.c_str(), kHeaderFile);
    SOUND_AllocateStreamBuffer(kBankStream, kBankBuffer, 0);
    printf("Transfering resident SFX...(%s)\n", body.c_str());
    SOUND_LoadFile(kHeaderFile, kBankStream, SOUND_TO_SPU, nullptr);
    SOUND_FlushIOPCommand();
    // The transfer still reads from the file and the stream buffer, so it must finish before they
    // are closed.
    SOUND_WaitforFileToLoad(kBankStream);
    SOUND_CloseFile(kHeaderFile);
    SOUND_CloseStreamBuffer(kBankStream);
    SOUND_FlushIOPCommand();
    printf("Xfer complete\n");
}

// Plays on the sample's own channel with its stored settings, which is how earlier SetFx calls
// reach this play.
int SoundManager::PlaySfx(int index) {
    if (!ValidSample(index)) return -1;
    const Sample& s = samples_[size_t(index)];
    int r = SOUND_PlaySFX(index, s.channel, s.volume, s.volume, s.pitch, s.attack, s.release);
    SOUND_FlushIOPCommand();
    return r;
}

int SoundManager::KillSfx(int index) {
    if (!ValidSample(index)) return -1;
    SOUND_StopSound(samples_[size_t(index)].channel);
    SOUND_FlushIOPCommand();
    return 0;
}

// Stored for later plays and also sent to the channel at once.
int SoundManager::SetFxVolume(int index, int volume) {
    if (!ValidSample(index)) return -1;
    Sample& s = samples_[size_t(index)];
    s.volume = volume;
    SOUND_SetChannelVolume(s.channel, volume, volume);
    SOUND_FlushIOPCommand();
    return 0;
}

// Changes add up: two calls with 0x100 take 0x1000 to 0x1200.
int SoundManager::SetFxPitch(int index, int delta) {
    if (!ValidSample(index)) return -1;
    Sample& s = samples_[size_t(index)];
    s.pitch += delta;
    SOUND_SetChannelPitch(s.channel, s.pitch);
    SOUND_FlushIOPCommand();
    return 0;
}

int SoundManager::SetFxAttackRate(int index, int value) {
    if (!ValidSample(index)) return -1;
    samples_[size_t(index)].attack = value;
    return 0;
}

int SoundManager::SetFxReleaseDecay(int index, int value) {
    if (!ValidSample(index)) return -1;
    samples_[size_t(index)].release = value;
    return 0;
}

// The old music stops before the new track is examined, since both use the same stream and file
// slot; asking for a disabled track therefore ends in silence.
int SoundManager::StartMusic(int track, bool loop) {
    if (musicPlaying_) StopMusic();
    printf(loop ? "stream LOOPS\n" : "NON LOOPING stream\n");
    // Only tracks of the list exist; a header that cannot be read or
    // understood leaves the track as silent as a missing one.
    uint8_t* mih = nullptr;
    int files = 0, trackSize = 0, rate = 0;
    if (track >= 0 && track < TrackCount()) {
        mih = ReadToEE(headers_[size_t(track)]);
        if (mih && SOUND_GetMIHInfo(mih, &files, &trackSize, &rate) != 0) {
            std::free(mih);
            mih = nullptr;
        }
    }
    if (!mih) {
        printf("Track %d is disabled\n", track);
        return 1;
    }
    int pitch = PitchOf(uint32_t(rate));
    printf("nFiles: %d trackSize %d pitch 0x%x\n", files, trackSize, pitch);
    // Room for both halves: with 2 files and a trackSize of 16384 the buffer is 65536 bytes, and
    // the right half starts 32768 in, at trackSize * 2.
    int bufferSize = files * trackSize * 2;
    std::free(mih);
    printf("Stream Channel is %d, spu channel %d spuAddr 0x%x\n", musicStream_, musicChannel_, musicSpu_);
    SOUND_AllocateStreamBuffer(musicStream_, bufferSize, musicSpu_);
    SOUND_OpenFile(bodies_[size_t(track)].c_str(), musicFile_);
    SOUND_PlayStream(musicStream_, musicFile_, musicChannel_, kMusicVolume, kMusicVolume, pitch,
                     loop ? SOUND_LOOP : SOUND_ONCE);
    SOUND_SetStreamParent_Int(musicStream_, trackSize);
    SOUND_SetStreamChild_Int(musicStream_, kMusicChildStream, musicChannel_ + 1, kMusicVolume,
                             musicSpu_ + uint32_t(trackSize) * 2);
    SOUND_FlushIOPCommand();
    musicPlaying_ = true;
    return 0;
}

// Does nothing unless music plays, so callers need no test. The stream stops before its file and
// buffer are closed because it feeds from them.
void SoundManager::StopMusic() {
    if (!musicPlaying_) return;
    SOUND_StopStream(musicStream_);
    SOUND_CloseFile(musicFile_);
    SOUND_CloseStreamBuffer(musicStream_);
    SOUND_FlushIOPCommand();
    musicPlaying_ = false;
}

void SoundManager::PauseMusic() {
    StopMusic();
    SOUND_SetINTERNALFastLoad(2);
    SOUND_FlushIOPCommand();
}

// Starts track 0 from its beginning, looping, whichever track played before the pause and even if
// none did. The fast-load mode changes first because StartMusic reads through the library.
void SoundManager::ResumeMusic() {
    SOUND_SetINTERNALFastLoad(7);
    SOUND_FlushIOPCommand();
    StartMusic(0, true);
    printf("bgm stream restarted\n");
}

SchemeClass* SoundManager::sClass = nullptr;

namespace {
// Slot 0 brings the object in and takes the result out, so a thunk must fetch the object before
// writing a[0].i.
SoundManager* Sm(ArgSlot* a) { return static_cast<SoundManager*>(a[0].o); }
// Script integers are 64-bit: an index beyond int is no sample either.
int Index(ArgSlot* a) { return a[1].l < INT32_MIN || a[1].l > INT32_MAX ? -1 : int(a[1].l); }
}  // namespace

// Registers once; later calls return at the sClass test. The base class comes first because the
// new class names it as parent.
void SoundManager::RegisterClass(SchemeContext* ctx) {
    if (sClass) return;
    SchemeObj::RegisterClass(ctx);
    auto* cls = new SchemeClass;
    RegisterSchemeClass(cls, ctx, SchemeObj::Class(), "soundmanager%");
    sClass = cls;
    // The index is passed as Long so that Index can refuse one beyond int: cut to 32 bits,
    // 4294967296 would become sample 0.
    const std::initializer_list<ArgDef> index = {ArgDef::This, ArgDef::Long};
    const std::initializer_list<ArgDef> indexValue = {ArgDef::This, ArgDef::Long, ArgDef::Int};
    RegisterSchemeMethod(
        cls, "playsfx", [](SchemeContext*, ArgSlot* a) { a[0].i = Sm(a)->PlaySfx(Index(a)); }, ArgDef::Int,
        index);
    RegisterSchemeMethod(
        cls, "killsfx", [](SchemeContext*, ArgSlot* a) { a[0].i = Sm(a)->KillSfx(Index(a)); }, ArgDef::Int,
        index);
    RegisterSchemeMethod(
        cls, "setfxvolume", [](SchemeContext*, ArgSlot* a) { a[0].i = Sm(a)->SetFxVolume(Index(a), a[2].i); },
        ArgDef::Int, indexValue);
    RegisterSchemeMethod(
        cls, "setfxpitch", [](SchemeContext*, ArgSlot* a) { a[0].i = Sm(a)->SetFxPitch(Index(a), a[2].i); },
        ArgDef::Int, indexValue);
    RegisterSchemeMethod(
        cls, "setfxattackrate",
        [](SchemeContext*, ArgSlot* a) { a[0].i = Sm(a)->SetFxAttackRate(Index(a), a[2].i); }, ArgDef::Int,
        indexValue);
    RegisterSchemeMethod(
        cls, "setfxreleasedecay",
        [](SchemeContext*, ArgSlot* a) { a[0].i = Sm(a)->SetFxReleaseDecay(Index(a), a[2].i); }, ArgDef::Int,
        indexValue);
}
