# Helpers that give every target the same warnings and include root.

set(VANTREL_SOURCE_ROOT ${PROJECT_SOURCE_DIR}/src)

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
    set_property(GLOBAL APPEND PROPERTY VANTREL_FEATURE_ROUTES "features/${feature}/${routes_header}|${routes_provider}")
  endif()
  set_property(GLOBAL APPEND PROPERTY VANTREL_FEATURES ${feature})
endfunction()

# vantrel_test(<name> SOURCES ... DEPS ... [SERVICE])
# One GoogleTest executable per library; SERVICE marks suites that start the local service.
function(vantrel_test name)
  cmake_parse_arguments(ARG "SERVICE;WIDGETS" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} vantrel_test_support GTest::gtest GTest::gmock)
  if(ARG_WIDGETS)
    target_link_libraries(${name} PRIVATE Qt6::Widgets)
  endif()
  vantrel_apply_warnings(${name})
  set(test_env "QT_QPA_PLATFORM=offscreen;VANTREL_SERVICE_DIR=${PROJECT_SOURCE_DIR}/tests/service")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${test_env}" TIMEOUT 300)
endfunction()

include(GoogleTest)
