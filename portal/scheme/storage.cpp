// Cells, segments, the free list, symbols, environment frames and the
// mark-and-sweep collector.
#include <cinttypes>
#include <climits>
#include <cstring>

#include "scheme_internal.h"
#include "base/align.h"

namespace scheme {

namespace {

constexpr uint32_t kFixedPairFlags = KIND_PAIR | CELL_IMMUTABLE;

int storage_ascii_lower(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Ignores ASCII case. The loop ends at the first NUL in either name, so the last comparison
// settles the length: "car" against "cart" leaves NUL against 't' and is false.
bool names_equal(const char* a, const char* b) {
    while (*a && *b) {
        if (storage_ascii_lower(static_cast<unsigned char>(*a)) !=
            storage_ascii_lower(static_cast<unsigned char>(*b)))
            return false;
        ++a;
        ++b;
    }
    return *a == *b;
}

}  // namespace

// Registers the address of a local pointer, not its value, so a collection marks whatever the
// local holds by then. The count rises even when the array is full, which keeps each pop matched
// to its push; collect_garbage clamps it before reading the slots.
void push_root(SchemeContext* ctx, Cell** slot) {
    if (ctx->root_count < kMaxRoots) ctx->roots[ctx->root_count] = slot;
    ++ctx->root_count;
}

void pop_root(SchemeContext* ctx) { --ctx->root_count; }

// Ties one push to one pop by scope. pop_root drops the newest entry, whichever it is, so roots
// have to go in the reverse order of their registration.
SchemeRoot::SchemeRoot(SchemeContext* ctx, SchemeCell** slot) : ctx_(ctx) { push_root(ctx, slot); }
SchemeRoot::~SchemeRoot() { pop_root(ctx_); }

bool is_heap_cell(const SchemeContext* ctx, const Cell* c) {
    for (int i = 0; i <= ctx->last_segment; ++i) {
        const Cell* s = ctx->segments[i];
        if (c >= s && c < s + kSegmentCells) return true;
    }
    return false;
}

// Returns how many segments were added, which is fewer than count when the segment table is full
// or alloc fails. Both the table and the free list stay in ascending address order, which find_run
// depends on.
int add_cell_segments(SchemeContext* ctx, int count) {
    int added = 0;
    for (; added < count; ++added) {
        if (ctx->last_segment + 1 >= kMaxSegments) break;
        // The 32 spare bytes cover the alignment shift and leave a gap after the last cell, so
        // cells of two segments are never neighbours and a run cannot cross between them.
        void* raw = ctx->alloc(kSegmentCells * sizeof(Cell) + 32);
        if (!raw) break;
        int index = ++ctx->last_segment;
        ctx->raw_blocks[index] = raw;
        uintptr_t addr = AlignUp(reinterpret_cast<uintptr_t>(raw), 32);
        Cell* first = reinterpret_cast<Cell*>(addr);
        int pos = index;
        while (pos > 0 && ctx->segments[pos - 1] > first) {
            ctx->segments[pos] = ctx->segments[pos - 1];
            --pos;
        }
        ctx->segments[pos] = first;
        ctx->free_count += kSegmentCells;
        Cell* last = first + kSegmentCells - 1;
        for (Cell* c = first; c <= last; ++c) {
            c->flags = 0;
            RCAR(c) = ctx->NIL;
            RCDR(c) = c + 1;
        }
        // Until one of these branches relinks it, the last cell's cdr points past the segment.
        if (ctx->free_list == ctx->NIL || last < ctx->free_list) {
            RCDR(last) = ctx->free_list;
            ctx->free_list = first;
        } else {
            Cell* p = ctx->free_list;
            while (RCDR(p) != ctx->NIL && RCDR(p) < first) p = RCDR(p);
            RCDR(last) = RCDR(p);
            RCDR(p) = first;
        }
    }
    return added;
}

// Takes the head of the free list. If this collects, a and b are marked too, so a caller can pass
// the two values it is about to store without rooting them. The new cell has flags 0, which the
// sweep takes for free, so its flags must be set before the next allocation.
Cell* take_cell(SchemeContext* ctx, Cell* a, Cell* b) {
    if (ctx->free_list == ctx->NIL) {
        if (ctx->no_memory) return ctx->SINK;
        collect_garbage(ctx, a, b);
        // A collection that recovers little would soon be followed by another, so the heap grows
        // as well: with last_segment at 4, fewer than 32 free cells add a segment. Failing to grow
        // matters only if the list is empty.
        if (ctx->free_count < 8 * ctx->last_segment || ctx->free_list == ctx->NIL) {
            if (add_cell_segments(ctx, 1) == 0 && ctx->free_list == ctx->NIL) {
                ctx->no_memory = true;
                return ctx->SINK;
            }
        }
    }
    Cell* c = ctx->free_list;
    ctx->free_list = RCDR(c);
    --ctx->free_count;
    return c;
}

namespace {

// Finds n cells adjacent in memory by following the free list. For n = 3 and free cells 10, 11,
// 20, 21, 22, the run at 10 stops at two, link moves to the cdr of 11, and 20 to 22 are cut out by
// storing the successor of 22 there.
Cell* find_run(SchemeContext* ctx, int64_t n) {
    Cell** link = &ctx->free_list;
    while (*link != ctx->NIL) {
        Cell* first = *link;
        int64_t count = 1;
        Cell* last = first;
        while (count < n && RCDR(last) == last + 1) {
            last = RCDR(last);
            ++count;
        }
        if (count >= n) {
            *link = RCDR(last);
            ctx->free_count -= n;
            return first;
        }
        link = &RCDR(last);
    }
    return nullptr;
}

}  // namespace

// Tries the present free list, then a collection, then one new segment. The collection gets no
// extra roots, so the caller has to root what it still needs. Unlike take_cell, this gives SINK at
// once when no_memory is set, even if free cells remain.
Cell* take_cell_run(SchemeContext* ctx, int64_t n) {
    if (ctx->no_memory) return ctx->SINK;
    if (Cell* c = find_run(ctx, n)) return c;
    collect_garbage(ctx, ctx->NIL, ctx->NIL);
    if (Cell* c = find_run(ctx, n)) return c;
    if (add_cell_segments(ctx, 1) == 1) {
        if (Cell* c = find_run(ctx, n)) return c;
    }
    ctx->no_memory = true;
    return ctx->SINK;
}

SchemeCell* make_pair(SchemeContext* ctx, Cell* a, Cell* b) {
    Cell* c = take_cell(ctx, a, b);
    c->flags = KIND_PAIR;
    RCAR(c) = a;
    RCDR(c) = b;
    return c;
}

Cell* make_fixed_pair(SchemeContext* ctx, Cell* a, Cell* b) {
    Cell* c = make_pair(ctx, a, b);
    c->flags = kFixedPairFlags;
    return c;
}

namespace {

Cell* make_number_form(SchemeContext* ctx, uint32_t flags, bool is_int, int64_t i) {
    Cell* c = take_cell(ctx, ctx->NIL, ctx->NIL);
    c->flags = flags;
    c->u.num.is_integer = is_int ? 1 : 0;
    c->u.num.v.i = i;
    return c;
}

}  // namespace

SchemeCell* make_integer(SchemeContext* ctx, int64_t value) {
    return make_number_form(ctx, CELL_ATOM | KIND_NUMBER, true, value);
}

SchemeCell* make_real(SchemeContext* ctx, double value) {
    Cell* c = take_cell(ctx, ctx->NIL, ctx->NIL);
    c->flags = CELL_ATOM | KIND_NUMBER;
    c->u.num.is_integer = 0;
    c->u.num.v.r = value;
    return c;
}

Cell* make_character(SchemeContext* ctx, int64_t code) {
    return make_number_form(ctx, CELL_ATOM | KIND_CHARACTER, true, code);
}

Cell* make_primitive(SchemeContext* ctx, int op) {
    return make_number_form(ctx, CELL_ATOM | KIND_PRIMITIVE, true, op);
}

// The longest string: the console's whole main memory. A longer (or negative)
// length can never be allocated there, so it runs out of memory at once.
constexpr int64_t kMaxStringLength = int64_t(32) << 20;

// Copies length bytes, or writes spaces when text is null, and appends a NUL: length 3 allocates 4
// bytes. Embedded NULs are kept, since length alone decides how much is copied.
Cell* make_counted_string(SchemeContext* ctx, const char* text, int64_t length) {
    Cell* c = take_cell(ctx, ctx->NIL, ctx->NIL);
    if (c == ctx->SINK) return c;
    char* chars = length >= 0 && length <= kMaxStringLength
                      ? static_cast<char*>(ctx->alloc(static_cast<size_t>(length) + 1))
                      : nullptr;
    c->flags = CELL_ATOM | KIND_STRING;
    if (!chars) {
        // Out of memory: an empty string over the token buffer, never released.
        ctx->no_memory = true;
        ctx->tok[0] = 0;
        c->flags = CELL_ATOM | CELL_IMMUTABLE | KIND_STRING;
        // Strings in this state share tok, so release_cell and make_filled_string compare against
        // it before they touch the buffer.
        c->u.str.chars = ctx->tok;
        c->u.str.length = 0;
        return c;
    }
    if (text) {
        std::memcpy(chars, text, static_cast<size_t>(length));
    } else {
        std::memset(chars, ' ', static_cast<size_t>(length));
    }
    chars[length] = 0;
    c->u.str.chars = chars;
    c->u.str.length = static_cast<int32_t>(length);
    return c;
}

SchemeCell* make_string(SchemeContext* ctx, const char* text) {
    return make_counted_string(ctx, text, static_cast<int64_t>(std::strlen(text)));
}

Cell* make_filled_string(SchemeContext* ctx, int64_t length, int fill) {
    Cell* c = make_counted_string(ctx, nullptr, length);
    if (c != ctx->SINK && c->u.str.chars != ctx->tok)
        std::memset(c->u.str.chars, fill, static_cast<size_t>(length));
    return c;
}

// Lays the vector out as a header cell followed by cells that hold two elements each. Length 5
// takes 1 + 3 cells, and the spare cdr of the last one stays NIL.
Cell* make_vector(SchemeContext* ctx, int64_t length) {
    // A vector's cells are one run inside one segment: a longer one can never
    // be had (and its size must not overflow on the way).
    if (length < 0 || length > 2 * (int64_t{kSegmentCells} - 1)) {
        ctx->no_memory = true;
        return ctx->SINK;
    }
    Cell* v = take_cell_run(ctx, 1 + (length + 1) / 2);
    if (v == ctx->SINK) return v;
    v->flags = CELL_ATOM | KIND_VECTOR;
    v->u.num.is_integer = 1;
    v->u.num.v.i = length;
    for (int64_t i = 0; i < (length + 1) / 2; ++i) {
        Cell* e = v + 1 + i;
        // Element cells need non-zero flags and valid links of their own: the sweep takes flags 0
        // for a free cell, and the marker follows both halves.
        e->flags = kFixedPairFlags;
        RCAR(e) = ctx->NIL;
        RCDR(e) = ctx->NIL;
    }
    return v;
}

void vector_fill(Cell* v, Cell* value) {
    int64_t n = vector_length(v);
    for (int64_t i = 0; i < n; ++i) vector_put(v, i, value);
}

// Element 5 is in cell v + 1 + 2, in the cdr because 5 is odd. The caller keeps i within the
// length.
Cell* vector_get(Cell* v, int64_t i) {
    Cell* e = v + 1 + i / 2;
    return (i % 2 == 0) ? RCAR(e) : RCDR(e);
}

void vector_put(Cell* v, int64_t i, Cell* value) {
    Cell* e = v + 1 + i / 2;
    if (i % 2 == 0) {
        RCAR(e) = value;
    } else {
        RCDR(e) = value;
    }
}

Cell* make_closure(SchemeContext* ctx, Cell* code, Cell* env) {
    Cell* c = take_cell(ctx, code, env);
    c->flags = KIND_CLOSURE;
    RCAR(c) = code;
    RCDR(c) = env;
    return c;
}

// Carries no CELL_ATOM although its payload is a number, so mark has to test for this kind before
// it follows car and cdr.
Cell* make_continuation(SchemeContext* ctx, int64_t depth) {
    return make_number_form(ctx, KIND_CONTINUATION, true, depth);
}

namespace {

Cell* make_pointer_cell(SchemeContext* ctx, uint32_t flags, void* ptr) {
    Cell* c = take_cell(ctx, ctx->NIL, ctx->NIL);
    c->flags = flags;
    c->u.ref.ptr = ptr;
    c->u.ref.word = 0;
    return c;
}

}  // namespace

Cell* make_port_cell(SchemeContext* ctx, PortRecord* record) {
    return make_pointer_cell(ctx, CELL_ATOM | KIND_PORT, record);
}

SchemeCell* make_foreign_function_cell(SchemeContext* ctx, SchemeMethod* method) {
    return make_pointer_cell(ctx, CELL_ATOM | KIND_FOREIGN_FUNCTION, method);
}

SchemeCell* make_fgnobj_cell(SchemeContext* ctx, SchemeObj* object) {
    return make_pointer_cell(ctx, CELL_ATOM | KIND_FOREIGN_OBJECT, object);
}

namespace {

// Rotates left by 5 and XORs in each byte, sign-extended, so a byte of 0x80 or above also flips
// the upper 24 bits. "ab" gives 0x61, then 0xC20 ^ 0x62 = 0xC42.
uint32_t full_symbol_hash(const char* name) {
    uint32_t h = 0;
    for (const char* p = name; *p; ++p) {
        int32_t byte = static_cast<signed char>(*p);
        h = ((h << 5) | (h >> 27)) ^ static_cast<uint32_t>(byte);
    }
    return h;
}

}  // namespace

uint32_t symbol_hash(const char* name, uint32_t size) { return full_symbol_hash(name) % size; }

Cell* find_symbol(SchemeContext* ctx, const char* name) {
    uint32_t bucket = symbol_hash(name, static_cast<uint32_t>(vector_length(ctx->symbols)));
    for (Cell* p = vector_get(ctx->symbols, bucket); p != ctx->NIL; p = RCDR(p)) {
        if (names_equal(symbol_name(RCAR(p)), name)) return RCAR(p);
    }
    return ctx->NIL;
}

// Does not look for an existing entry, so callers search first. A symbol is a pair of name and NIL
// under another kind, linked in at the head of its bucket.
Cell* add_symbol(SchemeContext* ctx, const char* name) {
    Cell* str = make_string(ctx, name);
    str->flags |= CELL_IMMUTABLE;
    // Keeps the bucket for a table of kTableSize, which lets bucket_of skip the hashing.
    str->u.str.lookup = full_symbol_hash(name) % uint32_t{kTableSize};
    // Neither the string nor the symbol can be reached from the symbol table until vector_put
    // below, so both stay rooted through the allocations.
    push_root(ctx, &str);
    Cell* sym = make_pair(ctx, str, ctx->NIL);
    sym->flags = KIND_SYMBOL;
    push_root(ctx, &sym);
    uint32_t bucket = symbol_hash(name, static_cast<uint32_t>(vector_length(ctx->symbols)));
    Cell* node = make_fixed_pair(ctx, sym, vector_get(ctx->symbols, bucket));
    vector_put(ctx->symbols, bucket, node);
    pop_root(ctx);
    pop_root(ctx);
    return sym;
}

// Handing out the existing symbol lets environment lookups compare symbols by address.
SchemeCell* intern_symbol(SchemeContext* ctx, const char* name) {
    Cell* s = find_symbol(ctx, name);
    return s != ctx->NIL ? s : add_symbol(ctx, name);
}

Cell* list_symbols(SchemeContext* ctx) {
    Cell* result = ctx->NIL;
    push_root(ctx, &result);
    int64_t n = vector_length(ctx->symbols);
    for (int64_t i = 0; i < n; ++i) {
        for (Cell* p = vector_get(ctx->symbols, i); p != ctx->NIL; p = RCDR(p)) {
            result = make_pair(ctx, p, result);
        }
    }
    pop_root(ctx);
    return result;
}

SchemeCell* make_env_frame(SchemeContext* ctx, Cell* parent) {
    Cell* f = make_fixed_pair(ctx, ctx->NIL, parent);
    f->flags = KIND_ENVIRONMENT;
    return f;
}

// A frame without a parent gets a bucket vector, others a list. parent needs no root: the vector
// is made only when parent is NIL, and make_fixed_pair passes it on to be marked. ctx->env changes
// last, so the old environment stays a root until the new frame exists.
void push_env_frame(SchemeContext* ctx, Cell* parent) {
    Cell* bindings = ctx->NIL;
    if (parent == ctx->NIL) bindings = make_vector(ctx, kTableSize);
    push_root(ctx, &bindings);
    Cell* f = make_fixed_pair(ctx, bindings, parent);
    f->flags = KIND_ENVIRONMENT;
    pop_root(ctx);
    ctx->env = f;
}

namespace {

// Bucket of a symbol in a global bucket vector; anything else that reaches
// here as a name (a malformed form) goes to bucket 0.
uint32_t bucket_of(Cell* symbol, Cell* vec) {
    if (!is_symbol(symbol)) return 0;
    // A symbol's name keeps its bucket in the usual size of table.
    auto size = static_cast<uint32_t>(vector_length(vec));
    if (size == kTableSize) return symbol_lookup(symbol) & kLookupBucketMask;
    return symbol_hash(symbol_name(symbol), size);
}

}  // namespace

// Puts the new binding in front of any older one for the symbol, hiding it. frame is rooted
// because it is not among the values handed to the allocator, as symbol, value and then binding
// are.
void env_bind(SchemeContext* ctx, Cell* frame, Cell* symbol, Cell* value) {
    push_root(ctx, &frame);
    Cell* binding = make_fixed_pair(ctx, symbol, value);
    if (is_vector(RCAR(frame))) {
        GlobalCacheEntry& entry = global_cache_entry(ctx, symbol);
        // A cached older binding would otherwise hide the new one from find_bucket_binding.
        if (entry.symbol == symbol) entry.symbol = nullptr;
        ++ctx->global_epoch;
        Cell* vec = RCAR(frame);
        uint32_t bucket = bucket_of(symbol, vec);
        Cell* node = make_fixed_pair(ctx, binding, vector_get(vec, bucket));
        vector_put(vec, bucket, node);
    } else {
        note_list_binding(symbol);
        frame->flags &= ~FRAME_SLOTS;
        Cell* node = make_fixed_pair(ctx, binding, RCAR(frame));
        RCAR(frame) = node;
    }
    pop_root(ctx);
}

namespace {

Cell* search_buckets(SchemeContext* ctx, Cell* frame, Cell* symbol) {
    Cell* vec = RCAR(frame);
    for (Cell* list = vector_get(vec, bucket_of(symbol, vec)); list != ctx->NIL; list = RCDR(list)) {
        if (RCAR(RCAR(list)) == symbol) return RCAR(list);
    }
    return ctx->NIL;
}

}  // namespace

// Only the global frame uses the cache. A failed search stores nothing, so a later definition is
// still found, and env_define changes the value inside the binding cell, so a cached entry stays
// right.
Cell* find_bucket_binding(SchemeContext* ctx, Cell* frame, Cell* symbol) {
    if (frame != ctx->global) return search_buckets(ctx, frame, symbol);
    GlobalCacheEntry& entry = global_cache_entry(ctx, symbol);
    if (entry.symbol == symbol) return entry.binding;
    Cell* b = search_buckets(ctx, frame, symbol);
    if (b != ctx->NIL) entry = GlobalCacheEntry{symbol, b};
    return b;
}

SchemeCell* env_find_binding(SchemeContext* ctx, Cell* frame, Cell* symbol, bool all_frames) {
    if (all_frames) return find_binding(ctx, frame, symbol);
    for (Cell* f = frame; f != ctx->NIL; f = RCDR(f)) {
        Cell* list = RCAR(f);
        if (is_vector(list)) {
            list = vector_get(list, bucket_of(symbol, list));
        }
        for (; list != ctx->NIL; list = RCDR(list)) {
            if (RCAR(RCAR(list)) == symbol) return RCAR(list);
        }
        if (!all_frames) break;
    }
    return ctx->NIL;
}

// Looks only in frame itself: a name bound further out gets a new binding here, and its outer
// value is left alone.
void env_define(SchemeContext* ctx, Cell* frame, Cell* symbol, Cell* value) {
    Cell* b = env_find_binding(ctx, frame, symbol, false);
    if (b != ctx->NIL) {
        RCDR(b) = value;
    } else {
        env_bind(ctx, frame, symbol, value);
    }
}

// Counts past names already interned: if "gensym-7" exists, it tries "gensym-8". The counter stays
// put on success, since the next call finds that name taken and moves on. At INT64_MAX it gives
// NIL rather than overflow.
Cell* make_gensym(SchemeContext* ctx) {
    char name[40];
    while (ctx->gensym_counter < INT64_MAX) {
        std::snprintf(name, sizeof name, "gensym-%" PRId64, ctx->gensym_counter);
        if (find_symbol(ctx, name) == ctx->NIL) return add_symbol(ctx, name);
        ++ctx->gensym_counter;
    }
    return ctx->NIL;
}

// ---- collector ----

namespace {

void mark(SchemeContext* ctx, Cell* p);

// Marks the element cells as pairs, so length 5 marks 3 cells. The vector is marked beforehand,
// which ends the recursion when it contains itself.
void mark_vector_elements(SchemeContext* ctx, Cell* v) {
    int64_t cells = (vector_length(v) + 1) / 2;
    for (int64_t i = 0; i < cells; ++i) mark(ctx, v + 1 + i);
}

bool traversable(const Cell* q) { return q != nullptr && (q->flags & CELL_MARK) == 0; }

// Pointer-reversal marking: car and cdr chains use no native stack; only
// vectors nested in vectors recurse.
void mark(SchemeContext* ctx, Cell* p) {
    // t is the parent of p, and the parent's borrowed car or cdr points to the grandparent. The
    // links are out of shape until the walk is back at its start and t is null.
    Cell* t = nullptr;
    Cell* q;
visit:
    p->flags |= CELL_MARK;
    if (is_vector(p)) mark_vector_elements(ctx, p);
    if (is_port(p)) {
        PortRecord* record = port_of(p);
        // The owner hangs from the record, not from car or cdr, so it takes a nested call to mark.
        if (record && record->owner && traversable(record->owner)) mark(ctx, record->owner);
    }
    if (is_atom_flag(p) || kind_of(p) == KIND_CONTINUATION) goto back;
    q = RCAR(p);
    if (traversable(q)) {
        // On a non-atom, CELL_ATOM says that the car is the reversed link. On the way back, a set
        // flag restores the car and goes on to the cdr; a clear one restores the cdr and climbs. A
        // pair with unmarked A and B is left through its car to A, re-entered, left through its
        // cdr to B, and re-entered again.
        p->flags |= CELL_ATOM;
        RCAR(p) = t;
        t = p;
        p = q;
        goto visit;
    }
cdr_part:
    q = RCDR(p);
    if (traversable(q)) {
        RCDR(p) = t;
        t = p;
        p = q;
        goto visit;
    }
back:
    if (t == nullptr) return;
    q = t;
    if (is_atom_flag(q)) {
        q->flags &= ~CELL_ATOM;
        t = RCAR(q);
        RCAR(q) = p;
        p = q;
        goto cdr_part;
    }
    t = RCDR(q);
    RCDR(q) = p;
    p = q;
    goto back;
}

void mark_root(SchemeContext* ctx, Cell* c) {
    if (c) mark(ctx, c);
}

void release_cell(SchemeContext* ctx, Cell* c) {
    switch (kind_of(c)) {
    case KIND_STRING:
        if (c->u.str.chars != ctx->tok) ctx->release(c->u.str.chars);
        break;
    case KIND_FOREIGN_OBJECT:
        if (ctx->hooks.release) ctx->hooks.release(foreign_object(c));
        break;
    default: break;
    }
}

}  // namespace

void mark_cell(SchemeContext* ctx, Cell* c) {
    if ((c->flags & CELL_MARK) == 0) mark(ctx, c);
}

// Marks from the context's registers, the saved frames, a and b, quick_values and the registered
// slots, then sweeps the segments. A new cell held just in a C++ local is recycled, so a local
// that must survive needs push_root or a place as a or b.
void collect_garbage(SchemeContext* ctx, Cell* a, Cell* b) {
    if (ctx->gc_verbose) put_text(ctx, "gc...");
    mark_root(ctx, ctx->symbols);
    mark_root(ctx, ctx->global);
    mark_root(ctx, ctx->args);
    mark_root(ctx, ctx->env);
    mark_root(ctx, ctx->code);
    for (int i = 0; i < ctx->depth; ++i) {
        mark_root(ctx, ctx->frames[i].args);
        mark_root(ctx, ctx->frames[i].env);
        mark_root(ctx, ctx->frames[i].code);
    }
    mark_root(ctx, ctx->value);
    mark_root(ctx, ctx->inport);
    mark_root(ctx, ctx->save_inport);
    mark_root(ctx, ctx->outport);
    mark_root(ctx, ctx->loadport);
    mark_root(ctx, a);
    mark_root(ctx, b);
    mark_root(ctx, ctx->eval_env);
    for (int i = 0; i < ctx->quick_top; ++i) mark_root(ctx, ctx->quick_values[i]);
    int roots = ctx->root_count < kMaxRoots ? ctx->root_count : kMaxRoots;
    for (int i = 0; i < roots; ++i) mark_root(ctx, *ctx->roots[i]);
    // Runs while the marks are still set; the sweep below clears them.
    sweep_compiled(ctx);

    // The list and the count are built in locals: the cells' stores cannot
    // then be taken for stores into the context.
    Cell* const NIL = ctx->NIL;
    Cell* free_list = NIL;
    int64_t free_count = 0;
    // Going from the highest address down and pushing at the head leaves the free list in
    // ascending order, which find_run needs to see neighbours and add_cell_segments to insert in
    // place.
    for (int s = ctx->last_segment; s >= 0; --s) {
        Cell* first = ctx->segments[s];
        for (Cell* c = first + kSegmentCells - 1; c >= first; --c) {
            uint32_t flags = c->flags;
            if (flags & CELL_MARK) {
                c->flags = flags & ~CELL_MARK;
                // Noted on the record because the marks are gone by the time sweep_ports runs.
                if ((flags & CELL_KIND_MASK) == KIND_PORT && port_of(c)) port_of(c)->live = true;
                continue;
            }
            if (flags != 0) {
                uint32_t kind = flags & CELL_KIND_MASK;
                if (kind == KIND_STRING || kind == KIND_FOREIGN_OBJECT) release_cell(ctx, c);
                c->flags = 0;
                RCAR(c) = NIL;
                ++free_count;
            }
            RCDR(c) = free_list;
            free_list = c;
        }
    }
    ctx->free_list = free_list;
    ctx->free_count = free_count;
    sweep_ports(ctx);
    if (ctx->gc_verbose) {
        char msg[80];
        std::snprintf(msg, sizeof msg, "done: %" PRId64 " cells were recovered.\n", ctx->free_count);
        put_text(ctx, msg);
    }
}

bool release_storage(SchemeContext* ctx) {
    // Gives back the pointers alloc returned, not the aligned cell addresses.
    for (int i = 0; i <= ctx->last_segment; ++i) ctx->release(ctx->raw_blocks[i]);
    ctx->last_segment = -1;
    return true;
}

}  // namespace scheme
