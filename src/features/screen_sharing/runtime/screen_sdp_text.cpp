#include "features/screen_sharing/runtime/screen_sdp_text.h"

#include <QRegularExpression>

std::optional<int> screenSdpPayloadType(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    if (!digits.match(text).hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok && value <= 127 ? std::optional<int>(value) : std::nullopt;
}
