/*
 * Turns wire texts into voice room and voice bubble enums and picks the label for a bubble's
 * creator. Unrecognised text falls back to a default value instead of failing.
 */
#include "features/islands/domain/voice_bubble.h"
#include "features/islands/domain/voice_room.h"

VoiceRoomPurpose voiceRoomPurposeFromWire(const QString &text)
{
    // The match is case-sensitive, unlike the status parsers: "screening" in lower case gives
    // voice.
    return text == QLatin1String("SCREENING") ? VoiceRoomPurpose::screening : VoiceRoomPurpose::voice;
}

VoiceRoomStatus voiceRoomStatusFromWire(const QString &text)
{
    // Upper-casing first lets "active" and "Active" match too; surrounding spaces are not trimmed,
    // so " ACTIVE" is unknown.
    const QString upper = text.toUpper();
    if (upper == QLatin1String("ACTIVE"))
        return VoiceRoomStatus::active;
    if (upper == QLatin1String("INACTIVE"))
        return VoiceRoomStatus::inactive;
    if (upper == QLatin1String("CLOSED"))
        return VoiceRoomStatus::closed;
    return VoiceRoomStatus::unknown;
}

VoiceBubbleStatus voiceBubbleStatusFromWire(const QString &text)
{
    const QString upper = text.toUpper();
    if (upper == QLatin1String("ACTIVE"))
        return VoiceBubbleStatus::active;
    if (upper == QLatin1String("ARCHIVED"))
        return VoiceBubbleStatus::archived;
    if (upper == QLatin1String("PROCESSING"))
        return VoiceBubbleStatus::processing;
    if (upper == QLatin1String("FAILED"))
        return VoiceBubbleStatus::failed;
    return VoiceBubbleStatus::unknown;
}

QString VoiceBubble::creatorLabel() const
{
    // Only presence is tested, so a nickname that is set but empty is still returned and hides the
    // display name.
    if (creator && creator->nickname)
        return *creator->nickname;
    if (creator && creator->displayName)
        return *creator->displayName;
    return QStringLiteral("岛民");
}
