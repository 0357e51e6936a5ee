# Scene mutations: the one write pipeline of every scene-changing write, its action ids and keys.
list(APPEND island_scene_sources
  ${CMAKE_CURRENT_LIST_DIR}/domain/scene_mutation/scene_mutation_action_id.cpp
  ${CMAKE_CURRENT_LIST_DIR}/domain/scene_mutation/scene_mutation_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/domain/scene_mutation/scene_mutation_coordinator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/domain/scene_mutation/scene_mutation_failures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/domain/scene_mutation/scene_mutation_retry_state.cpp
)
list(APPEND island_scene_public_headers
  ${CMAKE_CURRENT_LIST_DIR}/domain/scene_mutation/scene_mutation_action_id.h
  ${CMAKE_CURRENT_LIST_DIR}/domain/scene_mutation/scene_mutation_context.h
  ${CMAKE_CURRENT_LIST_DIR}/domain/scene_mutation/scene_mutation_coordinator.h
  ${CMAKE_CURRENT_LIST_DIR}/domain/scene_mutation/scene_mutation_failures.h
  ${CMAKE_CURRENT_LIST_DIR}/domain/scene_mutation/scene_mutation_retry_state.h
)
list(APPEND island_scene_deps vantrel_base_async vantrel_base_providers vantrel_core_network vantrel_core_session
  OpenSSL::Crypto QCoro6::Core)
