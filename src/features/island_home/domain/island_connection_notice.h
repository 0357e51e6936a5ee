#pragma once

// The connection notice of the island home's notice lane: live presence of island friends is
// unavailable (the co-presence session's failure code), or the island's content failed to sync
// (the snapshot recovery's failure), with a retry while reconnecting can help.
//
//   const IslandConnectionNoticeTexts texts = islandConnectionNoticeTexts(notice);
//   heading->setText(texts.heading);

#include "core/network/api_failure.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct IslandConnectionNotice final {
    std::optional<QString> failureCode;        // of the island's co-presence session
    std::optional<ApiFailure> snapshotFailure; // the island's snapshot recovery failure
    std::function<void()> retry;               // empty: no "重新连接"

    // None when there is neither a failure code nor a snapshot failure.
    [[nodiscard]] static std::optional<IslandConnectionNotice> of(std::optional<QString> failureCode,
                                                                  std::optional<ApiFailure> snapshotFailure,
                                                                  std::function<void()> retry = {});
};

struct IslandConnectionNoticeTexts final {
    QString heading;
    QStringList lines;
    bool cloudOff = false;   // the icon: cloud-off with a code, sync without
    bool errorTone = false;  // the icon in the error colour (a snapshot failure), else accent blue
};

[[nodiscard]] IslandConnectionNoticeTexts islandConnectionNoticeTexts(const IslandConnectionNotice &notice);
