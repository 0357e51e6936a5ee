#pragma once

#include "shared/json/json_fwd.h"

#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace webrtc {
struct IceCandidate;
}

// The ICE payloads of "screen.signal": {"candidates": [...]} with at most 8 entries, each an
// object with "candidate" (1 to 2048 characters) and the optional "sdpMid" and "sdpMLineIndex".

enum class ScreenCandidateKind { host, srflx, prflx, relay, unknown };

// The word after the first "typ" of a candidate line; `unknown` without one.
[[nodiscard]] ScreenCandidateKind screenCandidateKind(const QString &candidate);
// "host", "srflx", "prflx", "relay" as statistics name a candidate's type; anything else `unknown`.
[[nodiscard]] ScreenCandidateKind screenCandidateKindFromName(const QString &name);
[[nodiscard]] QString screenCandidateKindName(ScreenCandidateKind kind);

// How many candidates of each kind were seen.
class ScreenCandidateCounts final {
public:
    void count(ScreenCandidateKind kind) { ++_counts[static_cast<std::size_t>(kind)]; }
    [[nodiscard]] std::int64_t of(ScreenCandidateKind kind) const { return _counts[static_cast<std::size_t>(kind)]; }

private:
    std::array<std::int64_t, 5> _counts{};
};

inline constexpr int kScreenIceEntriesPerMessage = 8;
inline constexpr int kScreenIceCandidateMaxLength = 2048;

// The entries of a received payload, each checked to be an object: FormatError "Invalid screen
// ICE." when "candidates" is not a list of at most 8, "Expected screen-sharing object." for an
// entry that is not an object.
[[nodiscard]] QList<Json> screenIceEntries(const Json &payload);

// The candidate of one entry: the screen-sharing field errors for a "candidate" that is missing,
// empty or too long, an "sdpMid" that is not a text or an "sdpMLineIndex" that is not an integer.
[[nodiscard]] webrtc::IceCandidate screenIceCandidate(const Json &entry);

// What is sent for one local candidate: {"candidates": [{"candidate", and "sdpMid",
// "sdpMLineIndex", "usernameFragment" where given and not empty}]}.
[[nodiscard]] Json screenLocalIcePayload(const webrtc::IceCandidate &candidate);
