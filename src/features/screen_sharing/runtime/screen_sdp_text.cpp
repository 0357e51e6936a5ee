/*
 * Reads two values out of screen-sharing signals, an RTP payload type and a session description,
 * and refuses whatever is malformed or too long.
 */
#include "features/screen_sharing/runtime/screen_sdp_text.h"

#include "core/screen_sharing/screen_wire_readers.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/text/whole_text_pattern.h"

std::optional<int> screenSdpPayloadType(const QString &text)
{
    static const WholeTextPattern digits(u"[0-9]+");
    if (!digits.matches(text)) {
        return std::nullopt;
    }
    bool ok = false;
    const int value = text.toInt(&ok);
    // "127" passes, "128" gives none, and a digit run too long for int clears ok.
    return ok && value <= 127 ? std::optional<int>(value) : std::nullopt;
}

QString screenSdpField(const Json &payload)
{
    QString sdp = screenString(payload, "sdp", kScreenMaxSdpLength);
    // 30000 two-byte characters are 30000 UTF-16 units but 60000 bytes.
    if (screenField(payload, "sdp").get_ref<const std::string &>().size() > static_cast<std::size_t>(kScreenMaxSdpLength)) {
        throw FormatError("Invalid screen-sharing sdp.");
    }
    return sdp;
}
