#pragma once

#include "base/async/shared_future.h"
#include "base/async/subscription.h"
#include "features/media/domain/media_upload_recovery.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class MediaAssetsRepository;
class QVBoxLayout;
namespace providers {
class ProviderContainer;
}

// The signed-in account's unfinished uploads of one upload scope, each with its state and the
// continue and cancel (or clear) actions. Takes no space while the scope has none. Every action
// ends by reading the list again; after the account changed a finishing action neither shows a
// message nor reloads.
//
//   auto *panel = new MediaUploadRecoveryPanel(
//       mediaUploadRecoveryPanelDependencies(container, scope), [](MediaUploadRecovery record) { ... });
class MediaUploadRecoveryPanel final : public QWidget {
    Q_OBJECT

public:
    using Records = async::SharedFuture<QList<MediaUploadRecovery>>;
    using ResumeAction = std::function<QCoro::Task<void>(MediaUploadRecovery)>;

    struct Dependencies {
        std::function<Records()> records;                                // the scope's current list
        std::function<void()> reload;                                    // reads the list again
        std::function<std::optional<QString>()> account;                 // the upload account now
        std::function<std::shared_ptr<MediaAssetsRepository>()> repository;
        // Keeps the list alive and calls back when it was read again (optional).
        std::function<async::Subscription(std::function<void()>)> watch;
    };

    MediaUploadRecoveryPanel(Dependencies dependencies, ResumeAction onResume, QWidget *parent = nullptr);
    ~MediaUploadRecoveryPanel() override;

    // The records shown, in order.
    [[nodiscard]] const QList<MediaUploadRecovery> &records() const { return _shown; }
    // Reads the list again and shows it once read.
    void refresh();

    [[nodiscard]] static QString phaseLabel(MediaUploadPhase phase);

protected:
    void changeEvent(QEvent *event) override;

private:
    void showRecords();
    void rebuild();
    [[nodiscard]] bool isCurrent() const;
    QCoro::Task<void> resume(MediaUploadRecovery record);
    QCoro::Task<void> cancel(MediaUploadRecovery record);

    Dependencies _deps;
    ResumeAction _onResume;
    std::optional<QString> _account;
    QList<MediaUploadRecovery> _shown;
    QVBoxLayout *_column = nullptr;
    async::Subscription _watch;
    quint64 _generation = 0;
};

// The dependencies of a panel for `scope`, read from the container's media providers.
[[nodiscard]] MediaUploadRecoveryPanel::Dependencies mediaUploadRecoveryPanelDependencies(
    providers::ProviderContainer &container, const QString &scope);
