# The screen-share agent bridge (runtime/native): the native host with its agent and session
# leases, edges, the mesh runtime, the publisher and receiver bridges and the relay runtime. The
# session runtime reaches it on Windows; the agent itself is core/screen_share_agent. Its objects
# are part of vantrel_feature_screen_sharing; they are batched for compiling on their own.
set(screen_native_dir ${CMAKE_CURRENT_LIST_DIR}/runtime/native)
list(APPEND screen_native_public_headers
  ${CMAKE_CURRENT_LIST_DIR}/runtime/native/screen_native_failures.h
  ${CMAKE_CURRENT_LIST_DIR}/runtime/native/screen_native_host.h
  ${CMAKE_CURRENT_LIST_DIR}/runtime/native/screen_native_host_edges.h
  ${CMAKE_CURRENT_LIST_DIR}/runtime/native/screen_agent_mesh_runtime.h
  ${CMAKE_CURRENT_LIST_DIR}/runtime/native/screen_native_signal.h
  ${CMAKE_CURRENT_LIST_DIR}/runtime/native/screen_native_bridge.h
  ${CMAKE_CURRENT_LIST_DIR}/runtime/native/screen_native_receiver_bridge.h
  ${CMAKE_CURRENT_LIST_DIR}/runtime/native/screen_relay_runtime.h
  ${CMAKE_CURRENT_LIST_DIR}/runtime/native/screen_native_host_provider.h
  ${CMAKE_CURRENT_LIST_DIR}/domain/screen_assistance_sample.h
  ${CMAKE_CURRENT_LIST_DIR}/runtime/screen_runtime_peer.h
)
add_library(vantrel_feature_screen_sharing_native OBJECT
  ${screen_native_dir}/screen_native_host.cpp
  ${screen_native_dir}/screen_native_host_edges.cpp
  ${screen_native_dir}/screen_agent_mesh_runtime.cpp
  ${screen_native_dir}/screen_native_signal.cpp
  ${screen_native_dir}/screen_native_bridge.cpp
  ${screen_native_dir}/screen_native_outputs.cpp
  ${screen_native_dir}/screen_native_receiver_bridge.cpp
  ${screen_native_dir}/screen_native_receiver_events.cpp
  ${screen_native_dir}/screen_relay_runtime.cpp
  ${screen_native_dir}/screen_relay_routes.cpp
  ${screen_native_dir}/screen_native_host_provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/domain/screen_assistance_sample.cpp
  ${screen_native_public_headers}
)
target_include_directories(vantrel_feature_screen_sharing_native PUBLIC ${VANTREL_SOURCE_ROOT})
target_link_libraries(vantrel_feature_screen_sharing_native PUBLIC vantrel_shared vantrel_base_async vantrel_base_log
  vantrel_core_network vantrel_core_realtime vantrel_core_screen_sharing vantrel_core_screen_share_capture
  vantrel_core_screen_share_agent vantrel_core_session vantrel_core_config vantrel_base_providers vantrel_platform_webrtc
  QCoro6::Core Qt6::Core)
set_target_properties(vantrel_feature_screen_sharing_native PROPERTIES POSITION_INDEPENDENT_CODE ON)
vantrel_apply_warnings(vantrel_feature_screen_sharing_native)
vantrel_defer_unity(vantrel_feature_screen_sharing_native)
