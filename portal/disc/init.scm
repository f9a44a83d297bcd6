; Runs before any script class exists: "obj::name" reads as
; (*colon-hook* 'name obj), the name looked up in the object's frame.
(define *colon-hook* (lambda (name frame) (eval name frame)))
