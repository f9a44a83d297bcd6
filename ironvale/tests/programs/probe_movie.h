// The movie player as the probe's "ShowMovie" behaviour calls it. Until the
// intro movie player is linked into the probe, probe_movie_standin.cpp
// answers these calls; to connect the real player, include its header here
// in place of these declarations and drop the stand-in from the build.
#pragma once

// Prepares a player for the movie at `path`.
void MovieOpen(const char* path, int loop, int withMenu, int skippable);
// Plays it; returns when it ends (without `loop`), is skipped, or the title
// screen drawn over it (`withMenu`) chose a level.
void MoviePlay(int loop, int withMenu);
// Frees the player.
void MovieClose(int withMenu);
// Forgets the player without freeing it.
void MovieForgetPlayer();
