# Island scene controller: one island's scene bundle as the client shows it, the conditional
# bundle read, the bundle cache, the travel prefetch hand-off, the asset catalogue and their providers.
list(APPEND island_scene_sources
  ${CMAKE_CURRENT_LIST_DIR}/cache/scene_bundle_weight.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cache/scene_bundle_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/http_island_scene_remote_data_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/scene_bundle_domain_memo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/api_island_scene_repository.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controllers/island_scene_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/prefetch/scene_prefetch_handoff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/catalogue/scene_assets_envelope_dto.cpp
  ${CMAKE_CURRENT_LIST_DIR}/catalogue/http_scene_assets_remote_data_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/catalogue/api_scene_assets_repository.cpp
  ${CMAKE_CURRENT_LIST_DIR}/catalogue/scene_placeable_assets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render/island_scene_placeable_catalog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/providers/scene_placeable_assets_provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/providers/island_scene_data_providers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/providers/island_scene_controller_provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/providers/island_scene_clock_provider.cpp
  # The write pipeline of one island, bound to its scene controller.
  ${CMAKE_CURRENT_LIST_DIR}/providers/scene_mutation_coordinator_provider.cpp
)
list(APPEND island_scene_public_headers
  ${CMAKE_CURRENT_LIST_DIR}/domain/scene_bundle.h
  # The bundle's scene-world projection: its version decides whether placements are editable.
  ${CMAKE_CURRENT_LIST_DIR}/domain/scene_world/scene_world_projection.h
  # What the scene-world host reads of placements, projection modes and world edits.
  ${CMAKE_CURRENT_LIST_DIR}/domain/scene_world/scene_world_placement.h
  ${CMAKE_CURRENT_LIST_DIR}/domain/scene_world/scene_world_projection_mode.h
  ${CMAKE_CURRENT_LIST_DIR}/world_edit/scene_world_edit_export.h
  # The panels a scene object asks its host for.
  ${CMAKE_CURRENT_LIST_DIR}/domain/scene_interaction.h
  ${CMAKE_CURRENT_LIST_DIR}/domain/scene_object.h
  ${CMAKE_CURRENT_LIST_DIR}/domain/island_scene_repository.h
  ${CMAKE_CURRENT_LIST_DIR}/domain/island_scene_remote_data_source.h
  ${CMAKE_CURRENT_LIST_DIR}/cache/scene_bundle_cache.h
  ${CMAKE_CURRENT_LIST_DIR}/cache/scene_bundle_weight.h
  ${CMAKE_CURRENT_LIST_DIR}/controllers/island_scene_controller.h
  ${CMAKE_CURRENT_LIST_DIR}/prefetch/scene_prefetch_handoff.h
  ${CMAKE_CURRENT_LIST_DIR}/domain/scene_assets_repository.h
  ${CMAKE_CURRENT_LIST_DIR}/catalogue/scene_assets_envelope_dto.h
  ${CMAKE_CURRENT_LIST_DIR}/catalogue/scene_placeable_assets.h
  # The palette's items as the catalogue gives them (in render/ until the catalogue takes it in).
  ${CMAKE_CURRENT_LIST_DIR}/render/island_scene_placeable_catalog.h
  ${CMAKE_CURRENT_LIST_DIR}/providers/scene_placeable_assets_provider.h
  ${CMAKE_CURRENT_LIST_DIR}/providers/island_scene_data_providers.h
  ${CMAKE_CURRENT_LIST_DIR}/providers/island_scene_controller_provider.h
  ${CMAKE_CURRENT_LIST_DIR}/providers/island_scene_clock_provider.h
  ${CMAKE_CURRENT_LIST_DIR}/providers/scene_mutation_coordinator_provider.h
)
list(APPEND island_scene_deps vantrel_core_lifecycle vantrel_base_async vantrel_base_providers vantrel_base_log vantrel_core_network
  vantrel_core_storage vantrel_core_session Qt6::Gui QCoro6::Core)
