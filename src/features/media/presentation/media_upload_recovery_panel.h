#pragma once

#include "base/async/scheduler.h"
#include "base/async/subscription.h"
#include "features/media/domain/media_upload_recovery.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace providers {
class ProviderContainer;
}

// The unfinished uploads of one upload scope for the signed-in account, each with its state and
// the buttons to continue, cancel or clear it. Hidden (and taking no space) while the scope has
// none. Placed in the composers and the profile, each with its own scope:
//
//   auto *panel = new MediaUploadRecoveryPanel(container, {.scope = scope, .onResume = resume}, this);
class MediaUploadRecoveryPanel final : public QWidget {
    Q_OBJECT

public:
    using OnResume = std::function<QCoro::Task<void>(MediaUploadRecovery)>;

    struct Options {
        QString scope;
        bool enabled = true;
        // Resumes the upload with the host's own controller.
        OnResume onResume;
    };

    static constexpr int messageMs = 4000;

    MediaUploadRecoveryPanel(providers::ProviderContainer &container, Options options, QWidget *parent = nullptr);
    ~MediaUploadRecoveryPanel() override;

    void setEnabledActions(bool enabled);
    [[nodiscard]] const QList<MediaUploadRecovery> &records() const { return _records; }
    // The transient message shown now, or "".
    [[nodiscard]] QString message() const;

    [[nodiscard]] static QString phaseLabel(MediaUploadPhase phase);
    [[nodiscard]] static QString stateText(const MediaUploadRecovery &record);
    // The continue button's text, or none when the record offers none.
    [[nodiscard]] static std::optional<QString> continueText(const MediaUploadRecovery &record);
    // The cancel button's text, or none when the record offers none.
    [[nodiscard]] static std::optional<QString> cancelText(const MediaUploadRecovery &record);

private:
    void watchRecords();
    void showRecords(QList<MediaUploadRecovery> records);
    void rebuild();
    [[nodiscard]] QWidget *recordBlock(const MediaUploadRecovery &record);
    [[nodiscard]] std::optional<QString> account() const;
    [[nodiscard]] bool isCurrent(const std::optional<QString> &account) const;
    void reload();
    void showMessage(const QString &text);
    [[nodiscard]] static QCoro::Task<void> resume(QPointer<MediaUploadRecoveryPanel> self, MediaUploadRecovery record);
    [[nodiscard]] static QCoro::Task<void> cancel(QPointer<MediaUploadRecoveryPanel> self, MediaUploadRecovery record);

    providers::ProviderContainer &_container;
    Options _options;
    QList<MediaUploadRecovery> _records;
    quint64 _readGeneration = 0;
    std::optional<QString> _builtFor;
    async::Subscription _accountSubscription;
    async::Subscription _recordsSubscription;
    async::ScopedTimer _messageTimer;
    QVBoxLayout *_layout = nullptr;
    QWidget *_list = nullptr;
    QLabel *_message = nullptr;
};
