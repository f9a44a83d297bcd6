// The evaluator: a register machine driven by the opcode table, with the
// special forms, the evaluation primitives, the data primitives, the port
// primitives and the reading and printing steps.
#include <cctype>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "scheme_internal.h"

namespace scheme {

// Reading the evaluator's structures: every function here has the context
// in a variable named ctx.
#define CAR(c) safe_car(ctx, (c))
#define CDR(c) safe_cdr(ctx, (c))
#define CAAR(c) CAR(CAR(c))
#define CADR(c) CAR(CDR(c))
#define CDAR(c) CDR(CAR(c))
#define CDDR(c) CDR(CDR(c))
#define CADAR(c) CAR(CDR(CAR(c)))

namespace {

// Argument test codes.
#define T_ANY "\001"
#define T_STRING "\002"
#define T_SYMBOL "\003"
#define T_PORT "\004"
#define T_INPORT "\005"
#define T_OUTPORT "\006"
#define T_ENV "\007"
#define T_PAIR "\010"
#define T_LIST "\011"
#define T_CHAR "\012"
#define T_VECTOR "\013"
#define T_NUMBER "\014"
#define T_INTEGER "\015"
#define T_NATURAL "\016"
#define T_FGNOBJ "\017"

constexpr int kAny = 0xffff;

struct OpInfo {
    const char* name;
    int min_args;
    int max_args;
    const char* tests;
};

// Internal steps beyond the table: restoring a port switched by a primitive
// that was given an explicit port (they accept a port reference of NIL), and
// the return from *error-hook* (its frame marks the hook as running).
constexpr int OP_RESTORE_INPUT = 182;
constexpr int OP_RESTORE_OUTPUT = 183;
constexpr int OP_ERROR_HOOK_DONE = 184;
// A primitive called with two arguments whose left one needs the machine:
// with the left one's value, and then with the right one's.
constexpr int OP_BINARY_LEFT_DONE = 185;
constexpr int OP_BINARY_RIGHT_DONE = 186;
// Compiled bodies: a body's forms from the one in the node register on; the
// branch of an if whose test's value arrived; the rest of a call's arguments
// (the values so far in the argument register, newest first after the
// operator); the right operand of a primitive whose left one's value arrived.
constexpr int OP_COMPILED_BODY = 187;
constexpr int OP_COMPILED_IF = 188;
constexpr int OP_COMPILED_ARGUMENT = 189;
constexpr int OP_COMPILED_LEFT = 190;

const OpInfo kOps[] = {
    {"load", 1, 1, T_STRING},  // 0
    {nullptr, 0, 0, nullptr},  // 1 top level
    {nullptr, 0, 0, nullptr},  // 2 top eval
    {nullptr, 0, 0, nullptr},  // 3 top read
    {"gensym", 0, 0, nullptr},
    {nullptr, 0, 0, nullptr},  // 5 top print
    {nullptr, 0, 0, nullptr},  // 6 eval
    {nullptr, 0, 0, nullptr},  // 7 eval now
    {nullptr, 0, 0, nullptr},  // 8 operator done
    {nullptr, 0, 0, nullptr},  // 9 next argument
    {nullptr, 0, 0, nullptr},  // 10 apply
    {nullptr, 0, 0, nullptr},  // 11 apply now
    {"tracing", 1, 1, T_NATURAL},
    {nullptr, 0, 0, nullptr},  // 13 macro done
    {nullptr, 0, 0, nullptr},  // 14 lambda
    {"make-closure", 1, 2, T_PAIR T_ENV},
    {nullptr, 0, 0, nullptr},  // 16 quote
    {nullptr, 0, 0, nullptr},  // 17 define
    {nullptr, 0, 0, nullptr},  // 18 define bind
    {"defined?", 1, 2, T_SYMBOL T_ENV},
    {nullptr, 0, 0, nullptr},  // 20 begin
    {nullptr, 0, 0, nullptr},  // 21 if
    {nullptr, 0, 0, nullptr},  // 22 if branch
    {nullptr, 0, 0, nullptr},  // 23 set!
    {nullptr, 0, 0, nullptr},  // 24 set bind
    {nullptr, 0, 0, nullptr},  // 25 let
    {nullptr, 0, 0, nullptr},  // 26 let next
    {nullptr, 0, 0, nullptr},  // 27 let body
    {nullptr, 0, 0, nullptr},  // 28 let*
    {nullptr, 0, 0, nullptr},  // 29 let* frame
    {nullptr, 0, 0, nullptr},  // 30 let* next
    {nullptr, 0, 0, nullptr},  // 31 letrec
    {nullptr, 0, 0, nullptr},  // 32 letrec next
    {nullptr, 0, 0, nullptr},  // 33 letrec body
    {nullptr, 0, 0, nullptr},  // 34 cond
    {nullptr, 0, 0, nullptr},  // 35 cond test
    {nullptr, 0, 0, nullptr},  // 36 delay
    {nullptr, 0, 0, nullptr},  // 37 and
    {nullptr, 0, 0, nullptr},  // 38 and next
    {nullptr, 0, 0, nullptr},  // 39 or
    {nullptr, 0, 0, nullptr},  // 40 or next
    {nullptr, 0, 0, nullptr},  // 41 cons-stream
    {nullptr, 0, 0, nullptr},  // 42 cons-stream tail
    {nullptr, 0, 0, nullptr},  // 43 macro
    {nullptr, 0, 0, nullptr},  // 44 macro bind
    {nullptr, 0, 0, nullptr},  // 45 case
    {nullptr, 0, 0, nullptr},  // 46 case select
    {nullptr, 0, 0, nullptr},  // 47 case else
    {"eval", 1, 2, T_ANY T_ENV},
    {"apply", 1, kAny, nullptr},
    {"call-with-current-continuation", 1, 1, nullptr},
    {"inexact->exact", 1, 1, T_NUMBER},  // 51
    {"exp", 1, 1, T_NUMBER},
    {"log", 1, 1, T_NUMBER},
    {"sin", 1, 1, T_NUMBER},
    {"cos", 1, 1, T_NUMBER},
    {"tan", 1, 1, T_NUMBER},
    {"asin", 1, 1, T_NUMBER},
    {"acos", 1, 1, T_NUMBER},
    {"atan", 1, 2, T_NUMBER},
    {"sqrt", 1, 1, T_NUMBER},  // 60
    {"expt", 2, 2, T_NUMBER},
    {"floor", 1, 1, T_NUMBER},
    {"ceiling", 1, 1, T_NUMBER},
    {"truncate", 1, 1, T_NUMBER},
    {"round", 1, 1, T_NUMBER},
    {"+", 0, kAny, T_NUMBER},
    {"-", 1, kAny, T_NUMBER},
    {"*", 0, kAny, T_NUMBER},
    {"/", 1, kAny, T_NUMBER},
    {"quotient", 1, kAny, T_INTEGER},  // 70
    {"remainder", 2, 2, T_INTEGER},
    {"modulo", 2, 2, T_INTEGER},
    {"car", 1, 1, T_PAIR},
    {"cdr", 1, 1, T_PAIR},
    {"cons", 2, 2, nullptr},
    {"set-car!", 2, 2, T_PAIR T_ANY},
    {"set-cdr!", 2, 2, T_PAIR T_ANY},
    {"char->integer", 1, 1, T_CHAR},
    {"integer->char", 1, 1, T_NATURAL},
    {"char-upcase", 1, 1, T_CHAR},  // 80
    {"char-downcase", 1, 1, T_CHAR},
    {"symbol->string", 1, 1, T_SYMBOL},
    {"atom->string", 1, 1, T_ANY},
    {"string->symbol", 1, 1, T_STRING},
    {"string->atom", 1, 1, T_STRING},
    {"make-string", 1, 2, T_NATURAL T_CHAR},
    {"string-length", 1, 1, T_STRING},
    {"string-ref", 2, 2, T_STRING T_NATURAL},
    {"string-set!", 3, 3, T_STRING T_NATURAL T_CHAR},
    {"string-append", 0, kAny, T_STRING},  // 90
    {"substring", 2, 3, T_STRING T_NATURAL},
    {"vector", 0, kAny, nullptr},
    {"make-vector", 1, 2, T_NATURAL T_ANY},
    {"vector-length", 1, 1, T_VECTOR},
    {"vector-ref", 2, 2, T_VECTOR T_NATURAL},
    {"vector-set!", 3, 3, T_VECTOR T_NATURAL T_ANY},
    {"make-fgnobj", 1, 1, T_FGNOBJ},
    {"not", 1, 1, nullptr},
    {"boolean?", 1, 1, nullptr},
    {"eof-object?", 1, 1, nullptr},  // 100
    {"null?", 1, 1, nullptr},
    {"=", 2, kAny, T_NUMBER},
    {"<", 2, kAny, T_NUMBER},
    {">", 2, kAny, T_NUMBER},
    {"<=", 2, kAny, T_NUMBER},
    {">=", 2, kAny, T_NUMBER},
    {"symbol?", 1, 1, T_ANY},
    {"number?", 1, 1, T_ANY},
    {"string?", 1, 1, T_ANY},
    {"integer?", 1, 1, T_ANY},  // 110
    {"real?", 1, 1, T_ANY},
    {"char?", 1, 1, T_ANY},
    {"char-alphabetic?", 1, 1, T_CHAR},
    {"char-numeric?", 1, 1, T_CHAR},
    {"char-whitespace?", 1, 1, T_CHAR},
    {"char-upper-case?", 1, 1, T_CHAR},
    {"char-lower-case?", 1, 1, T_CHAR},
    {"port?", 1, 1, T_ANY},
    {"input-port?", 1, 1, T_ANY},
    {"output-port?", 1, 1, T_ANY},  // 120
    {"procedure?", 1, 1, T_ANY},
    {"pair?", 1, 1, T_ANY},
    {"list?", 1, 1, T_ANY},
    {"environment?", 1, 1, T_ANY},
    {"vector?", 1, 1, T_ANY},
    {"fgnobj?", 1, 1, T_ANY},
    {"eq?", 2, 2, T_ANY},
    {"eqv?", 2, 2, T_ANY},
    {"force", 1, 1, T_ANY},
    {nullptr, 0, 0, nullptr},  // 130 force save
    {"write", 1, 2, T_ANY T_OUTPORT},
    {"write-char", 1, 2, T_CHAR T_OUTPORT},
    {"display", 1, 2, T_ANY T_OUTPORT},
    {"newline", 0, 1, T_OUTPORT},
    {"error", 1, kAny, nullptr},
    {nullptr, 0, 0, nullptr},  // 136 error rest
    {"reverse", 1, 1, T_PAIR},
    {"list*", 1, kAny, nullptr},
    {"append", 0, kAny, nullptr},
    {"put", 3, 3, nullptr},  // 140
    {"get", 2, 2, nullptr},
    {"quit", 0, 1, T_NUMBER},
    {"gc", 0, 0, nullptr},
    {"gc-verbose", 0, 1, nullptr},
    {"new-segment", 0, 1, T_NUMBER},
    {"oblist", 0, 0, nullptr},
    {"current-input-port", 0, 0, nullptr},
    {"current-output-port", 0, 0, nullptr},
    {"open-input-file", 1, 1, T_STRING},
    {"open-output-file", 1, 1, T_STRING},  // 150
    {"open-input-output-file", 1, 1, T_STRING},
    {"open-input-string", 1, 1, T_STRING},
    {"open-output-string", 1, 1, T_STRING},
    {"open-input-output-string", 1, 1, T_STRING},
    {"close-input-port", 1, 1, T_INPORT},
    {"close-output-port", 1, 1, T_OUTPORT},
    {"interaction-environment", 0, 0, nullptr},
    {"current-environment", 0, 0, nullptr},
    {"read", 0, 1, T_INPORT},
    {"read-char", 0, 1, T_INPORT},  // 160
    {"peek-char", 0, 1, T_INPORT},
    {"char-ready?", 0, 1, T_INPORT},
    {"set-input-port", 1, 1, T_INPORT},
    {"set-output-port", 1, 1, T_OUTPORT},
    {nullptr, 0, 0, nullptr},  // 165 read expr
    {nullptr, 0, 0, nullptr},  // 166 read list
    {nullptr, 0, 0, nullptr},  // 167 read dot
    {nullptr, 0, 0, nullptr},  // 168 read quote
    {nullptr, 0, 0, nullptr},  // 169 read quasiquote
    {nullptr, 0, 0, nullptr},  // 170 read qq vector
    {nullptr, 0, 0, nullptr},  // 171 read unquote
    {nullptr, 0, 0, nullptr},  // 172 read unquote-splicing
    {nullptr, 0, 0, nullptr},  // 173 read vector
    {nullptr, 0, 0, nullptr},  // 174 print
    {nullptr, 0, 0, nullptr},  // 175 print rest
    {nullptr, 0, 0, nullptr},  // 176 print vector
    {"length", 1, 1, T_LIST},
    {"assq", 2, 2, nullptr},
    {"get-closure-code", 1, 1, nullptr},
    {"closure?", 1, 1, nullptr},  // 180
    {"macro?", 1, 1, nullptr},
    {nullptr, 0, 0, nullptr},  // internal: restore input port
    {nullptr, 0, 0, nullptr},  // internal: restore output port
    {nullptr, 0, 0, nullptr},  // internal: error hook done
    {nullptr, 0, 0, nullptr},  // internal: left operand of a primitive done
    {nullptr, 0, 0, nullptr},  // internal: right operand of a primitive done
    {nullptr, 0, 0, nullptr},  // internal: compiled body
    {nullptr, 0, 0, nullptr},  // internal: compiled if
    {nullptr, 0, 0, nullptr},  // internal: compiled call's next argument
    {nullptr, 0, 0, nullptr},  // internal: compiled primitive's left operand done
};
static_assert(sizeof kOps / sizeof kOps[0] == OP_COUNT + 9, "opcode table size");

const char* const kTestNames[] = {
    nullptr,         nullptr,       "string",      "symbol",  "port",
    "input port",    "output_port", "environment", "pair",    "pair or '()",
    "character",     "vector",      "number",      "integer", "non-negative integer",
    "foreign object"};

enum Step : int32_t {
    STEP_TOP_LEVEL = 1,
    STEP_TOP_EVAL = 2,
    STEP_TOP_READ = 3,
    STEP_TOP_PRINT = 5,
    STEP_EVAL = 6,
    STEP_EVAL_NOW = 7,
    STEP_OPERATOR_DONE = 8,
    STEP_NEXT_ARGUMENT = 9,
    STEP_APPLY = 10,
    STEP_APPLY_NOW = 11,
    STEP_MACRO_DONE = 13,
    STEP_LAMBDA = 14,
    STEP_QUOTE = 16,
    STEP_DEFINE = 17,
    STEP_DEFINE_BIND = 18,
    STEP_BEGIN = 20,
    STEP_IF = 21,
    STEP_IF_BRANCH = 22,
    STEP_SET = 23,
    STEP_SET_BIND = 24,
    STEP_LET = 25,
    STEP_LET_NEXT = 26,
    STEP_LET_BODY = 27,
    STEP_LETSTAR = 28,
    STEP_LETSTAR_FRAME = 29,
    STEP_LETSTAR_NEXT = 30,
    STEP_LETREC = 31,
    STEP_LETREC_NEXT = 32,
    STEP_LETREC_BODY = 33,
    STEP_COND = 34,
    STEP_COND_TEST = 35,
    STEP_DELAY = 36,
    STEP_AND = 37,
    STEP_AND_NEXT = 38,
    STEP_OR = 39,
    STEP_OR_NEXT = 40,
    STEP_CONS_STREAM = 41,
    STEP_CONS_STREAM_TAIL = 42,
    STEP_MACRO = 43,
    STEP_MACRO_BIND = 44,
    STEP_CASE = 45,
    STEP_CASE_SELECT = 46,
    STEP_CASE_ELSE = 47,
    STEP_FORCE_SAVE = 130,
    STEP_ERROR_REST = 136,
    STEP_READ_EXPR = 165,
    STEP_READ_LIST = 166,
    STEP_READ_DOT = 167,
    STEP_READ_QUOTE = 168,
    STEP_READ_QUASIQUOTE = 169,
    STEP_READ_QQ_VECTOR = 170,
    STEP_READ_UNQUOTE = 171,
    STEP_READ_UNQUOTE_SPLICING = 172,
    STEP_READ_VECTOR = 173,
    STEP_PRINT = 174,
    STEP_PRINT_REST = 175,
    STEP_PRINT_VECTOR = 176,
};

const char* const kAtomDelimiters = "();\t\n\r ";

// ---- machine helpers ----

void go(SchemeContext* ctx, int op) { ctx->op = op; }

// Makes room for one more frame; false when there is no memory for it.
[[gnu::noinline]] bool grow_frames(SchemeContext* ctx) {
    int32_t grow = ctx->capacity / 2 > 3 ? ctx->capacity / 2 : 3;
    int32_t capacity = ctx->capacity + grow;
    auto* frames = static_cast<Frame*>(ctx->alloc(sizeof(Frame) * static_cast<size_t>(capacity)));
    if (!frames) {
        ctx->no_memory = true;
        ctx->stopped = true;
        return false;
    }
    if (ctx->frames) {
        std::memcpy(frames, ctx->frames, sizeof(Frame) * static_cast<size_t>(ctx->depth));
        ctx->release(ctx->frames);
    }
    ctx->frames = frames;
    ctx->capacity = capacity;
    return true;
}

inline void push_frame(SchemeContext* ctx, int op, Cell* args, Cell* code) {
    if (ctx->depth >= ctx->capacity && !grow_frames(ctx)) return;
    // The node is left as it is: only a compiled step reads it, from the
    // frames compiled steps push.
    Frame& f = ctx->frames[ctx->depth++];
    f.op = op;
    f.args = args;
    f.env = ctx->env;
    f.code = code;
}

void return_value(SchemeContext* ctx, Cell* value) {
    ctx->value = value;
    if (ctx->quick_call) return;
    if (ctx->depth == 0) {
        ctx->stopped = true;
        return;
    }
    const Frame& f = ctx->frames[--ctx->depth];
    ctx->op = f.op;
    ctx->args = f.args;
    ctx->env = f.env;
    ctx->code = f.code;
    ctx->node = f.node;
}

Cell* cons(SchemeContext* ctx, Cell* a, Cell* b) { return new_pair(ctx, a, b, KIND_PAIR); }

Cell* boolean(SchemeContext* ctx, bool v) { return v ? ctx->T : ctx->F; }

// Reverses a list in place, putting `tail` after its last element.
Cell* reverse_in_place(SchemeContext* ctx, Cell* tail, Cell* list) {
    Cell* result = tail;
    while (is_pair(list)) {
        Cell* next = RCDR(list);
        RCDR(list) = result;
        result = list;
        list = next;
    }
    (void)ctx;
    return result;
}

int64_t list_length(SchemeContext* ctx, Cell* list) {
    int64_t n = 0;
    while (is_pair(list)) {
        ++n;
        list = CDR(list);
    }
    return list == ctx->NIL ? n : -1;
}

Cell* make_immutable_string(SchemeContext* ctx, const char* text) {
    Cell* s = make_string(ctx, text);
    s->flags |= CELL_IMMUTABLE;
    return s;
}

void error_with_format(SchemeContext* ctx, const char* fmt, int value) {
    std::snprintf(ctx->tok, kTokenSize, fmt, value);
    char copy[kTokenSize];
    std::memcpy(copy, ctx->tok, kTokenSize);
    signal_error(ctx, copy, nullptr);
}

int syntax_opcode(const Cell* symbol) {
    const char* s = symbol_name(symbol);
    switch (RCAR(const_cast<Cell*>(symbol))->u.str.length) {
    case 2: return s[0] == 'i' ? STEP_IF : STEP_OR;
    case 3: return s[0] == 'a' ? STEP_AND : STEP_LET;
    case 4:
        switch (s[3]) {
        case 'd': return STEP_COND;
        case '*': return STEP_LETSTAR;
        case 'e': return STEP_CASE;
        default: return STEP_SET;
        }
    case 5:
        switch (s[2]) {
        case 'g': return STEP_BEGIN;
        case 'c': return STEP_MACRO;
        case 'l': return STEP_DELAY;
        default: return STEP_QUOTE;
        }
    case 6:
        switch (s[2]) {
        case 'f': return STEP_DEFINE;
        case 'm': return STEP_LAMBDA;
        default: return STEP_LETREC;
        }
    default: return STEP_CONS_STREAM;
    }
}

// ---- numbers ----

struct Num {
    bool is_int;
    int64_t i;
    double r;
};

Num num_of(const Cell* c) {
    if (c->u.num.is_integer) return Num{true, c->u.num.v.i, static_cast<double>(c->u.num.v.i)};
    return Num{false, integer_value(c), c->u.num.v.r};
}

Cell* make_num(SchemeContext* ctx, const Num& n) {
    return n.is_int ? make_integer(ctx, n.i) : make_real(ctx, n.r);
}

int64_t wrap_add(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wrap_sub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
int64_t wrap_mul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

bool zero_divisor(const Num& n) { return n.r > -DBL_MIN && n.r < DBL_MIN; }

// Truncating integer division; the most negative integer divided by -1
// wraps to itself instead of trapping.
int64_t int_quotient(int64_t a, int64_t b) { return b == -1 ? wrap_sub(0, a) : a / b; }
int64_t int_remainder(int64_t a, int64_t b) { return b == -1 ? 0 : a % b; }

int compare_nums(const Num& a, const Num& b) {
    if (a.is_int && b.is_int) return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
    if (a.r < b.r) return -1;
    if (a.r > b.r) return 1;
    if (a.r == b.r) return 0;
    return 2;  // unordered (NaN)
}

double round_even(double x) {
    double f = std::floor(x);
    double diff = x - f;
    if (diff < 0.5) return f;
    if (diff > 0.5) return std::ceil(x);
    return std::fmod(f, 2.0) == 0.0 ? f : std::ceil(x);
}

bool eqv(SchemeContext* ctx, Cell* a, Cell* b) {
    (void)ctx;
    if (a == b) return true;
    uint32_t ka = kind_of(a);
    if (ka != kind_of(b) || ka == KIND_FREE) return false;
    switch (ka) {
    case KIND_STRING: return a->u.str.chars == b->u.str.chars;
    case KIND_NUMBER: return compare_nums(num_of(a), num_of(b)) == 0;
    case KIND_CHARACTER:
    case KIND_PRIMITIVE: return a->u.num.v.i == b->u.num.v.i;
    default: return false;
    }
}

bool char_in_ascii(const Cell* c) { return c->u.num.v.i >= 0 && c->u.num.v.i <= 127; }

// ---- argument checks ----

bool passes(SchemeContext* ctx, int test, Cell* x) {
    switch (test) {
    case 2: return is_string(x);
    case 3: return is_symbol(x);
    case 4: return is_port(x);
    case 5: return is_port(x) && (port_of(x)->kind & PORT_INPUT);
    case 6: return is_port(x) && (port_of(x)->kind & PORT_OUTPUT);
    case 7: return is_environment(x);
    case 8: return is_pair(x);
    case 9: return x == ctx->NIL || is_pair(x);
    case 10: return is_char(x);
    case 11: return is_vector(x);
    case 12: return is_number(x);
    case 13: return is_integer_num(x);
    case 14: return is_integer_num(x) && ivalue(x) >= 0;
    case 15: return is_foreign_object(x);
    default: return true;
    }
}

// Whether a primitive takes these arguments; if not, the message says why.
bool arguments_fit(SchemeContext* ctx, const OpInfo& e, Cell* args, char (&msg)[512]) {
    int64_t n = list_length(ctx, args);
    if (n < e.min_args) {
        std::snprintf(msg, sizeof msg, "%s: needs%s %d argument(s)", e.name,
                      e.min_args == e.max_args ? "" : " at least", e.min_args);
    } else if (n > e.max_args) {
        std::snprintf(msg, sizeof msg, "%s: needs%s %d argument(s)", e.name,
                      e.min_args == e.max_args ? "" : " at most", e.max_args);
    } else if (e.tests) {
        const char* t = e.tests;
        int index = 1;
        for (Cell* a = args; is_pair(a); a = CDR(a), ++index) {
            int test = static_cast<unsigned char>(*t);
            if (!passes(ctx, test, CAR(a))) {
                std::snprintf(msg, sizeof msg, "%s: argument %d must be: %s", e.name, index,
                              kTestNames[test]);
                return false;
            }
            if (t[1]) ++t;
        }
        return true;
    } else {
        return true;
    }
    return false;
}

bool check_args(SchemeContext* ctx, const OpInfo& e) {
    char msg[512];
    if (arguments_fit(ctx, e, ctx->args, msg)) return true;
    signal_error(ctx, msg, nullptr);
    return false;
}

// ---- steps ----

void bind_parameters(SchemeContext* ctx, Cell* params, Cell* args) {
    Cell* x = params;
    Cell* y = args;
    for (; is_pair(x); x = CDR(x), y = CDR(y)) {
        if (!is_pair(y)) {
            signal_error(ctx, "not enough arguments", nullptr);
            return;
        }
        env_bind(ctx, ctx->env, CAR(x), CAR(y));
    }
    if (x != ctx->NIL) {
        if (!is_symbol(x)) {
            signal_error(ctx, "syntax error in closure: not a symbol:", x);
            return;
        }
        env_bind(ctx, ctx->env, x, y);
    }
    ctx->code = CDR(CAR(ctx->code));
    ctx->args = ctx->NIL;
    go(ctx, STEP_BEGIN);
}

// (f (quote v))
Cell* make_call_with_quoted(SchemeContext* ctx, Cell* f, Cell* v) {
    Cell* list = cons(ctx, v, ctx->NIL);
    push_root(ctx, &list);
    list = cons(ctx, ctx->s_quote, list);
    list = cons(ctx, list, ctx->NIL);
    list = cons(ctx, f, list);
    pop_root(ctx);
    return list;
}

// A promise whose body evaluates to the value already computed.
void memoize_promise(SchemeContext* ctx, Cell* promise, Cell* value) {
    Cell* body = cons(ctx, value, ctx->NIL);
    push_root(ctx, &body);
    body = cons(ctx, ctx->s_quote, body);
    body = cons(ctx, body, ctx->NIL);
    body = cons(ctx, ctx->NIL, body);
    pop_root(ctx);
    RCAR(promise) = body;
}

void force_save(SchemeContext* ctx) {
    Cell* p = ctx->code;
    Cell* v = ctx->value;
    if (!is_promise(p)) return return_value(ctx, v);
    uint32_t k = kind_of(v);
    bool copyable = is_heap_cell(ctx, v) && k != KIND_SYMBOL && k != KIND_VECTOR && k != KIND_FREE;
    if (!copyable) {
        memoize_promise(ctx, p, v);
        return return_value(ctx, v);
    }
    if (k == KIND_STRING) {
        // The promise gets characters of its own: two cells never share a buffer.
        char* chars = static_cast<char*>(ctx->alloc(static_cast<size_t>(v->u.str.length) + 1));
        if (!chars) {
            ctx->no_memory = true;
            return return_value(ctx, v);
        }
        std::memcpy(chars, v->u.str.chars, static_cast<size_t>(v->u.str.length) + 1);
        *p = *v;
        p->u.str.chars = chars;
    } else {
        *p = *v;
        if (k == KIND_FOREIGN_OBJECT && ctx->hooks.retain) ctx->hooks.retain(foreign_object(v));
    }
    return_value(ctx, v);
}

Cell* list_star(SchemeContext* ctx, Cell* args) {
    if (!is_pair(args)) return args;
    if (!is_pair(CDR(args))) return CAR(args);
    Cell* result = cons(ctx, CAR(args), CDR(args));
    Cell* p = result;
    while (is_pair(CDR(p)) && is_pair(CDDR(p))) p = CDR(p);
    if (is_pair(CDR(p))) {
        note_pair_write(ctx, p);
        RCDR(p) = CADR(p);
    }
    return result;
}

void switch_output(SchemeContext* ctx, Cell* port) {
    if (port != ctx->outport) {
        push_frame(ctx, OP_RESTORE_OUTPUT, ctx->outport, ctx->NIL);
        ctx->outport = port;
    }
}

bool switch_input(SchemeContext* ctx, Cell* port) {
    if (port != ctx->inport) {
        push_frame(ctx, OP_RESTORE_INPUT, ctx->inport, ctx->NIL);
        ctx->inport = port;
        return true;
    }
    return false;
}

void step_core(SchemeContext* ctx, int op);
void step_data(SchemeContext* ctx, int op);
void step_misc(SchemeContext* ctx, int op);
void step_io(SchemeContext* ctx, int op);
void step(SchemeContext* ctx, int op);
void compiled_step(SchemeContext* ctx, int op);

// ---- direct evaluation ----
//
// Constants, variables, quoted data and calls of primitives that neither
// fail once their arguments pass the table's checks nor touch anything but
// their arguments are evaluated here at once, without the machine's frames
// and without consing argument lists. Anything else (an unbound variable, an
// argument that fails a check, a closure, a syntax form other than quote)
// answers null, and the machine then evaluates the expression as always;
// since nothing here has an effect, nothing is done twice that shows.

constexpr int kQuickDepth = 8;

// Direct evaluation is off while tracing shows every step, and when asked
// for (tests compare the two ways).
bool direct_steps(const SchemeContext* ctx) { return ctx->tracing == 0 && !ctx->plain_steps; }

constexpr bool quick_primitive_op(int op) {
    return (op >= 52 && op <= 68) || op == 73 || op == 74 || (op >= 78 && op <= 81) || op == 87 || op == 94 ||
           (op >= 98 && op <= 128);
}

struct QuickPrimitiveTable {
    bool is[OP_COUNT];
    constexpr QuickPrimitiveTable() : is() {
        for (int op = 0; op < OP_COUNT; ++op) is[op] = quick_primitive_op(op);
    }
};
constexpr QuickPrimitiveTable kQuickPrimitives;

bool quick_primitive(int op) { return op >= 0 && op < OP_COUNT && kQuickPrimitives.is[op]; }

Cell* quick_eval(SchemeContext* ctx, Cell* code, int depth);

// Two integers: the sums and comparisons of loops and counters; null for
// anything else.
Cell* integer_pair_result(SchemeContext* ctx, int op, Cell* x, Cell* y) {
    if (!is_integer_num(x) || !is_integer_num(y)) return nullptr;
    int64_t a = ivalue(x);
    int64_t b = ivalue(y);
    switch (op) {
    case 66: return new_integer(ctx, wrap_add(a, b));
    case 67: return new_integer(ctx, wrap_sub(a, b));
    case 68: return new_integer(ctx, wrap_mul(a, b));
    case 102: return boolean(ctx, a == b);
    case 103: return boolean(ctx, a < b);
    case 104: return boolean(ctx, a > b);
    case 105: return boolean(ctx, a <= b);
    case 106: return boolean(ctx, a >= b);
    default: return nullptr;
    }
}

// Applies primitive `op` to the n values on top of the pending values;
// null when they do not pass its checks. The values stay where they are.
Cell* apply_quick_primitive(SchemeContext* ctx, int op, int n) {
    if (n > kQuickArgs) return nullptr;
    Cell** v = &ctx->quick_values[ctx->quick_top - n];
    if (n == 2) {
        if (Cell* r = integer_pair_result(ctx, op, v[0], v[1])) return r;
    }
    // Otherwise the primitive's own step, given a list in cells of the context.
    Cell* list = ctx->NIL;
    for (int i = n - 1; i >= 0; --i) {
        Cell* c = &ctx->quick_args[i];
        c->flags = KIND_PAIR;
        RCAR(c) = v[i];
        RCDR(c) = list;
        list = c;
    }
    char msg[512];
    if (!arguments_fit(ctx, kOps[op], list, msg)) return nullptr;
    // The registers the step borrows stay with the pending values meanwhile.
    if (ctx->quick_top + 2 > kQuickValues) return nullptr;
    Cell* saved_args = ctx->args;
    Cell* saved_value = ctx->value;
    ctx->quick_values[ctx->quick_top++] = saved_args;
    ctx->quick_values[ctx->quick_top++] = saved_value;
    ctx->args = list;
    ctx->quick_call = true;
    step(ctx, op);
    ctx->quick_call = false;
    Cell* result = ctx->value;
    ctx->args = saved_args;
    ctx->value = saved_value;
    ctx->quick_top -= 2;
    return result;
}

// The value of a variable or a constant; null for anything else.
Cell* simple_value(SchemeContext* ctx, Cell* form) {
    if (is_symbol(form)) {
        Cell* b = find_binding(ctx, ctx->env, form);
        return b != ctx->NIL ? RCDR(b) : nullptr;
    }
    return is_pair(form) ? nullptr : form;
}

// Applies primitive `op` to the values of the forms in `forms`.
Cell* quick_apply(SchemeContext* ctx, int op, Cell* forms, int depth) {
    // Integer sums and comparisons of variables and constants first.
    if (is_pair(forms) && is_pair(RCDR(forms)) && RCDR(RCDR(forms)) == ctx->NIL) {
        Cell* x = simple_value(ctx, RCAR(forms));
        Cell* y = x ? simple_value(ctx, RCAR(RCDR(forms))) : nullptr;
        if (y) {
            if (Cell* r = integer_pair_result(ctx, op, x, y)) return r;
        }
    }
    const int base = ctx->quick_top;
    for (Cell* a = forms; a != ctx->NIL; a = RCDR(a)) {
        if (!is_pair(a) || ctx->quick_top == kQuickValues) {
            ctx->quick_top = base;
            return nullptr;
        }
        Cell* form = RCAR(a);
        Cell* v;
        if (is_symbol(form)) {
            Cell* b = find_binding(ctx, ctx->env, form);
            v = b != ctx->NIL ? RCDR(b) : nullptr;
        } else {
            v = is_pair(form) ? quick_eval(ctx, form, depth + 1) : form;
        }
        if (!v) {
            ctx->quick_top = base;
            return nullptr;
        }
        ctx->quick_values[ctx->quick_top++] = v;
    }
    Cell* result = apply_quick_primitive(ctx, op, ctx->quick_top - base);
    ctx->quick_top = base;
    return result;
}

// A call the machine has to make: the value of its operator, as evaluating
// the operator would give it, or null when the machine evaluates the form as
// a whole. Sets `value` instead when the call was evaluated directly.
Cell* quick_call_or_operator(SchemeContext* ctx, Cell* form, Cell** value) {
    *value = nullptr;
    Cell* head = RCAR(form);
    if (!is_symbol(head) || (head->flags & CELL_SYNTAX)) return nullptr;
    Cell* b = find_binding(ctx, ctx->env, head);
    if (b == ctx->NIL) return nullptr;
    Cell* f = RCDR(b);
    if (kind_of(f) == KIND_PRIMITIVE && quick_primitive(static_cast<int>(f->u.num.v.i))) {
        *value = quick_apply(ctx, static_cast<int>(f->u.num.v.i), RCDR(form), 0);
        if (*value) return nullptr;
    }
    return is_macro(f) ? nullptr : f;
}

// Evaluates the argument forms directly, left to right, onto the pending
// values, up to the first that needs the machine; the forms from that one
// on are returned. When that form is a call, `op` is its operator's value.
Cell* quick_prefix(SchemeContext* ctx, Cell* forms, Cell** op) {
    *op = nullptr;
    Cell* a = forms;
    for (; is_pair(a) && ctx->quick_top < kQuickValues; a = RCDR(a)) {
        Cell* form = RCAR(a);
        Cell* v = nullptr;
        if (is_pair(form)) {
            *op = quick_call_or_operator(ctx, form, &v);
            if (!v && !*op && is_symbol(RCAR(form)) && (RCAR(form)->flags & CELL_SYNTAX))
                v = quick_eval(ctx, form, 0);
        } else {
            v = quick_eval(ctx, form, 0);
        }
        if (!v) return a;
        ctx->quick_values[ctx->quick_top++] = v;
    }
    *op = nullptr;
    return a;
}

// The machine goes on from the pending values evaluated directly since
// `base`: they join the argument list (newest first) and the forms from
// `rest` on are left to the machine. True when the next form is a call whose
// operator `g` is known: its frame is pushed and its operator is in `value`,
// ready for the operator step.
bool resume_arguments(SchemeContext* ctx, int base, Cell* rest, Cell* g) {
    for (int i = base; i < ctx->quick_top; ++i) ctx->args = cons(ctx, ctx->quick_values[i], ctx->args);
    ctx->quick_top = base;
    ctx->code = rest;
    if (!g || !is_pair(rest) || ctx->stopped) return false;
    push_frame(ctx, STEP_NEXT_ARGUMENT, ctx->args, RCDR(rest));
    ctx->code = RCAR(rest);
    ctx->value = g;
    ctx->args = ctx->NIL;
    return true;
}

Cell* quick_eval(SchemeContext* ctx, Cell* code, int depth) {
    if (is_symbol(code)) {
        Cell* b = find_binding(ctx, ctx->env, code);
        return b != ctx->NIL ? RCDR(b) : nullptr;
    }
    if (!is_pair(code)) return code;
    Cell* head = RCAR(code);
    if (!is_symbol(head)) return nullptr;
    if (head->flags & CELL_SYNTAX) return head == ctx->s_quote ? CAR(RCDR(code)) : nullptr;
    if (depth >= kQuickDepth) return nullptr;
    Cell* b = find_binding(ctx, ctx->env, head);
    if (b == ctx->NIL) return nullptr;
    Cell* f = RCDR(b);
    if (kind_of(f) != KIND_PRIMITIVE || !quick_primitive(static_cast<int>(f->u.num.v.i))) return nullptr;
    return quick_apply(ctx, static_cast<int>(f->u.num.v.i), RCDR(code), depth);
}

// ---- compiled bodies ----
//
// A closure's body is compiled once, on its first call, into a tree of
// nodes: constants and quoted data, the parameters as places in the call's
// frame, other variables by name, if, and calls whose operator is a
// variable; any other form stays itself and the machine evaluates it as
// always. The call's frame is the usual one (bindings newest first), marked
// FRAME_SLOTS while it holds its parameters alone: a parameter is then the
// binding at its place, and any other variable is looked up from the frame
// around it. A frame given another binding (a define, eval) loses the mark,
// and its variables are found by name again. Every step can hand the rest of
// its work back to the plain machine: while tracing, with plain steps, or
// once a pair of compiled code was altered.

}  // namespace

enum CompiledKind : uint8_t { CN_CONST, CN_PARAM, CN_FREE, CN_IF, CN_CALL, CN_FORM };

struct CompiledNode {
    CompiledKind kind;
    int32_t place;             // CN_PARAM: bindings ahead of it in the frame; CN_CALL: arguments
    Cell* form;                // the source form; CN_CONST: the value; CN_PARAM, CN_FREE: the symbol
    Cell* rest;                // the list cell holding the form, in a body or an argument list
    Cell* branches;            // CN_IF: the list of the two branches
    const CompiledNode* next;  // the body's next form, or the call's next argument
    const CompiledNode* a;     // CN_IF: the test; CN_CALL: the operator
    const CompiledNode* b;     // CN_IF: the true branch; CN_CALL: the first argument
    const CompiledNode* c;     // CN_IF: the false branch
    // CN_FREE: the global binding found last, while no new global binding
    // was made since (global_epoch); NIL when none.
    mutable Cell* global;
    mutable uint64_t global_epoch;
    // CN_CALL: the code of the closure called last and its compiled body,
    // while no compiled body was dropped since (compiled_epoch).
    mutable const Cell* callee_code;
    mutable const CompiledLambda* callee;
    mutable uint64_t callee_epoch;
    // CN_CALL: its operator was a closure the last time: a primitive's
    // operand does not try it directly first.
    mutable bool closure_call;
    const CompiledLambda* owner;
};

// A lambda's nodes are taken from blocks of this many.
constexpr int kChunkNodes = 32;

struct CompiledChunk {
    CompiledChunk* next;
    int used;
    CompiledNode nodes[kChunkNodes];
};

// The most parameters a compiled body takes.
constexpr int kCompileParams = 64;

// A lambda's compiled body, found by its body (the list of forms) and its
// parameters' names: a named let's code, made anew each time the let runs,
// finds the body compiled the first time.
struct CompiledLambda {
    Cell* forms;        // the body; the entry dies with it
    Cell* params_list;  // when the body is left to the plain machine: the parameters it was given
    CompiledLambda* next;
    int32_t params;  // -1: the body is left to the plain machine
    const CompiledNode* body;
    CompiledChunk* chunks;
    mutable bool in_use;  // the collector's: a frame goes on in the body
    Cell* names[kCompileParams];
};

namespace {

// How deep forms nest before the rest of them stays as it is, and the
// longest list of forms compiled (a longer one, or a circular one, stays as
// it is).
constexpr int kCompileDepth = 64;
constexpr int64_t kCompileForms = 4096;

// The length of a proper list of at most kCompileForms elements, or -1.
int64_t compiled_length(SchemeContext* ctx, Cell* list) {
    int64_t n = 0;
    for (; is_pair(list); list = RCDR(list)) {
        if (++n > kCompileForms) return -1;
    }
    return list == ctx->NIL ? n : -1;
}

bool compiled_steps(const SchemeContext* ctx) { return direct_steps(ctx) && !ctx->code_changed; }

size_t compiled_bucket(const Cell* code) {
    return (reinterpret_cast<uintptr_t>(code) >> 3) & (kCompiledBuckets - 1);
}

void release_chunks(SchemeContext* ctx, CompiledLambda* lambda) {
    for (CompiledChunk* c = lambda->chunks; c;) {
        CompiledChunk* next = c->next;
        ctx->release(c);
        c = next;
    }
    lambda->chunks = nullptr;
}

void release_compiled(SchemeContext* ctx, CompiledLambda* lambda) {
    release_chunks(ctx, lambda);
    ctx->release(lambda);
}

struct Compiler {
    SchemeContext* ctx;
    CompiledLambda* lambda;
    Cell* params;
    bool failed;
};

CompiledNode* new_node(Compiler& k, CompiledKind kind, Cell* form) {
    CompiledChunk* chunk = k.lambda->chunks;
    if (!chunk || chunk->used == kChunkNodes) {
        chunk = static_cast<CompiledChunk*>(k.ctx->alloc(sizeof(CompiledChunk)));
        if (!chunk) {
            k.failed = true;
            return nullptr;
        }
        chunk->next = k.lambda->chunks;
        chunk->used = 0;
        k.lambda->chunks = chunk;
    }
    CompiledNode* n = &chunk->nodes[chunk->used++];
    *n = CompiledNode{};
    n->kind = kind;
    n->form = form;
    n->rest = k.ctx->NIL;
    n->branches = k.ctx->NIL;
    n->global = k.ctx->NIL;
    n->owner = k.lambda;
    return n;
}

void mark_code(Cell* c) {
    if (is_pair(c)) c->flags |= CELL_CODE;
}

CompiledNode* compile_form(Compiler& k, Cell* form, int depth) {
    SchemeContext* ctx = k.ctx;
    if (is_symbol(form)) {
        int place = -1;
        int i = k.lambda->params - 1;
        for (Cell* p = k.params; is_pair(p); p = RCDR(p), --i) {
            if (RCAR(p) == form) place = i;
        }
        CompiledNode* n = new_node(k, place >= 0 ? CN_PARAM : CN_FREE, form);
        if (n) n->place = place;
        return n;
    }
    if (!is_pair(form)) return new_node(k, CN_CONST, form);
    Cell* head = RCAR(form);
    if (depth >= kCompileDepth || !is_symbol(head)) return new_node(k, CN_FORM, form);
    if (head->flags & CELL_SYNTAX) {
        Cell* operands = RCDR(form);
        if (head == ctx->s_quote) {
            // As the quote step takes it, whatever the form's shape.
            mark_code(form);
            mark_code(operands);
            return new_node(k, CN_CONST, CAR(operands));
        }
        if (syntax_opcode(head) != STEP_IF) return new_node(k, CN_FORM, form);
        // The parts as the if step takes them: a missing one is the empty list.
        CompiledNode* n = new_node(k, CN_IF, form);
        if (!n) return nullptr;
        n->branches = CDR(operands);
        n->a = compile_form(k, CAR(operands), depth + 1);
        n->b = compile_form(k, CAR(CDR(operands)), depth + 1);
        n->c = compile_form(k, CAR(CDR(CDR(operands))), depth + 1);
        mark_code(form);
        mark_code(operands);
        mark_code(CDR(operands));
        mark_code(CDR(CDR(operands)));
        return n;
    }
    if (compiled_length(ctx, RCDR(form)) < 0) return new_node(k, CN_FORM, form);
    CompiledNode* n = new_node(k, CN_CALL, form);
    if (!n) return nullptr;
    n->a = compile_form(k, head, depth + 1);
    CompiledNode** link = const_cast<CompiledNode**>(&n->b);
    for (Cell* a = RCDR(form); is_pair(a); a = RCDR(a)) {
        CompiledNode* arg = compile_form(k, RCAR(a), depth + 1);
        if (!arg) return nullptr;
        arg->rest = a;
        mark_code(a);
        *link = arg;
        link = const_cast<CompiledNode**>(&arg->next);
        ++n->place;
    }
    mark_code(form);
    return n;
}

// Compiles the body of a lambda's code (parameters . body) when its
// parameters are distinct symbols in a proper list and its body a proper
// list of forms; the entry is kept either way.
CompiledLambda* compile_lambda(SchemeContext* ctx, Cell* code) {
    Cell* params = RCAR(code);
    Cell* body = RCDR(code);
    auto* lambda = static_cast<CompiledLambda*>(ctx->alloc(sizeof(CompiledLambda)));
    if (!lambda) return nullptr;
    lambda->forms = body;
    lambda->params_list = params;
    lambda->params = -1;
    lambda->body = nullptr;
    lambda->chunks = nullptr;
    lambda->in_use = false;
    CompiledLambda*& head = ctx->compiled[compiled_bucket(body)];
    lambda->next = head;
    head = lambda;
    ++ctx->compiled_count;
    int count = 0;
    for (Cell* p = params; is_pair(p); p = RCDR(p), ++count) {
        if (!is_symbol(RCAR(p)) || count == kCompileParams) return lambda;
        for (Cell* q = params; q != p; q = RCDR(q))
            if (RCAR(q) == RCAR(p)) return lambda;
        lambda->names[count] = RCAR(p);
    }
    if (compiled_length(ctx, params) < 0 || compiled_length(ctx, body) <= 0) return lambda;
    Compiler k{ctx, lambda, params, false};
    lambda->params = count;
    const CompiledNode** link = &lambda->body;
    for (Cell* f = body; is_pair(f); f = RCDR(f)) {
        CompiledNode* n = compile_form(k, RCAR(f), 0);
        if (!n) break;
        n->rest = f;
        mark_code(f);
        *link = n;
        link = &n->next;
    }
    if (k.failed) {
        // Out of memory for the nodes: the body stays with the plain machine.
        release_chunks(ctx, lambda);
        lambda->params = -1;
        lambda->body = nullptr;
        return lambda;
    }
    mark_code(code);
    for (Cell* p = params; is_pair(p); p = RCDR(p)) {
        mark_code(p);
        note_list_binding(RCAR(p));  // frames bind it, for the look-ups by name
    }
    return lambda;
}

// Whether an entry is the one for these parameters.
bool same_params(const SchemeContext* ctx, const CompiledLambda* lambda, Cell* params) {
    if (lambda->params < 0) return lambda->params_list == params;
    int i = 0;
    for (; is_pair(params); params = RCDR(params), ++i) {
        if (i == lambda->params || RCAR(params) != lambda->names[i]) return false;
    }
    return i == lambda->params && params == ctx->NIL;
}

// The compiled body of a lambda's code, compiling it on first use; null when
// the body is left to the plain machine.
const CompiledLambda* compiled_body(SchemeContext* ctx, Cell* code) {
    if (ctx->code_changed || !is_pair(code) || !is_pair(RCDR(code))) return nullptr;
    Cell* body = RCDR(code);
    CompiledLambda* lambda = ctx->compiled[compiled_bucket(body)];
    while (lambda && (lambda->forms != body || !same_params(ctx, lambda, RCAR(code)))) lambda = lambda->next;
    if (!lambda) lambda = compile_lambda(ctx, code);
    // The code a compiled body runs for is code too: a script that alters it
    // (or its parameters) makes every compiled body stale.
    mark_code(code);
    for (Cell* p = RCAR(code); is_pair(p) && !(p->flags & CELL_CODE); p = RCDR(p)) mark_code(p);
    return lambda && lambda->params >= 0 ? lambda : nullptr;
}

// The global binding of a free variable's node, or NIL.
inline Cell* global_binding(SchemeContext* ctx, const CompiledNode* n) {
    if (n->global_epoch == ctx->global_epoch && n->global != ctx->NIL) return n->global;
    Cell* b = find_bucket_binding(ctx, ctx->global, n->form);
    n->global = b;
    n->global_epoch = ctx->global_epoch;
    return b;
}

// The frame of a closure's call is made (the environment register) and its
// parameters bound in their order: on into its body, compiled if it can be.
void start_body(SchemeContext* ctx, Cell* code) {
    const CompiledLambda* lambda = compiled_steps(ctx) ? compiled_body(ctx, code) : nullptr;
    if (lambda) {
        ctx->env->flags |= FRAME_SLOTS;
        ctx->code = code;
        ctx->node = lambda->body;
        return go(ctx, OP_COMPILED_BODY);
    }
    ctx->code = CDR(code);
    go(ctx, STEP_BEGIN);
}

// Applies the closure heading a list of evaluated arguments the machine has
// just built, when the parameters are a proper list as long as the
// arguments: the list's own cells become the new frame and its binding list,
// so a call takes one new cell per argument. False: nothing was done.
bool bind_fresh_arguments(SchemeContext* ctx) {
    Cell* const NIL = ctx->NIL;
    Cell* list = ctx->args;
    Cell* f = RCAR(list);
    Cell* code = CAR(f);
    Cell* params = CAR(code);
    if (CDR(f) == NIL) return false;
    Cell* x = params;
    Cell* y = RCDR(list);
    for (; is_pair(x) && is_pair(y); x = RCDR(x), y = RCDR(y)) {}
    if (x != NIL || y != NIL) return false;
    ctx->code = f;  // keeps the closure alive while the bindings are made
    for (x = params, y = RCDR(list); is_pair(x); x = RCDR(x), y = RCDR(y)) {
        note_list_binding(RCAR(x));
        Cell* binding = new_pair(ctx, RCAR(x), RCAR(y), KIND_PAIR | CELL_IMMUTABLE);
        RCAR(y) = binding;
    }
    Cell* bindings = reverse_in_place(ctx, NIL, RCDR(list));
    for (Cell* node = bindings; node != NIL; node = RCDR(node)) node->flags = KIND_PAIR | CELL_IMMUTABLE;
    list->flags = KIND_ENVIRONMENT;
    RCAR(list) = bindings;
    RCDR(list) = CDR(f);
    ctx->env = list;
    ctx->args = NIL;
    start_body(ctx, code);
    return true;
}

// Applies the closure in the value register to the values on top of the
// pending values from `base` on, when its parameters are a proper list as
// long: a frame as binding its parameters one by one makes. False: nothing
// was done.
bool enter_closure(SchemeContext* ctx, int base) {
    Cell* f = ctx->value;
    Cell* code = CAR(f);
    Cell* params = CAR(code);
    if (CDR(f) == ctx->NIL) return false;
    const int n = ctx->quick_top - base;
    Cell* x = params;
    for (int i = 0; i < n; ++i, x = RCDR(x)) {
        if (!is_pair(x)) return false;
    }
    if (x != ctx->NIL) return false;
    ctx->args = ctx->NIL;  // the bindings so far
    x = params;
    for (int i = 0; i < n; ++i, x = RCDR(x)) {
        note_list_binding(RCAR(x));
        Cell* binding = new_pair(ctx, RCAR(x), ctx->quick_values[base + i], KIND_PAIR | CELL_IMMUTABLE);
        ctx->args = new_pair(ctx, binding, ctx->args, KIND_PAIR | CELL_IMMUTABLE);
    }
    ctx->env = new_pair(ctx, ctx->args, CDR(f), KIND_ENVIRONMENT);
    ctx->quick_top = base;
    ctx->args = ctx->NIL;
    start_body(ctx, code);
    return true;
}

// The primitive in the code register applied to the operands in the
// argument and value registers.
void apply_binary(SchemeContext* ctx) {
    if (direct_steps(ctx)) {
        Cell* r = integer_pair_result(ctx, static_cast<int>(ctx->code->u.num.v.i), ctx->args, ctx->value);
        if (r) return return_value(ctx, r);
    }
    // As the machine applies it: an argument list, and the primitive's checks.
    Cell* tail = cons(ctx, ctx->value, ctx->NIL);
    ctx->args = cons(ctx, ctx->args, tail);
    go(ctx, STEP_APPLY);
}

// The left operand's value arrived (the primitive in the argument register,
// the right operand's form in the code register): on to the right one.
// True when the right one is a call whose operator's value is now in the
// value register, to be applied as after its evaluation.
bool binary_left_done(SchemeContext* ctx) {
    Cell* f = ctx->args;
    Cell* form = ctx->code;
    Cell* left = ctx->value;
    ctx->args = left;
    ctx->code = f;
    Cell* g = nullptr;
    if (direct_steps(ctx) && ctx->quick_top < kQuickValues) {
        ctx->quick_values[ctx->quick_top++] = form;
        Cell* right = nullptr;
        if (is_pair(form)) {
            g = quick_call_or_operator(ctx, form, &right);
            if (!right && !g && is_symbol(RCAR(form)) && (RCAR(form)->flags & CELL_SYNTAX))
                right = quick_eval(ctx, form, 0);
        } else {
            right = quick_eval(ctx, form, 0);
        }
        --ctx->quick_top;
        if (right) {
            ctx->value = right;
            apply_binary(ctx);
            return false;
        }
    }
    push_frame(ctx, OP_BINARY_RIGHT_DONE, left, f);
    ctx->args = ctx->NIL;
    ctx->code = form;
    if (g && !ctx->stopped) {
        ctx->value = g;
        return true;
    }
    go(ctx, STEP_EVAL);
    return false;
}

// ---- compiled steps ----

inline void push_compiled(SchemeContext* ctx, int op, Cell* args, const CompiledNode* node) {
    if (ctx->depth >= ctx->capacity && !grow_frames(ctx)) return;
    ctx->frames[ctx->depth++] = Frame{op, args, ctx->env, ctx->code, node};
}

// Whether a compiled step may go on into a closure's body at once.
bool go_on(const SchemeContext* ctx) { return ctx->steps_left < 0 && !ctx->stopped && !ctx->no_memory; }

bool leaf_node(const CompiledNode* n) { return n->kind <= CN_FREE; }

// The binding a parameter's or a variable's node names, seen from the
// frame in the environment register, or NIL.
inline Cell* node_binding(SchemeContext* ctx, const CompiledNode* n) {
    Cell* env = ctx->env;
    if (env->flags & FRAME_SLOTS) {
        if (n->kind == CN_PARAM) {
            Cell* list = RCAR(env);
            for (int i = n->place; i > 0; --i) list = RCDR(list);
            return RCAR(list);
        }
        // Not a parameter: the frame holds nothing else.
        env = RCDR(env);
        if (env == ctx->global) return global_binding(ctx, n);
    }
    return find_binding(ctx, env, n->form);
}

// The value of a constant's, a parameter's or a variable's node, or null
// for an unbound variable.
inline Cell* leaf_value(SchemeContext* ctx, const CompiledNode* n) {
    if (n->kind == CN_CONST) return n->form;
    Cell* b = node_binding(ctx, n);
    return b != ctx->NIL ? RCDR(b) : nullptr;
}

Cell* compiled_quick(SchemeContext* ctx, const CompiledNode* n, int depth);

// Primitive `op` applied to the values of a call node's arguments, when they
// and the primitive need no machine steps; null otherwise.
Cell* compiled_quick_apply(SchemeContext* ctx, int op, const CompiledNode* call, int depth) {
    const CompiledNode* x = call->b;
    if (call->place == 2 && leaf_node(x) && leaf_node(x->next)) {
        // Looking up variables makes no cells: both values can wait here.
        Cell* u = leaf_value(ctx, x);
        Cell* v = u ? leaf_value(ctx, x->next) : nullptr;
        if (!v) return nullptr;
        if (Cell* r = integer_pair_result(ctx, op, u, v)) return r;
    }
    const int base = ctx->quick_top;
    for (const CompiledNode* a = x; a; a = a->next) {
        Cell* v = ctx->quick_top < kQuickValues ? compiled_quick(ctx, a, depth + 1) : nullptr;
        if (!v) {
            ctx->quick_top = base;
            return nullptr;
        }
        ctx->quick_values[ctx->quick_top++] = v;
    }
    Cell* r = apply_quick_primitive(ctx, op, ctx->quick_top - base);
    ctx->quick_top = base;
    return r;
}

// The value of a node evaluated directly (as quick_eval does for forms), or
// null when it needs the machine.
Cell* compiled_quick(SchemeContext* ctx, const CompiledNode* n, int depth) {
    switch (n->kind) {
    case CN_CONST:
    case CN_PARAM:
    case CN_FREE: return leaf_value(ctx, n);
    case CN_CALL: {
        if (depth >= kQuickDepth) return nullptr;
        Cell* b = node_binding(ctx, n->a);
        if (b == ctx->NIL) return nullptr;
        Cell* f = RCDR(b);
        if (kind_of(f) != KIND_PRIMITIVE || !quick_primitive(static_cast<int>(f->u.num.v.i))) return nullptr;
        return compiled_quick_apply(ctx, static_cast<int>(f->u.num.v.i), n, depth);
    }
    default: return nullptr;
    }
}

// What a compiled step goes on with inside the same step: a node (the
// first of a body's forms when `body`), or nothing when the step is done.
struct CompiledNext {
    const CompiledNode* node;
    bool body;
};

// After a closure was entered: its compiled body, if it has one and the
// step may go on.
CompiledNext entered_body(SchemeContext* ctx) {
    if (ctx->op == OP_COMPILED_BODY && go_on(ctx)) return {ctx->node, true};
    return {nullptr, false};
}

// The values of a call (the argument register: newest first, the operator
// last) applied as the machine applies them.
CompiledNext compiled_apply(SchemeContext* ctx) {
    ctx->args = reverse_in_place(ctx, ctx->NIL, ctx->args);
    if (is_closure(RCAR(ctx->args)) && bind_fresh_arguments(ctx)) return entered_body(ctx);
    ctx->code = RCAR(ctx->args);
    ctx->args = RCDR(ctx->args);
    if (kind_of(ctx->code) == KIND_PRIMITIVE && is_pair(ctx->args) && is_pair(RCDR(ctx->args)) &&
        RCDR(RCDR(ctx->args)) == ctx->NIL) {
        Cell* r = integer_pair_result(ctx, static_cast<int>(ctx->code->u.num.v.i), RCAR(ctx->args),
                                      RCAR(RCDR(ctx->args)));
        if (r) {
            return_value(ctx, r);
            return {nullptr, false};
        }
    }
    go(ctx, STEP_APPLY);
    return {nullptr, false};
}

// A call's arguments from `a` on, the values so far in the argument
// register: those that need no machine steps at once, then the first that
// does with a frame for the rest.
CompiledNext compiled_arguments(SchemeContext* ctx, const CompiledNode* a) {
    for (; a; a = a->next) {
        Cell* v = compiled_quick(ctx, a, 0);
        if (!v) break;
        ctx->args = cons(ctx, v, ctx->args);
    }
    if (!a) return compiled_apply(ctx);
    push_compiled(ctx, OP_COMPILED_ARGUMENT, ctx->args, a->next);
    ctx->args = ctx->NIL;
    if (ctx->stopped) return {nullptr, false};
    return {a, false};
}

// Applies closure `f`, called by node `call`, to the values on top of the
// pending values from `base` on, when it has a compiled body taking as many
// parameters: its frame as enter_closure makes it. False: nothing was done.
bool enter_compiled(SchemeContext* ctx, const CompiledNode* call, Cell* f, int base) {
    Cell* code = RCAR(f);
    if (call->callee_code != code || call->callee_epoch != ctx->compiled_epoch) {
        call->callee_code = code;
        call->callee = compiled_body(ctx, code);
        call->callee_epoch = ctx->compiled_epoch;
    }
    const CompiledLambda* lambda = call->callee;
    if (!lambda || lambda->params != ctx->quick_top - base || RCDR(f) == ctx->NIL || ctx->code_changed)
        return false;
    ctx->value = f;        // keeps the closure alive while the bindings are made
    ctx->args = ctx->NIL;  // the bindings so far
    Cell* x = RCAR(code);
    for (int i = base; i < ctx->quick_top; ++i, x = RCDR(x)) {
        Cell* binding = new_pair(ctx, RCAR(x), ctx->quick_values[i], KIND_PAIR | CELL_IMMUTABLE);
        ctx->args = new_pair(ctx, binding, ctx->args, KIND_PAIR | CELL_IMMUTABLE);
    }
    ctx->env = new_pair(ctx, ctx->args, RCDR(f), KIND_ENVIRONMENT | FRAME_SLOTS);
    ctx->quick_top = base;
    ctx->args = ctx->NIL;
    ctx->code = code;
    ctx->node = lambda->body;
    go(ctx, OP_COMPILED_BODY);
    return true;
}

// A call node: its operator's value, then its arguments.
CompiledNext compiled_call(SchemeContext* ctx, const CompiledNode* n) {
    Cell* b = node_binding(ctx, n->a);
    Cell* f = b != ctx->NIL ? RCDR(b) : nullptr;
    n->closure_call = f && is_closure(f);
    if (!f || is_macro(f)) {
        // An unbound operator's error, or a macro's expansion: as the machine does them.
        ctx->code = n->form;
        go(ctx, STEP_EVAL);
        return {nullptr, false};
    }
    if (kind_of(f) == KIND_PRIMITIVE && quick_primitive(static_cast<int>(f->u.num.v.i))) {
        const int op = static_cast<int>(f->u.num.v.i);
        if (n->place == 2 && ctx->quick_top + 2 <= kQuickValues) {
            // Two operands: one needing the machine waits for the other in a frame.
            const CompiledNode* right = n->b->next;
            Cell* left = n->b->closure_call ? nullptr : compiled_quick(ctx, n->b, 0);
            if (!left) {
                push_compiled(ctx, OP_COMPILED_LEFT, f, right);
                return {ctx->stopped ? nullptr : n->b, false};
            }
            ctx->quick_values[ctx->quick_top++] = left;
            Cell* value = right->closure_call ? nullptr : compiled_quick(ctx, right, 0);
            if (!value) {
                --ctx->quick_top;
                push_frame(ctx, OP_BINARY_RIGHT_DONE, left, f);
                return {ctx->stopped ? nullptr : right, false};
            }
            ctx->quick_values[ctx->quick_top++] = value;
            Cell* r = apply_quick_primitive(ctx, op, 2);
            ctx->quick_top -= 2;
            if (r) {
                return_value(ctx, r);
            } else {
                // Arguments its checks refuse: the machine reports them.
                ctx->code = f;
                ctx->args = left;
                ctx->value = value;
                apply_binary(ctx);
            }
            return {nullptr, false};
        }
        if (Cell* v = compiled_quick_apply(ctx, op, n, 0)) {
            return_value(ctx, v);
            return {nullptr, false};
        }
    }
    const int base = ctx->quick_top;
    const CompiledNode* a = n->b;
    for (; a && ctx->quick_top < kQuickValues; a = a->next) {
        Cell* v = compiled_quick(ctx, a, 0);
        if (!v) break;
        ctx->quick_values[ctx->quick_top++] = v;
    }
    if (!a && is_closure(f)) {
        if (enter_compiled(ctx, n, f, base)) return entered_body(ctx);
        ctx->value = f;
        if (enter_closure(ctx, base)) return entered_body(ctx);
    }
    // The values so far join the argument list, newest first after the operator.
    ctx->args = cons(ctx, f, ctx->NIL);
    for (int i = base; i < ctx->quick_top; ++i) ctx->args = cons(ctx, ctx->quick_values[i], ctx->args);
    ctx->quick_top = base;
    return compiled_arguments(ctx, a);
}

// Evaluates a node (and, for a body, the forms after it), its value going to
// the frame on top.
void compiled_eval(SchemeContext* ctx, CompiledNext next) {
    const CompiledNode* n = next.node;
    bool body = next.body;
    while (n) {
        if (body && n->next) {
            push_compiled(ctx, OP_COMPILED_BODY, ctx->NIL, n->next);
            if (ctx->stopped) return;
        }
        body = false;
        switch (n->kind) {
        case CN_CONST: return return_value(ctx, n->form);
        case CN_PARAM:
        case CN_FREE: {
            Cell* b = node_binding(ctx, n);
            if (b == ctx->NIL) return signal_error(ctx, "eval: unbound variable:", n->form);
            return return_value(ctx, RCDR(b));
        }
        case CN_IF:
            if (Cell* v = compiled_quick(ctx, n->a, 0)) {
                n = v != ctx->F ? n->b : n->c;
                continue;
            }
            push_compiled(ctx, OP_COMPILED_IF, ctx->NIL, n);
            if (ctx->stopped) return;
            n = n->a;
            continue;
        case CN_CALL: {
            CompiledNext c = compiled_call(ctx, n);
            n = c.node;
            body = c.body;
            continue;
        }
        case CN_FORM: ctx->code = n->form; return go(ctx, STEP_EVAL);
        }
    }
}

void compiled_resume(SchemeContext* ctx, int op) {
    const CompiledNode* n = ctx->node;
    if (!compiled_steps(ctx)) {
        // The plain machine goes on from the same place.
        switch (op) {
        case OP_COMPILED_BODY: ctx->code = n->rest; return go(ctx, STEP_BEGIN);
        case OP_COMPILED_IF: ctx->code = n->branches; return go(ctx, STEP_IF_BRANCH);
        case OP_COMPILED_ARGUMENT: ctx->code = n ? n->rest : ctx->NIL; return go(ctx, STEP_NEXT_ARGUMENT);
        default: ctx->code = n->form; return go(ctx, OP_BINARY_LEFT_DONE);
        }
    }
    switch (op) {
    case OP_COMPILED_BODY: return compiled_eval(ctx, {n, true});
    case OP_COMPILED_IF: return compiled_eval(ctx, {ctx->value != ctx->F ? n->b : n->c, false});
    case OP_COMPILED_ARGUMENT:
        ctx->args = cons(ctx, ctx->value, ctx->args);
        return compiled_eval(ctx, compiled_arguments(ctx, n));
    default: {
        // The left operand's value arrived (the primitive in the argument register).
        Cell* f = ctx->args;
        Cell* left = ctx->value;
        if (ctx->quick_top < kQuickValues) {
            ctx->quick_values[ctx->quick_top++] = left;
            Cell* right = n->closure_call ? nullptr : compiled_quick(ctx, n, 0);
            --ctx->quick_top;
            if (right) {
                ctx->code = f;
                ctx->args = left;
                ctx->value = right;
                return apply_binary(ctx);
            }
        }
        push_frame(ctx, OP_BINARY_RIGHT_DONE, left, f);
        ctx->args = ctx->NIL;
        if (ctx->stopped) return;
        return compiled_eval(ctx, {n, false});
    }
    }
}

// Compiled steps, one after another while the frames their values return to
// are compiled bodies' (or a primitive's waiting operand), as the machine
// would take them; only while the steps are not counted.
void compiled_step(SchemeContext* ctx, int op) {
    for (;;) {
        compiled_resume(ctx, op);
        if (!go_on(ctx)) return;
        op = ctx->op;
        if (op == OP_BINARY_RIGHT_DONE) {
            apply_binary(ctx);
            if (!go_on(ctx)) return;
            op = ctx->op;
        }
        if (op < OP_COMPILED_BODY) return;
    }
}

}  // namespace

// A compiled body stays while its forms do. Once code was altered, no
// compiled body runs again and the forms a frame's body goes on with may no
// longer be reached from its code: the bodies frames go on in stay, and the
// collector keeps every cell their nodes name; the others go.
void sweep_compiled(SchemeContext* ctx) {
    if (ctx->compiled_count == 0) return;
    if (ctx->code_changed) {
        for (int i = 0; i < ctx->depth; ++i) {
            const Frame& f = ctx->frames[i];
            if (f.op >= OP_COMPILED_BODY && f.op <= OP_COMPILED_LEFT && f.node) f.node->owner->in_use = true;
        }
    }
    for (CompiledLambda*& head : ctx->compiled) {
        CompiledLambda** link = &head;
        while (CompiledLambda* lambda = *link) {
            bool keep = ctx->code_changed ? lambda->in_use : (lambda->forms->flags & CELL_MARK) != 0;
            lambda->in_use = false;
            if (keep) {
                if (ctx->code_changed) {
                    for (CompiledChunk* c = lambda->chunks; c; c = c->next) {
                        for (int i = 0; i < c->used; ++i) {
                            mark_cell(ctx, c->nodes[i].form);
                            mark_cell(ctx, c->nodes[i].rest);
                            mark_cell(ctx, c->nodes[i].branches);
                        }
                    }
                }
                link = &lambda->next;
                continue;
            }
            *link = lambda->next;
            release_compiled(ctx, lambda);
            --ctx->compiled_count;
            ++ctx->compiled_epoch;
        }
    }
}

namespace {

void step_core(SchemeContext* ctx, int op) {
    Cell* const NIL = ctx->NIL;
    switch (op) {
    case OP_LOAD: {
        Cell* name = CAR(ctx->args);
        if (interactive(ctx)) {
            put_text(ctx, "Loading ");
            put_chars(ctx, name->u.str.chars, name->u.str.length);
            put_text(ctx, "\n");
        }
        if (!push_load_file(ctx, name->u.str.chars)) return signal_error(ctx, "unable to open", name);
        return go(ctx, STEP_TOP_LEVEL);
    }
    case STEP_TOP_LEVEL:
        if (interactive(ctx)) put_text(ctx, "\n");
        ctx->unmatched = 0;
        ctx->depth = 0;
        ctx->env = ctx->global;
        ctx->save_inport = ctx->inport;
        ctx->inport = ctx->loadport;
        push_frame(ctx, STEP_TOP_LEVEL, NIL, NIL);
        push_frame(ctx, STEP_TOP_PRINT, NIL, NIL);
        push_frame(ctx, STEP_TOP_EVAL, NIL, NIL);
        if (interactive(ctx)) put_text(ctx, "> ");
        return go(ctx, STEP_TOP_READ);
    case STEP_TOP_EVAL:
        ctx->code = ctx->value;
        ctx->inport = ctx->save_inport;
        return go(ctx, STEP_EVAL);
    case STEP_TOP_READ:
        ctx->last_token = next_token(ctx);
        if (ctx->last_token == -1) {
            if (ctx->inport == ctx->loadport) {
                ctx->args = NIL;
                return go(ctx, OP_QUIT);
            }
            return return_value(ctx, ctx->EOF_OBJ);
        }
        return go(ctx, STEP_READ_EXPR);
    case OP_GENSYM: return return_value(ctx, make_gensym(ctx));
    case STEP_TOP_PRINT:
        if (ctx->tracing) put_text(ctx, "\nGives: ");
        if (interactive(ctx)) {
            ctx->print_flag = 1;
            ctx->args = ctx->value;
            return go(ctx, STEP_PRINT);
        }
        return return_value(ctx, ctx->value);
    case STEP_EVAL:
        if (ctx->tracing) {
            push_frame(ctx, STEP_EVAL_NOW, ctx->args, ctx->code);
            ctx->args = ctx->code;
            put_text(ctx, "\nEval: ");
            return go(ctx, STEP_PRINT);
        }
        [[fallthrough]];
    case STEP_EVAL_NOW:
    eval_now : {
        Cell* code = ctx->code;
        if (is_symbol(code)) {
            Cell* b = find_binding(ctx, ctx->env, code);
            if (b != NIL) return return_value(ctx, RCDR(b));
            return signal_error(ctx, "eval: unbound variable:", code);
        }
        if (is_pair(code)) {
            Cell* head = RCAR(code);
            if (is_symbol(head) && (head->flags & CELL_SYNTAX)) {
                ctx->code = RCDR(code);
                int syntax = syntax_opcode(head);
                if (syntax == STEP_IF && direct_steps(ctx) && !ctx->stopped) goto step_if;
                return go(ctx, syntax);
            }
            if (direct_steps(ctx) && is_symbol(head)) {
                Cell* b = find_binding(ctx, ctx->env, head);
                Cell* f = b != NIL ? RCDR(b) : nullptr;
                if (f && kind_of(f) == KIND_PRIMITIVE && quick_primitive(static_cast<int>(f->u.num.v.i))) {
                    // Its arguments directly, as far as they go.
                    const int base = ctx->quick_top;
                    Cell* g;
                    Cell* rest = quick_prefix(ctx, RCDR(code), &g);
                    if (!is_pair(rest)) {
                        Cell* v =
                            apply_quick_primitive(ctx, static_cast<int>(f->u.num.v.i), ctx->quick_top - base);
                        if (v) {
                            ctx->quick_top = base;
                            return return_value(ctx, v);
                        }
                    }
                    // Two operands, one needing the machine: the other waits in
                    // a frame of its own instead of an argument list.
                    Cell* operands = RCDR(code);
                    if (g && is_pair(rest) && !ctx->stopped && is_pair(RCDR(operands)) &&
                        RCDR(RCDR(operands)) == NIL && ctx->quick_top - base == (rest == operands ? 0 : 1)) {
                        if (rest == operands) {
                            push_frame(ctx, OP_BINARY_LEFT_DONE, f, RCAR(RCDR(operands)));
                        } else {
                            push_frame(ctx, OP_BINARY_RIGHT_DONE, ctx->quick_values[base], f);
                        }
                        ctx->quick_top = base;
                        ctx->code = RCAR(rest);
                        ctx->value = g;
                        ctx->args = NIL;
                        goto operator_done;
                    }
                    // The machine goes on from the values had so far.
                    ctx->args = cons(ctx, f, NIL);
                    if (resume_arguments(ctx, base, rest, g)) goto operator_done;
                    goto next_argument;
                }
                if (f && !is_macro(f) && !ctx->stopped) {
                    // The operator's value, as its evaluation would return it.
                    ctx->value = f;
                    ctx->args = NIL;
                    goto operator_done;
                }
            }
            push_frame(ctx, STEP_OPERATOR_DONE, NIL, code);
            ctx->code = head;
            return go(ctx, STEP_EVAL);
        }
        return return_value(ctx, code);
    }
    case OP_BINARY_LEFT_DONE:
        if (!binary_left_done(ctx)) return;
        goto operator_done;
    case STEP_OPERATOR_DONE:
    operator_done:
        if (is_macro(ctx->value)) {
            push_frame(ctx, STEP_MACRO_DONE, NIL, NIL);
            ctx->args = cons(ctx, ctx->code, NIL);
            ctx->code = ctx->value;
            return go(ctx, STEP_APPLY);
        }
        ctx->code = CDR(ctx->code);
        if (direct_steps(ctx) && is_closure(ctx->value)) {
            // A closure whose arguments need no machine steps is entered at once.
            const int base = ctx->quick_top;
            Cell* g;
            Cell* rest = quick_prefix(ctx, ctx->code, &g);
            if (!is_pair(rest) && enter_closure(ctx, base)) {
                // Straight on into its body, unless the steps are counted.
                if (ctx->op == STEP_BEGIN && ctx->steps_left < 0 && !ctx->stopped && !ctx->no_memory)
                    goto begin;
                return;
            }
            ctx->args = cons(ctx, ctx->value, NIL);
            if (resume_arguments(ctx, base, rest, g)) goto operator_done;
            goto next_argument;
        }
        [[fallthrough]];
    case STEP_NEXT_ARGUMENT:
        ctx->args = cons(ctx, ctx->value, ctx->args);
    next_argument:
        if (direct_steps(ctx)) {
            // The arguments that need no machine steps, then straight to the
            // operator of the first call that does.
            const int base = ctx->quick_top;
            Cell* g;
            Cell* rest = quick_prefix(ctx, ctx->code, &g);
            if (resume_arguments(ctx, base, rest, g)) goto operator_done;
        }
        if (is_pair(ctx->code)) {
            push_frame(ctx, STEP_NEXT_ARGUMENT, ctx->args, CDR(ctx->code));
            ctx->code = CAR(ctx->code);
            ctx->args = NIL;
            return go(ctx, STEP_EVAL);
        }
        ctx->args = reverse_in_place(ctx, NIL, ctx->args);
        if (direct_steps(ctx) && is_closure(CAR(ctx->args)) && bind_fresh_arguments(ctx)) return;
        ctx->code = CAR(ctx->args);
        ctx->args = CDR(ctx->args);
        if (direct_steps(ctx) && kind_of(ctx->code) == KIND_PRIMITIVE && is_pair(ctx->args) &&
            is_pair(RCDR(ctx->args)) && RCDR(RCDR(ctx->args)) == NIL) {
            Cell* r = integer_pair_result(ctx, static_cast<int>(ctx->code->u.num.v.i), RCAR(ctx->args),
                                          RCAR(RCDR(ctx->args)));
            if (r) return return_value(ctx, r);
        }
        go(ctx, STEP_APPLY);
        [[fallthrough]];
    case STEP_APPLY:
        if (ctx->tracing) {
            push_frame(ctx, STEP_APPLY_NOW, ctx->args, ctx->code);
            ctx->print_flag = 1;
            put_text(ctx, "\nApply to: ");
            return go(ctx, STEP_PRINT);
        }
        [[fallthrough]];
    case STEP_APPLY_NOW: {
        Cell* f = ctx->code;
        switch (kind_of(f)) {
        case KIND_PRIMITIVE: return go(ctx, static_cast<int>(f->u.num.v.i));
        case KIND_FOREIGN_FUNCTION:
            if (!ctx->hooks.dispatch) return signal_error(ctx, "illegal function", nullptr);
            return return_value(ctx, ctx->hooks.dispatch(foreign_method(f), ctx, ctx->args));
        case KIND_CLOSURE:
        case KIND_MACRO:
        case KIND_PROMISE: push_env_frame(ctx, CDR(f)); return bind_parameters(ctx, CAR(CAR(f)), ctx->args);
        case KIND_CONTINUATION: {
            int64_t depth = f->u.num.v.i;
            // A continuation whose capturing call has returned can no longer be
            // resumed: the frames it recorded are gone.
            if (depth > ctx->depth) return signal_error(ctx, "illegal function", nullptr);
            ctx->depth = static_cast<int32_t>(depth);
            return return_value(ctx, is_pair(ctx->args) ? CAR(ctx->args) : NIL);
        }
        default: return signal_error(ctx, "illegal function", nullptr);
        }
    }
    case 12: {  // tracing
        int32_t previous = ctx->tracing;
        ctx->tracing = static_cast<int32_t>(ivalue(CAR(ctx->args)));
        return return_value(ctx, make_integer(ctx, previous));
    }
    case STEP_MACRO_DONE: ctx->code = ctx->value; return go(ctx, STEP_EVAL);
    case STEP_LAMBDA: return return_value(ctx, make_closure(ctx, ctx->code, ctx->env));
    case 15: {  // make-closure
        Cell* x = CAR(ctx->args);
        if (CAR(x) == ctx->s_lambda) x = CDR(x);
        Cell* env = is_pair(CDR(ctx->args)) ? CADR(ctx->args) : ctx->env;
        return return_value(ctx, make_closure(ctx, x, env));
    }
    case STEP_QUOTE: return return_value(ctx, CAR(ctx->code));
    case STEP_DEFINE:
    case STEP_MACRO: {
        Cell* name;
        if (is_pair(CAR(ctx->code))) {
            name = CAAR(ctx->code);
            Cell* lambda = cons(ctx, CDAR(ctx->code), CDR(ctx->code));
            ctx->code = cons(ctx, ctx->s_lambda, lambda);
        } else {
            name = CAR(ctx->code);
            ctx->code = CADR(ctx->code);
        }
        if (!is_symbol(name)) return signal_error(ctx, "variable is not a symbol", nullptr);
        push_frame(ctx, op == STEP_DEFINE ? STEP_DEFINE_BIND : STEP_MACRO_BIND, NIL, name);
        return go(ctx, STEP_EVAL);
    }
    case STEP_MACRO_BIND:
        // Only a closure can become a macro; any other value would have its
        // payload read as code.
        if (!is_closure(ctx->value) && !is_macro(ctx->value)) {
            return signal_error(ctx, "syntax error in macro: not a closure:", ctx->value);
        }
        ctx->value->flags = KIND_MACRO;
        [[fallthrough]];
    case STEP_DEFINE_BIND: {
        Cell* b = env_find_binding(ctx, ctx->env, ctx->code, false);
        if (b != NIL) {
            RCDR(b) = ctx->value;
        } else {
            env_bind(ctx, ctx->env, ctx->code, ctx->value);
        }
        return return_value(ctx, ctx->code);
    }
    case 19: {  // defined?
        Cell* env = is_pair(CDR(ctx->args)) ? CADR(ctx->args) : ctx->env;
        return return_value(ctx, boolean(ctx, env_find_binding(ctx, env, CAR(ctx->args), true) != NIL));
    }
    case STEP_BEGIN:
    begin:
        if (!is_pair(ctx->code)) return return_value(ctx, ctx->code);
        if (RCDR(ctx->code) != NIL) push_frame(ctx, STEP_BEGIN, NIL, RCDR(ctx->code));
        ctx->code = RCAR(ctx->code);
        if (direct_steps(ctx) && !ctx->stopped) goto eval_now;
        return go(ctx, STEP_EVAL);
    case STEP_IF:
    step_if:
        if (direct_steps(ctx)) {
            if (Cell* v = quick_eval(ctx, CAR(ctx->code), 0)) {
                Cell* branches = CDR(ctx->code);
                ctx->code = v != ctx->F ? CAR(branches) : CADR(branches);
                if (!ctx->stopped) goto eval_now;
                return go(ctx, STEP_EVAL);
            }
        }
        push_frame(ctx, STEP_IF_BRANCH, NIL, CDR(ctx->code));
        ctx->code = CAR(ctx->code);
        return go(ctx, STEP_EVAL);
    case STEP_IF_BRANCH:
        ctx->code = ctx->value != ctx->F ? CAR(ctx->code) : CADR(ctx->code);
        return go(ctx, STEP_EVAL);
    case STEP_SET:
        push_frame(ctx, STEP_SET_BIND, NIL, CAR(ctx->code));
        ctx->code = CADR(ctx->code);
        return go(ctx, STEP_EVAL);
    case STEP_SET_BIND: {
        Cell* b = is_symbol(ctx->code) ? env_find_binding(ctx, ctx->env, ctx->code, true) : NIL;
        if (b == NIL) return signal_error(ctx, "set!: unbound variable:", ctx->code);
        RCDR(b) = ctx->value;
        return return_value(ctx, ctx->value);
    }
    case STEP_LET:
        ctx->args = NIL;
        ctx->value = ctx->code;
        ctx->code = is_symbol(CAR(ctx->code)) ? CADR(ctx->code) : CAR(ctx->code);
        [[fallthrough]];
    case STEP_LET_NEXT:
    case STEP_LETREC_NEXT:
        ctx->args = cons(ctx, ctx->value, ctx->args);
        if (is_pair(ctx->code)) {
            push_frame(ctx, op == STEP_LETREC_NEXT ? STEP_LETREC_NEXT : STEP_LET_NEXT, ctx->args,
                       CDR(ctx->code));
            ctx->code = CADAR(ctx->code);
            ctx->args = NIL;
            return go(ctx, STEP_EVAL);
        }
        ctx->args = reverse_in_place(ctx, NIL, ctx->args);
        ctx->code = CAR(ctx->args);
        ctx->args = CDR(ctx->args);
        return go(ctx, op == STEP_LETREC_NEXT ? STEP_LETREC_BODY : STEP_LET_BODY);
    case STEP_LET_BODY: {
        push_env_frame(ctx, ctx->env);
        bool named = is_symbol(CAR(ctx->code));
        Cell* bindings = named ? CADR(ctx->code) : CAR(ctx->code);
        Cell* y = ctx->args;
        for (Cell* x = bindings; is_pair(x) && is_pair(y); x = CDR(x), y = CDR(y)) {
            env_bind(ctx, ctx->env, CAAR(x), CAR(y));
        }
        if (named) {
            Cell* names = NIL;
            push_root(ctx, &names);
            for (Cell* x = bindings; is_pair(x); x = CDR(x)) names = cons(ctx, CAAR(x), names);
            names = reverse_in_place(ctx, NIL, names);
            Cell* code = cons(ctx, names, CDDR(ctx->code));
            names = code;
            Cell* closure = make_closure(ctx, code, ctx->env);
            names = closure;
            env_bind(ctx, ctx->env, CAR(ctx->code), closure);
            pop_root(ctx);
            ctx->code = CDDR(ctx->code);
        } else {
            ctx->code = CDR(ctx->code);
        }
        ctx->args = NIL;
        return go(ctx, STEP_BEGIN);
    }
    case STEP_LETSTAR:
        if (CAR(ctx->code) == NIL) {
            push_env_frame(ctx, ctx->env);
            ctx->code = CDR(ctx->code);
            return go(ctx, STEP_BEGIN);
        }
        push_frame(ctx, STEP_LETSTAR_FRAME, CDR(ctx->code), CAR(ctx->code));
        ctx->code = CADR(CAAR(ctx->code));
        return go(ctx, STEP_EVAL);
    case STEP_LETSTAR_FRAME: push_env_frame(ctx, ctx->env); [[fallthrough]];
    case STEP_LETSTAR_NEXT:
        env_bind(ctx, ctx->env, CAAR(ctx->code), ctx->value);
        ctx->code = CDR(ctx->code);
        if (is_pair(ctx->code)) {
            push_frame(ctx, STEP_LETSTAR_NEXT, ctx->args, ctx->code);
            ctx->code = CADAR(ctx->code);
            ctx->args = NIL;
            return go(ctx, STEP_EVAL);
        }
        ctx->code = ctx->args;
        ctx->args = NIL;
        return go(ctx, STEP_BEGIN);
    case STEP_LETREC:
        push_env_frame(ctx, ctx->env);
        ctx->args = NIL;
        ctx->value = ctx->code;
        ctx->code = CAR(ctx->code);
        return go(ctx, STEP_LETREC_NEXT);
    case STEP_LETREC_BODY: {
        Cell* y = ctx->args;
        for (Cell* x = CAR(ctx->code); is_pair(x) && is_pair(y); x = CDR(x), y = CDR(y)) {
            env_bind(ctx, ctx->env, CAAR(x), CAR(y));
        }
        ctx->code = CDR(ctx->code);
        ctx->args = NIL;
        return go(ctx, STEP_BEGIN);
    }
    case STEP_COND:
        if (!is_pair(ctx->code)) return signal_error(ctx, "syntax error in cond", nullptr);
        push_frame(ctx, STEP_COND_TEST, NIL, ctx->code);
        ctx->code = CAAR(ctx->code);
        return go(ctx, STEP_EVAL);
    case STEP_COND_TEST:
        if (ctx->value != ctx->F) {
            ctx->code = CDAR(ctx->code);
            if (ctx->code == NIL) return return_value(ctx, ctx->value);
            if (CAR(ctx->code) == ctx->s_feed_to) {
                if (!is_pair(CDR(ctx->code))) return signal_error(ctx, "syntax error in cond", nullptr);
                ctx->code = make_call_with_quoted(ctx, CADR(ctx->code), ctx->value);
                return go(ctx, STEP_EVAL);
            }
            return go(ctx, STEP_BEGIN);
        }
        ctx->code = CDR(ctx->code);
        if (ctx->code == NIL) return return_value(ctx, NIL);
        push_frame(ctx, STEP_COND_TEST, NIL, ctx->code);
        ctx->code = CAAR(ctx->code);
        return go(ctx, STEP_EVAL);
    case STEP_DELAY: {
        Cell* code = cons(ctx, NIL, ctx->code);
        Cell* p = make_closure(ctx, code, ctx->env);
        p->flags = KIND_PROMISE;
        return return_value(ctx, p);
    }
    case STEP_AND:
        if (ctx->code == NIL) return return_value(ctx, ctx->T);
        push_frame(ctx, STEP_AND_NEXT, NIL, CDR(ctx->code));
        ctx->code = CAR(ctx->code);
        return go(ctx, STEP_EVAL);
    case STEP_AND_NEXT:
        if (ctx->value == ctx->F || ctx->code == NIL) return return_value(ctx, ctx->value);
        push_frame(ctx, STEP_AND_NEXT, NIL, CDR(ctx->code));
        ctx->code = CAR(ctx->code);
        return go(ctx, STEP_EVAL);
    case STEP_OR:
        if (ctx->code == NIL) return return_value(ctx, ctx->F);
        push_frame(ctx, STEP_OR_NEXT, NIL, CDR(ctx->code));
        ctx->code = CAR(ctx->code);
        return go(ctx, STEP_EVAL);
    case STEP_OR_NEXT:
        if (ctx->value != ctx->F || ctx->code == NIL) return return_value(ctx, ctx->value);
        push_frame(ctx, STEP_OR_NEXT, NIL, CDR(ctx->code));
        ctx->code = CAR(ctx->code);
        return go(ctx, STEP_EVAL);
    case STEP_CONS_STREAM:
        push_frame(ctx, STEP_CONS_STREAM_TAIL, NIL, CDR(ctx->code));
        ctx->code = CAR(ctx->code);
        return go(ctx, STEP_EVAL);
    case STEP_CONS_STREAM_TAIL: {
        ctx->args = ctx->value;
        Cell* code = cons(ctx, NIL, ctx->code);
        Cell* p = make_closure(ctx, code, ctx->env);
        p->flags = KIND_PROMISE;
        return return_value(ctx, cons(ctx, ctx->args, p));
    }
    case STEP_CASE:
        push_frame(ctx, STEP_CASE_SELECT, NIL, CDR(ctx->code));
        ctx->code = CAR(ctx->code);
        return go(ctx, STEP_EVAL);
    case STEP_CASE_SELECT:
        for (Cell* x = ctx->code; is_pair(x); x = CDR(x)) {
            Cell* head = CAAR(x);
            if (!is_pair(head)) {
                push_frame(ctx, STEP_CASE_ELSE, NIL, CDAR(x));
                ctx->code = head;
                return go(ctx, STEP_EVAL);
            }
            for (Cell* y = head; is_pair(y); y = CDR(y)) {
                if (eqv(ctx, CAR(y), ctx->value)) {
                    ctx->code = CDAR(x);
                    return go(ctx, STEP_BEGIN);
                }
            }
        }
        return return_value(ctx, NIL);
    case STEP_CASE_ELSE:
        if (ctx->value != ctx->F) return go(ctx, STEP_BEGIN);
        return return_value(ctx, NIL);
    case 48:  // eval
        ctx->code = CAR(ctx->args);
        if (is_pair(CDR(ctx->args))) {
            ctx->env = CADR(ctx->args);
            ctx->eval_env = ctx->env;
        }
        return go(ctx, STEP_EVAL);
    case 49: {  // apply
        ctx->code = CAR(ctx->args);
        ctx->args = list_star(ctx, CDR(ctx->args));
        // The list's cells are the script's own, and a primitive may build its
        // result in its argument list (cons does): a primitive gets a copy.
        if (kind_of(ctx->code) != KIND_PRIMITIVE) return go(ctx, STEP_APPLY);
        Cell* copy = NIL;
        push_root(ctx, &copy);
        Cell* p = ctx->args;
        for (; is_pair(p); p = CDR(p)) copy = cons(ctx, CAR(p), copy);
        pop_root(ctx);
        ctx->args = reverse_in_place(ctx, p, copy);
        return go(ctx, STEP_APPLY);
    }
    case 50:  // call-with-current-continuation
        ctx->code = CAR(ctx->args);
        ctx->args = cons(ctx, make_continuation(ctx, ctx->depth), NIL);
        return go(ctx, STEP_APPLY);
    default: return error_with_format(ctx, "%d: illegal operator", op);
    }
}

Cell* string_append(SchemeContext* ctx, Cell* args) {
    int64_t total = 0;
    for (Cell* a = args; is_pair(a); a = CDR(a)) total += CAR(a)->u.str.length;
    Cell* s = make_counted_string(ctx, nullptr, total);
    if (s == ctx->SINK || s->u.str.chars == ctx->tok) return s;
    char* out = s->u.str.chars;
    for (Cell* a = args; is_pair(a); a = CDR(a)) {
        std::memcpy(out, CAR(a)->u.str.chars, static_cast<size_t>(CAR(a)->u.str.length));
        out += CAR(a)->u.str.length;
    }
    *out = 0;
    return s;
}

void step_data(SchemeContext* ctx, int op) {
    Cell* const NIL = ctx->NIL;
    Cell* args = ctx->args;
    Cell* x = is_pair(args) ? CAR(args) : NIL;
    switch (op) {
    case 51:
        if (x->u.num.is_integer) return return_value(ctx, x);
        if (x->u.num.v.r != std::trunc(x->u.num.v.r))
            return signal_error(ctx, "inexact->exact: not integral:", x);
        return return_value(ctx, make_integer(ctx, integer_value(x)));
    case 52: return return_value(ctx, make_real(ctx, std::exp(real_value(x))));
    case 53: return return_value(ctx, make_real(ctx, std::log(real_value(x))));
    case 54: return return_value(ctx, make_real(ctx, std::sin(real_value(x))));
    case 55: return return_value(ctx, make_real(ctx, std::cos(real_value(x))));
    case 56: return return_value(ctx, make_real(ctx, std::tan(real_value(x))));
    case 57: return return_value(ctx, make_real(ctx, std::asin(real_value(x))));
    case 58: return return_value(ctx, make_real(ctx, std::acos(real_value(x))));
    case 59:
        if (is_pair(CDR(args)))
            return return_value(ctx, make_real(ctx, std::atan2(real_value(x), real_value(CADR(args)))));
        return return_value(ctx, make_real(ctx, std::atan(real_value(x))));
    case 60: return return_value(ctx, make_real(ctx, std::sqrt(real_value(x))));
    case 61: return return_value(ctx, make_real(ctx, std::pow(real_value(x), real_value(CADR(args)))));
    case 62: return return_value(ctx, make_real(ctx, std::floor(real_value(x))));
    case 63: return return_value(ctx, make_real(ctx, std::ceil(real_value(x))));
    case 64: {
        double r = real_value(x);
        return return_value(ctx, make_real(ctx, r > 0 ? std::floor(r) : std::ceil(r)));
    }
    case 65: return return_value(ctx, make_real(ctx, round_even(real_value(x))));
    case 66:    // +
    case 68: {  // *
        Num acc{true, op == 66 ? 0 : 1, op == 66 ? 0.0 : 1.0};
        for (Cell* a = args; is_pair(a); a = CDR(a)) {
            Num b = num_of(CAR(a));
            if (acc.is_int && b.is_int) {
                acc.i = op == 66 ? wrap_add(acc.i, b.i) : wrap_mul(acc.i, b.i);
                acc.r = static_cast<double>(acc.i);
            } else {
                acc.is_int = false;
                acc.r = op == 66 ? acc.r + b.r : acc.r * b.r;
            }
        }
        return return_value(ctx, make_num(ctx, acc));
    }
    case 67:    // -
    case 69: {  // /
        Num acc;
        Cell* rest;
        if (!is_pair(CDR(args))) {
            acc = Num{true, op == 67 ? 0 : 1, op == 67 ? 0.0 : 1.0};
            rest = args;
        } else {
            acc = num_of(x);
            rest = CDR(args);
        }
        for (Cell* a = rest; is_pair(a); a = CDR(a)) {
            Num b = num_of(CAR(a));
            if (op == 67) {
                if (acc.is_int && b.is_int) {
                    acc.i = wrap_sub(acc.i, b.i);
                    acc.r = static_cast<double>(acc.i);
                } else {
                    acc.is_int = false;
                    acc.r = acc.r - b.r;
                }
                continue;
            }
            if (zero_divisor(b)) return signal_error(ctx, "/: division by zero", nullptr);
            if (acc.is_int && b.is_int && int_remainder(acc.i, b.i) == 0) {
                acc.i = int_quotient(acc.i, b.i);
                acc.r = static_cast<double>(acc.i);
            } else {
                acc.is_int = false;
                acc.r = acc.r / b.r;
            }
        }
        return return_value(ctx, make_num(ctx, acc));
    }
    case 70: {  // quotient
        int64_t acc;
        Cell* rest;
        if (!is_pair(CDR(args))) {
            acc = 1;
            rest = args;
        } else {
            acc = ivalue(x);
            rest = CDR(args);
        }
        for (Cell* a = rest; is_pair(a); a = CDR(a)) {
            int64_t b = ivalue(CAR(a));
            if (b == 0) return signal_error(ctx, "quotient: division by zero", nullptr);
            acc = int_quotient(acc, b);
        }
        return return_value(ctx, make_integer(ctx, acc));
    }
    case 71: {  // remainder
        int64_t b = ivalue(CADR(args));
        if (b == 0) return signal_error(ctx, "remainder: division by zero", nullptr);
        return return_value(ctx, make_integer(ctx, int_remainder(ivalue(x), b)));
    }
    case 72: {  // modulo
        int64_t b = ivalue(CADR(args));
        if (b == 0) return signal_error(ctx, "modulo: division by zero", nullptr);
        int64_t r = int_remainder(ivalue(x), b);
        if (r != 0 && ((r < 0) != (b < 0))) {
            uint64_t magnitude = b < 0 ? 0 - static_cast<uint64_t>(b) : static_cast<uint64_t>(b);
            r = static_cast<int64_t>(r > 0 ? static_cast<uint64_t>(r) - magnitude
                                           : static_cast<uint64_t>(r) + magnitude);
        }
        return return_value(ctx, make_integer(ctx, r));
    }
    case 73: return return_value(ctx, CAR(x));
    case 74: return return_value(ctx, CDR(x));
    case 75:  // cons: the argument list's first cell becomes the pair
        note_pair_write(ctx, args);
        RCDR(args) = CADR(args);
        return return_value(ctx, args);
    case 76:
    case 77:
        if (x->flags & CELL_IMMUTABLE) {
            return signal_error(ctx,
                                op == 76 ? "set-car!: unable to alter immutable pair"
                                         : "set-cdr!: unable to alter immutable pair",
                                nullptr);
        }
        note_pair_write(ctx, x);
        if (op == 76) {
            RCAR(x) = CADR(args);
        } else {
            RCDR(x) = CADR(args);
        }
        return return_value(ctx, x);
    case 78: return return_value(ctx, make_integer(ctx, ivalue(x)));
    case 79: return return_value(ctx, make_character(ctx, ivalue(x)));
    case 80:
    case 81: {
        int c = static_cast<int>(ivalue(x) & 0xff);
        if (op == 80 && c >= 'a' && c <= 'z') c -= 32;
        if (op == 81 && c >= 'A' && c <= 'Z') c += 32;
        return return_value(ctx, make_character(ctx, static_cast<signed char>(c)));
    }
    case 82: {
        Cell* s = make_string(ctx, symbol_name(x));
        s->flags |= CELL_IMMUTABLE;
        return return_value(ctx, s);
    }
    case 83: {
        char buf[64];
        switch (kind_of(x)) {
        case KIND_NUMBER: format_number(buf, sizeof buf, x); return return_value(ctx, make_string(ctx, buf));
        case KIND_CHARACTER:
            buf[0] = static_cast<char>(ivalue(x));
            return return_value(ctx, make_counted_string(ctx, buf, 1));
        case KIND_STRING: return return_value(ctx, make_counted_string(ctx, x->u.str.chars, x->u.str.length));
        case KIND_SYMBOL: return return_value(ctx, make_string(ctx, symbol_name(x)));
        default: return signal_error(ctx, "atom->string: not an atom:", x);
        }
    }
    case 84: return return_value(ctx, intern_symbol(ctx, x->u.str.chars));
    case 85: {
        // Parsed from a copy: the argument (often a literal) stays as it was.
        size_t n = std::strlen(x->u.str.chars);
        char* copy = static_cast<char*>(ctx->alloc(n + 1));
        if (!copy) {
            ctx->no_memory = true;
            return return_value(ctx, NIL);
        }
        std::memcpy(copy, x->u.str.chars, n + 1);
        Cell* result = copy[0] == '#' ? parse_hash_constant(ctx, copy + 1) : parse_atom(ctx, copy);
        ctx->release(copy);
        return return_value(ctx, result);
    }
    case 86: {
        int fill = is_pair(CDR(args)) ? static_cast<int>(ivalue(CADR(args))) : ' ';
        return return_value(ctx, make_filled_string(ctx, ivalue(x), fill));
    }
    case 87: return return_value(ctx, make_integer(ctx, x->u.str.length));
    case 88: {
        Cell* index = CADR(args);
        if (ivalue(index) >= x->u.str.length) return signal_error(ctx, "string-ref: out of bounds:", index);
        return return_value(ctx,
                            make_character(ctx, static_cast<unsigned char>(x->u.str.chars[ivalue(index)])));
    }
    case 89: {
        Cell* index = CADR(args);
        if (x->flags & CELL_IMMUTABLE)
            return signal_error(ctx, "string-set!: unable to alter immutable string:", x);
        if (ivalue(index) >= x->u.str.length) return signal_error(ctx, "string-set!: out of bounds:", index);
        x->u.str.chars[ivalue(index)] = static_cast<char>(ivalue(CAR(CDDR(args))) & 0xff);
        return return_value(ctx, x);
    }
    case 90: return return_value(ctx, string_append(ctx, args));
    case 91: {
        int64_t len = x->u.str.length;
        Cell* start = CADR(args);
        if (ivalue(start) > len) return signal_error(ctx, "substring: start out of bounds:", start);
        int64_t end = len;
        if (is_pair(CDDR(args))) {
            Cell* e = CAR(CDDR(args));
            end = ivalue(e);
            if (end > len || end < ivalue(start))
                return signal_error(ctx, "substring: end out of bounds:", e);
        }
        return return_value(ctx,
                            make_counted_string(ctx, x->u.str.chars + ivalue(start), end - ivalue(start)));
    }
    case OP_VECTOR: {
        int64_t n = list_length(ctx, args);
        if (n < 0) return signal_error(ctx, "vector: not a proper list:", args);
        Cell* v = make_vector(ctx, n);
        if (v == ctx->SINK) return return_value(ctx, v);
        int64_t i = 0;
        for (Cell* a = ctx->args; is_pair(a); a = CDR(a)) vector_put(v, i++, CAR(a));
        return return_value(ctx, v);
    }
    case 93: {
        Cell* v = make_vector(ctx, ivalue(x));
        if (v == ctx->SINK) return return_value(ctx, v);
        if (is_pair(CDR(ctx->args)) && CADR(ctx->args) != NIL) vector_fill(v, CADR(ctx->args));
        return return_value(ctx, v);
    }
    case 94: return return_value(ctx, make_integer(ctx, vector_length(x)));
    case 95: {
        Cell* index = CADR(args);
        if (ivalue(index) >= vector_length(x)) return signal_error(ctx, "vector-ref: out of bounds:", index);
        return return_value(ctx, vector_get(x, ivalue(index)));
    }
    case 96: {
        Cell* index = CADR(args);
        if (x->flags & CELL_IMMUTABLE)
            return signal_error(ctx, "vector-set!: unable to alter immutable vector:", x);
        if (ivalue(index) >= vector_length(x)) return signal_error(ctx, "vector-set!: out of bounds:", index);
        vector_put(x, ivalue(index), CAR(CDDR(args)));
        return return_value(ctx, x);
    }
    case 97: {
        Cell* c = make_fgnobj_cell(ctx, foreign_object(x));
        // The new cell releases a reference when it dies: it takes one now.
        if (c != ctx->SINK && ctx->hooks.retain) ctx->hooks.retain(foreign_object(x));
        return return_value(ctx, c);
    }
    default: return error_with_format(ctx, "%d: illegal operator", op);
    }
}

bool is_list(SchemeContext* ctx, Cell* a) {
    Cell* slow = a;
    Cell* fast = a;
    for (;;) {
        if (fast == ctx->NIL) return true;
        if (!is_pair(fast)) return false;
        fast = CDR(fast);
        if (fast == ctx->NIL) return true;
        if (!is_pair(fast)) return false;
        fast = CDR(fast);
        slow = CDR(slow);
        if (fast == slow) return false;
    }
}

void step_predicates(SchemeContext* ctx, int op) {
    Cell* x = CAR(ctx->args);
    bool r = false;
    switch (op) {
    case 98: r = x == ctx->F; break;
    case 99: r = x == ctx->F || x == ctx->T; break;
    case 100: r = x == ctx->EOF_OBJ; break;
    case 101: r = x == ctx->NIL; break;
    case 102:
    case 103:
    case 104:
    case 105:
    case 106: {
        r = true;
        for (Cell* a = ctx->args; is_pair(CDR(a)); a = CDR(a)) {
            int c = compare_nums(num_of(CAR(a)), num_of(CADR(a)));
            bool ok = op == 102   ? c == 0
                      : op == 103 ? c == -1
                      : op == 104 ? c == 1
                      : op == 105 ? (c == 0 || c == -1)
                                  : (c == 0 || c == 1);
            if (!ok) {
                r = false;
                break;
            }
        }
        break;
    }
    case 107: r = is_symbol(x); break;
    case 108:
    case 111: r = is_number(x); break;
    case 109: r = is_string(x); break;
    case 110: r = is_integer_num(x); break;
    case 112: r = is_char(x); break;
    case 113: r = char_in_ascii(x) && std::isalpha(static_cast<int>(ivalue(x))); break;
    case 114: r = char_in_ascii(x) && ivalue(x) >= '0' && ivalue(x) <= '9'; break;
    case 115: {
        int64_t c = ivalue(x);
        r = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
        break;
    }
    case 116: r = ivalue(x) >= 'A' && ivalue(x) <= 'Z'; break;
    case 117: r = ivalue(x) >= 'a' && ivalue(x) <= 'z'; break;
    case 118: r = is_port(x); break;
    case 119: r = is_port(x) && (port_of(x)->kind & PORT_INPUT); break;
    case 120: r = is_port(x) && (port_of(x)->kind & PORT_OUTPUT); break;
    case 121: {
        uint32_t k = kind_of(x);
        r = x != ctx->NIL && x != ctx->T && x != ctx->F &&
            (k == KIND_PRIMITIVE || k == KIND_CLOSURE || k == KIND_CONTINUATION ||
             k == KIND_FOREIGN_FUNCTION);
        break;
    }
    case 122: r = is_pair(x); break;
    case 123: r = is_list(ctx, x); break;
    case 124: r = is_environment(x); break;
    case 125: r = is_vector(x); break;
    case 126: r = is_foreign_object(x); break;
    case 127: r = x == CADR(ctx->args); break;
    case 128: r = eqv(ctx, x, CADR(ctx->args)); break;
    default: return error_with_format(ctx, "%d: illegal operator", op);
    }
    return_value(ctx, boolean(ctx, r));
}

Cell* append_lists(SchemeContext* ctx, Cell* args) {
    if (!is_pair(args)) return ctx->NIL;
    Cell* result = CAR(args);
    Cell* copy = ctx->NIL;
    push_root(ctx, &result);
    push_root(ctx, &copy);
    for (Cell* a = CDR(args); is_pair(a); a = CDR(a)) {
        if (result == ctx->NIL) {
            result = CAR(a);
            continue;
        }
        copy = ctx->NIL;
        for (Cell* p = result; is_pair(p); p = CDR(p)) copy = cons(ctx, CAR(p), copy);
        result = reverse_in_place(ctx, CAR(a), copy);
        copy = ctx->NIL;
    }
    pop_root(ctx);
    pop_root(ctx);
    return result;
}

void step_misc(SchemeContext* ctx, int op) {
    Cell* const NIL = ctx->NIL;
    Cell* args = ctx->args;
    Cell* x = is_pair(args) ? CAR(args) : NIL;
    switch (op) {
    case 129:  // force
        ctx->code = x;
        if (is_promise(x)) {
            push_frame(ctx, STEP_FORCE_SAVE, NIL, x);
            ctx->args = NIL;
            return go(ctx, STEP_APPLY);
        }
        return return_value(ctx, x);
    case STEP_FORCE_SAVE: return force_save(ctx);
    case 131:
    case 132:
    case 133:
        if (is_pair(CDR(args))) switch_output(ctx, CADR(args));
        ctx->args = x;
        ctx->print_flag = op == 131 ? 1 : 0;
        return go(ctx, STEP_PRINT);
    case 134:
        if (is_pair(args)) switch_output(ctx, x);
        put_text(ctx, "\n");
        return return_value(ctx, ctx->T);
    case OP_ERROR: {
        ctx->ret = -1;
        if (!is_string(x)) {
            Cell* dash = make_immutable_string(ctx, " -- ");
            ctx->args = cons(ctx, dash, ctx->args);
        }
        Cell* first = CAR(ctx->args);
        put_text(ctx, "Error: ");
        put_chars(ctx, first->u.str.chars, first->u.str.length);
        ctx->args = CDR(ctx->args);
        return go(ctx, STEP_ERROR_REST);
    }
    case STEP_ERROR_REST:
        put_text(ctx, " ");
        if (is_pair(args)) {
            push_frame(ctx, STEP_ERROR_REST, CDR(args), NIL);
            ctx->args = CAR(args);
            ctx->print_flag = 1;
            return go(ctx, STEP_PRINT);
        }
        put_text(ctx, "\n");
        if (ctx->resume) return go(ctx, STEP_TOP_LEVEL);
        ctx->stopped = true;
        return;
    case 137: {  // reverse
        Cell* r = NIL;
        push_root(ctx, &r);
        for (Cell* p = x; is_pair(p); p = CDR(p)) r = cons(ctx, CAR(p), r);
        pop_root(ctx);
        return return_value(ctx, r);
    }
    case 138: return return_value(ctx, list_star(ctx, args));
    case 139: return return_value(ctx, append_lists(ctx, args));
    case OP_QUIT:
        if (is_pair(args)) ctx->ret = static_cast<int32_t>(integer_value(x));
        ctx->stopped = true;
        return;
    case 143: collect_garbage(ctx, NIL, NIL); return return_value(ctx, ctx->T);
    case 144: {
        bool previous = ctx->gc_verbose;
        ctx->gc_verbose = !(is_pair(args) && x == ctx->F);
        return return_value(ctx, boolean(ctx, previous));
    }
    case 145:
        if (!is_pair(args) || !is_number(x))
            return signal_error(ctx, "new-segment: argument must be a number", nullptr);
        {
            int64_t n = integer_value(x);
            if (n > 0) add_cell_segments(ctx, n > kMaxSegments ? kMaxSegments : static_cast<int>(n));
        }
        return return_value(ctx, ctx->T);
    case 146: return return_value(ctx, list_symbols(ctx));
    case 147: return return_value(ctx, ctx->inport);
    case 148: return return_value(ctx, ctx->outport);
    case 149:
    case 150:
    case 151: {
        uint8_t dir = op == 149 ? PORT_INPUT : op == 150 ? PORT_OUTPUT : PORT_INPUT | PORT_OUTPUT;
        Cell* p = open_file_port(ctx, x->u.str.chars, dir);
        return return_value(ctx, p == NIL ? ctx->F : p);
    }
    case 152:
    case 153:
    case 154: {
        uint8_t dir = op == 152 ? PORT_INPUT : op == 153 ? PORT_OUTPUT : PORT_INPUT | PORT_OUTPUT;
        Cell* p = make_string_port(ctx, x->u.str.chars, x->u.str.chars + x->u.str.length, dir);
        if (p == NIL) return return_value(ctx, ctx->F);
        port_of(p)->owner = x;  // the port keeps its string's characters alive
        return return_value(ctx, p);
    }
    case 155:
    case 156: close_port(ctx, x, op == 155 ? PORT_INPUT : PORT_OUTPUT); return return_value(ctx, ctx->T);
    case 157: return return_value(ctx, ctx->global);
    case 158:
        // Anything may be defined in a frame the script holds: its bindings
        // are searched by name from now on.
        ctx->env->flags &= ~FRAME_SLOTS;
        return return_value(ctx, ctx->env);
    case 177: {
        int64_t n = list_length(ctx, x);
        if (n < 0) return signal_error(ctx, "length: not a list:", x);
        return return_value(ctx, make_integer(ctx, n));
    }
    case 178: {  // assq
        for (Cell* p = CADR(args); is_pair(p); p = CDR(p)) {
            if (!is_pair(CAR(p))) return signal_error(ctx, "unable to handle non pair element", nullptr);
            if (CAAR(p) == x) return return_value(ctx, CAR(p));
        }
        return return_value(ctx, ctx->F);
    }
    case 179:
        if (!is_closure(x) && !is_macro(x)) return return_value(ctx, ctx->F);
        return return_value(ctx, cons(ctx, ctx->s_lambda, CAR(x)));
    case 180: return return_value(ctx, boolean(ctx, is_closure(x)));
    case 181: return return_value(ctx, boolean(ctx, is_macro(x)));
    default: return error_with_format(ctx, "%d: illegal operator", op);
    }
}

void step_io(SchemeContext* ctx, int op) {
    Cell* const NIL = ctx->NIL;
    if (ctx->unmatched != 0) {
        int32_t count = ctx->unmatched;
        ctx->unmatched = 0;
        ctx->ret = -1;
        return signal_error(ctx, "unmatched parentheses:", make_integer(ctx, count));
    }
    Cell* args = ctx->args;
    switch (op) {
    case 159:
        if (is_pair(args)) switch_input(ctx, CAR(args));
        return go(ctx, STEP_TOP_READ);
    case 160:
    case 161: {
        if (is_pair(args)) switch_input(ctx, CAR(args));
        int c = read_char(ctx);
        if (c == -1) return return_value(ctx, ctx->EOF_OBJ);
        if (op == 161) unread_char(ctx, c);
        return return_value(ctx, make_character(ctx, c));
    }
    case 162: {
        Cell* p = is_pair(args) ? CAR(args) : ctx->inport;
        return return_value(ctx, boolean(ctx, is_port(p) && (port_of(p)->kind & PORT_STRING)));
    }
    case 163: ctx->inport = CAR(args); return return_value(ctx, ctx->value);
    case 164: ctx->outport = CAR(args); return return_value(ctx, ctx->value);
    case STEP_READ_EXPR:
        switch (ctx->last_token) {
        case 12: push_frame(ctx, STEP_READ_VECTOR, NIL, NIL); [[fallthrough]];
        case 0:
            ctx->last_token = next_token(ctx);
            if (ctx->last_token == 1) return return_value(ctx, NIL);
            if (ctx->last_token == 2)
                return signal_error(ctx, "syntax error: illegal dot expression", nullptr);
            ++ctx->paren[ctx->load_index];
            push_frame(ctx, STEP_READ_LIST, NIL, NIL);
            return go(ctx, STEP_READ_EXPR);
        case 3:
            if (!read_until(ctx, kAtomDelimiters))
                return signal_error(ctx, "syntax error: illegal token", nullptr);
            return return_value(ctx, parse_atom(ctx, ctx->tok));
        case 4:
            push_frame(ctx, STEP_READ_QUOTE, NIL, NIL);
            ctx->last_token = next_token(ctx);
            return go(ctx, STEP_READ_EXPR);
        case 7:
            ctx->last_token = next_token(ctx);
            if (ctx->last_token == 12) {
                push_frame(ctx, STEP_READ_QQ_VECTOR, NIL, NIL);
                ctx->last_token = 0;
                return go(ctx, STEP_READ_EXPR);
            }
            push_frame(ctx, STEP_READ_QUASIQUOTE, NIL, NIL);
            return go(ctx, STEP_READ_EXPR);
        case 8:
        case 9:
            push_frame(ctx, ctx->last_token == 8 ? STEP_READ_UNQUOTE : STEP_READ_UNQUOTE_SPLICING, NIL, NIL);
            ctx->last_token = next_token(ctx);
            return go(ctx, STEP_READ_EXPR);
        case 5: {
            int c;
            do {
                c = read_char(ctx);
            } while (c != '\n' && c != -1);
            ctx->last_token = next_token(ctx);
            return go(ctx, STEP_READ_EXPR);
        }
        case 6: {
            Cell* s = read_string_literal(ctx);
            if (s == ctx->F) return signal_error(ctx, "Error reading string", nullptr);
            return return_value(ctx, s);
        }
        case 10: {
            Cell* b = env_find_binding(ctx, ctx->env, ctx->s_sharp_hook, true);
            if (b == NIL) return signal_error(ctx, "undefined sharp expression", nullptr);
            ctx->code = cons(ctx, CDR(b), NIL);
            return go(ctx, STEP_EVAL);
        }
        case 11: {
            if (!read_until(ctx, kAtomDelimiters))
                return signal_error(ctx, "undefined sharp expression", nullptr);
            Cell* c = parse_hash_constant(ctx, ctx->tok);
            if (c == NIL) return signal_error(ctx, "undefined sharp expression", nullptr);
            return return_value(ctx, c);
        }
        case -1:
            if (ctx->inport == ctx->loadport) {
                // The text ended inside a list: report it rather than drop the
                // unfinished expression silently.
                if (ctx->paren[ctx->load_index] != 0) {
                    int32_t count = ctx->paren[ctx->load_index];
                    ctx->paren[ctx->load_index] = 0;
                    ctx->ret = -1;
                    return signal_error(ctx, "unmatched parentheses:", make_integer(ctx, count));
                }
                ctx->args = NIL;
                return go(ctx, OP_QUIT);
            }
            return return_value(ctx, ctx->EOF_OBJ);
        default: return signal_error(ctx, "syntax error: illegal token", nullptr);
        }
    case STEP_READ_LIST: {
        ctx->args = cons(ctx, ctx->value, ctx->args);
        ctx->last_token = next_token(ctx);
        if (ctx->last_token == 5) {
            int c;
            do {
                c = read_char(ctx);
            } while (c != '\n' && c != -1);
            ctx->last_token = next_token(ctx);
        }
        if (ctx->last_token == 1) {
            int c = read_char(ctx);
            if (c != '\n') unread_char(ctx, c);
            --ctx->paren[ctx->load_index];
            return return_value(ctx, reverse_in_place(ctx, NIL, ctx->args));
        }
        if (ctx->last_token == 2) {
            push_frame(ctx, STEP_READ_DOT, ctx->args, NIL);
            ctx->last_token = next_token(ctx);
            return go(ctx, STEP_READ_EXPR);
        }
        push_frame(ctx, STEP_READ_LIST, ctx->args, NIL);
        return go(ctx, STEP_READ_EXPR);
    }
    case STEP_READ_DOT:
        if (next_token(ctx) != 1) return signal_error(ctx, "syntax error: illegal dot expression", nullptr);
        --ctx->paren[ctx->load_index];
        return return_value(ctx, reverse_in_place(ctx, ctx->value, ctx->args));
    case STEP_READ_QUOTE:
    case STEP_READ_QUASIQUOTE:
    case STEP_READ_UNQUOTE:
    case STEP_READ_UNQUOTE_SPLICING: {
        Cell* head = op == STEP_READ_QUOTE        ? ctx->s_quote
                     : op == STEP_READ_QUASIQUOTE ? ctx->s_quasiquote
                     : op == STEP_READ_UNQUOTE    ? ctx->s_unquote
                                                  : ctx->s_unquote_splicing;
        Cell* tail = cons(ctx, ctx->value, NIL);
        return return_value(ctx, cons(ctx, head, tail));
    }
    case STEP_READ_QQ_VECTOR: {
        Cell* list = cons(ctx, ctx->value, NIL);
        push_root(ctx, &list);
        list = cons(ctx, ctx->s_quasiquote, list);
        list = cons(ctx, list, NIL);
        Cell* vec = intern_symbol(ctx, "vector");
        list = cons(ctx, vec, list);
        Cell* apply = intern_symbol(ctx, "apply");
        list = cons(ctx, apply, list);
        pop_root(ctx);
        return return_value(ctx, list);
    }
    case STEP_READ_VECTOR: ctx->args = ctx->value; return go(ctx, OP_VECTOR);
    case STEP_PRINT: {
        Cell* a = args;
        if (is_vector(a)) {
            put_text(ctx, "#(");
            Cell* index = make_integer(ctx, 0);
            ctx->args = cons(ctx, ctx->args, index);
            return go(ctx, STEP_PRINT_VECTOR);
        }
        if (is_environment(a)) {
            put_text(ctx, "#<ENVIRONMENT>");
            return return_value(ctx, ctx->T);
        }
        if (!is_pair(a)) {
            format_atom(ctx, a, ctx->print_flag != 0);
            return return_value(ctx, ctx->T);
        }
        Cell* head = CAR(a);
        if (is_pair(CDR(a)) && CDDR(a) == NIL) {
            const char* prefix = head == ctx->s_quote              ? "'"
                                 : head == ctx->s_quasiquote       ? "`"
                                 : head == ctx->s_unquote          ? ","
                                 : head == ctx->s_unquote_splicing ? ",@"
                                                                   : nullptr;
            if (prefix) {
                put_text(ctx, prefix);
                ctx->args = CADR(a);
                return go(ctx, STEP_PRINT);
            }
        }
        put_text(ctx, "(");
        push_frame(ctx, STEP_PRINT_REST, CDR(a), NIL);
        ctx->args = head;
        return go(ctx, STEP_PRINT);
    }
    case STEP_PRINT_REST: {
        Cell* a = args;
        if (is_pair(a)) {
            push_frame(ctx, STEP_PRINT_REST, CDR(a), NIL);
            put_text(ctx, " ");
            ctx->args = CAR(a);
            return go(ctx, STEP_PRINT);
        }
        if (is_vector(a)) {
            push_frame(ctx, STEP_PRINT_REST, NIL, NIL);
            put_text(ctx, " . ");
            return go(ctx, STEP_PRINT);
        }
        if (a != NIL) {
            put_text(ctx, " . ");
            if (is_environment(a)) {
                put_text(ctx, "#<ENVIRONMENT>");
            } else {
                format_atom(ctx, a, ctx->print_flag != 0);
            }
        }
        put_text(ctx, ")");
        return return_value(ctx, ctx->T);
    }
    case STEP_PRINT_VECTOR: {
        Cell* vec = CAR(args);
        Cell* index = CDR(args);
        int64_t i = ivalue(index);
        if (i >= vector_length(vec)) {
            put_text(ctx, ")");
            return return_value(ctx, ctx->T);
        }
        index->u.num.v.i = i + 1;
        push_frame(ctx, STEP_PRINT_VECTOR, args, NIL);
        put_text(ctx, " ");
        ctx->args = vector_get(vec, i);
        return go(ctx, STEP_PRINT);
    }
    default: return error_with_format(ctx, "%d: illegal operator", op);
    }
}

void step(SchemeContext* ctx, int op) {
    if (op <= 50) return step_core(ctx, op);
    if (op <= 97) return step_data(ctx, op);
    if (op <= 128) return step_predicates(ctx, op);
    if (op <= 158) return step_misc(ctx, op);
    if (op <= 176) return step_io(ctx, op);
    if (op <= 181) return step_misc(ctx, op);
    if (op >= OP_COMPILED_BODY) return compiled_step(ctx, op);
    if (op == OP_RESTORE_INPUT) {
        ctx->inport = ctx->args;
        return return_value(ctx, ctx->value);
    }
    if (op == OP_RESTORE_OUTPUT) {
        ctx->outport = ctx->args;
        return return_value(ctx, ctx->value);
    }
    if (op == OP_ERROR_HOOK_DONE) return return_value(ctx, ctx->value);
    if (op == OP_BINARY_LEFT_DONE) return step_core(ctx, op);
    if (op == OP_BINARY_RIGHT_DONE) return apply_binary(ctx);
    error_with_format(ctx, "%d: illegal operator", op);
}

}  // namespace

const char* opcode_name(int op) {
    if (op < 0 || op >= OP_COUNT) return nullptr;
    return kOps[op].name;
}

namespace {

// Whether *error-hook* is running: its return frame is on the stack (a
// continuation that leaves the hook drops the frame with the rest).
bool in_error_hook(const SchemeContext* ctx) {
    for (int32_t i = 0; i < ctx->depth; ++i)
        if (ctx->frames[i].op == OP_ERROR_HOOK_DONE) return true;
    return false;
}

}  // namespace

// An error goes to *error-hook* when the script defines one, except an error
// raised while the hook runs (a hook that takes other arguments, or whose
// body fails): that one takes the default path, or the hook would be called
// for its own error for ever.
void signal_error(SchemeContext* ctx, const char* message, Cell* object) {
    Cell* obj = object;
    push_root(ctx, &obj);
    Cell* msg = make_immutable_string(ctx, message);
    push_root(ctx, &msg);
    Cell* hook = in_error_hook(ctx) ? ctx->NIL : env_find_binding(ctx, ctx->env, ctx->s_error_hook, true);
    Cell* list = ctx->NIL;
    push_root(ctx, &list);
    if (hook != ctx->NIL) {
        if (obj) {
            list = cons(ctx, obj, ctx->NIL);
            list = cons(ctx, ctx->s_quote, list);
            list = cons(ctx, list, ctx->NIL);
        }
        list = cons(ctx, msg, list);
        ctx->code = cons(ctx, CDR(hook), list);
        push_frame(ctx, OP_ERROR_HOOK_DONE, ctx->NIL, ctx->NIL);
        go(ctx, STEP_EVAL);
    } else {
        if (obj) list = cons(ctx, obj, ctx->NIL);
        ctx->args = cons(ctx, msg, list);
        go(ctx, OP_ERROR);
    }
    pop_root(ctx);
    pop_root(ctx);
    pop_root(ctx);
}

void run_machine(SchemeContext* ctx, int op) {
    ctx->op = op;
    ctx->stopped = false;
    for (;;) {
        const OpInfo& e = kOps[ctx->op];
        if (e.name == nullptr || check_args(ctx, e)) step(ctx, ctx->op);
        if (ctx->steps_left >= 0 && ctx->steps_left-- == 0) {
            ctx->ret = -1;
            ctx->stopped = true;
            return;
        }
        if (ctx->stopped && !ctx->no_memory) return;
        if (ctx->no_memory) {
            std::fputs("No memory!\n", stderr);
            ctx->stopped = true;
            return;
        }
    }
}

void bind_primitives(SchemeContext* ctx) {
    for (int op = 0; op < OP_COUNT; ++op) {
        if (!kOps[op].name) continue;
        Cell* sym = intern_symbol(ctx, kOps[op].name);
        push_root(ctx, &sym);
        Cell* prim = make_primitive(ctx, op);
        env_bind(ctx, ctx->global, sym, prim);
        pop_root(ctx);
    }
}

int64_t integer_value(const SchemeCell* c) {
    if (c->u.num.is_integer) return c->u.num.v.i;
    double r = c->u.num.v.r;
    if (std::isnan(r)) return 0;
    if (r >= 9223372036854775807.0) return INT64_MAX;
    if (r <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(r);
}

double real_value(const SchemeCell* c) {
    return c->u.num.is_integer ? static_cast<double>(c->u.num.v.i) : c->u.num.v.r;
}

}  // namespace scheme
