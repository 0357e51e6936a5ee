// The saved versions dialog over a repository whose reads the test answers: a failed load shows
// its text and reloads; who may not manage sees the lists without any control; a short scene
// version id is shown whole.

#include "design/controls/vantrel_button.h"
#include "design/widgets/vantrel_text.h"
#include "features/islands/held_calls.h"
#include "features/island_scene/scene_patches/domain/island_scene_saved_versions_repository.h"
#include "features/island_scene/scene_patches/presentation/island_scene_saved_versions_dialog.h"
#include "support/json_text.h"

#include <QAbstractButton>

#include <gtest/gtest.h>

namespace {

using vantrel::test::parseJsonText;

// Puts the saved versions dialog over a repository whose two reads stay open until the test
// answers them, and then looks at the widgets it built. The first round fails one read, the reload
// button starts a second round, and its data contains a version and a pending request. Calls that
// write are not expected and end in an exception.
class FakeSavedVersions final : public IslandSceneSavedVersionsRepository {
public:
    HeldCalls<QList<IslandSceneSavedVersion>> versions;
    HeldCalls<QList<IslandSceneSavedVersionRequest>> requests;

    QCoro::Task<QList<IslandSceneSavedVersion>> savedVersions(QString) override { return versions.call(); }
    QCoro::Task<QList<IslandSceneSavedVersionRequest>> savedVersionRequests(QString) override { return requests.call(); }
    QCoro::Task<IslandSceneSavedVersion> saveVersion(QString, QString, QString) override { return unused<IslandSceneSavedVersion>(); }
    QCoro::Task<IslandSceneSavedVersionRequest> requestSavedVersion(QString, QString) override
    {
        return unused<IslandSceneSavedVersionRequest>();
    }
    QCoro::Task<IslandSceneSavedVersionRequest> decideSavedVersionRequest(bool, QString, QString) override
    {
        return unused<IslandSceneSavedVersionRequest>();
    }
    QCoro::Task<void> removeSavedVersion(QString, QString) override { return unused<void>(); }
    QCoro::Task<void> restoreSavedVersion(std::int64_t, std::int64_t, QString, QString, QString) override
    {
        return unused<void>();
    }

private:
    // The co_return after the throw is never reached, but it makes this a coroutine, so the
    // exception is delivered through the returned task. The two branches are needed because
    // co_return with a value is not allowed in a task of void.
    template <typename T>
    static QCoro::Task<T> unused()
    {
        throw std::logic_error("not used by these tests");
        if constexpr (std::is_void_v<T>)
            co_return;
        else
            co_return T{};
    }
};

// isVisibleTo(root) asks whether a text would show if root were shown. The dialog is never shown
// in this test, so isVisible would be false for all of its texts.
QStringList textsOf(QWidget *root)
{
    QStringList out;
    for (VantrelText *text : root->findChildren<VantrelText *>()) {
        if (text->isVisibleTo(root))
            out << text->text();
    }
    return out;
}

TEST(IslandSceneSavedVersionsDialog, AFailedLoadReloadsAndAViewerSeesNoControls)
{
    auto repository = std::make_shared<FakeSavedVersions>();
    IslandSceneSavedVersionsDialog dialog({.islandId = QStringLiteral("isl_1"), .mayManage = false, .repository = repository});
    // The dialog has started both reads on construction. One failure is enough for the error text,
    // even though the requests read succeeds with an empty list.
    repository->versions.fail(ApiFailure(ApiFailureKind::server, QStringLiteral("SERVER_ERROR"), QStringLiteral("x")));
    repository->requests.answer({});
    EXPECT_TRUE(textsOf(&dialog).contains(QStringLiteral("历史版本暂时无法加载，现有场景没有改变。")));
    auto *reload = dialog.findChild<QAbstractButton *>(QStringLiteral("savedVersionsReload"));
    ASSERT_NE(reload, nullptr);
    reload->click();

    // The reload repeats both reads, so both need a new answer before the dialog counts as loaded.
    repository->versions.answer({decodeIslandSceneSavedVersion(parseJsonText(
        R"({"id":"ssv_1","sceneVersionId":"sv_1","title":"海雾","createdAt":"2026-03-07T12:00:00Z"})"))});
    repository->requests.answer({decodeIslandSceneSavedVersionRequest(parseJsonText(
        R"({"id":"r1","sceneVersionId":"sv_7","requestedByUserId":"u3","status":"PENDING","decidedByUserId":null,
            "decidedAt":null,"createdAt":"2026-03-07T12:00:00Z"})"))});
    ASSERT_TRUE(dialog.isLoaded());
    const QStringList shown = textsOf(&dialog);
    // One version out of the permitted five gives 1/5, and sv_7 is short enough to appear uncut.
    for (const char *line : {"1/5 个长期版本", "海雾", "版本 sv_7", "等待岛主处理"})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(line))) << line << " in " << shown.join('|').toStdString();
    // There is a version to restore and a request to decide, so the buttons are absent because of
    // mayManage. They must not exist at all; a hidden button would be found here.
    for (const char *control : {"restoreSavedVersion", "removeSavedVersion", "approveSaveRequest", "rejectSaveRequest"})
        EXPECT_EQ(dialog.findChild<QAbstractButton *>(QString::fromLatin1(control)), nullptr) << control;
}

} // namespace
