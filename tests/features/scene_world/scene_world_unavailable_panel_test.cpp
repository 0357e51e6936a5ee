// The scene-world unavailable panel by failure code: its hint and its actions, the retry, and a
// browser that cannot be opened.

#include "features/scene_world/presentation/scene_world_unavailable_panel.h"

#include "design/widgets/vantrel_text.h"

#include <QAbstractButton>
#include <QApplication>

#include <gtest/gtest.h>

namespace {

struct Row {
    const char *code;
    bool nativePlatform;
    const char *hint; // the hint's object name, or null
    std::vector<const char *> actions;
};

QStringList shownActions(const SceneWorldUnavailablePanel &panel)
{
    QStringList keys;
    for (const char *key : {"sceneWorldRetry", "sceneWorldOpenWebApp", "sceneWorldInstallRuntime"}) {
        if (panel.findChild<QAbstractButton *>(QString::fromLatin1(key))) {
            keys.append(QString::fromLatin1(key));
        }
    }
    return keys;
}

TEST(SceneWorldUnavailablePanel, ShowsTheHintsAndActionsOfItsCode)
{
    const std::vector<Row> rows{
        {"SCENE_NATIVE_STORAGE_UNAVAILABLE", true, "sceneWorldUnavailableHint", {"sceneWorldRetry", "sceneWorldOpenWebApp"}},
        {"SCENE_NATIVE_BOOTSTRAP_UNAVAILABLE", true, "sceneWorldUnavailableHint",
         {"sceneWorldRetry", "sceneWorldOpenWebApp", "sceneWorldInstallRuntime"}},
        {"SCENE_NATIVE_RUNTIME_INITIALIZATION_FAILED", true, "sceneWorldUnavailableHint",
         {"sceneWorldRetry", "sceneWorldOpenWebApp", "sceneWorldInstallRuntime"}},
        {"SCENE_NATIVE_RELEASE_UNCONFIRMED", true, nullptr, {"sceneWorldRetry", "sceneWorldOpenWebApp"}},
        {"SCENE_NATIVE_ATTACH_TIMEOUT", true, nullptr, {"sceneWorldRetry", "sceneWorldOpenWebApp"}},
        {"SCENE_NATIVE_CLEANUP_UNCONFIRMED", true, "sceneWorldUnavailableRetained", {"sceneWorldRetry", "sceneWorldOpenWebApp"}},
        // Off a platform that hosts it: no runtime hint and only the retry.
        {"SCENE_NATIVE_RUNTIME_MISSING", false, nullptr, {"sceneWorldRetry"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.code);
        SceneWorldUnavailablePanel panel({.code = QString::fromLatin1(row.code), .nativeScenePlatform = row.nativePlatform});
        QStringList expected;
        for (const char *key : row.actions) {
            expected.append(QString::fromLatin1(key));
        }
        EXPECT_EQ(shownActions(panel), expected);
        const auto texts = panel.findChildren<VantrelText *>();
        bool codeShown = false;
        for (const VantrelText *text : texts) {
            codeShown = codeShown || text->text().contains(QString::fromLatin1(row.code));
        }
        EXPECT_FALSE(codeShown) << "the code itself is never shown";
        EXPECT_EQ(panel.findChild<VantrelText *>(QStringLiteral("sceneWorldUnavailableTitle"))->text(),
                  QStringLiteral("小岛场景暂时不可用"));
        const bool anyHint = panel.findChild<VantrelText *>(QStringLiteral("sceneWorldUnavailableHint"))
                             || panel.findChild<VantrelText *>(QStringLiteral("sceneWorldUnavailableRetained"));
        EXPECT_EQ(anyHint, row.hint != nullptr);
        if (row.hint) {
            EXPECT_NE(panel.findChild<VantrelText *>(QString::fromLatin1(row.hint)), nullptr);
        }
    }
}

TEST(SceneWorldUnavailablePanel, RetriesAndOpensTheAddressesItWasGiven)
{
    int retries = 0;
    std::vector<QUrl> opened;
    SceneWorldUnavailablePanel panel({.code = QStringLiteral("SCENE_NATIVE_RUNTIME_MISSING"),
                                      .onRetry = [&] { ++retries; },
                                      .webApp = QUrl(QStringLiteral("https://app.example.test/")),
                                      .runtimeDownload = QUrl(QStringLiteral("https://runtime.example.test/microsoft-edge/webview2/")),
                                      .open = [&](const QUrl &url) {
                                          opened.push_back(url);
                                          return false;
                                      }});
    panel.resize(600, 400);
    panel.show();
    panel.findChild<QAbstractButton *>(QStringLiteral("sceneWorldRetry"))->click();
    panel.findChild<QAbstractButton *>(QStringLiteral("sceneWorldOpenWebApp"))->click();
    panel.findChild<QAbstractButton *>(QStringLiteral("sceneWorldInstallRuntime"))->click();
    EXPECT_EQ(retries, 1);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].toString(), QStringLiteral("https://app.example.test/"));
    EXPECT_EQ(opened[1].path(), QStringLiteral("/microsoft-edge/webview2/"));
    EXPECT_TRUE(panel.isVisible()) << "a failed open leaves the panel as it is";
}

} // namespace
