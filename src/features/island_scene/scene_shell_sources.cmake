# Scene shell: the live scene of one island. The widget-free half (frame scheduler, surface and
# lifecycle session, model binding, entry publisher) and the shell view that hosts the game.
set(scene_shell_dir ${CMAKE_CURRENT_LIST_DIR}/shell)
list(APPEND island_scene_sources
  ${scene_shell_dir}/island_scene_frame_scheduler.cpp
)
list(APPEND island_scene_public_headers
  ${scene_shell_dir}/island_scene_frame_scheduler.h
)
list(APPEND island_scene_deps vantrel_core_monitoring)
