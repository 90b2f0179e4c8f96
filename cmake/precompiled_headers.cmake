# Headers that most files include, parsed once per build instead of once per file: the heavy parts
# of the standard library, fmt and JSON, and for the tests GoogleTest and GoogleMock. Two small
# host targets compile them; the libraries and programs reuse the first, the tests the second,
# which is compiled with the test code's options.
# g++ takes a reused header only when the flags that shape it match, so each host links what its
# users link, and every file is given _REENTRANT (libpulse and SDL2 ask for it in their flags; with
# g++'s _GNU_SOURCE it changes nothing) and FMT_SHARED (fmt's own target adds it; a file that does
# not use fmt is unchanged by it).
add_compile_definitions(_REENTRANT FMT_SHARED)

if(KORVO_PRECOMPILE_HEADERS)
  set(korvo_precompiled_headers
    <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstring> <filesystem> <functional>
    <map> <memory> <mutex> <optional> <string> <string_view> <thread> <vector>
    <fmt/format.h> <nlohmann/json.hpp>)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/precompiled_headers_host.cpp
    CONTENT "// Compiles the shared precompiled header.\n")

  add_library(korvo_pch_code OBJECT ${PROJECT_BINARY_DIR}/precompiled_headers_host.cpp)
  target_link_libraries(korvo_pch_code PRIVATE fmt::fmt nlohmann_json::nlohmann_json Threads::Threads)
  target_precompile_headers(korvo_pch_code PRIVATE ${korvo_precompiled_headers})

  add_library(korvo_pch_tests OBJECT ${PROJECT_BINARY_DIR}/precompiled_headers_host.cpp)
  target_link_libraries(korvo_pch_tests PRIVATE
    fmt::fmt nlohmann_json::nlohmann_json Threads::Threads GTest::gtest GTest::gmock)
  target_precompile_headers(korvo_pch_tests PRIVATE
    ${korvo_precompiled_headers} <gtest/gtest.h> <gmock/gmock.h>)
  target_compile_options(korvo_pch_tests PRIVATE ${KORVO_TEST_CODE_OPTIONS})
endif()

# korvo_reuse_precompiled_headers(<target> CODE|TESTS): the target's files start from one of the
# shared precompiled headers.
function(korvo_reuse_precompiled_headers target kind)
  if(NOT kind MATCHES "^(CODE|TESTS)$")
    message(FATAL_ERROR "korvo_reuse_precompiled_headers: kind is CODE or TESTS, not \"${kind}\"")
  endif()
  if(KORVO_PRECOMPILE_HEADERS)
    string(TOLOWER ${kind} host)
    target_precompile_headers(${target} REUSE_FROM korvo_pch_${host})
  endif()
endfunction()

# korvo_reuse_precompiled_headers_below(<folder> CODE|TESTS): every library and program defined in
# the folder and the folders below it reuses that header.
function(korvo_reuse_precompiled_headers_below folder kind)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      korvo_reuse_precompiled_headers(${target} ${kind})
    endif()
  endforeach()
  get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(subfolder IN LISTS subfolders)
    korvo_reuse_precompiled_headers_below(${subfolder} ${kind})
  endforeach()
endfunction()
