#pragma once

#include "features/island_presence/domain/island_session_transport.h"
#include "shared/json/json_fwd.h"

// Strict readers of the inbound island-session payloads. Every object must hold exactly its
// listed keys; any broken rule throws FormatError without saying which field failed (the
// transport drops such a message silently).
namespace IslandSessionDecoder {

[[nodiscard]] IslandSessionTransportSnapshot snapshot(const Json &payload, quint64 transportGeneration);
[[nodiscard]] IslandSessionTransportMemberUpdated memberUpdated(const Json &payload, quint64 transportGeneration);
[[nodiscard]] IslandSessionTransportAvatarMoved avatarMoved(const Json &payload, quint64 transportGeneration);
[[nodiscard]] IslandSessionTransportControlUpdated controlUpdated(const Json &payload, quint64 transportGeneration);

// A failure code: a string matching ^[A-Z][A-Z0-9_]{2,63}$.
[[nodiscard]] bool isFailureCode(const Json &value);

inline constexpr qsizetype kMaxSnapshotMembers = 100;

} // namespace IslandSessionDecoder
