# Scene bundle: wire format, scene graph and domain model.
list(APPEND island_scene_test_sources
  ${CMAKE_CURRENT_LIST_DIR}/scene_bundle/scene_interaction_dto_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene_bundle/scene_object_dto_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene_bundle/scene_voice_room_dto_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene_bundle/scene_asset_manifest_dto_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene_bundle/scene_graph_dto_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene_bundle/scene_visual_palette_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene_bundle/scene_iso_date_time_test.cpp
)
list(APPEND island_scene_test_sources ${CMAKE_CURRENT_LIST_DIR}/scene_bundle/scene_bundle_dto_test.cpp)
