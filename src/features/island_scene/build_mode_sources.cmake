# Build mode over the live scene: placing palette assets with exact previews, dragging placed
# objects, touch edits with confirmation. Above the shell and the interaction stages it joins.
set(scene_build_dir ${CMAKE_CURRENT_LIST_DIR}/build)
list(APPEND island_scene_sources
  ${scene_build_dir}/island_scene_build_session.cpp
  ${scene_build_dir}/island_scene_build_session_previews.cpp
  ${scene_build_dir}/island_scene_build_session_picking.cpp
  ${scene_build_dir}/island_scene_build_session_placement.cpp
  ${scene_build_dir}/island_scene_build_session_drag.cpp
  ${scene_build_dir}/island_scene_build_session_touch.cpp
  ${scene_build_dir}/island_scene_build_session_move.cpp
  ${scene_build_dir}/scene_object_drag_origin.h
)
list(APPEND island_scene_public_headers
  ${CMAKE_CURRENT_LIST_DIR}/build/island_scene_build_session.h
)
list(APPEND island_scene_ui_sources
  ${CMAKE_CURRENT_LIST_DIR}/presentation/build/scene_build_overlay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/build/scene_object_visual_preview.cpp
)
list(APPEND island_scene_ui_public_headers
  ${CMAKE_CURRENT_LIST_DIR}/presentation/build/scene_build_overlay.h
  ${CMAKE_CURRENT_LIST_DIR}/presentation/build/scene_object_visual_preview.h
)
