#pragma once

#include "design/controls/vantrel_dialog.h"
#include "features/island_home/domain/island_home_status_projection.h"
#include "shared/contracts/island_summary.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

class IslandGrowthController;
class IslandMembersController;
class IslandNameController;
class IslandVisualStateController;
class QVBoxLayout;
class ReportFeedbackController;
class VantrelTextField;
class VoiceRoomsController;
struct IslandVisualStateControllerState;

// The HUD's status panel: the island's name (with its rename button for owners and admins), a
// few status lines (members, buildings, decorations, voice, growth, data source), what the
// island's layout read is doing, the last rename failure and the feedback button. It follows the
// island's controllers; the name follows the island list.
class IslandStatusPanel final : public QWidget {
    Q_OBJECT

public:
    struct Dependencies {
        IslandSummary summary; // as the home knew it
        bool canRename = false;
        std::shared_ptr<IslandNameController> names;
        std::function<QString()> currentName; // the name held now (the island list), else the summary's
        std::shared_ptr<IslandMembersController> members;         // may be null
        std::shared_ptr<IslandVisualStateController> visualState; // may be null
        std::shared_ptr<VoiceRoomsController> voiceRooms;         // may be null
        std::shared_ptr<IslandGrowthController> growth;           // may be null
        std::shared_ptr<ReportFeedbackController> feedback;       // none: no feedback button
    };

    explicit IslandStatusPanel(Dependencies dependencies, QWidget *parent = nullptr);
    ~IslandStatusPanel() override;

    // Opens the rename dialog (what the rename button does); null without the right to rename.
    class IslandRenameDialog *openRenameDialog();
    // Opens the sheet that tells what the island's character means (what its chip does); null
    // while the island has none.
    VantrelDialog *openSignaturePanel();

    // The line under the status lines for the island's layout read; empty: none (ready).
    [[nodiscard]] static QString visualStateMessage(const IslandVisualStateControllerState &state);

private:
    // What the panel shows; it is built again only when this changes.
    struct Shown {
        QString name;
        bool saving = false;
        std::optional<QString> failure;
        IslandHomeStatusProjection projection;
        bool live = false;
        QString visualMessage;
        std::optional<QString> signature;
        QString notice;

        friend bool operator==(const Shown &, const Shown &) = default;
    };
    [[nodiscard]] Shown shownNow() const;
    void rebuild();
    void readGrowthNotice();
    QWidget *growthNotice(const QString &text, QWidget *parent);

    Dependencies _d;
    std::optional<Shown> _shown;
    QString _growthNotice; // a newly formed signature, shown for 6 s
    QVBoxLayout *_layout = nullptr;
    QPointer<QWidget> _body;
};

// "修改岛名": a field prefilled with the name (at most 80), 取消 and 保存. Saving renames through
// the controller and closes on success; a failure keeps the dialog open with its message. A press
// beside the card or Escape closes it at any time, also while saving.
class IslandRenameDialog final : public VantrelDialog {
    Q_OBJECT

public:
    IslandRenameDialog(IslandSummary summary, std::shared_ptr<IslandNameController> names, QWidget *parent = nullptr);

    [[nodiscard]] bool isSaving() const { return _saving; }
    QCoro::Task<void> submit();
    [[nodiscard]] QString error() const;

private:
    void updateEnabled();

    IslandSummary _summary;
    std::shared_ptr<IslandNameController> _names;
    bool _saving = false;
    VantrelTextField *_field = nullptr;
    VantrelButton *_cancel = nullptr;
    VantrelButton *_save = nullptr;
};
