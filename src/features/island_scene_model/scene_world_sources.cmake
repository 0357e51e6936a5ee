# Scene-world projection: strict decoder, canonical hashing, visual surface and publication state.

# The accepted visual compiler builds (SHA-256 digests, lower-case hex). The defaults are the
# digests of the project's own test configuration (SHA-256 of
# "vantrel-test-visual-compiler/<name>"); release builds set their own.
set(VANTREL_SCENE_VISUAL_COMPILER_ANY_SCHEMA
  "5dd1ba027e49dce74098c3f0237dc740df9fa72a25e1c427f36d8a441dcdd0f3"
  CACHE STRING "Visual compiler digest accepted for surface schemas 1 and 2")
set(VANTREL_SCENE_VISUAL_COMPILER_SCHEMA2
  "811280a1eb84ecc66274bf167fb4d11baa53542e4423fa52bb01ace2b1dd29e7;67f5d618c58b9292e5edd0f6e466996ad5b6a7a9219edfe559522ed5f790da56;fe1b40d2cc11d9c51c3f9c9fce43a55f96d666441b592c219f76a4bf4223b749;90796111f4f626417f79615023d08dfd1aff655a6f40ca0944ccd5c704d2b5d0"
  CACHE STRING "Visual compiler digests accepted for surface schema 2 only")
set(VANTREL_SCENE_VISUAL_COMPILER_SCHEMA2_CATALOG
  "b3acf63425db138b4d527f814300eb5679a553741eabb40aa65425f491181878"
  CACHE STRING "Visual compiler digest accepted for surface schema 2 with asset catalogue v3 or v4")

function(vantrel_scene_world_digest_list variable out)
  set(items)
  foreach(digest IN LISTS ${variable})
    string(LENGTH "${digest}" length)
    if(NOT digest MATCHES "^[a-f0-9]+$" OR NOT length EQUAL 64)
      message(FATAL_ERROR "${variable}: '${digest}' is not 64 lower-case hexadecimal digits")
    endif()
    list(APPEND items "\"${digest}\"")
  endforeach()
  if(NOT items)
    message(FATAL_ERROR "${variable} must name at least one digest")
  endif()
  list(JOIN items ", " joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()
vantrel_scene_world_digest_list(VANTREL_SCENE_VISUAL_COMPILER_ANY_SCHEMA vantrel_compiler_any_schema)
vantrel_scene_world_digest_list(VANTREL_SCENE_VISUAL_COMPILER_SCHEMA2 vantrel_compiler_schema2)
vantrel_scene_world_digest_list(VANTREL_SCENE_VISUAL_COMPILER_SCHEMA2_CATALOG vantrel_compiler_schema2_catalog)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/domain/scene_world/scene_world_compiler_allow_list.cpp.in
  ${CMAKE_CURRENT_BINARY_DIR}/generated/scene_world_compiler_allow_list.cpp @ONLY)

set(scene_world_dir ${CMAKE_CURRENT_SOURCE_DIR}/domain/scene_world)
list(APPEND island_scene_sources
  ${scene_world_dir}/canonical_json.cpp
  ${scene_world_dir}/scene_world_layout_decoder.cpp
  ${scene_world_dir}/scene_world_placement_decoder.cpp
  ${scene_world_dir}/scene_world_projection.cpp
  ${scene_world_dir}/scene_world_public_state.cpp
  ${scene_world_dir}/scene_world_readers.cpp
  ${scene_world_dir}/scene_world_scenery_decoder.cpp
  ${scene_world_dir}/scene_world_visual_surface_decoder.cpp
  ${scene_world_dir}/strict_base64.cpp
  ${scene_world_dir}/scene_world_authoring_candidate.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/generated/scene_world_compiler_allow_list.cpp
)
# The candidate of an assisted authoring job, as the authoring feature's job detail carries it.
list(APPEND island_scene_public_headers
  ${CMAKE_CURRENT_LIST_DIR}/domain/scene_world/scene_world_authoring_candidate.h
)
list(APPEND island_scene_deps vantrel_shared)
