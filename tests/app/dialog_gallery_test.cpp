// Every dialog of the client opened over a window of 1280 × 800 and of 800 × 600: it covers the
// window, its title and actions stay inside it, and Escape closes it. Each is kept as a picture
// under the build directory (screens/dialogs from the run under Xvfb), and one contact sheet puts
// them side by side (docs/screens/dialogs.png is a copy of it).

#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_dialog.h"
#include "design/controls/vantrel_scroll_area.h"
#include "design/motion/reduced_motion_source.h"
#include "design/motion/vantrel_motion.h"
#include "design/theme/vantrel_theme.h"
#include "features/account_profile/data/avatar_image_processor.h"
#include "features/account_profile/presentation/account_profile_page.h"
#include "features/account_profile/presentation/avatar_crop_editor.h"
#include "features/content_rooms/media/content_media_draft.h"
#include "features/content_rooms/presentation/chat_image_viewer.h"
#include "features/content_rooms/presentation/link_composer_dialog.h"
#include "features/content_rooms/presentation/music_track_details_dialog.h"
#include "features/island_home/presentation/island_growth_signature_panel.h"
#include "features/island_home/presentation/island_status_panel.h"
#include "features/island_scene/presentation/interaction/scene_contextual_action_card.h"
#include "features/island_scene/presentation/interaction/voice_room_config_dialog.h"
#include "features/island_scene/presentation/interaction/voice_room_edit_dialog.h"
#include "features/voice_rooms/presentation/voice_room_password_dialog.h"
#include "features/islands/controllers/island_name_controller.h"
#include "features/ops/presentation/ops_agent/maintenance_dialog.h"
#include "features/ops/presentation/views/ops_controls.h"
#include "features/reports/controllers/report_feedback_controller.h"
#include "features/reports/presentation/report_dialogs.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QWheelEvent>

#include <functional>

namespace {

using vantrel::test::waitUntil;

// A stand-in for the island under a dialog: sky, sea and two islands, so the dimmed backdrop
// reads as the client's window.
class Backdrop final : public QWidget {
protected:
    // Shapes are placed as shares of the width and height, so the scene looks alike at both window
    // sizes. Draw order matters: each green ellipse lies within its sand one (0.23 to 0.47 of the
    // width inside 0.18 to 0.52), so the sand has to be painted first.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient sea(0, 0, 0, height());
        sea.setColorAt(0, QColor(0xBF, 0xE3, 0xF2));
        sea.setColorAt(1, QColor(0x5E, 0xA8, 0xC8));
        painter.fillRect(rect(), sea);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xE9, 0xD8, 0xA6));
        painter.drawEllipse(QRectF(width() * 0.18, height() * 0.52, width() * 0.34, height() * 0.2));
        painter.drawEllipse(QRectF(width() * 0.6, height() * 0.3, width() * 0.22, height() * 0.14));
        painter.setBrush(QColor(0x7F, 0xB0, 0x69));
        painter.drawEllipse(QRectF(width() * 0.23, height() * 0.53, width() * 0.24, height() * 0.13));
        painter.drawEllipse(QRectF(width() * 0.63, height() * 0.31, width() * 0.15, height() * 0.09));
    }
};

// The 1600 × 1000 size is relied on by the viewer test below, which works out the expected picture
// box from this 1.6 ratio.
QImage samplePicture()
{
    // A QImage made from a size starts with undefined pixels; the gradient fill over the full
    // rectangle is what gives them all a value.
    QImage picture(1600, 1000, QImage::Format_ARGB32);
    QPainter painter(&picture);
    QLinearGradient dusk(0, 0, 0, 1000);
    dusk.setColorAt(0, QColor(0xF6, 0xB1, 0x7A));
    dusk.setColorAt(1, QColor(0x3B, 0x5F, 0x8A));
    painter.fillRect(picture.rect(), dusk);
    painter.setBrush(QColor(0xFF, 0xE8, 0xB0));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(1100, 420), 120, 120);
    painter.setBrush(QColor(0x1E, 0x3A, 0x52));
    painter.drawRect(0, 700, 1600, 300);
    return picture;
}

