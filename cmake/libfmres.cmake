# libfmres: the driver and its machine as a C library (include/fmres.h), shared (libfmres.so.0)
# and static (libfmres.a), with its pkg-config file, CMake package, Debian packages (libfmres0,
# libfmres-dev), examples and tests. Included from the root CMakeLists.txt before CPack.
#
enable_language(C)
set(CMAKE_C_STANDARD 99)
set(CMAKE_C_STANDARD_REQUIRED ON)
set(CMAKE_C_EXTENSIONS OFF)

option(FMRES_EXAMPLES "Build the examples of embedding libfmres (examples/embed)" ON)

# The header's version macros are the project's version.
file(READ ${CMAKE_SOURCE_DIR}/include/fmres.h fmres_header)
foreach(part MAJOR MINOR PATCH)
  string(REGEX MATCH "#define FMRES_VERSION_${part} ([0-9]+)" _ "${fmres_header}")
  set(fmres_header_${part} ${CMAKE_MATCH_1})
endforeach()
if(NOT "${fmres_header_MAJOR}.${fmres_header_MINOR}.${fmres_header_PATCH}" STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "include/fmres.h says version ${fmres_header_MAJOR}.${fmres_header_MINOR}."
                      "${fmres_header_PATCH}, the project ${PROJECT_VERSION}")
endif()

# The library is the subsystem libraries the command links (built position-independent for it,
# see the root CMakeLists.txt) plus the C layer of src/lib. The shared library links them and
# exports only the fmres_ calls (the version script hides every other symbol); the static one holds
# their objects, so a program needs no other fmres archive.
set(fmres_lib_subsystems fmres_platform fmres_fm fmres_timer fmres_sequencer fmres_service
                         fmres_formats fmres_midi fmres_synth fmres_dos fmres_host fmres_gm)
