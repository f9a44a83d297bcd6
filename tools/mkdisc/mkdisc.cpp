// mkdisc: writes a disc folder that ps2run can play.
//
//   mkdisc --out DIR --boot DISCPATH [--program DISCPATH=NAME]... [--file DISCPATH=HOSTFILE]...
//          [--module DISCPATH=NAME]... [--iop-image DISCPATH]...
//
// SYSTEM.CNF names the boot program (BOOT2). A program file on the disc is a
// descriptor: the line "PS2EXEC NAME" names the host executable that plays it,
// a console program (one linked with the program start-up) found beside
// ps2run; ps2run starts no other. An IOP module file is a descriptor too,
// "PS2IRX NAME", naming a module built into the program that loads it; an
// IOP image holds a line that names it as one. --file copies a host file onto the
// disc. Disc paths are written "DIR/FILE.EXT" or "cdrom0:\DIR\FILE.EXT;1" and
// stored in upper case.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

int Usage(const std::string& why) {
    if (!why.empty()) fprintf(stderr, "mkdisc: %s\n", why.c_str());
    fprintf(stderr,
            "usage: mkdisc --out DIR --boot DISCPATH [--program DISCPATH=NAME]... "
            "[--file DISCPATH=HOSTFILE]... [--module DISCPATH=NAME]... [--iop-image DISCPATH]...\n");
    return 2;
}

// "cdrom0:\PORTAL\PORTAL.ELF;1" or "portal/portal.elf" -> "PORTAL/PORTAL.ELF";
// empty for a path that would leave the disc or is empty.
std::string DiscRelative(std::string p) {
    size_t colon = p.find(':');
    if (colon != std::string::npos) p = p.substr(colon + 1);
    size_t semi = p.rfind(';');
    if (semi != std::string::npos) p = p.substr(0, semi);
    std::string out, part;
    auto flush = [&]() -> bool {
        if (part.empty()) return true;
        if (part == "." || part == "..") return false;
        if (!out.empty()) out += '/';
        out += part;
        part.clear();
        return true;
    };
    for (char c : p) {
        if (c == '\\' || c == '/') {
            if (!flush()) return "";
        } else {
            part += char(toupper(static_cast<unsigned char>(c)));
        }
    }
    if (!flush()) return "";
    return out;
}

std::string ConsolePath(const std::string& rel) {
    std::string r = "cdrom0:\\";
    for (char c : rel) r += c == '/' ? '\\' : c;
    return r + ";1";
}

bool SafeName(const std::string& n) {
    if (n.empty() || n.size() > 64 || n[0] == '.' || n[0] == '-') return false;
    for (char c : n)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.' && c != '+')
            return false;
    return true;
}

bool Write(const fs::path& file, const std::string& text) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::ofstream o(file, std::ios::binary | std::ios::trunc);
    o << text;
    return bool(o);
}

}  // namespace

int main(int argc, char** argv) {
    std::string out, boot;
    std::vector<std::pair<std::string, std::string>> programs, files, texts;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return Usage(a + " needs a value");
        std::string v = argv[++i];
        if (a == "--out") {
            out = v;
        } else if (a == "--boot") {
            boot = DiscRelative(v);
            if (boot.empty()) return Usage("bad boot path " + v);
        } else if (a == "--iop-image") {
            std::string rel = DiscRelative(v);
            if (rel.empty()) return Usage("bad disc path " + v);
            texts.emplace_back(rel, "PS2IOPIMAGE\n");
        } else if (a == "--program" || a == "--file" || a == "--module") {
            size_t eq = v.find('=');
            if (eq == std::string::npos) return Usage(a + " needs DISCPATH=VALUE");
            std::string rel = DiscRelative(v.substr(0, eq));
            std::string val = v.substr(eq + 1);
            if (rel.empty()) return Usage("bad disc path in " + v);
            if (a == "--program" || a == "--module") {
                if (!SafeName(val)) return Usage(a.substr(2) + " name must be a bare file name: " + val);
                if (a == "--program")
                    programs.emplace_back(rel, val);
                else
                    texts.emplace_back(rel, "PS2IRX " + val + "\n");
            } else {
                files.emplace_back(rel, val);
            }
        } else {
            return Usage("unknown argument " + a);
        }
    }
    if (out.empty() || boot.empty()) return Usage("--out and --boot are required");

    fs::path root(out);
    std::string cnf = "BOOT2 = " + ConsolePath(boot) + "\nVER = 1.00\nVMODE = NTSC\n";
    if (!Write(root / "SYSTEM.CNF", cnf)) {
        fprintf(stderr, "mkdisc: cannot write %s\n", (root / "SYSTEM.CNF").c_str());
        return 1;
    }
    for (auto& [rel, name] : programs) {
        if (!Write(root / rel, "PS2EXEC " + name + "\n")) {
            fprintf(stderr, "mkdisc: cannot write %s\n", (root / rel).c_str());
            return 1;
        }
    }
    for (auto& [rel, text] : texts) {
        if (!Write(root / rel, text)) {
            fprintf(stderr, "mkdisc: cannot write %s\n", (root / rel).c_str());
            return 1;
        }
    }
    for (auto& [rel, host] : files) {
        std::error_code ec;
        fs::create_directories((root / rel).parent_path(), ec);
        fs::copy_file(host, root / rel, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            fprintf(stderr, "mkdisc: cannot copy %s: %s\n", host.c_str(), ec.message().c_str());
            return 1;
        }
    }
    return 0;
}
