#pragma once

#include <QString>

#include <cstdint>
#include <optional>

enum class VoiceBubbleStatus { active, archived, processing, failed, unknown };

struct VoiceBubbleCreator final {
    std::optional<QString> displayName;
    std::optional<QString> nickname;

    friend bool operator==(const VoiceBubbleCreator &, const VoiceBubbleCreator &) = default;
};

struct VoiceBubblePosition final {
    double x = 0;
    double y = 0;

    friend bool operator==(const VoiceBubblePosition &, const VoiceBubblePosition &) = default;
};

// A short recorded voice note left on an island. The creating member, the position and the two
// time stamps of the wire object are checked when it is read but not kept.
struct VoiceBubble final {
    QString id;
    QString islandId;
    QString mediaAssetId;
    std::int64_t durationMs = 0;
    std::optional<QString> caption;
    VoiceBubbleStatus status = VoiceBubbleStatus::unknown;
    std::int64_t lightCount = 0;
    bool litByCurrentMember = false;
    std::optional<VoiceBubbleCreator> creator;

    // The creator's nickname, else display name, else "岛民".
    [[nodiscard]] QString creatorLabel() const;

    friend bool operator==(const VoiceBubble &, const VoiceBubble &) = default;
};

// Compared upper-cased: "ACTIVE", "ARCHIVED", "PROCESSING", "FAILED"; anything else unknown.
[[nodiscard]] VoiceBubbleStatus voiceBubbleStatusFromWire(const QString &text);
