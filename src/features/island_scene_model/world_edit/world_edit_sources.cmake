# World editing: the export format of hand-made world edits, the scene-patch calls that commit them,
# the two-step commit coordinator, the bindings the scene view hands the shell and the repository
# provider. Widget-free.
set(world_edit_dir ${CMAKE_CURRENT_LIST_DIR})
list(APPEND island_scene_sources
  ${world_edit_dir}/scene_world_edit_readers.cpp
  ${world_edit_dir}/scene_world_edit_operation.cpp
  ${world_edit_dir}/scene_world_edit_export.cpp
  ${world_edit_dir}/scene_world_edit_failures.cpp
  ${world_edit_dir}/scene_world_patch_dto.cpp
  ${world_edit_dir}/http_scene_world_edit_remote_data_source.cpp
  ${world_edit_dir}/api_scene_world_edit_repository.cpp
  ${world_edit_dir}/scene_world_edit_commit_coordinator.cpp
  ${world_edit_dir}/scene_world_edit_bindings.cpp
  ${world_edit_dir}/scene_world_edit_repository_provider.cpp
)
list(APPEND island_scene_public_headers
  ${world_edit_dir}/scene_world_edit_operation.h
  ${world_edit_dir}/scene_world_edit_export.h
  ${world_edit_dir}/scene_world_edit_failures.h
  ${world_edit_dir}/scene_world_edit_repository.h
  ${world_edit_dir}/scene_world_edit_remote_data_source.h
  ${world_edit_dir}/scene_world_patch_dto.h
  ${world_edit_dir}/http_scene_world_edit_remote_data_source.h
  ${world_edit_dir}/api_scene_world_edit_repository.h
  ${world_edit_dir}/scene_world_edit_commit_coordinator.h
  ${world_edit_dir}/scene_world_edit_bindings.h
  ${world_edit_dir}/scene_world_edit_repository_provider.h
)
list(APPEND island_scene_deps vantrel_base_async vantrel_base_providers vantrel_core_network vantrel_core_storage
  QCoro6::Core)
