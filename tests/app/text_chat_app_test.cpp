// A building's text chat through the whole client against the local service and its https
// object store: opened from the scene, paged back through history with the reader's place kept,
// written to (text, an image), followed within 80 px of the end, the same chat in a second
// client, unsent text that outlives a SIGKILL of the client, and an unreadable unsent-text
// document that neither blocks the chat nor a required update.

#include "app/bootstrap/local_media_store.h"
#include "app/routing/app_router.h"
#include "app/routing/app_router_provider.h"
#include "app/wiring/island_area_wiring.h"
#include "base/async/scheduler_provider.h"
#include "core/config/app_config_provider.h"
#include "core/config/app_config_settings.h"
#include "core/lifecycle/client_runtime_shutdown_coordinator_provider.h"
#include "core/realtime/realtime_service_provider.h"
#include "core/storage/auth_token_keys.h"
#include "design/shell/vantrel_message_bar.h"
#include "design/theme/vantrel_text_scale.h"
#include "features/content_rooms/presentation/chat_composer.h"
#include "features/content_rooms/presentation/chat_message_parts.h"
#include "features/content_rooms/presentation/chat_message_tile.h"
#include "features/content_rooms/presentation/chat_text_block.h"
#include "features/content_rooms/presentation/text_chat_panel.h"
#include "features/content_rooms/presentation/text_chat_timeline_view.h"
#include "features/island_home/controllers/island_home_ready_controller.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_scene_model/game/systems/scene_object_geometry.h"
#include "features/island_scene_model/game/vantrel_island_game.h"
#include "features/island_scene/presentation/interaction/scene_contextual_action_card.h"
#include "features/island_scene/presentation/shell/island_scene_shell.h"
#include "features/media/avatar_providers.h"
#include "features/media/media_providers.h"
#include "platform/json_file_preferences_store.h"
#include "platform/preferences_store_provider.h"
#include "platform/secure_key_value_store_provider.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"
#include "support/test_certificates.h"
#include "support/test_paths.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using vantrel::test::waitUntil;

// The message paths in otherMemberSays and in the two-client test spell out this island id and the
// building id below as literals, so a change to either constant has to be made in those paths too.
const QString kIsland = QStringLiteral("isl_tinglan_0001");
const QString kCafe = QStringLiteral("bld_cafe");
// otherMemberSays sends the same token in its authorization header, so that sender and the second
// client of the two-client test are one user. The two values have to change together.
const char *const kThirdToken = "vantrel-third-token";
// The name of an environment variable that carries the child's settings as one JSON object. When
// it is unset the child test skips itself, which is what happens in an ordinary run of this
// executable.
const char *const kKillChild = "VANTREL_TEXT_CHAT_KILL_CHILD";

// The suite's certificates, made once.
QTemporaryDir &tlsFolder()
{
    // Created on the first call and removed when the process exits. The parameterized suite
    // inherits the same suite setup, so its certificates go into this folder as well. The killed
    // child does not call this: it gets the CA file's path from its parent.
    static QTemporaryDir folder;
    return folder;
}

QSslConfiguration trustOf(const QString &caPath)
{
    // setCaCertificates replaces the default list, so the result names the authorities found at
    // caPath and not the system's. A file that cannot be read leaves the list empty, which would
    // show up later as failing https requests, not as an error here.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(caPath));
    return tls;
}

// As a local build's run trusts the local service's authority.
std::vector<providers::ProviderOverride> trustOverrides(const QSslConfiguration &tls)
{
    // Of the whole configuration just the CA list goes on to the client, so another setting
    // changed on `tls` would have no effect through this function.
    return localMediaStoreTrust(tls.caCertificates());
}

// Types `text` into the composer key by key, as an input method commits it (QTest's own key
// clicks take ASCII only). A window that the platform does not activate (offscreen) gives its
// field no focus, and an unfocused field drops keys: the text then goes in through its cursor,
// which changes the field as typing does.
void typeInto(QPlainTextEdit *field, const QString &text)
{
    // The result of the wait is ignored on purpose: focus is tested again right after it, and that
    // test picks the way in. A window that gets no focus costs half a second here, then takes the
    // cursor path.
    field->activateWindow();
    field->setFocus();
    waitUntil([&] { return field->hasFocus(); }, 500);
    if (!field->hasFocus()) {
        field->textCursor().insertText(text);
        return;
    }
    // The key code is unknown and the event's text carries the character, which is what the field
    // inserts. The loop goes over UTF-16 units, so a character outside the basic plane, such as an
    // emoji, would arrive as two halves in two events.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &release);
    }
}

// Ctrl+Enter in the composer (or its send button where the keys cannot reach it).
void submitWithShortcut(ChatComposer *composer)
{
    // This is the same focus test that typeInto uses, so text and submission take matching routes.
    // Where the window gets no focus, the message goes out by a click and the shortcut itself is
    // not exercised.
    if (composer->field()->hasFocus()) {
        QTest::keyClick(composer->field(), Qt::Key_Return, Qt::ControlModifier);
    } else {
        QTest::mouseClick(composer->sendButton(), Qt::LeftButton);
    }
}

