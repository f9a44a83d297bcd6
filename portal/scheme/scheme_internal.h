// Internal layout of the interpreter, shared by its source files only.
#pragma once

#include "scheme.h"

namespace scheme {

using Cell = SchemeCell;

constexpr int kSegmentCells = 5000;
constexpr int kMaxSegments = 10;
constexpr int kTableSize = 461;
constexpr int kLoadStackSize = 64;
constexpr int kTokenSize = 256;
constexpr int kMaxRoots = 64;
constexpr int kMaxFileRoots = 8;
constexpr int kFileRootSize = 256;
// Values an expression evaluated directly (without the machine's frames)
// holds while it evaluates the rest, and the arguments of one such call.
constexpr int kQuickValues = 64;
constexpr int kQuickArgs = 8;
// Global bindings found lately, by symbol (a global binding is never
// dropped; only a new binding of the same symbol can hide it).
constexpr int kGlobalCacheSize = 512;

struct GlobalCacheEntry {
    Cell* symbol;
    Cell* binding;
};

// Port kind bits.
constexpr uint8_t PORT_FILE = 0x01;
constexpr uint8_t PORT_STRING = 0x02;
constexpr uint8_t PORT_STREAM = 0x04;
constexpr uint8_t PORT_INPUT = 0x10;
constexpr uint8_t PORT_OUTPUT = 0x20;

struct PortRecord {
    uint8_t kind;
    uint8_t close_flag;
    FILE* file;
    char* start;
    char* end;
    char* cursor;
    Cell* owner;             // the string cell a string port reads or writes, kept alive by the port
    SchemeObj* stream;       // the object a stream port reads
    int pushed;              // a byte given back to a stream port, or -1
    bool live;               // set by the collector when a port cell still refers to the record
    PortRecord* next_owned;  // chain of records obtained from the allocator
};

struct CompiledNode;
struct CompiledLambda;

struct Frame {
    int32_t op;
    Cell* args;
    Cell* env;
    Cell* code;
    // A compiled body's place: the node the step goes on with. The frame's
    // code is then the body's lambda code, which keeps the nodes alive.
    const CompiledNode* node;
};

// Compiled lambda bodies, found by their code (parameters . body).
constexpr int kCompiledBuckets = 256;

// Internal flag bits. A call's frame made for a compiled body holds its
// parameters' bindings alone, in their order; the first binding made in it
// otherwise (a define, eval) clears the bit. A pair of code a compiled body
// was made from: changing it makes every compiled body stale.
constexpr uint32_t FRAME_SLOTS = 0x0100;
constexpr uint32_t CELL_CODE = 0x0200;

struct FileRoot {
    char path[kFileRootSize];
    bool writable;
};

struct SchemeContext {
    SchemeAlloc alloc;
    SchemeRelease release;
    bool owns_record;

    // Storage.
    void* raw_blocks[kMaxSegments];
    Cell* segments[kMaxSegments];
    int last_segment;
    Cell* free_list;
    int64_t free_count;
    bool no_memory;
    Cell* symbols;
    Cell* global;
    GlobalCacheEntry global_cache[kGlobalCacheSize];
    int64_t gensym_counter;
    bool gc_verbose;
    Cell nil_cell, true_cell, false_cell, eof_cell, sink_cell;
    Cell* NIL;
    Cell* T;
    Cell* F;
    Cell* EOF_OBJ;
    Cell* SINK;
    Cell** roots[kMaxRoots];
    int root_count;

