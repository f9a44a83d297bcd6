// Sample disc, program A (the boot program, in PORTAL's place): on its first
// start it hands over to program B with a ten-value vector; when B brings
// the console back it checks that the vector came back with the exit reason
// in the exitwhy slot and every other value unchanged.
#include <cstdio>
#include <cstring>

#include "ps2/kernel.h"
#include "wait_vblank.h"

namespace {

constexpr const char kDemoPath[] = "cdrom0:\\DEMOB\\DEMOB.ELF;1";
// language, aspect, playmode, to_inactive, to_gameplay, mediatype, volume,
// sector, exitwhy, CurApp
constexpr const char* kValues[10] = {"2", "1", "0", "60", "120", "1", "8", "123456", "7", "4"};
constexpr int kExitWhy = 8;  // among the ten values

char g_args[10][16];

}  // namespace

int main(int argc, char** argv) {
    printf("disc_a: started with %d arguments\n", argc);
    if (argc <= 4) {
        char* args[10];
        for (int i = 0; i < 10; ++i) {
            snprintf(g_args[i], sizeof g_args[i], "%s", kValues[i]);
            args[i] = g_args[i];
        }
        printf("disc_a: first start, handing over to %s\n", kDemoPath);
        LoadExecPS2(kDemoPath, 10, args);
    }

    // Back from the demo: own path, the demo's path, then the ten values.
    if (argc != 12) {
        printf("disc_a: expected 12 arguments, got %d\n", argc);
        return 1;
    }
    printf("disc_a: back from %s, exitwhy=%s\n", argv[1], argv[2 + kExitWhy]);
    printf("disc_a: language=%s aspect=%s playmode=%s mediatype=%s CurApp=%s\n", argv[2], argv[3], argv[4],
           argv[7], argv[11]);
    int bad = 0;
    if (strcmp(argv[1], kDemoPath) != 0) ++bad;
    for (int i = 0; i < 10; ++i) {
        const char* want = i == kExitWhy ? "3" : kValues[i];
        if (strcmp(argv[2 + i], want) != 0) {
            printf("disc_a: value %d is \"%s\", expected \"%s\"\n", i, argv[2 + i], want);
            ++bad;
        }
    }
    if (bad) return 1;
    printf("disc_a: all values came back\n");
    sample::WaitVblanks(30);
    return 0;
}
