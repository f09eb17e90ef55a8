# The real launcher binary started from a fresh folder, under its own Xvfb, with a fake zenity.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
foreach(scenario first_run folder_blocked no_display fifo_settings fifo_disc)
  add_test(NAME startup.${scenario}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/launcher_start_test.py
                   $<TARGET_FILE:brimwheel-launcher> ${scenario})
  set_tests_properties(startup.${scenario} PROPERTIES LABELS "startup;binary" TIMEOUT 120)
endforeach()