    // Machine.
    Cell* args;
    Cell* env;
    Cell* code;
    Cell* value;
    int32_t op;
    const CompiledNode* node;  // with ctx->code the lambda code it belongs to
    Frame* frames;
    int32_t depth;
    int32_t capacity;
    int32_t tracing;
    int32_t print_flag;
    int32_t ret;
    int32_t resume;
    bool stopped;
    // Machine steps left before the evaluation stops as after an error;
    // negative: no limit (the fuzz target sets one, scripts cannot).
    int64_t steps_left;
    Cell* eval_env;
    // Direct evaluation: its pending values (kept by the collector), the
    // cells of the argument list it hands a primitive, and whether a
    // primitive's return only gives its value.
    Cell* quick_values[kQuickValues];
    int quick_top;
    bool quick_call;
    bool plain_steps;  // every step through the machine (tests compare)
    Cell quick_args[kQuickArgs];
    CompiledLambda* compiled[kCompiledBuckets];
    int64_t compiled_count;
    // Counts of the new global bindings made and of the compiled bodies
    // dropped: what compiled nodes keep of a look-up is good while they stay.
    uint64_t global_epoch;
    uint64_t compiled_epoch;
    bool code_changed;  // a pair of compiled code was altered: compiled bodies no longer run
    Cell* s_lambda;
    Cell* s_quote;
    Cell* s_quasiquote;
    Cell* s_unquote;
    Cell* s_unquote_splicing;
    Cell* s_feed_to;
    Cell* s_colon_hook;
    Cell* s_error_hook;
    Cell* s_sharp_hook;

    // Ports.
    Cell* inport;
    Cell* outport;
    Cell* save_inport;
    Cell* loadport;
    PortRecord load_stack[kLoadStackSize];
    int load_index;
    int32_t paren[kLoadStackSize];
    int32_t unmatched;
    char tok[kTokenSize];
    int32_t last_token;
    PortRecord* owned_ports;