// The client hears the island's events once its realtime channel is subscribed.
bool hearsTheIsland(providers::ProviderContainer &container)
{
    // Call this before sending the message whose arrival is being tested: an event published
    // before the subscription stands could pass this client by. It gives false after ten seconds
    // without a subscription.
    const auto realtime = container.read(realtimeServiceProvider.handle());
    return waitUntil(
        [&] {
            return realtime->channelStatus(QStringLiteral("island:") + kIsland) == RealtimeSubscriptionStatus::subscribed;
        },
        10000);
}

// Panels that exist but are hidden are passed over, so a null result means that no chat is on
// screen, not that none was built.
TextChatPanel *shownChat(QWidget *window)
{
    for (TextChatPanel *panel : window->findChildren<TextChatPanel *>()) {
        if (panel->isVisible()) {
            return panel;
        }
    }
    return nullptr;
}

// Null is accepted, so the result of shownChat can be passed straight in; the order of the
// conditions keeps a null panel from being dereferenced. A loaded state alone is not enough,
// because the tests go on to read scroll offsets, and those need a timeline that has its position.
bool chatReady(TextChatPanel *panel)
{
    return panel && panel->controller()->state().status == ContentRoomLoadStatus::ready && panel->controller()->synced() &&
           panel->timeline()->hasPosition();
}

// Opens the café's chat on the home's side panel, unless the remembered workspace of the device
// has opened it already (a second open would close it).
TextChatPanel *openChatOn(IslandHomePage *page, QWidget *window)
{
    // This has to come before the selected panel is looked at. If the restore ended between that
    // check and openPanel, it could open the chat first and the call would then close it again.
    // After five seconds the function goes on regardless.
    waitUntil([&] { return page->ready()->controller().state().workspaceRestoreAttempted; }, 5000);
    if (page->ready()->selectedKind() != IslandHudPanelKind::textChat) {
        page->ready()->openPanel(IslandHudPanelKind::textChat, kCafe);
    }
    TextChatPanel *panel = nullptr;
    // The panel is looked up again in each poll, so one that replaced another during loading is
    // picked up. The final check runs on the last panel seen, which turns a timeout into null
    // instead of a half-loaded chat.
    waitUntil([&] { return chatReady(panel = shownChat(window)); }, 20000);
    return chatReady(panel) ? panel : nullptr;
}

// Another client process of the same machine stands in as a second container with its own
// stores and window.
struct OtherClient {
    // The token decides which user this client is, and the port and storage origin point it at a
    // service that is already running. The origin is captured by value, so the configuration
    // function does not depend on the constructor's arguments staying alive.
    OtherClient(int port, const QString &storageOrigin, const QSslConfiguration &tls, const char *token,
                std::shared_ptr<PreferencesStore> preferences = nullptr)
        : client(lasting(), port, QString::fromLatin1(token), QSize(1280, 800),
                 {.configure =
                      [storageOrigin](AppConfig config) {
                          config.mediaStorageOrigin = storageOrigin;
                          return config;
                      },
                  .overrides = trustOverrides(tls),
                  .preferences = std::move(preferences)})
    {
    }

    IslandHomePage *home()
    {
        // Whatever the user's default island, this client goes to the sample island.
        auto &router = client.container->read<std::shared_ptr<AppRouter>>(appRouterProvider)->router();
        // The start is first given time to land on some island page, so that the redirect below
        // comes after it. The comparison that follows is exact: a start on another island leads to
        // go(), a start on the sample island leaves the route alone.
        waitUntil([&] { return router.location().startsWith(QStringLiteral("/islands/")); }, 20000);
        if (router.location() != QStringLiteral("/islands/") + kIsland) {
            router.go(QStringLiteral("/islands/") + kIsland);
        }
        return vantrel::test::readyHomeIn(*client.window, kIsland, 20000);
    }

    TextChatPanel *openCafeChat()
    {
        IslandHomePage *page = home();
        if (!page) {
            return nullptr;
        }
        return openChatOn(page, client.window.get());
    }

    // Outlives the client: a request still in flight when it goes arms its timers here.
    static async::QtScheduler &lasting()
    {
        // Allocated once and deliberately not deleted. A plain static object would be destroyed at
        // exit, perhaps before a late timer is done with it. Clients created in the same process
        // share this one.
        static auto *scheduler = new async::QtScheduler();
        return *scheduler;
    }

    vantrel::test::AppClient client;
};

