// The level loader over a test disc: levels, checkpoints, the end level
// and the permanent data, and a level whose assets are missing.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "Loader/levelloader.h"
#include "ResourceManager/resource.h"
#include "error/fatalerror.h"
#include "event/gevent.h"
#include "framework_run.h"
#include "hud/hudtools.h"
#include "mklevel.h"
#include "prefs/userpreference.h"
#include "ps2/testing/disc.h"
#include "ps2/testing/log.h"

namespace loader_test {
namespace {

using namespace VXS;
using mklevel::Packet;
using mklevel::Stream;

// Tells whether a resource with this id is in memory, which is how the tests see what a load
// brought in and what an unload freed.
bool Loaded(const char* id) { return FindResourceById(id, nullptr, nullptr, nullptr) != nullptr; }

// Runs the loader over a small disc built once for the whole suite. Each level has an asset file,
// ending in DAT, and one stream per starting point: 0 for the beginning, 3 for the third
// checkpoint.
class Loader : public ps2::testing::DiscSuite {
protected:
    // The files are written between MakeDisc and MountDisc, so the disc is complete by the time it
    // is mounted.
    static void SetUpTestSuite() {
        MakeDisc();
        auto level = [](const char* name, const Stream& s) {
            Write(std::string("IRONVL/LEVELS/") + name, s.bytes);
        };
        // A one-letter text resource is the whole content of an asset file. Its id differs from
        // level to level, so finding it proves which file was read.
        auto text = [](const char* id) { return Stream().Embedded(id, id, "vxID_TEXTFILE", {'t'}); };
        // The one entity in the DESERT2 streams. It gives the instance count something to count
        // and a restart something to purge.
        const Packet prefs = Packet().Create("UserPreference").Id(1);
        level("PERMDATA.DAT", text("PERM"));
        level("DESERT2.DAT", text("DESERT"));
        level("DESERT2.0", Stream().Entity(prefs).Custom("StartSystem"));
        // This stream carries a resource of its own, CHECK3, so a restart from the checkpoint can
        // be told from one at the beginning.
        level("DESERT2.3",
              Stream().Entity(prefs).Embedded("c3", "CHECK3", "vxID_TEXTFILE", {'3'}).Custom("StartSystem"));
        level("END.DAT", text("END"));
        level("END.0", Stream().Custom("StartSystem"));
        // There is no RUINS2.DAT, only the stream, so a load of this level has to fail at the
        // assets.
        level("RUINS2.0", Stream().Custom("StartSystem"));  // its assets are missing
        // The attract sequence's levels, each shown for a few frames.
        for (const char* name : {"LOGO", "VXLOGO", "CONTROL"}) {
            level((std::string(name) + ".DAT").c_str(), text(name));
            level((std::string(name) + ".0").c_str(), Stream().Custom("StartSystem"));
        }
        MountDisc();
    }
};

// Follows one loader through a first load, a checkpoint restart, a change of level and the end of
// the demo. The steps depend on each other: each starts from the state the one before has left.
TEST_F(Loader, LevelCheckpointRestartAndTheEnd) {
    WithDiscFramework([] {
        CLevelLoader* loader = CLevelLoader::GetInstance();
        {
            // Each capture has its own block, so the checks see the output of one step only. The
            // searched texts must match the loader's messages letter for letter, spelling
            // included.
            ps2::testing::StdoutCapture out;
            loader->RequestLevel(kLevelDesert2);
            // RequestLevel only notes the wish; the loading happens in ProcessRequests.
            loader->ProcessRequests();
            EXPECT_TRUE(out.Has("loadnig PERMDATA.DAT\n"));
            EXPECT_TRUE(out.Has("loadnig DESERT2.dat\n"));
            EXPECT_TRUE(out.Has("loadnig DESERT2.0\n"));
            EXPECT_TRUE(out.Has("Done loading level \n"));
        }
        EXPECT_EQ(loader->GetLevel(), kLevelDesert2);
        EXPECT_TRUE(Loaded("PERM") && Loaded("DESERT"));
        // The permanent data and the assets hold only text, so the single instance is the
        // preference entity from DESERT2.0.
        EXPECT_EQ(CAttributeHandler::InstanceCount(), 1);

        // Event names match whatever their case, so this sets checkpoint 3. The next name merely
        // begins the same way and must leave the 3 alone.
        SendGameEvent(GameEventIdFromName("cHeCkPoInT3"), nullptr);
        SendGameEvent(GameEventIdFromName("Checkpoint33"), nullptr);  // none of the ten
        EXPECT_EQ(loader->checkpoint, 3);
        {
            ps2::testing::StdoutCapture out;
            loader->RequestRestart();
            loader->ProcessRequests();
            EXPECT_TRUE(out.Has("loadnig DESERT2.3\n"));
            // A restart reads only the checkpoint's stream again. The level's assets stay in
            // memory, while its entities are purged and created afresh.
            EXPECT_FALSE(out.Has("DESERT2.dat"));
            EXPECT_TRUE(out.Has("Purging entity 0"));
        }
        EXPECT_EQ(loader->restartRequested, 0);
        EXPECT_TRUE(Loaded("DESERT") && Loaded("CHECK3"));  // kept over the restart

        loader->RequestLevel(kLevelEnd);
        // The checkpoint is cleared by the request itself, before anything is loaded, so the new
        // level begins with its stream 0.
        EXPECT_EQ(loader->checkpoint, 0);
        loader->ProcessRequests();
        // A change of level, unlike a restart, frees the old level's resources, both those from
        // the asset file and those from the checkpoint's stream.
        EXPECT_FALSE(Loaded("DESERT"));
        EXPECT_FALSE(Loaded("CHECK3"));
        EXPECT_TRUE(Loaded("PERM"));  // locked by the permanent data
        EXPECT_TRUE(Loaded("END"));
        EXPECT_FALSE(loader->IsUnloading());
        EXPECT_EQ(LevelUnloadInProgress, 0);

        // The shell level ends the demo as a quit and loads the end level.
        loader->RequestLevel(kLevelShell);
        loader->ProcessRequests();
        EXPECT_EQ(exitReason, kExitQuit);
        EXPECT_EQ(loader->GetLevel(), kLevelEnd);
        // The request has been used up, so another ProcessRequests would not load again.
        EXPECT_EQ(loader->loadRequested, 0);
        // These are globals that outlive the test, so the quit is taken back before other tests
        // run.
        exitReason = kExitNone;
        exitRequested = 0;
    });
}

// Level 0 is the attract sequence, which leaves DESERT2 loaded; a
// checkpoint the level sends is kept, and the restart reads its stream.
TEST_F(Loader, TheAttractSequencesDesert2KeepsItsCheckpoints) {
    // One request for the first level runs through LOGO, VXLOGO and CONTROL and ends in DESERT2.
    // GetLevel must then name DESERT2 and not the level asked for, or the restart below would look
    // for the wrong stream.
    WithDiscFramework([] {
        CLevelLoader* loader = CLevelLoader::GetInstance();
        {
            ps2::testing::StdoutCapture out;
            loader->RequestLevel(kLevelLogo);
            loader->ProcessRequests();
            for (const char* name : {"LOGO.dat", "VXLOGO.dat", "CONTROL.dat", "DESERT2.dat", "DESERT2.0"})
                EXPECT_TRUE(out.Has(std::string("loadnig ") + name + "\n")) << name;
        }
        EXPECT_EQ(loader->GetLevel(), kLevelDesert2);
        EXPECT_TRUE(Loaded("DESERT"));
        SendGameEvent(GameEventIdFromName("Checkpoint3"), nullptr);
        EXPECT_EQ(loader->checkpoint, 3);
        {
            ps2::testing::StdoutCapture out;
            loader->RequestRestart();
            loader->ProcessRequests();
            EXPECT_TRUE(out.Has("loadnig DESERT2.3\n"));
            EXPECT_FALSE(out.Has("DESERT2.0"));
        }
        EXPECT_TRUE(Loaded("DESERT") && Loaded("CHECK3"));
    });
}

// An entity that notes, as the unload deletes it, what the unload looks like.
struct UnloadProbe : CAttributeHandler {
    // The state of the unload at the moment the probe is destroyed. These values change back
    // before ProcessRequests returns, so the test can't read them afterwards.
    struct Seen {
        bool hudTools, inProgress, unloading, freeing;
    };
    // Static, because the probe no longer exists when the test looks at what it saw.
    static inline std::vector<Seen> seen;
    ~UnloadProbe() override {
        const CLevelLoader* l = CLevelLoader::GetInstance();
        seen.push_back({MG::HUD::HudTools::Instance() != nullptr, LevelUnloadInProgress != 0,
                        l->IsUnloading(), l->IsFreeingResources()});
    }
};

// The HUD tools go before the entities; while they are deleted the unload
// flags are up, and the resources are freed only when the level changes.
TEST_F(Loader, EntitiesGoAfterTheHudToolsWhileTheUnloadFlagsAreUp) {
    WithDiscFramework([] {
        CLevelLoader* loader = CLevelLoader::GetInstance();
        loader->RequestLevel(kLevelDesert2);
        loader->ProcessRequests();
        struct Case {
            const char* what;
            void (*request)(CLevelLoader*);
            bool freeing;
        };
        // Both requests delete the entities, but only the new level frees resources, so the
        // freeing flag is what tells the cases apart.
        const Case cases[] = {
            {"restart", [](CLevelLoader* l) { l->RequestRestart(); }, false},
            {"new level", [](CLevelLoader* l) { l->RequestLevel(kLevelEnd); }, true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // The unload removes the HUD tools, so every case has to create them again; otherwise
            // the check that they went first would pass without proving anything.
            MG::HUD::HudToolsLevelStart();
            ASSERT_NE(MG::HUD::HudTools::Instance(), nullptr);
            (new UnloadProbe)->SetInstanceId(0x7000);
            UnloadProbe::seen.clear();
            c.request(loader);
            loader->ProcessRequests();
            // Exactly one record means the probe was deleted once, by this unload.
            ASSERT_EQ(UnloadProbe::seen.size(), 1u);
            const UnloadProbe::Seen& s = UnloadProbe::seen[0];
            EXPECT_FALSE(s.hudTools) << "the HUD tools outlived the entities";
            EXPECT_TRUE(s.inProgress);
            EXPECT_TRUE(s.unloading);
            EXPECT_EQ(s.freeing, c.freeing);
            // All the flags must be down again once the request is done, since the next case
            // starts from here.
            EXPECT_FALSE(loader->IsUnloading());
            EXPECT_FALSE(loader->IsFreeingResources());
            EXPECT_EQ(LevelUnloadInProgress, 0);
        }
    });
}

TEST_F(Loader, MissingAssetsStopTheProgram) {
    WithDiscFramework([] {
        // The hook throws an int, which brings control back to the test where the program would
        // otherwise stop. It is reset below so that later tests don't inherit it.
        fatalErrorTestHook = [](int) { throw 1; };
        ps2::testing::StdoutCapture out;
        CLevelLoader::GetInstance()->RequestLevel(3);
        EXPECT_THROW(CLevelLoader::GetInstance()->ProcessRequests(), int);
        fatalErrorTestHook = nullptr;
        std::string text = out.Text();
        // Upper case throughout makes the search independent of how the message is written.
        for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_NE(text.find("FAILED TO LOAD NEW LEVEL ASSETS"), std::string::npos);
        // The loader must give up at the assets, before it opens the level's stream.
        EXPECT_EQ(text.find("RUINS2.0"), std::string::npos);
    });
}

}  // namespace

}  // namespace loader_test
