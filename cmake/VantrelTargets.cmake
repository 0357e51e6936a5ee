# Helpers that give every target the same warnings, include root and precompiled headers.

set(VANTREL_SOURCE_ROOT ${PROJECT_SOURCE_DIR}/src)
set(VANTREL_PCH_CORE ${PROJECT_SOURCE_DIR}/cmake/pch_core.h)
set(VANTREL_PCH_WIDGETS ${PROJECT_SOURCE_DIR}/cmake/pch_widgets.h)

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
# Libraries without WIDGETS must not include QtWidgets: the core stays UI-free.
function(vantrel_library name)
  cmake_parse_arguments(ARG "WIDGETS" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${VANTREL_SOURCE_ROOT})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(ARG_WIDGETS)
    target_link_libraries(${name} PUBLIC Qt6::Widgets)
    target_precompile_headers(${name} PRIVATE ${VANTREL_PCH_WIDGETS})
  else()
    target_precompile_headers(${name} PRIVATE ${VANTREL_PCH_CORE})
  endif()
  vantrel_apply_warnings(${name})
endfunction()

# vantrel_test(<name> SOURCES ... DEPS ... [SERVICE])
# One GoogleTest executable per library; SERVICE marks suites that start the local service.
function(vantrel_test name)
  cmake_parse_arguments(ARG "SERVICE;WIDGETS" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} vantrel_test_support GTest::gtest GTest::gmock)
  if(ARG_WIDGETS)
    target_precompile_headers(${name} PRIVATE ${VANTREL_PCH_WIDGETS})
  else()
    target_precompile_headers(${name} PRIVATE ${VANTREL_PCH_CORE})
  endif()
  vantrel_apply_warnings(${name})
  set(test_env "QT_QPA_PLATFORM=offscreen;VANTREL_SERVICE_DIR=${PROJECT_SOURCE_DIR}/tests/service")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${test_env}" TIMEOUT 300)
endfunction()

include(GoogleTest)
