// Creation, destruction and the entry points the host calls.
#include <cstdlib>
#include <cstring>
#include <new>

#include "scheme_internal.h"

namespace scheme {

namespace {

const char* const kSyntaxKeywords[] = {"lambda", "quote",       "define", "if",   "begin", "set!",
                                       "let",    "let*",        "letrec", "cond", "delay", "and",
                                       "or",     "cons-stream", "macro",  "case"};

// The special cells live in the context record, not in a cell segment. Their mark bit is set from
// the start, so marking has nothing to do on them, and car and cdr lead back to the cell itself,
// so that following them from NIL stays at NIL.
void init_special(Cell* c) {
    c->flags = CELL_ATOM | CELL_MARK;
    c->u.pair.car = c;
    c->u.pair.cdr = c;
}

// Fills a zeroed record in a fixed order: special cells, registers, cell segments, symbol table,
// global frame, then names. On false the caller still has to release what was allocated.
bool interp_init(SchemeContext* ctx, SchemeAlloc alloc, SchemeRelease release) {
    ctx->alloc = alloc;
    ctx->release = release;
    ctx->last_segment = -1;
    ctx->steps_left = -1;
    ctx->NIL = &ctx->nil_cell;
    ctx->T = &ctx->true_cell;
    ctx->F = &ctx->false_cell;
    ctx->EOF_OBJ = &ctx->eof_cell;
    ctx->SINK = &ctx->sink_cell;
    init_special(ctx->NIL);
    init_special(ctx->T);
    init_special(ctx->F);
    init_special(ctx->EOF_OBJ);
    init_special(ctx->SINK);
    Cell* NIL = ctx->NIL;
    ctx->free_list = NIL;
    ctx->symbols = NIL;
    ctx->global = NIL;
    // The registers must hold real cells before the first allocation, because a collection starts
    // from them and the zeroed record has null pointers there.
    ctx->args = ctx->env = ctx->code = ctx->value = NIL;
    ctx->inport = ctx->outport = ctx->save_inport = ctx->loadport = NIL;
    ctx->eval_env = NIL;
    if (add_cell_segments(ctx, 3) < 3) {
        ctx->no_memory = true;
        return false;
    }
    // The table has to exist before the first symbol is interned.
    ctx->symbols = make_vector(ctx, kTableSize);
    // The first frame has no enclosing one and becomes the global environment.
    push_env_frame(ctx, NIL);
    ctx->global = ctx->env;
    // Bound to true, so that an else clause passes as a test that holds.
    env_bind(ctx, ctx->global, intern_symbol(ctx, "else"), ctx->T);
    for (const char* k : kSyntaxKeywords) add_symbol(ctx, k)->flags |= CELL_SYNTAX;
    bind_primitives(ctx);
    // Interned symbols are unique, so these can be compared by pointer later. For lambda and quote
    // the lookups find the symbols flagged as syntax above.
    ctx->s_lambda = intern_symbol(ctx, "lambda");
    ctx->s_quote = intern_symbol(ctx, "quote");
    ctx->s_quasiquote = intern_symbol(ctx, "quasiquote");
    ctx->s_unquote = intern_symbol(ctx, "unquote");
    ctx->s_unquote_splicing = intern_symbol(ctx, "unquote-splicing");
    ctx->s_feed_to = intern_symbol(ctx, "=>");
    ctx->s_colon_hook = intern_symbol(ctx, "*colon-hook*");
    ctx->s_error_hook = intern_symbol(ctx, "*error-hook*");
    ctx->s_sharp_hook = intern_symbol(ctx, "*sharp-hook*");
    // One test at the end covers the allocations since the segments were added.
    return !ctx->no_memory;
}

// Strips the port bits from the cell. A script may have kept it, while the load stack record it
// points to is used again by the next load.
void make_inert(SchemeContext* ctx, Cell* port) {
    if (port != ctx->NIL && is_port(port)) port->flags = CELL_ATOM;
}

// Entry 0 of the load stack becomes the given record; the load port and the
// input port a new cell over it.
void start_load(SchemeContext* ctx, const PortRecord& record) {
    // A run that ended in an error may have left frames and an inner environment behind; each load
    // starts from the bottom of the stack and the global frame.
    ctx->depth = 0;
    ctx->env = ctx->global;
    ctx->load_stack[0] = record;
    ctx->load_index = 0;
    ctx->paren[0] = 0;
    ctx->unmatched = 0;
    // Has to come before the new cell is made: the old one points to entry 0 too, which already
    // holds the new record.
    make_inert(ctx, ctx->loadport);
    ctx->loadport = ctx->NIL;
    Cell* port = make_port_cell(ctx, &ctx->load_stack[0]);
    ctx->loadport = port;
    ctx->inport = port;
    ctx->ret = 0;
    // Callers that want to go on after an error must set this after start_load, as load_file and
    // load_stream do.
    ctx->resume = 0;
}

void finish_load(SchemeContext* ctx) {
    // Files still open from nested loads (an error ended the run inside one).
    while (ctx->load_index > 0) {
        PortRecord& e = ctx->load_stack[ctx->load_index];
        if (e.file) std::fclose(e.file);
        e = PortRecord{};
        --ctx->load_index;
    }
    // These comparisons need the old loadport, so they come before it is cleared. A port the
    // script chose for itself is kept.
    if (ctx->inport == ctx->loadport) ctx->inport = ctx->NIL;
    if (ctx->save_inport == ctx->loadport) ctx->save_inport = ctx->NIL;
    make_inert(ctx, ctx->loadport);
    ctx->loadport = ctx->NIL;
    // Text that ends inside an open parenthesis gives code 1, unless the run already set a code of
    // its own.
    if (ctx->ret == 0 && ctx->unmatched != 0) ctx->ret = 1;
}

int run_entry(SchemeContext* ctx, int op) {
    run_machine(ctx, op);
    finish_load(ctx);
    return ctx->ret;
}

void start_call(SchemeContext* ctx) {
    // An empty text as the load source, so that "load" inside the call works.
    static char empty[1] = {0};
    PortRecord r{};
    r.kind = PORT_STRING | PORT_INPUT;
    r.start = r.cursor = r.end = empty;
    start_load(ctx, r);
}

SchemeContext* create_with(SchemeAlloc alloc, SchemeRelease release) {
    void* block = alloc(sizeof(SchemeContext));
    if (!block) return nullptr;
    // The zeroes matter: fields that interp_init does not set, such as frames and root_count,
    // start out null or 0.
    std::memset(block, 0, sizeof(SchemeContext));
    auto* ctx = static_cast<SchemeContext*>(block);
    // Tells interp_destroy that the record itself came from the allocator and must be given back
    // as well.
    ctx->owns_record = true;
    if (!interp_init(ctx, alloc, release)) {
        // The storage goes first, since the pointers to it are kept in the block released next.
        release_storage(ctx);
        release(block);
        return nullptr;
    }
    return ctx;
}

void* default_alloc(size_t size) { return std::malloc(size); }
void default_release(void* p) { std::free(p); }

}  // namespace

SchemeContext* interp_create() { return create_with(default_alloc, default_release); }

SchemeContext* interp_create_custom(SchemeAlloc alloc, SchemeRelease release) {
    return create_with(alloc, release);
}

// Empties the interpreter by clearing the roots, collecting once so that no cell is kept, and only
// then releasing ports and storage. A null context is ignored.
void interp_destroy(SchemeContext* ctx) {
    if (!ctx) return;
    Cell* NIL = ctx->NIL;
    ctx->symbols = NIL;
    ctx->global = NIL;
    // The stack goes before the collection, with depth set to 0, so that saved frames keep nothing
    // alive.
    if (ctx->frames) ctx->release(ctx->frames);
    ctx->frames = nullptr;
    ctx->depth = ctx->capacity = 0;
    ctx->env = ctx->code = ctx->args = ctx->value = NIL;
    // The cells are made inert while the registers still lead to them.
    make_inert(ctx, ctx->inport);
    make_inert(ctx, ctx->save_inport);
    make_inert(ctx, ctx->loadport);
    ctx->inport = ctx->save_inport = ctx->loadport = ctx->outport = NIL;
    ctx->eval_env = NIL;
    ctx->root_count = 0;
    ctx->gc_verbose = false;
    ctx->no_memory = false;
    ctx->code_changed = false;  // every compiled body goes with its code now
    collect_garbage(ctx, NIL, NIL);
    release_ports(ctx);
    release_storage(ctx);
    SchemeRelease release = ctx->release;
    if (ctx->owns_record) release(ctx);
}

// The port reads straight from the caller's text, which must be non-null and stay in place until
// the call returns. The const_cast is there because the record's pointers are not const.
int load_string(SchemeContext* ctx, const char* text) {
    PortRecord r{};
    r.kind = PORT_STRING | PORT_INPUT;
    r.start = r.cursor = const_cast<char*>(text);
    r.end = const_cast<char*>(text) + std::strlen(text);
    start_load(ctx, r);
    return run_entry(ctx, OP_TOP_LEVEL);
}

int load_file(SchemeContext* ctx, FILE* file) {
    PortRecord r{};
    r.kind = PORT_FILE | PORT_INPUT;
    r.file = file;
    start_load(ctx, r);
    // Input typed at stdin goes on after an error; an error in any other file ends the load.
    ctx->resume = file == stdin ? 1 : 0;
    return run_entry(ctx, OP_TOP_LEVEL);
}

int load_stream(SchemeContext* ctx, SchemeObj* stream) {
    PortRecord r{};
    r.kind = PORT_STREAM | PORT_INPUT;
    r.stream = stream;
    r.pushed = -1;
    start_load(ctx, r);
    // An error reports itself and the load goes on with the next form.
    ctx->resume = 1;
    return run_entry(ctx, OP_TOP_LEVEL);
}

int call_procedure(SchemeContext* ctx, SchemeCell* procedure, SchemeCell* args) {
    // start_call allocates a port cell and may so trigger a collection; held in the registers, the
    // procedure and its arguments survive it. They are stored again afterwards for OP_APPLY to
    // start from.
    ctx->args = args;
    ctx->code = procedure;
    start_call(ctx);
    ctx->args = args;
    ctx->code = procedure;
    return run_entry(ctx, OP_APPLY);
}

int call_named(SchemeContext* ctx, const char* name) {
    // Comes first because it makes the global frame the environment in which the name is looked
    // up.
    start_call(ctx);
    Cell* sym = intern_symbol(ctx, name);
    // A list of the symbol alone is a call without arguments: the name "init" is evaluated as
    // (init).
    ctx->code = make_pair(ctx, sym, ctx->NIL);
    ctx->args = ctx->NIL;
    return run_entry(ctx, OP_EVAL);
}

int return_code(const SchemeContext* ctx) { return ctx->ret; }
// The cell comes from the value register, which the next run may overwrite, so fetch it before
// starting another.
SchemeCell* result_value(const SchemeContext* ctx) { return ctx->value; }

// When no port can be made the current one stays. The port does not last into a later load or
// call, since start_load puts its own in inport.
void set_input_file(SchemeContext* ctx, FILE* file) {
    Cell* p = make_file_port(ctx, file, PORT_INPUT, false);
    if (p != ctx->NIL) ctx->inport = p;
}

void set_input_string(SchemeContext* ctx, char* start, char* end) {
    Cell* p = make_string_port(ctx, start, end, PORT_INPUT);
    if (p != ctx->NIL) ctx->inport = p;
}

void set_input_stream(SchemeContext* ctx, SchemeObj* stream) {
    Cell* p = make_stream_port(ctx, stream, PORT_INPUT);
    if (p != ctx->NIL) ctx->inport = p;
}

// Unlike the input port, this one stays in place across loads and calls, as start_load and
// finish_load do not touch outport.
void set_output_file(SchemeContext* ctx, FILE* file) {
    Cell* p = make_file_port(ctx, file, PORT_OUTPUT, false);
    if (p != ctx->NIL) ctx->outport = p;
}

void set_output_string(SchemeContext* ctx, char* start, char* end) {
    Cell* p = make_string_port(ctx, start, end, PORT_OUTPUT);
    if (p != ctx->NIL) ctx->outport = p;
}

void set_output_stream(SchemeContext* ctx, SchemeObj* stream) {
    Cell* p = make_stream_port(ctx, stream, PORT_OUTPUT);
    if (p != ctx->NIL) ctx->outport = p;
}

void set_user_data(SchemeContext* ctx, void* data) { ctx->user = data; }
void* user_data(const SchemeContext* ctx) { return ctx->user; }
void set_foreign_hooks(SchemeContext* ctx, const ForeignHooks& hooks) { ctx->hooks = hooks; }

SchemeCell* nil(const SchemeContext* ctx) { return ctx->NIL; }
SchemeCell* true_cell(const SchemeContext* ctx) { return ctx->T; }
SchemeCell* false_cell(const SchemeContext* ctx) { return ctx->F; }
SchemeCell* eof_cell(const SchemeContext* ctx) { return ctx->EOF_OBJ; }
SchemeCell* global_frame(const SchemeContext* ctx) { return ctx->global; }
SchemeCell* env_register(const SchemeContext* ctx) { return ctx->env; }
SchemeCell* eval_environment(const SchemeContext* ctx) { return ctx->eval_env; }

}  // namespace scheme