// The check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
// If the file does not open, the test is marked failed and the processor is handed empty bytes.
AvatarEditableSource avatarSource()
{
    QFile file(vantrel::test::sourcePath(QStringLiteral("tests/features/account_profile/fixtures/avatar/upright.png")));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return AvatarImageProcessor().prepareEditable(file.readAll(), QStringLiteral("upright.png"));
}

// The open function must show its dialog under the given window and return without blocking, since
// the test goes on to look for a visible dialog by the key. It runs once per window size, so it
// has to work when called again.
struct Entry {
    const char *name; // of the pictures
    QString key;      // the dialog's object name
    std::function<void(QWidget *window)> open;
};

class DialogGalleryTest : public ::testing::Test {
protected:
    // Theme and motion source are set on the window before a dialog is opened with it as parent.
    // The motion source is fixed, so the pictures do not depend on the desktop's own setting.
    void SetUp() override
    {
        VantrelTheme::install(&window, std::make_shared<const VantrelTheme>(VantrelTheme::light()));
        VantrelMotion::attachSource(&window, std::make_shared<FixedReducedMotionSource>(true));
    }

    // The order here is the order of the cells in the contact sheet, and the gallery test checks
    // the number of entries, so adding or removing one means changing that number too.
    std::vector<Entry> entries()
    {
        // Both controllers are built without their collaborators, a null pointer and empty
        // dependencies. That is enough to open and close the dialogs; an entry should not go on to
        // submit anything through them.
        const auto reports = std::make_shared<ReportFeedbackController>(nullptr);
        const auto names = std::make_shared<IslandNameController>(IslandNameController::Dependencies{});
        holds.push_back(reports);
        holds.push_back(names);
        // Decoded once and captured by value, so both openings of the crop editor start from the
        // same source.
        const AvatarEditableSource avatar = avatarSource();
        return {
            {"voice_room_password", QStringLiteral("voiceRoomPasswordDialog"),
             [](QWidget *w) {
                 auto *dialog = new VoiceRoomPasswordDialog(QStringLiteral("夜谈"),
                                                            [](QString) -> QCoro::Task<bool> { co_return false; }, {}, w);
                 // The dialog comes from new and nothing here keeps its pointer, so closing it
                 // also frees it. The gallery test therefore follows it through a QPointer.
                 dialog->setAttribute(Qt::WA_DeleteOnClose);
                 dialog->open();
                 (void)dialog->submit(); // blank: the refusal shows under the field
             }},
            {"voice_room_edit", QStringLiteral("voiceRoomEditDialog"),
             [](QWidget *w) {
                 auto *dialog = new VoiceRoomEditDialog(QStringLiteral("月光小屋"), 12, w);
                 dialog->setAttribute(Qt::WA_DeleteOnClose);
                 dialog->open();
             }},
            {"voice_room_config", QStringLiteral("voiceRoomConfigDialog"),
             [](QWidget *w) {
                 auto *dialog = new VoiceRoomConfigDialog(true, w);
                 dialog->setAttribute(Qt::WA_DeleteOnClose);
                 dialog->open();
                 // Clicked after opening so that the fit checks and the picture cover the dialog
                 // with this option switched, not just its initial state. The button must exist
                 // under this object name, as the result of the lookup is used directly.
                 dialog->findChild<QAbstractButton *>(QStringLiteral("passwordRequired"))->click();
             }},
            {"link_composer", QStringLiteral("link-composer-dialog"), [](QWidget *w) { (void)showLinkComposerDialog(w); }},
            {"music_track_details", QStringLiteral("music-track-details"),
             [](QWidget *w) {
                 ContentMediaDraft draft;
                 draft.fileName = QStringLiteral("潮汐之歌.mp3");
                 // In milliseconds: 215000 is 3 minutes 35 seconds.
                 draft.durationMs = 215000;
                 auto *dialog = new MusicTrackDetailsDialog(draft, w);
                 dialog->setAttribute(Qt::WA_DeleteOnClose);
                 dialog->open();
             }},
            {"chat_image_viewer", QStringLiteral("chat-image-viewer"),
             [](QWidget *w) {
                 showChatImageViewer(w, {.fileName = QStringLiteral("dusk.png"),
                                         .url = QStringLiteral("https://media.vantrel.local/dusk.png"),
                                         .loadImage = [](QString, QString, QSize) -> QCoro::Task<QImage> {
                                             // The loader ignores its arguments and hands back the
                                             // painted sample, so the picture comes from memory
                                             // and the address is never loaded by it.
                                             co_return samplePicture();
                                         }});
             }},
            {"avatar_crop", QStringLiteral("avatar-crop-dialog"),
             [avatar](QWidget *w) { (void)showAvatarCropEditor(w, avatar.initialCrop, avatar); }},
            {"account_profile_revoke", QStringLiteral("account-profile-revoke-dialog"),
             [](QWidget *w) { (void)confirmRevokeAllSessions(w); }},
            {"report_feedback", QStringLiteral("reportFeedbackDialog"),
             [reports](QWidget *w) {
                 auto *dialog = new ReportFeedbackDialog(QStringLiteral("isl_tinglan_0001"), reports, w);
                 dialog->setAttribute(Qt::WA_DeleteOnClose);
                 dialog->open();
             }},
            {"report_target", QStringLiteral("reportTargetDialog"),
             [reports](QWidget *w) {
                 (void)showReportTargetDialog(w,
                                              {QStringLiteral("isl_tinglan_0001"), ReportTargetType::textChatMessage,
                                               QStringLiteral("msg_1"), QStringLiteral("这条消息")},
                                              reports);
             }},
            {"island_rename", QStringLiteral("rename-island-dialog"),
             [names](QWidget *w) {
                 IslandSummary island;
                 island.id = QStringLiteral("isl_tinglan_0001");
                 island.name = QStringLiteral("汀澜屿");
                 auto *dialog = new IslandRenameDialog(island, names, w);
                 dialog->setAttribute(Qt::WA_DeleteOnClose);
                 dialog->open();
             }},
            {"island_growth_signature", QStringLiteral("island-growth-signature-panel"),
             [](QWidget *w) {
                 IslandGrowthSignatureProjection signature;
                 // Designated initialisers have to follow the order in which the struct declares
                 // its fields.
                 signature.current = IslandGrowthMilestoneSignature{.milestoneStage = IslandGrowthStage::budding,
                                                                    .primaryKind = IslandGrowthSignatureKind::coCreation,
                                                                    .secondaryKind = IslandGrowthSignatureKind::resonance};
                 signature.formingMilestoneStage = IslandGrowthStage::thriving;
                 (void)showIslandGrowthSignaturePanel(w, signature);
             }},
            {"scene_interaction_info", QStringLiteral("scene-interaction-info"),
             [](QWidget *w) { (void)showSceneInteractionInfo(w, QStringLiteral("装饰"), QStringLiteral("潮汐灯塔")); }},
            {"ops_confirm", QStringLiteral("ops-confirm-dialog"),
             [](QWidget *w) {
                 (void)opsConfirm(w, {.title = QStringLiteral("撤销系统管理员"),
                                      .message = QStringLiteral("确认撤销 usr_demo_0002 的 AUDITOR 权限？\n\n操作原因：值班调整")});
             }},
            {"ops_maintenance", QStringLiteral("agent-maintenance-dialog"), [](QWidget *w) { (void)openMaintenanceDialog(w); }},
        };
    }

