#pragma once

// MusicRoomPanel: the shared playlist of one music building in its side panel. It shows the
// room controller's list (and its load and failure states), the upload button with its track
// details dialog and progress, and, while this room's track is held by the application's player,
// the now-playing strip with skip, pause, a position slider that seeks when the drag ends and the
// volume. Playback is local: the panel only asks the player.
//
//   auto *panel = createMusicRoomPanel(container, islandId, buildingId, parent);

#include "base/async/subscription.h"
#include "features/content_rooms/controllers/music_room_controller.h"
#include "features/content_rooms/media/content_room_media_picker.h"
#include "features/media/presentation/media_upload_recovery_panel.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ContentRoomRefreshController;
class ContentRoomStatusStrip;
class ManualRefreshButton;
class MediaDurationProbe;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;
class QVBoxLayout;
class VantrelProgressLine;
namespace providers {
class ProviderContainer;
}

struct MusicRoomPanelDependencies {
    QString islandId;
    QString buildingId;
    std::shared_ptr<MusicRoomController> controller;
    std::shared_ptr<ContentRoomRefreshController> refresh;
    std::function<std::optional<QString>()> uploadAccount;
    // The open-file dialog; empty: the platform's.
    ContentRoomMediaPicker::ChooseFile chooseFile;
    std::shared_ptr<MediaDurationProbe> probe;
    // The report dialog of one track over the panel.
    std::function<void(QWidget *context, const QString &trackId)> reportTrack;
    // The account's interrupted uploads of this room, offered to go on; empty: none offered.
    std::function<MediaUploadRecoveryPanel::Dependencies(const QString &scope)> recoveryPanel;
    // Reads the interrupted uploads of a scope again.
    std::function<void(const QString &scope)> reloadUploads;
    // Provider links held while the panel shows.
    std::vector<async::Subscription> holds;
};

class MusicRoomPanel final : public QWidget {
    Q_OBJECT

public:
    static constexpr int compactBelowWidth = 340;
    static constexpr double compactFromTextScale = 1.55;
    // Tiles that wrap their title to 4 lines and put their actions on a row of their own.
    [[nodiscard]] static bool compactTilesFor(int width, double textScale);

    explicit MusicRoomPanel(MusicRoomPanelDependencies dependencies, QWidget *parent = nullptr);
    ~MusicRoomPanel() override;

    [[nodiscard]] const std::shared_ptr<MusicRoomController> &controller() const { return _deps.controller; }
    [[nodiscard]] QPushButton *uploadButton() const { return _upload; }
    [[nodiscard]] ContentRoomStatusStrip *header() const { return _header; }
    [[nodiscard]] bool compactTiles() const { return _compact; }
    [[nodiscard]] QSlider *positionSlider() const { return _position; }
    [[nodiscard]] QSlider *volumeSlider() const { return _volume; }
    [[nodiscard]] QToolButton *toggleButton() const { return _toggle; }
    // The play button of a listed track; null when the track is not listed.
    [[nodiscard]] QToolButton *playButtonOf(const QString &trackId) const;
    // Picks a file, asks for its details and uploads it; one at a time.
    QCoro::Task<void> pickTrack();
    // The interrupted uploads of this room that can go on; null when none are offered.
    [[nodiscard]] MediaUploadRecoveryPanel *interruptedUploads() const { return _interrupted; }
    // Goes on with an interrupted upload: the file again (picked again when it is gone), its
    // details confirmed, then the upload from where it stopped.
    QCoro::Task<void> resumeTrack(MediaUploadRecovery record);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void sync();
    void syncList(const MusicRoomState &state);
    void syncNowPlaying(const MusicRoomState &state);
    void setPreparing(bool preparing);
    void showSnack(const QString &text);
    void syncInterruptedUploads(const MusicRoomState &state);
    [[nodiscard]] ContentRoomMediaPicker picker();
    QCoro::Task<void> confirmAndUpload(ContentMediaDraft draft, std::optional<MediaUploadRecovery> recovery);
    [[nodiscard]] QString uploadScope() const;
    [[nodiscard]] std::function<bool()> stillForThisAccount();

    MusicRoomPanelDependencies _deps;
    QMetaObject::Connection _controllerConnection;
    ManualRefreshButton *_refreshButton = nullptr;
    ContentRoomStatusStrip *_header = nullptr;
    QPushButton *_upload = nullptr;
    QPushButton *_cancelUpload = nullptr;
    QLabel *_committing = nullptr;
    VantrelProgressLine *_progress = nullptr;
    QLabel *_progressText = nullptr;
    QLabel *_failure = nullptr;
    QLabel *_actionFailure = nullptr;
    QWidget *_nowPlaying = nullptr;
    QLabel *_nowTitle = nullptr;
    QLabel *_nowArtist = nullptr;
    QToolButton *_previous = nullptr;
    QToolButton *_toggle = nullptr;
    QToolButton *_next = nullptr;
    QSlider *_position = nullptr;
    QLabel *_positionLabel = nullptr;
    QLabel *_lengthLabel = nullptr;
    QSlider *_volume = nullptr;
    QLabel *_volumeLabel = nullptr;
    QWidget *_listHolder = nullptr;
    QVBoxLayout *_list = nullptr;
    QPushButton *_loadMore = nullptr;
    QLabel *_visitorNotice = nullptr;
    QLabel *_snack = nullptr;
    QPointer<MediaUploadRecoveryPanel> _interrupted;
    QWidget *_interruptedHolder = nullptr;
    QVBoxLayout *_column = nullptr;
    bool _wasUploading = false;
    bool _preparing = false;
    bool _compact = false;
    QString _listSignature;
    std::optional<QString> _shownActiveTrack;
    qint64 _refreshSeen = 0;
};

// The panel over the application's providers.
[[nodiscard]] MusicRoomPanel *createMusicRoomPanel(providers::ProviderContainer &container, const QString &islandId,
                                                   const QString &buildingId, QWidget *parent = nullptr);
