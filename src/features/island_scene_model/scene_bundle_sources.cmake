# Scene bundle: wire format, scene graph and domain model.
list(APPEND island_scene_sources
  ${CMAKE_CURRENT_LIST_DIR}/data/scene_wire_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/scene_iso_date_time.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/scene_interaction_dto.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/scene_object_dto.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/scene_voice_room_dto.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/scene_asset_manifest_dto.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/scene_graph_geometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/scene_graph_dto.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/scene_bundle_header_dto.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/scene_bundle_dto.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/scene_bundle_data_decoder.cpp
)
list(APPEND island_scene_deps vantrel_shared vantrel_core_network)
# What the stages above read of the wire format.
list(APPEND island_scene_public_headers
  ${CMAKE_CURRENT_LIST_DIR}/data/scene_bundle_dto.h
  ${CMAKE_CURRENT_LIST_DIR}/data/scene_bundle_data_decoder.h
  ${CMAKE_CURRENT_LIST_DIR}/data/scene_bundle_header_dto.h
  ${CMAKE_CURRENT_LIST_DIR}/data/scene_asset_manifest_dto.h
  ${CMAKE_CURRENT_LIST_DIR}/data/scene_wire_type_error.h
)
