# Embeds a file in the program as a registered resource.
#
# kestrel_embed(<var> NAME <name> TYPE <type> FILE <file>)
#   generates a source that registers the file's bytes under <name> and <type>
#   while the program's units initialise; <var> receives the source's path.
# kestrel_embed_pieces(<var> NAME <symbol> PIECES <n> FILE <file>)
#   generates a source defining EmbeddedPieces<symbol>(): the file's bytes in
#   <n> consecutive pieces, for a registration made later by the program.
set(KESTREL_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedFile.cmake)

function(kestrel_embed var)
  cmake_parse_arguments(E "" "NAME;TYPE;FILE" "" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${E_NAME}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${E_FILE} -DOUT=${out} -DNAME=${E_NAME} -DTYPE=${E_TYPE}
            -DPIECES=1 -DMODE=register -P ${KESTREL_EMBED_SCRIPT}
    DEPENDS ${E_FILE} ${KESTREL_EMBED_SCRIPT} VERBATIM)
  set(${var} ${out} PARENT_SCOPE)
endfunction()

function(kestrel_embed_pieces var)
  cmake_parse_arguments(E "" "NAME;PIECES;FILE" "" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${E_NAME}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${E_FILE} -DOUT=${out} -DNAME=${E_NAME} -DTYPE=
            -DPIECES=${E_PIECES} -DMODE=pieces -P ${KESTREL_EMBED_SCRIPT}
    DEPENDS ${E_FILE} ${KESTREL_EMBED_SCRIPT} VERBATIM)
  set(${var} ${out} PARENT_SCOPE)
endfunction()
