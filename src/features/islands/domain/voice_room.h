#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

enum class VoiceRoomPurpose { voice, screening };
enum class VoiceRoomStatus { active, inactive, closed, unknown };

struct VoiceRoomParticipant final {
    QString id;
    QString voiceRoomId;
    QString memberId; // the island member, also the conferencing participant identity
    QString displayName;
    std::optional<QString> avatarMediaId;
    bool isGloballyMuted = false;
    std::optional<QDateTime> leftAt;

    friend bool operator==(const VoiceRoomParticipant &, const VoiceRoomParticipant &) = default;
};

// A voice room of an island with its participants (wire order).
struct VoiceRoom final {
    QString id;
    QString islandId;
    QString name;
    VoiceRoomPurpose purpose = VoiceRoomPurpose::voice;
    VoiceRoomStatus status = VoiceRoomStatus::unknown;
    QString livekitRoomName;
    std::int64_t capacity = 8;
    bool hasPassword = false;
    std::optional<QDateTime> closedAt;
    QList<VoiceRoomParticipant> participants;

    // The participants who have not left, in list order.
    [[nodiscard]] QList<VoiceRoomParticipant> activeParticipants() const
    {
        QList<VoiceRoomParticipant> active;
        for (const auto &participant : participants) {
            if (!participant.leftAt)
                active.append(participant);
        }
        return active;
    }

    friend bool operator==(const VoiceRoom &, const VoiceRoom &) = default;
};

// Exactly "SCREENING" gives screening; any other text voice.
[[nodiscard]] VoiceRoomPurpose voiceRoomPurposeFromWire(const QString &text);
// Compared upper-cased: "ACTIVE", "INACTIVE", "CLOSED"; anything else unknown.
[[nodiscard]] VoiceRoomStatus voiceRoomStatusFromWire(const QString &text);
