# The updater against a real HTTP server on 127.0.0.1 (tests/update/server.py).
file(GLOB update_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_executable(update_tests ${update_test_sources})
target_compile_options(update_tests PRIVATE ${warnings})
target_link_libraries(update_tests PRIVATE brimwheel_core GTest::gtest GTest::gmock GTest::gtest_main)
target_compile_definitions(update_tests PRIVATE UPDATE_TESTS_DIR="${CMAKE_CURRENT_LIST_DIR}")
gtest_discover_tests(update_tests PROPERTIES LABELS update TIMEOUT 120 DISCOVERY_TIMEOUT 60)
