; Runs once the scene is built and the program's objects are bound.
(display "menu ready, item ")
(display selected-model)
(display " selected")
