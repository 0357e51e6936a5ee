/*
 * Maps platforms to wire names and back; the parser compares with wireName itself, so both
 * directions share one spelling.
 */
#include "core/config/vantrel_client_platform.h"

#include <array>

namespace {

// The parser searches only this list: an enumerator left out would never be parsed.
constexpr std::array kPlatforms{VantrelClientPlatform::web, VantrelClientPlatform::windows,
                                VantrelClientPlatform::android};

} // namespace

QString wireName(VantrelClientPlatform platform)
{
    switch (platform) {
    case VantrelClientPlatform::web:
        return QStringLiteral("web");
    case VantrelClientPlatform::windows:
        return QStringLiteral("windows");
    case VantrelClientPlatform::android:
        return QStringLiteral("android");
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return QStringLiteral("windows");
}

std::optional<VantrelClientPlatform> tryParseVantrelClientPlatform(const QString &text)
{
    const QString name = text.trimmed().toLower();
    for (const auto platform : kPlatforms) {
        if (wireName(platform) == name)
            return platform;
    }
    return std::nullopt;
}
