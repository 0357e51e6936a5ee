# Scene mutations: the write pipeline, its action ids and idempotency keys; the scene controller.
list(APPEND island_scene_test_sources
  ${CMAKE_CURRENT_LIST_DIR}/scene_mutation/scene_mutation_action_id_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene_mutation/scene_mutation_coordinator_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene_mutation/island_scene_controller_test.cpp
)
