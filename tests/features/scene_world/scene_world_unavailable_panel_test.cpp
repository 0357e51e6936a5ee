// The scene-world unavailable panel by failure code: its hint and its actions, the retry, and a
// browser that cannot be opened.

#include "features/island_scene/scene_world/presentation/scene_world_unavailable_panel.h"

#include "design/widgets/vantrel_text.h"

#include <QAbstractButton>
#include <QApplication>

#include <gtest/gtest.h>

namespace {

// One failure code with what the panel must show for it. The actions are compared as an ordered
// list, so they have to stand in the order in which shownActions looks for them.
struct Row {
    const char *code;
    bool nativePlatform;
    const char *hint; // the hint's object name, or null
    std::vector<const char *> actions;
};

// Lists the action buttons that exist anywhere below the panel, in the fixed order of the keys and
// not in their order on screen. It works on a panel that was never shown, because it asks for
// existence, not visibility.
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
        // The panel is built without callbacks or addresses, so the table tests only what follows
        // from the code and the platform flag.
        SceneWorldUnavailablePanel panel({.code = QString::fromLatin1(row.code), .nativeScenePlatform = row.nativePlatform});
        QStringList expected;
        for (const char *key : row.actions) {
            expected.append(QString::fromLatin1(key));
        }
        EXPECT_EQ(shownActions(panel), expected);
        const auto texts = panel.findChildren<VantrelText *>();
        // Looks through every text of the panel, not just the title and hint, so the raw code
        // cannot slip in through another label.
        bool codeShown = false;
        for (const VantrelText *text : texts) {
            codeShown = codeShown || text->text().contains(QString::fromLatin1(row.code));
        }
        EXPECT_FALSE(codeShown) << "the code itself is never shown";
        EXPECT_EQ(panel.findChild<VantrelText *>(QStringLiteral("sceneWorldUnavailableTitle"))->text(),
                  QStringLiteral("小岛场景暂时不可用"));
        // A hint can carry either of two object names, so both are looked up. A row without a hint
        // needs both to be absent: for the attach timeout the result is false and matches the null
        // name. For the unconfirmed cleanup the retained text makes it true, and the check below
        // then asks for that very name.
        const bool anyHint = panel.findChild<VantrelText *>(QStringLiteral("sceneWorldUnavailableHint"))
                             || panel.findChild<VantrelText *>(QStringLiteral("sceneWorldUnavailableRetained"));
        EXPECT_EQ(anyHint, row.hint != nullptr);
        if (row.hint) {
            EXPECT_NE(panel.findChild<VantrelText *>(QString::fromLatin1(row.hint)), nullptr);
        }
    }
}

// What the shell shows where the web engine is missing or cannot start: the install action
// beside the retry and the web app, and each code's hint. Kept as pictures for a look.
TEST(SceneWorldUnavailablePanel, TheThreeRuntimeCodesOfferTheRuntimeInstall)
{
    const struct {
        const char *code;
        bool initialization;
    } rows[] = {
        {"SCENE_NATIVE_RUNTIME_MISSING", false},
        {"SCENE_NATIVE_BOOTSTRAP_UNAVAILABLE", false},
        {"SCENE_NATIVE_RUNTIME_INITIALIZATION_FAILED", true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.code);
        // The platform flag is left at its default, which must act as true here: with false, the
        // table above expects the missing runtime to offer only the retry.
        SceneWorldUnavailablePanel panel({.code = QString::fromLatin1(row.code)});
        panel.resize(1280, 800);
        panel.show();
        // Pending layout and show events are handled first, so that the saved picture has the
        // panel at its full size.
        QApplication::processEvents();
        EXPECT_EQ(shownActions(panel),
                  (QStringList{QStringLiteral("sceneWorldRetry"), QStringLiteral("sceneWorldOpenWebApp"),
                               QStringLiteral("sceneWorldInstallRuntime")}));
        const QString hint = panel.findChild<VantrelText *>(QStringLiteral("sceneWorldUnavailableHint"))->text();
        EXPECT_EQ(hint, SceneWorldUnavailablePanel::hintFor(QString::fromLatin1(row.code), true));
        // The phrase, which says that something cannot start, belongs only to the failed
        // initialization. The comparison works both ways: that row must contain it and the other
        // two must not.
        EXPECT_EQ(hint.contains(QStringLiteral("无法启动")), row.initialization) << hint.toStdString();
        // The name is built from the lower-case code, as in
        // scene_world_unavailable_scene_native_runtime_missing.png, so the three rows do not
        // overwrite each other. It is a relative path, so the picture lands in the working
        // directory.
        panel.grab().save(QStringLiteral("scene_world_unavailable_%1.png").arg(QString::fromLatin1(row.code).toLower()));
    }
}