    // Parent of the dialogs, so one that is still open when a test stops early is deleted with it.
    Backdrop window;
    // Keeps the controllers alive until the fixture goes, beyond the list of entries whose
    // functions capture them. Members are destroyed in reverse order, so these references are
    // dropped before the window and its remaining dialogs.
    std::vector<std::shared_ptr<QObject>> holds;
};

// Waits for a visible dialog with this object name and returns null if none appears in time, which
// the caller must check. Hidden ones are skipped, because a closed dialog can remain a child of
// the window under the same name.
VantrelDialog *shownDialog(QWidget *window, const QString &key)
{
    VantrelDialog *found = nullptr;
    waitUntil([&] {
        for (VantrelDialog *dialog : window->findChildren<VantrelDialog *>(key)) {
            if (dialog->isVisible()) {
                found = dialog;
            }
        }
        return found != nullptr;
    });
    return found;
}

// The part's rectangle is moved into the dialog's coordinates and must lie wholly within. In a
// dialog 800 wide, a button 100 wide passes at x = 700 (pixels 700 to 799) and fails at 701.
bool inside(QWidget *dialog, QWidget *part)
{
    return dialog->rect().contains(QRect(part->mapTo(dialog, QPoint(0, 0)), part->size()));
}

// The pictures of one window size, laid out in rows of three pairs with their names.
QImage contactSheet(const std::vector<std::pair<QString, std::pair<QImage, QImage>>> &shots)
{
    // At a quarter scale the pictures are 320 × 200 and 200 × 150, so a cell is 320 + 8 + 200 =
    // 528 wide and 200 + 26 = 226 high. Fifteen shots give a sheet of 1648 × 1226.
    constexpr double kScale = 0.25;
    constexpr int kGap = 16;
    constexpr int kCaption = 26;
    constexpr int kColumns = 3;
    const QSize wide(int(1280 * kScale), int(800 * kScale));
    const QSize small(int(800 * kScale), int(600 * kScale));
    const int cellWidth = wide.width() + kGap / 2 + small.width();
    const int cellHeight = wide.height() + kCaption;
    // Rounds up so that a partly filled last row still gets space: 15 shots make 5 rows, 16 make
    // 6.
    const int rows = int((shots.size() + kColumns - 1) / kColumns);
    QImage sheet(kGap + kColumns * (cellWidth + kGap), kGap + rows * (cellHeight + kGap), QImage::Format_RGB32);
    sheet.fill(QColor(0xF4, 0xF8, 0xFC));
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QFont font = painter.font();
    // Sized in pixels so the caption fits its 22 pixel strip whatever the resolution of the
    // display.
    font.setPixelSize(14);
    painter.setFont(font);
    for (std::size_t i = 0; i < shots.size(); ++i) {
        // Cells fill from left to right, then downwards. Shot 4 is in column 1 of row 1, so x = 16
        // + 544 = 560 and y = 16 + 242 = 258.
        const int x = kGap + int(i % kColumns) * (cellWidth + kGap);
        const int y = kGap + int(i / kColumns) * (cellHeight + kGap);
        painter.drawImage(QRect(QPoint(x, y), wide), shots[i].second.first);
        painter.drawImage(QRect(QPoint(x + wide.width() + kGap / 2, y), small), shots[i].second.second);
        painter.setPen(QColor(0x24, 0x34, 0x47));
        painter.drawText(QRect(x, y + wide.height() + 4, cellWidth, kCaption - 4), Qt::AlignLeft | Qt::AlignVCenter,
                         shots[i].first);
    }
    return sheet;
}

