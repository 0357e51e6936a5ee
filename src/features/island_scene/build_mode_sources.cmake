# Build mode over the live scene: placing palette assets with exact previews, dragging placed
# objects, touch edits with confirmation. Above the shell and the interaction stages it joins.
set(scene_build_dir ${CMAKE_CURRENT_LIST_DIR}/build)
list(APPEND island_scene_sources
  ${scene_build_dir}/island_scene_build_session.cpp
  ${scene_build_dir}/island_scene_build_session_move.cpp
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
