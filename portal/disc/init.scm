; Runs before any script class exists: "obj::name" reads as
; (*colon-hook* 'name obj), the name looked up in the object's frame.
(define *colon-hook* (lambda (name frame) (eval name frame)))
(define list (lambda items items))
; (send obj '(method arg ...)): runs a method of a scene object; build the
; message with list to pass computed values.
(define (send obj message) (eval message obj))
