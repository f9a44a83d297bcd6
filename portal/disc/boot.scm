; Runs once the scene is built and the program's objects are bound. The
; items stand on an arc about the vertical axis, slot s of n at the angle
; (s - (n - 1) / 2) x 0.2 and the radius 300, where the camera flies to
; look at them; every picture of an item stands on its item's slot.
(define slot-step 0.2)
(define item-radius 300)
(define picture-height 36)
(define variable (send root '(get "variable")))
; Before the items: the star field, the spline viewer and the models.
(define first-item 3)

(define (place-pictures item n x y)
  (if (< n (send item '(nelem)))
      (let ((picture (send item (list 'geti n))))
        (send (send picture '(getsetting "tf")) (list 'settranslate x y 0))
        (send picture (list 'setheight picture-height))
        (place-pictures item (+ n 1) x y))))

(define (place-items slot count)
  (if (< slot count)
      (let ((angle (* (- slot (* 0.5 (- count 1))) slot-step)))
        (place-pictures (send variable (list 'geti (+ first-item slot))) 0
                        (* item-radius (sin angle)) (- 0 (* item-radius (cos angle))))
        (place-items (+ slot 1) count))))

(place-items 0 (- (send variable '(nelem)) first-item))
(display "menu ready, item ")
(display selected-model)
(display " selected")
