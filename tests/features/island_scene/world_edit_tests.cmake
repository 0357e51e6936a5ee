# World editing: the export format, the scene-patch answers, the commit coordinator. The pinned
# canonical operations come from tests/fixtures/tools/make_world_edit_canonical.js.
list(APPEND island_scene_test_sources
  ${CMAKE_CURRENT_LIST_DIR}/world_edit/scene_world_edit_export_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/world_edit/scene_world_patch_dto_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/world_edit/scene_world_edit_commit_coordinator_test.cpp
)
list(APPEND island_scene_service_test_sources
  ${CMAKE_CURRENT_LIST_DIR}/world_edit/scene_world_edit_service_test.cpp
)
find_program(VANTREL_NODE_FOR_WORLD_EDIT node)
if(VANTREL_NODE_FOR_WORLD_EDIT)
  add_test(NAME world_edit_canonical_fixture_current
    COMMAND ${VANTREL_NODE_FOR_WORLD_EDIT} ${PROJECT_SOURCE_DIR}/tests/fixtures/tools/make_world_edit_canonical.js --check)
endif()
