// A program for tests of the session's edges. What it does depends on the
// folder of its own disc path (argv[0]):
//   HAND  does what the lines of cdrom0:\HAND.TXT say, in order ("\xNN"
//         in them stands for a byte): "module PATH" loads a module (the IOP
//         rebooted first), "arg TEXT" adds an argument for the hand-over,
//         "exec PATH" hands the console over to PATH with those arguments.
//   SAVE  rewrites the card file /EDGE/SAVE.DAT (port 0) with 20,000 bytes,
//         in four writes, and reports the frames of its open and its close.
//   LIST  lists /EDGE on the card and reads back SAVE.DAT.
//   PAD   starts the controller library (which reads the controller script).
//   MODS  loads the card modules from cdrom0:\MODULES.
//   WAIT  says so and waits for V-blanks until the session is stopped.
//   HEAP  says at which console address a new block of memory lands.
// Each role ends with exit(0) when it got through.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "ps2/addr.h"
#include "ps2/fileio.h"
#include "ps2/kernel.h"
#include "ps2/mc.h"
#include "ps2/pad.h"
#include "ps2/sif.h"
#include "ps2/video.h"
#include "wait_vblank.h"

namespace {

constexpr int kSaveSize = 20000;
constexpr int kSaveWrites = 4;

char SaveByte(int i) { return char('A' + (i * 7 + i / 26) % 26); }

// Reboots the IOP and loads the named modules; false at the first refusal.
bool LoadModules(std::initializer_list<const char*> names) {
    sceSifRebootIop("cdrom0:\\MODULES\\IOPRP.IMG;1");
    while (!sceSifSyncIop()) {}
    for (const char* m : names) {
        std::string path = std::string("cdrom0:\\MODULES\\") + m + ".IRX;1";
        int id = sceSifLoadModule(path.c_str(), 0, nullptr);
        if (id < 0) {
            printf("edge_probe: module %s refused: %d\n", m, id);
            return false;
        }
    }
    return true;
}

int Card(int started) {
    int cmd = 0, result = -99;
    if (started != 0) return -100;
    sceMcSync(sceMcSyncWait, &cmd, &result);
    return result;
}

std::string Unescape(const std::string& s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            r += char(strtol(s.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            r += s[i];
        }
    }
    return r;
}

// Reads cdrom0:\HAND.TXT, loads its modules and gathers the hand-over's
// arguments and target: -1 when the file cannot be read, 1 when it asks for
// a hand-over, else 0.
int ReadHand(std::vector<std::string>& args, std::string& target) {
    int fd = sceOpen("cdrom0:\\HAND.TXT;1", SCE_RDONLY);
    if (fd < 0) return -1;
    static char text[4096];
    int n = sceRead(fd, text, sizeof text - 1);
    sceClose(fd);
    if (n <= 0) return -1;
    std::string all(text, size_t(n));
    bool rebooted = false;
    size_t at = 0;
    while (at < all.size()) {
        size_t nl = all.find('\n', at);
        if (nl == std::string::npos) nl = all.size();
        std::string line = all.substr(at, nl - at);
        at = nl + 1;
        size_t sp = line.find(' ');
        std::string word = line.substr(0, sp),
                    value = sp == std::string::npos ? "" : Unescape(line.substr(sp + 1));
        if (word == "module") {
            if (!rebooted) LoadModules({});
            rebooted = true;
            sceSifLoadModule(value.c_str(), 0, nullptr);
        } else if (word == "arg") {
            args.push_back(value);
        } else if (word == "exec") {
            target = value;
            return 1;
        }
    }
    return 0;
}

int Hand() {
    // A refused hand-over stops the console inside LoadExecPS2, and the
    // frames below it are never unwound: what they held would be lost. So
    // everything still alive at the call is static.
    static std::vector<std::string> args;
    static std::string target;
    int asked = ReadHand(args, target);
    if (asked <= 0) return asked < 0 ? 1 : 0;
    static std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    LoadExecPS2(target.c_str(), int(args.size()), argv.data());
    return 1;  // not reached: a failed hand-over ends the session
}

int Save() {
    if (!LoadModules({"SIO2MAN", "MCMAN", "MCSERV"}) || sceMcInit() != 0) return 1;
    int type = 0, free = 0, format = 0;
    Card(sceMcGetInfo(0, 0, &type, &free, &format));
    static char data[kSaveSize];
    for (int i = 0; i < kSaveSize; ++i) data[i] = SaveByte(i);
    printf("edge_probe: open at frame %llu\n", (unsigned long long)ps2::VblankCount());
    int fd = Card(sceMcOpen(0, 0, "/EDGE/SAVE.DAT", SCE_MC_CREAT | SCE_MC_WRONLY | SCE_MC_TRUNC));
    if (fd < 0) return 1;
    for (int w = 0; w < kSaveWrites; ++w) {
        int chunk = kSaveSize / kSaveWrites;
        if (Card(sceMcWrite(fd, data + w * chunk, chunk)) != chunk) return 1;
    }
    int r = Card(sceMcClose(fd));
    printf("edge_probe: closed at frame %llu: %d\n", (unsigned long long)ps2::VblankCount(), r);
    return r == 0 ? 0 : 1;
}

int List() {
    if (!LoadModules({"SIO2MAN", "MCMAN", "MCSERV"}) || sceMcInit() != 0) return 1;
    int type = 0, free = 0, format = 0;
    Card(sceMcGetInfo(0, 0, &type, &free, &format));
    static sceMcTblGetDir table[16];
    int n = Card(sceMcGetDir(0, 0, "/EDGE/*", 0, 16, table));
    for (int i = 0; i < n; ++i)
        printf("edge_probe: entry %s %u\n", reinterpret_cast<const char*>(table[i].EntryName),
               table[i].FileSizeByte);
    int fd = Card(sceMcOpen(0, 0, "/EDGE/SAVE.DAT", SCE_MC_RDONLY));
    if (fd < 0) return 1;
    static char back[kSaveSize + 1];
    int got = Card(sceMcRead(fd, back, sizeof back));
    Card(sceMcClose(fd));
    bool is_new = got == kSaveSize;
    for (int i = 0; is_new && i < got; ++i) is_new = back[i] == SaveByte(i);
    printf("edge_probe: SAVE.DAT holds %d bytes%s\n", got, is_new ? ", the new save" : "");
    return 0;
}

int Pad() {
    if (!LoadModules({"SIO2MAN", "PADMAN"})) return 1;
    scePadInit(0);
    printf("edge_probe: controller library started\n");
    return 0;
}

int Modules() { return LoadModules({"SIO2MAN", "MCMAN", "MCSERV"}) ? 0 : 1; }

int Heap() {
    void* block = malloc(64);
    printf("edge_probe: a new block at 0x%08x\n", unsigned(ToAddr(block)));
    free(block);
    return 0;
}

int Wait() {
    printf("edge_probe: waiting\n");
    for (;;) sample::WaitVblanks(60);
}

}  // namespace

int main(int argc, char** argv) {
    // The role is read straight from argv[0]: nothing of main's frame is on
    // the heap while a role runs (a role may stop the console inside a call).
    const char* self = argc > 0 ? argv[0] : "";
    auto role = [&](const char* r) {
        char folder[16];
        snprintf(folder, sizeof folder, "\\%s\\", r);
        return strstr(self, folder) != nullptr;
    };
    int result = role("HAND")   ? Hand()
                 : role("SAVE") ? Save()
                 : role("LIST") ? List()
                 : role("PAD")  ? Pad()
                 : role("MODS") ? Modules()
                 : role("WAIT") ? Wait()
                 : role("HEAP") ? Heap()
                                : 2;
    exit(result);
}
