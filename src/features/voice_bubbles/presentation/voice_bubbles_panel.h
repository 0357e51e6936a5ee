#pragma once

// VoiceBubblesPanel: the island HUD panel "语音气泡". A member sees the island's voice bubbles,
// plays, lights and archives them, records a voice note on the device (stopped by itself a
// little before the typed length, or at once when the application leaves the foreground) or
// picks an audio file, adds a caption and publishes it once through the island's controller.
// It lists the scope's unfinished uploads with their resume action, and keeps the selected or
// recording note across an application exit or a required update: the shutdown's strict run
// stops the recording and saves it in the recording draft store, and the next panel of the same
// account and island restores it.
//
// Every flow (a recording, a pick, a restore) holds a token of its own and the account it began
// for; after each wait it applies its result only while the panel still shows with the same token
// and account. Once a required capture began the panel is frozen: nothing records, picks,
// restores or publishes any more.
//
//   auto *panel = createVoiceBubblesPanel(container, islandId, parent);

#include "base/async/scheduler.h"
#include "base/async/shared_future.h"
#include "base/async/subscription.h"
#include "core/lifecycle/app_lifecycle.h"
#include "features/media/domain/media_upload_recovery.h"
#include "features/media/presentation/media_upload_recovery_panel.h"
#include "features/voice_bubbles/domain/voice_bubble_audio_file_draft.h"
#include "features/voice_bubbles/domain/voice_bubble_audio_picker.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ClientRuntimeShutdownCoordinator;
class ManualRefreshButton;
class QHBoxLayout;
class QVBoxLayout;
class VantrelButton;
class VantrelIconButton;
class VantrelProgressLine;
class VantrelText;
class VantrelTextField;
class VoiceBubbleRecorderRuntime;
class VoiceBubbleRecordingDraftStore;
class VoiceBubblesController;
namespace providers {
class ProviderContainer;
}

struct VoiceBubblesPanelDependencies {
    QString islandId;
    std::shared_ptr<VoiceBubblesController> controller;
    // The media upload account now (the signed-in user id), or none.
    std::function<std::optional<QString>()> account;
    // Calls back on every change of the account while the returned link is held.
    std::function<async::Subscription(std::function<void()>)> watchAccount;
    std::shared_ptr<VoiceBubbleRecordingDraftStore> drafts;
    std::shared_ptr<ClientRuntimeShutdownCoordinator> shutdown;
    std::shared_ptr<async::Scheduler> scheduler;
    // The platform's recorder by default.
    std::function<std::unique_ptr<VoiceBubbleRecorderRuntime>()> createRecorder;
    // The open-file dialog; empty: the platform's.
    VoiceBubbleAudioPicker::Chooser chooseFile;
    MediaUploadRecoveryPanel::Dependencies recoveries;
    // Provider links held while the panel shows.
    std::vector<async::Subscription> holds;
};

