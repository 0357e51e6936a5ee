# Views of island_scene_model/scene_controller_sources.cmake, in the presentation library.
# The island scene view: loading card, error panel, notices and the scene shell.
list(APPEND island_scene_ui_sources
  ${CMAKE_CURRENT_LIST_DIR}/presentation/island_scene_widget.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/island_scene_shell_stand_in.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/island_scene_widget_dependencies.cpp
)
list(APPEND island_scene_ui_public_headers
  ${CMAKE_CURRENT_LIST_DIR}/presentation/island_scene_widget.h
  ${CMAKE_CURRENT_LIST_DIR}/presentation/island_scene_shell_stand_in.h
  ${CMAKE_CURRENT_LIST_DIR}/presentation/island_scene_widget_dependencies.h
)
list(APPEND island_scene_ui_deps vantrel_core_lifecycle vantrel_base_providers vantrel_base_log vantrel_core_monitoring QCoro6::Core)
