# The Windows target's dependencies, cross-built by scripts/build-windows-deps into
# ${BRIMWHEEL_WIN_DEPS}/prefix (see cmake/mingw-w64.cmake). Gives the same targets that
# the Linux branch of CMakeLists.txt gives, and `platform_libs` for the system libraries.
set(win_deps_prefix ${BRIMWHEEL_WIN_DEPS}/prefix)
if(NOT EXISTS ${win_deps_prefix}/.complete)
  message(FATAL_ERROR "No Windows dependencies in ${win_deps_prefix}: run scripts/build-windows-deps")
endif()

# zlib is the static libz.a that the tool chain file asks for, libcurl's find_dependency
# included; a build folder configured before that keeps the import library in its cache.
if(ZLIB_LIBRARY_RELEASE MATCHES "\\.dll\\.a$")
  unset(ZLIB_LIBRARY_RELEASE CACHE)
endif()
find_package(glfw3 3.3 REQUIRED CONFIG)
find_package(CURL REQUIRED CONFIG)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenGL REQUIRED)

# Dear ImGui with its GLFW and OpenGL 3 backends, and stb (one static library each).
add_library(imgui_backends INTERFACE)
target_include_directories(imgui_backends SYSTEM INTERFACE
  ${win_deps_prefix}/include/imgui ${win_deps_prefix}/include/imgui/backends
  ${win_deps_prefix}/include/stb)
target_link_libraries(imgui_backends INTERFACE
  ${win_deps_prefix}/lib/libimgui.a ${win_deps_prefix}/lib/libstb.a glfw OpenGL::GL gdi32 imm32)

# fmt in header-only mode, nlohmann-json: headers of the Debian -dev packages.
add_library(fmt_header_only INTERFACE)
target_include_directories(fmt_header_only SYSTEM INTERFACE ${win_deps_prefix}/include)
target_compile_definitions(fmt_header_only INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS fmt_header_only)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${win_deps_prefix}/include)
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

# GoogleTest from Debian's sources (/usr/src/googletest), built for the target; a native
# Windows tool chain (MSYS2) has its own package instead.
if(EXISTS /usr/src/googletest/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()

# SHA-256 through CNG; the dialogs through COM; links through the shell; the server
# certificate through CryptoAPI and Schannel's session.
set(platform_libs bcrypt ole32 shell32 uuid crypt32 secur32)