class VoiceBubblesPanel final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kAutoStopLeadMs = 250;
    static constexpr int kListedBubbles = 4;

    explicit VoiceBubblesPanel(VoiceBubblesPanelDependencies dependencies, QWidget *parent = nullptr);
    ~VoiceBubblesPanel() override;

    [[nodiscard]] const std::shared_ptr<VoiceBubblesController> &controller() const { return _deps.controller; }
    [[nodiscard]] VoiceBubbleAudioFileDraftPtr selectedAudio() const { return _selected; }
    [[nodiscard]] std::optional<QString> panelMessage() const { return _message; }
    [[nodiscard]] std::optional<QString> recordingId() const { return _recordingId; }
    [[nodiscard]] bool isFrozen() const { return _frozen; }
    [[nodiscard]] bool isRecording() const { return static_cast<bool>(_recordingOwner); }
    // How long the running recording has heard audio, by the recorder's clock; 0 when none runs.
    [[nodiscard]] std::int64_t recordingElapsedMs() const;

    [[nodiscard]] VantrelTextField *secondsField() const { return _seconds; }
    [[nodiscard]] VantrelTextField *captionField() const { return _caption; }
    [[nodiscard]] VantrelButton *pickButton() const { return _pick; }
    [[nodiscard]] VantrelButton *recordButton() const { return _record; }
    [[nodiscard]] VantrelButton *uploadButton() const { return _upload; }
    [[nodiscard]] VantrelIconButton *clearButton() const { return _clear; }
    // The text under the file row: the selected file, the upload progress, the message.
    [[nodiscard]] QString fileDetailText() const;
    // The play button of a listed bubble; null when it is not listed.
    [[nodiscard]] QWidget *playButtonOf(const QString &bubbleId) const;

    // The application left or reached the foreground (the platform's lifecycle report).
    void applicationStateChanged(AppLifecycleState state);
    // The media upload account changed.
    void accountChanged();

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Token {};
    using TokenPtr = std::shared_ptr<const Token>;

    // Building and syncing the view (voice_bubbles_panel.cpp).
    void buildView();
    void sync();
    void syncFileRow();
    void syncList();
    [[nodiscard]] bool busy() const;
    [[nodiscard]] bool open() const;

    // The flows (voice_bubbles_panel_flows.cpp).
    QCoro::Task<void> startDeviceRecording();
    QCoro::Task<void> stopDeviceRecording();
    QCoro::Task<void> pickAudio();
    QCoro::Task<void> createFromSelectedAudio();
    QCoro::Task<void> resumeAudio(MediaUploadRecovery recovery);
    void clearSelection();
    void refreshRecoveriesAfter(async::SharedFuture<void> cleanup);
    void retireDevice(bool discard = true);
    void leaveForeground();
    [[nodiscard]] std::optional<std::int64_t> durationMsFromInput() const;
    [[nodiscard]] bool foreground() const;
    [[nodiscard]] bool sameContext(const std::optional<QString> &account) const;
    VoiceBubbleRecorderRuntime &recorder();
    VoiceBubbleAudioPicker &picker();
    void setMessage(std::optional<QString> message);
    [[nodiscard]] TokenPtr beginPick();

    // The required-recording checkpoint (voice_bubbles_panel_checkpoint.cpp).
    [[nodiscard]] async::SharedFuture<void> captureRequiredRecording();
    QCoro::Task<void> restoreSavedRecording();
    QCoro::Task<void> clearSavedRecording();

    VoiceBubblesPanelDependencies _deps;
    std::unique_ptr<VoiceBubbleAudioPicker> _picker;
    std::unique_ptr<VoiceBubbleRecorderRuntime> _recorder;
    VoiceBubbleAudioFileDraftPtr _selected;
    std::optional<QString> _message;
    async::ScopedTimer _autoStop;
    TokenPtr _recordingOwner;
    TokenPtr _stoppingOwner;
    std::optional<async::SharedFuture<VoiceBubbleAudioFileDraftPtr>> _stopFuture;
    TokenPtr _pickToken;
    TokenPtr _interruptedOwner;
    std::optional<QString> _recordingId;
    TokenPtr _restoreToken;
    bool _frozen = false;
    std::optional<async::SharedFuture<void>> _requiredCapture;
    bool _starting = false;
    bool _stopping = false;
    std::optional<AppLifecycleState> _lifecycle;
    std::optional<QString> _account;
    bool _restoredOnce = false;
    async::Subscription _shutdownRegistration;
    async::Subscription _accountLink;
    std::shared_ptr<bool> _shown = std::make_shared<bool>(true);

    // The view.
    VantrelText *_title = nullptr;
    ManualRefreshButton *_refresh = nullptr;
    MediaUploadRecoveryPanel *_recoveryList = nullptr;
    VantrelButton *_cancelUpload = nullptr;
    VantrelText *_publishingText = nullptr;
    VantrelText *_receivedText = nullptr;
    QWidget *_fileRow = nullptr;
    VantrelTextField *_seconds = nullptr;
    VantrelTextField *_caption = nullptr;
    VantrelButton *_pick = nullptr;
    VantrelButton *_record = nullptr;
    VantrelButton *_upload = nullptr;
    VantrelIconButton *_clear = nullptr;
    VantrelText *_fileDetail = nullptr;
    QWidget *_progressRow = nullptr;
    VantrelProgressLine *_progress = nullptr;
    VantrelText *_progressText = nullptr;
    VantrelText *_messageText = nullptr;
    VantrelText *_readingText = nullptr;
    QVBoxLayout *_listLayout = nullptr;
    QWidget *_list = nullptr;
    QString _listSignature;
};

// The panel over the application's providers.
[[nodiscard]] VoiceBubblesPanel *createVoiceBubblesPanel(providers::ProviderContainer &container, const QString &islandId,
                                                         QWidget *parent = nullptr);
