#pragma once

#include <QString>

#include <optional>

// An RTP payload type written as decimal digits, 0 to 127; none for anything else.
[[nodiscard]] std::optional<int> screenSdpPayloadType(const QString &text);
