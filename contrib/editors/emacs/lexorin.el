;;; lexorin.el --- Look the symbol at point up in Lexorin  -*- lexical-binding: t -*-

;; Load it (add the folder to `load-path' and `(require 'lexorin)'); C-c l looks the symbol at
;; point up, in the library of the buffer's major mode. With a prefix argument it asks for the
;; name first.

;;; Code:

(require 'subr-x)
(require 'thingatpt)

(defgroup lexorin nil
  "Look functions up in Lexorin."
  :group 'tools)

(defcustom lexorin-program "lexorin"
  "The Lexorin program."
  :type 'string)

(defcustom lexorin-mode-libraries
  '((pascal-mode . "delphi") (opascal-mode . "delphi") (delphi-mode . "delphi")
    (c-mode . "c") (c++-mode . "c") (c-ts-mode . "c") (c++-ts-mode . "c")
    (java-mode . "java") (java-ts-mode . "java")
    (php-mode . "php") (php-ts-mode . "php"))
  "Major mode -> library, as `lexorin --lookup LIB:NAME' takes it."
  :type '(alist :key-type symbol :value-type string))

(defun lexorin-lookup (name)
  "Look NAME (the symbol at point) up in Lexorin.
A running Lexorin takes the look-up and comes to the front; otherwise the program starts on it."
  (interactive
   (let ((at (thing-at-point 'symbol t)))
     (list (if (or current-prefix-arg (not at))
               (read-string "Lexorin: " at)
             at))))
  (let* ((name (string-trim (or name "")))
         (lib (cdr (assq major-mode lexorin-mode-libraries)))
         (query (if lib (concat lib ":" name) name)))
    (if (string-empty-p name)
        (user-error "No name to look up")
      ;; Not waited for: the program started here runs on after the look-up.
      (call-process lexorin-program nil 0 nil "--lookup" query))))

(global-set-key (kbd "C-c l") #'lexorin-lookup)

(provide 'lexorin)
;;; lexorin.el ends here
