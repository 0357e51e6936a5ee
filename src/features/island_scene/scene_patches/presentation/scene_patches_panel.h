#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace providers {
class ProviderContainer;
}
class ManualRefreshButton;
class QHBoxLayout;
class QVBoxLayout;
struct ScenePatch;
class ScenePatchesController;
class VantrelButton;
class VantrelText;
struct SceneVersion;

// The island HUD's scene versions panel: the island's scene patches, each with its full review
// and the actions its status and review allow (校验, 批准, 拒绝, 应用, 回滚), the scene versions
// with their restore, and the built-in rainy-harbour draft. It keeps no state of its own: every
// change of the controller rebuilds what it shows.
//
//   auto *panel = new ScenePatchesPanel(container.read(scenePatchesControllerProvider(islandId)), {}, parent);
class ScenePatchesPanel final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        // Opens the island's long-term saved versions over the panel; none: no such entry.
        std::function<void(QWidget *over)> openSavedVersions;
    };

    ScenePatchesPanel(std::shared_ptr<ScenePatchesController> controller, Options options, QWidget *parent = nullptr);
    ~ScenePatchesPanel() override;

    [[nodiscard]] ScenePatchesController *controller() const { return _controller.get(); }
    [[nodiscard]] ManualRefreshButton *refreshButton() const;
    [[nodiscard]] VantrelButton *draftButton() const { return _draft; }
    // The bordered box of a listed patch, null when it is not listed.
    [[nodiscard]] QWidget *patchLine(const QString &patchId) const;
    // The button of a patch line by its label ("校验", "批准", "拒绝", "应用", "回滚"); null when
    // the line does not offer it.
    [[nodiscard]] VantrelButton *patchAction(const QString &patchId, const QString &label) const;

protected:
    // Inside a HUD side panel the frame carries the title: known once the panel is placed there.
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    QWidget *buildBody();
    QWidget *buildLists(QWidget *parent);
    QWidget *buildPatchLine(const ScenePatch &patch, bool busy, QWidget *parent);
    QWidget *buildVersionLine(const SceneVersion &version, bool busy, QWidget *parent);

    std::shared_ptr<ScenePatchesController> _controller;
    Options _options;
    VantrelText *_title = nullptr;
    QHBoxLayout *_header = nullptr;
    QPointer<ManualRefreshButton> _refresh;
    bool _refreshHasAction = false;
    VantrelButton *_draft = nullptr;
    QVBoxLayout *_bodyLayout = nullptr;
    QPointer<QWidget> _body;
};

// The panel of `islandId` over the application's providers: it keeps the island's patches
// controller while it is shown, and offers the island's saved versions.
[[nodiscard]] ScenePatchesPanel *createScenePatchesPanel(providers::ProviderContainer &container,
                                                         const QString &islandId, QWidget *parent);
