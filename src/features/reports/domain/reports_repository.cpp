/*
 * Maps the report enums to the strings sent to the service and to the labels shown to the user.
 * The wire strings are also part of the category rows' keys in the dialog, so changing one affects
 * both.
 */
#include "features/reports/domain/reports_repository.h"

QString toWire(ReportCategory category)
{
    switch (category) {
    case ReportCategory::safety: return QStringLiteral("SAFETY");
    case ReportCategory::harassment: return QStringLiteral("HARASSMENT");
    case ReportCategory::spam: return QStringLiteral("SPAM");
    case ReportCategory::other: return QStringLiteral("OTHER");
    }
    // Reached only for a value outside the enum, which gives a null string. With no default case,
    // compilers can warn when a new category has no mapping.
    return {};
}

QString reportCategoryLabel(ReportCategory category)
{
    switch (category) {
    case ReportCategory::safety: return QStringLiteral("安全风险");
    case ReportCategory::harassment: return QStringLiteral("骚扰或攻击");
    case ReportCategory::spam: return QStringLiteral("垃圾或广告");
    case ReportCategory::other: return QStringLiteral("其他问题");
    }
    return {};
}

// Overloaded on the enum type, so a category and a target type can't be mixed up at the call.
QString toWire(ReportTargetType type)
{
    switch (type) {
    case ReportTargetType::feedback: return QStringLiteral("FEEDBACK");
    case ReportTargetType::textChatMessage: return QStringLiteral("TEXT_CHAT_MESSAGE");
    case ReportTargetType::musicRoomTrack: return QStringLiteral("MUSIC_ROOM_TRACK");
    }
    return {};
}
