# Helpers that give every target the same warnings, include root and batched compilation.

set(VANTREL_SOURCE_ROOT ${PROJECT_SOURCE_DIR}/src)

option(VANTREL_UNITY "Compile each target's sources in batches" ON)
set(VANTREL_UNITY_BATCH 8 CACHE STRING "Most source files compiled together in one batch")

# Batches the .cpp files of a target, in path order, into generated units that include them by
# their path relative to the checkout (so that the generated text, and the compiler cache's key,
# is the same in every clone); cmake/unity_batches.py keeps files that declare the same
# file-local name apart. Runs when the target's folder is done, once per-file properties are
# known. Files with their own compile definitions or options, files that include their own .moc,
# generated files and files marked SKIP_UNITY_BUILD_INCLUSION compile on their own.
function(vantrel_unity_batch target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(entries)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${path}" NORMALIZE in_checkout)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${path}" NORMALIZE generated)
    if(NOT in_checkout OR generated)
      continue()
    endif()
    get_source_file_property(defs ${source} COMPILE_DEFINITIONS)
    get_source_file_property(opts ${source} COMPILE_OPTIONS)
    get_source_file_property(skip ${source} SKIP_UNITY_BUILD_INCLUSION)
    if(defs OR opts OR skip)
      continue()
    endif()
    file(STRINGS ${path} own_moc REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+\\.moc\"")
    if(own_moc)
      continue()
    endif()
    list(APPEND entries "${path}")
  endforeach()
  list(LENGTH entries count)
  if(count LESS 2)
    return()
  endif()
  list(SORT entries)
  list(JOIN entries ";" joined)
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}.sources)
  file(CONFIGURE OUTPUT ${manifest} CONTENT "${target}\t${CMAKE_CURRENT_BINARY_DIR}/unity\t${joined}\n" @ONLY)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/unity_batches.py ${manifest} ${PROJECT_SOURCE_DIR} ${VANTREL_UNITY_BATCH}
    OUTPUT_VARIABLE batches RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    message(FATAL_ERROR "unity batching of ${target} failed")
  endif()
  string(REPLACE "\n" ";" batches "${batches}")
  set(unity_sources)
  foreach(batch IN LISTS batches)
    string(REPLACE "\t" ";" fields "${batch}")
    list(LENGTH fields field_count)
    if(field_count LESS 3)
      continue()
    endif()
    list(GET fields 1 unity_file)
    list(GET fields 2 members)
    string(REPLACE "|" ";" members "${members}")
    set_source_files_properties(${members} PROPERTIES HEADER_FILE_ONLY ON)
    list(APPEND unity_sources ${unity_file})
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/unity_batches.py)
  if(unity_sources)
    target_sources(${target} PRIVATE ${unity_sources})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    # Test fixtures in anonymous namespaces look like header types to GCC once batched.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

function(vantrel_defer_unity target)
  if(VANTREL_UNITY)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL vantrel_unity_batch [[${target}]])")
  endif()
endfunction()

