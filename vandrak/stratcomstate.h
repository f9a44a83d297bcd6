// State that native commands keep between calls and hooks they call out
// through.
#pragma once

// The next one-line text's place (pixels), alpha (0-128), colour and
// scale; every drawn text puts them back to their defaults.
extern float DisplayTextX, DisplayTextY, DisplayTextScale;
extern int DisplayTextFade, DisplayTextR, DisplayTextG, DisplayTextB;
void ResetDisplayText();

// Pauses (true) or resumes the game's sounds while one WAD slot runs alone:
// every player of the sound front end but "Frontend".
extern void (*gExclusiveAudioPause)(bool pause);
