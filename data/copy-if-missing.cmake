# cmake -DSRC=... -DDST=... -P copy-if-missing.cmake: files the user changes are laid out once.
if(NOT EXISTS "${DST}")
  configure_file("${SRC}" "${DST}" COPYONLY)
endif()
