// The title screen over the intro movie: the player's hooks.
#include "title/titlemovie.h"

#include <algorithm>
#include <cstdint>

#include "movie/movie.h"
#include "title/overlay.h"
#include "title/titlescreen.h"

namespace VXS::MG::Title {

namespace {

// The player keeps this much of its packet free after the overlay.
constexpr uint32_t kPlayerReserve = 2048;
constexpr uint32_t kTitlePacketBytes = 64 * 1024;

alignas(16) uint64_t titlePacket[kTitlePacketBytes / 8];
uint16_t lastHeld = 0;

void Open(uint8_t* work, uint32_t workBytes) { TitleScreenLoadMenus(work, workBytes); }

void LoadImages(uint8_t* work, uint32_t workBytes) {
    lastHeld = 0;
    TitleScreenLoadImages(work, workBytes);
}

// The title reads the pad itself: a pad still being set up counts as
// inserted, where the player's reading has it as absent.
int Update(const MoviePad&) { return UpdateTitleScreen(TitlePadRead(0, 0, &lastHeld), kTitleFrameTime); }

void Draw(float) {
    const uint32_t room = MovieOverlayRoom();
    if (room <= kPlayerReserve) return;
    OverlayPacket packet;
    OverlayInit(&packet, titlePacket, std::min<uint32_t>(kTitlePacketBytes, room - kPlayerReserve));
    OverlayBegin(&packet);
    OverlayPacket* before = OverlayCurrent();
    OverlaySetCurrent(&packet);
    DrawTitleScreen();
    OverlaySetCurrent(before);
    const uint32_t qwc = OverlayEnd(&packet);
    if (qwc > 0) MovieOverlayPut(titlePacket, qwc * 16);
}

void Close() { TitleScreenFreeMenus(); }

constexpr MovieTitleScreen kHooks{&Open, &LoadImages, &Update, &Draw, &Close};

}  // namespace

void TitleMovieConnect(int withMenu) { MovieSetTitleScreen(withMenu ? &kHooks : nullptr); }

}  // namespace VXS::MG::Title
