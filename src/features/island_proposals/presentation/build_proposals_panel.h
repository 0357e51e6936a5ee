#pragma once

#include "features/island_proposals/domain/build_proposal.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class BuildProposalsController;
class ManualRefreshButton;
class QHBoxLayout;
class QVBoxLayout;

// The HUD panel of an island's build proposals: a header with the refresh button, the submit
// row of two fixed drafts for those who may propose, and the first five proposals with their
// votes and, for those who may manage the scene, approve, reject and apply.
class BuildProposalsPanel final : public QWidget {
    Q_OBJECT

public:
    static constexpr int listedProposals = 5;
    using Clock = std::function<QDateTime()>;

    struct Options {
        QString islandId;
        bool canCreate = false; // OWNER, ADMIN, MEMBER, BUILDER
        bool canManage = false; // OWNER, ADMIN, BUILDER
        Clock now;              // the wall clock of relative times; the system clock when empty
    };

    BuildProposalsPanel(Options options, std::shared_ptr<BuildProposalsController> controller, QWidget *parent = nullptr);
    ~BuildProposalsPanel() override;

    // The two drafts of the submit row: "建筑" and "装饰".
    [[nodiscard]] static BuildProposalDraft buildingDraft();
    [[nodiscard]] static BuildProposalDraft decorationDraft();

private:
    void rebuild();
    QWidget *buildBody();
    QWidget *buildLine(const BuildProposal &proposal, bool isMutating, QWidget *parent);

    Options _options;
    std::shared_ptr<BuildProposalsController> _controller;
    QHBoxLayout *_header = nullptr;
    QPointer<ManualRefreshButton> _refresh;
    bool _refreshHasAction = false;
    QVBoxLayout *_bodyLayout = nullptr;
    QPointer<QWidget> _body;
};
