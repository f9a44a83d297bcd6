// The movie player: plays a .pss movie (MPEG-2 video and PCM audio) from
// the disc or a host folder, taking the machine over until it ends or the
// player skips it.
#pragma once
#include <cstdint>
#include <string>

namespace movie {

// PlayMovie flags.
enum : int {
    kFlagCirclePauses = 1,
    kFlagSquareScreenshots = 2,
    kFlagTriangleEnds = 4,
};

// PlayMovie results.
enum : int {
    kMoviePlayed = 0,
    kMovieSkipped = 1,
    kMovieTriangle = 2,
};

// What the player needs from the rest of the menu. Any hook may be null.
struct MovieHooks {
    // Reads the controllers once a loop.
    void (*readPads)() = nullptr;
    // True when `button` (SCE_PAD*) went down on port 0 and the pad's lock
    // level lets input of `level` through.
    bool (*padPressed)(uint32_t button, int level) = nullptr;
    // Sets the mode of the menu's vertical-blank handler and answers the
    // previous one; in mode 3 the handler calls FieldHandler(). Null: the
    // player hooks the vertical blank itself while it plays.
    int (*setVblankMode)(int mode) = nullptr;
    // Writes the movie's picture to a TGA file; false when it could not.
    bool (*saveScreen)(const char* path) = nullptr;
};
void SetMovieHooks(const MovieHooks& hooks);
const MovieHooks& GetMovieHooks();

// Name prefix of the screenshot files ("host0:<prefix>%d.tga"); null for
// "host0:video%d.tga".
void SetScreenshotPrefix(const char* prefix);

int PlayMovie(const char* path, int flags);

// Whether movies play their audio (through the IOP's sound library; on by
// default).
void SetMovieAudio(bool on);

// The disc name a "cdrom0" path is searched under: upper case, '\' for
// '/', ";1" added when there is no version.
std::string DiscFileName(const char* path);

// A movie's bytes, from the disc's stream buffer or a host file.
class StreamSource {
public:
    bool Open(const char* path);
    // Bytes delivered into `buf` (at most `bytes`).
    int Read(void* buf, int bytes);
    void Seek(uint32_t offset);
    void Close();
    uint32_t Size() const { return size_; }
    bool IsDisc() const { return disc_; }

private:
    static constexpr int kSector = 2048;
    bool disc_ = false;
    bool open_ = false;
    uint32_t size_ = 0;
    int fd_ = -1;
    uint32_t firstSector_ = 0;
    uint32_t sector_ = 0;  // next sector the stream hands out
    alignas(64) uint8_t carry_[kSector];
    int carryPos_ = 0, carryLeft_ = 0;
};

// Test views of the last run.
struct MovieStats {
    int picturesDecoded = 0;
    int decodeErrors = 0;
    int pauses = 0;
    uint32_t audioBytes = 0;  // samples that reached the IOP buffer
    uint32_t audioHeaderSize = 0;
    uint32_t fileBytesRead = 0;
};
const MovieStats& LastMovieStats();

}  // namespace movie
