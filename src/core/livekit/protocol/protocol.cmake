# The conferencing service's signal messages in C++: descriptor_set.mjs reads them from the
# service's protocol package (package.json and package-lock.json here) into a descriptor set, and
# protoc generates the lite-runtime messages from it. Only what the generated header needs
# is public: the rest of the client reaches the messages through the signal client.

find_package(Protobuf REQUIRED)
find_program(VANTREL_NODE node REQUIRED)

set(vantrel_protocol_root ${CMAKE_CURRENT_SOURCE_DIR}/protocol)
set(vantrel_protocol_out ${CMAKE_BINARY_DIR}/generated/core/livekit/protocol)
set(vantrel_protocol_desc ${vantrel_protocol_out}/livekit_signal.desc)
add_custom_command(
  OUTPUT ${vantrel_protocol_desc}
  COMMAND ${VANTREL_NODE} ${vantrel_protocol_root}/descriptor_set.mjs --out ${vantrel_protocol_desc} --proto-name livekit_signal.proto
  DEPENDS ${vantrel_protocol_root}/descriptor_set.mjs ${vantrel_protocol_root}/package.json ${vantrel_protocol_root}/package-lock.json
  WORKING_DIRECTORY ${vantrel_protocol_root}
  COMMENT "Reading the conferencing signal messages from the protocol package"
  VERBATIM)
add_custom_command(
  OUTPUT ${vantrel_protocol_out}/livekit_signal.pb.cc ${vantrel_protocol_out}/livekit_signal.pb.h
  COMMAND protobuf::protoc --descriptor_set_in=${vantrel_protocol_desc} --cpp_out=${vantrel_protocol_out} livekit_signal.proto
  DEPENDS ${vantrel_protocol_desc} protobuf::protoc
  WORKING_DIRECTORY ${vantrel_protocol_out}
  COMMENT "Generating the conferencing signal messages"
  VERBATIM)

add_library(vantrel_core_livekit_protocol STATIC ${vantrel_protocol_out}/livekit_signal.pb.cc)
target_include_directories(vantrel_core_livekit_protocol SYSTEM PUBLIC ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(vantrel_core_livekit_protocol PUBLIC protobuf::libprotobuf-lite)
set_target_properties(vantrel_core_livekit_protocol PROPERTIES UNITY_BUILD OFF)
