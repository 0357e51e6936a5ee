# Pages and services of neighbouring features that the router and the root application need,
# compiled into vantrel_app until each feature's own library takes its files over.
set(vantrel_app_stand_in_sources
  ${VANTREL_SOURCE_ROOT}/features/content_rooms/text_chat_timeline_cache_store.h
  ${VANTREL_SOURCE_ROOT}/features/default_island/presentation/no_default_island_page.cpp
  ${VANTREL_SOURCE_ROOT}/features/default_island/presentation/startup_resolver_page.cpp
  ${VANTREL_SOURCE_ROOT}/features/island_home/presentation/island_home_page.cpp
  ${VANTREL_SOURCE_ROOT}/features/island_sharing/presentation/share_link_accept_page.cpp
  ${VANTREL_SOURCE_ROOT}/features/islands/data/island_snapshot_recovery_coordinator.h
  ${VANTREL_SOURCE_ROOT}/features/islands/presentation/island_map_page.cpp
  ${VANTREL_SOURCE_ROOT}/features/islands/presentation/island_travel_destination_gate.cpp
  ${VANTREL_SOURCE_ROOT}/features/islands/presentation/island_travel_veil.cpp
  ${VANTREL_SOURCE_ROOT}/features/islands/travel/island_travel_controller.cpp
  ${VANTREL_SOURCE_ROOT}/features/media/default_avatar_image_cache.cpp
  ${VANTREL_SOURCE_ROOT}/features/ops/presentation/ops_console_page.cpp
)
