// The menu program's life: start-up, the frame scheduler until the menu has
// chosen an item, teardown and the hand-over to the chosen program.
#pragma once

// What the scheduler and the movie player call of the rest of the program.
void InstallProgramHooks();

// The whole program; returns only when there is nothing to launch.
int PortalMain(int argc, char** argv);
