# Every outside library, found once here. scripts/setup.sh installs them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)

if(NV_TESTS AND NOT NV_FUZZ)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(NV_BENCH)
  find_package(benchmark REQUIRED)
  pkg_check_modules(FFTW3F IMPORTED_TARGET fftw3f)   # yardstick only
endif()

# The inference runtime comes from the npm registry (scripts/setup.sh unpacks it).
set(NV_ORT_ROOT "$ENV{HOME}/.cache/norvane-vantone/onnxruntime-1.29.0" CACHE PATH
    "Folder holding include/ and lib/ of ONNX Runtime 1.29")
if(DEFINED ENV{NORVANE_VANTONE_ORT_ROOT})
  set(NV_ORT_ROOT "$ENV{NORVANE_VANTONE_ORT_ROOT}" CACHE PATH "" FORCE)
endif()
if(NOT EXISTS "${NV_ORT_ROOT}/lib/libonnxruntime.so.1")
  message(FATAL_ERROR "ONNX Runtime not found in ${NV_ORT_ROOT}: run scripts/setup.sh")
endif()
add_library(onnxruntime::onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(onnxruntime::onnxruntime PROPERTIES
  IMPORTED_LOCATION "${NV_ORT_ROOT}/lib/libonnxruntime.so.1"
  IMPORTED_SONAME "libonnxruntime.so.1"
  INTERFACE_INCLUDE_DIRECTORIES "${NV_ORT_ROOT}/include")
# No program links the runtime (src/nn opens it on the first model load);
# programs in the build tree find it through their search path, installed
# ones and the plug-in modules beside them.
list(APPEND CMAKE_BUILD_RPATH "${NV_ORT_ROOT}/lib")

# nv_install_program(<target>): installs a program into bin/, where it finds the
# inference runtime installed beside it in lib/. In the build tree its search
# path is the runtime's folder alone. Were its path changed by the install
# rule, CMake would end the build tree's path with an empty entry (room to edit
# it in place), and the loader reads an empty entry as the working folder: a
# program started from the build tree would load a library planted where it
# was started. So the program is built with its install path, the runtime's
# folder, and the installed copy's path is set once it is copied.
function(nv_install_program target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${NV_ORT_ROOT}/lib"
                                             BUILD_WITH_INSTALL_RPATH ON)
  install(TARGETS ${target} RUNTIME DESTINATION bin)
  install(CODE "file(RPATH_SET FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/$<TARGET_FILE_NAME:${target}>\"
                              NEW_RPATH \"$ORIGIN/../lib\")")
endfunction()
