# Views of island_scene_model/scene_game_sources.cmake, in the presentation library.
# The one widget: the view that shows a game.
list(APPEND island_scene_ui_sources ${CMAKE_CURRENT_LIST_DIR}/presentation/game/scene_game_view.cpp)
list(APPEND island_scene_ui_public_headers ${CMAKE_CURRENT_LIST_DIR}/presentation/game/scene_game_view.h)
