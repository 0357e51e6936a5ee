# Builds the scene-world renderer page (web/scene_world_renderer) into the build's packaged
# assets, ${VANTREL_SCENE_WORLD_ASSET_ROOT}: the renderer bundle and its manifest, the host page,
# the visual compiler scripts and the generated models. It runs only when one of its inputs
# changed (the sources, the build tools, package.json or the lock file); dependencies come from
# the lock file (npm ci --prefer-offline, done by tools/build.mjs when node_modules is missing or
# stale). Sets VANTREL_SCENE_WORLD_RENDERER_DIGESTS_CPP, the generated source naming the
# renderer's digest, and the target vantrel_scene_world_page.

set(vantrel_renderer_root ${PROJECT_SOURCE_DIR}/web/scene_world_renderer)
set(VANTREL_SCENE_WORLD_ASSET_ROOT ${CMAKE_BINARY_DIR}/scene_world_assets)
set(VANTREL_SCENE_WORLD_RENDERER_DIGESTS_CPP ${CMAKE_BINARY_DIR}/generated/scene_world/scene_world_renderer_digests.cpp)
set(VANTREL_SCENE_WORLD_FIXTURES ${CMAKE_BINARY_DIR}/scene_world_fixtures)

find_program(VANTREL_NODE node REQUIRED)

file(GLOB_RECURSE vantrel_renderer_inputs CONFIGURE_DEPENDS
  ${vantrel_renderer_root}/src/*.js
  ${vantrel_renderer_root}/host/*
  ${vantrel_renderer_root}/compiler/*
  ${vantrel_renderer_root}/tools/*.mjs)
list(FILTER vantrel_renderer_inputs EXCLUDE REGEX "/tools/test/")
list(APPEND vantrel_renderer_inputs ${vantrel_renderer_root}/package.json ${vantrel_renderer_root}/package-lock.json)

set(vantrel_renderer_manifest ${VANTREL_SCENE_WORLD_ASSET_ROOT}/web/scene_world_renderer/dist/manifest.v1.json)
add_custom_command(
  OUTPUT ${VANTREL_SCENE_WORLD_RENDERER_DIGESTS_CPP} ${vantrel_renderer_manifest}
  BYPRODUCTS ${VANTREL_SCENE_WORLD_ASSET_ROOT}/web/scene_world_renderer/dist/vantrel-scene-world-renderer.js
    ${VANTREL_SCENE_WORLD_ASSET_ROOT}/assets/scene_world_v2/generated/catalog.v2.json
    ${VANTREL_SCENE_WORLD_FIXTURES}/sample_island.json
  COMMAND ${VANTREL_NODE} ${vantrel_renderer_root}/tools/build.mjs
    --out ${VANTREL_SCENE_WORLD_ASSET_ROOT}
    --cpp ${VANTREL_SCENE_WORLD_RENDERER_DIGESTS_CPP}
    --fixtures ${VANTREL_SCENE_WORLD_FIXTURES}
  DEPENDS ${vantrel_renderer_inputs}
  WORKING_DIRECTORY ${vantrel_renderer_root}
  COMMENT "Building the scene-world renderer page"
  VERBATIM)
add_custom_target(vantrel_scene_world_page DEPENDS ${VANTREL_SCENE_WORLD_RENDERER_DIGESTS_CPP} ${vantrel_renderer_manifest})

# The visual compiler scripts ship as they are: their digests are the ones the client expects.
file(SHA256 ${vantrel_renderer_root}/compiler/scene-visual-worker.js vantrel_worker_sha256)
file(SHA256 ${vantrel_renderer_root}/compiler/scene-visual-compiler.mjs VANTREL_SCENE_WORLD_COMPILER_SHA256)
string(SHA256 VANTREL_SCENE_WORLD_COMPILER_CLOSURE_SHA256 "${vantrel_worker_sha256}\n${VANTREL_SCENE_WORLD_COMPILER_SHA256}\n")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${vantrel_renderer_root}/compiler/scene-visual-worker.js ${vantrel_renderer_root}/compiler/scene-visual-compiler.mjs)

# The reference projection ships beside the renderer (its public document and its visual surface);
# the authoring preview reads it from the packaged assets.
file(GLOB vantrel_reference_vectors CONFIGURE_DEPENDS ${vantrel_renderer_root}/test_vectors/*.json)
file(COPY ${vantrel_reference_vectors} DESTINATION ${VANTREL_SCENE_WORLD_ASSET_ROOT}/web/scene_world_renderer/test_vectors)
