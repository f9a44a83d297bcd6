// Tests of the menu's Scheme interpreter through its host interface.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scheme.h"
#include "scheme_internal.h"

// The binding layer's object type, reduced to what these tests need.
class SchemeObj {
public:
    explicit SchemeObj(const char* name) : name_(name) {}
    const char* name_;
    int refs = 0;
    int releases = 0;
};

struct SchemeMethod {
    int64_t factor;
};

namespace {

using namespace scheme;

class Interp : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override {
        if (ctx) interp_destroy(ctx);
    }
    void Reset() {
        if (ctx) interp_destroy(ctx);
        ctx = interp_create();
        ASSERT_NE(ctx, nullptr);
        out.assign(1 << 16, 0);
        set_output_string(ctx, out.data(), out.data() + out.size() - 1);
    }
    // Runs a text; returns the return code and leaves the output in `text`.
    int Run(const std::string& src) {
        ClearOutput();
        return load_string(ctx, src.c_str());
    }
    std::string Output() const { return std::string(out.data()); }
    void ClearOutput() {
        std::fill(out.begin(), out.end(), 0);
        set_output_string(ctx, out.data(), out.data() + out.size() - 1);
    }
    std::string Write(const std::string& expr) {
        Run("(write " + expr + ")");
        return Output();
    }
    SchemeContext* ctx = nullptr;
    std::vector<char> out;
};

