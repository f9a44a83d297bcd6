// Seed scripts for scheme_fuzz: one of each kind of form and primitive the
// menu's scripts use.
#include <cstdio>
#include <string>

// Takes the output directory as its one argument; it must already exist, since fopen creates files
// but no directories. The exit code is 2 for a wrong argument count, 1 when a file cannot be
// opened and 0 once the list has been gone through.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const char* const scripts[] = {
        "(define (f x) (* x 2)) (display (f 21)) (newline)",
        "(define v (make-vector 4 'a)) (vector-set! v 1 \"s\") (write v)",
        "(let loop ((i 0)) (if (< i 10) (loop (+ i 1)) i))",
        "(let* ((a 1) (b (+ a 1))) (letrec ((g (lambda (n) (if (= n 0) 1 (* n (g (- n 1))))))) (g b)))",
        "(cond ((assq 'b '((a 1) (b 2))) => cadr) (else 0))",
        "(case 3 ((1 2) 'low) ((3 4) 'mid) (else 'high))",
        "(define s (make-string 3 #\\x)) (string-set! s 0 #\\y) (string-append s \"abc\" (substring "
        "\"hello\" 1 3))",
        "(call-with-current-continuation (lambda (k) (+ 1 (k 42))))",
        "(define p (open-input-string \"(1 2 . 3) #(a b) \\\"str\\\" 1.5e3 #t #\\\\a\")) (read p) (read p) "
        "(read p)",
        "(define o (open-output-string)) (write '(a \"b\" #\\c 1.25) o)",
        "(define-macro (swap! a b) `(let ((t ,a)) (set! ,a ,b) (set! ,b t)))",
        "(macro (m form) (cadr form)) (m 5)",
        "(apply + (list 1 2 3)) (map (lambda (x) x) '(1 2)) (reverse '(1 2 3)) (append '(1) '(2) '(3))",
        "(sqrt 16) (expt 2 10) (quotient 17 5) (remainder -17 5) (modulo -17 5) (exact->inexact 1/3) (round "
        "2.5)",
        "(string->symbol \"abc\") (symbol->string 'q) (char->integer #\\A) (integer->char 66) (atom->string "
        "12)",
        "(define pr (delay (+ 1 2))) (force pr) (cons-stream 1 2)",
        "(eval '(+ 1 2) (interaction-environment)) (error \"bad thing\" 'x)",
        "(put 'a 'b 3) (get 'a 'b) (gensym) (length '(1 2 3)) (list* 1 2 '(3))",
        "`(1 ,(+ 1 1) ,@(list 3 4))",
        "(do ((i 0 (+ i 1))) ((= i 5) i))",
        "; comment\n(define x '(a . (b . (c))))\n(set-car! x 'z) (set-cdr! (cdr x) '()) x",
        "(vector-ref (vector 1 2 3) 5)",
        "(quit 3)",
    };
    int n = 0;
    for (const char* s : scripts) {
        // The number is the script's place in the array, from seed0.scm on, so a script added in
        // the middle renames the ones after it, while one added at the end leaves them as they
        // were. A file of the same name is overwritten.
        std::string path = std::string(argv[1]) + "/seed" + std::to_string(n++) + ".scm";
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) return 1;
        // Writes up to the terminating null, which stays out of the file; no newline is added.
        fputs(s, f);
        fclose(f);
    }
    return 0;
}
