#pragma once

// TextChatPanel: the text chat of one building in its side panel. It shows the controller's
// timeline (and its load and failure states), the composer with a pending attachment and the
// controls of unfinished uploads, and keeps the reader's place: a chat opens where the reader
// left it, follows new messages while the reader is within 80 px of the end, always shows the
// reader's own message after a send, and saves the position 250 ms after scrolling stops.
// The composer's text is the room's unsent text (UnsentChatTextDraft).
//
//   auto *panel = createTextChatPanel(container, islandId, buildingId, navigation, parent);

#include "base/async/subscription.h"
#include "core/config/vantrel_client_platform.h"
#include "features/content_rooms/controllers/text_chat_controller.h"
#include "features/content_rooms/media/content_room_media_picker.h"
#include "features/content_rooms/presentation/chat_tile_services.h"
#include "features/content_rooms/presentation/unsent_chat_text_draft.h"
#include "features/media/presentation/media_upload_recovery_panel.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ChatComposer;
class ContentRoomFileSaver;
class ContentRoomLinkLauncher;
class ContentRoomRefreshController;
class ManualRefreshButton;
class MediaAssetsRepository;
class MediaDurationProbe;
class QLabel;
class QStackedLayout;
class QVBoxLayout;
class TextChatTimelineView;
namespace providers {
class ProviderContainer;
}

struct TextChatPanelDependencies {
    QString islandId;
    QString buildingId;
    std::shared_ptr<TextChatController> controller;
    std::shared_ptr<ContentRoomRefreshController> refresh;
    UnsentChatTextDraft::Dependencies drafts;
    std::function<std::optional<QString>()> uploadAccount;
    std::shared_ptr<MediaAssetsRepository> media;
    // Reads the unfinished uploads of an upload scope again.
    std::function<void(const QString &scope)> reloadUploads;
    std::function<MediaUploadRecoveryPanel::Dependencies(const QString &scope)> recoveryPanel;
    // The open-file dialog; empty: the platform's.
    ContentRoomMediaPicker::ChooseFile chooseFile;
    std::shared_ptr<MediaDurationProbe> probe;
    // What the tiles reach; the panel adds opening links and images, reporting and archiving.
    ChatTileServices tiles;
    // The report dialog of one message over the panel.
    std::function<void(QWidget *context, const QString &messageId)> reportMessage;
    std::shared_ptr<const ContentRoomLinkLauncher> links;
    std::shared_ptr<const ContentRoomFileSaver> saver;
    std::shared_ptr<async::Scheduler> scheduler;
    // The configured client platform: how the send shortcut is written.
    VantrelClientPlatform platform = VantrelClientPlatform::windows;
    // Provider links held while the panel shows.
    std::vector<async::Subscription> holds;
};

class TextChatPanel final : public QWidget {
    Q_OBJECT

public:
    static constexpr int followDistance = 80;
    static constexpr int revealMs = 220;
    static constexpr int viewportSaveDelayMs = 250;
    static constexpr int compactBelowHeight = 440;

    explicit TextChatPanel(TextChatPanelDependencies dependencies, QWidget *parent = nullptr);
    ~TextChatPanel() override;

    [[nodiscard]] const std::shared_ptr<TextChatController> &controller() const { return _deps.controller; }
    [[nodiscard]] TextChatTimelineView *timeline() const { return _timeline; }
    [[nodiscard]] ChatComposer *composer() const { return _composer; }
    [[nodiscard]] const std::optional<ContentMediaDraft> &pendingMedia() const { return _pending; }
    // The panel's actions, as its buttons run them.
    QCoro::Task<void> sendComposer();
    QCoro::Task<void> pickMedia(TextChatMessageKind kind);
    QCoro::Task<void> composeLink();
    void clearPendingMedia();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void sync();
    void syncBody(const TextChatState &state);
    void syncUploadControls(const TextChatState &state);
    void scheduleLatestMessageReveal(const TextChatState &state);
    void scheduleViewportJump(std::optional<TextChatViewportSnapshot> viewport);
    void runPendingJump();
    void handleViewportChanged();
    void saveViewport();
    void onRefreshSignal();
    QCoro::Task<void> sendText();
    QCoro::Task<void> cancelDraft(ContentMediaDraft draft, TextChatMessageKind kind);
    QCoro::Task<void> resumeMedia(MediaUploadRecovery record);
    void reloadUploads(TextChatMessageKind kind);
    void showFailure(const QString &message);
    void openLink(const QString &url);
    void openImage(const QString &fileName, const QString &url);
    [[nodiscard]] QString uploadScope(MediaAssetKind kind) const;
    [[nodiscard]] ContentRoomMediaPicker picker();

    TextChatPanelDependencies _deps;
    std::shared_ptr<const ChatTileServices> _tiles;
    std::unique_ptr<UnsentChatTextDraft> _draft;
    ManualRefreshButton *_refreshButton = nullptr;
    bool _refreshHasAction = false;
    QLabel *_syncFailure = nullptr;
    QStackedLayout *_bodyStack = nullptr;
    QWidget *_stateHolder = nullptr;
    QVBoxLayout *_stateColumn = nullptr;
    QPointer<QWidget> _stateContent;
    std::optional<ContentRoomLoadStatus> _shownStatus;
    TextChatTimelineView *_timeline = nullptr;
    QLabel *_actionFailure = nullptr;
    QWidget *_uploads = nullptr;
    QPointer<MediaUploadRecoveryPanel> _imageUploads;
    QPointer<MediaUploadRecoveryPanel> _videoUploads;
    QWidget *_cancelUpload = nullptr;
    QLabel *_uploadNote = nullptr;
    ChatComposer *_composer = nullptr;
    QWidget *_readOnly = nullptr;

    std::optional<ContentMediaDraft> _pending;
    TextChatMessageKind _pendingKind = TextChatMessageKind::image;
    std::optional<QString> _newestId;
    bool _revealRequested = false;
    bool _initialViewportApplied = false;
    bool _viewportReady = false;
    bool _jumping = false;
    bool _awaitingFirstSync = false;
    bool _nearEndBeforeChange = true;
    quint64 _jumpGeneration = 0;
    std::optional<std::pair<quint64, std::optional<TextChatViewportSnapshot>>> _pendingJump;
    QTimer _saveTimer;
    std::optional<std::pair<std::optional<QString>, qint64>> _refreshSeen;
    QMetaObject::Connection _controllerConnection;
};

// How the panel leaves the chat for another page.
struct TextChatPanelNavigation {
    // The join page of an island's share code.
    std::function<void(const QString &shareCode)> openShareCode;
};

// The panel of a building's chat, with its controller and the island's refresh controller held
// from the container while it shows.
[[nodiscard]] TextChatPanel *createTextChatPanel(providers::ProviderContainer &container, const QString &islandId,
                                                 const QString &buildingId, TextChatPanelNavigation navigation,
                                                 QWidget *parent = nullptr);
