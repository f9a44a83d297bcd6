// Fuzz target: the argument vector a demo hands back to the menu, read the
// way the menu reads it at start-up. The input is the vector's strings,
// each ended by a NUL (a last one without it counts too); the start kind,
// the demo-disc values and the environment's paths are made from it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "boot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> text;
    std::string cur;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            text.push_back(cur);
            cur.clear();
        } else {
            cur += char(data[i]);
        }
    }
    if (!cur.empty()) text.push_back(cur);
    // The vector exactly as long as its strings: nothing past the end.
    std::vector<char*> argv;
    for (std::string& s : text) argv.push_back(s.data());
    BootEnv env;
    ReadStartKind(int(argv.size()), argv.empty() ? nullptr : argv.data(), int(size & 1), &env);
    ChooseEnvironment(&env);
    gBootEnv = env;
    volatile const char* path = MakeDataPath("data/menu.ff");
    (void)path;
    path = ModulePath(kMenuModules[7]);
    return 0;
}
