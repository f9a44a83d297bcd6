#include "mkres.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "util.h"

namespace mkres {

namespace {

uint32_t Hash(const std::string& s) { return NameHash(s.c_str()); }

uint32_t Get32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

}  // namespace

void Writer::SetGroup(const std::string& group) { group_ = group.empty() ? 0 : Hash(group); }

void Writer::Put(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
}

void Writer::Put32(uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    Put(b, 4);
}

void Writer::Header(uint32_t name, uint32_t group, uint16_t code) {
    Put32(name);
    Put32(group);
    uint8_t mid[4] = {0, 0, uint8_t(code), uint8_t(code >> 8)};
    Put(mid, 4);
    Put32(0);
}

void Writer::Comment(const std::string& text) {
    Header(0, 0, kComment);
    Put(text.c_str(), strlen(text.c_str()) + 1);
}

void Writer::Text(const std::string& name, const std::string& text) {
    Header(Hash(name), group_, kText);
    Put32(uint32_t(text.size()));
    Put(text.data(), text.size());
}

void Writer::SchemeCode(const std::string& name, const std::string& source) {
    Header(Hash(name), group_, kSchemeCode);
    Put32(uint32_t(source.size()));
    Put(source.data(), source.size());
}

void Writer::PutPairs(const Pairs& pairs) {
    Bytes block;
    for (const auto& [k, v] : pairs) {
        block.insert(block.end(), k.begin(), k.end());
        block.push_back(0);
        block.insert(block.end(), v.begin(), v.end());
        block.push_back(0);
    }
    Put32(uint32_t(pairs.size()));
    Put32(uint32_t(block.size()));
    Put(block.data(), block.size());
}

void Writer::ParamSet(const std::string& name, const Pairs& pairs) {
    Header(Hash(name), group_, kParamSet);
    PutPairs(pairs);
}

void Writer::Download(const std::string& name, Pairs pairs, const std::vector<DownloadFile>& files,
                      bool included, uint32_t id) {
    Header(Hash(name), group_, kDownload);
    for (size_t i = 0; i < files.size(); ++i) pairs.emplace_back("fname" + std::to_string(i), files[i].name);
    PutPairs(pairs);
    Put32(uint32_t(files.size()));
    Put32(included ? 1 : 0);
    if (!included) Put32(id);
    for (const DownloadFile& f : files) {
        Put32(included ? uint32_t(f.data.size()) : f.size);
        if (included) Put(f.data.data(), f.data.size());
    }
}

void Writer::Seed(const std::string& name, const Bytes& body) {
    Header(Hash(name), group_, kSeed);
    Put("(Seed)", 6);
    Put32(0);  // not interpreted
    Put32(uint32_t(body.size()));
    Put(body.data(), body.size());
}

void Writer::Raw(uint32_t name, uint32_t group, uint16_t code, const Bytes& body) {
    Header(name, group, code);
    Put(body.data(), body.size());
}

void Writer::End() { Header(0, 0, kEnd); }

Bytes SceneRecord(const std::string& className, const std::string& objectName) {
    // Classes whose record is the object's name alone.
    if (className != "EventHandler") return {};
    Bytes b;
    uint32_t tag = Hash(className);
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(tag >> (8 * i)));
    // At most 23 characters and the NUL.
    std::string n = objectName.substr(0, 23);
    b.insert(b.end(), n.begin(), n.end());
    b.push_back(0);
    return b;
}

// ---- the text description -----------------------------------------------------
//
// One directive per line; '#' starts a comment line. Tokens are separated by
// blanks; a double-quoted part of a token may hold blanks and the escapes
// \n \t \" \\. A value "@path" is the contents of that file.
//
//   group NAME                       group of the records that follow
//   comment TEXT                     a comment record
//   text NAME VALUE                  Text
//   scheme NAME VALUE                SchemeCode (usually @file.scm)
//   params NAME KEY=VALUE...         ParamSet
//   download NAME included KEY=VALUE... file=CARDNAME:VALUE...
//   download NAME id=N KEY=VALUE... file=CARDNAME:SIZE...
//   seed NAME CLASS OBJECTNAME       Seed of one scene object
//
// The end record follows the last directive.

