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

# nv_library(<folder>): the library nv_<folder> with the alias nv::<folder>.
# Sources are added with target_sources in the folder's CMakeLists.txt; call
# nv_finish_library(<folder>) at its end.
function(nv_library folder)
  add_library(nv_${folder} STATIC)
  add_library(nv::${folder} ALIAS nv_${folder})
  target_include_directories(nv_${folder} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(nv_${folder} PUBLIC nv_options)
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

# nv_test(<name> SOURCES ... LIBS ...): a GoogleTest executable run by CTest.
# Tests find their generated fixtures and outside tools at run time; they run
# with the build tree as working directory.
function(nv_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main nv_options)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    NV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" NV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES TIMEOUT 600)
endfunction()
