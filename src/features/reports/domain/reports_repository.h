#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The acknowledgement of a created report; the client keeps nothing of it but its existence.
struct ReportSubmission final {
    QString id;
    QString status;

    friend bool operator==(const ReportSubmission &, const ReportSubmission &) = default;
};

// Problem categories, with their labels: "安全风险", "骚扰或攻击", "垃圾或广告", "其他问题".
enum class ReportCategory { safety, harassment, spam, other };
// FEEDBACK (no target), TEXT_CHAT_MESSAGE and MUSIC_ROOM_TRACK (a target id).
enum class ReportTargetType { feedback, textChatMessage, musicRoomTrack };

[[nodiscard]] QString toWire(ReportCategory category);
[[nodiscard]] QString reportCategoryLabel(ReportCategory category);
[[nodiscard]] QString toWire(ReportTargetType type);

// Feedback about an island and reports about one piece of content, to the moderation queue.
class ReportsRepository {
public:
    virtual ~ReportsRepository() = default;
    // Throws ApiFailure.
    virtual QCoro::Task<ReportSubmission> createReport(ReportCategory category, QString islandId, QString reason,
                                                       ReportTargetType targetType, std::optional<QString> targetId) = 0;
};
