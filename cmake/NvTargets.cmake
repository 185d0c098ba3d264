# Shared build settings and the two helpers every folder uses.

# Warnings and sanitizers, carried by every target of the project.
add_library(nv_options INTERFACE)
target_compile_options(nv_options INTERFACE -Wall -Wextra -Wpedantic)
if(NV_SANITIZE)
  # Any report fails the test that caused it: no recovery from UB checks.
  target_compile_options(nv_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(nv_options INTERFACE -fsanitize=address,undefined)
endif()
if(NV_TSAN)
  if(NV_SANITIZE)
    message(FATAL_ERROR "NV_TSAN and NV_SANITIZE need separate build trees")
  endif()
  target_compile_options(nv_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(nv_options INTERFACE -fsanitize=thread)
endif()
if(NV_FUZZ)
  # clang-16 with libstdc++ 12 hides <expected> unless it is told that concepts are complete.
  target_compile_options(nv_options INTERFACE
    -Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L
    -fsanitize=fuzzer-no-link,address)
  target_link_options(nv_options INTERFACE -fsanitize=address)
endif()

# A test's own units need no speed: in a Release tree they are optimised
# lightly, which cuts their compile time by about a third (the libraries under test keep the
# tree's -O3; benchmarks keep it too).
set(nv_test_optimize $<$<CONFIG:Release>:-O1>)

# Precompiled headers: the heavy headers most units include (the JSON value
# tree and the record engine, the command registry with the project state,
# GoogleTest) are parsed once per build instead of once per unit. A compile
# that uses one is not cached by ccache (unless its sloppiness is set), so a
# tree built through ccache leaves them off unless asked; clang (the fuzzing
# tree) does without them.
set(nv_pch_default ON)
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache" OR NV_FUZZ)
  set(nv_pch_default OFF)
endif()
option(NV_PCH "Precompile the heavy common headers" ${nv_pch_default})

set(nv_pch_std
  <algorithm> <array> <cmath> <cstddef> <cstdint> <expected> <filesystem> <functional> <map>
  <memory> <optional> <set> <span> <string> <string_view> <tuple> <utility> <variant> <vector>)
set(nv_pch_json ${nv_pch_std} <nlohmann/json.hpp> [["model/json/json.hpp"]])
set(nv_pch_commands ${nv_pch_json} [["commands/runtime/command_registry.hpp"]])
set(nv_pch_gtest <gtest/gtest.h> <gmock/gmock.h>)

# The precompiled header of one kind is built once by a target of its own and
# reused by every target of that kind. A header compiled for a library
# (position-independent code) cannot serve an executable (position-independent
# executable), so each kind has a library host and a program host.
function(nv_pch_host kind program)
  if(program)
    set(host nv_pch_${kind}_program)
    set(src ${PROJECT_BINARY_DIR}/nv_pch/${host}.cpp)
    file(WRITE ${src} "int main() { return 0; }\n")
    add_executable(${host} EXCLUDE_FROM_ALL ${src})
  else()
    set(host nv_pch_${kind}_library)
    set(src ${PROJECT_BINARY_DIR}/nv_pch/${host}.cpp)
    file(WRITE ${src} "// the host of a precompiled header\n")
    add_library(${host} OBJECT EXCLUDE_FROM_ALL ${src})
  endif()
  target_include_directories(${host} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${host} PRIVATE nv_options nlohmann_json::nlohmann_json)
  set(headers ${nv_pch_${kind}})
  if(kind MATCHES "^test_")
    string(REGEX REPLACE "^test_" "" base ${kind})
    set(headers ${nv_pch_${base}} ${nv_pch_gtest})
    target_link_libraries(${host} PRIVATE GTest::gtest GTest::gmock)
    target_compile_definitions(${host} PRIVATE
      NV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" NV_BINARY_DIR="${PROJECT_BINARY_DIR}")
    target_compile_options(${host} PRIVATE ${nv_test_optimize})
  endif()
  target_precompile_headers(${host} PRIVATE ${headers})
endfunction()

if(NV_PCH)
  foreach(kind json commands)
    nv_pch_host(${kind} OFF)
  endforeach()
  set(program_kinds json commands)
  # The tests' kinds need GoogleTest, which a tree without tests never finds.
  if(NV_TESTS AND NOT NV_FUZZ)
    list(APPEND program_kinds test_std test_json test_commands)
  endif()
  foreach(kind IN LISTS program_kinds)
    nv_pch_host(${kind} ON)
  endforeach()
endif()

# nv_use_pch(<target> <kind>): the target's units start from the precompiled
# header of <kind> (json, commands, test_std, test_json, test_commands).
function(nv_use_pch target kind)
  if(NOT NV_PCH)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_precompile_headers(${target} REUSE_FROM nv_pch_${kind}_program)
  else()
    target_precompile_headers(${target} REUSE_FROM nv_pch_${kind}_library)
  endif()
endfunction()

# The kind of precompiled header a program linking `libs` starts from: the
# command registry's above the command layer, the record engine's above the
# model, none below it.
function(nv_pch_kind_of out libs)
  set(kind "")
  foreach(lib IN LISTS libs)
    if(lib MATCHES "^nv(::|_)(commands|cli|mcp)$")
      set(kind commands)
      break()
    elseif(lib MATCHES "^nv(::|_)(model|json|music|document|storage|nn|analysis|render|engine|telemetry)$")
      set(kind json)
    endif()
  endforeach()
  set(${out} ${kind} PARENT_SCOPE)
endfunction()

# nv_library(<folder>): the library nv_<folder> with the alias nv::<folder>.
# Sources are added with target_sources in the folder's CMakeLists.txt; call
# nv_finish_library(<folder>) at its end.
function(nv_library folder)
  add_library(nv_${folder} STATIC)
  add_library(nv::${folder} ALIAS nv_${folder})
  target_include_directories(nv_${folder} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(nv_${folder} PUBLIC nv_options)
  if(folder MATCHES "^(commands|cli|mcp)$")
    nv_use_pch(nv_${folder} commands)
  elseif(NOT folder MATCHES "^(platform|math)$")
    nv_use_pch(nv_${folder} json)
  endif()
endfunction()

# A library whose areas have not landed yet still has to be a valid target.
function(nv_finish_library folder)
  get_target_property(srcs nv_${folder} SOURCES)
  if(NOT srcs)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/nv_${folder}_empty.cpp)
    file(WRITE ${stub} "// no sources yet\n")
    target_sources(nv_${folder} PRIVATE ${stub})
  endif()
endfunction()

# nv_test(<name> SOURCES ... LIBS ... [RESOURCE_LOCK <name>]): a GoogleTest
# executable run by CTest. Tests find their generated fixtures and outside
# tools at run time; they run with the build tree as working directory. Tests
# that hold the same resource lock never run at the same time.
function(nv_test name)
  cmake_parse_arguments(T "" "RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main nv_options)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${nv_test_optimize})
  target_compile_definitions(${name} PRIVATE
    NV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" NV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  nv_pch_kind_of(kind "${T_LIBS}")
  if(kind)
    nv_use_pch(${name} test_${kind})
  else()
    nv_use_pch(${name} test_std)
  endif()
  # The inference runtime keeps a usage database in the home folder unless
  # told not to; the programs tell it themselves, the tests are told here.
  set(properties TIMEOUT 600 ENVIRONMENT ORT_DISABLE_TELEMETRY=1)
  if(T_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${properties})
endfunction()

# nv_use_pch_in_folder(<dir>): every program made in <dir> and below starts
# from the precompiled header of what it links (for the benchmark folders,
# whose programs are plain executables).
function(nv_use_pch_in_folder dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      get_target_property(libs ${t} LINK_LIBRARIES)
      nv_pch_kind_of(kind "${libs}")
      if(kind)
        nv_use_pch(${t} ${kind})
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    nv_use_pch_in_folder(${d})
  endforeach()
endfunction()
