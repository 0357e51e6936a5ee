# Island scene controller: one island's scene bundle as the client shows it.
list(APPEND island_scene_sources
  ${CMAKE_CURRENT_LIST_DIR}/data/api_island_scene_repository.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controllers/island_scene_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/providers/island_scene_controller_provider.cpp
)
list(APPEND island_scene_public_headers
  ${CMAKE_CURRENT_LIST_DIR}/domain/scene_bundle.h
  ${CMAKE_CURRENT_LIST_DIR}/domain/scene_object.h
  ${CMAKE_CURRENT_LIST_DIR}/domain/island_scene_repository.h
  ${CMAKE_CURRENT_LIST_DIR}/controllers/island_scene_controller.h
  ${CMAKE_CURRENT_LIST_DIR}/providers/island_scene_controller_provider.h
)
list(APPEND island_scene_deps vantrel_base_async vantrel_base_providers vantrel_core_network vantrel_core_storage
  vantrel_core_session QCoro6::Core)
