# Island scene game: our small 2D engine on QPainter, the scene game with its systems and layers,
# and the render-surface lease arbiter. Everything draws through QtGui; nothing here reaches QtWidgets.
set(scene_game_dir ${CMAKE_CURRENT_LIST_DIR}/game)
list(APPEND island_scene_sources
  ${scene_game_dir}/systems/scene_coordinate_mapper.cpp
  ${scene_game_dir}/systems/scene_object_geometry.cpp
  ${scene_game_dir}/systems/scene_picture_cache.cpp
  ${scene_game_dir}/systems/scene_blit_queue.cpp
  ${scene_game_dir}/systems/scene_wash_queue.cpp
  ${scene_game_dir}/systems/scene_render_signatures.cpp
  ${scene_game_dir}/systems/scene_sorting_system.cpp
  ${scene_game_dir}/systems/island_scene_character_motion.cpp
  ${scene_game_dir}/systems/island_scene_avatar_image_cache.cpp
  ${scene_game_dir}/layers/manual_scene_render_data.cpp
  ${scene_game_dir}/engine/scene_component.cpp
  ${scene_game_dir}/engine/scene_game.cpp
  ${scene_game_dir}/engine/scene_frame_source.cpp
  ${scene_game_dir}/engine/headless_scene_surface.cpp
  ${scene_game_dir}/layers/scene_layer.cpp
  ${scene_game_dir}/layers/basic_scene_layers.cpp
  ${scene_game_dir}/layers/painted_scene_layers.cpp
  ${scene_game_dir}/layers/scene_layer_raster.cpp
  ${scene_game_dir}/layers/scene_raster_probe.cpp
  ${scene_game_dir}/layers/water_layer.cpp
  ${scene_game_dir}/layers/terrain_layer.cpp
  ${scene_game_dir}/layers/building_road_layer.cpp
  ${scene_game_dir}/layers/manual_object_visual_painter.cpp
  ${scene_game_dir}/layers/manual_object_layer.cpp
  ${scene_game_dir}/layers/scene_character_label_cache.cpp
  ${scene_game_dir}/layers/character_layer.cpp
  ${scene_game_dir}/layers/ai_scenery_layer.cpp
  ${scene_game_dir}/layers/weather_layer.cpp
  ${scene_game_dir}/layers/lighting_overlay_layer.cpp
  ${scene_game_dir}/layers/interaction_layer.cpp
  ${scene_game_dir}/components/selection_outline_component.cpp
  ${scene_game_dir}/vantrel_island_game.cpp
  ${scene_game_dir}/game/scene_game_model_binding.cpp
  ${scene_game_dir}/game/scene_game_character_controller.cpp
  ${scene_game_dir}/game/scene_game_voice_warmth.cpp
  ${scene_game_dir}/game/scene_game_interaction_controller.cpp
  ${scene_game_dir}/game/scene_game_runtime_state.cpp
  ${scene_game_dir}/surface/island_render_surface_coordinator.cpp
  ${scene_game_dir}/surface/island_render_surface_providers.cpp
)
list(APPEND island_scene_public_headers
  ${scene_game_dir}/systems/scene_hit_target.h
  ${scene_game_dir}/systems/scene_coordinate_mapper.h
  ${scene_game_dir}/systems/scene_object_geometry.h
  ${scene_game_dir}/systems/scene_picture_cache.h
  ${scene_game_dir}/systems/scene_blit_queue.h
  ${scene_game_dir}/systems/scene_wash_queue.h
  ${scene_game_dir}/systems/scene_render_signatures.h
  ${scene_game_dir}/systems/scene_sorting_system.h
  ${scene_game_dir}/systems/island_scene_character_motion.h
  ${scene_game_dir}/systems/island_scene_avatar_image_cache.h
  ${scene_game_dir}/layers/manual_scene_render_data.h
  ${scene_game_dir}/engine/scene_component.h
  ${scene_game_dir}/engine/scene_game.h
  ${scene_game_dir}/engine/scene_frame_source.h
  ${scene_game_dir}/engine/headless_scene_surface.h
  ${scene_game_dir}/layers/scene_layer.h
  ${scene_game_dir}/layers/scene_layer_factory.h
  ${scene_game_dir}/layers/scene_layer_raster.h
  ${scene_game_dir}/layers/scene_raster_probe.h
  ${scene_game_dir}/layers/water_layer.h
  ${scene_game_dir}/layers/terrain_layer.h
  ${scene_game_dir}/layers/building_road_layer.h
  ${scene_game_dir}/layers/manual_object_visual_painter.h
  ${scene_game_dir}/layers/manual_object_layer.h
  ${scene_game_dir}/layers/scene_character_label_cache.h
  ${scene_game_dir}/layers/character_layer.h
  ${scene_game_dir}/layers/ai_scenery_layer.h
  ${scene_game_dir}/layers/weather_layer.h
  ${scene_game_dir}/layers/lighting_overlay_layer.h
  ${scene_game_dir}/layers/interaction_layer.h
  ${scene_game_dir}/components/selection_outline_component.h
  ${scene_game_dir}/vantrel_island_game.h
  ${CMAKE_CURRENT_LIST_DIR}/game/surface/island_render_surface_contract.h
  ${scene_game_dir}/surface/island_render_surface_game_slot.h
  ${CMAKE_CURRENT_LIST_DIR}/game/surface/island_render_surface_coordinator.h
  ${CMAKE_CURRENT_LIST_DIR}/game/surface/island_render_surface_providers.h
)
list(APPEND island_scene_deps Qt6::Gui vantrel_base_async vantrel_base_providers vantrel_feature_island_growth vantrel_feature_media
  QCoro6::Core)
# The one widget: the view that shows a game.
list(APPEND island_scene_ui_sources ${CMAKE_CURRENT_LIST_DIR}/presentation/game/scene_game_view.cpp)
list(APPEND island_scene_ui_public_headers ${CMAKE_CURRENT_LIST_DIR}/presentation/game/scene_game_view.h)