class TextChatAppTest : public vantrel::test::AppServiceTest {
protected:
    // gtest runs this once for this suite and again for the parameterized suite that inherits it.
    // The certificates come first because the service is started with their paths; if making them
    // fails, the assertion returns and no service is started.
    static void SetUpTestSuite()
    {
        const QString folder = tlsFolder().path();
        const QString failure = vantrel::test::generateTestCertificates(folder);
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
        vantrel::test::LocalService::Options options;
        options.extraArguments = {QStringLiteral("--media-storage-cert"), QDir(folder).filePath(QStringLiteral("server.pem")),
                                  QStringLiteral("--media-storage-key"), QDir(folder).filePath(QStringLiteral("server.key"))};
        startSuiteService(options);
    }

    void SetUp() override
    {
        AppServiceTest::SetUp();
        // The image step looks for the file dialog among the application's top-level widgets and
        // drives it as a QFileDialog. A native dialog could not be driven that way, so the
        // attribute has to be set before the dialog is opened.
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        storageOrigin = QString::fromStdString(service().control("GET", QStringLiteral("/__media/storage"))["origin"].get<std::string>());
        tls = trustOf(QDir(tlsFolder().path()).filePath(QStringLiteral("ca.pem")));
        const QString origin = storageOrigin;
        // The values in extras have to be in place before a test calls startAs. The origin is
        // copied into a local first, so the function holds its own string and no pointer to the
        // fixture.
        extras.configure = [origin](AppConfig config) {
            config.mediaStorageOrigin = origin;
            return config;
        };
        extras.overrides = trustOverrides(tls);
    }

    IslandSceneShell *sceneWithTheCafe()
    {
        IslandSceneShell *shell = nullptr;
        const bool shown = waitUntil(
            [&] {
                // The shell is looked up afresh in each poll. Besides being visible it must have
                // its game mounted, accept normal interaction and have the café in its view model;
                // without the building, the bounds asked for later would not resolve. A timeout
                // gives null even if a shell was found.
                shell = window->findChild<IslandSceneShell *>(QStringLiteral("island-scene-shell-") + kIsland);
                if (!shell || !shell->isVisible() || !shell->session().isGameMounted() || !shell->normalInteraction())
                    return false;
                const auto &model = shell->session().game()->viewModel();
                return model && std::any_of(model->buildings.begin(), model->buildings.end(),
                                            [](const auto &building) { return building.id == kCafe; });
            },
            20000);
        return shown ? shell : nullptr;
    }

    // Two clicks on the café open its chat (the scene's action of the building).
    TextChatPanel *openCafeChatFromTheScene()
    {
        IslandSceneShell *shell = sceneWithTheCafe();
        if (!shell) {
            return nullptr;
        }
        settle(500);
        // A click that brings up no card within three seconds is tried again, up to three times.
        // The bounds are computed in each attempt, so a scene that moved in between is clicked
        // where the building is now. Bounds that cannot be resolved end the search at once.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto game = shell->session().game();
            const SceneTargetBoundsResolver bounds(*game->viewModel(), *game->coordinateMapper());
            const auto box = bounds.resolve(SceneHitTarget{SceneObjectKind::building, kCafe});
            if (!box) {
                return nullptr;
            }
            // One click shows the building's card; its button opens the room.
            QTest::mouseClick(shell, Qt::LeftButton, {}, box->center().toPoint());
            SceneContextualActionCard *card = nullptr;
            if (!waitUntil([&] {
                    card = shell->findChild<SceneContextualActionCard *>(QStringLiteral("scene-contextual-action-card"));
                    return card && card->isVisible();
                }, 3000)) {
                settle(400);
                continue;
            }
            // This is a non-fatal check: a wrong subtitle is recorded as a failure, and the helper
            // still goes on to open the room.
            EXPECT_EQ(card->presentation().subtitle, QStringLiteral("建筑 · 文本聊天室"));
            settle(200);
            shot(QStringLiteral("text_chat_building_card.png"));
            QTest::mouseClick(card->findChild<QPushButton *>(QStringLiteral("scene-contextual-action-primary")), Qt::LeftButton);
            TextChatPanel *panel = nullptr;
            // Five seconds are allowed for a panel to appear, after which the two clicks are
            // repeated. Once one is there no more clicks are made; it has twenty seconds to become
            // ready, and null is returned if it does not.
            if (waitUntil([&] { return (panel = shownChat(window.get())) != nullptr; }, 5000)) {
                waitUntil([&] { return chatReady(panel); }, 20000);
                return chatReady(panel) ? panel : nullptr;
            }
            settle(400);
        }
        return nullptr;
    }

    // The chat is opened by openPanel through openChatOn, not by a click on a button or on the
    // building. Tests about the chat itself therefore do not depend on hitting the café in the
    // scene.
    TextChatPanel *openCafeChatFromTheRailOfTheHome()
    {
        IslandHomePage *page = readyHome(kIsland);
        if (!page) {
            return nullptr;
        }
        return openChatOn(page, window.get());
    }

    // A message of the third user, sent straight to the service.
    void otherMemberSays(const QString &text)
    {
        // The counter is raised before use, so the messages of one test carry the ids other-1,
        // other-2 and so on, and two sends are not taken for one message.
        const QByteArray body = QByteArray::fromStdString(
            nlohmann::json{{"clientMessageId", "other-" + std::to_string(++_others)}, {"kind", "TEXT"}, {"text", text.toStdString()}}
                .dump());
        const auto answer = service().send("POST", QStringLiteral("/islands/isl_tinglan_0001/buildings/bld_cafe/chat/messages"), body,
                                           {{"authorization", "Bearer vantrel-third-token"}, {"content-type", "application/json"}});
        // A failed assertion returns from this helper alone; the test that called it keeps running
        // and will then fail while waiting for the text.
        ASSERT_EQ(answer.status, 201) << answer.body.toStdString();
    }

    // Compares the full text with the messages the controller has loaded. It does not tell whether
    // the message is in view, and a message in a page not yet loaded counts as absent.
    static bool shows(TextChatPanel *panel, const QString &text)
    {
        const auto &messages = panel->controller()->state().messages;
        return std::any_of(messages.begin(), messages.end(), [&](const TextChatMessage &m) { return m.text == text; });
    }

    void chatShot(TextChatPanel *panel, const QString &name)
    {
        // Grabs the panel's whole window, whichever client it belongs to. The result of save is
        // not checked, so a picture that could not be written does not fail a test.
        panel->window()->grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + u'/' + name);
    }

    QString storageOrigin;
    QSslConfiguration tls;
    // Back at zero for each test, since gtest constructs a new fixture object every time.
    int _others = 0;
};

