#pragma once

#include "features/voice_rooms/controllers/voice_rooms_panel_projection.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace async {
class Scheduler;
}
class AvatarImageController;
class IslandMembersController;
class QVBoxLayout;
class VantrelTween;
class VoiceRoomLineFrame;
class VoiceRoomParticipantRow;
class VoiceRoomsController;

// The island HUD's voice rooms panel: each room with its state for the member (outside, entering,
// in the call, reconnecting, leaving, needing a reconnect) and the actions that go with it, the
// room the member is in first with its participants, paging, a manual refresh and the notices of
// the last action. It resumes once per panel lifetime a call that the service still lists the
// member in. Everything is read from and sent to the island's voice rooms controller; the panel
// rebuilds only when what it shows changed (listening volumes update the participant rows).
class VoiceRoomsPanel final : public QWidget {
    Q_OBJECT

public:
    // The member's side of the island, from the members controller.
    struct Membership {
        std::optional<QString> memberId;
        std::optional<QString> userId;
        std::optional<QString> role;
        bool ready = false;
        friend bool operator==(const Membership &, const Membership &) = default;
    };
    using PasswordPrompt = std::function<QCoro::Task<bool>(QWidget *parent, QString title,
                                                           std::function<QCoro::Task<bool>(QString)> submit,
                                                           std::function<std::optional<QString>()> failure)>;

    struct Dependencies {
        QString islandId;
        std::shared_ptr<VoiceRoomsController> controller;
        // Whether the island's controller is still this one (a new signed-in principal replaces it).
        std::function<bool()> isCurrent;
        std::shared_ptr<IslandMembersController> members;
        // Without a members controller: the membership to use (none: not yet known).
        std::optional<Membership> fixedMembership;
        std::shared_ptr<AvatarImageController> avatars;
        // Opens the sound settings, the given member listed first (may be empty).
        std::function<void(std::optional<QString> memberId)> openSoundSettings;
        // The screen-sharing panel of a screening room (may be empty: none).
        std::function<QWidget *(const VoiceRoom &, QWidget *parent)> screeningPanel;
        // Asks for a room's password (empty: the voice room password dialog).
        PasswordPrompt askPassword;
        // Steps the lines' change between their plain and highlighted looks (none: no motion).
        std::shared_ptr<async::Scheduler> scheduler;
    };

    explicit VoiceRoomsPanel(Dependencies dependencies, QWidget *parent = nullptr);
    ~VoiceRoomsPanel() override;

    // The line's join: the password dialog straight away for a protected room, else after the
    // service asked for a password for this very room.
    QCoro::Task<bool> enterRoom(QString roomId);
    void openRename(const QString &roomId);
    void setSoundSettingsOpener(std::function<void(std::optional<QString> memberId)> open);
    [[nodiscard]] const VoiceRoomsPanelProjection &projection() const { return _projection; }
    [[nodiscard]] const QSet<QString> &autoResumedRooms() const { return _autoResumed; }
    [[nodiscard]] int rebuildCount() const { return _rebuilds; }

private:
    void onChanged();
    void rebuild();
    void scheduleAutoResume();
    [[nodiscard]] bool current() const;
    [[nodiscard]] Membership membership() const;
    [[nodiscard]] bool manager() const;
    QWidget *buildHeader();
    QWidget *buildBody();
    QWidget *buildNotices(QWidget *parent);
    QWidget *buildEmpty(QWidget *parent);
    QWidget *buildLine(const VoiceRoom &room, QWidget *parent);
    QWidget *buildParticipants(const VoiceRoom &room, const QList<VoiceRoomParticipant> &active, QWidget *parent);
    void syncPreferences();
    // The line's look now (0 plain, 1 highlighted), animating towards the wanted one.
    double highlightFor(const QString &roomId, bool highlighted);

    Dependencies _d;
    VoiceRoomsPanelProjection _projection;
    Membership _membership;
    bool _built = false;
    int _rebuilds = 0;
    QSet<QString> _autoResumed;
    QSet<QString> _expanded;
    QVBoxLayout *_column = nullptr;
    QPointer<QWidget> _content;
    QList<QPointer<VoiceRoomParticipantRow>> _rows;
    QHash<QString, QPointer<VoiceRoomLineFrame>> _lines;
    QHash<QString, std::shared_ptr<VantrelTween>> _highlights;
};

// The password dialog of a voice room over `parent`; true once entered.
QCoro::Task<bool> askVoiceRoomPassword(QWidget *parent, QString title, std::function<QCoro::Task<bool>(QString)> submit,
                                       std::function<std::optional<QString>()> failure);