function(vantrel_apply_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Woverloaded-virtual
    # GCC 12 reports false positives on coroutine frames.
    -Wno-mismatched-new-delete
    # Designated initialisers leave defaulted members out on purpose.
    -Wno-missing-field-initializers)
  if(VANTREL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# vantrel_library(<name> [WIDGETS] SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# Libraries without WIDGETS must not reach QtWidgets: scripts/check-layers enforces it on includes,
# and such libraries never link Qt6::Widgets.
function(vantrel_library name)
  cmake_parse_arguments(ARG "WIDGETS" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${VANTREL_SOURCE_ROOT})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(ARG_WIDGETS)
    target_link_libraries(${name} PUBLIC Qt6::Widgets)
  endif()
  vantrel_apply_warnings(${name})
  vantrel_defer_unity(${name})
endfunction()

# vantrel_feature(<feature>
#   SOURCES ...             domain, data, controllers, providers: vantrel_feature_<feature>
#   [UI_SOURCES ...]        presentation/: vantrel_feature_<feature>_ui (QtWidgets allowed)
#   [DEPS ...] [UI_DEPS ...]
#   [PUBLIC_HEADERS ...] [UI_PUBLIC_HEADERS ...]
#   [ROUTES <header> <provider>])
# The two PUBLIC lists name the headers other features may include; everything else in the
# feature's folder is private to it (scripts/check-layers reads these lists).
# ROUTES names the feature's routes provider (a Provider<QList<RouteDefinition>>) and the public
# header that declares it; the app's route table concatenates the providers of every feature.
function(vantrel_feature feature)
  cmake_parse_arguments(ARG "" "" "SOURCES;UI_SOURCES;DEPS;UI_DEPS;PUBLIC_HEADERS;UI_PUBLIC_HEADERS;ROUTES" ${ARGN})
  set(core_target vantrel_feature_${feature})
  if(ARG_SOURCES)
    vantrel_library(${core_target} SOURCES ${ARG_SOURCES} ${ARG_PUBLIC_HEADERS} DEPS ${ARG_DEPS})
  else()
    add_library(${core_target} INTERFACE)
    target_include_directories(${core_target} INTERFACE ${VANTREL_SOURCE_ROOT})
    target_link_libraries(${core_target} INTERFACE ${ARG_DEPS})
  endif()
  if(ARG_UI_SOURCES)
    vantrel_library(${core_target}_ui WIDGETS
      SOURCES ${ARG_UI_SOURCES} ${ARG_UI_PUBLIC_HEADERS}
      DEPS ${core_target} vantrel_design ${ARG_UI_DEPS})
  endif()
  if(ARG_ROUTES)
    list(LENGTH ARG_ROUTES routes_length)
    list(GET ARG_ROUTES 0 routes_header)
    if(NOT routes_length EQUAL 2 OR NOT routes_header IN_LIST ARG_UI_PUBLIC_HEADERS)
      message(FATAL_ERROR "vantrel_feature(${feature}): ROUTES takes a header listed in UI_PUBLIC_HEADERS and a provider name")
    endif()
    list(GET ARG_ROUTES 1 routes_provider)
    file(RELATIVE_PATH feature_dir ${VANTREL_SOURCE_ROOT} ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY VANTREL_FEATURE_ROUTES "${feature_dir}/${routes_header}|${routes_provider}")
  endif()
  set_property(GLOBAL APPEND PROPERTY VANTREL_FEATURES ${feature})
endfunction()

# Tests compile at -O1: a third cheaper than -O2 here and still optimised enough for the
# sanitizers' and the compiler's warnings to see what they see in the product.
set(VANTREL_TEST_OPTIMISATION "-O1" CACHE STRING "Optimisation flag of test executables")
function(vantrel_test_optimisation target)
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    target_compile_options(${target} PRIVATE ${VANTREL_TEST_OPTIMISATION})
  endif()
endfunction()

# Qt Test without the absolute source and build paths its CMake target compiles into every unit
# (QT_TESTCASE_SOURCEDIR/BUILDDIR): they would make each clone's objects differ and defeat the
# compiler cache. Tests find their folders through the environment instead (test_paths.h).
if(TARGET Qt6::Test AND NOT TARGET vantrel_qt_test)
  add_library(vantrel_qt_test INTERFACE)
  target_include_directories(vantrel_qt_test SYSTEM INTERFACE
    $<TARGET_PROPERTY:Qt6::Test,INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(vantrel_qt_test INTERFACE $<TARGET_FILE:Qt6::Test> Qt6::Core)
  target_compile_definitions(vantrel_qt_test INTERFACE QT_TESTLIB_LIB)
endif()

# vantrel_test(<name> SOURCES ... DEPS ... [SERVICE])
# One GoogleTest executable per library; SERVICE marks suites that start the local service.
function(vantrel_test name)
  cmake_parse_arguments(ARG "SERVICE;WIDGETS" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  list(TRANSFORM ARG_DEPS REPLACE "^Qt6::Test$" vantrel_qt_test)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} vantrel_test_support GTest::gtest GTest::gmock)
  if(ARG_WIDGETS)
    target_link_libraries(${name} PRIVATE Qt6::Widgets)
  endif()
  vantrel_apply_warnings(${name})
  vantrel_test_optimisation(${name})
  vantrel_defer_unity(${name})
  # Tests find the checkout through the environment (test_paths.h) and write their output into
  # their working directory, the test's build folder. Only one variable: gtest_discover_tests
  # hands a list to set_tests_properties as alternating names and values.
  set(test_env "VANTREL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  # Suites named *Child are another test's child process (started with their filter), never tests
  # of their own; suites named *OnX need an X display and run only in their binary's UnderXvfb entry.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_FILTER "-*Child.*:*OnX.*"
    PROPERTIES ENVIRONMENT "${test_env}" TIMEOUT ${VANTREL_TEST_TIMEOUT})
endfunction()

# Seconds each test may take; the sanitized build (scripts/sanitize) runs slower and raises it.
set(VANTREL_TEST_TIMEOUT 300 CACHE STRING "Time-out of each test, in seconds")

include(GoogleTest)

# A module the client loads when it first needs it (platform/modules/client_module.h), not at
# start: built into <build>/modules with only its entries exported, and nothing of the libraries
# linked into it.
#   vantrel_add_client_module(vantrel_audio_engine SOURCES audio_engine_entry.cpp LINKS lib...)
function(vantrel_add_client_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/modules
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(NOT WIN32)
    target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL -Wl,--as-needed)
  endif()
  vantrel_apply_warnings(${name})
endfunction()
