// Program-wide values of the demo disc that the strat commands read and
// write: filled from the argument vector at start-up, handed back at exit.
#include "main.h"

u16 demo_playmode = 0;
u16 demo_to_inactive = 0;
u16 demo_to_total = 0;
u32 demo_why = 0;
u32 gShutdown = 0;