// For each entry and size the order is: size and show the window, open the dialog, check it, take
// the picture, then press Escape. The picture has to come before Escape, and the dialog must be
// gone before the next opening.
TEST_F(DialogGalleryTest, EveryDialogFitsBothWindowsKeepsItsActionsInViewAndClosesOnEscape)
{
    // The run under Xvfb keeps the pictures; an offscreen run of its own folder never races it.
    const bool onDisplay = QGuiApplication::platformName() == u"xcb";
    const QString dir = vantrel::test::outputDir(onDisplay ? QStringLiteral("screens/dialogs")
                                                           : QStringLiteral("screens/dialogs_offscreen"));
    // The large size stays first: the contact sheet draws the first picture of a pair in the wide
    // slot and the second in the small one.
    const QSize sizes[] = {{1280, 800}, {800, 600}};
    std::vector<std::pair<QString, std::pair<QImage, QImage>>> shots;
    for (const Entry &entry : entries()) {
        QImage taken[2];
        QString title;
        for (int s = 0; s < 2; ++s) {
            SCOPED_TRACE(std::string(entry.name) + " at " + std::to_string(sizes[s].width()));
            window.resize(sizes[s]);
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            entry.open(&window);
            // Becomes null by itself when the dialog is deleted on closing, which the checks after
            // Escape depend on.
            QPointer<VantrelDialog> dialog = shownDialog(&window, entry.key);
            ASSERT_TRUE(dialog);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
            QTest::qWait(120); // pictures load and layouts settle
            // Compares position as well as size, so a dialog of the right size that is shifted
            // from its window fails too.
            EXPECT_EQ(dialog->geometry(), window.geometry()) << "covers its window";
            // May be null for a dialog without a scrolling body, hence the guard in the loop
            // below.
            const QWidget *scroll = dialog->bodyScroll();
            for (QAbstractButton *action : dialog->findChildren<QAbstractButton *>()) {
                // Actions are the two button classes of the design controls; other clickable parts
                // are not held to the rule. Buttons inside the scrolling body are left out as
                // well, since they may lie outside the view until scrolled to.
                const bool dialogAction = qobject_cast<VantrelButton *>(action) || qobject_cast<VantrelIconButton *>(action);
                if (dialogAction && action->isVisibleTo(dialog) && !(scroll && scroll->isAncestorOf(action))) {
                    EXPECT_TRUE(inside(dialog, action)) << action->objectName().toStdString() << " stays in the window";
                }
            }
            // A dialog with no title widget, or with a hidden one, skips this check.
            if (auto *heading = dialog->findChild<QWidget *>(QStringLiteral("dialog-title")); heading && heading->isVisibleTo(dialog)) {
                EXPECT_TRUE(inside(dialog, heading)) << "the title stays in the window";
            }
            title = dialog->windowTitle();
            taken[s] = dialog->grab().toImage();
            // The name joins entry and size, for example voice_room_edit_800x600.png.
            taken[s].save(dir + u'/' + QString::fromLatin1(entry.name) + u'_' + QString::number(sizes[s].width()) + u'x' +
                          QString::number(sizes[s].height()) + QStringLiteral(".png"));
            QTest::keyClick(dialog, Qt::Key_Escape);
            // Either outcome counts as closed: the dialog was deleted, or it is merely hidden.
            EXPECT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); })) << "Escape closes it";
            // A dialog that was hidden but not yet deleted is removed here, so it cannot be left
            // under the window for the next size or entry.
            if (dialog) {
                delete dialog.data();
            }
        }
        shots.emplace_back(title + QStringLiteral(" · ") + entry.key, std::pair{taken[0], taken[1]});
    }
    // Guards against an entry being dropped unnoticed; it has to equal the length of the list in
    // entries().
    EXPECT_EQ(shots.size(), 15u);
    EXPECT_TRUE(contactSheet(shots).save(dir + QStringLiteral("/contact_sheet.png")));
}

