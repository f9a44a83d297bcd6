/*
 * Builds RIFF element trees and serialises them. A text description is split into words, and a
 * recursive reader consumes them through one shared cursor, handing data items to ChunkData. Write
 * then flattens a tree from the leaves up, since a header needs the size of what it encloses.
 * Errors travel as exceptions inside; Parse and ParseData turn them into false and a reason, while
 * a direct call to Write can throw.
 */
#include "mkbank.h"

#include "kinds.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace mkbank {

namespace {

void Put32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void PutId(Bytes& out, const std::string& id) {
    // A shorter or longer id would shift every byte after it, so it is refused rather than
    // written.
    if (id.size() != 4) throw std::invalid_argument("a FourCC has four characters: \"" + id + "\"");
    out.insert(out.end(), id.begin(), id.end());
}

}  // namespace

// The id alone separates chunks from forms, so a chunk's id must not be "RIFF" or "LIST": Write
// would then look for a type and children and ignore the data.
Element Chunk(const std::string& id, Bytes data) { return Element{id, "", std::move(data), {}}; }

Element Form(const std::string& type, std::vector<Element> children, const std::string& id) {
    return Element{id, type, {}, std::move(children)};
}

Element Bank(std::vector<Element> children, const Bytes& header) {
    children.insert(children.begin(), Chunk("XWDH", header));
    return Form("sbnk", std::move(children), "RIFF");
}

// The size field leaves out the element's own header and pad but counts those of its children.
// Three data bytes give size 3 and 12 bytes in all; a form holding just that chunk has size 4+12 =
// 16 and takes 24 bytes.
Bytes Write(const Element& e) {
    Bytes body;
    if (e.IsForm()) {
        PutId(body, e.type);
        for (const Element& c : e.children) {
            Bytes b = Write(c);
            body.insert(body.end(), b.begin(), b.end());
        }
    } else {
        body = e.data;
    }
    Bytes out;
    PutId(out, e.id);
    Put32(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2) out.push_back(0);
    return out;
}

Bytes Sine(double hz, double rate, uint32_t samples, double peak) {
    Bytes out;
    for (uint32_t i = 0; i < samples; ++i) {
        // The phase is worked out afresh from `i`, so rounding errors don't build up. At 1000 Hz
        // and rate 24000, sample 6 is a quarter turn; with peak 8000 it gives 8000, stored as 40
        // 1F. The peak must fit 16 signed bits.
        auto s = int16_t(std::lround(peak * std::sin(2 * M_PI * hz * i / rate)));
        out.push_back(uint8_t(s));
        out.push_back(uint8_t(uint16_t(s) >> 8));
    }
    return out;
}

Bytes Text(const std::string& s) {
    Bytes out(s.begin(), s.end());
    out.push_back(0);
    return out;
}

namespace {

// Words of the description, with quoted texts kept whole and comments gone.
struct Words {
    // A quoted text keeps its opening quote mark as a tag, which tells "loop" in quotes from the
    // bare word and lets an empty text survive as a word.
    std::vector<std::string> w;
    size_t at = 0;
    bool More() const { return at < w.size(); }
    // Needs More() to be true; unlike Next, it makes no check.
    const std::string& Peek() const { return w[at]; }
    std::string Next(const char* what) {
        if (!More()) throw std::invalid_argument(std::string("missing ") + what);
        return w[at++];
    }
};

Words Split(const std::string& text) {
    Words words;
    std::string cur;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            // There are no escapes: the next quote mark ends the text, and line breaks, braces and
            // # before it are kept as they are.
            if (c == '"') {
                words.w.push_back(cur);
                cur.clear();
                quoted = false;
            } else {
                cur += c;
            }
        } else if (c == '"') {
            quoted = true;
            cur = "\"";
        } else if (c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            if (!cur.empty()) words.w.push_back(cur);
            cur.clear();
        } else if (c == '{' || c == '}') {
            if (!cur.empty()) words.w.push_back(cur);
            cur.clear();
            // A brace is a word of its own even without spaces, so "sbnk{" reads as "sbnk" and
            // "{".
            words.w.push_back(std::string(1, c));
        } else {
            cur += c;
        }
    }
    if (quoted) throw std::invalid_argument("unterminated text");
    if (!cur.empty()) words.w.push_back(cur);
    return words;
}

uint64_t Number(const std::string& s, uint64_t max) {
    size_t used = 0;
    // Base 0 lets the prefix choose: "0x10" is 16 and "010" is octal 8. stoull throws when there
    // are no digits or the value is too large, and the `used` test rejects leftovers such as
    // "12ab".
    unsigned long long v = std::stoull(s, &used, 0);
    if (used != s.size() || v > max) throw std::invalid_argument("bad number \"" + s + "\"");
    return v;
}

// Has to name every kind ChunkData handles: a word not listed here ends the data, and anything
// listed without a branch there is read as u32.
bool IsItem(const std::string& w) {
    return w == "text" || w == "hex" || w == "u8" || w == "u16" || w == "u32" || w == "zeros" ||
           w == "sine" || w == "adpcm";
}

