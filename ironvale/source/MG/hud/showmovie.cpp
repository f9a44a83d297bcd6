// The "ShowMovie" behaviour.
#include "hud/showmovie.h"

#include <cstdio>
#include <cstring>

#include "classfactory.h"
#include "movie/movie.h"
#include "skydevice.h"
#include "startup/sky/sky.h"
#include "title/titlemovie.h"
#include "vxa_core_ee.h"
#include "vxssystem.h"

namespace VXS::MG::HUD {

namespace {

// Strings of the level data keep at most this many characters.
constexpr size_t kStringChars = 79;

// The intro movie player, the title screen as its menu.
int ProgramOpen(const char* path, int loop, int menu, int skippable) {
    Title::TitleMovieConnect(menu);
    return MovieOpen(path, loop, menu, skippable) ? 1 : 0;
}

// How the play ended goes to the debug output.
int ProgramPlay(const char*, int loop, int menu, int) {
    const MovieResult result = MoviePlay(loop, menu);
    std::printf("ShowMovie: %d\n", int(result));
    return int(result);
}

void ProgramClose(int menu) {
    MovieClose(menu);
    Title::TitleMovieConnect(0);
}

constexpr ShowMoviePlayer kProgramPlayer{ProgramOpen, ProgramPlay, ProgramClose};
ShowMoviePlayer player = kProgramPlayer;

// A string command's text, bounded by the command: one that is not
// terminated inside its command ends where the command does.
size_t CommandStringLength(const CAttributeCommand& c) {
    const size_t bytes = c.DataSize();
    const void* end = std::memchr(c.GetData(), 0, bytes);
    return end ? size_t(static_cast<const char*>(end) - c.GetString()) : bytes;
}

// A string attribute into a field: "#..." empties it, others keep at most
// 79 characters.
void StoreString(char* field, size_t fieldBytes, const CAttributeCommand& c) {
    size_t n = CommandStringLength(c);
    if (n > 0 && c.GetString()[0] == '#') n = 0;
    if (n > kStringChars) n = kStringChars;
    if (n > fieldBytes - 1) n = fieldBytes - 1;
    std::memcpy(field, c.GetString(), n);
    field[n] = '\0';
}

CAttributeHandler* CreateShowMovie(const CAttributePacket&) { return new ShowMovie; }

const CClassRegistrar showMovieRegistrar("ShowMovie", CreateShowMovie);

}  // namespace

void SetShowMoviePlayer(const ShowMoviePlayer* p) { player = p ? *p : kProgramPlayer; }

ShowMovie::ShowMovie() {
    MovieForgetPlayer();
    LinkMsg(iMsgRunningTick, nullptr, 0x8000);
}

ShowMovie::~ShowMovie() {
    UnsubscribeGameEvent(this, triggerEvent);
    triggerEvent = 0;
    UnlinkMsg(iMsgRunningTick);
    // A level that ends before the element's settle ticks are over (the
    // attract sequence runs each of its levels for four frames) does not
    // lose a movie that was due: it plays as the element goes, unless the
    // program is ending.
    if (pending && movieName[0] != '\0' && exitFlag == 0) {
        pending = 0;
        Play();
    }
    // A player still open (the movie cut short) is freed; with none this
    // does nothing.
    if (player.close) player.close(int(menu));
}

void ShowMovie::HandleAttributes(const CAttributePacket& packet) {
    CAttributeHandler::HandleAttributes(packet);
    for (CAttributeIterator it(packet, "ShowMovie"); !it.IsFinished(); it.Next()) {
        const CAttributeCommand& c = it.GetCommand();
        const uint32_t id = c.GetCommandId();
        const bool word = c.DataSize() >= 4;
        switch (id) {
        case 0: StoreString(movieName, sizeof movieName, c); break;
        case 1: StoreString(text1, sizeof text1, c); break;
        case 7: StoreString(text2, sizeof text2, c); break;
        case 2:
            if (!word) break;
            autoplay = c.GetWord();
            if (autoplay) pending = 1;
            break;
        case 3:
            if (word) loop = c.GetWord();
            break;
        case 4:
            if (word) skippable = c.GetWord();
            break;
        case 5:
            if (word) menu = c.GetWord();
            break;
        case 6: {
            char name[kStringChars + 1];
            StoreString(name, sizeof name, c);
            // "#..." (stored as empty) keeps the earlier subscription.
            if (CommandStringLength(c) > 0 && c.GetString()[0] == '#') break;
            ResubscribeGameEventByName(this, &triggerEvent, name);
            break;
        }
        default: break;
        }
    }
}

void ShowMovie::HandleEvents(const CMsg& msg) {
    if (msg.id != iMsgRunningTick.node) return;
    // The level is drawn and settled before any movie.
    if (tickCount < kShowMovieSettleTicks) {
        ++tickCount;
        return;
    }
    if (pending && movieName[0] != '\0') {
        pending = 0;
        Play();
    }
}

void ShowMovie::HandleEvent(GEventId id, void*) {
    if (id != 0 && id == triggerEvent) pending = 1;
}

// The movie has the machine to itself: no engine DMA, no audio core.
void ShowMovie::Play() {
    VxSkyDMAShutdown();
    const bool audio = ee::VxaCoreIsOpen() != 0;
    if (audio) ee::VxaCoreSuspend();
    if (player.open && player.open(kShowMovieFile, int(loop), int(menu), int(skippable)) && player.play)
        player.play(kShowMovieFile, int(loop), int(menu), int(skippable));
    if (player.close) player.close(int(menu));
    if (audio) ee::VxaCoreResume();
    VxSkyDMARestart();
}

}  // namespace VXS::MG::HUD
