#pragma once

#include "shared/json/json_fwd.h"

#include <QString>

#include <optional>

// An RTP payload type written as decimal digits, 0 to 127; none for anything else.
[[nodiscard]] std::optional<int> screenSdpPayloadType(const QString &text);

// The longest session description a signal may carry, counted both in UTF-16 units and in UTF-8
// bytes: the agent's frames and the signalling bound are bytes, so multi-byte text that passes
// one count must not break the other.
inline constexpr int kScreenMaxSdpLength = 49152;

// The "sdp" text of a signal's payload; the field error "Invalid screen-sharing sdp." when it is
// missing, empty or longer than kScreenMaxSdpLength in either count.
[[nodiscard]] QString screenSdpField(const Json &payload);
