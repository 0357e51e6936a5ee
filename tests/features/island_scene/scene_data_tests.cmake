# The scene data path: bundle cache, conditional read, controller, travel prefetch, providers.
list(APPEND island_scene_test_sources
  ${CMAKE_CURRENT_LIST_DIR}/scene_data/scene_bundle_cache_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene_data/island_scene_controller_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene_data/scene_prefetch_handoff_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene_data/island_scene_providers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene_data/scene_assets_catalogue_test.cpp
)
set(island_scene_service_test_sources
  ${CMAKE_CURRENT_LIST_DIR}/scene_data/island_scene_service_test.cpp
)
set(island_scene_widget_test_sources
  ${CMAKE_CURRENT_LIST_DIR}/presentation/island_scene_widget_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/scene_canvas_layout_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/scene_world_edit_controls_test.cpp
)
