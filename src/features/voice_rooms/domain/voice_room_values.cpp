/*
 * Turns the service's texts and event payloads into domain values without failing: an unrecognised
 * text becomes unknown, and an unusable payload becomes nullopt. Callers therefore test the result
 * and need no error handling for new or damaged wire data. Matching is exact, so case and
 * surrounding blanks count, whereas ids in an event are trimmed first.
 */
#include "features/voice_rooms/domain/voice_room_values.h"

#include "shared/json/json.h"
#include "shared/text/utf16.h"

VoiceRoomTokenMode voiceRoomTokenModeFromWire(const QString &text)
{
    if (text == u"mock")
        return VoiceRoomTokenMode::mock;
    if (text == u"livekit")
        return VoiceRoomTokenMode::livekit;
    return VoiceRoomTokenMode::unknown;
}

VoiceRoomLiveKitSyncMode voiceRoomLiveKitSyncModeFromWire(const QString &text)
{
    if (text == u"mock")
        return VoiceRoomLiveKitSyncMode::mock;
    if (text == u"livekit")
        return VoiceRoomLiveKitSyncMode::livekit;
    return VoiceRoomLiveKitSyncMode::unknown;
}

VoiceRoomLiveKitSyncStatus voiceRoomLiveKitSyncStatusFromWire(const QString &text)
{
    if (text == u"not_configured")
        return VoiceRoomLiveKitSyncStatus::notConfigured;
    if (text == u"applied")
        return VoiceRoomLiveKitSyncStatus::applied;
    if (text == u"failed")
        return VoiceRoomLiveKitSyncStatus::failed;
    return VoiceRoomLiveKitSyncStatus::unknown;
}

VoiceRoomProviderEffect voiceRoomProviderEffectFromWire(const std::optional<QString> &text)
{
    if (!text)
        return VoiceRoomProviderEffect::unknown;
    // Both spellings, plural and singular, map to the same effect.
    if (*text == u"permissions_updated" || *text == u"permission_updated")
        return VoiceRoomProviderEffect::permissionsUpdated;
    if (*text == u"removed_fallback")
        return VoiceRoomProviderEffect::removedFallback;
    if (*text == u"pending")
        return VoiceRoomProviderEffect::pending;
    return VoiceRoomProviderEffect::unknown;
}

bool VoiceRoomLiveKitSync::requiresAttention() const
{
    // These three count even when applied is true, so they are tested before the applied flag.
    if (providerEffect == VoiceRoomProviderEffect::pending || providerEffect == VoiceRoomProviderEffect::removedFallback
        || participantRemoved)
        return true;
    // An applied report needs no attention here whatever its status; an unapplied one with status
    // unknown needs none either.
    return !applied
           && (status == VoiceRoomLiveKitSyncStatus::failed || status == VoiceRoomLiveKitSyncStatus::notConfigured);
}

namespace {

std::optional<QString> trimmedId(const Json &object, const char *key)
{
    // The type is checked first because get_ref throws on a value of another type.
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    // Trimming precedes the emptiness test, so "  " counts as missing and " r1 " gives "r1".
    QString text = utf16::fromUtf8(found->get_ref<const std::string &>()).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

std::optional<VoiceRoomParticipantMovedEvent> VoiceRoomParticipantMovedEvent::tryParse(const Json &payload)
{
    if (!payload.is_object())
        return std::nullopt;
    auto source = trimmedId(payload, "sourceVoiceRoomId");
    auto target = trimmedId(payload, "targetVoiceRoomId");
    auto member = trimmedId(payload, "targetMemberId");
    // A move from "r1" to "r1" is rejected like a missing id.
    if (!source || !target || !member || *source == *target)
        return std::nullopt;
    return VoiceRoomParticipantMovedEvent{std::move(*source), std::move(*target), std::move(*member)};
}

bool isVoiceRoomParticipantMoveForMember(const VoiceRoomParticipantMovedEvent &event,
                                         const std::optional<QString> &memberId)
{
    return memberId && event.targetMemberId == *memberId;
}
