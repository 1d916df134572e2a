" K looks the word under the cursor up in Lexorin, in the library of the buffer's file type.
" Copy to ~/.vim/plugin/ (or source it from your vimrc).
"
"   g:lexorin_program     the program (default "lexorin")
"   g:lexorin_libraries   file type -> library, as `lexorin --lookup LIB:NAME` takes it
if exists('g:loaded_lexorin')
  finish
endif
let g:loaded_lexorin = 1

let g:lexorin_program = get(g:, 'lexorin_program', 'lexorin')
let g:lexorin_libraries = get(g:, 'lexorin_libraries', {
      \ 'pascal': 'delphi', 'delphi': 'delphi',
      \ 'c': 'c', 'cpp': 'c',
      \ 'java': 'java',
      \ 'php': 'php',
      \ })

" Runs `lexorin --lookup [LIB:]NAME` without waiting: a running program takes the look-up and
" comes to the front, otherwise the program starts on it.
function! LexorinLookup(name) abort
  let name = trim(a:name)
  if empty(name)
    return
  endif
  let lib = get(g:lexorin_libraries, &filetype, '')
  let query = empty(lib) ? name : lib . ':' . name
  let cmd = [g:lexorin_program, '--lookup', query]
  if exists('*job_start')
    call job_start(cmd, {'in_io': 'null', 'out_io': 'null', 'err_io': 'null', 'stoponexit': ''})
  elseif exists('*jobstart')
    call jobstart(cmd, {'detach': 1})
  else
    call system(join(map(copy(cmd), 'shellescape(v:val)')) . ' >/dev/null 2>&1 &')
  endif
endfunction

command! -nargs=1 LexorinLookup call LexorinLookup(<q-args>)

" K (and a count, or a visual selection) in the buffers of the mapped file types.
augroup lexorin
  autocmd!
  autocmd FileType * if has_key(g:lexorin_libraries, expand('<amatch>'))
        \ | setlocal keywordprg=:LexorinLookup | endif
augroup END
