# Scene-world projection tests. Fixtures come from tests/fixtures/tools/make_scene_world_fixtures.py.
set(scene_world_test_dir ${CMAKE_CURRENT_SOURCE_DIR}/scene_world)
list(APPEND island_scene_test_sources
  ${scene_world_test_dir}/scene_world_fixture.cpp
  ${scene_world_test_dir}/canonical_json_test.cpp
  ${scene_world_test_dir}/scene_world_projection_test.cpp
  ${scene_world_test_dir}/scene_world_mutation_test.cpp
  ${scene_world_test_dir}/scene_world_public_state_test.cpp
  ${scene_world_test_dir}/scene_world_authoring_candidate_test.cpp
)

# The fixture script must reproduce the committed fixtures byte for byte.
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND)
  add_test(NAME SceneWorldFixtures.ScriptReproducesCommittedFiles
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/fixtures/tools/make_scene_world_fixtures.py
            --check --out ${PROJECT_SOURCE_DIR}/tests/fixtures/scene_world)
endif()
