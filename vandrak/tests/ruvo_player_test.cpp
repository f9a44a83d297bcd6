// Ruvo's players and parameter controls: levels, fades, pause, the music
// clock and its beat callback.
#include <vector>

#include <gtest/gtest.h>

#include "Common/SndBuffer.h"
#include "Common/SndEngine.h"
#include "Common/SndPlayer.h"
#include "Common/SndResource.h"
#include "Common/SndSequencer.h"
#include "Common/SndVoice.h"

namespace ruvo_player_test {
namespace {

using namespace Ruvo;

class RuvoPlayers : public ::testing::Test {
protected:
    // Each test gets an engine of its own, and the player is created through it, so the engine
    // must come first.
    void SetUp() override {
        static ISndSystem::_INTERFACE_DESC desc{nullptr, nullptr, 44, 64, 4, 128, {}};
        engine = static_cast<CSndEngine*>(ISndSystem::GetInstance(&desc));
        ASSERT_NE(engine, nullptr);
        ISndPlayer::_INTERFACE_DESC d{"Game3D"};
        player =
            static_cast<CSndPlayer*>(static_cast<ISndPlayer*>(engine->CreateInterface(IID_ISndPlayer, &d)));
        ASSERT_NE(player, nullptr);
    }
    // Releases in the reverse order of SetUp. A test that takes further references, or puts voices
    // into the engine's list, has to undo that before it ends.
    void TearDown() override {
        player->Release();
        engine->Release();
    }
    CSndEngine* engine = nullptr;
    CSndPlayer* player = nullptr;
};

// The lookup ignores case: "GAME3d" finds "Game3D", and the stored name keeps its spelling. The
// engine's GetInterface is given the address of the name pointer, and the player it returns is
// released here, apart from the release in TearDown.
TEST_F(RuvoPlayers, TheEngineKeepsPlayersByName) {
    const char* name = "GAME3d";
    auto* found = static_cast<ISndPlayer*>(engine->GetInterface(IID_ISndPlayer, &name));
    EXPECT_EQ(found, player);
    found->Release();
    EXPECT_STREQ(player->GetName(), "Game3D");
    unsigned at = 0;
    ISndInterface* out = nullptr;
    ASSERT_EQ(engine->Enumerate(IID_ISndPlayer, &at, &out), 1);
    EXPECT_EQ(out, static_cast<ISndPlayer*>(player));
    EXPECT_EQ(player->GetInterface(IID_ISndPlayer, nullptr), static_cast<ISndPlayer*>(player));
    EXPECT_EQ(player->GetInterface(IID_ISndVoice, nullptr), nullptr);
}

// Levels are hundredths of a decibel, 2000 * log10(value): 0.5 gives -602, 1.5 is cut to 0, and 0,
// which has no logarithm, becomes -10000. For pitch a ratio of 2 is 4096.
TEST_F(RuvoPlayers, AttributesSetLevelsAndAlwaysTheChangeFlag) {
    struct Case {
        ISndPlayer::eAttributes attribute;
        float value;
        int16_t volume, pitch, fadeLevel;
    };
    // The rows run in order on one player, so the columns a row does not set repeat what earlier
    // rows left. The last row names no known attribute: the levels stay, yet the flags must still
    // go up.
    const Case cases[] = {
        {ISndPlayer::eVolume, 1.5f, 0, 0, 0},
        {ISndPlayer::eVolume, 0.0f, -10000, 0, 0},
        {ISndPlayer::ePitch, 8.0f, -10000, 4096, 0},    // limited to a ratio of 2
        {ISndPlayer::ePitch, 0.0f, -10000, -32767, 0},  // no logarithm of 0: the lowest pitch
        {ISndPlayer::ePitch, -3.0f, -10000, -32767, 0},
        {ISndPlayer::eFadeLevel, 0.5f, -10000, -32767, -602},
        {ISndPlayer::eAttributes(99), 1.0f, -10000, -32767, -602},
    };
    for (const Case& c : cases) {
        // A change keeps the flags up for two ticks.
        for (int i = 0; i < 3; ++i) player->Tick(0);
        ASSERT_EQ(player->ChangeFlags(), 0u);
        player->SetAttribute(c.attribute, c.value);
        EXPECT_EQ(player->Volume(), c.volume);
        EXPECT_EQ(player->Pitch(), c.pitch);
        EXPECT_EQ(player->FadeLevel(), c.fadeLevel);
        EXPECT_NE(player->ChangeFlags(), 0u);
    }
    EXPECT_EQ(player->GetAttribute(ISndPlayer::eVolume), 0.0f);
    EXPECT_EQ(player->GetAttribute(ISndPlayer::eFadeRate), 0.0f);
}

// A rate of -0.5 is a step of -602 a tick. Sixteen steps reach -9632; the seventeenth would give
// -10234 and is held at -10000.
TEST_F(RuvoPlayers, FadesStepEveryTickUntilSilenceAndStopAtZero) {
    player->SetAttribute(ISndPlayer::eFadeRate, -0.5f);
    EXPECT_EQ(player->FadeStep(), -602);
    for (int i = 0; i < 16; ++i) player->Tick(16);
    EXPECT_EQ(player->FadeLevel(), -602 * 16);
    player->Tick(16);
    EXPECT_EQ(player->FadeLevel(), -10000);
    player->Tick(16);
    EXPECT_EQ(player->FadeLevel(), -10000);
    player->SetAttribute(ISndPlayer::eFadeRate, 0.0f);
    // A rate of 0 does more than end the stepping: it also puts the level back to 0, so a finished
    // fade does not leave the player silent.
    EXPECT_EQ(player->FadeStep(), 0);
    EXPECT_EQ(player->FadeLevel(), 0);
    // Paused, nothing moves.
    player->SetAttribute(ISndPlayer::eFadeRate, -0.5f);
    player->Pause(true);
    player->Tick(16);
    EXPECT_EQ(player->FadeLevel(), 0);
}

// A voice that records what is asked of it. It lives on the test's stack, so AddRef and Release
// return fixed counts and destroy nothing. Both links start as empty lists, the state of a voice
// that no list holds.
struct FakeVoice : CSndVoice {
    ISndPlayer* player;
    std::vector<int> pauses;
    int stops = 0;
    explicit FakeVoice(ISndPlayer* p) : player(p) {
        InitializeListHead(&queueLink);
        InitializeListHead(&sequencerLink);
    }
    void* GetInterface(const IInterface&, void*) override { return nullptr; }
    int AddRef() override { return 2; }
    int Release() override { return 1; }
    void Tick(int) override {}
    int GetState() const override { return eStopped; }
    int Stop(unsigned) override { return ++stops, 1; }
    int Pause(bool p) override { return pauses.push_back(p), 1; }
    unsigned GetLayerID() const override { return layer; }
    ISndPlayer* GetPlayer() const override { return player; }
    void* GetResource() const override { return resource; }
    unsigned layer = 0;
    ISndResource* resource = nullptr;
};

// The engine's list mixes voices of different players, and a player reaches those whose
// GetPlayer() returns it; the other voice returns null and must stay untouched. The expected {1,
// 0} is one pause followed by one resume.
TEST_F(RuvoPlayers, PauseReachesOnlyTheirVoicesOnceAndStopAllStopsThem) {
    FakeVoice mine(player), other(nullptr);
    engine->AddVoiceToSequencerList(&mine);
    engine->AddVoiceToSequencerList(&other);
    player->Pause(true);
    player->Pause(true);  // already paused: nothing
    player->Pause(false);
    EXPECT_EQ(mine.pauses, (std::vector<int>{1, 0}));
    EXPECT_TRUE(other.pauses.empty());
    player->StopAllSounds();
    EXPECT_EQ(mine.stops, 1);
    EXPECT_EQ(other.stops, 0);
    // The voices are locals and the engine lives on until TearDown, so they must leave its list
    // before the test returns.
    engine->RemoveVoiceFromSequencerList(&mine);
    engine->RemoveVoiceFromSequencerList(&other);
}

// Three voices share layer 3, and two of them play the same AMPC resource. The WAVE voice is
// passed over, and the voice given last is the one asking, so it is not stopped for itself. With 1
// the call adds 0x4000 to the flags and stops nothing; with 0 it stops the rival and leaves the
// flags alone.
TEST_F(RuvoPlayers, ALayerHoldsOneDefinitionsVoice) {
    auto* def = static_cast<ISndResource*>(engine->ResourceManager()->CreateObject(FourCC("AMPC")));
    auto* wave = static_cast<ISndResource*>(engine->ResourceManager()->CreateObject(FourCC("WAVE")));
    FakeVoice waveVoice(player), defVoice(player), self(player);
    waveVoice.layer = defVoice.layer = self.layer = 3;
    waveVoice.resource = wave;
    defVoice.resource = self.resource = def;
    for (FakeVoice* v : {&self, &waveVoice, &defVoice}) engine->AddVoiceToSequencerList(v);
    unsigned flags = 1;
    engine->EnforceSoundLayering(1, 3, &flags, &self);  // queue behind it
    EXPECT_EQ(flags, 0x4001u);
    EXPECT_EQ(defVoice.stops, 0);
    flags = 1;
    engine->EnforceSoundLayering(0, 3, &flags, &self);  // stop it
    EXPECT_EQ(flags, 1u);
    EXPECT_EQ(defVoice.stops, 1);
    EXPECT_EQ(waveVoice.stops, 0);
    EXPECT_EQ(self.stops, 0);
    engine->EnforceSoundLayering(0, 4, &flags, &self);  // another layer: nobody
    EXPECT_EQ(defVoice.stops, 1);
    for (FakeVoice* v : {&self, &waveVoice, &defVoice}) engine->RemoveVoiceFromSequencerList(v);
    def->Release();
    wave->Release();
}

// The callback is a plain function and cannot reach the test's locals, hence a global that each
// case clears.
std::vector<std::pair<int, int>> gBeats;
void OnBeat(CSndTrack*, int beat, int bar) { gBeats.push_back({bar, beat}); }

TEST_F(RuvoPlayers, TheMusicClockCallsBackOnBeatsAndBars) {
    struct Case {
        unsigned short flags;
        size_t calls;  // over 2 bars of 4 beats after the first
    };
    // At 120 beats a minute a beat is 500 ms, and 3072 / 768 makes 4 beats a bar, so 4000 ms cross
    // eight beats, two of them bar starts. Flag 8 reports the 6 others, 16 the 2 bar starts, 24
    // both and 32 neither.
    for (const Case c : {Case{8, 6}, Case{16, 2}, Case{24, 8}, Case{32, 0}}) {
        SCOPED_TRACE(c.flags);
        player->RemoveMusicMaps();
        player->GetTempoMap()->AddTempoEntry(120.0f, 0, 0);
        player->GetSignatureMap()->AddSignatureEntry(0, 768, 3072);
        gBeats.clear();
        player->SetBeatCallback(&OnBeat, nullptr, c.flags);
        const int64_t start = player->MusicTime();
        while (player->MusicTime() - start < 4000) player->Tick(50);
        EXPECT_EQ(gBeats.size(), c.calls);
        EXPECT_NEAR(player->Tempo(), 120.0f, 0.01f);
    }
}

struct Target : ISndParameterTarget {
    int applied = 0, commits = 0;
    void SetParameterControl(CSndParameterControl*) override { ++applied; }
    void CommitParameterControl() override { ++commits; }
};

// The entry asks for 3 steps: SetEntry applies the first at once and two updates the others, after
// which Apply() returns true. Amounts are limited, -4 to -1 and 2 to 1, and there is one commit
// for each application.
TEST_F(RuvoPlayers, AParameterControlAppliesOverItsSteps) {
    Target voice;
    auto* c = new CSndParameterControl(7, &voice);
    c->SetEntry(_PARAMETER_ENTRY{0, 3, -4.0f, 2.0f}, "speed");
    EXPECT_EQ(c->signedAmount, -1.0f);
    EXPECT_EQ(c->unsignedAmount, 1.0f);
    EXPECT_EQ(voice.applied, 1);
    EXPECT_FALSE(c->Apply());
    c->Update();
    EXPECT_FALSE(c->Apply());
    c->Update();
    EXPECT_TRUE(c->Apply());
    c->Update();  // done: no more
    EXPECT_EQ(voice.applied, 3);
    EXPECT_EQ(voice.commits, 3);
    delete c;
    EXPECT_EQ(CSndParameterControl::_pool.InUse(), 0u);
}

// Once scheduled, the control belongs to the engine, which destroys it when its steps are done; c
// must not be used after that. Steps go by ticks and not by time, so Tick(0) is enough. A lookup
// needs both the id and the target to match.
TEST_F(RuvoPlayers, TheEngineAppliesPendingControlsEachTickUntilDone) {
    Target voice, other;
    auto* c = new CSndParameterControl(7, &voice);
    engine->ScheduleParameterControls(c);
    c->SetEntry(_PARAMETER_ENTRY{0, 3, 0.0f, 0.5f}, "speed");  // applies once here
    EXPECT_EQ(engine->FindParameterContext(7, &voice), c);
    EXPECT_EQ(engine->FindParameterContext(7, &other), nullptr);
    EXPECT_EQ(engine->FindParameterContext(8, &voice), nullptr);
    engine->Tick(0);
    EXPECT_EQ(engine->FindParameterContext(7, &voice), c);
    engine->Tick(0);  // the third step: done and destroyed
    EXPECT_EQ(engine->FindParameterContext(7, &voice), nullptr);
    EXPECT_EQ(voice.applied, 3);
    EXPECT_EQ(CSndParameterControl::_pool.InUse(), 0u);

    auto* d = new CSndParameterControl(9, &other);
    engine->ScheduleParameterControls(d);
    d->SetEntry(_PARAMETER_ENTRY{0, 5, 0.0f, 0.5f}, "depth");
    // Flushing destroys the controls of one target even with steps left, here 4 of 5, and leaves
    // those of another target alone.
    engine->FlushPendingParameterControls(&voice);
    EXPECT_EQ(engine->FindParameterContext(9, &other), d);
    engine->FlushPendingParameterControls(&other);
    EXPECT_EQ(CSndParameterControl::_pool.InUse(), 0u);
}

// A voice playing one sound entry, to read the filter it describes.
struct FilterVoice : FakeVoice {
    explicit FilterVoice(const _SOUNDBANK_SOUND_ENTRY* entry) : FakeVoice(nullptr) { sound = entry; }
};

// The filter word holds the cut-off from bit 19 up, the type in bits 16 to 18 and a signed
// parameter in the low 16. The cast through uint16_t keeps -5 as 0xFFFB; sign-extended, it would
// overwrite the type and the cut-off.
TEST(RuvoVoiceFilter, TheSoundsFilterWordIsDescribedOnlyWhenOn) {
    _SOUNDBANK_SOUND_ENTRY entry{};
    // Cut-off 1000, type 3, parameter -5.
    entry.filter = (1000u << 19) | (3u << 16) | uint16_t(int16_t(-5));
    FilterVoice voice(&entry);
    const _DSFILTERDESC on = voice.UpdateTrackFilter(nullptr, true);
    EXPECT_EQ(on.mode, 2u);
    // The coefficient is taken of the cut-off's reciprocal, below 30 Hz.
    EXPECT_EQ(on.coefficients[0], Math::FreqToHardwareCoeff(1.0f / 1000.0f));
    EXPECT_EQ(on.coefficients[0], 0x8000);
    EXPECT_EQ(on.coefficients[1], on.coefficients[0]);
    EXPECT_EQ(on.type, 3u);
    EXPECT_EQ(on.parameters[0], -5);
    EXPECT_EQ(on.parameters[1], -5);

    const _DSFILTERDESC off = voice.UpdateTrackFilter(nullptr, false);
    EXPECT_EQ(off.mode, 1u);

    // A cut-off of 0 gives the open filter's coefficient, never a division by 0.
    entry.filter = 2u << 16;
    EXPECT_EQ(voice.UpdateTrackFilter(nullptr, true).coefficients[0], 0);
    // With no sound entry there is no word to read, so the filter is described as off, mode 1,
    // though it is asked for.
    FilterVoice silent(nullptr);
    EXPECT_EQ(silent.UpdateTrackFilter(nullptr, true).mode, 1u);
}

}  // namespace

}  // namespace ruvo_player_test
