# Common settings for every target of the project.

include(${CMAKE_CURRENT_LIST_DIR}/QuorlanQtDefines.cmake)

# QUORLAN_WERROR makes every warning an error. CI builds so (make test WERROR=ON); it is off by default,
# so that a newer compiler or Qt with warnings of its own does not stop someone else's build.
option(QUORLAN_WERROR "Treat compiler warnings as errors" OFF)

add_library(quorlan_options INTERFACE)
# Qt's headers are system headers, so -Wold-style-cast speaks of our casts only.
target_compile_options(quorlan_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow=local -Wno-unused-parameter $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>
  $<$<BOOL:${QUORLAN_WERROR}>:-Werror>)
target_compile_definitions(quorlan_options INTERFACE
  ${QUORLAN_QT_DEFINES}
  QUORLAN_VERSION="${PROJECT_VERSION}"
  QUORLAN_DIST_DIR="${QUORLAN_DIST_DIR}"
  QUORLAN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# Every binary carries a version note that GetFileVersionStr reads without running it.
set(QUORLAN_VERSION_NOTE_SOURCE "${CMAKE_BINARY_DIR}/generated/versionnote.cpp")
configure_file("${PROJECT_SOURCE_DIR}/cmake/versionnote.cpp.in" "${QUORLAN_VERSION_NOTE_SOURCE}" @ONLY)

# quorlan_soname(var library): the SONAME of the shared library file `library` (a link-time name such as
# libzint.so is followed), i.e. the versioned name a program opens it by at run time. `var` is kept in
# the cache, so that every directory (the tests' too) reads the same name.
function(quorlan_soname var library)
  execute_process(COMMAND "${CMAKE_OBJDUMP}" -p "${library}"
    OUTPUT_VARIABLE dump RESULT_VARIABLE result ERROR_VARIABLE why)
  if(NOT result EQUAL 0 OR NOT dump MATCHES "\n[ \t]*SONAME[ \t]+([^ \t\r\n]+)")
    message(FATAL_ERROR "The SONAME of ${library} cannot be read: ${why}")
  endif()
  set(${var} "${CMAKE_MATCH_1}" CACHE INTERNAL "The versioned name ${library} is opened by")
endfunction()

# quorlan_library(name [WIDGETS] SOURCES ... LIBS ...): a static library of the project.
function(quorlan_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC quorlan_options ${ARG_LIBS})
endfunction()

# quorlan_origin_runpath(target): the target finds its libraries beside itself and nowhere else. CMake's
# build RPATH would add the build folders of the shared libraries it links, so a copied program folder
# would still reach back into the build tree; the install RPATH ($ORIGIN alone) is used from the start.
function(quorlan_origin_runpath target)
  set_target_properties(${target} PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "\$ORIGIN")
endfunction()

# quorlan_program(name FOLDER desktop|server SOURCES ... LIBS ...): a program laid out in dist/.
function(quorlan_program name)
  cmake_parse_arguments(ARG "" "FOLDER" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_FOLDER)
    set(ARG_FOLDER desktop)
  endif()
  add_executable(${name} ${ARG_SOURCES} ${QUORLAN_VERSION_NOTE_SOURCE})
  target_link_libraries(${name} PRIVATE quorlan_options ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${QUORLAN_DIST_DIR}/${ARG_FOLDER}")
  quorlan_origin_runpath(${name})
endfunction()

# quorlan_shared_library(name OUTPUT_NAME n SOURCES ... LIBS ...): a shared library laid out in dist/desktop.
function(quorlan_shared_library name)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES} ${QUORLAN_VERSION_NOTE_SOURCE})
  target_link_libraries(${name} PRIVATE quorlan_options ${ARG_LIBS})
  if(ARG_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${QUORLAN_DESKTOP_DIR}")
  quorlan_origin_runpath(${name})
endfunction()

# quorlan_test(name [XVFB [SCREEN WxHxD]] [EACH_FUNCTION] SOURCES ... LIBS ... [DEPENDS targets] [LABELS l]
# [TIMEOUT s]): a Qt Test executable registered with CTest. Tests run offscreen and never show a message box;
# with XVFB a test runs on a virtual X screen of its own instead (tests/support/with_xvfb.sh), its windows
# shown for real, on a screen of SCREEN (default 1024x768x24). With EACH_FUNCTION every test function of the
# first source (a slot declared on a line of its own, "    void name()") is a CTest test of its own,
# "name.function", with a time limit of its own: for executables of long, independent scenarios, which CTest
# may then run side by side.
# Every test links testmain (tests/support/TestMain.h), whose main fails a test on an unexpected warning.
function(quorlan_test name)
  cmake_parse_arguments(ARG "XVFB;EACH_FUNCTION" "TIMEOUT;SCREEN" "SOURCES;LIBS;DEPENDS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE quorlan_options Qt6::Test testmain ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
  set(tests ${name})
  set(arguments "")
  if(ARG_EACH_FUNCTION)
    list(GET ARG_SOURCES 0 source)
    get_filename_component(source "${source}" ABSOLUTE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
    file(STRINGS "${source}" slots REGEX "^    void [A-Za-z0-9]+\\(\\)$")
    list(TRANSFORM slots REPLACE "^    void ([A-Za-z0-9]+)\\(\\)$" "\\1")
    if(NOT slots)
      message(FATAL_ERROR "${name}: no test function found in ${source}")
    endif()
    set(tests "")
    foreach(slot IN LISTS slots)
      list(APPEND tests ${name}.${slot})
    endforeach()
  endif()
  foreach(test IN LISTS tests)
    if(ARG_EACH_FUNCTION)
      string(REPLACE "${name}." "" arguments "${test}")
    endif()
    if(ARG_XVFB)
      add_test(NAME ${test} COMMAND sh "${PROJECT_SOURCE_DIR}/tests/support/with_xvfb.sh" $<TARGET_FILE:${name}>
               ${arguments})
      set(platform "")
      if(ARG_SCREEN)
        set(platform "QUORLAN_XVFB_SCREEN=${ARG_SCREEN};")
      endif()
    else()
      add_test(NAME ${test} COMMAND ${name} ${arguments})
      set(platform "QT_QPA_PLATFORM=offscreen;")
    endif()
    if(NOT ARG_TIMEOUT)
      set(ARG_TIMEOUT 300)
    endif()
    set_tests_properties(${test} PROPERTIES
      TIMEOUT ${ARG_TIMEOUT}
      LABELS "${ARG_LABELS}"
      ENVIRONMENT "${platform}QUORLAN_TEST_OUTPUT=${CMAKE_BINARY_DIR}/test-output")
  endforeach()
endfunction()