TEST_F(TextChatAppTest, TheCafesChatOpensFromTheScenePagesBackAndIsWrittenTo)
{
    startAs(vantrel::test::LocalService::sampleToken);
    TextChatPanel *panel = openCafeChatFromTheScene();
    ASSERT_NE(panel, nullptr) << "the café's chat opens from the scene";
    TextChatTimelineView *timeline = panel->timeline();
    // One page is 30 messages. The steps through the history below count on the same size.
    EXPECT_EQ(panel->controller()->state().messages.size(), 30);
    EXPECT_TRUE(waitUntil([&] { return timeline->distanceToEnd() < 1; }, 5000)) << "it opens at the newest message";
    chatShot(panel, "text_chat_opened.png");

    // A link message shows its URL in its box, drawn in the link colour.
    ChatLinkBox *link = nullptr;
    // Goes up in steps of 120 px, at most 40 of them, so up to 4,800 px. A box counts once its
    // visible height equals its full height, which rules out one that is cut off at the edge of
    // the view.
    for (int step = 0; step < 40 && !link; ++step) {
        for (ChatLinkBox *box : timeline->findChildren<ChatLinkBox *>()) {
            if (box->isVisible() && box->visibleRegion().boundingRect().height() == box->height())
                link = box;
        }
        if (!link) {
            timeline->verticalScrollBar()->setValue(timeline->verticalScrollBar()->value() - 120);
            settle(60);
        }
    }
    ASSERT_NE(link, nullptr) << "the newest page holds a link message";
    EXPECT_TRUE(link->url().startsWith(QStringLiteral("https://example.")));
    EXPECT_EQ(link->urlText()->text(), link->url());
    const QImage box = link->grab().toImage();
    int inked = 0;
    // Counts pixels with strong blue and weak red. A pixel of (30, 100, 200) counts; white fails
    // on its red and black on its blue. The leftmost 36 columns are left out, so nothing drawn
    // there adds to the count.
    for (int y = 0; y < box.height(); ++y) {
        for (int x = 36; x < box.width(); ++x) {
            const QColor c = box.pixelColor(x, y);
            inked += c.blue() > 140 && c.red() < 110 ? 1 : 0;
        }
    }
    EXPECT_GT(inked, 30) << "the URL's text is drawn in the box";
    chatShot(panel, "text_chat_link.png");
    timeline->verticalScrollBar()->setValue(timeline->verticalScrollBar()->maximum());
    settle(100);

    // Up through the history: each older page comes in above what the reader looks at.
    for (int page = 0; page < 3; ++page) {
        timeline->verticalScrollBar()->setValue(0);
        settle(100);
        // With no tile in view, value(0) gives null and the anchor stays empty, so nothing null is
        // dereferenced. The id is kept instead of the tile because the widgets may change when the
        // older page arrives.
        const QString anchor = timeline->visibleTiles().value(0) ? timeline->visibleTiles().value(0)->messageId() : QString();
        auto *more = timeline->findChild<QPushButton *>(QStringLiteral("text-chat-load-more"));
        ASSERT_TRUE(more && more->isVisible());
        const qsizetype before = panel->controller()->state().messages.size();
        QTest::mouseClick(more, Qt::LeftButton);
        // The count goes 30, 60, 90, 120 over the three rounds, so the sample chat needs at least
        // 120 messages for this to hold.
        ASSERT_TRUE(waitUntil([&] { return panel->controller()->state().messages.size() == before + 30; }, 10000));
        settle(50);
        const QList<ChatMessageTile *> tiles = timeline->visibleTiles();
        ASSERT_FALSE(tiles.isEmpty());
        // The button was pressed with the view at the very top, so the offset has to grow by the
        // height of what was put above. Thirty messages pass 1,000 px at 34 px each; an offset
        // still near 0 would mean the view had jumped to the oldest one.
        EXPECT_GT(timeline->offset(), 1000) << "the reader's place is kept, not thrown to the top";
        EXPECT_TRUE(std::any_of(tiles.begin(), tiles.end(), [&](ChatMessageTile *t) { return t->messageId() == anchor; }))
            << "the message read before is still in view";
    }
    chatShot(panel, "text_chat_history.png");

    // Text, sent with Ctrl+Enter from wherever the reader is: the reply scrolls into view.
    QPlainTextEdit *field = panel->composer()->field();
    field->setFocus();
    typeInto(field, QStringLiteral("今晚灯塔见"));
    submitWithShortcut(panel->composer());
    ASSERT_TRUE(waitUntil([&] { return shows(panel, QStringLiteral("今晚灯塔见")); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return field->toPlainText().isEmpty(); }));
    // The distance is a fraction of a pixel at rest, hence the comparison with 1. Waiting for the
    // animation to end keeps the picture and the next step from catching the view in motion.
    EXPECT_TRUE(waitUntil([&] { return timeline->distanceToEnd() < 1 && !timeline->isAnimating(); }, 5000));
    chatShot(panel, "text_chat_sent_text.png");

    // An image: picked in the file dialog, sent, shown from the object store.
    QByteArray png;
    {
        // Rows 0 to 199 keep the blue fill and rows 200 to 319 are painted sand. The enclosing
        // block ends the buffer's life before the bytes are written out.
        QImage image(480, 320, QImage::Format_RGB32);
        image.fill(QColor(0x5B, 0xA4, 0xD6));
        for (int y = 200; y < 320; ++y)
            for (int x = 0; x < 480; ++x)
                image.setPixelColor(x, y, QColor(0xF3, 0xDE, 0xA8));
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    QTemporaryDir files;
    const QString path = QDir(files.path()).filePath(QStringLiteral("海边.png"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(png);
    // Closed before the dialog is opened, so the complete picture is on disk when the client reads
    // the path.
    file.close();
    auto *pickImage = panel->findChild<QToolButton *>(QStringLiteral("text-chat-pick-image"));
    ASSERT_TRUE(pickImage && pickImage->isVisible());
    QTest::mouseClick(pickImage, Qt::LeftButton);
    QFileDialog *dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QFileDialog *>(top); d && d->isVisible())
                dialog = d;
        return dialog != nullptr;
    }));
    dialog->selectFile(path);
    // QFileDialog::accept is protected, so it is called by name through the meta-object system.
    QMetaObject::invokeMethod(dialog, "accept");
    // The picked file becomes pending media some time after the dialog closes. Sending before that
    // would submit the text alone, and the wait for an image message would run out.
    ASSERT_TRUE(waitUntil([&] { return panel->pendingMedia().has_value(); }, 10000));
    settle(200);
    chatShot(panel, "text_chat_pending_image.png");
    typeInto(field, QStringLiteral("傍晚的海"));
    QTest::mouseClick(panel->composer()->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto &messages = panel->controller()->state().messages;
            return !messages.isEmpty() && messages.last().kind == TextChatMessageKind::image;
        },
        30000));
    EXPECT_FALSE(panel->pendingMedia());
    ASSERT_TRUE(waitUntil(
        [&] {
            // Just the last tile in view is examined, so this also needs the timeline to have
            // followed the sent message to its end. The attachment must report an image as shown;
            // a placeholder or an error does not pass.
            const auto tiles = timeline->visibleTiles();
            return !tiles.isEmpty() && tiles.last()->findChild<ChatMediaAttachment *>() &&
                   tiles.last()->findChild<ChatMediaAttachment *>()->shown() == ChatMediaAttachment::Shown::image;
        },
        20000))
        << "the picture comes from the store over https";
    settle(400);
    chatShot(panel, "text_chat_sent_image.png");
}

