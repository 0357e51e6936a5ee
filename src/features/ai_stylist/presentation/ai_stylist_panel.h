#pragma once

#include "features/ai_stylist/domain/ai_stylist_models.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace providers {
class ProviderContainer;
}
class AiStylistController;
class QVBoxLayout;
class VantrelButton;
class VantrelSwitch;
class VantrelText;
class VantrelTextField;

// The island HUD's stylist ("AI 造景"): a prompt and one option, the plans the service offers for
// them, and the preview of one plan as a scene patch, which "应用方案" hands to the island's scene
// patches controller to commit under its own rules. The prompt and options live with the panel;
// everything else is the controller's state, shown again on each change.
class AiStylistPanel final : public QWidget {
    Q_OBJECT

public:
    // Commits a patch of the island by its id; true when committed.
    using CommitAction = std::function<QCoro::Task<bool>(QString patchId)>;

    AiStylistPanel(std::shared_ptr<AiStylistController> controller, CommitAction commit, QWidget *parent = nullptr);
    ~AiStylistPanel() override;

    [[nodiscard]] AiStylistController *controller() const { return _controller.get(); }
    [[nodiscard]] VantrelTextField *promptField() const { return _prompt; }
    [[nodiscard]] VantrelSwitch *layoutSwitch() const { return _layout; }
    [[nodiscard]] VantrelButton *generateButton() const { return _generate; }
    [[nodiscard]] VantrelButton *cancelPreviewButton() const { return _cancelPreview; }
    // The "预览" button of a listed plan; null when the plan is not listed.
    [[nodiscard]] VantrelButton *previewButton(const QString &planId) const;
    // "应用方案"; null without a preview that may be applied.
    [[nodiscard]] VantrelButton *applyButton() const;
    [[nodiscard]] const AiStyleOptions &options() const { return _options; }
    [[nodiscard]] bool isApplying() const { return _applying; }

protected:
    // Inside a HUD side panel the frame carries the title: known once the panel is placed there.
    void showEvent(QShowEvent *event) override;

private:
    void sync();
    QWidget *buildDynamic();
    QWidget *buildPlanCard(const AiStylePlan &plan, bool previewing, QWidget *parent);
    QWidget *buildPreviewCard(const AiStylePreviewResult &preview, QWidget *parent);
    QCoro::Task<void> applyPreview();

    std::shared_ptr<AiStylistController> _controller;
    CommitAction _commit;
    AiStyleOptions _options;
    bool _applying = false;
    VantrelText *_title = nullptr;
    VantrelTextField *_prompt = nullptr;
    VantrelSwitch *_layout = nullptr;
    VantrelButton *_generate = nullptr;
    VantrelButton *_cancelPreview = nullptr;
    QVBoxLayout *_dynamicLayout = nullptr;
    QPointer<QWidget> _dynamic;
};

// The stylist of `islandId` over the application's providers, committing through the same
// island's scene patches controller; both are kept while the panel is shown.
[[nodiscard]] AiStylistPanel *createAiStylistPanel(providers::ProviderContainer &container, const QString &islandId,
                                                   QWidget *parent);