TEST_F(Interp, LoadStringResults) {
    struct Case {
        const char* text;
        int code;
        const char* output;
    } cases[] = {
        {"", 0, ""},
        {"(quit 7)", 7, ""},
        {"(display 1)(quit 3)(display 2)", 3, "1"},
        {"(define x 1)(car 1)(define y 2)", -1, "Error: car: argument 1 must be: pair \n"},
        {"(car 1 2)", -1, "Error: car: needs 1 argument(s) \n"},
        {"(+ 1 \"a\")", -1, "Error: +: argument 2 must be: number \n"},
        {"(substring \"a\")", -1, "Error: substring: needs at least 2 argument(s) \n"},
        {"(gensym 1)", -1, "Error: gensym: needs 0 argument(s) \n"},
        {"zz", -1, "Error: eval: unbound variable: zz \n"},
        {"((lambda (a b) a) 1)", -1, "Error: not enough arguments \n"},
        {"(1 2)", -1, "Error: illegal function \n"},
        {"(set! qq 1)", -1, "Error: set!: unbound variable: qq \n"},
        {"(error \"boom\" 1 \"x\")", -1, "Error: boom 1 \"x\" \n"},
        {"(error 'oops)", -1, "Error:  --  oops \n"},
        {"(put 1 2 3)", -1, "Error: 140: illegal operator \n"},
        {"(cond)", -1, "Error: syntax error in cond \n"},
        {"(define 5 1)", -1, "Error: variable is not a symbol \n"},
        {"(inexact->exact 2.5)", -1, "Error: inexact->exact: not integral: 2.5 \n"},
        {"(string-ref \"abc\" 3)", -1, "Error: string-ref: out of bounds: 3 \n"},
        {"(substring \"hello\" 3 1)", -1, "Error: substring: end out of bounds: 1 \n"},
        {"(string-set! \"abc\" 0 #\\z)", -1,
         "Error: string-set!: unable to alter immutable string: \"abc\" \n"},
        {"(set-car! (car (oblist)) 1)", -1, "Error: set-car!: unable to alter immutable pair \n"},
        {"(vector-ref (vector 1) 1)", -1, "Error: vector-ref: out of bounds: 1 \n"},
        {"(length '(1 . 2))", -1, "Error: length: not a list: (1 . 2) \n"},
        {"(assq 'a '(1))", -1, "Error: unable to handle non pair element \n"},
        {"(atom->string '(1))", -1, "Error: atom->string: not an atom: (1) \n"},
        {"(new-segment)", -1, "Error: new-segment: argument must be a number \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Run(c.text), c.code);
        EXPECT_EQ(Output(), c.output);
    }
    // The failed text stopped at the error: y was never defined.
    Run("(define x 1)(car 1)(define y 2)");
    EXPECT_EQ(Write("(list* (defined? 'x) (defined? 'y) '())"), "(#t #f)");
}

TEST_F(Interp, Expressions) {
    Run("(define (list . x) x)");
    struct Case {
        const char* expr;
        const char* written;
    } cases[] = {
        // numbers
        {"(+)", "0"},
        {"(*)", "1"},
        {"(- 5)", "-5"},
        {"(/ 2)", "0.5"},
        {"(/ 6 3)", "2"},
        {"(/ 7 2)", "3.5"},
        {"(integer? (/ 6 3))", "#t"},
        {"(+ 1 2.5)", "3.5"},
        {"(* 2 3 4)", "24"},
        {"(- 10 1 2)", "7"},
        {"(quotient 7 2)", "3"},
        {"(quotient -7 2)", "-3"},
        {"(remainder -7 2)", "-1"},
        {"(modulo -7 2)", "1"},
        {"(modulo 7 -2)", "-1"},
        {"(quotient 100 2 5)", "10"},
        {"(round 2.5)", "2"},
        {"(round 3.5)", "4"},
        {"(truncate -1.5)", "-1"},
        {"(floor 3)", "3"},
        {"(integer? (floor 3))", "#f"},
        {"(inexact->exact 2.0)", "2"},
        {"(integer? (inexact->exact 2.0))", "#t"},
        {"(sqrt 16)", "4"},
        {"(expt 2 10)", "1024"},
        {"(atan 1 1)", "0.7853981634"},
        {"(= 1 1.0)", "#t"},
        {"(< 1 2 2)", "#f"},
        {"(<= 1 2 2)", "#t"},
        {"(> 3 2 1)", "#t"},
        {"(>= 1 2)", "#f"},
        {"(integer? 2)", "#t"},
        {"(integer? 2.0)", "#f"},
        {"(integer? \"a\")", "#f"},
        {"(real? 2)", "#t"},
        {"(+ 9223372036854775807 1)", "-9223372036854775808"},
        // equivalence
        {"(eqv? \"a\" \"a\")", "#f"},
        {"(eqv? 2 2.0)", "#t"},
        {"(eq? (+ 1 1) (+ 1 1))", "#f"},
        {"(eqv? #\\a #\\a)", "#t"},
        {"(eq? 'a 'A)", "#t"},
        {"(eq? (string->symbol \"ABC\") 'abc)", "#f"},
        // lists
        {"(cons 1 2)", "(1 . 2)"},
        {"(append '(1) '(2) 3)", "(1 2 . 3)"},
        {"(append)", "()"},
        {"(reverse '(1 2 3))", "(3 2 1)"},
        {"(list* 1 2 '(3))", "(1 2 3)"},
        {"(list* 1 2)", "(1 . 2)"},
        {"(length '(1 2 3))", "3"},
        {"(assq 'b '((a 1) (b 2)))", "(b 2)"},
        {"(assq 'c '((a 1)))", "#f"},
        {"(list? '(1 2))", "#t"},
        {"(list? '(1 . 2))", "#f"},
        {"(let ((l (list 1 2))) (set-cdr! (cdr l) l) (list? l))", "#f"},
        {"(set-car! (cons 1 2) 3)", "(3 . 2)"},
        // characters and strings
        {"(char->integer #\\A)", "65"},
        {"(integer->char 97)", "#\\a"},
        {"(char-upcase #\\a)", "#\\A"},
        {"(char-downcase #\\A)", "#\\a"},
        {"(char-alphabetic? #\\1)", "#f"},
        {"(char-numeric? #\\1)", "#t"},
        {"(char-whitespace? #\\tab)", "#t"},
        {"(char-upper-case? #\\a)", "#f"},
        {"(substring \"hello\" 1 3)", "\"el\""},
        {"(substring \"hello\" 2)", "\"llo\""},
        {"(string-append \"ab\" \"\" \"cd\")", "\"abcd\""},
        {"(string-append)", "\"\""},
        {"(make-string 3 #\\x)", "\"xxx\""},
        {"(make-string 2)", "\"  \""},
        {"(string-length \"abc\")", "3"},
        {"(string-ref \"abc\" 1)", "#\\b"},
        {"(let ((s (make-string 3 #\\a))) (string-set! s 0 #\\z))", "\"zaa\""},
        {"(symbol->string 'abc)", "\"abc\""},
        {"(atom->string 12)", "\"12\""},
        {"(atom->string 'ab)", "\"ab\""},
        {"(atom->string #\\c)", "\"c\""},
        {"(string->atom \"12\")", "12"},
        {"(string->atom \"FOO\")", "foo"},
        {"(string->atom \"#x1f\")", "31"},
        {"(string->atom \"a::b\")", "(*colon-hook* 'b a)"},
        // vectors
        {"(vector 1 2 3)", "#( 1 2 3)"},
        {"(vector)", "#()"},
        {"(make-vector 2 'a)", "#( a a)"},
        {"(make-vector 3)", "#( () () ())"},
        {"(vector-length (make-vector 5))", "5"},
        {"(vector-ref (vector 1 2 3) 2)", "3"},
        {"(let ((v (make-vector 2 0))) (vector-set! v 1 9))", "#( 0 9)"},
        // predicates
        {"(not #f)", "#t"},
        {"(not '())", "#f"},
        {"(boolean? #f)", "#t"},
        {"(null? '())", "#t"},
        {"(procedure? car)", "#t"},
        {"(procedure? (lambda () 1))", "#t"},
        {"(procedure? 'car)", "#f"},
        {"(symbol? 'a)", "#t"},
        {"(string? \"a\")", "#t"},
        {"(pair? '())", "#f"},
        {"(vector? (vector))", "#t"},
        {"(environment? (current-environment))", "#t"},
        {"(eof-object? (read (open-input-string \"\")))", "#t"},
        // special forms
        {"(if #f 1)", "()"},
        {"(begin)", "()"},
        {"(if '() 1 2)", "1"},
        {"(let loop ((i 0) (acc '())) (if (= i 3) acc (loop (+ i 1) (cons i acc))))", "(2 1 0)"},
        {"(let loop ((i 0)) (if (< i 3) (loop (+ i 1)) (defined? 'loop)))", "#t"},
        {"(let* () 1)", "1"},
        {"(let* ((a 1) (b a)) b)", "1"},
        {"(letrec ((ev? (lambda (n) (if (= n 0) #t (od? (- n 1))))) (od? (lambda (n) (if (= n 0) #f (ev? (- "
         "n 1)))))) (ev? 10))",
         "#t"},
        {"(cond (1 => (lambda (x) (* x 2))))", "2"},
        {"(cond (#f 1))", "()"},
        {"(cond (#f 1) (else 2))", "2"},
        {"(cond (5))", "5"},
        {"(case 3 ((1 2) 'a) ((3) 'b))", "b"},
        {"(case 9 ((1) 'a) (else 'c))", "c"},
        {"(case 9 ((1) 'a))", "()"},
        {"(and 1 2)", "2"},
        {"(and)", "#t"},
        {"(and 1 #f 2)", "#f"},
        {"(or #f 3)", "3"},
        {"(or)", "#f"},
        {"((lambda (a . b) b) 1 2 3)", "(2 3)"},
        {"((lambda (a) a) 1 2)", "1"},
        {"(begin (define (f . args) args) (f 1 2))", "(1 2)"},
        {"(begin (define (f . args) args) (f))", "()"},
        {"(eval '(+ 1 2))", "3"},
        {"(apply + 1 2 '(3 4))", "10"},
        {"(apply list '())", "()"},
        // The list apply hands to a primitive stays the script's own.
        {"(let ((l (list 1 2))) (list (apply cons l) l))", "((1 . 2) (1 2))"},
        {"(let ((l (list 1 2))) (list (apply cons 0 (cdr l)) l))", "((0 . 2) (1 2))"},
        {"(+ 1 (call-with-current-continuation (lambda (k) (+ 10 (k 5)))))", "6"},
        {"(call-with-current-continuation (lambda (k) 4))", "4"},
        {"(car (cons-stream 1 (/ 1 0)))", "1"},
        {"(force (cdr (cons-stream 1 (+ 1 1))))", "2"},
        {"((make-closure '(lambda (x) (* x x))) 5)", "25"},
        {"(get-closure-code (lambda (x) x))", "(lambda (x) x)"},
        {"(closure? (lambda () 1))", "#t"},
        {"(macro? car)", "#f"},
        {"(force 5)", "5"},
        {"(string? (symbol->string (gensym)))", "#t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(Write(c.expr), c.written);
    }
}

TEST_F(Interp, PromisesEvaluateOnceAndBecomeTheirValue) {
    Run("(define n 0) (define p (delay (begin (set! n (+ n 1)) (* n 10))))");
    EXPECT_EQ(Write("(list* (force p) (force p) n '())"), "(10 10 1)");
    EXPECT_EQ(Write("p"), "10");  // overwritten by its value
    // Values whose cells cannot be shared keep the promise but never re-run it.
    Run("(define m 0) (define q (delay (begin (set! m (+ m 1)) 'sym)))");
    EXPECT_EQ(Write("(list* (eq? (force q) 'sym) (eq? (force q) 'sym) m '())"), "(#t #t 1)");
    Run("(define v (delay (vector 1 2))) (force v) (gc)");
    EXPECT_EQ(Write("(force v)"), "#( 1 2)");
    Run("(define f (delay #f))");
    EXPECT_EQ(Write("(if (force f) 'yes 'no)"), "no");
    // A forced string owns its characters: both cells die without a double free.
    Run("(define s (delay (make-string 3 #\\a))) (force s) (gc)");
    EXPECT_EQ(Write("(force s)"), "\"aaa\"");
    Run("(set! s 0) (gc) (gc)");
    EXPECT_EQ(Write("(+ 1 1)"), "2");
}

TEST_F(Interp, QuasiquoteThroughScriptMacros) {
    ASSERT_EQ(Run(R"(
    (define (list . x) x)
    (define (qq x)
      (cond ((not (pair? x)) (list 'quote x))
            ((eq? (car x) 'unquote) (car (cdr x)))
            ((and (pair? (car x)) (eq? (car (car x)) 'unquote-splicing))
             (list 'append (car (cdr (car x))) (qq (cdr x))))
            (else (list 'cons (qq (car x)) (qq (cdr x))))))
    (macro (quasiquote form) (qq (car (cdr form))))
    (define x 5)
  )"),
              0)
        << Output();
    EXPECT_EQ(Write("`(1 ,(+ 1 1) ,@(list 3 4))"), "(1 2 3 4)");
    EXPECT_EQ(Write("`(a (b ,x))"), "(a (b 5))");
    EXPECT_EQ(Write("`#(1 ,x)"), "#( 1 5)");
    EXPECT_EQ(Write("''`(1 ,x ,@y)"), "'`(1 ,x ,@y)");
    EXPECT_EQ(Write("'`#(1 ,x)"), "(apply vector `(1 ,x))");
    EXPECT_EQ(Run("(macro m 5)"), -1);
    EXPECT_EQ(Output(), "Error: syntax error in macro: not a closure: 5 \n");
}

TEST_F(Interp, ReaderAndPrinterRoundTrip) {
    struct Case {
        const char* text;     // read by the quote form
        const char* written;  // written form
    } cases[] = {
        {"(a . b)", "(a . b)"},
        {"(a .b)", "(a .b)"},
        {"(1 (2 3) . 4)", "(1 (2 3) . 4)"},
        {"()", "()"},
        {"'x", "'x"},
        {"`x", "`x"},
        {",x", ",x"},
        {",@x", ",@x"},
        {"FooBar", "foobar"},
        {"a::b", "(*colon-hook* 'b a)"},
        {"1e3", "1000"},
        {"1.5.2", "1.5.2"},
        {"1e", "1e"},
        {"+", "+"},
        {"-", "-"},
        {".5", "0.5"},
        {"-.5", "-0.5"},
        {"-42", "-42"},
        {"+7", "7"},
        {"3.25", "3.25"},
        {"#\\x41", "#\\A"},
        {"#\\(", "#\\("},
        {"#\\NUL", "#\\nul"},
        {"#\\space", "#\\space"},
        {"#\\a", "#\\a"},
        {"#\\newline", "#\\newline"},
        {"#\\tab", "#\\tab"},
        {"#\\del", "#\\del"},
        {"#\\esc", "#\\esc"},
        {"#b101", "5"},
        {"#o17", "15"},
        {"#xff", "255"},
        {"#d12", "12"},
        {"#t", "#t"},
        {"#f", "#f"},
        {"\"a\\tb\\\"c\"", "\"a\\tb\\\"c\""},
        {"\"x\\qy\"", "\"xqy\""},
        {"\"\\x41\\x01\"", "\"A\\x01\""},
        {"\"l1\\nl2\\\\\"", "\"l1\\nl2\\\\\""},
        {"#(1 2 3)", "#( 1 2 3)"},
        {"#()", "#()"},
        {"(1 . #(2))", "(1 . #( 2))"},
        {"(a ; comment\n b)", "(a b)"},
        {"#! skipped\n z", "z"},
        {"(quote)", "(quote)"},
        {"(quote a b)", "(quote a b)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string first = Write(std::string("'") + c.text);
        EXPECT_EQ(first, c.written);
        // Reading the written form back gives the same written form.
        EXPECT_EQ(Write("'" + first), first);
    }
    // Display form writes strings and characters raw.
    Run("(display \"a\\tb\\\"\") (display #\\x) (display '(1 \"s\"))");
    EXPECT_EQ(Output(), "a\tb\"x(1 s)");
    // Printed forms of the other kinds.
    EXPECT_EQ(Write("car"), "#<car PROCEDURE 73>");
    EXPECT_EQ(Write("(lambda () 1)"), "#<CLOSURE>");
    EXPECT_EQ(Write("(delay 1)"), "#<PROMISE>");
    EXPECT_EQ(Write("(current-environment)"), "#<ENVIRONMENT>");
    EXPECT_EQ(Write("(open-input-string \"\")"), "#<PORT>");
    EXPECT_EQ(Write("(read (open-input-string \"\"))"), "#<EOF>");
    EXPECT_EQ(Write("(call-with-current-continuation (lambda (k) k))"), "#<CONTINUATION>");
    Run("(macro (m form) 1)");
    EXPECT_EQ(Write("m"), "#<MACRO>");
}

TEST_F(Interp, ReadCharAfterClosingParenthesisSkipsTheNewline) {
    EXPECT_EQ(Run("(write (read-char))\nX"), 0);
    EXPECT_EQ(Output(), "#\\X");
    EXPECT_EQ(Write("(let ((p (open-input-string \"ab\"))) (list* (peek-char p) (read-char p) (read-char p) "
                    "(read-char p) '()))"),
              "(#\\a #\\a #\\b #<EOF>)");
    EXPECT_EQ(Write("(read (open-input-string \"(1 . 2)\"))"), "(1 . 2)");
}

TEST_F(Interp, BadInputGivesErrors) {
    std::string long_token(300, 'a');
    std::string long_literal = "\"" + std::string(256, 'b') + "\"";
    struct Case {
        std::string text;
        const char* output;
    } cases[] = {
        {"\"abc", "Error: Error reading string \n"},
        {"(display \"abc)", "Error: Error reading string \n"},
        {long_literal, "Error: Error reading string \n"},
        {"(+ 1 (* 2", "Error: unmatched parentheses: 2 \n"},
        {"'(1", "Error: unmatched parentheses: 1 \n"},
        {long_token, "Error: syntax error: illegal token \n"},
        {"'(" + long_token + ")", "Error: syntax error: illegal token \n"},
        {"#\\" + long_token, "Error: undefined sharp expression \n"},
        {"#\\x1ff", "Error: undefined sharp expression \n"},
        {"#q", "Error: undefined sharp expression \n"},
        {")", "Error: syntax error: illegal token \n"},
        {"( . a)", "Error: syntax error: illegal dot expression \n"},
        {"(a . b c)", "Error: syntax error: illegal dot expression \n"},
        {"(load \"missing.scm\")", "Error: unable to open \"missing.scm\" \n"},
        {"(quotient 5 0)", "Error: quotient: division by zero \n"},
        {"(remainder 5 0)", "Error: remainder: division by zero \n"},
        {"(modulo 5 0)", "Error: modulo: division by zero \n"},
        {"(/ 1 0)", "Error: /: division by zero \n"},
        {"(/ 1 0.0)", "Error: /: division by zero \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(Run(c.text), -1);
        EXPECT_EQ(Output(), c.output);
    }
    // The most negative integer divided by -1 wraps instead of trapping.
    const char* kMin = "-9223372036854775808";
    EXPECT_EQ(Write(std::string("(quotient ") + kMin + " -1)"), kMin);
    EXPECT_EQ(Write(std::string("(/ ") + kMin + " -1)"), kMin);
    EXPECT_EQ(Write(std::string("(remainder ") + kMin + " -1)"), "0");
    EXPECT_EQ(Write(std::string("(modulo ") + kMin + " -1)"), "0");
    EXPECT_EQ(Write(std::string("(modulo ") + kMin + " 3)"), "1");
    // The interpreter is still usable afterwards.
    EXPECT_EQ(Write("(+ 1 2)"), "3");
}

TEST_F(Interp, MalformedFormsNeverCrash) {
    const char* forms[] = {"(let* (5) 1)",
                           "(let ((1 2)) 1)",
                           "(let loop)",
                           "(let 5)",
                           "(letrec ((5 1)) 2)",
                           "(set! 5 1)",
                           "(lambda)",
                           "((lambda 5))",
                           "((lambda (1) 1) 2)",
                           "(define)",
                           "(define (f . 5) 1)",
                           "(if)",
                           "(cond 5)",
                           "(cond (#t => ))",
                           "(case)",
                           "(case 1 5)",
                           "(quote)",
                           "(and . 5)",
                           "(begin . 5)",
                           "(macro)",
                           "(delay)",
                           "(cons-stream)",
                           "(let* ((a)) a)",
                           "(define x . 5)",
                           "(apply car '(5))",
                           "(vector 1 . 2)"};
    for (const char* f : forms) {
        SCOPED_TRACE(f);
        Run(f);
        EXPECT_EQ(Write("(+ 1 2)"), "3");
    }
    EXPECT_EQ(Run("(set! 5 1)"), -1);
    EXPECT_EQ(Output(), "Error: set!: unbound variable: 5 \n");
}

TEST_F(Interp, StringToAtomLeavesItsArgumentAlone) {
    Run("(define s \"FOO\") (define t \"a::b\")");
    EXPECT_EQ(Write("(list* (string->atom s) (string->atom t) s t '())"),
              "(foo (*colon-hook* 'b a) \"FOO\" \"a::b\")");
}

TEST_F(Interp, ErrorHookHandlesErrors) {
    EXPECT_EQ(
        Run("(define (*error-hook* msg . obj) (display msg) 'handled) (display (car 1)) (display 'after)"),
        0);
    EXPECT_EQ(Output(), "car: argument 1 must be: pairhandledafter");
}

// An error raised while *error-hook* runs takes the default path; the hook is
// not called for it (it would be, for its own error, for ever). A budget of
// steps ends the run should the hook be re-entered.
TEST_F(Interp, ErrorInsideTheErrorHookTakesTheDefaultPath) {
    struct Case {
        const char* text;
        int code;
        const char* output;
    } cases[] = {
        // A hook with a second parameter, called with the message alone.
        {"(define (*error-hook* msg obj) (display \"hook\")) (car 1) (display 'after)", -1,
         "Error: not enough arguments \n"},
        // The second parameter is given when the error names an object.
        {"(define (*error-hook* msg obj) (display obj) 'x) (display zz)", 0, "zzx"},
        // A hook whose body raises an error.
        {"(define (*error-hook* msg . obj) (display msg) (car 2)) (car 1) (display 'after)", -1,
         "car: argument 1 must be: pairError: car: argument 1 must be: pair \n"},
        {"(define *error-hook* 5) (car 1)", -1, "Error: illegal function \n"},
        // A hook that leaves through a continuation is called for the next error too.
        {"(define k #f) (define (*error-hook* msg . obj) (k 'caught))"
         "(display (call-with-current-continuation (lambda (c) (set! k c) (car 1))))"
         "(display (call-with-current-continuation (lambda (c) (set! k c) (car 2))))",
         0, "caughtcaught"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Reset();
        ctx->steps_left = 100000;
        EXPECT_EQ(Run(c.text), c.code);
        EXPECT_EQ(Output(), c.output);
        // The interpreter evaluates the next text, and a hook is called afresh.
        EXPECT_EQ(Write("(+ 1 2)"), "3");
        EXPECT_EQ(Run("(define (*error-hook* msg . obj) (display \"hooked \") 0) (display (car 3))"), 0);
        EXPECT_EQ(Output(), "hooked 0");
    }
}

TEST_F(Interp, TracingPrintsSteps) {
    Run("(tracing 1) (+ 1 2) (tracing 0)");
    std::string o = Output();
    EXPECT_NE(o.find("\nEval: (+ 1 2)"), std::string::npos) << o;
    EXPECT_NE(o.find("\nApply to: (1 2)"), std::string::npos) << o;
    EXPECT_NE(o.find("\nGives: "), std::string::npos) << o;
}

TEST_F(Interp, WriteToAnotherPortRestoresTheCurrentOne) {
    Run("(define s (make-string 6 #\\.)) (define p (open-output-string s)) (write \"ab\" p) (display 1) "
        "(newline p)");
    EXPECT_EQ(Output(), "1");
    EXPECT_EQ(Write("s"), "\"\\\"ab\\\"\\n.\"");
}

TEST_F(Interp, TailCallsRunInConstantStack) {
    ASSERT_EQ(Run("(define (count n acc) (if (= n 0) acc (count (- n 1) (+ acc 1))))"
                  "(display (count 1000000 0))"),
              0);
    EXPECT_EQ(Output(), "1000000");
    EXPECT_LT(ctx->capacity, 32);
    ASSERT_EQ(Run("(display (let loop ((i 0)) (cond ((= i 1000000) i) (else (loop (+ i 1))))))"), 0);
    EXPECT_EQ(Output(), "1000000");
    EXPECT_LT(ctx->capacity, 32);
    EXPECT_LE(ctx->last_segment + 1, kMaxSegments);
}

// A budget of steps ends calls that never return, in tail position or not,
// however directly the closures are entered.
TEST_F(Interp, AStepBudgetEndsEndlessCalls) {
    for (const char* text : {"(define (f) (f)) (f)", "(define (f n) (f (- n 1))) (f 0)",
                             "(define (f n) (+ 1 (f (+ n 1)))) (f 0)", "(define (f n) (f (f n))) (f 0)"}) {
        SCOPED_TRACE(text);
        Reset();
        ctx->steps_left = 5000;
        EXPECT_EQ(Run(text), -1);
        EXPECT_EQ(ctx->steps_left, -1);
    }
}

// Expressions the evaluator takes directly (constants, variables, quoted
// data, calls of primitives) and closures applied from the arguments it has
// just built must behave as the plain machine does: the same output, the
// same errors, the same environments, whatever the operators are bound to.
TEST(DirectEvaluation, MatchesThePlainMachine) {
    const char* programs[] = {
        // Arithmetic and comparisons, integers, reals and mixed.
        "(display (list (+ 1 2) (- 7 10) (* 3 -4) (< 1 2) (>= 2 2) (= 1 1.0) (+ 1 2.5) (- 5) (*)))",
        "(display (+ 9223372036854775807 1)) (display (* 4611686018427387904 4))",
        "(display (list (< 1 2 3) (< 1 3 2) (sqrt 16) (car '(a b)) (cdr '(a b)) (not #f) (null? '())))",
        // A primitive whose arguments fail its checks reports as always.
        "(display (+ 1 'a))",
        "(display (car '()))",
        "(display (- ))",
        "(define (*error-hook* msg . obj) (display msg) 40) (display (+ 2 (car 5)))",
        // An unbound variable inside a direct expression.
        "(define (f x) (+ x y)) (display (f 1))",
        // Operators rebound: globally, locally, and to a closure in the middle of a run.
        "(define (g x) (+ x 1)) (display (g 1)) (define (+ a b) (* a b)) (display (g 5))",
        "(display (let ((car cdr)) (car '(1 2 3))))",
        "(define (h car) (car 2 3)) (display (h -))",
        "(define (h car) (car '(1))) (display (h 5))",
        // Closures: parameters, rest lists, too few and too many arguments.
        "(define (f a b) (list b a)) (display (f 1 2))",
        "(define (f a . r) (list a r)) (display (f 1 2 3)) (display (f 1))",
        "(define (f . r) r) (display (f)) (display (f 1 2))",
        "(define (f a b) a) (display (f 1))",
        "(define (f a) a) (display (f 1 2))",
        // The frame of a call: defines, set!, current-environment and eval in it.
        "(define (f a b) (define c (+ a b)) (set! a 10) (list a b c)) (display (f 1 2))",
        "(define (f a b) (current-environment)) (define e (f 1 2)) (display (eval '(list a b) e))"
        "(eval '(define c 3) e) (display (eval '(+ a b c) e)) (display (defined? 'c e))"
        "(display (defined? 'c))",
        "(define (f x) (lambda (y) (set! x (+ x y)) x)) (define a (f 10)) (a 1) (display (a 2))",
        // apply hands over a list of the script's own: it stays as it was.
        "(define l (list 1 2)) (define (f a b) (set! a 5) b) (display (apply f l)) (display l)",
        "(define (f . r) r) (define l (list 1 2)) (display (eq? (apply f l) l))",
        // Continuations leaving the evaluation of arguments.
        "(define k #f) (display (+ 1 (call-with-current-continuation (lambda (c) (set! k c) 1))))",
        "(define (f x) (call-with-current-continuation (lambda (k) (+ 1 (k x) 2)))) (display (list (f 5) (f "
        "6)))",
        // Macros as operators and arguments.
        "(macro (twice form) (list 'begin (cadr form) (cadr form))) (define n 0)"
        "(twice (set! n (+ n 1))) (display n) (display (list (twice n)))",
        // Named let, cond, case, and, or, let*, letrec, delay.
        "(display (let loop ((i 0) (acc '())) (if (= i 3) acc (loop (+ i 1) (cons i acc)))))",
        "(display (cond ((assq 'b '((a 1) (b 2))) => cadr) (else 'no)))",
        "(display (list (and 1 (+ 1 1)) (or #f (- 3 1)) (case (* 2 3) ((6) 'six) (else 'other))))",
        "(display (let* ((a 1) (b (+ a 1))) (letrec ((ev? (lambda (n) (if (= n 0) #t (od? (- n 1)))))"
        "(od? (lambda (n) (if (= n 0) #f (ev? (- n 1)))))) (list b (ev? 10)))))",
        "(define p (delay (+ 1 2))) (display (force p)) (display (force p))",
        // Recursion deep enough for many collections, and reals pending while others are made.
        "(define (fib n) (if (< n 2) n (+ (fib (- n 1)) (fib (- n 2))))) (display (fib 18))",
        "(define (sum i acc) (if (= i 0) acc (sum (- i 1) (+ acc (* (+ i 0.5) (- i 0.5))))))"
        "(display (sum 20000 0))",
        "(define (mk i acc) (if (= i 0) acc (mk (- i 1) (cons (list (+ i 0.25) (* i 2.0)) acc))))"
        "(define l (mk 3000 '())) (display (car l)) (display (car (cdr (cdr l))))",
        // Strings, characters, vectors, symbols.
        "(display (list (string-length \"abc\") (char->integer #\\a) (vector-length (vector 1 2))"
        "(symbol? 'a) (eq? 'a 'a) (eqv? 1.5 1.5) (string? (symbol->string 'x))))",
        // Globals defined, redefined and set after their first look-up; a name
        // used as a global and then as a parameter.
        "(define (f) (g)) (define (g) 1) (display (f)) (define (g) 2) (display (f)) (set! g (lambda () 3))"
        "(display (f))",
        "(define x 1) (define (f) x) (display (f)) (define (g x) (list x (f))) (display (g 2)) (set! x 3)"
        "(display (list (f) (g 4)))",
        // Two operands of which one needs the machine: either side, a failing
        // check, a continuation re-entered after its call returned.
        "(define (f x) x) (display (list (- (f 10) 3) (- 3 (f 10)) (< (f 1) (f 2)) (+ (f 1.5) 2) (* (f 2) "
        "'b)))",
        "(define (f x) x) (display (+ (f 'a) 1))",
        "(define (f x) x) (define (*error-hook* msg . obj) (display msg) 7) (display (+ (f 'a) (f 1)))",
        "(define k #f) (define n 0) (display (+ (call-with-current-continuation (lambda (c) (set! k c) 1)) "
        "10))"
        "(set! n (+ n 1)) (if (< n 3) (k n)) (display n)",
        "(define (f x) (call-with-current-continuation (lambda (k) (- (k x) (car '()))))) (display (f 4))",
        // Quoted data and self-evaluating atoms as arguments.
        "(define (f a b c) (list a b c)) (display (f '(1 2) \"s\" #\\x))",
    };
    for (const char* program : programs) {
        SCOPED_TRACE(program);
        std::string outputs[2];
        int codes[2];
        for (int plain = 0; plain < 2; ++plain) {
            SchemeContext* c = interp_create();
            ASSERT_NE(c, nullptr);
            c->plain_steps = plain != 0;
            std::vector<char> buffer(1 << 16, 0);
            set_output_string(c, buffer.data(), buffer.data() + buffer.size() - 1);
            load_string(c, "(define (list . x) x) (define (cadr x) (car (cdr x)))");
            codes[plain] = load_string(c, program);
            outputs[plain] = buffer.data();
            interp_destroy(c);
        }
        EXPECT_EQ(codes[0], codes[1]);
        EXPECT_EQ(outputs[0], outputs[1]);
        EXPECT_FALSE(outputs[0].empty());
    }
}

// One program in a fresh interpreter, with compiled bodies (and direct
// evaluation) or with every step through the plain machine.
struct ProgramRun {
    int code;
    std::string output;
    int32_t capacity;  // frames the machine ever had room for
};

ProgramRun RunProgram(const char* program, bool plain) {
    SchemeContext* c = interp_create();
    c->plain_steps = plain;
    std::vector<char> buffer(1 << 16, 0);
    set_output_string(c, buffer.data(), buffer.data() + buffer.size() - 1);
    load_string(c, "(define (list . x) x) (define (cadr x) (car (cdr x)))");
    int code = load_string(c, program);
    ProgramRun run{code, buffer.data(), c->capacity};
    interp_destroy(c);
    return run;
}

// Bodies compiled on their first call give what the plain machine gives:
// parameters that hide globals, internal defines, globals defined or
// redefined after the first call, captured variables, errors raised inside
// the bodies, argument counts, rest lists, closures that outlive their call,
// and frames eval and current-environment reach into.
TEST(CompiledBodies, MatchThePlainMachine) {
    struct Case {
        const char* program;
        const char* output;
    } cases[] = {
        // Names: a parameter hides a global, an internal define hides one
        // from its define on, a global met before it is defined.
        {"(define (f a b c) (list a b c (- a c))) (display (f 1 2 3))", "(1 2 3 -2)"},
        {"(define x 1) (define (f x) (+ x 1)) (display (f 10)) (display x)", "111"},
        {"(define z 1) (define (f a) (define r z) (define z a) (+ r z)) (display (f 10)) (display z)", "111"},
        {"(define (f a) (if a (define y 'inner)) y) (define y 'outer) (display (list (f #f) (f #t) y))",
         "(outer inner outer)"},
        {"(define (*error-hook* msg . obj) (display msg) 'e) (define (f) later) (display (f))"
         "(define later 4) (display (f))",
         "eval: unbound variable:e4"},
        {"(define (g) 1) (define (f) (+ (g) 10)) (display (f)) (define (g) 2) (display (f))"
         "(set! g (lambda () 3)) (display (f)) (define (+ a b) (* a b)) (display (f))",
         "111213"
         "30"},
        // An operand's operator that was a closure and then a primitive.
        {"(define (g x) (* x 10)) (define (f x) (+ (g x) (g (+ x 1)))) (display (f 1)) (set! g -)"
         "(display (f 1)) (set! g car) (f 1)",
         "30-3Error: car: argument 1 must be: pair \n"},
        // set! on parameters, and on one captured by two closures.
        {"(define (f a) (set! a (+ a 1)) (* a 2)) (display (f 1))", "4"},
        {"(define (counter n) (list (lambda () (set! n (+ n 1)) n) (lambda () n))) (define c (counter 5))"
         "((car c)) (display (list ((cadr c)) ((car c)) ((cadr c))))",
         "(6 7 7)"},
        {"(define (adder n) (lambda (x) (+ x n))) (define a5 (adder 5)) (define a7 (adder 7))"
         "(display (list (a5 1) (a7 1) (a5 2)))",
         "(6 8 7)"},
        // Errors inside compiled bodies, and the error hook's value in their place.
        {"(define (f x) (car x)) (f 5)", "Error: car: argument 1 must be: pair \n"},
        {"(define (f x) (+ x 'a)) (f 1)", "Error: +: argument 2 must be: number \n"},
        {"(define (f x) (- (car x) 1)) (f 1)", "Error: car: argument 1 must be: pair \n"},
        {"(define (f) (g 1)) (f)", "Error: eval: unbound variable: g \n"},
        {"(define (f x) (x 1)) (f 5)", "Error: illegal function \n"},
        {"(define (f v) (vector-ref v 3)) (f (vector 1))", "Error: vector-ref: out of bounds: 3 \n"},
        {"(define (*error-hook* msg . obj) 10) (define (f x) (+ x (car x))) (display (f 1))", "11"},
        // Argument counts and rest lists, called from compiled bodies.
        {"(define (g a b) b) (define (f) (g 1)) (f)", "Error: not enough arguments \n"},
        {"(define (g a) a) (define (f) (g 1 2)) (display (f))", "1"},
        {"(define (g a . r) (list a r)) (define (f) (list (g 1) (g 1 2 3))) (display (f))",
         "((1 ()) (1 (2 3)))"},
        {"(define (g . r) r) (define (f x) (g x (+ x 1))) (display (f 1))", "(1 2)"},
        {"(define (f a a) a) (display (f 1 2))", "2"},
        // Frames reached by eval and current-environment.
        {"(define b 10) (define (f a) (eval '(define b 2)) (+ a b)) (display (f 1)) (display b)", "310"},
        {"(define (f a) (current-environment)) (define e (f 1)) (eval '(define a 5) e)"
         "(display (eval 'a e))",
         "5"},
        // Macros, continuations, named let and other forms left to the machine.
        {"(macro (twice form) (list 'begin (cadr form) (cadr form))) (define n 0)"
         "(define (f) (twice (set! n (+ n 1))) n) (display (f))",
         "2"},
        {"(define (f x) (+ 1 (call-with-current-continuation (lambda (k) (+ 10 (k x)))))) (display (f 5))",
         "6"},
        {"(define (f n) (let loop ((i 0) (acc 0)) (if (= i n) acc (loop (+ i 1) (+ acc i))))) (display (f "
         "10))",
         "45"},
        {"(define (f x) (cond ((< x 0) 'neg) ((= x 0) 'zero) (else (if (> x 9) 'big 'small))))"
         "(display (list (f -1) (f 0) (f 5) (f 10)))",
         "(neg zero small big)"},
        // A script that alters a compiled body's code: the altered code runs.
        {"(define (f) (+ 1 2)) (display (f)) (set-car! (cdr (cdr (get-closure-code f))) '(- 1 2))"
         "(display (f))",
         "3-1"},
        {"(define (f) (+ 1 2)) (display (f)) (set-car! (cdr (cdr (car (cdr (cdr (get-closure-code f)))))) 5)"
         "(display (f))",
         "36"},
        {"(define (f a) a) (display (f 1)) (set-car! (car (cdr (get-closure-code f))) 'b) (display (f 2))",
         "1Error: eval: unbound variable: a \n"},
        // A body whose code is altered while it runs goes on with its own forms,
        // through collections; the next call runs the new ones.
        {"(define (g) (set-cdr! (cdr (get-closure-code f)) '((display 'new))) (gc) 'g)"
         "(define (f) (g) (gc) (display 'old) (display (g))) (f) (f)",
         "oldgnew"},
        // Tracing turned on inside a compiled body.
        {"(define (f x) (tracing 1) (+ x 1)) (display (f 1)) (tracing 0)", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        ProgramRun compiled = RunProgram(c.program, false);
        ProgramRun plain = RunProgram(c.program, true);
        EXPECT_EQ(compiled.code, plain.code);
        EXPECT_EQ(compiled.output, plain.output);
        if (c.output) {
            EXPECT_EQ(compiled.output, c.output);
        }
    }
}

// Calls in tail position of compiled bodies take no frames; calls that are
// not recurse as deep as the cells allow, and then stop the run as
// exhausted memory does.
TEST(CompiledBodies, TailCallsAndDeepRecursion) {
    for (bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain" : "compiled");
        ProgramRun loop = RunProgram(
            "(define (ev? n) (if (= n 0) #t (od? (- n 1))))"
            "(define (od? n) (if (= n 0) #f (ev? (- n 1))))"
            "(display (list (ev? 1000000) (od? 7)))",
            plain);
        EXPECT_EQ(loop.output, "(#t #t)");
        EXPECT_LT(loop.capacity, 32);
        ProgramRun deep =
            RunProgram("(define (sum n) (if (= n 0) 0 (+ n (sum (- n 1))))) (display (sum 5000))", plain);
        EXPECT_EQ(deep.output, "12502500");
        testing::internal::CaptureStderr();
        ProgramRun endless = RunProgram("(define (f n) (+ 1 (f (+ n 1)))) (f 0)", plain);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "No memory!\n");
        EXPECT_EQ(endless.output, "");
    }
}

// A call binds its arguments in a frame of the usual form: an environment
// cell whose bindings are immutable (parameter . value) pairs, newest first.
TEST_F(Interp, ACallsFrameHoldsItsParametersNewestFirst) {
    ASSERT_EQ(Run("(define (f a b) (current-environment)) (define e (f 1 2))"), 0);
    Cell* sym = intern_symbol(ctx, "e");
    Cell* frame = cdr(env_find_binding(ctx, global_frame(ctx), sym, true));
    ASSERT_TRUE(is_environment(frame));
    EXPECT_EQ(frame->flags, uint32_t{KIND_ENVIRONMENT});
    EXPECT_EQ(cdr(frame), global_frame(ctx));
    Cell* list = car(frame);
    const char* names[] = {"b", "a"};
    const int64_t values[] = {2, 1};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(is_pair(list));
        EXPECT_EQ(list->flags, uint32_t{KIND_PAIR | CELL_IMMUTABLE});
        Cell* binding = car(list);
        EXPECT_EQ(binding->flags, uint32_t{KIND_PAIR | CELL_IMMUTABLE});
        EXPECT_EQ(car(binding), intern_symbol(ctx, names[i]));
        EXPECT_EQ(integer_value(cdr(binding)), values[i]);
        list = cdr(list);
    }
    EXPECT_EQ(list, nil(ctx));
}

TEST_F(Interp, SymbolsAndGensyms) {
    EXPECT_EQ(symbol_hash("abc", 461), 350u);
    EXPECT_EQ(symbol_hash("ABC", 461), 383u);
    EXPECT_NE(intern_symbol(ctx, "abc"), intern_symbol(ctx, "ABC"));
    EXPECT_EQ(intern_symbol(ctx, "abc"), intern_symbol(ctx, "abc"));
    Run("(define g 0)");
    EXPECT_EQ(Write("(gensym)"), "gensym-0");
    EXPECT_EQ(Write("(gensym)"), "gensym-1");
    Reset();
    intern_symbol(ctx, "gensym-0");
    EXPECT_EQ(Write("(gensym)"), "gensym-1");
}

// ---- storage ----

struct Counting {
    static inline int segments = 0;
    static inline int blocks = 0;
    static void* Alloc(size_t n) {
        if (n == kSegmentCells * sizeof(SchemeCell) + 32) ++segments;
        ++blocks;
        return std::malloc(n);
    }
    static void Release(void* p) {
        if (p) --blocks;
        std::free(p);
    }
};

TEST(Storage, CollectionKeepsLiveDataWithinTheSegmentLimit) {
    Counting::segments = 0;
    Counting::blocks = 0;
    SchemeContext* ctx = interp_create_custom(Counting::Alloc, Counting::Release);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(Counting::segments, 3);
    std::vector<char> out(4096, 0);
    set_output_string(ctx, out.data(), out.data() + out.size() - 1);
    // Live data: a list of 20,000 numbers (40,000 cells), a vector and
    // strings; then a loop that allocates several times that in garbage.
    ASSERT_EQ(load_string(ctx, R"(
    (define (build n acc) (if (= n 0) acc (build (- n 1) (cons n acc))))
    (define live (build 20000 '()))
    (define vec (make-vector 100 "fill"))
    (vector-set! vec 7 (string-append "se" "ven"))
    (define (sum l acc) (if (null? l) acc (sum (cdr l) (+ acc (car l)))))
    (define (churn n) (if (> n 0) (begin (cons n n) (string-append "x" "y") (churn (- n 1)))))
    (churn 40000)
    (display (sum live 0)) (display " ") (display (vector-ref vec 7)) (display (vector-ref vec 99))
  )"),
              0)
        << out.data();
    EXPECT_STREQ(out.data(), "200010000 sevenfill");
    EXPECT_GT(Counting::segments, 3);
    EXPECT_LE(Counting::segments, kMaxSegments);
    interp_destroy(ctx);
    EXPECT_EQ(Counting::blocks, 0);  // strings, ports, frames, segments, the record
}

TEST(Storage, PortsKeepTheirStringAndDieWithTheirCells) {
    Counting::blocks = 0;
    SchemeContext* ctx = interp_create_custom(Counting::Alloc, Counting::Release);
    std::vector<char> out(4096, 0);
    set_output_string(ctx, out.data(), out.data() + out.size() - 1);
    ASSERT_EQ(
        load_string(ctx,
                    "(define (ports n) (if (> n 0) (begin (open-input-string \"abc\") (ports (- n 1)))))"
                    "(define p (open-input-string (string-append \"(1 \" \"2)\"))) (gc)"),
        0);
    int before = Counting::blocks;
    ASSERT_EQ(load_string(ctx, "(ports 5000) (gc) (write (read p))"), 0);
    EXPECT_STREQ(out.data(), "(1 2)");
    EXPECT_LE(Counting::blocks, before + 4);  // the 5000 port records are gone
    interp_destroy(ctx);
    EXPECT_EQ(Counting::blocks, 0);
}

// A named let's code is made anew each time the let runs: its body is
// compiled once.
TEST_F(Interp, ANamedLetsBodyIsCompiledOnce) {
    ASSERT_EQ(Run("(define (f n) (let loop ((i 0) (acc 0)) (if (< i n) (loop (+ i 1) (+ acc i)) acc)))"
                  "(display (f 4))"),
              0);
    const int64_t count = ctx->compiled_count;
    ASSERT_EQ(Run("(display (list* (f 5) (f 6) '()))"), 0);
    EXPECT_EQ(Output(), "(10 15)");
    EXPECT_EQ(ctx->compiled_count, count);
}

// A compiled body lives as long as its code: bodies made from code that
// died are released at the next collection.
TEST(Storage, CompiledBodiesDieWithTheirCode) {
    Counting::blocks = 0;
    SchemeContext* ctx = interp_create_custom(Counting::Alloc, Counting::Release);
    std::vector<char> out(4096, 0);
    set_output_string(ctx, out.data(), out.data() + out.size() - 1);
    ASSERT_EQ(load_string(
                  ctx,
                  "(define (fresh n) ((eval (cons 'lambda (cons '(x) (cons (cons '+ (cons 'x (cons n '()))) "
                  "'())))) 1))"
                  "(define (churn n acc) (if (> n 0) (churn (- n 1) (+ acc (fresh n))) acc)) (gc)"),
              0);
    int before = Counting::blocks;
    ASSERT_EQ(load_string(ctx, "(display (churn 3000 0)) (gc)"), 0);
    EXPECT_STREQ(out.data(), "4504500");
    EXPECT_LE(Counting::blocks, before + 8);  // fresh, churn and no more than a few others
    interp_destroy(ctx);
    EXPECT_EQ(Counting::blocks, 0);
}

TEST(Storage, ExhaustedMemoryStopsTheRunWithoutACrash) {
    SchemeContext* ctx = interp_create();
    std::vector<char> out(4096, 0);
    set_output_string(ctx, out.data(), out.data() + out.size() - 1);
    testing::internal::CaptureStderr();
    load_string(ctx, "(define (grow acc) (grow (cons acc acc))) (grow '())");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "No memory!\n");
    EXPECT_EQ(ctx->last_segment + 1, kMaxSegments);
    interp_destroy(ctx);
}

TEST(Storage, StringsLongerThanMemoryRunOutOfMemoryAtOnce) {
    // Lengths no allocation can hold stop the run as exhausted memory does,
    // without asking the allocator for them.
    for (const char* text : {"(make-string 34359738368)", "(make-string 33554433 #\\a)"}) {
        SchemeContext* ctx = interp_create();
        std::vector<char> out(4096, 0);
        set_output_string(ctx, out.data(), out.data() + out.size() - 1);
        testing::internal::CaptureStderr();
        load_string(ctx, text);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "No memory!\n") << text;
        interp_destroy(ctx);
    }
}

TEST(Storage, VectorsTakeConsecutiveCells) {
    SchemeContext* ctx = interp_create();
    SchemeCell* v = make_vector(ctx, 3);
    EXPECT_EQ(vector_length(v), 3);
    EXPECT_EQ(v[1].flags, KIND_PAIR | CELL_IMMUTABLE);
    EXPECT_EQ(v[2].flags, KIND_PAIR | CELL_IMMUTABLE);
    vector_put(v, 2, ctx->T);
    EXPECT_EQ(RCAR(&v[2]), ctx->T);
    int64_t before = ctx->free_count;
    make_vector(ctx, 0);
    EXPECT_EQ(ctx->free_count, before - 1);
    interp_destroy(ctx);
}

TEST(Storage, VectorsLongerThanASegmentStopTheRunAsExhaustedMemory) {
    // The largest vector one segment holds is made; a longer one, up to a
    // length whose cell count overflows, is never filled past the segment.
    const int64_t largest = 2 * (int64_t{kSegmentCells} - 1);
    SchemeContext* ctx = interp_create();
    std::vector<char> out(4096, 0);
    set_output_string(ctx, out.data(), out.data() + out.size() - 1);
    std::string fits = "(define v (make-vector " + std::to_string(largest) + " 7)) (write (vector-ref v " +
                       std::to_string(largest - 1) + "))";
    EXPECT_EQ(load_string(ctx, fits.c_str()), 0);
    EXPECT_STREQ(out.data(), "7");
    interp_destroy(ctx);
    for (const std::string& n : {std::to_string(largest + 1), std::string("4611686018427387904"),
                                 std::string("9223372036854775807")}) {
        ctx = interp_create();
        testing::internal::CaptureStderr();
        load_string(ctx, ("(make-vector " + n + " 'x)").c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "No memory!\n") << n;
        interp_destroy(ctx);
    }
}

// ---- foreign functions and objects ----

SchemeCell* Dispatch(SchemeMethod* m, SchemeContext* ctx, SchemeCell* args) {
    if (m->factor == 0) {
        // A native method that evaluates script text, as an action or a
        // resource evaluation does: it restarts the one machine.
        load_string(ctx, "(define inner 1)");
        return make_integer(ctx, 5);
    }
    if (!is_pair(args) || !is_number(car(args))) return false_cell(ctx);
    return make_integer(ctx, integer_value(car(args)) * m->factor);
}
void Retain(SchemeObj* o) { ++o->refs; }
void Release(SchemeObj* o) {
    --o->refs;
    ++o->releases;
}
const char* ClassName(SchemeObj*) { return "Sprite"; }
const char* ObjectName(SchemeObj* o) { return o->name_; }

TEST_F(Interp, ForeignFunctionsAndObjects) {
    set_foreign_hooks(ctx, ForeignHooks{Dispatch, Retain, Release, ClassName, ObjectName, nullptr});
    SchemeMethod twice{2};
    SchemeCell* f = make_foreign_function_cell(ctx, &twice);
    env_define(ctx, global_frame(ctx), intern_symbol(ctx, "twice"), f);
    EXPECT_EQ(Write("(twice 21)"), "42");
    EXPECT_EQ(Write("(procedure? twice)"), "#t");
    // Evaluating text from inside a foreign function ends the interrupted
    // evaluation when the function returns.
    SchemeMethod nested{0};
    env_define(ctx, global_frame(ctx), intern_symbol(ctx, "nested"),
               make_foreign_function_cell(ctx, &nested));
    EXPECT_EQ(Run("(define before 1) (nested) (define after 1)"), 0);
    EXPECT_EQ(integer_value(result_value(ctx)), 5);
    EXPECT_EQ(Write("(list* (defined? 'before) (defined? 'inner) (defined? 'after) '())"), "(#t #t #f)");

    SchemeObj hero("hero");
    hero.refs = 1;
    SchemeCell* obj = make_fgnobj_cell(ctx, &hero);
    env_define(ctx, global_frame(ctx), intern_symbol(ctx, "hero"), obj);
    char expected[128];
    std::snprintf(expected, sizeof expected, "#<Foreign Sprite (hero) [%p]>", static_cast<void*>(&hero));
    EXPECT_EQ(Write("hero"), expected);
    EXPECT_EQ(Write("(fgnobj? hero)"), "#t");
    // A copy made by make-fgnobj takes its own reference and gives it back when it dies.
    Run("(make-fgnobj hero) (gc)");
    EXPECT_EQ(hero.refs, 1);
    EXPECT_EQ(hero.releases, 1);
    // The cell bound in the global frame releases its reference when the context ends.
    interp_destroy(ctx);
    ctx = nullptr;
    EXPECT_EQ(hero.refs, 0);
    EXPECT_EQ(hero.releases, 2);
}

TEST_F(Interp, HostCalls) {
    Run("(define (add a b) (+ a b)) (define (hello) (display \"hi\") 5)");
    SchemeCell* args = make_pair(ctx, make_integer(ctx, 2), nil(ctx));
    SchemeRoot keep(ctx, &args);
    args = make_pair(ctx, make_integer(ctx, 40), args);
    SchemeCell* add = cdr(env_find_binding(ctx, global_frame(ctx), intern_symbol(ctx, "add"), true));
    EXPECT_EQ(call_procedure(ctx, add, args), 0);
    EXPECT_EQ(integer_value(result_value(ctx)), 42);
    ClearOutput();
    EXPECT_EQ(call_named(ctx, "hello"), 0);
    EXPECT_EQ(Output(), "hi");
    EXPECT_EQ(integer_value(result_value(ctx)), 5);
    ClearOutput();
    EXPECT_EQ(call_named(ctx, "nobody"), -1);
    EXPECT_EQ(Output(), "Error: eval: unbound variable: nobody \n");
    // eval with an explicit environment records it.
    SchemeCell* frame = make_env_frame(ctx, global_frame(ctx));
    env_define(ctx, frame, intern_symbol(ctx, "x"), make_integer(ctx, 9));
    env_define(ctx, global_frame(ctx), intern_symbol(ctx, "frame"), frame);
    EXPECT_EQ(Write("(eval 'x frame)"), "9");
    EXPECT_EQ(eval_environment(ctx), frame);
}

// ---- script file access ----

class Files : public Interp {
protected:
    void SetUp() override {
        Interp::SetUp();
        root = std::filesystem::temp_directory_path() / ("scheme_files_" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "disc" / "sub");
        std::filesystem::create_directories(root / "save");
        Put(root / "disc" / "a.scm", "(define loaded-a 1)");
        Put(root / "disc" / "sub" / "b.scm", "(define loaded-b 2)");
        Put(root / "outside.scm", "(define loaded-outside 3)");
        Put(root / "disc" / "open.scm", "(define opened 1)\n(+ 1");
        Put(root / "disc" / "self.scm", "(load \"self.scm\")\n(display 1)");
        ASSERT_TRUE(add_file_root(ctx, (root / "disc").c_str(), false));
        ASSERT_TRUE(add_file_root(ctx, (root / "save").c_str(), true));
    }
    void TearDown() override {
        Interp::TearDown();
        std::filesystem::remove_all(root);
    }
    static void Put(const std::filesystem::path& p, const char* text) { std::ofstream(p) << text; }
    std::filesystem::path root;
};

TEST_F(Files, LoadIsConfinedToTheRoots) {
    EXPECT_EQ(Run("(load \"a.scm\")"), 0) << Output();
    EXPECT_EQ(Run("(load \"sub/b.scm\")"), 0) << Output();
    EXPECT_EQ(Run("(load \"" + (root / "disc" / "a.scm").string() + "\")"), 0) << Output();
    EXPECT_EQ(Write("(list* loaded-a loaded-b '())"), "(1 2)");
    const std::string refused[] = {"../outside.scm",
                                   "sub/../../outside.scm",
                                   (root / "outside.scm").string(),
                                   (root / "disc" / ".." / "outside.scm").string(),
                                   "/etc/passwd",
                                   "host0:x.scm",
                                   ""};
    for (const std::string& path : refused) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Run("(load \"" + path + "\")"), -1);
        EXPECT_EQ(Output(), "Error: unable to open \"" + path + "\" \n");
        EXPECT_EQ(Write("(open-input-file \"" + path + "\")"), "#f");
    }
    EXPECT_EQ(Write("(defined? 'loaded-outside)"), "#f");
}

TEST_F(Files, WritingNeedsAWritableRoot) {
    EXPECT_EQ(Write("(open-output-file \"new.txt\")"), "#f");  // relative: the read-only disc
    std::string save = (root / "save" / "out.txt").string();
    EXPECT_EQ(
        Run("(define p (open-output-file \"" + save + "\")) (write '(1 \"two\") p) (close-output-port p)"), 0)
        << Output();
    std::ifstream in(save);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "(1 \"two\")");
    EXPECT_EQ(Write("(read (open-input-file \"" + save + "\"))"), "(1 \"two\")");
}

TEST_F(Files, UnclosedListsAndDeepNesting) {
    EXPECT_EQ(Run("(load \"open.scm\")"), -1);
    EXPECT_EQ(Output(), "Error: unmatched parentheses: 1 \n");
    EXPECT_EQ(Write("opened"), "1");
    // A file that loads itself stops at the load stack's depth.
    EXPECT_EQ(Run("(load \"self.scm\")"), -1);
    EXPECT_EQ(Output(), "Error: unable to open \"self.scm\" \n");
    EXPECT_EQ(ctx->load_index, 0);
    EXPECT_EQ(Write("(+ 2 2)"), "4");
}

TEST_F(Files, NoRootsNoFiles) {
    Reset();
    EXPECT_EQ(Run("(load \"" + (root / "disc" / "a.scm").string() + "\")"), -1);
}

}  // namespace
