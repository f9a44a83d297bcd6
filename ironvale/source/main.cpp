// ironvale: the shooter demo.
#include "startup/sky/sky.h"

int main(int argc, char** argv) { return SkyMain(argc, argv); }