TEST(SceneWorldUnavailablePanel, RetriesAndOpensTheAddressesItWasGiven)
{
    // The counters are captured by reference and declared before the panel, so they outlive its
    // callbacks.
    int retries = 0;
    std::vector<QUrl> opened;
    SceneWorldUnavailablePanel panel({.code = QStringLiteral("SCENE_NATIVE_RUNTIME_MISSING"),
                                      .onRetry = [&] { ++retries; },
                                      .webApp = QUrl(QStringLiteral("https://app.example.test/")),
                                      .runtimeDownload = QUrl(QStringLiteral("https://runtime.example.test/microsoft-edge/webview2/")),
                                      .open = [&](const QUrl &url) {
                                          opened.push_back(url);
                                          // False plays the browser that could not be opened,
                                          // while the address is still recorded.
                                          return false;
                                      }});
    panel.resize(600, 400);
    panel.show();
    // click() runs the handlers before it returns, so the results can be checked without turning
    // the event loop.
    panel.findChild<QAbstractButton *>(QStringLiteral("sceneWorldRetry"))->click();
    panel.findChild<QAbstractButton *>(QStringLiteral("sceneWorldOpenWebApp"))->click();
    panel.findChild<QAbstractButton *>(QStringLiteral("sceneWorldInstallRuntime"))->click();
    EXPECT_EQ(retries, 1);
    // Two, not three, as the retry opens no address. The assertion stops the test before the
    // indexing below if one is missing; the order is that of the clicks.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].toString(), QStringLiteral("https://app.example.test/"));
    EXPECT_EQ(opened[1].path(), QStringLiteral("/microsoft-edge/webview2/"));
    EXPECT_TRUE(panel.isVisible()) << "a failed open leaves the panel as it is";
}


TEST(SceneWorldUnavailablePanel, LaysItsActionsOutSideBySideWithinTheColumn)
{
    SceneWorldUnavailablePanel panel({.code = QStringLiteral("SCENE_NATIVE_RUNTIME_MISSING")});
    panel.resize(1280, 800);
    panel.show();
    QApplication::processEvents();
    panel.grab().save(QStringLiteral("scene_world_unavailable_panel.png"));
    QList<QRect> boxes;
    for (const char *key : {"sceneWorldRetry", "sceneWorldOpenWebApp", "sceneWorldInstallRuntime"}) {
        SCOPED_TRACE(key);
        auto *button = panel.findChild<QAbstractButton *>(QString::fromLatin1(key));
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisible());
        // A button's own geometry is relative to its parent, so each box is moved into the panel's
        // coordinates before boxes are compared with the panel and with each other.
        const QRect box(button->mapTo(&panel, QPoint(0, 0)), button->size());
        EXPECT_GT(box.width(), 40);
        EXPECT_TRUE(panel.rect().contains(box));
        // Not clipped by the row that holds it.
        EXPECT_TRUE(button->parentWidget()->rect().contains(button->geometry()));
        // Each box is checked against the earlier ones only, which covers every pair once.
        for (const QRect &other : boxes) {
            EXPECT_FALSE(box.intersects(other)) << "no action covers another";
        }
        boxes.append(box);
    }
    // The first box is the retry and the last the install action, so their outer edges span the
    // row. QRect::right() is the last pixel inside, so a row exactly 400 px wide measures 399
    // here.
    EXPECT_LE(boxes.back().right() - boxes.front().left(), 400) << "within the 400 px column";
    // For example, a row from 440 to 839 has its middle at 639, one pixel from half the panel's
    // width of 1280, well inside the tolerance of 8.
    const int middle = (boxes.front().left() + boxes.back().right()) / 2;
    EXPECT_NEAR(middle, panel.width() / 2, 8) << "the row is centred";

    // Narrow: the actions wrap onto more rows, each still inside its box.
    panel.resize(300, 800);
    QApplication::processEvents();
    auto *install = panel.findChild<QAbstractButton *>(QStringLiteral("sceneWorldInstallRuntime"));
    auto *retry = panel.findChild<QAbstractButton *>(QStringLiteral("sceneWorldRetry"));
    // The retry comes first and the install action last, so a greater y for the latter shows that
    // at least one wrap took place.
    EXPECT_GT(install->mapTo(&panel, QPoint(0, 0)).y(), retry->mapTo(&panel, QPoint(0, 0)).y());
    EXPECT_TRUE(install->parentWidget()->rect().contains(install->geometry()));
}

} // namespace
