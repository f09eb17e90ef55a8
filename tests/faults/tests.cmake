# Fault injection against the real updater: driver.py serves update manifests and files
# from its own loopback servers (HTTP and HTTPS), breaks the transfers, the disk and the
# process on purpose, and runs fault_update_once (the update thread, once) on a folder.
add_executable(fault_update_once ${CMAKE_CURRENT_LIST_DIR}/update_once.cpp)
target_compile_options(fault_update_once PRIVATE ${warnings})
target_link_libraries(fault_update_once PRIVATE brimwheel_core)

# The groups that also run under the sanitizer build carry the label "sanitize".
foreach(group transfer hostile tls disk kill)
  add_test(NAME faults.${group}
           COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/driver.py --exe $<TARGET_FILE:fault_update_once> ${group})
  set_tests_properties(faults.${group} PROPERTIES LABELS "faults;sanitize" TIMEOUT 300 SKIP_RETURN_CODE 77)
endforeach()
set_tests_properties(faults.kill PROPERTIES LABELS "faults")