file(GLOB fmres_lib_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/lib/*.cpp)
fmres_include_root(fmres_lib src lib)
add_library(fmres_lib_objects OBJECT ${fmres_lib_sources})
target_include_directories(fmres_lib_objects PRIVATE ${CMAKE_SOURCE_DIR}/include
                                                     ${fmres_lib_include_root})
# For the usage requirements (include roots, definitions) of what the C layer includes.
target_link_libraries(fmres_lib_objects PRIVATE fmres_gm fmres_host fmres_midi fmres_platform
                                                fmres_synth)
set_target_properties(fmres_lib_objects PROPERTIES
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_compile_definitions(fmres_lib_objects PRIVATE FMRES_VERSION="${PROJECT_VERSION}")
set(fmres_lib_dependencies PkgConfig::ADPLUG PkgConfig::SNDFILE ZLIB::ZLIB fmt::fmt
                           Threads::Threads ${X86EMU_LIBRARY})

set(fmres_lib_map ${CMAKE_SOURCE_DIR}/src/lib/libfmres.map)
add_library(fmres_shared SHARED $<TARGET_OBJECTS:fmres_lib_objects>)
target_link_libraries(fmres_shared PRIVATE ${fmres_lib_subsystems} ${fmres_lib_dependencies})
target_link_options(fmres_shared PRIVATE -Wl,--version-script=${fmres_lib_map})
# Every symbol resolved inside the library, but in instrumented builds, whose runtime the program
# that loads the library brings.
if(NOT FMRES_SANITIZE AND NOT FMRES_FUZZ)
  target_link_options(fmres_shared PRIVATE -Wl,--no-undefined)
endif()
set_target_properties(fmres_shared PROPERTIES
  OUTPUT_NAME fmres
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  LINK_DEPENDS ${fmres_lib_map}
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
target_include_directories(fmres_shared INTERFACE $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
                                                  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

set(fmres_static_objects $<TARGET_OBJECTS:fmres_lib_objects>)
foreach(subsystem ${fmres_lib_subsystems})
  list(APPEND fmres_static_objects $<TARGET_OBJECTS:${subsystem}>)
endforeach()
add_library(fmres_static STATIC ${fmres_static_objects})
set_target_properties(fmres_static PROPERTIES
  OUTPUT_NAME fmres
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
target_include_directories(fmres_static INTERFACE $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
                                                  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(fmres_static INTERFACE ${fmres_lib_dependencies})

# Installation: the shared library alone in libfmres0, everything to build against it in
# libfmres-dev.
install(TARGETS fmres_shared EXPORT fmresTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libfmres NAMELINK_COMPONENT libfmres_dev)
install(TARGETS fmres_static ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libfmres_dev)
install(FILES ${CMAKE_SOURCE_DIR}/include/fmres.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT libfmres_dev)

# Each package carries the copyright in its own doc directory, as Debian wants; the -dev package
# also the embedding examples.
install(FILES ${CMAKE_SOURCE_DIR}/doc/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libfmres${PROJECT_VERSION_MAJOR} COMPONENT libfmres)
install(FILES ${CMAKE_SOURCE_DIR}/doc/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libfmres-dev
        COMPONENT libfmres_dev)
install(FILES ${CMAKE_SOURCE_DIR}/examples/embed/play_sdl.c ${CMAKE_SOURCE_DIR}/examples/embed/render_wav.c
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libfmres-dev/examples COMPONENT libfmres_dev)

# From LIBDIR/pkgconfig back up to the prefix ("../.." for lib/pkgconfig).
file(RELATIVE_PATH FMRES_PC_UP /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_SOURCE_DIR}/src/lib/fmres.pc.in ${CMAKE_BINARY_DIR}/lib/fmres.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/lib/fmres.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT libfmres_dev)

include(CMakePackageConfigHelpers)
set(fmres_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/fmres)
set_target_properties(fmres_shared PROPERTIES EXPORT_NAME fmres)
install(EXPORT fmresTargets NAMESPACE fmres:: DESTINATION ${fmres_cmake_dir}
        COMPONENT libfmres_dev)
configure_package_config_file(${CMAKE_SOURCE_DIR}/src/lib/fmresConfig.cmake.in
  ${CMAKE_BINARY_DIR}/lib/fmresConfig.cmake INSTALL_DESTINATION ${fmres_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/lib/fmresConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/lib/fmresConfig.cmake ${CMAKE_BINARY_DIR}/lib/fmresConfigVersion.cmake
        DESTINATION ${fmres_cmake_dir} COMPONENT libfmres_dev)

# Debian packages, one per component: the command's (everything not installed above) keeps the
# name, description and file name it had.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified libfmres libfmres_dev)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME fmres)
# (a component's package takes its description from its component, under the common summary)
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_UNSPECIFIED_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_LIBFMRES_PACKAGE_NAME libfmres${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_LIBFMRES_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_LIBFMRES_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIBFMRES_DESCRIPTION
  "The shared library libfmres.so.0. libfmres plays Standard MIDI Files through the fmres\n\
resident OPL2 music driver on its own emulated PC and gives its audio frame by frame, for\n\
programs that embed the music (game engines, player plug-ins); it also takes direct service\n\
calls for programs that drive the chip themselves.")
set(CPACK_DEBIAN_LIBFMRES_DEV_PACKAGE_NAME libfmres-dev)
set(CPACK_DEBIAN_LIBFMRES_DEV_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_LIBFMRES_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBFMRES_DEV_PACKAGE_DEPENDS
  "libfmres${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION}), libadplug-dev, libsndfile1-dev, zlib1g-dev, libfmt-dev, libx86emu-dev")
set(CPACK_COMPONENT_LIBFMRES_DEV_DESCRIPTION
  "Development files of libfmres, the driver as a C library: the header fmres.h, the static\n\
library, the link for the shared one, fmres.pc for pkg-config, the CMake package\n\
(find_package(fmres), target fmres::fmres) and examples of embedding it.")

if(FMRES_EXAMPLES)
  add_executable(fmres_embed_wav ${CMAKE_SOURCE_DIR}/examples/embed/render_wav.c)
  target_link_libraries(fmres_embed_wav PRIVATE fmres_shared PkgConfig::SNDFILE)
  add_executable(fmres_embed_sdl ${CMAKE_SOURCE_DIR}/examples/embed/play_sdl.c)
  target_link_libraries(fmres_embed_sdl PRIVATE fmres_shared PkgConfig::SDL2)
  set_target_properties(fmres_embed_wav fmres_embed_sdl PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/examples/embed)
endif()

if(FMRES_TESTS)
  enable_testing()
  add_executable(test_lib ${CMAKE_SOURCE_DIR}/tests/lib/lib_test.c)
  target_link_libraries(test_lib PRIVATE fmres_shared Threads::Threads)
  add_test(NAME lib_public_api COMMAND test_lib $<TARGET_FILE:fmres> ${CMAKE_SOURCE_DIR}
           ${CMAKE_BINARY_DIR}/lib_test_tmp)
  set_tests_properties(lib_public_api PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
  # The static library gives the same program.
  add_executable(test_lib_static ${CMAKE_SOURCE_DIR}/tests/lib/lib_test.c)
  target_link_libraries(test_lib_static PRIVATE fmres_static)
  set_target_properties(test_lib_static PROPERTIES LINKER_LANGUAGE CXX)
  add_test(NAME lib_static COMMAND test_lib_static $<TARGET_FILE:fmres> ${CMAKE_SOURCE_DIR}
           ${CMAKE_BINARY_DIR}/lib_static_test_tmp --quick)
  set_tests_properties(lib_static PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
  add_test(NAME lib_exports COMMAND ${CMAKE_SOURCE_DIR}/tests/lib/exports_test.sh
           $<TARGET_FILE:fmres_shared>)
  if(FMRES_EXAMPLES)
    add_test(NAME lib_examples COMMAND ${CMAKE_SOURCE_DIR}/tests/lib/examples_test.sh
             $<TARGET_FILE:fmres_embed_wav> $<TARGET_FILE:fmres_embed_sdl> $<TARGET_FILE:fmres>
             ${CMAKE_SOURCE_DIR}/examples/demo.mid ${CMAKE_BINARY_DIR}/lib_examples_tmp)
    set_tests_properties(lib_examples PROPERTIES TIMEOUT 300)
  endif()
endif()
