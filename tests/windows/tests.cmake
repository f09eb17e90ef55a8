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

# The update thread run once, printing what it left in the shared state (tls_test.py).
add_executable(fault_update_once ${CMAKE_CURRENT_LIST_DIR}/../faults/update_once.cpp)
target_compile_options(fault_update_once PRIVATE ${warnings})
target_link_libraries(fault_update_once PRIVATE brimwheel_core)
add_dependencies(unit_tests fault_update_once)
