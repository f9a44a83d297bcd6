// Native commands through which a strat plays, stops and tests its sounds and
// sets their range, volume and pitch. Each gives the strat its sound block
// first.
#include "Common/SndEngine.h"
#include "MurlSoundBlock.h"
#include "stratcom.h"

namespace {

const MurlSound* Sound(const MurlVar& v) { return FromHandle<const MurlSound>(v.u); }
const char* Str(const MurlVar& v) { return FromHandle<const char>(v.u); }

MurlSoundBlock* Block(CStrat* s) {
    s->InitSound();
    return s->mSoundBlock;
}

}  // namespace

void mrl_SoundPlay1(CStrat* s, const MurlVar* a) { Block(s)->Play(Sound(a[0]), 1.0f); }
void mrl_SoundPlay2(CStrat* s, const MurlVar* a) { Block(s)->Play(Sound(a[0]), a[1].f); }
void mrl_SoundPlayTrigger(CStrat* s, const MurlVar* a) { Block(s)->Play(Sound(a[0]), Str(a[1])); }
void mrl_SoundStop(CStrat* s, const MurlVar* a) { Block(s)->Stop(Sound(a[0])); }
void mrl_SoundStopTrigger(CStrat* s, const MurlVar* a) { Block(s)->Stop(Sound(a[0]), Str(a[1])); }
void mrl_SoundRange(CStrat* s, const MurlVar* a) { Block(s)->SetRange(a[0].f, a[1].f); }

void mrl_SoundPlaying(CStrat* s, MurlVar* result, const MurlVar* a) {
    result->i = Block(s)->IsPlaying(Sound(a[0])) ? 1 : 0;
}

// The playing voice's pitch (flag set) or volume (flag clear) from the value slot.
void mrl_SoundSetParam(CStrat* s, const MurlVar* a) {
    if (Ruvo::CSndVoice* v = Block(s)->GetVoice(Sound(a[0])))
        v->Set(a[1].i ? Ruvo::CSndVoice::ePitch : Ruvo::CSndVoice::eVolume, &a[2]);
}

void mrl_SoundSetParam1(CStrat* s, const MurlVar* a) {
    Block(s)->SetParameterControl(Sound(a[0]), nullptr, Str(a[1]), a[2].f);
}
void mrl_SoundSetParam2(CStrat* s, const MurlVar* a) {
    Block(s)->SetParameterControl(Sound(a[0]), Str(a[1]), Str(a[2]), a[3].f);
}
