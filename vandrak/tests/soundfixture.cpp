/*
 * Synthesises sine samples and wraps a caller's wave in a bank definition, so the sound tests need
 * no audio files.
 */
#include "soundfixture.h"

#include <cmath>

namespace vandrak_test {

std::vector<int16_t> Tone(size_t n) {
    std::vector<int16_t> pcm(n);
    // One period is 22000 / 440 = 50 samples, so a looped length must be a multiple of 50 to join
    // smoothly.
    for (size_t i = 0; i < n; ++i)
        pcm[i] = int16_t(12000 * std::sin(2 * M_PI * 440.0 * double(i) / kToneRate));
    return pcm;
}

mkbank::Element HumControl(const mkbank::Element& wave) {
    mkbank::DefinitionSpec recipe;
    // Must match the trigger name the tests play; an unknown trigger plays nothing.
    recipe.controls = {{"hum", 0}};
    mkbank::SoundSpec sound;
    sound.flags = 0x20;  // looping
    sound.tracks = {{0, {mkbank::PlayEvent(0, 0, 1)}}};
    recipe.sounds = {sound};
    recipe.embedded = {wave};
    return mkbank::Definition(recipe);
}

}  // namespace vandrak_test
