#include "features/screen_sharing/runtime/screen_sdp_text.h"

#include "shared/text/whole_text_pattern.h"

std::optional<int> screenSdpPayloadType(const QString &text)
{
    static const WholeTextPattern digits(u"[0-9]+");
    if (!digits.matches(text)) {
        return std::nullopt;
    }
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok && value <= 127 ? std::optional<int>(value) : std::nullopt;
}
