# Island scene render model: the view model and its mapping from the scene bundle, the scene
# geometry, the movement gateway, the publication snapshot, the voice-warmth clock and the layout
# of people's labels. QtGui only.
set(scene_render_dir ${CMAKE_CURRENT_LIST_DIR}/render)
list(APPEND island_scene_sources
  ${scene_render_dir}/island_scene_view_model.cpp
  ${scene_render_dir}/island_scene_render_mapper.cpp
  ${scene_render_dir}/island_scene_renderer.cpp
  ${scene_render_dir}/island_scene_geometry.cpp
  ${scene_render_dir}/island_scene_movement_gateway.cpp
  ${scene_render_dir}/scene_publication_snapshot.cpp
  ${scene_render_dir}/island_scene_voice_warmth_clock.cpp
  ${scene_render_dir}/scene_label_stacking.cpp
)
list(APPEND island_scene_public_headers
  ${scene_render_dir}/island_scene_view_model.h
  ${CMAKE_CURRENT_LIST_DIR}/render/island_scene_character.h
  ${scene_render_dir}/island_scene_render_mapper.h
  ${scene_render_dir}/island_scene_renderer.h
  ${CMAKE_CURRENT_LIST_DIR}/render/island_scene_geometry.h
  ${CMAKE_CURRENT_LIST_DIR}/render/island_scene_movement_gateway.h
  ${scene_render_dir}/scene_publication_snapshot.h
  ${scene_render_dir}/island_scene_voice_warmth_clock.h
  ${scene_render_dir}/scene_label_stacking.h
)
list(APPEND island_scene_deps Qt6::Gui vantrel_base_async vantrel_base_providers vantrel_feature_island_growth QCoro6::Core)
