# The real launcher window under its own Xvfb server, driven with xdotool and read back
# with ImageMagick. Screenshots of the road go to build/screenshots/.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(window_cases road converter_error browse long_update_url long_converter_message links huge_wow_dir long_paths)
set(update_server ${CMAKE_SOURCE_DIR}/tests/update/server.py)
if(EXISTS ${update_server})
  list(APPEND window_cases update_road long_redirect self_update_close_during_swap)
  # Preloaded into the launcher by self_update_close_during_swap: holds up the rename of
  # "<exe>.new" over the running launcher, so that the window's close lands inside the swap.
  add_library(slow_rename_shim MODULE ${CMAKE_CURRENT_LIST_DIR}/slow_rename.c)
  target_link_libraries(slow_rename_shim PRIVATE ${CMAKE_DL_LIBS})
endif()

foreach(case ${window_cases})
  add_test(NAME app.window.${case}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/window_test.py ${case}
                   $<TARGET_FILE:brimwheel-launcher> ${CMAKE_BINARY_DIR}/screenshots ${update_server})
  set_tests_properties(app.window.${case} PROPERTIES LABELS "app;window" TIMEOUT 180)
endforeach()
if(TARGET slow_rename_shim)
  set_tests_properties(app.window.self_update_close_during_swap PROPERTIES
                       ENVIRONMENT "SLOW_RENAME_SHIM=$<TARGET_FILE:slow_rename_shim>")
endif()

# Hostile input on the same window: names that would inject settings lines, a flood of
# converter output, a converter that outlives the window.
foreach(case line_break_names converter_stderr_flood converter_outlives_window)
  add_test(NAME app.hostile.${case}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/hostile_input_test.py ${case}
                   $<TARGET_FILE:brimwheel-launcher> ${CMAKE_BINARY_DIR}/screenshots)
  set_tests_properties(app.hostile.${case} PROPERTIES LABELS "app;window" TIMEOUT 180)
endforeach()
