// The menu's Scheme interpreter: public interface.
//
// One SchemeContext holds everything of one interpreter (cells, symbols,
// ports, the evaluator's registers). Native code creates it, defines globals,
// installs foreign functions and objects, points the output somewhere and
// evaluates script text. All functions take the context first and must be
// called from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Defined by the script binding layer; the interpreter only stores pointers.
class SchemeObj;
struct SchemeMethod;

namespace scheme {

// Kinds (bits 0-4 of a cell's flags).
enum Kind : uint32_t {
    KIND_FREE = 0,
    KIND_STRING = 1,
    KIND_NUMBER = 2,
    KIND_SYMBOL = 3,
    KIND_PRIMITIVE = 4,
    KIND_PAIR = 5,
    KIND_CLOSURE = 6,
    KIND_CONTINUATION = 7,
    KIND_FOREIGN_FUNCTION = 8,
    KIND_CHARACTER = 9,
    KIND_PORT = 10,
    KIND_VECTOR = 11,
    KIND_MACRO = 12,
    KIND_PROMISE = 13,
    KIND_ENVIRONMENT = 14,
    KIND_FOREIGN_OBJECT = 15,
};

constexpr uint32_t CELL_KIND_MASK = 0x1f;
constexpr uint32_t CELL_SYNTAX = 0x1000;
constexpr uint32_t CELL_IMMUTABLE = 0x2000;
constexpr uint32_t CELL_ATOM = 0x4000;
constexpr uint32_t CELL_MARK = 0x8000;

// One Scheme value. The payload depends on the kind.
struct SchemeCell {
    uint32_t flags;
    union {
        struct {
            SchemeCell* car;
            SchemeCell* cdr;
        } pair;
        struct {
            char* chars;  // NUL-terminated, length + 1 bytes
            int32_t length;
            uint32_t lookup;  // a symbol's name: what look-ups keep of it (see find_binding)
        } str;
        struct {
            uint8_t is_integer;
            union {
                int64_t i;
                double r;
            } v;
        } num;
        struct {
            void* ptr;  // PortRecord, SchemeMethod or SchemeObj
            uint64_t word;
        } ref;
    } u;
};

inline uint32_t kind_of(const SchemeCell* c) { return c->flags & CELL_KIND_MASK; }
inline bool is_string(const SchemeCell* c) { return kind_of(c) == KIND_STRING; }
inline bool is_number(const SchemeCell* c) { return kind_of(c) == KIND_NUMBER; }
inline bool is_symbol(const SchemeCell* c) { return kind_of(c) == KIND_SYMBOL; }
inline bool is_pair(const SchemeCell* c) { return kind_of(c) == KIND_PAIR; }
inline bool is_environment(const SchemeCell* c) { return kind_of(c) == KIND_ENVIRONMENT; }
inline bool is_foreign_object(const SchemeCell* c) { return kind_of(c) == KIND_FOREIGN_OBJECT; }
inline SchemeCell* car(const SchemeCell* c) { return c->u.pair.car; }
inline SchemeCell* cdr(const SchemeCell* c) { return c->u.pair.cdr; }
inline const char* string_chars(const SchemeCell* c) { return c->u.str.chars; }
inline int32_t string_length(const SchemeCell* c) { return c->u.str.length; }
// The name of a symbol.
inline const char* symbol_name(const SchemeCell* c) { return c->u.pair.car->u.str.chars; }
inline SchemeObj* foreign_object(const SchemeCell* c) { return static_cast<SchemeObj*>(c->u.ref.ptr); }
inline SchemeMethod* foreign_method(const SchemeCell* c) { return static_cast<SchemeMethod*>(c->u.ref.ptr); }

// Number views: a real truncated toward zero (saturating), an integer widened.
int64_t integer_value(const SchemeCell* number);
double real_value(const SchemeCell* number);

struct SchemeContext;

using SchemeAlloc = void* (*)(size_t size);
using SchemeRelease = void (*)(void* block);

// What the binding layer supplies for foreign functions and objects.
// Every member may be null.
struct ForeignHooks {
    // Applies a foreign function to its evaluated argument list.
    SchemeCell* (*dispatch)(SchemeMethod* method, SchemeContext* ctx, SchemeCell* args);
    // A second cell now holds the object (make-fgnobj): one more reference.
    void (*retain)(SchemeObj* object);
    // A foreign-object cell died: drop its reference, destroying the object
    // when the count reaches zero and the object is owned.
    void (*release)(SchemeObj* object);
    // Class name and object name for the printed form.
    const char* (*class_name)(SchemeObj* object);
    const char* (*object_name)(SchemeObj* object);
    // Copies up to n bytes of a stream object to dst; the count delivered.
    uint32_t (*stream_read)(SchemeObj* stream, void* dst, uint32_t n);
};

// Opens a file whose script path has already been confined; returns null on
// failure. The default is fopen.
using FileOpenHook = FILE* (*)(void* user, const char* path, const char* mode);

// Creation and destruction. interp_destroy releases every cell (strings,
// foreign objects), every block and the context itself.
SchemeContext* interp_create();
SchemeContext* interp_create_custom(SchemeAlloc alloc, SchemeRelease release);
void interp_destroy(SchemeContext* ctx);

// Running the evaluator. Each returns the return code: 0 clean, -1 after an
// error, the integer given to quit, 1 when a loaded file left lists open.
int load_string(SchemeContext* ctx, const char* text);
int load_file(SchemeContext* ctx, FILE* file);
// Evaluates the forms read from a stream object; an error is reported and
// the load goes on with the next form.
int load_stream(SchemeContext* ctx, SchemeObj* stream);
int call_procedure(SchemeContext* ctx, SchemeCell* procedure, SchemeCell* args);
int call_named(SchemeContext* ctx, const char* name);
int return_code(const SchemeContext* ctx);
SchemeCell* result_value(const SchemeContext* ctx);

// Ports. Output is discarded until an output port is set. A string output
// port fills [start, end) and drops the rest; nothing is NUL-terminated.
void set_input_file(SchemeContext* ctx, FILE* file);
void set_input_string(SchemeContext* ctx, char* start, char* end);
void set_output_file(SchemeContext* ctx, FILE* file);
void set_input_stream(SchemeContext* ctx, SchemeObj* stream);
void set_output_string(SchemeContext* ctx, char* start, char* end);
// Output to a stream port is discarded.
void set_output_stream(SchemeContext* ctx, SchemeObj* stream);
void put_text(SchemeContext* ctx, const char* text);

// A port over a stream object (read through the stream_read hook); the
// caller keeps the object alive while the port is used. Stream ports read
// only: output to one is discarded. Nil when no cell could be made.
constexpr uint8_t kPortInput = 0x10;
constexpr uint8_t kPortOutput = 0x20;
SchemeCell* make_stream_port(SchemeContext* ctx, SchemeObj* stream, uint8_t direction);

void set_user_data(SchemeContext* ctx, void* data);
void* user_data(const SchemeContext* ctx);
void set_foreign_hooks(SchemeContext* ctx, const ForeignHooks& hooks);

// Script file access ("load", the open-...-file primitives). A script path
// is accepted only when it names a file inside one of the roots given here:
// either it starts with a root, or it is relative (joined to the first root).
// Paths with a ".." component are refused; writing needs a writable root.
// Without roots, scripts cannot open files at all.
bool add_file_root(SchemeContext* ctx, const char* root, bool writable);
void set_file_open_hook(SchemeContext* ctx, FileOpenHook hook, void* user);

// Special cells and registers.
SchemeCell* nil(const SchemeContext* ctx);
SchemeCell* true_cell(const SchemeContext* ctx);
SchemeCell* false_cell(const SchemeContext* ctx);
SchemeCell* eof_cell(const SchemeContext* ctx);
SchemeCell* global_frame(const SchemeContext* ctx);
SchemeCell* env_register(const SchemeContext* ctx);
// The environment most recently given to eval as its second argument.
SchemeCell* eval_environment(const SchemeContext* ctx);

// Definitions.
SchemeCell* intern_symbol(SchemeContext* ctx, const char* name);
SchemeCell* make_env_frame(SchemeContext* ctx, SchemeCell* parent);
void env_define(SchemeContext* ctx, SchemeCell* frame, SchemeCell* symbol, SchemeCell* value);
SchemeCell* env_find_binding(SchemeContext* ctx, SchemeCell* frame, SchemeCell* symbol, bool all_frames);

// Cells for native code. Each may run a collection: cells held only in
// native variables must be protected with a SchemeRoot meanwhile.
SchemeCell* make_pair(SchemeContext* ctx, SchemeCell* car, SchemeCell* cdr);
SchemeCell* make_integer(SchemeContext* ctx, int64_t value);
SchemeCell* make_real(SchemeContext* ctx, double value);
SchemeCell* make_string(SchemeContext* ctx, const char* text);
SchemeCell* make_foreign_function_cell(SchemeContext* ctx, SchemeMethod* method);
SchemeCell* make_fgnobj_cell(SchemeContext* ctx, SchemeObj* object);

// Keeps the cell a native variable refers to alive across allocations, for
// the lifetime of the guard. Guards nest (at most 64 at a time).
class SchemeRoot {
public:
    SchemeRoot(SchemeContext* ctx, SchemeCell** slot);
    ~SchemeRoot();
    SchemeRoot(const SchemeRoot&) = delete;
    SchemeRoot& operator=(const SchemeRoot&) = delete;

private:
    SchemeContext* ctx_;
};

}  // namespace scheme

// The interpreter's two shared types, for code outside the namespace.
using SchemeCell = scheme::SchemeCell;
using SchemeContext = scheme::SchemeContext;
