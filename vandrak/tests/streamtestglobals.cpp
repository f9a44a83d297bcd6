// The start-up module's globals that the disc files and the stream manager
// read.
#include "main.h"

volatile u32 VTimer = 0;
u16 demo_mediatype = 0;
