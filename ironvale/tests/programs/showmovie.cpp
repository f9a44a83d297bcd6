// "ShowMovie", the probe's stand-in for the HUD's movie behaviour: on its
// first tick it plays the intro movie with its loop, menu and skippable
// settings, the engine's DMA manager stopped and the audio core suspended
// meanwhile. To go when the HUD is built.
//
// Attribute commands of the scope "ShowMovie", one u32 each: 0 loop, 1 menu
// (the title screen over the movie), 2 skippable.
#include <cstdio>

#include "attribute.h"
#include "classfactory.h"
#include "probe_movie.h"
#include "skydevice.h"
#include "vxa_core_ee.h"
#include "vxssystem.h"

namespace {

using namespace VXS;

constexpr char kMoviePath[] = "cdrom:\\MOVIES\\STARTM3.PSS;1";

class ShowMovie : public CEventHandler, public CAttributeHandler {
public:
    ShowMovie() {
        MovieForgetPlayer();
        LinkMsg(iMsgRunningTick, nullptr, 0x8000);
    }
    ~ShowMovie() override { UnlinkMsg(iMsgRunningTick); }

    void HandleAttributes(const CAttributePacket& packet) override {
        CAttributeHandler::HandleAttributes(packet);
        for (CAttributeIterator it(packet, "ShowMovie"); !it.IsFinished(); it.Next()) {
            const CAttributeCommand& c = it.GetCommand();
            if (c.DataSize() < 4) continue;
            const int value = c.GetWord() != 0;
            switch (c.GetCommandId()) {
            case 0: loop = value; break;
            case 1: menu = value; break;
            case 2: skippable = value; break;
            default: break;
            }
        }
    }

    void HandleEvents(const CMsg& msg) override {
        if (msg.id != iMsgRunningTick.node || played) return;
        played = true;
        Play();
    }

private:
    void Play() const {
        VxSkyDMAShutdown();
        const bool audio = ee::VxaCoreIsOpen() != 0;
        if (audio) ee::VxaCoreSuspend();
        MovieOpen(kMoviePath, loop, menu, skippable);
        MoviePlay(loop, menu);
        MovieClose(menu);
        if (audio) ee::VxaCoreResume();
        VxSkyDMARestart();
    }

    int loop = 0;
    int menu = 0;
    int skippable = 1;
    bool played = false;
};

CAttributeHandler* Create(const CAttributePacket&) { return new ShowMovie; }

const CClassRegistrar registrar("ShowMovie", Create);

}  // namespace
