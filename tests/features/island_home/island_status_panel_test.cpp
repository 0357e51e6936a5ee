// The status panel, offscreen, photographed while the island's layout is read, after the read
// failed, while a rename runs (its button turns a progress ring) and with the notice of a newly
// formed growth signature; it is built again only when what it shows changes.

#include "../islands/held_calls.h"
#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_icon_button.h"
#include "features/island_growth/controllers/island_growth_controller.h"
#include "features/island_home/presentation/island_status_panel.h"
#include "features/islands/controllers/island_name_controller.h"
#include "features/islands/controllers/island_visual_state_controller.h"
#include "features/islands/domain/island_membership_summary.h"
#include "features/islands/domain/island_visual_state_repository.h"
#include "support/test_paths.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

// Drives a status panel and its three controllers over calls that stay open until the test settles
// them, so passing states hold still long enough to be checked and grabbed. The repository and the
// growth reader hand back held reads; the panel bundle wires them to the controllers and owns the
// lot. The test starts an operation on a controller, lets the event loop run, looks up child
// widgets by object name, and then answers or fails the call to reach the next state.
class HeldVisualStateRepository final : public IslandVisualStateRepository {
public:
    HeldCalls<IslandVisualState, QString> fetch;
    QCoro::Task<IslandVisualState> fetchVisualState(QString islandId) override { return fetch.call(islandId); }
    QCoro::Task<IslandBuilding> createBuilding(IslandBuildingPlacement) override { return unused<IslandBuilding>(); }
    QCoro::Task<IslandBuilding> createBuildingV2(IslandBuildingPlacement, SceneMutationContextPtr) override
    {
        return unused<IslandBuilding>();
    }
    QCoro::Task<IslandDecoration> createDecoration(IslandDecorationPlacement) override { return unused<IslandDecoration>(); }
    QCoro::Task<IslandDecoration> createDecorationV2(IslandDecorationPlacement, SceneMutationContextPtr) override
    {
        return unused<IslandDecoration>();
    }
    QCoro::Task<IslandBuilding> updateBuilding(IslandBuildingUpdate) override { return unused<IslandBuilding>(); }
    QCoro::Task<IslandBuilding> updateBuildingV2(IslandBuildingUpdate, SceneMutationContextPtr) override
    {
        return unused<IslandBuilding>();
    }
    QCoro::Task<IslandDecoration> updateDecoration(IslandDecorationUpdate) override { return unused<IslandDecoration>(); }
    QCoro::Task<IslandDecoration> updateDecorationV2(IslandDecorationUpdate, SceneMutationContextPtr) override
    {
        return unused<IslandDecoration>();
    }

private:
    // The unreachable co_return makes this a coroutine, so the exception is kept in the returned
    // task and thrown where that is awaited. Without it the throw would leave the create or update
    // call itself.
    template <typename T>
    static QCoro::Task<T> unused()
    {
        throw std::logic_error("not written in this test");
        co_return T{};
    }
};

class HeldGrowthReader final : public IslandGrowthReader {
public:
    HeldCalls<IslandGrowthProfile, QString> fetch;
    QCoro::Task<IslandGrowthProfile> fetchGrowth(QString islandId) override { return fetch.call(islandId); }
};

// Must stay where it was built, because the rename lambda holds this. The unique_ptr rules out
// copying, and the declared destructor keeps a move constructor from being generated.
struct Panel {
    Panel()
    {
        summary.id = QStringLiteral("isl_1");
        summary.name = QStringLiteral("汀澜屿");
        summary.memberCount = 3;
        summary.buildingCount = 4;
        summary.decorationCount = 5;
        // updateIsland ends in the held rename, so a started rename stays running; applyName does
        // nothing, so no new name is passed on from here.
        names = std::make_shared<IslandNameController>(IslandNameController::Dependencies{
            .updateIsland = [this](QString, QString) { return rename.call(); },
            .applyName = [](const QString &, const QString &) {}});
        visual = std::make_shared<IslandVisualStateController>(QStringLiteral("isl_1"), repository, nullptr,
                                                               IslandVisualStateController::Hook{});
        growth = std::make_shared<IslandGrowthController>(QStringLiteral("isl_1"), reader, true,
                                                          [] { return async::Millis{0}; });
        view = std::make_unique<IslandStatusPanel>(IslandStatusPanel::Dependencies{
            .summary = summary, .canRename = true, .names = names, .visualState = visual, .growth = growth});
        view->resize(360, 520);
        view->show();
    }
    // The view goes first, so that whatever abandoning the open calls sets off finds no widget to
    // update. The controllers still exist at that point, as members are destroyed after this body.
    ~Panel()
    {
        view.reset();
        repository->fetch.abandon();
        reader->fetch.abandon();
        rename.abandon();
    }

