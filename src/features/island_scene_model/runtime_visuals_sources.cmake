# Procedural scene visuals: visual registry, low-poly primitives and painters, voice warmth,
# terrain seed and geometry, road planner, motion policy and growth tints. Painters draw with
# QPainter into any paint device (QtGui only), so they live in the widget-free library.
set(runtime_visuals_dir ${CMAKE_CURRENT_LIST_DIR}/runtime/visuals)
list(APPEND island_scene_sources
  ${runtime_visuals_dir}/scene_paint_kit.cpp
  ${runtime_visuals_dir}/scene_soft_blur.cpp
  ${runtime_visuals_dir}/scene_terrain_seed.cpp
  ${runtime_visuals_dir}/scene_motion_policy.cpp
  ${runtime_visuals_dir}/scene_growth_signature_tints.cpp
  ${runtime_visuals_dir}/scene_voice_warmth_visuals.cpp
  ${runtime_visuals_dir}/scene_object_paint_context.cpp
  ${runtime_visuals_dir}/scene_object_visual.cpp
  ${runtime_visuals_dir}/scene_object_visual_registry.cpp
  ${runtime_visuals_dir}/scene_low_poly_primitives.cpp
  ${runtime_visuals_dir}/scene_building_scheme.cpp
  ${runtime_visuals_dir}/scene_building_visuals.cpp
  ${runtime_visuals_dir}/scene_home_building_painters.cpp
  ${runtime_visuals_dir}/scene_landmark_building_painters.cpp
  ${runtime_visuals_dir}/scene_decoration_visuals.cpp
  ${runtime_visuals_dir}/scene_furniture_visuals.cpp
  ${runtime_visuals_dir}/scene_voice_room_visuals.cpp
  ${runtime_visuals_dir}/scene_terrain_geometry.cpp
  ${runtime_visuals_dir}/scene_building_road_planner.cpp
  ${runtime_visuals_dir}/scene_building_visual_state.cpp
  ${runtime_visuals_dir}/scene_building_thumbnails.cpp
)
list(APPEND island_scene_public_headers
  ${runtime_visuals_dir}/island_scene_growth_signature_kind.h
  ${CMAKE_CURRENT_LIST_DIR}/runtime/visuals/scene_view_wash.h
  ${runtime_visuals_dir}/island_scene_placeable_kind.h
  ${runtime_visuals_dir}/island_scene_voice_warmth_level.h
  ${runtime_visuals_dir}/scene_building_road_planner.h
  # The building visuals the scene-world host publishes and the island home holds.
  ${CMAKE_CURRENT_LIST_DIR}/runtime/visuals/scene_building_thumbnails.h
  ${CMAKE_CURRENT_LIST_DIR}/runtime/visuals/scene_building_visual_state.h
  ${runtime_visuals_dir}/scene_building_visuals.h
  ${runtime_visuals_dir}/scene_decoration_visuals.h
  ${runtime_visuals_dir}/scene_furniture_visuals.h
  ${runtime_visuals_dir}/scene_growth_signature_tints.h
  ${runtime_visuals_dir}/scene_low_poly_primitives.h
  ${runtime_visuals_dir}/scene_motion_policy.h
  ${runtime_visuals_dir}/scene_object_paint_context.h
  ${runtime_visuals_dir}/scene_object_visual_registry.h
  ${runtime_visuals_dir}/scene_object_visual.h
  ${runtime_visuals_dir}/scene_terrain_geometry.h
  ${runtime_visuals_dir}/scene_terrain_seed.h
  ${runtime_visuals_dir}/scene_voice_room_visuals.h
  ${runtime_visuals_dir}/scene_voice_warmth_visuals.h
)
list(APPEND island_scene_deps Qt6::Gui vantrel_base_async)
