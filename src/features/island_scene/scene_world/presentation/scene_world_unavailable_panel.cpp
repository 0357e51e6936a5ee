/*
 * Turns a failure code into a small column of text and buttons. Three static functions map the
 * code to hints and the install button; the constructor calls them once and lays out the result,
 * so a panel stays with the code it was made for. Retry goes to the owner's callback, while the
 * two links go through _open, which reports a failed opening in a message bar.
 */
#include "features/island_scene/scene_world/presentation/scene_world_unavailable_panel.h"

#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_scroll_area.h"
#include "design/shell/vantrel_message_bar.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"
#include "design/widgets/wrapping_row_layout.h"
#include "features/island_scene/scene_world/host/scene_world_surface_state.h"

#include <QDesktopServices>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace {

constexpr int kColumnWidth = 400;
constexpr QRgb kWhite = 0xFFFFFFFF;

VantrelText *centredText(const QString &text, const VantrelTextStyle &style, QWidget *parent)
{
    auto *label = new VantrelText(text, VantrelText::tinted(style, kWhite), parent);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

} // namespace

// An empty result means that no label is made. The three runtime codes count only on a native
// platform, so SCENE_NATIVE_RUNTIME_MISSING gives nothing with nativeScenePlatform false, while
// the storage hint applies either way.
QString SceneWorldUnavailablePanel::hintFor(const QString &code, bool nativeScenePlatform)
{
    if (nativeScenePlatform
        && (code == QLatin1String("SCENE_NATIVE_RUNTIME_MISSING") || code == QLatin1String("SCENE_NATIVE_BOOTSTRAP_UNAVAILABLE"))) {
        return QStringLiteral("请安装或更新 Qt WebEngine 渲染组件，然后重试。");
    }
    if (nativeScenePlatform && code == QLatin1String("SCENE_NATIVE_RUNTIME_INITIALIZATION_FAILED")) {
        return QStringLiteral("无法启动 Qt WebEngine 的渲染进程。请检查显卡（GPU）驱动，修复或更新渲染组件，并确认临时目录可写，然后重试。");
    }
    if (code == QLatin1String("SCENE_NATIVE_STORAGE_UNAVAILABLE")) {
        return QStringLiteral("场景临时目录不可用。请检查磁盘空间与目录写入权限，然后重试。");
    }
    return {};
}

// Shares no code with hintFor, so one panel shows at most one of the two texts.
QString SceneWorldUnavailablePanel::retainedHintFor(const QString &code)
{
    if (code == QLatin1String("SCENE_NATIVE_RESOURCES_UNRELEASED") || code == QLatin1String("SCENE_NATIVE_CLEANUP_UNCONFIRMED")) {
        return QStringLiteral("岛屿版本已保留；请重试恢复场景后继续操作。");
    }
    return {};
}

// Names the same three codes as the platform-bound hints of hintFor; a code added to one list
// needs a decision on the other, or a hint may ask for an install that the panel does not offer.
bool SceneWorldUnavailablePanel::offersInstall(const QString &code, bool nativeScenePlatform)
{
    return nativeScenePlatform
           && (code == QLatin1String("SCENE_NATIVE_RUNTIME_MISSING") || code == QLatin1String("SCENE_NATIVE_BOOTSTRAP_UNAVAILABLE")
               || code == QLatin1String("SCENE_NATIVE_RUNTIME_INITIALIZATION_FAILED"));
}