    // Host.
    void* user;
    ForeignHooks hooks;
    FileOpenHook open_hook;
    void* open_user;
    FileRoot file_roots[kMaxFileRoots];
    int file_root_count;
};

// Cell helpers. RCAR and RCDR are the fields themselves; CAR and CDR read
// them only from cells whose payload is a pair of references, so that a
// malformed form never makes the evaluator follow a number as a pointer.
inline Cell*& RCAR(Cell* c) { return c->u.pair.car; }
inline Cell*& RCDR(Cell* c) { return c->u.pair.cdr; }
inline bool holds_references(const Cell* c) {
    return (c->flags & CELL_ATOM) == 0 && (c->flags & CELL_KIND_MASK) != KIND_CONTINUATION;
}
inline Cell* safe_car(const SchemeContext* ctx, Cell* c) {
    return holds_references(c) ? c->u.pair.car : ctx->NIL;
}
inline Cell* safe_cdr(const SchemeContext* ctx, Cell* c) {
    return holds_references(c) ? c->u.pair.cdr : ctx->NIL;
}
inline bool is_atom_flag(const Cell* c) { return (c->flags & CELL_ATOM) != 0; }
inline bool is_vector(const Cell* c) { return kind_of(c) == KIND_VECTOR; }
inline bool is_char(const Cell* c) { return kind_of(c) == KIND_CHARACTER; }
inline bool is_port(const Cell* c) { return kind_of(c) == KIND_PORT; }
inline bool is_closure(const Cell* c) { return kind_of(c) == KIND_CLOSURE; }
inline bool is_macro(const Cell* c) { return kind_of(c) == KIND_MACRO; }
inline bool is_promise(const Cell* c) { return kind_of(c) == KIND_PROMISE; }
inline bool is_integer_num(const Cell* c) { return is_number(c) && c->u.num.is_integer; }
inline int64_t ivalue(const Cell* c) { return c->u.num.v.i; }
inline PortRecord* port_of(const Cell* c) { return static_cast<PortRecord*>(c->u.ref.ptr); }
inline int64_t vector_length(const Cell* v) { return v->u.num.v.i; }

// Storage (storage.cpp).
int add_cell_segments(SchemeContext* ctx, int count);
Cell* take_cell(SchemeContext* ctx, Cell* a, Cell* b);
// take_cell's common case, the head of the free list, made in place.
inline Cell* take_free_cell(SchemeContext* ctx, Cell* a, Cell* b) {
    Cell* c = ctx->free_list;
    if (c == ctx->NIL) return take_cell(ctx, a, b);
    ctx->free_list = c->u.pair.cdr;
    --ctx->free_count;
    return c;
}
inline Cell* new_pair(SchemeContext* ctx, Cell* a, Cell* b, uint32_t flags) {
    Cell* c = take_free_cell(ctx, a, b);
    c->flags = flags;
    c->u.pair.car = a;
    c->u.pair.cdr = b;
    return c;
}
inline Cell* new_integer(SchemeContext* ctx, int64_t value) {
    Cell* c = take_free_cell(ctx, ctx->NIL, ctx->NIL);
    c->flags = CELL_ATOM | KIND_NUMBER;
    c->u.num.is_integer = 1;
    c->u.num.v.i = value;
    return c;
}
Cell* take_cell_run(SchemeContext* ctx, int64_t n);
Cell* make_fixed_pair(SchemeContext* ctx, Cell* a, Cell* b);
Cell* make_character(SchemeContext* ctx, int64_t code);
Cell* make_primitive(SchemeContext* ctx, int op);
Cell* make_counted_string(SchemeContext* ctx, const char* text, int64_t length);
Cell* make_filled_string(SchemeContext* ctx, int64_t length, int fill);
Cell* make_vector(SchemeContext* ctx, int64_t length);
void vector_fill(Cell* v, Cell* value);
Cell* vector_get(Cell* v, int64_t i);
void vector_put(Cell* v, int64_t i, Cell* value);
Cell* make_closure(SchemeContext* ctx, Cell* code, Cell* env);
Cell* make_continuation(SchemeContext* ctx, int64_t depth);
Cell* make_port_cell(SchemeContext* ctx, PortRecord* record);
Cell* find_symbol(SchemeContext* ctx, const char* name);
Cell* add_symbol(SchemeContext* ctx, const char* name);
Cell* list_symbols(SchemeContext* ctx);
uint32_t symbol_hash(const char* name, uint32_t size);
void push_env_frame(SchemeContext* ctx, Cell* parent);

// What a symbol's name string keeps for look-ups: the symbol's bucket in a
// table of kTableSize, and whether the symbol was ever bound in a frame
// other than a bucket frame (a call's, a let's, an object's); one that never
// was is looked up in the bucket frames alone.
constexpr uint32_t kLookupBucketMask = 0xffff;
constexpr uint32_t kLookupBoundInList = 0x80000000u;

inline uint32_t symbol_lookup(const Cell* symbol) { return symbol->u.pair.car->u.str.lookup; }
inline void note_list_binding(Cell* symbol) {
    if (is_symbol(symbol)) symbol->u.pair.car->u.str.lookup |= kLookupBoundInList;
}

// The binding of a symbol in a frame whose bindings are a bucket vector (the
// global frame), or NIL.
Cell* find_bucket_binding(SchemeContext* ctx, Cell* frame, Cell* symbol);

inline GlobalCacheEntry& global_cache_entry(SchemeContext* ctx, const Cell* symbol) {
    auto key = reinterpret_cast<uintptr_t>(symbol) / sizeof(Cell);
    return ctx->global_cache[key % kGlobalCacheSize];
}

// The binding of a symbol seen from a frame (innermost first), or NIL.
inline Cell* find_binding(SchemeContext* ctx, Cell* frame, Cell* symbol) {
    const bool in_lists = !is_symbol(symbol) || (symbol_lookup(symbol) & kLookupBoundInList) != 0;
    for (Cell* f = frame; f != ctx->NIL; f = RCDR(f)) {
        if (f == ctx->global) {
            const GlobalCacheEntry& entry = global_cache_entry(ctx, symbol);
            if (entry.symbol == symbol) return entry.binding;
        }
        Cell* list = RCAR(f);
        if (is_vector(list)) {
            Cell* b = find_bucket_binding(ctx, f, symbol);
            if (b != ctx->NIL) return b;
            continue;
        }
        if (!in_lists) continue;
        for (; list != ctx->NIL; list = RCDR(list)) {
            if (RCAR(RCAR(list)) == symbol) return RCAR(list);
        }
    }
    return ctx->NIL;
}
void env_bind(SchemeContext* ctx, Cell* frame, Cell* symbol, Cell* value);
Cell* make_gensym(SchemeContext* ctx);
void collect_garbage(SchemeContext* ctx, Cell* a, Cell* b);
// Marks a cell and what it holds, during a collection, before the sweep.
void mark_cell(SchemeContext* ctx, Cell* c);
bool release_storage(SchemeContext* ctx);
void push_root(SchemeContext* ctx, Cell** slot);
void pop_root(SchemeContext* ctx);
bool is_heap_cell(const SchemeContext* ctx, const Cell* c);

// Ports, reader and printer (ports.cpp).
int read_char(SchemeContext* ctx);
void unread_char(SchemeContext* ctx, int c);
void put_chars(SchemeContext* ctx, const char* text, int64_t count);
void emit_char(SchemeContext* ctx, int c);
int next_token(SchemeContext* ctx);
bool read_until(SchemeContext* ctx, const char* delimiters);
Cell* read_string_literal(SchemeContext* ctx);
Cell* parse_atom(SchemeContext* ctx, char* text);
Cell* parse_hash_constant(SchemeContext* ctx, const char* text);
// Writes an atom (anything but a pair or a vector) to the current output
// port, in display or write form.
void format_atom(SchemeContext* ctx, Cell* c, bool write_form);
int format_number(char* buf, size_t size, const Cell* c);
bool push_load_file(SchemeContext* ctx, const char* name);
void pop_load_file(SchemeContext* ctx);
PortRecord* new_port_record(SchemeContext* ctx);
Cell* make_file_port(SchemeContext* ctx, FILE* file, uint8_t direction, bool close_flag);
Cell* make_string_port(SchemeContext* ctx, char* start, char* end, uint8_t direction);
Cell* open_file_port(SchemeContext* ctx, const char* name, uint8_t direction);
void close_port(SchemeContext* ctx, Cell* port, uint8_t direction);
FILE* open_script_file(SchemeContext* ctx, const char* name, const char* mode);
bool interactive(const SchemeContext* ctx);
void release_ports(SchemeContext* ctx);
void sweep_ports(SchemeContext* ctx);

// Machine (machine.cpp).
enum Op : int32_t {
    OP_LOAD = 0,
    OP_TOP_LEVEL = 1,
    OP_TOP_EVAL = 2,
    OP_TOP_READ = 3,
    OP_GENSYM = 4,
    OP_TOP_PRINT = 5,
    OP_EVAL = 6,
    OP_EVAL_NOW = 7,
    OP_OPERATOR_DONE = 8,
    OP_NEXT_ARGUMENT = 9,
    OP_APPLY = 10,
    OP_APPLY_NOW = 11,
    OP_QUIT = 142,
    OP_VECTOR = 92,
    OP_PRINT = 174,
    OP_PRINT_REST = 175,
    OP_PRINT_VECTOR = 176,
    OP_READ_EXPR = 165,
    OP_ERROR = 135,
    OP_COUNT = 182,
};
void run_machine(SchemeContext* ctx, int op);
// Drops the compiled bodies whose code the collector found dead (called
// after marking, before the sweep).
void sweep_compiled(SchemeContext* ctx);
// A pair is about to be altered by a script: compiled code made from it is stale.
inline void note_pair_write(SchemeContext* ctx, const Cell* pair) {
    if (pair->flags & CELL_CODE) ctx->code_changed = true;
}
void signal_error(SchemeContext* ctx, const char* message, Cell* object);
void bind_primitives(SchemeContext* ctx);
const char* opcode_name(int op);

}  // namespace scheme
