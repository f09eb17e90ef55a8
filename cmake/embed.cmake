# embed_file(<file> <symbol>): compiles <file> into the program as
#   extern const unsigned char <symbol>[]; extern const std::size_t <symbol>_size;
# declared in the generated header embedded/<symbol>.h.
function(embed_file file symbol)
  set(out_dir ${CMAKE_BINARY_DIR}/embedded)
  set(cpp ${out_dir}/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${cpp} ${out_dir}/${symbol}.h
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT_DIR=${out_dir} -DSYMBOL=${symbol}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake
    DEPENDS ${file} ${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake
    COMMENT "Embedding ${file}")
  set(EMBEDDED_SOURCES ${EMBEDDED_SOURCES} ${cpp} PARENT_SCOPE)
endfunction()
