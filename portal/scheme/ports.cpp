// Ports over files and strings, the load stack, the tokenizer, atom syntax
// and the textual form of atoms; confined file access for scripts.
#include <cctype>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "scheme_internal.h"

namespace scheme {

namespace {

// The index is the character code, so the order matters: "esc" sits at 27. parse_hash_constant
// turns a name into its index and format_atom goes the other way, so both depend on this one
// table.
const char* const kControlNames[32] = {"nul", "soh", "stx", "etx", "eot", "enq", "ack", "bel",
                                       "bs",  "ht",  "lf",  "vt",  "ff",  "cr",  "so",  "si",
                                       "dle", "dc1", "dc2", "dc3", "dc4", "nak", "syn", "etb",
                                       "can", "em",  "sub", "esc", "fs",  "gs",  "rs",  "us"};

bool is_space_class(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Plain ASCII arithmetic keeps symbol folding independent of the C locale; bytes above 127 pass
// through unchanged.
int ascii_lower(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

bool equal_nocase(const char* a, const char* b) {
    while (*a && *b) {
        if (ascii_lower(static_cast<unsigned char>(*a)) != ascii_lower(static_cast<unsigned char>(*b)))
            return false;
        ++a;
        ++b;
    }
    // The loop stops at the end of the shorter string, so the texts are equal only if both ended
    // there: "tab" and "tabs" differ.
    return *a == *b;
}

// A cell that is not a port yields null, which the readers treat as end of input and the writers
// as a place to drop output.
PortRecord* current_record(const Cell* port) {
    if (port == nullptr || !is_port(port)) return nullptr;
    return port_of(port);
}

int raw_read(const SchemeContext* ctx, PortRecord* p) {
    if (!p || !(p->kind & PORT_INPUT)) return -1;
    if (p->kind & PORT_FILE) {
        int c = std::fgetc(p->file);
        return c == EOF ? -1 : c;
    }
    if (p->kind & PORT_STRING) {
        // A string port ends at its end pointer or at a zero byte, whichever comes first.
        if (p->cursor >= p->end || *p->cursor == 0) return -1;
        return static_cast<signed char>(*p->cursor++);
    }
    if (p->kind & PORT_STREAM) {
        // A byte put back by unread_char is delivered before the stream is asked for more. It is
        // stored as 0 to 255, so that -1 can mean that nothing is waiting, and the sign extension
        // makes the second delivery equal the first: byte 0xE9 is read as -23, kept as 233 and
        // read again as -23.
        if (p->pushed >= 0) {
            int c = p->pushed;
            p->pushed = -1;
            return static_cast<signed char>(c);
        }
        // The byte counts only when the stream delivered it: a short read is
        // the end of the input.
        unsigned char c = 0;
        if (!ctx->hooks.stream_read || !p->stream || ctx->hooks.stream_read(p->stream, &c, 1) != 1) return -1;
        return static_cast<signed char>(c);
    }
    return -1;
}

}  // namespace

// True only while the load stack is at its bottom level, that level reads stdin, and the current
// input port is an open file port. pop_load_file uses this to decide whether to print a prompt.
bool interactive(const SchemeContext* ctx) {
    if (ctx->load_index != 0) return false;
    const PortRecord& e = ctx->load_stack[0];
    if (!(e.kind & PORT_FILE) || e.file != stdin) return false;
    const PortRecord* in = current_record(ctx->inport);
    return in && (in->kind & PORT_FILE);
}

int read_char(SchemeContext* ctx) {
    for (;;) {
        int c = raw_read(ctx, current_record(ctx->inport));
        // The end of a nested load file is not the end of input: the file is popped and reading
        // goes on in the one that loaded it. If the popped level left a nonzero paren count, -1 is
        // returned instead, so that an unfinished expression is not continued with text from the
        // outer file.
        if (c == -1 && ctx->inport == ctx->loadport && ctx->load_index > 0) {
            pop_load_file(ctx);
            if (ctx->unmatched != 0) return -1;
            continue;
        }
        return c;
    }
}

void unread_char(SchemeContext* ctx, int c) {
    // End of input cannot be put back, so callers may hand over whatever read_char gave them
    // without testing it first.
    if (c == -1) return;
    PortRecord* p = current_record(ctx->inport);
    if (!p) return;
    if (p->kind & PORT_FILE) {
        std::ungetc(c & 0xff, p->file);
    } else if (p->kind & PORT_STRING) {
        // Only the cursor moves back and c is not stored, so c must be the character just read
        // from this port.
        if (p->cursor > p->start) --p->cursor;
    } else if (p->kind & PORT_STREAM) {
        p->pushed = c & 0xff;
    }
}

void put_chars(SchemeContext* ctx, const char* text, int64_t count) {
    PortRecord* p = current_record(ctx->outport);
    if (!p || !(p->kind & PORT_OUTPUT)) return;
    if (p->kind & PORT_FILE) {
        std::fwrite(text, 1, static_cast<size_t>(count), p->file);
    } else if (p->kind & PORT_STRING) {
        // A string port has a fixed buffer: what does not fit before end is dropped without any
        // sign to the caller.
        while (count > 0 && p->cursor < p->end) {
            *p->cursor++ = *text++;
            --count;
        }
    }
}

void put_text(SchemeContext* ctx, const char* text) {
    put_chars(ctx, text, static_cast<int64_t>(std::strlen(text)));
}

void emit_char(SchemeContext* ctx, int c) {
    char ch = static_cast<char>(c);
    put_chars(ctx, &ch, 1);
}

// ---- port records ----

PortRecord* new_port_record(SchemeContext* ctx) {
    auto* p = static_cast<PortRecord*>(ctx->alloc(sizeof(PortRecord)));
    if (!p) return nullptr;
    *p = PortRecord{};
    // Each record joins the owned list at its head. sweep_ports and release_ports find records
    // only through this list, so one left out of it would never be freed.
    p->next_owned = ctx->owned_ports;
    ctx->owned_ports = p;
    return p;
}

// Tears down all port state: first the records on the owned list, then the load stack, whose
// entries live inside the context and are not on that list. Level 0 is left alone, so its file
// stays open.
void release_ports(SchemeContext* ctx) {
    PortRecord* p = ctx->owned_ports;
    while (p) {
        // The link is read before the record is released, since the record's memory must not be
        // touched afterwards.
        PortRecord* next = p->next_owned;
        if ((p->kind & PORT_FILE) && p->close_flag && p->file) std::fclose(p->file);
        ctx->release(p);
        p = next;
    }
    ctx->owned_ports = nullptr;
    for (int i = 1; i <= ctx->load_index; ++i) {
        PortRecord& e = ctx->load_stack[i];
        if ((e.kind & PORT_FILE) && e.close_flag && e.file) std::fclose(e.file);
        e.kind = 0;
    }
}

// Records dropped by the collector once no port cell refers to them; a file
// the interpreter opened is closed then.
void sweep_ports(SchemeContext* ctx) {
    // link points at the pointer that leads to the current record, so unlinking works the same for
    // the head and for later records. After a removal link stays put, because it already leads to
    // the next record.
    PortRecord** link = &ctx->owned_ports;
    while (PortRecord* p = *link) {
        if (p->live) {
            // The mark is cleared for the next collection; a record that is not marked again by
            // then is dropped.
            p->live = false;
            link = &p->next_owned;
            continue;
        }
        *link = p->next_owned;
        if ((p->kind & PORT_FILE) && p->close_flag && p->file) std::fclose(p->file);
        ctx->release(p);
    }
}

namespace {

// The cell is taken before the record exists, so that a collection it runs
// never sees a record without a cell.
Cell* new_port(SchemeContext* ctx, PortRecord** record) {
    Cell* cell = make_port_cell(ctx, nullptr);
    // SINK is treated as a failed allocation. *record then stays null, which is what the callers
    // test.
    if (cell == ctx->SINK) return ctx->NIL;
    *record = new_port_record(ctx);
    if (!*record) {
        cell->flags = CELL_ATOM;  // inert
        return ctx->NIL;
    }
    cell->u.ref.ptr = *record;
    return cell;
}

}  // namespace

// close_flag decides who owns the file. When true, close_port, sweep_ports and release_ports may
// close it; when false, it stays open for its owner. If NIL is returned the file has not been
// closed, whatever the flag says.
Cell* make_file_port(SchemeContext* ctx, FILE* file, uint8_t direction, bool close_flag) {
    PortRecord* p = nullptr;
    Cell* cell = new_port(ctx, &p);
    if (!p) return ctx->NIL;
    p->kind = PORT_FILE | direction;
    p->file = file;
    p->close_flag = close_flag ? 1 : 0;
    return cell;
}

// The port works directly on the caller's buffer without copying it, so the buffer must outlive
// the port. end is one past the last usable byte.
Cell* make_string_port(SchemeContext* ctx, char* start, char* end, uint8_t direction) {
    PortRecord* p = nullptr;
    Cell* cell = new_port(ctx, &p);
    if (!p) return ctx->NIL;
    p->kind = PORT_STRING | direction;
    p->start = start;
    p->end = end;
    p->cursor = start;
    return cell;
}

Cell* make_stream_port(SchemeContext* ctx, SchemeObj* stream, uint8_t direction) {
    PortRecord* p = nullptr;
    Cell* cell = new_port(ctx, &p);
    if (!p) return ctx->NIL;
    // The mask keeps stray bits in direction from marking the record as a file or string port too,
    // which would send reads and writes down the wrong branch.
    p->kind = PORT_STREAM | (direction & (PORT_INPUT | PORT_OUTPUT));
    p->stream = stream;
    // Zero would count as a waiting byte, so the empty state has to be set explicitly.
    p->pushed = -1;
    return cell;
}

// Directions close separately: a port open both ways that loses its input side can still write.
// Only when neither is left is an owned file closed, and kind becomes 0 so that later sweeps do
// not close it again.
void close_port(SchemeContext*, Cell* port, uint8_t direction) {
    PortRecord* p = port_of(port);
    p->kind &= static_cast<uint8_t>(~direction);
    if (!(p->kind & (PORT_INPUT | PORT_OUTPUT))) {
        if ((p->kind & PORT_FILE) && p->close_flag && p->file) {
            std::fclose(p->file);
            p->file = nullptr;
        }
        p->kind = 0;
    }
}

// ---- confined script file access ----

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool has_parent_component(const char* path) {
    const char* p = path;
    while (*p) {
        const char* q = p;
        while (*q && !is_sep(*q)) ++q;
        // Only a component of exactly two dots counts: "a/../b" is refused, while "a..b" and "..."
        // pass.
        if (q - p == 2 && p[0] == '.' && p[1] == '.') return true;
        p = *q ? q + 1 : q;
    }
    return false;
}

bool starts_with_root(const char* path, const char* root) {
    size_t n = std::strlen(root);
    if (n == 0 || std::strncmp(path, root, n) != 0) return false;
    // The match must end at a component boundary. With root "data", the names "data" and "data/x"
    // match but "database/x" does not; a root that ends in a separator or colon already ends at
    // one.
    return is_sep(root[n - 1]) || root[n - 1] == ':' || path[n] == 0 || is_sep(path[n]);
}

// A colon counts only in the first component, so "host0:x" is absolute and "a/b:c" is relative.
bool looks_absolute(const char* path) {
    if (is_sep(path[0])) return true;
    for (const char* p = path; *p && !is_sep(*p); ++p) {
        if (*p == ':') return true;  // a device prefix such as host0: or cdrom0:
    }
    return false;
}

FILE* default_open(void*, const char* path, const char* mode) { return std::fopen(path, mode); }

}  // namespace

// Turns a script's file name into a path under one of the registered roots and opens it, or
// returns null. With no roots registered every name is refused. The checks work on the text of the
// path alone.
FILE* open_script_file(SchemeContext* ctx, const char* name, const char* mode) {
    if (!name || !*name || ctx->file_root_count == 0 || has_parent_component(name)) return nullptr;
    // Every mode but a plain read needs a writable root; "r+" is caught by its plus sign and "a+"
    // by its first letter.
    bool writing = mode[0] != 'r' || std::strchr(mode, '+') != nullptr;
    char resolved[kFileRootSize * 2 + 2];
    const FileRoot* root = nullptr;
    // The first matching root in order of registration wins, and its writable flag decides, even
    // if a later root matches too.
    for (int i = 0; i < ctx->file_root_count; ++i) {
        if (starts_with_root(name, ctx->file_roots[i].path)) {
            root = &ctx->file_roots[i];
            break;
        }
    }
    if (root) {
        if (std::strlen(name) >= sizeof resolved) return nullptr;
        std::strcpy(resolved, name);
    } else {
        // An absolute name outside all roots is refused; a relative one is placed under the first
        // root, which makes the order of add_file_root calls matter.
        if (looks_absolute(name)) return nullptr;
        root = &ctx->file_roots[0];
        size_t n = std::strlen(root->path);
        // No separator is added after one that is already there or after a device colon: "data"
        // and "a.scm" give "data/a.scm", but "host0:" gives "host0:a.scm".
        const char* sep = (n > 0 && (is_sep(root->path[n - 1]) || root->path[n - 1] == ':')) ? "" : "/";
        int len = std::snprintf(resolved, sizeof resolved, "%s%s%s", root->path, sep, name);
        // A cut-off path would name a different file, so truncation is a failure.
        if (len < 0 || static_cast<size_t>(len) >= sizeof resolved) return nullptr;
    }
    if (writing && !root->writable) return nullptr;
    FileOpenHook hook = ctx->open_hook ? ctx->open_hook : default_open;
    return hook(ctx->open_user, resolved, mode);
}

bool add_file_root(SchemeContext* ctx, const char* root, bool writable) {
    // The root must be shorter than kFileRootSize to leave room for the terminator that strcpy
    // writes below.
    if (!root || !*root || ctx->file_root_count >= kMaxFileRoots || std::strlen(root) >= kFileRootSize)
        return false;
    if (has_parent_component(root)) return false;
    FileRoot& r = ctx->file_roots[ctx->file_root_count++];
    std::strcpy(r.path, root);
    r.writable = writable;
    return true;
}

void set_file_open_hook(SchemeContext* ctx, FileOpenHook hook, void* user) {
    ctx->open_hook = hook;
    ctx->open_user = user;
}

Cell* open_file_port(SchemeContext* ctx, const char* name, uint8_t direction) {
    // Any direction other than plain input or plain output opens in "a+", so existing content is
    // kept and writes go to the end.
    const char* mode = direction == PORT_INPUT ? "r" : direction == PORT_OUTPUT ? "w" : "a+";
    FILE* f = open_script_file(ctx, name, mode);
    if (!f) return ctx->NIL;
    Cell* port = make_file_port(ctx, f, direction, true);
    // Without a port cell nobody owns the file, so it has to be closed here.
    if (port == ctx->NIL) std::fclose(f);
    return port;
}

bool push_load_file(SchemeContext* ctx, const char* name) {
    // Level 0 is the base input, so at most kLoadStackSize - 1 files can be nested. The index
    // moves only after the file has opened, which leaves the stack untouched on failure.
    if (ctx->load_index + 1 >= kLoadStackSize) return false;
    FILE* f = open_script_file(ctx, name, "r");
    if (!f) return false;
    ++ctx->load_index;
    PortRecord& e = ctx->load_stack[ctx->load_index];
    e = PortRecord{};
    e.kind = PORT_FILE | PORT_INPUT;
    e.file = f;
    e.close_flag = 1;
    ctx->paren[ctx->load_index] = 0;
    // There is a single load port cell; it is pointed at the entry on top of the stack, and
    // pop_load_file points it back one level down. read_char follows without inport being changed.
    ctx->loadport->u.ref.ptr = &e;
    return true;
}

// The paren count is saved to unmatched before the level goes away, since read_char examines it
// right after the call. At level 0 that is all that happens, and the base input stays in place.
void pop_load_file(SchemeContext* ctx) {
    ctx->unmatched = ctx->paren[ctx->load_index];
    if (ctx->load_index == 0) return;
    PortRecord& e = ctx->load_stack[ctx->load_index];
    if (e.file) std::fclose(e.file);
    e = PortRecord{};
    --ctx->load_index;
    ctx->loadport->u.ref.ptr = &ctx->load_stack[ctx->load_index];
    if (interactive(ctx)) put_text(ctx, "> ");
}

// ---- tokenizer ----

int next_token(SchemeContext* ctx) {
    // Skips white space and returns a code for the next token, or -1 at the end of input.
    // Punctuation is consumed. For 3, 10 and 11 the caller still has to read the text, and for 10
    // and 11 the '#' is already gone.
    int c;
    do {
        c = read_char(ctx);
    } while (c != -1 && is_space_class(c));
    switch (c) {
    case -1: return -1;
    case '(': return 0;
    case ')': return 1;
    case '\'': return 4;
    case ';': return 5;
    case '"': return 6;
    case '`': return 7;
    case '.': {
        int d = read_char(ctx);
        // The dot is a token of its own only before a space, newline or tab; in ".5" it belongs to
        // an atom.
        if (d == ' ' || d == '\n' || d == '\t') return 2;
        unread_char(ctx, d);
        unread_char(ctx, c);
        return 3;
    }
    case ',': {
        int d = read_char(ctx);
        // ",@" is one token, so a second character must be looked at; any other goes back to be
        // read as the start of the next token.
        if (d == '@') return 9;
        unread_char(ctx, d);
        return 8;
    }
    case '#': {
        int d = read_char(ctx);
        if (d == '(') return 12;
        if (d == '!') return 5;
        unread_char(ctx, d);
        // These are the letters that parse_hash_constant understands. The letter is put back
        // because that function expects it at the start of its text, as in "x1F".
        if (d == ' ' || d == 't' || d == 'f' || d == 'o' || d == 'd' || d == 'x' || d == 'b' || d == '\\')
            return 11;
        return 10;
    }
    default: unread_char(ctx, c); return 3;
    }
}

// Collects characters into ctx->tok up to a delimiter and returns false if the token was too long.
// The buffer is terminated in either case, with at most kTokenSize - 1 characters kept.
bool read_until(SchemeContext* ctx, const char* delimiters) {
    int n = 0;
    bool fits = true;
    int c;
    for (;;) {
        c = read_char(ctx);
        // strchr also finds the terminator of the delimiter list, so a zero byte ends a token as
        // well.
        if (c == -1 || std::strchr(delimiters, c) != nullptr) break;
        if (n < kTokenSize - 1) {
            ctx->tok[n++] = static_cast<char>(c);
        } else {
            fits = false;  // keep consuming the over-long token, report it afterwards
        }
    }
    // A backslash followed at once by a delimiter is a character constant such as "#\(", so the
    // delimiter belongs to the token. Otherwise it goes back, because a closing paren, for
    // example, must still be seen by next_token.
    if (n == 1 && ctx->tok[0] == '\\' && c != -1) {
        ctx->tok[n++] = static_cast<char>(c);
    } else {
        unread_char(ctx, c);
    }
    ctx->tok[n] = 0;
    return fits;
}

// Called after the opening quote has been consumed. It decodes the text into ctx->tok one
// character at a time and returns F when the input ends early or the text fills the buffer.
Cell* read_string_literal(SchemeContext* ctx) {
    enum { PLAIN, BACKSLASH, HEX1, HEX2 } state = PLAIN;
    int n = 0;
    int hex = 0;
    for (;;) {
        int c = read_char(ctx);
        if (n >= kTokenSize || c == -1) return ctx->F;
        switch (state) {
        case PLAIN:
            if (c == '"') {
                // The length is passed along because "\x00" can put a zero byte inside the string.
                Cell* s = make_counted_string(ctx, ctx->tok, n);
                s->flags |= CELL_IMMUTABLE;
                return s;
            }
            if (c == '\\') {
                state = BACKSLASH;
            } else {
                ctx->tok[n++] = static_cast<char>(c);
            }
            break;
        case BACKSLASH:
            if (c == 'x' || c == 'X') {
                state = HEX1;
                hex = 0;
                break;
            }
            // Apart from n, r and t, an escaped character stands for itself, which is how a quote
            // or a backslash gets into a string.
            ctx->tok[n++] = static_cast<char>(c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c);
            state = PLAIN;
            break;
        case HEX1:
        case HEX2: {
            if (c >= 'a' && c <= 'z') c -= 32;
            if (c < '0' || c > 'F') return ctx->F;
            // Two digits build one byte: for "\x41" hex goes from 0 to 4 and then to 4 * 16 + 1 =
            // 65, the letter A.
            hex = hex * 16 + (c <= '9' ? c - 48 : c - 55);
            if (state == HEX1) {
                state = HEX2;
            } else {
                ctx->tok[n++] = static_cast<char>(hex);
                state = PLAIN;
            }
            break;
        }
        }
    }
}

// ---- atoms ----

namespace {

// Decides whether an atom is a decimal number and, through real, whether it has a point or an
// exponent. "12" is an integer, "1." and ".5" and "1e5" are reals, while "+", "-" and "1e" are
// left to become symbols. real is set only when the result is true.
bool is_number_text(const char* t, bool* real) {
    const char* p = t;
    if (*p == '+' || *p == '-') ++p;
    bool point = false;
    bool exponent = false;
    if (*p == '.') {
        point = true;
        ++p;
    }
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    for (++p; *p; ++p) {
        char c = *p;
        if (std::isdigit(static_cast<unsigned char>(c))) continue;
        if (c == '.') {
            if (point || exponent) return false;
            point = true;
            continue;
        }
        if ((c == 'e' || c == 'E') && !exponent &&
            (p[1] == '+' || p[1] == '-' || std::isdigit(static_cast<unsigned char>(p[1])))) {
            exponent = true;
            if (p[1] == '+' || p[1] == '-') ++p;
            continue;
        }
        return false;
    }
    *real = point || exponent;
    return true;
}

}  // namespace

// Turns token text into a number or symbol cell. The text is changed in place, by lower-casing and
// by cutting at "::", so it must be writable.
Cell* parse_atom(SchemeContext* ctx, char* text) {
    // "a::b" becomes the list (hook (quote b) a), where hook is the symbol in s_colon_hook. The
    // cut is at the first "::" and the right side is parsed recursively, so "a::b::c" nests: the
    // quoted part is itself the list for "b::c".
    if (char* colon = std::strstr(text, "::")) {
        *colon = 0;
        for (char* p = text; *p; ++p) *p = static_cast<char>(ascii_lower(static_cast<unsigned char>(*p)));
        Cell* left = intern_symbol(ctx, text);
        push_root(ctx, &left);
        Cell* right = parse_atom(ctx, colon + 2);
        push_root(ctx, &right);
        Cell* list = make_pair(ctx, left, ctx->NIL);
        Cell* quoted = make_pair(ctx, right, ctx->NIL);
        push_root(ctx, &quoted);
        quoted = make_pair(ctx, ctx->s_quote, quoted);
        list = make_pair(ctx, quoted, list);
        pop_root(ctx);
        pop_root(ctx);
        pop_root(ctx);
        push_root(ctx, &list);
        list = make_pair(ctx, ctx->s_colon_hook, list);
        pop_root(ctx);
        return list;
    }
    bool real = false;
    // Checking the form first means that strtod sees only decimal text, so words like "inf" and
    // "nan" remain symbols. Integers beyond 64 bits are clamped by strtoll to the nearest limit.
    if (is_number_text(text, &real)) {
        if (real) return make_real(ctx, std::strtod(text, nullptr));
        return make_integer(ctx, std::strtoll(text, nullptr, 10));
    }
    for (char* p = text; *p; ++p) *p = static_cast<char>(ascii_lower(static_cast<unsigned char>(*p)));
    return intern_symbol(ctx, text);
}

// text is what follows the '#'. NIL is the answer for anything that is not recognised.
Cell* parse_hash_constant(SchemeContext* ctx, const char* text) {
    if (std::strcmp(text, "t") == 0) return ctx->T;
    if (std::strcmp(text, "f") == 0) return ctx->F;
    if (text[0] == '\\') {
        const char* name = text + 1;
        int code = -1;
        if (equal_nocase(name, "space")) {
            code = 32;
        } else if (equal_nocase(name, "newline")) {
            code = 10;
        } else if (equal_nocase(name, "return")) {
            code = 13;
        } else if (equal_nocase(name, "tab")) {
            code = 9;
        } else if ((name[0] == 'x' || name[0] == 'X') && name[1] != 0) {
            unsigned int value = 0;
            if (std::sscanf(name + 1, "%x", &value) != 1 || value > 255) return ctx->NIL;
            code = static_cast<int>(value);
        } else {
            for (int i = 0; i < 32; ++i) {
                if (equal_nocase(name, kControlNames[i])) code = i;
            }
            if (equal_nocase(name, "del")) code = 127;
            // A single character stands for itself with its case kept. This comes last, after the
            // names have been tried.
            if (code < 0 && name[0] != 0 && name[1] == 0) code = static_cast<unsigned char>(name[0]);
        }
        if (code < 0) return ctx->NIL;
        return make_character(ctx, code);
    }
    if (text[0] == 'b') {
        int64_t v = 0;
        // Each digit shifts the value left and adds itself: "b101" goes through 1 and 2 to 5. The
        // shift is done unsigned because signed overflow is undefined; beyond 64 digits the top
        // bits fall away.
        for (const char* p = text + 1; *p == '0' || *p == '1'; ++p)
            v = static_cast<int64_t>((static_cast<uint64_t>(v) << 1) | static_cast<uint64_t>(*p - '0'));
        return make_integer(ctx, v);
    }
    if (text[0] == 'd' || text[0] == 'o' || text[0] == 'x') {
        const char* digits = text + 1;
        int base = text[0] == 'd' ? 10 : text[0] == 'o' ? 8 : 16;
        char* end = nullptr;
        // Octal and hex are read as unsigned so that a full 64-bit pattern is accepted: sixteen f
        // digits give -1. Decimal is read as signed and may carry a minus sign.
        long long v = (base == 10) ? std::strtoll(digits, &end, 10)
                                   : static_cast<long long>(std::strtoull(digits, &end, base));
        if (end == digits) return ctx->NIL;
        return make_integer(ctx, v);
    }
    return ctx->NIL;
}

// ---- printing atoms ----

int format_number(char* buf, size_t size, const Cell* c) {
    if (c->u.num.is_integer) return std::snprintf(buf, size, "%" PRId64, c->u.num.v.i);
    // Ten significant digits hide binary rounding, so 0.1 prints as 0.1.
    return std::snprintf(buf, size, "%.10g", c->u.num.v.r);
}

namespace {

// Writes a string in the form read_string_literal accepts. Ordinary characters are gathered into
// runs and sent in one call; an escape first flushes the run before it, then starts a new one
// behind it. For a"b that gives a, then \", then b.
void print_string_write(SchemeContext* ctx, const Cell* s) {
    emit_char(ctx, '"');
    const char* p = s->u.str.chars;
    const char* run = p;
    const char* end = p + s->u.str.length;
    for (; p < end; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        const char* esc = nullptr;
        char hex[8];
        switch (c) {
        case '\t': esc = "\\t"; break;
        case '\n': esc = "\\n"; break;
        case '\r': esc = "\\r"; break;
        case '"': esc = "\\\""; break;
        case '\\': esc = "\\\\"; break;
        default:
            if (c < 32 || c == 0xff) {
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                esc = hex;
            }
            break;
        }
        if (esc) {
            put_chars(ctx, run, p - run);
            put_text(ctx, esc);
            run = p + 1;
        }
    }
    put_chars(ctx, run, p - run);
    emit_char(ctx, '"');
}

}  // namespace

// Prints any cell that needs no traversal. write_form selects the readable syntax for strings and
// characters; otherwise their raw contents are sent. ctx->tok serves as scratch space, so a token
// still held there may be overwritten.
void format_atom(SchemeContext* ctx, Cell* c, bool write_form) {
    char* buf = ctx->tok;
    const size_t size = kTokenSize;
    // The special constants are compared by address before kind_of is asked.
    if (c == ctx->NIL) return put_text(ctx, "()");
    if (c == ctx->T) return put_text(ctx, "#t");
    if (c == ctx->F) return put_text(ctx, "#f");
    if (c == ctx->EOF_OBJ) return put_text(ctx, "#<EOF>");
    switch (kind_of(c)) {
    case KIND_PORT: return put_text(ctx, "#<PORT>");
    case KIND_NUMBER: format_number(buf, size, c); return put_text(ctx, buf);
    case KIND_STRING:
        if (write_form) return print_string_write(ctx, c);
        return put_chars(ctx, c->u.str.chars, c->u.str.length);
    case KIND_CHARACTER: {
        int code = static_cast<int>(c->u.num.v.i);
        if (!write_form) return emit_char(ctx, code);
        // These codes get their common names ahead of the table, so 9 prints as tab and not ht;
        // parse_hash_constant accepts both.
        if (code == '\t') return put_text(ctx, "#\\tab");
        if (code == '\n') return put_text(ctx, "#\\newline");
        if (code == '\r') return put_text(ctx, "#\\return");
        if (code == ' ') return put_text(ctx, "#\\space");
        if (code == 127) return put_text(ctx, "#\\del");
        if (code >= 0 && code < 32) {
            put_text(ctx, "#\\");
            return put_text(ctx, kControlNames[code]);
        }
        put_text(ctx, "#\\");
        return emit_char(ctx, code & 0xff);
    }
    case KIND_SYMBOL: return put_text(ctx, symbol_name(c));
    case KIND_PRIMITIVE: {
        const char* name = opcode_name(static_cast<int>(c->u.num.v.i));
        std::snprintf(buf, size, "#<%s PROCEDURE %" PRId64 ">", name ? name : "ILLEGAL!", c->u.num.v.i);
        return put_text(ctx, buf);
    }
    case KIND_MACRO: return put_text(ctx, "#<MACRO>");
    case KIND_CLOSURE: return put_text(ctx, "#<CLOSURE>");
    case KIND_PROMISE: return put_text(ctx, "#<PROMISE>");
    case KIND_CONTINUATION: return put_text(ctx, "#<CONTINUATION>");
    case KIND_FOREIGN_FUNCTION:
        // A method has no number of its own: its address stands in.
        std::snprintf(buf, size, "#<FOREIGN PROCEDURE %ld>",
                      static_cast<long>(reinterpret_cast<intptr_t>(c->u.ref.ptr)));
        return put_text(ctx, buf);
    case KIND_FOREIGN_OBJECT: {
        SchemeObj* obj = foreign_object(c);
        // Hosts may leave either naming hook unset, and a question mark is then printed in its
        // place.
        const char* cls = ctx->hooks.class_name ? ctx->hooks.class_name(obj) : "?";
        const char* name = ctx->hooks.object_name ? ctx->hooks.object_name(obj) : "?";
        std::snprintf(buf, size, "#<Foreign %s (%s) [%p]>", cls, name, static_cast<void*>(obj));
        return put_text(ctx, buf);
    }
    default: return put_text(ctx, "#<ERROR>");
    }
}

}  // namespace scheme
