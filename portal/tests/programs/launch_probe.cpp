// In the menu's place on a test disc: on its first start it reads the
// catalogue from "data/menu.ff" and launches its first demo; when the demo
// hands the console back it prints the values it finds in the vector.
#include <cstdio>
#include <cstdlib>

#include "applist.h"
#include "dataglob.h"
#include "ps2/multistream.h"
#include "ps2/sif.h"
#include "soundman.h"

namespace {

alignas(16) uint8_t gLoaderStack[64 * 1024];
int gSoundManStandIn;

void BootArchive() {
    sceSifRebootIop("cdrom0:\\PORTAL\\MODULES\\IOPRP270.IMG;1");
    while (!sceSifSyncIop()) {}
    sceSifLoadModule("cdrom0:\\PORTAL\\MODULES\\STREAM.IRX;1", 0, nullptr);
    SOUND_InitIOP();
    SOUND_ResetStreams();
    SOUND_SetMaxStreamLimit(5);
    SOUND_InitINTERNALFastLoad(6, gLoaderStack, sizeof gLoaderStack);
    SOUND_SetINTERNALFastLoad(1);
    SOUND_FlushIOPCommand();
    // The archive only needs to know that the sound library is up.
    gSoundMan = reinterpret_cast<SoundManager*>(&gSoundManStandIn);
    DataGlob::Mount("cdrom0:\\PORTAL\\DATA\\MENU.FF;1");
}

}  // namespace

int main(int argc, char** argv) {
    BootArchive();
    static AppList list;
    LoadAppList(&list, "AppInfo");
    if (argc <= 4) {
        for (int i = 0; i < list.count; ++i) {
            if (list.At(i)->type != kAppDemo) continue;
            DemoDiscValues boot;
            boot.language = 2;
            boot.aspect = 1;
            boot.playmode = 0;
            boot.mediatype = 1;
            LaunchApp(*list.At(i), i, boot);
        }
        printf("probe: no demo in the catalogue\n");
        return 1;
    }
    if (argc < 12) {
        printf("probe: came back with %d arguments\n", argc);
        return 1;
    }
    list.Select(atoi(argv[11]));
    printf("probe: back language=%s aspect=%s playmode=%s mediatype=%s CurApp=%s selects %.16s\n", argv[2],
           argv[3], argv[4], argv[7], argv[11], list.At(list.selected)->name);
    return 0;
}
