# Scene interaction: walkable ground and protected zones, the hit index and interaction intents,
# and the gesture arbiter that turns taps into select and activate.
set(scene_interaction_dir ${CMAKE_CURRENT_LIST_DIR}/interaction)
list(APPEND island_scene_sources
  ${scene_interaction_dir}/island_scene_walkability_index.cpp
  ${scene_interaction_dir}/scene_interaction_dispatcher.cpp
  ${scene_interaction_dir}/scene_gesture_arbiter.cpp
  ${scene_interaction_dir}/scene_game_interaction.cpp
  ${scene_interaction_dir}/voice_room_scene_actions.cpp
  ${scene_interaction_dir}/scene_normal_interaction_coordinator.cpp
  ${scene_interaction_dir}/scene_contextual_action.cpp
  ${scene_interaction_dir}/scene_normal_interaction_session.cpp
  ${scene_interaction_dir}/scene_game_picking.cpp
  ${scene_interaction_dir}/scene_music_playback.cpp
  ${scene_interaction_dir}/scene_world_preview_requests.cpp
  ${scene_interaction_dir}/scene_object_edit_item.cpp
  ${scene_interaction_dir}/scene_build_interaction_coordinator.cpp
  ${scene_interaction_dir}/scene_input_confirmation.cpp
)
list(APPEND island_scene_public_headers
  ${scene_interaction_dir}/island_scene_walkability_index.h
  ${scene_interaction_dir}/scene_interaction_dispatcher.h
  ${scene_interaction_dir}/scene_gesture_arbiter.h
  ${scene_interaction_dir}/scene_game_interaction.h
  ${scene_interaction_dir}/scene_normal_interaction_coordinator.h
  ${scene_interaction_dir}/scene_contextual_action.h
  ${scene_interaction_dir}/scene_normal_interaction_session.h
  ${scene_interaction_dir}/scene_game_picking.h
)
# Spelled out: scripts/check-layers reads these paths without expanding variables.
list(APPEND island_scene_public_headers
  ${CMAKE_CURRENT_LIST_DIR}/interaction/voice_room_settings.h
  ${CMAKE_CURRENT_LIST_DIR}/interaction/island_scene_build_commands.h
  ${CMAKE_CURRENT_LIST_DIR}/interaction/voice_room_scene_actions.h
  ${CMAKE_CURRENT_LIST_DIR}/interaction/scene_music_playback.h
  ${CMAKE_CURRENT_LIST_DIR}/interaction/scene_world_preview_requests.h
  ${CMAKE_CURRENT_LIST_DIR}/interaction/scene_object_edit_item.h
  ${CMAKE_CURRENT_LIST_DIR}/interaction/scene_build_edit_commands.h
  ${CMAKE_CURRENT_LIST_DIR}/interaction/scene_build_interaction_coordinator.h
  ${CMAKE_CURRENT_LIST_DIR}/interaction/scene_input_confirmation.h
  ${CMAKE_CURRENT_LIST_DIR}/interaction/scene_object_drag_session.h
  ${CMAKE_CURRENT_LIST_DIR}/interaction/scene_world_binding_kind.h)
set(scene_interaction_ui_dir ${CMAKE_CURRENT_LIST_DIR}/presentation/interaction)
list(APPEND island_scene_ui_sources
  ${scene_interaction_ui_dir}/voice_room_capacity_row.cpp
  ${scene_interaction_ui_dir}/voice_room_config_dialog.cpp
  ${scene_interaction_ui_dir}/voice_room_edit_dialog.cpp
  ${scene_interaction_ui_dir}/scene_escape_filter.cpp
  ${scene_interaction_ui_dir}/scene_pointer_observer.cpp
  ${scene_interaction_ui_dir}/scene_game_hover_tracker.cpp
  ${scene_interaction_ui_dir}/scene_contextual_action_card.cpp
  ${scene_interaction_ui_dir}/voice_room_password_prompt.cpp
  ${scene_interaction_ui_dir}/voice_room_occupancy_badge.cpp
  ${scene_interaction_ui_dir}/scene_music_playback_overlay.cpp
)
list(APPEND island_scene_ui_public_headers
  ${scene_interaction_ui_dir}/voice_room_config_dialog.h
  ${scene_interaction_ui_dir}/voice_room_edit_dialog.h
  ${scene_interaction_ui_dir}/scene_escape_filter.h
  ${scene_interaction_ui_dir}/scene_game_hover_tracker.h
  ${scene_interaction_ui_dir}/scene_contextual_action_card.h
  ${scene_interaction_ui_dir}/voice_room_password_prompt.h
  ${scene_interaction_ui_dir}/voice_room_occupancy_badge.h
  ${CMAKE_CURRENT_LIST_DIR}/presentation/interaction/scene_music_playback_overlay.h
)
list(APPEND island_scene_ui_deps vantrel_core_network vantrel_feature_media_ui vantrel_feature_voice_rooms_ui QCoro6::Core)
list(APPEND island_scene_deps vantrel_core_network QCoro6::Core vantrel_feature_scene_world)