TEST_F(TextChatAppTest, ANewMessageIsFollowedOnlyWithin80PixelsOfTheEnd)
{
    startAs(vantrel::test::LocalService::sampleToken);
    TextChatPanel *panel = openCafeChatFromTheRailOfTheHome();
    ASSERT_NE(panel, nullptr);
    TextChatTimelineView *timeline = panel->timeline();
    ASSERT_TRUE(waitUntil([&] { return timeline->distanceToEnd() < 1; }, 5000));
    // Has to stand before the first message of the other user, which is to arrive by a realtime
    // event and not by a reload from this test.
    ASSERT_TRUE(hearsTheIsland(*container));

    otherMemberSays(QStringLiteral("有人在吗"));
    ASSERT_TRUE(waitUntil([&] { return shows(panel, QStringLiteral("有人在吗")); }, 10000)) << "after the realtime event";
    EXPECT_TRUE(waitUntil([&] { return timeline->distanceToEnd() < 1 && !timeline->isAnimating(); }, 5000))
        << "at the end it follows";

    // 300 px is well outside the 80 px within which new messages are followed. The offset is read
    // after a short pause, so that it is the resting position that gets compared.
    timeline->jumpTo(timeline->maxOffset() - 300);
    settle(50);
    const double reading = timeline->offset();
    otherMemberSays(QStringLiteral("我在码头"));
    ASSERT_TRUE(waitUntil([&] { return shows(panel, QStringLiteral("我在码头")); }, 10000));
    // That nothing scrolls cannot be waited for, so a fixed pause gives an unwanted scroll time to
    // begin. The message is added below, which leaves the offset exactly the same while the
    // distance to the end grows.
    settle(400);
    EXPECT_EQ(timeline->offset(), reading) << "300 px above the end the view stays";
}

