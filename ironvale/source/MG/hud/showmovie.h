// "ShowMovie": plays the demo's full-screen movie from disc, on its own a
// little after the level has started (autoplay) or each time a named game
// event arrives. The play takes the machine over inside one running tick:
// the engine's DMA manager is stopped and the audio core suspended while
// the movie player runs, and both are started again after.
#pragma once

#include <cstdint>

#include "attribute.h"
#include "event/gevent.h"
#include "vxsmsg.h"

namespace VXS::MG::HUD {

// The one movie file the behaviour plays; its movie name only has to be set.
inline constexpr char kShowMovieFile[] = "cdrom:\\MOVIES\\STARTM3.PSS;1";
// Running ticks a new behaviour lets pass before it plays.
inline constexpr int32_t kShowMovieSettleTicks = 22;

// The movie player as ShowMovie drives it; tests put their own in.
struct ShowMoviePlayer {
    int (*open)(const char* path, int loop, int menu, int skippable);
    int (*play)(const char* path, int loop, int menu, int skippable);
    void (*close)(int menu);
};
// The program's player: the intro movie player with the title screen as its
// menu. Null puts it back.
void SetShowMoviePlayer(const ShowMoviePlayer* player);

class ShowMovie : public CAttributeHandler, public CEventHandler, public GEventHandler {
public:
    ShowMovie();
    ~ShowMovie() override;
    void HandleAttributes(const CAttributePacket& packet) override;
    void HandleEvents(const CMsg& msg) override;
    void HandleEvent(GEventId id, void* data) override;

    char movieName[80] = {};
    char text1[128] = {};
    char text2[80] = {};
    uint32_t autoplay = 0;
    uint32_t loop = 0;
    uint32_t skippable = 0;
    uint32_t menu = 0;
    GEventId triggerEvent = 0;
    uint32_t pending = 0;
    int32_t tickCount = 0;

private:
    void Play();
};

}  // namespace VXS::MG::HUD