    // The wait runs the event loop for 50 ms so that pending layout and paint work can happen
    // before the grab. The result of save is not checked: an image that cannot be written does not
    // fail the test.
    void shot(const QString &name)
    {
        QTest::qWait(50);
        view->grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + QStringLiteral("/") + name);
    }
    // Joins the accessible name and the text property, so a contains check passes whichever of
    // them carries the words. A missing line gives an empty string, which fails such a check
    // instead of dereferencing null.
    QString message() const
    {
        auto *line = view->findChild<QWidget *>(QStringLiteral("island-visual-state-message"));
        return line ? line->accessibleName() + line->property("text").toString() : QString();
    }

    IslandSummary summary;
    std::shared_ptr<HeldVisualStateRepository> repository = std::make_shared<HeldVisualStateRepository>();
    std::shared_ptr<HeldGrowthReader> reader = std::make_shared<HeldGrowthReader>();
    HeldCalls<IslandWriteResult> rename;
    std::shared_ptr<IslandNameController> names;
    std::shared_ptr<IslandVisualStateController> visual;
    std::shared_ptr<IslandGrowthController> growth;
    std::unique_ptr<IslandStatusPanel> view;
};

TEST(IslandStatusPanelTest, LoadingAFailedReadARenameAndAGrowthNotice)
{
    Panel panel;
    (void)panel.visual->refresh();
    // The read just started has no answer yet, so the panel stays in its loading state through
    // this wait and the grab below.
    QTest::qWait(50);
    EXPECT_TRUE(panel.message().contains(QStringLiteral("正在读取岛上布置…"))) << panel.message().toStdString();
    panel.shot(QStringLiteral("status_panel_loading.png"));

    panel.repository->fetch.fail(ApiFailure(ApiFailureKind::server, QStringLiteral("SERVER_ERROR"), QString()));
    QTest::qWait(50);
    EXPECT_TRUE(panel.message().contains(QStringLiteral("岛屿布置暂时不可用。"))) << panel.message().toStdString();
    panel.shot(QStringLiteral("status_panel_failed_read.png"));

    // The rename runs: its button shows the progress ring and is disabled.
    auto renaming = panel.names->rename(panel.summary, QStringLiteral("新汀澜屿"));
    QTest::qWait(50);
    // Looked up after the wait, since the panel may have been built again when the rename began.
    // The rename is left unanswered, so the button stays busy for the checks and the picture.
    auto *button = panel.view->findChild<VantrelIconButton *>(QStringLiteral("rename-island-button"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isBusy());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->iconGlyph(), VantrelIcon::edit);
    panel.shot(QStringLiteral("status_panel_renaming.png"));

    // A formed signature, confirmed by the next read of the profile: its notice under the chip.
    const IslandGrowthMilestoneSignature formed{.milestoneStage = IslandGrowthStage::growing,
                                                .primaryKind = IslandGrowthSignatureKind::coCreation};
    // The signature is noted before the read is started, and the profile below carries the same
    // stage and kind, so that the answer confirms what was noted.
    panel.growth->noteSignatureFormed({.milestoneStage = formed.milestoneStage, .primaryKind = formed.primaryKind});
    (void)panel.growth->refresh();
    IslandGrowthProfile profile{.stage = IslandGrowthStage::growing, .fogBasisPoints = 1000};
    profile.signature = IslandGrowthSignatureProjection{formed, std::nullopt};
    // pending() - 1 addresses the last of the held reads: index 0 when one waits, 1 when two do,
    // so an earlier read still open is not the one answered.
    panel.reader->fetch.answer(profile, panel.reader->fetch.pending() - 1);
    QTest::qWait(100);
    auto *notice = panel.view->findChild<VantrelButton *>(QStringLiteral("island-growth-signature-notice"));
    ASSERT_NE(notice, nullptr) << "the notice of the new signature";
    EXPECT_TRUE(notice->text().startsWith(QStringLiteral("岛屿形成了新的气质："))) << notice->text().toStdString();
    EXPECT_EQ(notice->accessibleName(), notice->text());
    EXPECT_NE(panel.view->findChild<VantrelButton *>(QStringLiteral("island-growth-signature-chip")), nullptr);
    panel.shot(QStringLiteral("status_panel_growth_notice.png"));
    notice->click();
    auto *sheet = panel.view->findChild<QWidget *>(QStringLiteral("island-growth-signature-panel"));
    EXPECT_NE(sheet, nullptr) << "the notice opens what the signature means";
    if (sheet) {
        sheet->close();
    }
}

} // namespace