// The link dialog refuses what is not a safe https address under the field until the next edit,
// and closes with the address and a caption only when one was written.
TEST_F(DialogGalleryTest, TheLinkDialogSendsOnlySafeHttpsAddresses)
{
    window.resize(800, 600);
    window.show();
    struct Case {
        const char *typed;
        const char *caption;
        // Empty when the dialog must refuse the input. Otherwise the caption comes first, itself
        // empty when it was blank, then the address as sent: trimmed, with non-ASCII characters
        // percent-encoded as UTF-8, so the two characters in the fourth case become six encoded
        // bytes.
        std::optional<ComposedLink> sent;
    } cases[] = {
        {"http://vantrel.local/a", "", std::nullopt},
        {"https://user:pw@vantrel.local/a", "", std::nullopt},
        {"https://", "", std::nullopt},
        {"  https://vantrel.local/潮汐?x=1  ", "   ", ComposedLink{std::nullopt, QStringLiteral("https://vantrel.local/%E6%BD%AE%E6%B1%90?x=1")}},
        {"https://vantrel.local/a", "看看这个", ComposedLink{QStringLiteral("看看这个"), QStringLiteral("https://vantrel.local/a")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        // A fresh dialog per case, so no error or text carries over. It lives on the stack and is
        // destroyed before its parent window, so the window does not try to delete it.
        LinkComposerDialog dialog(&window);
        dialog.open();
        dialog.urlField()->setText(QString::fromUtf8(c.typed));
        dialog.captionField()->setText(QString::fromUtf8(c.caption));
        QTest::keyClick(dialog.urlField(), Qt::Key_Return);
        EXPECT_EQ(dialog.result(), c.sent);
        // Checked straight after the key press without waiting, so an accepted address has to
        // close the dialog while Return is being handled.
        EXPECT_EQ(dialog.isVisible(), !c.sent);
        if (!c.sent) {
            EXPECT_EQ(dialog.error(), QStringLiteral("请输入安全的 HTTPS 完整链接。"));
            // A real key press in the field serves as the edit; the refusal must go even though
            // the text is still not an acceptable address.
            QTest::keyClick(dialog.urlField(), Qt::Key_A);
            EXPECT_EQ(dialog.error(), QString()) << "the next edit takes the refusal away";
        }
    }
}

// The viewer keeps a press on the picture, closes on one beside it, and zooms with the wheel
// only between 0.75 and 5 times.
TEST_F(DialogGalleryTest, TheImageViewerClosesBesideThePictureAndBoundsItsZoom)
{
    // The numbers further down follow from this size: 640 and 400 are its centre, and 800 is the
    // height that the picture's share is taken from.
    window.resize(1280, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    showChatImageViewer(&window, {.fileName = QStringLiteral("dusk.png"),
                                  .loadImage = [](QString, QString, QSize) -> QCoro::Task<QImage> { co_return samplePicture(); }});
    // The viewer must already exist when the call above returns, as this lookup does not wait.
    // Only its picture may arrive later.
    QPointer<ChatImageViewer> viewer = window.findChild<ChatImageViewer *>();
    ASSERT_TRUE(viewer);
    ASSERT_TRUE(waitUntil([&] { return viewer->hasPicture(); }));
    QWidget *picture = viewer->findChild<QWidget *>(QStringLiteral("chat-image-viewer-picture"));
    const QRectF box = viewer->pictureBox();
    // 800 × 0.84 = 672 high, which at a ratio of 1.6 is about 1075 wide and so still fits in 1280.
    // The tolerance of 1 allows for rounding.
    EXPECT_NEAR(box.height(), 800 * 0.84, 1) << "1600 × 1000 fits the height share";
    EXPECT_NEAR(box.center().x(), 640, 1);
    // Sends one event per notch, 120 being the angle Qt reports for a standard wheel step;
    // positive zooms in. sendEvent delivers at once, so the zoom can be read right after the call.
    const auto wheel = [&](int notches) {
        for (int i = 0; i < std::abs(notches); ++i) {
            QWheelEvent event(QPointF(640, 400), picture->mapToGlobal(QPointF(640, 400)), QPoint(),
                              QPoint(0, notches > 0 ? 120 : -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(picture, &event);
        }
    };
    wheel(-5);
    EXPECT_DOUBLE_EQ(viewer->zoom(), 0.75);
    // More than enough to hit the upper bound: at 1.15 per notch, 14 notches lead from 0.75 past
    // 5, and 30 would reach about 50 if nothing stopped them.
    wheel(30);
    EXPECT_DOUBLE_EQ(viewer->zoom(), 5.0);
    // Far more notches than the way down needs. The two back up must then count from 0.75 itself,
    // giving about 0.992, which shows that notches beyond the bound are not saved up.
    wheel(-40);
    wheel(2);
    EXPECT_NEAR(viewer->zoom(), 0.75 * 1.15 * 1.15, 1e-9);
    // The box is in the viewer's coordinates, while the click needs those of the picture widget,
    // hence the mapping.
    QTest::mouseClick(picture, Qt::LeftButton, {}, picture->mapFrom(viewer, viewer->pictureBox().center().toPoint()));
    EXPECT_TRUE(viewer->isVisible()) << "the picture absorbs the press";
    // The same widget receives this press, so the viewer has to tell by position. The unzoomed
    // picture, about 1075 wide around x = 640, begins near x = 102, which leaves x = 8 beside it;
    // the zoom was brought back to just under 1 beforehand.
    QTest::mouseClick(picture, Qt::LeftButton, {}, QPoint(8, 400));
    EXPECT_TRUE(waitUntil([&] { return !viewer || !viewer->isVisible(); })) << "beside it the viewer closes";
}

} // namespace
