#pragma once

// What the screen-sharing block under a screening room shows, derived from the island's screen
// sharing state on every change: nothing unless the member takes part in this very room; else a
// status line, the viewer chip of a live share, a spinner or a refresh button, a note about why
// this device cannot share, and at most one action (stop, return or exit watching, refresh after
// a failure, watch, or share).

#include <QString>

#include <optional>

enum class ScreeningPhase { idle, preparing, starting, connecting, publishing, watching, recovering, stopping, failed };
enum class ScreeningAvailability { unknown, available, disabled, unsupported };
enum class ScreeningShareStatus { starting, live, recovering, ended };

// The part of the island's screen sharing state the block reads.
struct ScreeningRoomShareState {
    // The screening room the member entered (none: not in one) and whether they may take part.
    std::optional<QString> contextRoomId;
    std::optional<QString> memberId;
    bool eligible = false;
    bool globallyMuted = false;
    ScreeningPhase phase = ScreeningPhase::idle;
    ScreeningAvailability availability = ScreeningAvailability::unknown;
    // The room's current share.
    std::optional<ScreeningShareStatus> shareStatus;
    std::optional<QString> sharePublisherMemberId;
    int viewerCount = 0;
    bool canCapture = false;
    bool playerReady = false;
    bool isPublishing = false;
    bool isWatching = false;
    std::optional<QString> errorCode;
};

enum class ScreeningRoomAction { none, stopSharing, returnOrExitWatching, refreshAfterFailure, watch, share };

struct ScreeningRoomPanelModel {
    bool visible = false;
    QString status;
    bool statusIsError = false;
    std::optional<int> viewerChip; // the viewer count of a live share
    bool spinner = false;
    bool refresh = false;
    std::optional<QString> note;
    ScreeningRoomAction action = ScreeningRoomAction::none;
    bool actionEnabled = false;
    bool exitWatchEnabled = false; // "退出观看" beside "返回画面"

    [[nodiscard]] static ScreeningRoomPanelModel of(const ScreeningRoomShareState &state, const QString &roomId);
    // Whether the block's first showing for an eligible room may start the preparation.
    [[nodiscard]] static bool mayPrepare(const ScreeningRoomShareState &state);
};

// The short label of a screen sharing failure code (none or unknown: "暂时无法连接").
[[nodiscard]] QString screeningFailureLabel(const std::optional<QString> &code);