namespace {

bool Tokenize(const std::string& line, std::vector<std::string>* out, std::string* error) {
    out->clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        if (i >= line.size()) break;
        std::string tok;
        bool any = false;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            if (line[i] != '"') {
                tok += line[i++];
                any = true;
                continue;
            }
            ++i;
            any = true;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && i < line.size()) {
                    char e = line[i++];
                    tok += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                } else {
                    tok += c;
                }
            }
            if (!closed) {
                *error = "unterminated quote";
                return false;
            }
        }
        if (any) out->push_back(tok);
    }
    return true;
}

bool ReadFile(const std::string& path, Bytes* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

// A value: "@path" reads the file.
bool Value(const std::string& tok, const std::string& baseDir, Bytes* out, std::string* error) {
    if (!tok.empty() && tok[0] == '@') {
        std::string path = tok.substr(1);
        if (!path.empty() && path[0] != '/' && !baseDir.empty()) path = baseDir + "/" + path;
        if (!ReadFile(path, out)) {
            *error = "cannot read " + path;
            return false;
        }
        return true;
    }
    out->assign(tok.begin(), tok.end());
    return true;
}

bool ParseNumber(const std::string& s, uint32_t* v) {
    if (s.empty()) return false;
    char* end = nullptr;
    unsigned long long n = strtoull(s.c_str(), &end, 0);
    if (*end || n > 0xFFFFFFFFull) return false;
    *v = uint32_t(n);
    return true;
}

bool CompileLine(Writer& w, const std::vector<std::string>& t, const std::string& baseDir,
                 std::string* error) {
    const std::string& d = t[0];
    auto need = [&](size_t n) {
        if (t.size() >= n) return true;
        *error = d + ": missing arguments";
        return false;
    };
    Bytes v;
    if (d == "group") {
        if (!need(2)) return false;
        w.SetGroup(t[1]);
    } else if (d == "comment") {
        if (!need(2)) return false;
        if (!Value(t[1], baseDir, &v, error)) return false;
        w.Comment(std::string(v.begin(), v.end()));
    } else if (d == "text" || d == "scheme") {
        if (!need(3)) return false;
        if (!Value(t[2], baseDir, &v, error)) return false;
        std::string s(v.begin(), v.end());
        if (d == "text")
            w.Text(t[1], s);
        else
            w.SchemeCode(t[1], s);
    } else if (d == "params") {
        if (!need(2)) return false;
        Pairs pairs;
        for (size_t i = 2; i < t.size(); ++i) {
            size_t eq = t[i].find('=');
            if (eq == std::string::npos) {
                *error = "params: expected KEY=VALUE, got " + t[i];
                return false;
            }
            if (!Value(t[i].substr(eq + 1), baseDir, &v, error)) return false;
            pairs.emplace_back(t[i].substr(0, eq), std::string(v.begin(), v.end()));
        }
        w.ParamSet(t[1], pairs);
    } else if (d == "download") {
        if (!need(3)) return false;
        bool included = t[2] == "included";
        uint32_t id = 0;
        if (!included && (t[2].compare(0, 3, "id=") != 0 || !ParseNumber(t[2].substr(3), &id))) {
            *error = "download: expected included or id=N";
            return false;
        }
        Pairs pairs;
        std::vector<DownloadFile> files;
        for (size_t i = 3; i < t.size(); ++i) {
            size_t eq = t[i].find('=');
            if (eq == std::string::npos) {
                *error = "download: expected KEY=VALUE, got " + t[i];
                return false;
            }
            std::string key = t[i].substr(0, eq), val = t[i].substr(eq + 1);
            if (key != "file") {
                if (!Value(val, baseDir, &v, error)) return false;
                pairs.emplace_back(key, std::string(v.begin(), v.end()));
                continue;
            }
            size_t colon = val.find(':');
            if (colon == std::string::npos) {
                *error = "download: expected file=CARDNAME:" + std::string(included ? "VALUE" : "SIZE");
                return false;
            }
            DownloadFile f;
            f.name = val.substr(0, colon);
            if (included) {
                if (!Value(val.substr(colon + 1), baseDir, &f.data, error)) return false;
                f.size = uint32_t(f.data.size());
            } else if (!ParseNumber(val.substr(colon + 1), &f.size)) {
                *error = "download: bad file size in " + val;
                return false;
            }
            files.push_back(std::move(f));
        }
        w.Download(t[1], pairs, files, included, id);
    } else if (d == "seed") {
        if (!need(4)) return false;
        Bytes body = SceneRecord(t[2], t[3]);
        if (body.empty()) {
            *error = "seed: unknown class " + t[2];
            return false;
        }
        w.Seed(t[1], body);
    } else {
        *error = "unknown directive " + d;
        return false;
    }
    return true;
}

}  // namespace