TEST_F(TextChatAppTest, AMessageOfOneClientAppearsInAnotherAfterTheRealtimeEvent)
{
    startAs(vantrel::test::LocalService::sampleToken);
    TextChatPanel *mine = openCafeChatFromTheRailOfTheHome();
    ASSERT_NE(mine, nullptr);
    OtherClient other(service().port(), storageOrigin, tls, kThirdToken);
    // The second client's user reads with large text: the composer leaves its shortcut hint out.
    VantrelTextScale::attach(other.client.window.get(), 1.6);
    TextChatPanel *theirs = other.openCafeChat();
    ASSERT_NE(theirs, nullptr) << "the second client's chat of the same building";
    // Gives false both for a hint that is hidden and for one that was not built, so either way of
    // leaving it out is accepted.
    const auto hintShown = [](TextChatPanel *panel) {
        auto *hint = panel->composer()->findChild<QLabel *>(QStringLiteral("text-chat-shortcut-hint"));
        return hint && hint->isVisible();
    };
    EXPECT_TRUE(waitUntil([&] { return hintShown(mine); }, 3000));
    EXPECT_FALSE(hintShown(theirs));
    // The Windows client writes the shortcut as its keyboard has it, without ⌘.
    EXPECT_EQ(mine->composer()->findChild<QLabel *>(QStringLiteral("text-chat-shortcut-hint"))->text(), "Ctrl + Enter 发送");
    EXPECT_EQ(mine->composer()->sendButton()->toolTip(), "发送（Ctrl + Enter）");
    ASSERT_TRUE(hearsTheIsland(*other.client.container));
    // Taken before the message is sent. The later comparison asks for a larger number, which shows
    // that the list was read from the service again after the send.
    const size_t reads = service().requests(QStringLiteral("GET"), QStringLiteral("/islands/isl_tinglan_0001/buildings/bld_cafe/chat/messages")).size();

    QPlainTextEdit *field = mine->composer()->field();
    field->setFocus();
    typeInto(field, QStringLiteral("画师你好"));
    submitWithShortcut(mine->composer());
    ASSERT_TRUE(waitUntil([&] { return shows(mine, QStringLiteral("画师你好")); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return shows(theirs, QStringLiteral("画师你好")); }, 10000))
        << "without a manual refresh";
    EXPECT_GT(service().requests(QStringLiteral("GET"), QStringLiteral("/islands/isl_tinglan_0001/buildings/bld_cafe/chat/messages")).size(),
              reads);
    theirs->window()->grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + QStringLiteral("/text_chat_second_client.png"));
}

TEST_F(TextChatAppTest, AnUnreadableUnsentTextDocumentIsRemovedAndDoesNotBlockARequiredUpdate)
{
    // The stored preference is itself a valid JSON string; its content is a document that breaks
    // off before its entries. The store can therefore be read while the parse of the unsent text
    // fails. It has to be seeded before the client starts, because the restore reads it.
    prefs->seed(QStringLiteral("vantrel.contentRooms.unsentText.v1"), nlohmann::ordered_json("{\"version\":1,\"entries\":"));
    startAs(vantrel::test::LocalService::sampleToken);
    TextChatPanel *panel = openCafeChatFromTheRailOfTheHome();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(waitUntil([&] {
        for (QWidget *bar : window->findChildren<QWidget *>(QStringLiteral("vantrelMessageBar")))
            if (bar->isVisible())
                return true;
        return false;
    }, 5000)) << "the restore says it could not read the text";
    // This must come before the typing below. New text is stored under the same key, so a later
    // look could find the new document and could not show that the broken one was removed.
    EXPECT_TRUE(waitUntil([&] { return !prefs->peek(QStringLiteral("vantrel.contentRooms.unsentText.v1")); }, 5000));
    typeInto(panel->composer()->field(), QStringLiteral("新的输入"));
    const auto coordinator = container->read(clientRuntimeShutdownCoordinatorProvider.handle());
    auto update = coordinator->shutdownForRequiredUpdate();
    // The shutdown has to finish within ten seconds and without failing. The document stored
    // afterwards must hold the text typed a moment ago, which shows that the checkpoint wrote it
    // and that the earlier unreadable document left nothing blocked.
    ASSERT_TRUE(waitUntil([&] { return update.isReady(); }, 10000));
    EXPECT_FALSE(update.hasFailed()) << "the unsent-text checkpoint succeeds";
    const auto stored = prefs->peek(QStringLiteral("vantrel.contentRooms.unsentText.v1"));
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->get<std::string>().find("新的输入"), std::string::npos);
}

