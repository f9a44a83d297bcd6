// Program-wide values of the demo disc: filled from the argument vector at
// start-up, read and written by the strat commands, handed back at exit.
// Without a vector the time limits keep their defaults of 120 and 600 and
// the sound plays at full volume (10 tenths).
#include "main.h"

u16 demo_language = 0;
u16 demo_aspect = 0;
u16 demo_playmode = 0;
u16 demo_to_inactive = 120;
u16 demo_to_total = 600;
u16 demo_mediatype = 0;
u16 demo_masterVolumeScale = 10;
u32 demo_dataDirectorySectorNumber = 0;
u32 demo_why = 0;
u32 gShutdown = 0;
