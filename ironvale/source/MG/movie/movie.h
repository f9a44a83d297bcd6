// The intro movie player: one PSS movie (MPEG-2 video and PCM sound)
// played full screen and synchronously on the main thread. While it plays
// it owns the GS, the GIF and VIF1 paths, the IPU and its DMA channel, and
// plays its sound through the IOP's sound library; the caller stops the
// engine's DMA manager and suspends the audio core around it.
//
//   MovieOpen("cdrom:\\MOVIES\\STARTM3.PSS;1", loop, menu, skippable);
//   MoviePlay(loop, menu);
//   MovieClose(menu);
//
// With the menu on, the title screen is drawn over every frame through the
// hooks of MovieSetTitleScreen, into the frame's overlay packet.
#pragma once

#include <cstdint>

// How MoviePlay ended.
enum MovieResult : int {
    kMovieNotPlayed = -1,  // no player, or the file could not be opened
    kMovieEnded = 0,       // the last picture was shown
    kMovieSkipped = 1,     // Cross, or Start without Select, with the skippable flag set
    kMovieChosen = 2,      // the title screen chose a level
    kMovieFailed = 3,      // the decoder reported an error
};

// The controller as the player read it this frame (port 0, slot 0).
struct MoviePad {
    bool connected = false;
    uint16_t held = 0;     // SCE_PAD* bits of the buttons down
    uint16_t pressed = 0;  // those that went down since the last read
    uint8_t analog[16];    // report bytes 4-19: right, left stick, then pressures; 128 when neutral
};

// The title screen's side of the player; every hook may be null. `work` is
// the decoder's work area, free to read files into before playback starts.
struct MovieTitleScreen {
    // MovieOpen with the menu: read and parse the menu text.
    void (*open)(uint8_t* work, uint32_t workBytes);
    // MoviePlay with the menu, before the movie opens: load the images into
    // GS memory from block 9600 on.
    void (*loadImages)(uint8_t* work, uint32_t workBytes);
    // Once a frame with the menu: non-zero when a level was chosen, which
    // ends the movie.
    int (*update)(const MoviePad& pad);
    // Once a frame with the menu: the overlay, drawn with MovieOverlayPut
    // over the picture. `movieTime`: the pictures shown / 25, in seconds.
    void (*draw)(float movieTime);
    // MovieClose with the menu: free the parsed menus.
    void (*close)();
};
// Sets the hooks (copied); null clears them.
void MovieSetTitleScreen(const MovieTitleScreen* title);

// The overlay packet of the frame being drawn: GIF data (tags and their
// data, whole quadwords, no end of packet) sent on path 3 after the
// picture, with the player's drawing environment (640 x 448 in context 1,
// XYOFFSET 0x6C00, 0x7200 in 1/16 pixels, half a line more on odd fields). Appends `bytes` (a multiple of 16) and returns true; drops them
// and returns false when fewer than 2,048 bytes would remain.
bool MovieOverlayPut(const void* data, uint32_t bytes);
// Bytes still free in the frame's overlay packet (0 outside a frame).
uint32_t MovieOverlayRoom();

// Prepares a player (the only one): buffers, overlay packets, and with
// `withMenu` the title screen's open hook. `loop` is not used here. false
// when the IOP memory for the sound could not be had (MoviePlay then plays
// nothing; MovieClose still frees).
bool MovieOpen(const char* path, int loop, int withMenu, int skippable);
// Plays the movie of MovieOpen; returns when it ended, was skipped, or the
// title screen chose a level. With `loop` the movie restarts at its end.
MovieResult MoviePlay(int loop, int withMenu);
// Resets the GS and frees the player.
void MovieClose(int withMenu);
// Forgets the player without freeing it.
void MovieForgetPlayer();
// Sets the master volume of both sound cores to 0; 1.
int MovieMuteSound();

// Resets VIF1, VU1 and the GIF and puts VIF1 back to a plain state (the
// driver's path reset); WaitGsPathsIdle, the driver's wait for VIF1, VU1,
// the GIF and their DMA channels, is declared with the driver (skydma.h).
void GsResetPath();
