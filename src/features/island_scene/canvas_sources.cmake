# Scene canvas: the host of the renderer and the scene's overlays, laid out clear of the HUD.
list(APPEND island_scene_sources ${CMAKE_CURRENT_LIST_DIR}/canvas/scene_canvas_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/canvas/voice_room_occupancy_layout.cpp)
list(APPEND island_scene_public_headers ${CMAKE_CURRENT_LIST_DIR}/canvas/scene_canvas_layout.h
  ${CMAKE_CURRENT_LIST_DIR}/canvas/voice_room_occupancy_layout.h)
list(APPEND island_scene_ui_sources ${CMAKE_CURRENT_LIST_DIR}/presentation/canvas/island_scene_canvas.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/canvas/scene_world_edit_controls.cpp)
list(APPEND island_scene_ui_public_headers ${CMAKE_CURRENT_LIST_DIR}/presentation/canvas/island_scene_canvas.h
  ${CMAKE_CURRENT_LIST_DIR}/presentation/canvas/scene_world_edit_controls.h)
# Build mode's views over the scene and in the build panel: the palette and the two inspectors.
list(APPEND island_scene_ui_sources
  ${CMAKE_CURRENT_LIST_DIR}/presentation/build/scene_palette.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/build/build_card_header.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/build/scene_object_edit_panel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/build/voice_room_build_card.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/build/scene_build_card_host.cpp)
list(APPEND island_scene_ui_public_headers
  ${CMAKE_CURRENT_LIST_DIR}/presentation/build/scene_palette.h
  ${CMAKE_CURRENT_LIST_DIR}/presentation/build/scene_object_edit_panel.h
  ${CMAKE_CURRENT_LIST_DIR}/presentation/build/voice_room_build_card.h
  ${CMAKE_CURRENT_LIST_DIR}/presentation/build/scene_build_card_host.h)
