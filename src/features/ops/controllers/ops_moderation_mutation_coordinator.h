#pragma once

// The moderation writes: ban and unban a user, change a report's status, archive and restore a
// voice bubble. A returned user or report replaces its entry in the loaded list in place.

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class OpsConsoleActionRunner;
class OpsConsoleStore;
class OpsRepository;

class OpsModerationMutationCoordinator final {
public:
    OpsModerationMutationCoordinator(std::shared_ptr<OpsRepository> repository, std::shared_ptr<OpsConsoleStore> store,
                                     std::shared_ptr<OpsConsoleActionRunner> runner);

    QCoro::Task<void> banUser(QString userId);
    QCoro::Task<void> unbanUser(QString userId);
    QCoro::Task<void> updateReportStatus(QString reportId, QString status);
    // The id and the reason are trimmed; a blank id is refused (VOICE_BUBBLE_ID_REQUIRED) and a
    // blank reason is sent as none.
    QCoro::Task<void> archiveVoiceBubble(QString voiceBubbleId, QString reason);
    QCoro::Task<void> restoreVoiceBubble(QString voiceBubbleId, QString reason);

private:
    QCoro::Task<void> moderateVoiceBubble(QString voiceBubbleId, QString reason, bool archive);

    std::shared_ptr<OpsRepository> _repository;
    std::shared_ptr<OpsConsoleStore> _store;
    std::shared_ptr<OpsConsoleActionRunner> _runner;
};