// Tests only the first character, to decide whether a list of numbers goes on. The minus sign
// counts, so "-1" reaches Number and is reported as a bad number.
bool IsNumber(const std::string& w) {
    return !w.empty() && (std::isdigit(static_cast<unsigned char>(w[0])) || w[0] == '-');
}

Bytes ChunkData(Words& in) {
    Bytes out;
    // Data has no closing mark: it ends at the first word that isn't an item kind. A chunk with no
    // items is valid and empty.
    while (in.More() && IsItem(in.Peek())) {
        std::string kind = in.Next("data");
        if (kind == "text") {
            std::string t = in.Next("text");
            if (t.empty() || t[0] != '"') throw std::invalid_argument("text wants a quoted string");
            Bytes b = Text(t.substr(1));
            out.insert(out.end(), b.begin(), b.end());
        } else if (kind == "zeros") {
            out.resize(out.size() + Number(in.Next("count"), 1u << 26), 0);
        } else if (kind == "sine" || kind == "adpcm") {
            // Declarators are evaluated left to right, so the frequency is read before the rate.
            // Two Next calls as arguments of one function would have no fixed order.
            double hz = std::stod(in.Next("frequency")), rate = std::stod(in.Next("rate"));
            uint32_t n = uint32_t(Number(in.Next("samples"), 1u << 24));
            double peak = std::stod(in.Next("peak"));
            Bytes b = Sine(hz, rate, n, peak);
            if (kind == "adpcm") {
                // Both words are tested before either is consumed, since Next moves the cursor on.
                const bool loop = in.More() && in.Peek() == "loop";
                const bool stream = in.More() && in.Peek() == "stream";
                if (loop || stream) in.Next("flags");
                std::vector<int16_t> pcm(n);
                for (uint32_t i = 0; i < n; ++i) pcm[i] = int16_t(b[2 * i] | b[2 * i + 1] << 8);
                b = stream ? AdpcmStreamData(pcm) : AdpcmData(pcm, loop);
            }
            out.insert(out.end(), b.begin(), b.end());
        } else {
            const int width = kind == "hex" || kind == "u8" ? 1 : kind == "u16" ? 2 : 4;
            while (in.More() && IsNumber(in.Peek())) {
                std::string w = in.Next("number");
                // Hex words are written without a prefix, so "10" means 16. Width 4 has its own
                // limit because shifting a 32-bit 1 by 32 is undefined; widths 1 and 2 give 255
                // and 65535.
                uint64_t v = kind == "hex" ? Number("0x" + w, 0xFF)
                                           : Number(w, width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1);
                for (int i = 0; i < width; ++i) out.push_back(uint8_t(v >> (8 * i)));
            }
        }
    }
    return out;
}

// A FourCC as written: one of fewer than four characters ends in spaces ("fmt ").
std::string FourCC(const std::string& word) {
    // A longer word passes through unchanged and is refused later by PutId.
    return word.size() < 4 ? word + std::string(4 - word.size(), ' ') : word;
}

Element ReadElement(Words& in) {
    std::string word = in.Next("element");
    if (word == "chunk") {
        std::string id = FourCC(in.Next("chunk id"));
        return Chunk(id, ChunkData(in));
    }
    if (word != "RIFF" && word != "LIST") throw std::invalid_argument("unexpected \"" + word + "\"");
    Element form = Form(FourCC(in.Next("form type")), {}, word);
    if (in.Next("{") != "{") throw std::invalid_argument("a form's elements stand in { }");
    while (in.More() && in.Peek() != "}") form.children.push_back(ReadElement(in));
    // The loop stops at "}" or at the end of the words; in the latter case this call throws
    // "missing }".
    in.Next("}");
    return form;
}

}  // namespace

bool Parse(const std::string& text, Element* out, std::string* error) {
    try {
        // `*out` is assigned only after every check has passed, so a failed parse leaves the
        // caller's element as it was. `error` may be null.
        Words in = Split(text);
        Element e = ReadElement(in);
        if (in.More()) throw std::invalid_argument("text after the top element");
        Write(e);  // checks every FourCC
        *out = std::move(e);
        return true;
    } catch (const std::exception& ex) {
        if (error) *error = ex.what();
        return false;
    }
}

bool ParseData(const std::string& text, Bytes* out, std::string* error) {
    try {
        Words in = Split(text);
        Bytes b = ChunkData(in);
        // ChunkData stops quietly at a word it doesn't know, so leftovers are caught here. Text
        // without any words succeeds with zero bytes.
        if (in.More()) throw std::invalid_argument("unexpected \"" + in.Peek() + "\"");
        *out = std::move(b);
        return true;
    } catch (const std::exception& ex) {
        if (error) *error = ex.what();
        return false;
    }
}

}  // namespace mkbank
