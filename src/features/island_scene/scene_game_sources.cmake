# Island scene render model and game: the view model and its mapping from the scene bundle, the
# scene geometry, our small 2D engine on QPainter, the scene game with its systems, and the
# render-surface lease arbiter. Everything draws through QtGui; nothing here reaches QtWidgets.
set(scene_render_dir ${CMAKE_CURRENT_LIST_DIR}/render)
set(scene_game_dir ${CMAKE_CURRENT_LIST_DIR}/game)
list(APPEND island_scene_sources
  ${scene_render_dir}/island_scene_view_model.cpp
  ${scene_render_dir}/island_scene_render_mapper.cpp
  ${scene_render_dir}/island_scene_renderer.cpp
  ${scene_render_dir}/island_scene_geometry.cpp
  ${scene_render_dir}/island_scene_movement_gateway.cpp
  ${scene_render_dir}/island_scene_placeable_catalog.cpp
  ${scene_render_dir}/scene_publication_snapshot.cpp
  ${scene_render_dir}/island_scene_voice_warmth_clock.cpp
)
list(APPEND island_scene_public_headers
  ${scene_render_dir}/island_scene_view_model.h
  ${scene_render_dir}/island_scene_character.h
  ${scene_render_dir}/island_scene_render_mapper.h
  ${scene_render_dir}/island_scene_renderer.h
  ${scene_render_dir}/island_scene_geometry.h
  ${scene_render_dir}/island_scene_movement_gateway.h
  ${scene_render_dir}/island_scene_placeable_catalog.h
  ${scene_render_dir}/scene_publication_snapshot.h
  ${scene_render_dir}/island_scene_voice_warmth_clock.h
)
list(APPEND island_scene_deps Qt6::Gui vantrel_base_async vantrel_feature_island_growth vantrel_feature_media
  QCoro6::Core)
