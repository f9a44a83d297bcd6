// Seeds for menu_fuzz: the title's menus, a settings menu with every
// keyword, and texts that leave out the end or run past a line.
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string seeds[] = {
        "AE_MENU1\n-menuID 1\n-menuType rolling\n-label START GAME\n-tag 1\n-label OPTIONS\n-tag 0\n-end\n\n"
        "AE_OPTION\n-menuID 3\n-menuType rolling\n-label INVERT LOOK\n-choice OFF 0 ON\n-tag 3\n-end\n",
        "# pause\nAE_MENU1\n-menuID 0\n-menuType plain\n-label RESUME\n-exit\n-tag 1\n-icon a.png\n"
        "-label SOUND VOLUME\n-slider 0 80 100\n-tag 7\n-label VIBRATION\n-choice OFF 1 ON\n-tag 11\n-end\n",
        "AE_MENU1\r\n-label A\r\n-slider 1e39 nan -5\r\n-label " + std::string(200, 'L'),
        "AE_MENU1 -label -choice -end -label",
    };
    int i = 0;
    for (const std::string& s : seeds) {
        std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(i++), std::ios::binary);
        out << s;
        if (!out) return 1;
    }
    return 0;
}
