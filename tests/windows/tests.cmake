# The Windows build's extras for its unit tests (scripts/test-windows runs them under Wine):
# the small program that stands in for the converter, the game and a running launcher,
# built beside unit_tests.exe.
if(NOT WIN32)
  return()
endif()
add_executable(fake_program ${CMAKE_CURRENT_LIST_DIR}/fake_program.cpp)
target_compile_options(fake_program PRIVATE ${warnings})
target_link_options(fake_program PRIVATE -municode)
add_dependencies(unit_tests fake_program)
