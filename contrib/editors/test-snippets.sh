#!/bin/bash
# Runs the Vim and Emacs snippets headless against a stand-in program that notes its arguments:
# K in a PHP buffer and C-c l in a Java buffer must run `lexorin --lookup LIB:NAME`. An editor
# that is not installed is skipped (exit 77 when neither is).
set -u
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/lexorin" <<'STAND_IN'
#!/bin/sh
printf '%s\n' "$@" > "$0.args.tmp" && mv "$0.args.tmp" "$0.args"
STAND_IN
chmod +x "$work/lexorin"
ran=0
failed=0

# Waits for the stand-in's arguments (the editors do not wait for the program) and compares them.
expect() {
    local editor=$1 wanted=$2
    for _ in $(seq 100); do [ -f "$work/lexorin.args" ] && break; sleep 0.05; done
    local got
    got=$(cat "$work/lexorin.args" 2>/dev/null | paste -sd ' ')
    if [ "$got" = "$wanted" ]; then
        echo "PASS $editor: $got"
    else
        echo "FAIL $editor: got '$got', wanted '$wanted'"
        failed=1
    fi
    rm -f "$work/lexorin.args"
}

if command -v vim >/dev/null; then
    ran=1
    printf '<?php\necho str_pad($a, 5);\n' > "$work/t.php"
    vim -N -u NONE -i NONE -Es \
        -c "let g:lexorin_program = '$work/lexorin'" -c "source $here/vim/lexorin.vim" -c 'filetype on' \
        -c "edit $work/t.php" -c 'call cursor(2, 7)' -c 'normal K' -c 'qa!' </dev/null
    expect vim "--lookup php:str_pad"
    # A file type with no library: the name alone.
    printf 'strlen\n' > "$work/t.txt"
    vim -N -u NONE -i NONE -Es \
        -c "let g:lexorin_program = '$work/lexorin'" -c "source $here/vim/lexorin.vim" -c 'filetype on' \
        -c "edit $work/t.txt" -c 'LexorinLookup strlen' -c 'qa!' </dev/null
    expect vim "--lookup strlen"
else
    echo "SKIP vim: not installed"
fi

if command -v emacs >/dev/null; then
    ran=1
    emacs -Q --batch -l "$here/emacs/lexorin.el" --eval "
      (progn
        (setq lexorin-program \"$work/lexorin\")
        (switch-to-buffer (get-buffer-create \"T.java\"))
        (java-mode)
        (insert \"String t = s.substring(1);\")
        (goto-char 16)
        (execute-kbd-macro (kbd \"C-c l\")))"
    expect emacs "--lookup java:substring"
else
    echo "SKIP emacs: not installed"
fi

[ $ran = 1 ] || exit 77
exit $failed
