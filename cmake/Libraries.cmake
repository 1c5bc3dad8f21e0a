# The libraries from Debian that more than one folder uses. A native build finds their packages;
# a cross build for Windows takes the header-only ones from Debian's folders (each folder alone,
# never /usr/include as a whole, whose headers are Linux's) and builds GoogleTest from Debian's
# sources with the cross compiler.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(CLI11 CONFIG REQUIRED)
  find_package(nlohmann_json 3 CONFIG REQUIRED)
  if(Q8_BUILD_TESTS)
    find_package(GTest REQUIRED)
  endif()
  return()
endif()

set(_headers ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${_headers})
foreach(_dir CLI nlohmann)
  if(NOT EXISTS /usr/include/${_dir})
    message(FATAL_ERROR "/usr/include/${_dir} is missing: scripts/setup-deps installs it")
  endif()
  file(CREATE_LINK /usr/include/${_dir} ${_headers}/${_dir} SYMBOLIC)
endforeach()
add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${_headers})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${_headers})

if(Q8_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Its own build names the GTest:: targets too.
endif()
