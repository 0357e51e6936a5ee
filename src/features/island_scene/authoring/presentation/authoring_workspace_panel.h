#pragma once

// AuthoringWorkspacePanel: the on-scene panel of assisted authoring. The owner describes an idea
// and starts a job, follows the island's jobs, previews a candidate on the live scene, saves it
// to the island or discards it, and reaches the saved versions. The scene shell shows it while
// the workspace is open and gives it the scene's facts and actions on every rebuild; everything
// else comes from the workspace and its continuity controller. It never talks to the service:
// every operation goes through the controller or an action of the shell.
//
//   auto *panel = new AuthoringWorkspacePanel(inputs, canvas);
//   panel->setInputs(inputs);                    // on every rebuild of the shell
//   panel->setGeometry(QRect(QPoint(16, 16), panel->targetSize(canvas->size())));

#include "base/async/scheduler.h"
#include "features/island_scene/authoring/views/authoring_panel_view.h"

#include <QMap>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class AuthoringContinuityController;
class AuthoringGenerationForm;
class AuthoringOperationStatus;
class AuthoringQuotaSummary;
class AuthoringWorkspace;
class QVBoxLayout;
class VantrelButton;
class VantrelHudSurface;
class VantrelIconButton;
class VantrelScrollArea;
class VantrelText;
class VantrelTransitionSwitcher;

struct AuthoringWorkspacePanelInputs {
    std::shared_ptr<AuthoringWorkspace> workspace;
    AuthoringPanelFacts facts;
    std::function<QCoro::Task<void>()> onClose;       // closes the panel, keeps the jobs
    std::function<QCoro::Task<void>()> onSave;        // saves the held READY candidate
    std::function<QCoro::Task<void>()> onSaveDraft;   // saves the held DRAFT candidate
    std::function<QCoro::Task<void>()> onShowCurrent; // shows the island's current scene
    std::function<void()> onOpenSavedVersions;        // empty: no saved versions here
    std::function<void()> onSaveVersion;              // empty: no save of the applied version
    std::optional<QString> saveVersionLabel;          // "收藏这个版本" or "申请收藏这个版本"
    std::optional<QString> notice;                    // a passing message of the scene (a failed save)
};

class AuthoringWorkspacePanel final : public QWidget {
    Q_OBJECT

public:
    static constexpr int maximumWidth = 440;

    explicit AuthoringWorkspacePanel(AuthoringWorkspacePanelInputs inputs, QWidget *parent = nullptr);
    ~AuthoringWorkspacePanel() override;

    void setInputs(AuthoringWorkspacePanelInputs inputs);

    // The size the panel takes in a parent of `available` size: at most 440 wide, its height by
    // the window's shorter side (208 collapsed, 560 expanded from 600 on; a share of the height
    // below).
    [[nodiscard]] QSize targetSize(QSize available) const;
    [[nodiscard]] bool isCollapsed() const { return _collapsed; }
    // The panel is growing or shrinking to a new target size.
    [[nodiscard]] bool isResizing() const { return _height.state() == QAbstractAnimation::Running; }
    [[nodiscard]] bool showsForm() const { return _showingForm; }
    [[nodiscard]] const std::optional<QString> &viewedJobId() const { return _viewedJobId; }
    [[nodiscard]] const AuthoringPanelFacts &facts() const { return _inputs.facts; }
    void setCollapsed(bool collapsed);
    void showTab(bool form);

signals:
    // The panel's size changed (collapse, expansion): its host places it again.
    void targetSizeChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct CachedCard {
        AuthoringJobCard card;
        bool qualityLoading = false;
        bool qualityFailed = false;
        bool qualityLoaded = false;
        QPointer<QWidget> widget;
    };
    struct InputSnapshot {
        std::optional<QString> actorId;
        std::optional<QString> islandId;
        bool open = false;
        AuthoringMode mode = AuthoringMode::wholeIsland;
        QString scope;
        bool unsaved = false;
        bool restored = false;
        bool draftFailure = false;
        friend bool operator==(const InputSnapshot &, const InputSnapshot &) = default;
    };

    void build();
    void bindWorkspace();
    void bindForm();
    void showPage();
    void fitSwitcher();
    void rebuildFormPage();
    void rebuild();
    void rebuildJobs();
    void dropCards();
    void rebuildPreviewBar();
    void workspaceChanged();
    void operationChanged();
    void collapse();
    void animateSize();
    [[nodiscard]] InputSnapshot snapshot() const;
    [[nodiscard]] AuthoringContinuityController &controller() const;
    [[nodiscard]] QWidget *buildCard(const AuthoringSummary &summary, const AuthoringJobCard &card);
    QCoro::Task<void> save(QString jobId);
    QCoro::Task<void> view(QString jobId);
    QCoro::Task<void> discard(QString jobId, std::int64_t revision);
    void run(const std::function<QCoro::Task<void>()> &action);

    AuthoringWorkspacePanelInputs _inputs;
    QMetaObject::Connection _workspaceConnection;
    QMetaObject::Connection _controllerConnection;
    bool _collapsed = false;
    bool _showingForm = true;
    std::optional<QString> _viewedJobId;
    std::optional<QString> _lastCreateOperationId;
    QStringList _formRegions;
    InputSnapshot _snapshot;
    QMap<QString, CachedCard> _cards;

    VantrelHudSurface *_surface = nullptr;
    VantrelText *_title = nullptr;
    VantrelIconButton *_collapseButton = nullptr;
    VantrelIconButton *_closeButton = nullptr;
    VantrelScrollArea *_scroll = nullptr;
    AuthoringOperationStatus *_status = nullptr;
    VantrelText *_sceneNotice = nullptr;
    QWidget *_tabs = nullptr;
    VantrelButton *_formTab = nullptr;
    VantrelButton *_jobsTab = nullptr;
    VantrelTransitionSwitcher *_switcher = nullptr;
    QPointer<QWidget> _formPage;
    QPointer<AuthoringGenerationForm> _form;
    QPointer<VantrelText> _notice;
    QPointer<AuthoringQuotaSummary> _quota;
    QPointer<QWidget> _jobs;
    QWidget *_footer = nullptr;
    VantrelButton *_savedVersions = nullptr;
    QWidget *_previewBar = nullptr;
    QWidget *_previewDivider = nullptr;
    AuthoringPreviewBar _bar;
    bool _barBuilt = false;
    QVariantAnimation _height;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
