// The game's sound front end against TVSND: start-up and its check, layers
// of sound memory per WAD slot, banks loaded from memory and patched, the
// pause of every player but "Frontend", and emitters.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/SndEmitter.h"
#include "Common/SndEngine.h"
#include "Common/SndPlayer.h"
#include "Common/SndResource.h"
#include "Common/SndVoice.h"
#include "Ps2/SndDriverPS2.h"
#include "audio.h"
#include "debugprint.h"
#include "kinds.h"
#include "main.h"
#include "mkbank.h"
#include "soundbank.h"
#include "ps2/addr.h"
#include "ps2/spu2.h"
#include "ps2/testing.h"
#include "ps2/testing/temp_dir.h"
#include "ps2/testing/wav.h"
#include "vandrak_disc.h"

namespace audio_test {
namespace {

using namespace Ruvo;
using ps2::testing::RunOnEE;

// Global because the sink is a plain function with nowhere to keep state. Text is appended, so a
// message printed in pieces arrives whole; clear it before use.
std::string gDebug;
void Capture(const char* text) { gDebug += text; }

class Audio : public vandrak_test::VandrDisc {
protected:
    // Resets the driver's RPC state ahead of the boot. Called inside RunOnEE and before
    // CAudio::Init, which fails without TVSND.
    static void StartTvsnd() {
        CSndDriver::RpcReset();
        Boot({"SPNDL", "TVSND"});
    }
};

TEST_F(Audio, WithoutTvsndInitSaysSoAndEverythingElseIsHarmless) {
    RunOnEE([] {
        CSndDriver::RpcReset();
        // An empty module list leaves TVSND out, which is what makes Init fail below.
        Boot({});
        gDebug.clear();
        SetDebugSink(&Capture);
        static CAudio audio;
        EXPECT_EQ(audio.Init(), 0);
        SetDebugSink(nullptr);
        EXPECT_EQ(gDebug, "SoundError: TVSND not loaded or incorrect version\n");
        EXPECT_EQ(audio.System(), nullptr);
        // From here on no sound system stands behind the front end: a call must give its null or
        // zero answer or do nothing, rather than reach through the missing system.
        audio.Pause(true);
        audio.SetMasterVolume(0.5f);
        audio.SetMemoryLayer(3);
        EXPECT_EQ(audio.AllocSPUMemory(0, 4096), 0u);
        audio.FreeSPUMemory(3);
        audio.Update(nullptr);
        // A well-formed RIFF header for an empty "sbnk" form, whose size 4 counts the form name
        // alone, so the null result comes from the missing system and not from bad data.
        static uint8_t bank[64] = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 's', 'b', 'n', 'k'};
        EXPECT_EQ(audio.LoadFromMemory(bank, 0), nullptr);
        EXPECT_EQ(audio.CreateEmitter("Game3D", 2), nullptr);
        EXPECT_EQ(audio.LayerState(3).bottom, 0u);
    });
}

// A bank image in console memory for the life of the test.
uint8_t* Image(const mkbank::Element& e) {
    static std::vector<std::vector<uint8_t>> images;
    // Growing the outer vector moves the inner ones, and a moved vector keeps its buffer, so
    // pointers returned earlier stay valid. They must, because loaded resources can point into
    // their image.
    images.push_back(mkbank::Write(e));
    return images.back().data();
}

TEST_F(Audio, ALayerFreesItsResourcesAndRestoresItsLowMark) {
    RunOnEE([] {
        StartTvsnd();
        static CAudio audio;
        ASSERT_EQ(audio.Init(), 1);
        EXPECT_EQ(audio.FreeNodes(), 255);
        ISndMemory* mem = ISndMemory::GetManager();
        // Records where sound memory stands now as the mark of layer 3. It has to come before the
        // allocation, which FreeSPUMemory(3) undoes by going back to the mark.
        audio.SetMemoryLayer(3);
        const ISndMemory::CState saved = audio.LayerState(3);
        EXPECT_NE(saved.bottom, 0u);
        const unsigned spu = audio.AllocSPUMemory(0, 8192);
        ASSERT_NE(spu, 0u);
        // Allocation raises the bottom and leaves the top alone, so putting the bottom back is
        // enough to undo it.
        EXPECT_GT(mem->GetState().bottom, saved.bottom);
        EXPECT_EQ(mem->GetState().top, saved.top);

        // Two banks patched into layer 3: a wave and a stream, a definition
        // holding a wave, and a stream without "strm" whose data is in the image.
        mkbank::WaveSpec top, inner, streamed, local;
        top.name = "Top";
        top.data = mkbank::Bytes(64, 1);
        inner.name = "Inner";
        inner.data = mkbank::Bytes(32, 2);
        streamed.name = "Streamed";
        streamed.data = mkbank::Bytes(16, 3);
        streamed.strm = true;
        streamed.playStart = 100;
        streamed.playLength = 4000;
        local.name = "Local";
        local.data = mkbank::Bytes(16, 4);
        mkbank::DefinitionSpec def;
        def.controls = {{"hum", 0}};
        def.sounds = {mkbank::SoundSpec{}};
        def.embedded = {mkbank::Wave(inner)};
        uint8_t* a = Image(mkbank::Bank({mkbank::Wave(top), mkbank::Wave(streamed, "WAVS")}));
        uint8_t* b = Image(mkbank::Bank({mkbank::Definition(def), mkbank::Wave(local, "WAVS")}));
        ISndResource* bankA = audio.LoadFromMemory(a, 3);
        ASSERT_NE(bankA, nullptr);
        // Points the bank at sound RAM from spu on and at disc sector 7, and records it with layer
        // 3. From then on the layer releases it; the test never releases bankA or bankB itself.
        ASSERT_TRUE(audio.PatchResource(bankA, spu, 3, 7, nullptr));
        ISndResource* bankB = audio.LoadFromMemory(b, 3);
        ASSERT_NE(bankB, nullptr);
        ASSERT_TRUE(audio.PatchResource(bankB, spu, 3, 7, nullptr));
        EXPECT_EQ(audio.LayerCount(3), 2);
        // A patched bank takes one node however many resources it holds: 255 - 2 = 253.
        EXPECT_EQ(audio.FreeNodes(), 253);

        auto* first = static_cast<CSndBankContainer*>(bankA);
        auto* wave = dynamic_cast<CSndWave*>(first->Dependency(0));
        auto* stream = dynamic_cast<CSndWaveStream*>(first->Dependency(1));
        ASSERT_TRUE(wave && stream);
        EXPECT_EQ(wave->GetDataStart(), FromAddr<void>(spu));
        // A stream moves by whole sectors of 2048 bytes: 100 + 7 * 2048 = 14436.
        EXPECT_EQ(stream->GetPlayStart(), 100u + 7 * 2048);
        auto* second = static_cast<CSndBankContainer*>(bankB);
        auto* defn = dynamic_cast<CSndCtrlParam*>(second->Dependency(0));
        ASSERT_NE(defn, nullptr);
        auto* nested = dynamic_cast<CSndWave*>(defn->GetDependancy(0));
        ASSERT_NE(nested, nullptr);
        EXPECT_EQ(nested->GetDataStart(), FromAddr<void>(spu));  // a definition's wave is patched too
        auto* inImage = dynamic_cast<CSndWaveStream*>(second->Dependency(1));
        ASSERT_NE(inImage, nullptr);
        // Moving this one by 7 sectors would add 14336, far beyond the 400 bytes allowed below.
        const uint32_t before = inImage->GetPlayStart();
        EXPECT_GE(before, ToAddr(b));
        EXPECT_LT(before, ToAddr(b) + 400);  // still its place in the image, not moved by sectors

        audio.FreeSPUMemory(3);
        EXPECT_EQ(audio.LayerCount(3), 0);
        EXPECT_EQ(audio.FreeNodes(), 255);
        // Nothing of either bank stays registered over the freed image.
        auto* manager =
            static_cast<CSndRsrcManager*>(audio.System()->GetInterface(IID_ISndResource, nullptr));
        EXPECT_EQ(manager->Registered(0), nullptr);
        // The pools also show the release of what the banks contained, such as the wave nested in
        // the definition.
        EXPECT_EQ(CSndWave::_pool.InUse(), 0u);
        EXPECT_EQ(CSndWaveStream::_pool.InUse(), 0u);
        EXPECT_EQ(CSndCtrlParam::_pool.InUse(), 0u);
        EXPECT_EQ(CSndBankContainer::_pool.InUse(), 0u);
        EXPECT_EQ(mem->GetState().bottom, saved.bottom);
        EXPECT_EQ(mem->GetState().top, saved.top);

        // A layer never set frees its resources and restores nothing.
        ISndResource* again = audio.LoadFromMemory(a, 2);
        ASSERT_TRUE(audio.PatchResource(again, spu, 2, 0, nullptr));
        // Taken just before the free, so the comparison shows that a mark never set is not written
        // back as if it were real.
        const ISndMemory::CState now = mem->GetState();
        audio.FreeSPUMemory(2);
        EXPECT_EQ(audio.LayerCount(2), 0);
        EXPECT_EQ(mem->GetState().bottom, now.bottom);
        // A wave patched with SPU base 0 is neither recorded nor given a start.
        ISndResource* plain = audio.LoadFromMemory(Image(mkbank::Wave(top)), 1);
        ASSERT_NE(plain, nullptr);
        EXPECT_TRUE(audio.PatchResource(plain, 0, 1, 0, nullptr));
        EXPECT_EQ(audio.LayerCount(1), 0);
        EXPECT_NE(static_cast<CSndWave*>(plain)->GetDataStart(), FromAddr<void>(spu));
        // No layer has recorded this one, so the test has to release it.
        plain->Release();
        audio.Shutdown();
    });
}

TEST_F(Audio, PauseSparesFrontendAndEmittersComeFromTheirPlayer) {
    RunOnEE([] {
        StartTvsnd();
        static CAudio audio;
        ASSERT_EQ(audio.Init(), 1);
        ISndSystem* sys = audio.System();
        // Two spellings, because the exemption from pausing must ignore case.
        const char* names[] = {"Frontend", "FRONTEND", "Game3D"};
        CSndPlayer* players[3];
        for (int i = 0; i < 3; ++i) {
            ISndPlayer::_INTERFACE_DESC d{names[i]};
            players[i] =
                static_cast<CSndPlayer*>(static_cast<ISndPlayer*>(sys->CreateInterface(IID_ISndPlayer, &d)));
        }
        audio.Pause(true);
        EXPECT_FALSE(players[0]->IsPaused());
        EXPECT_FALSE(players[1]->IsPaused());
        EXPECT_TRUE(players[2]->IsPaused());
        audio.Pause(false);
        EXPECT_FALSE(players[2]->IsPaused());

        auto* em = static_cast<CSndEmitter*>(audio.CreateEmitter("Game3D", CSndEmitter::e3D));
        ASSERT_NE(em, nullptr);
        EXPECT_EQ(em->Player(), players[2]);
        EXPECT_NE(em->Context(), nullptr);
        // No player named "Ambience" exists yet, so CreateEmitter has to make one, whereas
        // "Game3D" above joins the player already there.
        auto* fresh = static_cast<CSndEmitter*>(audio.CreateEmitter("Ambience", 0));
        ASSERT_NE(fresh, nullptr);
        EXPECT_STREQ(fresh->Player()->GetName(), "Ambience");
        em->Release();
        fresh->Release();
        for (CSndPlayer* p : players) p->Release();
        audio.SetMasterVolume(0.7f);
        audio.Update(nullptr);
        audio.Shutdown();
        EXPECT_EQ(audio.System(), nullptr);
    });
}

// A bank placed by mkwad carries its relocation; the stream manager's hook
// loads it from the relocated image into the WAD slot's layer.
TEST_F(Audio, ABankInAWadReachesTheFrontEndThroughTheStreamHook) {
    RunOnEE([] {
        StartTvsnd();
        // The shared instance, because the stream hooks below work on it: what they load appears
        // in its layer counts.
        CAudio* audio = CAudio::Instance();
        ASSERT_EQ(audio->Init(), 1);
        mkbank::WaveSpec w;
        w.name = "Hum";
        w.data = mkbank::Bytes(64, 1);
        const mkbank::Bytes bank = mkbank::Write(mkbank::Bank({mkbank::Wave(w)}));
        mkwad::Image img;
        // Four bytes ahead of the bank keep it from landing at offset 0, where missing alignment
        // or a lost offset would go unnoticed.
        img.Add("head", 4);
        const uint32_t at = mkwad::AddSoundBank(img, bank);
        EXPECT_EQ(at % 16, 0u);
        // One relocation is a pair of words, the kind and then the bank's offset.
        ASSERT_EQ(img.reloc.size(), 2u);
        EXPECT_EQ(img.reloc[0], mkwad::kRelocSoundBank);
        EXPECT_EQ(img.reloc[1], at);
        EXPECT_EQ(std::memcmp(img.bytes.data() + at, bank.data(), bank.size()), 0);

        static std::vector<uint8_t> loaded;
        loaded = img.bytes;
        CAudioStreamServices hooks;
        // Layer numbers may be negative. As in direct use, the mark is set before the allocation.
        hooks.SetMemoryLayer(-2);
        const u32 spu = hooks.AllocSPUMemory(0, 4096);
        ASSERT_NE(spu, 0u);
        // The hook returns the resource as a 32-bit console address, so it is turned back into a
        // pointer before the cast; 0 means it failed.
        const u32 word = hooks.LoadSoundBank(loaded.data() + at, -2, spu, 0, nullptr);
        ASSERT_NE(word, 0u);
        auto* container = dynamic_cast<CSndBankContainer*>(FromAddr<ISndResource>(word));
        ASSERT_NE(container, nullptr);
        auto* wave = dynamic_cast<CSndWave*>(container->Dependency(0));
        ASSERT_NE(wave, nullptr);
        EXPECT_EQ(wave->GetDataStart(), FromAddr<void>(spu));
        EXPECT_EQ(audio->LayerCount(-2), 1);
        hooks.FreeSPUMemory(-2);
        EXPECT_EQ(audio->LayerCount(-2), 0);
        EXPECT_EQ(CSndWave::_pool.InUse(), 0u);

        std::vector<uint8_t> wad(100, 7);
        mkwad::AppendStreamedAudio(wad, std::vector<uint8_t>(3000, 9));
        // The 100 bytes are padded to one sector of 2048 and the 3000 take two more, so the
        // streamed audio begins at byte 2048.
        EXPECT_EQ(wad.size(), 3u * 2048);
        EXPECT_EQ(wad[2048], 9);
        audio->Shutdown();
    });
}

// A looping 440 Hz wave in sound RAM, played straight on an emitter through
// the front end, sounds at 440 Hz in the SPU2 output and falls silent when
// stopped; so does a control of a sound definition whose track plays the
// same wave embedded in it, at half its level when the voice is set to 0.5.
TEST_F(Audio, AWavePlayedOnAnEmitterSoundsAtItsPitch) {
    const ps2::testing::TempDir dir("audio_voice");
    const std::string path = (dir / "voice.wav").string();
    // Static because the code given to RunOnEE captures nothing; they carry sample positions out
    // to the analysis below.
    static uint64_t playSample, endSample, controlSample, halfSample, controlEndSample;
    // Recording starts before the run, so that sample numbers taken from the clock are positions
    // in the file.
    ps2::spu2::SetWavOutput(path.c_str());
    RunOnEE([] {
        StartTvsnd();
        static CAudio audio;
        ASSERT_EQ(audio.Init(), 1);
        // 28 whole periods at 22 kHz in 50 whole blocks: the loop is seamless.
        std::vector<int16_t> pcm(1400);
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = int16_t(12000 * std::sin(2 * M_PI * 440.0 * double(i) / 22000.0));
        uint8_t* image = Image(mkbank::Bank({mkbank::AdpcmWave("hum", pcm, 22000, true)}));
        // Set ahead of both allocations in this test, so the single FreeSPUMemory(3) at the end
        // gives back both.
        audio.SetMemoryLayer(3);
        ISndResource* bank = audio.LoadFromMemory(image, 3);
        ASSERT_NE(bank, nullptr);
        auto* wave = dynamic_cast<CSndWave*>(static_cast<CSndBankContainer*>(bank)->Dependency(0));
        ASSERT_NE(wave, nullptr);
        const unsigned spu = audio.AllocSPUMemory(0, wave->GetDataLength());
        ASSERT_NE(spu, 0u);
        auto* driver = static_cast<CSndDriver*>(audio.System()->GetInterface(IID_ISndDriver, nullptr));
        // Copy first, patch after: until PatchResource runs, GetDataStart is the address of the
        // samples in the image; afterwards it is the one in sound RAM.
        ASSERT_EQ(driver->DownloadData(FromAddr<void>(spu), wave->GetDataStart(), wave->GetDataLength()), 1);
        ASSERT_TRUE(audio.PatchResource(bank, spu, 3, 0, nullptr));

        auto* em = static_cast<CSndEmitter*>(audio.CreateEmitter("Game", 0));
        ASSERT_NE(em, nullptr);
        // Runs n frames as the game does: wait for the vertical blank, move the clock, then let
        // Update service the sound engine.
        auto frames = [&](int n) {
            for (int i = 0; i < n; ++i) {
                ps2::testing::WaitVblank();
                VTimer = VTimer + 1;  // the game's clock, as its V-blank handler counts it
                audio.Update(nullptr);
            }
        };
        frames(2);
        CSndVoice* v = em->Play(wave);
        ASSERT_NE(v, nullptr);
        // Clock ticks divided by ticks per output sample give an index into the recording.
        playSample = ps2::Now() / ps2::spu2::kTicksPerSample;
        // The wave lasts 1400 / 22000 s, about 0.06 s, while forty frames take more than half a
        // second, so a voice still playing after them must have looped.
        frames(40);
        EXPECT_EQ(em->GetStatus(static_cast<const ISndResource*>(wave)), v);  // looping: still playing
        em->Stop(static_cast<ISndResource*>(wave), 0);
        frames(40);
        endSample = ps2::Now() / ps2::spu2::kTicksPerSample;
        EXPECT_EQ(em->GetStatus(static_cast<const ISndResource*>(wave)), nullptr);

        // The control "hum": one track whose looping play event plays the
        // definition's own wave, patched into sound RAM with its bank.
        mkbank::DefinitionSpec recipe;
        recipe.controls = {{"hum", 0}};
        mkbank::SoundSpec sound;
        sound.tracks = {{0, {mkbank::PlayEvent(0, 0, 1)}}};
        recipe.sounds = {sound};
        recipe.embedded = {mkbank::AdpcmWave("hum", pcm, 22000, true)};
        ISndResource* defBank = audio.LoadFromMemory(Image(mkbank::Bank({mkbank::Definition(recipe)})), 3);
        ASSERT_NE(defBank, nullptr);
        auto* def = dynamic_cast<CSndCtrlParam*>(static_cast<CSndBankContainer*>(defBank)->Dependency(0));
        ASSERT_NE(def, nullptr);
        auto* nested = dynamic_cast<CSndWave*>(def->Dependency(0));
        ASSERT_NE(nested, nullptr);
        const unsigned spu2 = audio.AllocSPUMemory(0, nested->GetDataLength());
        ASSERT_NE(spu2, 0u);
        // The same order as above: the nested wave is copied while its start still lies in the
        // image.
        ASSERT_EQ(driver->DownloadData(FromAddr<void>(spu2), nested->GetDataStart(), nested->GetDataLength()),
                  1);
        ASSERT_TRUE(audio.PatchResource(defBank, spu2, 3, 0, nullptr));
        EXPECT_EQ(nested->GetDataStart(), FromAddr<void>(spu2));
        CSndVoice* hum = nullptr;
        // Starts the control found by name and hands the voice back through the last argument; the
        // test releases that voice at the end.
        ASSERT_EQ(def->Play(def->GetIDFromControlName("hum"), em, 0, &hum), 1);
        controlSample = ps2::Now() / ps2::spu2::kTicksPerSample;
        frames(40);
        EXPECT_EQ(hum->GetState(), CSndVoice::ePlaying);
        // Set takes the address of the value, so the level needs a variable.
        const float half = 0.5f;
        hum->Set(CSndVoice::eVolume, &half);
        halfSample = ps2::Now() / ps2::spu2::kTicksPerSample;
        frames(40);
        def->Stop(0, 0, nullptr);
        frames(40);
        controlEndSample = ps2::Now() / ps2::spu2::kTicksPerSample;
        EXPECT_EQ(hum->GetState(), CSndVoice::eStopped);
        hum->Release();
        em->Release();
        audio.FreeSPUMemory(3);
        audio.Shutdown();
    });
    // Ends the recording before the file is read back.
    ps2::spu2::SetWavOutput(nullptr);

    ps2::testing::Wav w;
    std::string why;
    ASSERT_TRUE(ps2::testing::ReadWav(path, &w, &why)) << why;
    // The windows below index the samples without a check, so the file must reach this far first.
    ASSERT_GE(w.Frames(), endSample);
    // Counts sign changes and finds the peak in one channel of the interleaved pairs. Zero counts
    // as positive, so silence gives no crossings. The loop starts at from + 1 because it looks
    // back one sample.
    auto crossings = [&](size_t from, size_t n, int* peak) {
        int c = 0;
        *peak = 0;
        for (size_t i = from + 1; i < from + n; ++i) {
            *peak = std::max(*peak, std::abs(int(w.samples[2 * i])));
            if ((w.samples[2 * (i - 1)] < 0) != (w.samples[2 * i] < 0)) ++c;
        }
        return c;
    };
    int peak;
    const int c = crossings(playSample + 4800, 9600, &peak);  // 0.2 s while playing
    EXPECT_GT(peak, 1000);
    // A sine crosses zero twice per period: 2 * 440 * 0.2 s = 176. A slack of 4 crossings is about
    // 10 Hz.
    EXPECT_NEAR(c, 2 * 440 * 9600 / 48000, 4);
    // The last 0.1 s before the end mark, well after the stop. Just the peak matters here, so the
    // count is dropped.
    crossings(endSample - 4800, 4800, &peak);
    EXPECT_EQ(peak, 0);

    // The root mean square weighs the whole window, so one stray sample affects it less than it
    // would a peak.
    auto rms = [&](size_t from, size_t n) {
        double sum = 0;
        for (size_t i = from; i < from + n; ++i) sum += double(w.samples[2 * i]) * w.samples[2 * i];
        return std::sqrt(sum / double(n));
    };
    ASSERT_GE(w.Frames(), controlEndSample);
    EXPECT_NEAR(crossings(controlSample + 4800, 9600, &peak), 2 * 440 * 9600 / 48000, 4);
    EXPECT_GT(peak, 1000);
    // A volume change must leave the pitch alone, so the crossing count stays the same; the first
    // 0.1 s is skipped to let the new level settle.
    EXPECT_NEAR(crossings(halfSample + 4800, 9600, &peak), 2 * 440 * 9600 / 48000, 4);
    const double full = rms(controlSample + 4800, 9600), halved = rms(halfSample + 4800, 9600);
    // A near-silent full level would make the ratio below meaningless.
    ASSERT_GT(full, 1000);
    EXPECT_NEAR(halved / full, 0.5, 0.02);
    crossings(controlEndSample - 4800, 4800, &peak);
    EXPECT_EQ(peak, 0);
}

}  // namespace

}  // namespace audio_test
