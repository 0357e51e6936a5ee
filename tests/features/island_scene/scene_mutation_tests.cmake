# Scene mutations: the write pipeline, its action ids and idempotency keys. The pinned action ids
# come from tests/fixtures/tools/make_scene_mutation_action_ids.py.
list(APPEND island_scene_test_sources
  ${CMAKE_CURRENT_LIST_DIR}/scene_mutation/scene_mutation_action_id_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene_mutation/scene_mutation_coordinator_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene_mutation/scene_mutation_outcomes_test.cpp
)
add_test(NAME scene_mutation_action_id_fixture_current
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tests/fixtures/tools/make_scene_mutation_action_ids.py --check)