// --- Unsent text and SIGKILL. The client is this executable again, running the child below.

TEST(TextChatKillChild, TypesIntoTheChatAndWaitsToBeKilled)
{
    // This is a plain TEST without the fixture, so the child starts no service of its own and
    // works against the port its parent passes in.
    const QByteArray raw = qgetenv(kKillChild);
    if (raw.isEmpty()) {
        GTEST_SKIP() << "started by TextChatAppTest.UnsentTextIsBackAfterTheClientIsKilled";
    }
    // The keys read here and below (port, storageOrigin, ca, preferences, text) are those the
    // parent test writes. A key renamed on one side has to be renamed on the other.
    const nlohmann::json settings = nlohmann::json::parse(raw.toStdString());
    const QString folder = QString::fromStdString(settings["preferences"].get<std::string>());
    auto preferences = std::make_shared<JsonFilePreferencesStore>(folder);
    OtherClient client(settings["port"].get<int>(), QString::fromStdString(settings["storageOrigin"].get<std::string>()),
                       trustOf(QString::fromStdString(settings["ca"].get<std::string>())),
                       vantrel::test::LocalService::sampleToken, preferences);
    TextChatPanel *panel = client.openCafeChat();
    ASSERT_NE(panel, nullptr);
    const QString text = QString::fromStdString(settings["text"].get<std::string>());
    panel->composer()->field()->setFocus();
    typeInto(panel->composer()->field(), text);
    // Stored once a fresh reader of the file sees it.
    ASSERT_TRUE(waitUntil(
        [&] {
            // A new store object is made in each poll, since the client's own store could answer
            // from memory with text that is not in the file yet. What a second reader sees is what
            // survives the kill.
            JsonFilePreferencesStore reader(folder);
            const auto stored = vantrel::test::awaitResult(reader.get(QStringLiteral("vantrel.contentRooms.unsentText.v1")));
            return stored && stored->is_string() && stored->get<std::string>().find(text.toStdString()) != std::string::npos;
        },
        15000));
    // The parent searches for exactly this text. Standard output is a pipe here and is buffered in
    // blocks, so without the flush the line could stay in this process and the parent would wait
    // in vain.
    std::fputs("VANTREL_CHILD_READY\n", stdout);
    std::fflush(stdout);
    // The condition does not come true, so the client stays up with its text unsent. The limit of
    // one minute keeps a child whose parent has gone from staying forever.
    waitUntil([] { return false; }, 60000); // killed before this ends
}

TEST_F(TextChatAppTest, UnsentTextIsBackAfterTheClientIsKilled)
{
    // Holds the preferences of both clients in turn: the child writes them and the client started
    // after the kill reads them. It is removed when the test ends.
    QTemporaryDir folder;
    const std::string text = "灯塔下集合，别忘了带伞";
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kKillChild),
                       QString::fromStdString(nlohmann::json{{"port", service().port()},
                                                             {"storageOrigin", storageOrigin.toStdString()},
                                                             {"ca", QDir(tlsFolder().path()).filePath(QStringLiteral("ca.pem")).toStdString()},
                                                             {"preferences", folder.path().toStdString()},
                                                             {"text", text}}
                                                  .dump()));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    // The filter selects the child test by its suite name, and the environment variable set above
    // keeps it from skipping itself. Both are needed.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=TextChatKillChild.*")});
    ASSERT_TRUE(child.waitForStarted(10000));
    QByteArray output;
    ASSERT_TRUE(waitUntil(
        [&] {
            output += child.readAllStandardOutput();
            // The wait also ends when the child stops early, so its failure is reported at once,
            // with its output, instead of after a minute.
            return output.contains("VANTREL_CHILD_READY") || child.state() == QProcess::NotRunning;
        },
        60000));
    ASSERT_TRUE(output.contains("VANTREL_CHILD_READY")) << output.toStdString() << child.readAllStandardError().toStdString();
    child.kill(); // SIGKILL: no checkpoint, no shutdown
    ASSERT_TRUE(child.waitForFinished(10000));
    // Confirms that the child died from the signal. Had it exited by itself, an orderly shutdown
    // might have saved the text and the test would prove nothing about a kill.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    // Set after the child has ended, so that the two processes do not use the file at the same
    // time, and before startAs, which needs it to restore the text.
    extras.preferences = std::make_shared<JsonFilePreferencesStore>(folder.path());
    startAs(vantrel::test::LocalService::sampleToken);
    TextChatPanel *panel = openCafeChatFromTheRailOfTheHome();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(waitUntil([&] { return panel->composer()->text() == QString::fromStdString(text); }, 5000))
        << panel->composer()->text().toStdString();
    chatShot(panel, "text_chat_unsent_text_restored.png");
}


