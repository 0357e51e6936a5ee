# The client's packaged assets (the scene world's page and its visuals, shipped beside the client),
# read by their bundle path: the scene-world host serves them, the building thumbnails and the
# archipelago map's thumbnails read their pictures from them.
set(runtime_assets_dir ${CMAKE_CURRENT_LIST_DIR}/runtime/assets)
list(APPEND island_scene_sources
  ${runtime_assets_dir}/scene_world_asset_source.cpp
)
list(APPEND island_scene_public_headers
  ${CMAKE_CURRENT_LIST_DIR}/runtime/assets/scene_world_asset_source.h
)
list(APPEND island_scene_deps Qt6::Core QCoro6::Core vantrel_platform_modules)