bool Compile(const std::string& text, const std::string& baseDir, Bytes* out, std::string* error) {
    Writer w;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    std::vector<std::string> tokens;
    while (std::getline(in, line)) {
        ++number;
        std::string why;
        if (!Tokenize(line, &tokens, &why) ||
            (!tokens.empty() && tokens[0][0] != '#' && !CompileLine(w, tokens, baseDir, &why))) {
            *error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
    }
    w.End();
    *out = w.Out();
    return true;
}

// ---- listing ------------------------------------------------------------------

namespace {

const char* TypeName(uint16_t code) {
    switch (code) {
    case kText: return "text";
    case kParamSet: return "params";
    case kDownload: return "download";
    case kSchemeCode: return "scheme";
    case kSeed: return "seed";
    case kComment: return "comment";
    case kEnd: return "end";
    default: return nullptr;
    }
}

// Length of the body at `at` of a record of that code, or 0 with *error.
bool BodyLength(const Bytes& b, size_t at, uint16_t code, size_t* len, std::string* error) {
    auto need = [&](size_t n) {
        if (b.size() - at >= n) return true;
        *error = "record cut short";
        return false;
    };
    switch (code) {
    case kText:
    case kSchemeCode:
        if (!need(4)) return false;
        *len = 4 + size_t(Get32(b, at));
        break;
    case kParamSet:
    case kDownload: {
        if (!need(8)) return false;
        size_t n = 8 + size_t(Get32(b, at + 4));
        if (code == kDownload) {
            if (!need(n + 8)) return false;
            uint32_t files = Get32(b, at + n);
            bool included = Get32(b, at + n + 4) != 0;
            n += included ? 8 : 12;
            for (uint32_t i = 0; i < files; ++i) {
                if (!need(n + 4)) return false;
                uint32_t size = Get32(b, at + n);
                n += 4 + (included ? size_t(size) : 0);
            }
        }
        *len = n;
        break;
    }
    case kSeed:
        if (!need(kSeedHeaderSize)) return false;
        *len = kSeedHeaderSize + size_t(Get32(b, at + 10));
        break;
    case kComment: {
        const void* nul = memchr(b.data() + at, 0, b.size() - at);
        if (!nul) {
            *error = "comment without its end";
            return false;
        }
        *len = size_t(static_cast<const uint8_t*>(nul) - (b.data() + at)) + 1;
        break;
    }
    case kEnd: *len = 0; break;
    default: {
        char buf[80];
        snprintf(buf, sizeof buf, "type 0x%04X has no length the tool knows", code);
        *error = buf;
        return false;
    }
    }
    return need(*len);
}

}  // namespace

bool List(const Bytes& b, std::string* listing, std::string* error) {
    size_t at = 0;
    int index = 0;
    char line[256];
    for (;; ++index) {
        if (b.size() - at < kHeaderSize) {
            *error = "record " + std::to_string(index) + ": header cut short";
            return false;
        }
        uint32_t name = Get32(b, at), group = Get32(b, at + 4);
        uint16_t code = uint16_t(b[at + 10] | b[at + 11] << 8);
        size_t len = 0;
        std::string why;
        if (!BodyLength(b, at + kHeaderSize, code, &len, &why)) {
            *error = "record " + std::to_string(index) + ": " + why;
            return false;
        }
        if (code == kComment) {
            snprintf(line, sizeof line, "%3d 0x%04X comment \"%.160s\"\n", index, code,
                     reinterpret_cast<const char*>(b.data() + at + kHeaderSize));
        } else if (code == kEnd) {
            snprintf(line, sizeof line, "%3d 0x%04X end\n", index, code);
        } else {
            snprintf(line, sizeof line, "%3d 0x%04X %-8s name 0x%08x group 0x%08x %zu bytes\n", index, code,
                     TypeName(code), name, group, len);
        }
        *listing += line;
        at += kHeaderSize + len;
        if (code == kEnd) return true;
    }
}

}  // namespace mkres