// A text longer than any message is laid out cut, ending with an ellipsis, and still copied whole.
TEST(ChatTextBlockCut, ATextBeyondAnyMessageIsLaidOutCutAndCopiedWhole)
{
    const QString whole(1'000'000, u'a');
    ChatTextBlock block;
    block.resize(320, 10);
    block.setText(whole);
    const QFont font = block.font();
    // The expected height is that of the first 4,096 characters plus the ellipsis, 4,097 in place
    // of a million, at the same font and width. Changing the block's cut means changing this
    // number.
    EXPECT_EQ(block.heightForWidth(320), ChatTextBlock::heightFor(QString(4096, u'a') + QChar(0x2026), font, 320));
    block.setFocus();
    // Select all must return the million characters and not the shortened text on screen, so the
    // selection has to work on the whole text.
    QTest::keySequence(&block, QKeySequence::SelectAll);
    EXPECT_EQ(block.selectedText(), whole);
    QTest::keySequence(&block, QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), whole);
}

// What a broken or hostile service stores or answers is refused as an invalid answer, not kept
// and laid out: one message far over the 2,000 characters a message may hold (its layout alone
// took seconds on the UI thread), and a page holding more messages than the client asked for,
// up to one too large to be read at all.
struct HostileChat {
    // Used as the name of the test instance and in the screenshot's file name. gtest accepts
    // letters, digits and underscores there, and the names must differ from one another.
    const char *name;
    // Control calls of the local service: path and body, the room's ids added.
    std::vector<std::pair<const char *, nlohmann::json>> calls;
};

class TextChatHostileAppTest : public TextChatAppTest, public testing::WithParamInterface<HostileChat> {};

TEST_P(TextChatHostileAppTest, TheChatFailsAsInvalidData)
{
    // These calls run before the client starts, so its first load of the chat already meets the
    // prepared answer. They are made in the listed order, on a copy, because the parameter is
    // constant.
    for (const auto &[path, call] : GetParam().calls) {
        nlohmann::json body = call;
        body["islandId"] = kIsland.toStdString();
        body["buildingId"] = kCafe.toStdString();
        service().control("POST", QString::fromLatin1(path), body);
    }
    startAs(vantrel::test::LocalService::sampleToken);
    IslandHomePage *page = readyHome(kIsland);
    ASSERT_NE(page, nullptr);
    waitUntil([&] { return page->ready()->controller().state().workspaceRestoreAttempted; }, 5000);
    // openChatOn cannot be used here: it waits for the chat to become ready and would give null
    // after twenty seconds, while this test expects the error state. The same wait and check keep
    // a restored panel from being closed.
    if (page->ready()->selectedKind() != IslandHudPanelKind::textChat) {
        page->ready()->openPanel(IslandHudPanelKind::textChat, kCafe);
    }
    TextChatPanel *panel = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            panel = shownChat(window.get());
            return panel && panel->controller()->state().status == ContentRoomLoadStatus::error;
        },
        20000))
        << "the chat's status: " << (panel ? int(panel->controller()->state().status) : -1);
    const auto &failure = panel->controller()->state().failure;
    ASSERT_TRUE(failure);
    // The kind sets a refused answer apart from, say, a failed connection. No message may be left
    // either, even in the case of 31 messages, where it is their number and not one of their texts
    // that is refused.
    EXPECT_EQ(failure->kind(), ApiFailureKind::invalidResponse);
    EXPECT_TRUE(panel->controller()->state().messages.isEmpty());
    settle(300);
    chatShot(panel, QStringLiteral("text_chat_invalid_%1.png").arg(GetParam().name));
}

// The first case is 200 times the 2,000 character limit; the second is one message more than the
// 30 asked for. The third needs both calls: storing 20,000 messages alone would still leave pages
// of normal size.
INSTANTIATE_TEST_SUITE_P(
    Answers, TextChatHostileAppTest,
    testing::Values(HostileChat{"message_of_400000_characters",
                                {{"/__control/chat/post", {{"text", "a"}, {"repeat", 400000}}}}},
                    HostileChat{"page_of_31_for_30", {{"/__control/chat/page-size", {{"size", 31}}}}},
                    HostileChat{"page_of_20000_messages",
                                {{"/__control/chat/post", {{"text", "早"}, {"count", 20000}}},
                                 {"/__control/chat/page-size", {{"size", 20000}}}}}),
    [](const testing::TestParamInfo<HostileChat> &info) { return info.param.name; });

} // namespace
