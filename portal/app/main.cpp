// PORTAL.ELF: the disc's boot program.
#include "program.h"

int main(int argc, char** argv) { return PortalMain(argc, argv); }