SceneWorldUnavailablePanel::SceneWorldUnavailablePanel(Options options, QWidget *parent)
    : QWidget(parent), _options(std::move(options))
{
    setObjectName(QStringLiteral("sceneWorldUnavailablePanel"));
    const auto theme = VantrelTheme::of(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new VantrelScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);

    auto *content = new QWidget;
    auto *centring = new QHBoxLayout(content);
    centring->setContentsMargins(24, 24, 24, 24);
    auto *columnWidget = new QWidget(content);
    columnWidget->setMaximumWidth(kColumnWidth);
    centring->addStretch(1);
    // The column takes nearly all the width until its maximum: of 300 pixels inside the margins it
    // gets 100 parts of 102, about 294, while of 1000 it stops at 400 and the two stretches share
    // the other 600.
    centring->addWidget(columnWidget, 100);
    centring->addStretch(1);
    auto *column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // Together with the stretch at the end this centres the column vertically; when the content is
    // taller than the panel, both shrink to nothing and it scrolls.
    column->addStretch(1);
    auto *heading = centredText(QString::fromUtf8(title), theme->textTheme.titleLarge, columnWidget);
    heading->setObjectName(QStringLiteral("sceneWorldUnavailableTitle"));
    column->addWidget(heading);
    const bool native = _options.nativeScenePlatform;
    if (const QString hint = hintFor(_options.code, native); !hint.isEmpty()) {
        auto *text = centredText(hint, theme->textTheme.bodyMedium, columnWidget);
        text->setObjectName(QStringLiteral("sceneWorldUnavailableHint"));
        column->addWidget(text);
    }

    auto *actionsWidget = new QWidget(columnWidget);
    auto *actions = new WrappingRowLayout(8);
    actions->setCentred(true);
    actionsWidget->setLayout(actions);
    auto *retry = new VantrelButton({.text = QString::fromUtf8(retryLabel), .kind = VantrelButton::Kind::primary,
                                     .key = QStringLiteral("sceneWorldRetry")},
                                    actionsWidget);
    actions->addWidget(retry);
    connect(retry, &QAbstractButton::clicked, this, [this] {
        // The callback is optional, and calling an empty std::function would throw.
        if (_options.onRetry) {
            _options.onRetry();
        }
    });
    if (native) {
        auto *web = new VantrelButton({.text = QString::fromUtf8(webAppLabel), .kind = VantrelButton::Kind::secondary,
                                       .key = QStringLiteral("sceneWorldOpenWebApp")},
                                      actionsWidget);
        actions->addWidget(web);
        connect(web, &QAbstractButton::clicked, this, [this] { _open(_options.webApp); });
    }
    if (offersInstall(_options.code, native)) {
        // Outlined as well: the text-only button's accent ink does not read on the placeholder colour.
        auto *install = new VantrelButton({.text = QString::fromUtf8(installLabel), .kind = VantrelButton::Kind::secondary,
                                           .key = QStringLiteral("sceneWorldInstallRuntime")},
                                          actionsWidget);
        actions->addWidget(install);
        connect(install, &QAbstractButton::clicked, this, [this] { _open(_options.runtimeDownload); });
    }
    // The whole column's width, so that its height follows the rows it wraps into.
    column->addWidget(actionsWidget);
    if (const QString retained = retainedHintFor(_options.code); !retained.isEmpty()) {
        column->addSpacing(12);
        auto *text = centredText(retained, theme->textTheme.bodyMedium, columnWidget);
        text->setObjectName(QStringLiteral("sceneWorldUnavailableRetained"));
        column->addWidget(text);
    }
    column->addStretch(1);
    scroll->setContent(content);
    scroll->setWidgetResizable(true);
}

// An address that is not valid, such as a default QUrl, is not handed to the opener and counts as
// a failure. Without an opener in the options, the desktop's own is used.
void SceneWorldUnavailablePanel::_open(const QUrl &address)
{
    const auto open = _options.open ? _options.open : [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    const bool opened = address.isValid() && open(address);
    // The panel may be hidden by the time the opener returns; the message is then left out.
    if (!opened && isVisible()) {
        VantrelMessageBar::show(this, QString::fromUtf8(openFailed));
    }
}

void SceneWorldUnavailablePanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The same colour as the surface's placeholder, so replacing one with the other keeps the
    // background; the white text is drawn on it.
    painter.fillRect(rect(), QColor::fromRgba(SceneWorldSurfaceState::placeholderColour));
}
