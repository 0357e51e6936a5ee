# Scene shell: the live scene of one island. The widget-free half (frame scheduler, surface and
# lifecycle session, model binding, entry publisher) and the shell view that hosts the game.
set(scene_shell_dir ${CMAKE_CURRENT_LIST_DIR}/shell)
list(APPEND island_scene_sources
  ${scene_shell_dir}/island_scene_frame_scheduler.cpp
  ${scene_shell_dir}/island_scene_shell_session.cpp
  ${scene_shell_dir}/island_scene_shell_surface.cpp
  ${scene_shell_dir}/island_scene_shell_model_binding.cpp
  ${scene_shell_dir}/headless_scene_shell_host.cpp
  ${scene_shell_dir}/scene_authoring_entry_publisher.cpp
  ${scene_shell_dir}/scene_frame_timing_source.cpp
  ${scene_shell_dir}/island_scene_live_inputs.cpp
  ${scene_shell_dir}/island_scene_world_surface.cpp
  ${scene_shell_dir}/island_scene_surface_input.cpp
  ${scene_shell_dir}/scene_input_recovery.cpp
  ${scene_shell_dir}/island_scene_world_publication.cpp
  ${scene_shell_dir}/island_scene_world_editing.cpp
  ${scene_shell_dir}/island_scene_world_authoring.cpp
  ${scene_shell_dir}/scene_world_move_preview_input.cpp
)
list(APPEND island_scene_public_headers
  ${scene_shell_dir}/island_scene_frame_scheduler.h
  ${scene_shell_dir}/island_scene_shell_host.h
  ${scene_shell_dir}/island_scene_shell_session.h
  ${scene_shell_dir}/headless_scene_shell_host.h
  ${CMAKE_CURRENT_LIST_DIR}/shell/scene_authoring_entry_publisher.h
  ${CMAKE_CURRENT_LIST_DIR}/shell/scene_frame_timing_source.h
  ${CMAKE_CURRENT_LIST_DIR}/shell/island_scene_live_inputs.h
  ${CMAKE_CURRENT_LIST_DIR}/shell/island_scene_world_mount.h
  ${CMAKE_CURRENT_LIST_DIR}/shell/scene_world_surface_policy.h
  ${CMAKE_CURRENT_LIST_DIR}/shell/island_scene_surface_input.h
  ${CMAKE_CURRENT_LIST_DIR}/shell/scene_input_recovery.h
  ${CMAKE_CURRENT_LIST_DIR}/shell/island_scene_world_editing.h
  ${CMAKE_CURRENT_LIST_DIR}/shell/island_scene_world_authoring.h
  ${CMAKE_CURRENT_LIST_DIR}/shell/scene_world_move_preview_input.h
)
list(APPEND island_scene_deps vantrel_core_monitoring vantrel_feature_scene_world vantrel_feature_island_scene_authoring
  vantrel_feature_scene_patches)
# The shell view and the factory the island scene view mounts it with.
list(APPEND island_scene_ui_sources
  ${CMAKE_CURRENT_LIST_DIR}/presentation/shell/island_scene_shell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/shell/island_scene_shell_build.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/shell/scene_world_drag_reticle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/shell/island_scene_shell_cards.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/shell/island_scene_shell_interaction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/shell/island_scene_shell_runtimes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/shell/island_scene_shell_factory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/shell/island_scene_world_views.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/shell/island_scene_world_feedback.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/shell/island_scene_world_person.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/shell/scene_view_wash_overlay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/shell/island_scene_world_interaction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/shell/island_scene_shell_world_editing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/shell/island_scene_shell_authoring.cpp
)
list(APPEND island_scene_ui_public_headers
  ${CMAKE_CURRENT_LIST_DIR}/presentation/shell/island_scene_shell.h
  ${CMAKE_CURRENT_LIST_DIR}/presentation/shell/island_scene_shell_factory.h
  ${CMAKE_CURRENT_LIST_DIR}/presentation/shell/island_scene_world_views.h
  ${CMAKE_CURRENT_LIST_DIR}/presentation/shell/island_scene_world_feedback.h
  ${CMAKE_CURRENT_LIST_DIR}/presentation/shell/island_scene_world_person.h
  ${CMAKE_CURRENT_LIST_DIR}/presentation/shell/island_scene_world_interaction.h
)
list(APPEND island_scene_ui_deps vantrel_core_monitoring vantrel_feature_island_scene_authoring_ui
  vantrel_feature_scene_patches_ui)
