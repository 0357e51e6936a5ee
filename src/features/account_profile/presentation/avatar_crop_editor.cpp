/*
 * Lets the user frame a picture inside a circle by dragging, pinching, turning the wheel or moving
 * a slider, and returns the chosen crop. Viewport and editor work on one shared geometry: input in
 * the viewport changes it and emits geometryChanged, and the editor's refresh then brings slider,
 * label and picture into line. The slider and the reset button change the geometry from the
 * editor's side and call refresh themselves. The dialog sizes the editor to its window and takes
 * the crop out of the geometry only on confirmation, which showAvatarCropEditor awaits.
 */
#include "features/account_profile/presentation/avatar_crop_editor.h"

#include "design/controls/dialog_answer.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_slider.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_icon_label.h"
#include "design/widgets/vantrel_text.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QLineF>
#include <QNativeGestureEvent>
#include <QTouchEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

namespace T = VantrelControlTokens;

constexpr int kPadding = 24;
constexpr int kDialogMaxWidth = 520;
constexpr int kDialogScreenMargin = 24;
constexpr int kWideScreen = 600;
constexpr double kSheetHeightShare = 0.96;
constexpr int kSliderSteps = 30; // 1.0 to 4.0 in steps of 0.1
constexpr double kMaskOpacity = 0.48;
constexpr double kOutlineOpacity = 0.34;
constexpr QRgb kFallbackScrim = 0xFF000000;

// The opacity replaces the colour's own alpha and is not multiplied with it.
QColor withOpacity(QRgb color, double opacity)
{
    QColor c = QColor::fromRgba(color);
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

QString zoomLabel(double zoom)
{
    return QString::number(zoom, 'f', 1) + QStringLiteral("×");
}

} // namespace

AvatarCropViewport::AvatarCropViewport(AvatarCropGeometry &geometry, QImage preview, QWidget *parent)
    : QWidget(parent), _geometry(geometry), _preview(std::move(preview))
{
    setObjectName(QStringLiteral("avatar-crop-viewport"));
    setAccessibleName(QStringLiteral("头像圆形裁剪预览"));
    setAccessibleDescription(QStringLiteral("拖动图片调整位置，双指或滚轮缩放"));
    // Without this attribute Qt delivers no touch events here, and event() could not tell one
    // finger from two.
    setAttribute(Qt::WA_AcceptTouchEvents);
    setCursor(Qt::OpenHandCursor);
    setFixedSize(_side, _side);
}

void AvatarCropViewport::setSide(int side)
{
    // Never below one pixel, because the side is what painting and gestures pass to the geometry
    // as the viewport's extent.
    _side = std::max(1, side);
    setFixedSize(_side, _side);
    update();
}

void AvatarCropViewport::paintEvent(QPaintEvent *)
{
    const auto theme = VantrelTheme::of(this);
    const VantrelColorScheme &scheme = theme->colorScheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, _side, _side);
    painter.setClipRect(box);
    // Shows through wherever the picture has transparent pixels, or when no preview could be
    // decoded.
    painter.fillRect(box, QColor::fromRgba(scheme.surfaceContainerHighest.value_or(scheme.surface)));

    const double s = _geometry.scale(_side);
    const QPointF center = _geometry.center();
    // Places the picture so that the geometry's centre, given in source pixels, falls on the
    // middle of the viewport. With side 360, scale 0.72, source width 1000 and centre x 500, the
    // left edge is 180 - 360 = -180 and the width 720, so 180 pixels are cut off on either side.
    // The size comes from the source and not from the preview, so a smaller preview is stretched
    // to the same frame.
    const QRectF target(_side / 2.0 - center.x() * s, _side / 2.0 - center.y() * s, _geometry.sourceWidth() * s,
                        _geometry.sourceHeight() * s);
    painter.drawImage(target, _preview);

    QPainterPath mask;
    // With the odd-even rule the ellipse is a hole in the square, so the scrim darkens only what
    // lies outside the circle.
    mask.setFillRule(Qt::OddEvenFill);
    mask.addRect(box);
    // Inset by one pixel so that the antialiased outline, which straddles the ellipse's edge, is
    // not clipped.
    const QRectF circle = box.adjusted(1, 1, -1, -1);
    mask.addEllipse(circle);
    // A scrim of 0 counts as unset and gives way to opaque black, before the mask opacity is
    // applied.
    painter.fillPath(mask, withOpacity(scheme.scrim ? scheme.scrim : kFallbackScrim, kMaskOpacity));
    painter.setPen(QPen(withOpacity(scheme.onSurface, kOutlineOpacity), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle);
}

void AvatarCropViewport::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // Has to come before the first move: the factor 1.0 passed there is relative to the zoom at
    // the start of the gesture.
    _geometry.beginGesture();
    _dragFrom = event->position();
    setCursor(Qt::ClosedHandCursor);
    event->accept();
}

void AvatarCropViewport::mouseMoveEvent(QMouseEvent *event)
{
    // Moves also arrive while another button is held; without a left press there is no start point
    // and they are dropped.
    if (!_dragFrom) {
        return;
    }
    const QPointF position = event->position();
    _geometry.updateGesture(position - *_dragFrom, 1.0, position, _side);
    // The offset is counted from the previous event, not from the press: x at 100, 110, 125 pans
    // by 10 and then 15.
    _dragFrom = position;
    update();
    emit geometryChanged();
}

void AvatarCropViewport::mouseReleaseEvent(QMouseEvent *)
{
    _dragFrom.reset();
    setCursor(Qt::OpenHandCursor);
}

void AvatarCropViewport::wheelEvent(QWheelEvent *event)
{
    // Qt counts a wheel turned away from the user (scrolling up) as positive.
    const int vertical = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->pixelDelta().y();
    // A purely horizontal turn is ignored so that it can travel on to the parent widget.
    if (vertical == 0) {
        event->ignore();
        return;
    }
    // Only the direction is passed on, so deltas of 120 and 240 both count as one step of -1.0.
    _geometry.wheel(vertical > 0 ? -1.0 : 1.0, event->position(), _side);
    event->accept();
    update();
    emit geometryChanged();
}

bool AvatarCropViewport::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        // Returning true for the accepted touch also keeps Qt from synthesizing mouse events from
        // it, which would pan the picture a second time.
        touch(static_cast<QTouchEvent *>(event));
        return true;
    default:
        break;
    }
    if (event->type() == QEvent::NativeGesture) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
            _geometry.beginGesture();
            _pinchScale = 1;
            break;
        case Qt::ZoomNativeGesture:
            // Each native event carries only its own increment, while updateGesture expects the
            // factor since the gesture began. Two events of 0.1 give 1.1 * 1.1 = 1.21.
            _pinchScale *= 1 + gesture->value();
            _geometry.updateGesture({}, _pinchScale, gesture->position(), _side);
            update();
            emit geometryChanged();
            break;
        default:
            break;
        }
        return true;
    }
    return QWidget::event(event);
}

// Fingers pan with their centroid and pinch by the spread of the first two. A finger that lands
// or lifts starts a new gesture from the present zoom, so the picture never jumps.
void AvatarCropViewport::touch(QTouchEvent *event)
{
    const QList<QEventPoint> &points = event->points();
    QList<QPointF> down;
    bool changedSet = event->type() == QEvent::TouchBegin;
    for (const QEventPoint &point : points) {
        if (point.state() == QEventPoint::Pressed || point.state() == QEventPoint::Released) {
            changedSet = true;
        }
        // A lifting finger is still listed in this event but must not count towards the centroid.
        if (point.state() != QEventPoint::Released) {
            down.append(point.position());
        }
    }
    event->accept();
    if (event->type() == QEvent::TouchEnd || event->type() == QEvent::TouchCancel || down.isEmpty()) {
        // With the focal point cleared, the next contact starts a fresh gesture.
        _touchFocal.reset();
        return;
    }
    QPointF focal;
    for (const QPointF &p : down) {
        focal += p;
    }
    focal /= down.size();
    const double spread = down.size() >= 2 ? QLineF(down[0], down[1]).length() : 0;
    // This event only records the new baseline and moves nothing. If a finger rests at x 100 and a
    // second lands at 200, the centroid goes from 100 to 150; treated as a pan, that would shift
    // the picture by 50.
    if (changedSet || !_touchFocal) {
        _geometry.beginGesture();
        _touchFocal = focal;
        _touchSpread = spread;
        return;
    }
    // A spread growing from 100 to 150 gives 1.5. One finger, or two on the same spot, gives 1.0,
    // which also avoids dividing by zero.
    const double scale = _touchSpread > 0 && spread > 0 ? spread / _touchSpread : 1.0;
    _geometry.updateGesture(focal - *_touchFocal, scale, focal, _side);
    // The focal point moves on with each event, but _touchSpread stays as it was at the start,
    // because pan is per event and scale is for the whole gesture.
    _touchFocal = focal;
    update();
    emit geometryChanged();
}

// The smallest of three limits wins. A 1280 by 800 window with 472 available gives min(360, 472,
// 360) = 360; one of 390 by 640 with 342 available gives min(280, 342, 340) = 280. The floor of
// 180 applies to the height limit alone, so a narrow width can still go below it.
int AvatarCropEditor::viewportSideFor(QSize screen, int availableWidth)
{
    const int byHeight = std::clamp(screen.height() - 360, 180, 360);
    const int byWidth = screen.width() >= kWideScreen ? 360 : 340;
    return std::max(1, std::min({byHeight, availableWidth, byWidth}));
}

AvatarCropEditor::AvatarCropEditor(const AvatarEditableSource &source, const AvatarCropSpec &initial, int viewportSide,
                                   QWidget *parent)
    : QWidget(parent), _source(source), _geometry(source.width, source.height, initial)
{
    setObjectName(QStringLiteral("avatar-crop-editor"));
    const auto theme = VantrelTheme::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    const QRgb variant = theme->colorScheme.onSurfaceVariant.value_or(T::mutedInk);
    column->addWidget(new VantrelText(QStringLiteral("拖动图片调整位置，缩放到你喜欢的构图。"),
                                      VantrelText::tinted(theme->textTheme.bodyMedium, variant), this));

    // Bytes that cannot be decoded give a null image, which draws nothing; the viewport then shows
    // its background and mask.
    _viewport = new AvatarCropViewport(_geometry, QImage::fromData(source.previewPng), this);
    _viewport->setSide(viewportSide);
    column->addWidget(_viewport, 0, Qt::AlignHCenter);

    auto *zoomRow = new QHBoxLayout;
    zoomRow->setSpacing(8);
    auto *zoomOut = new VantrelIconLabel(VantrelIcon::zoomOut, T::mutedInk, 22, this);
    zoomOut->setAccessibleName(QStringLiteral("缩小"));
    auto *zoomIn = new VantrelIconLabel(VantrelIcon::zoomIn, T::mutedInk, 22, this);
    zoomIn->setAccessibleName(QStringLiteral("放大"));
    _slider = new VantrelSlider({.key = QStringLiteral("avatar-crop-zoom"),
                                 .minimum = AvatarCropGeometry::minZoom,
                                 .maximum = AvatarCropGeometry::maxZoom,
                                 .divisions = kSliderSteps,
                                 .accessibleName = QStringLiteral("缩放")},
                                this);
    auto *reset = new VantrelIconButton({.icon = VantrelIcon::restart, .label = QStringLiteral("重置构图"),
                                         .key = QStringLiteral("avatar-crop-reset"), .size = {40, 40}},
                                        this);
    zoomRow->addWidget(zoomOut);
    zoomRow->addWidget(_slider, 1);
    zoomRow->addWidget(zoomIn);
    zoomRow->addWidget(reset);
    column->addLayout(zoomRow);

    _zoomLabel = new VantrelText(QString(), VantrelText::tinted(theme->textTheme.titleSmall, T::ink), this, 1);
    _zoomLabel->setObjectName(QStringLiteral("avatar-crop-zoom-value"));
    _zoomLabel->setAlignment(Qt::AlignHCenter);
    column->addWidget(_zoomLabel);

    connect(_viewport, &AvatarCropViewport::geometryChanged, this, &AvatarCropEditor::refresh);
    connect(_slider, &VantrelSlider::valueChanged, this, [this](double value) {
        // Snaps the slider's floating-point value to a tenth, so 1.8999 becomes 19 / 10 = 1.9.
        // Zoom from gestures does not pass through here.
        _geometry.setZoom(std::round(value * 10) / 10.0);
        refresh();
    });
    connect(reset, &QAbstractButton::clicked, this, [this] {
        // Returns to the source's own initial crop, which can differ from the crop this editor was
        // opened with.
        _geometry.applySpec(_source.initialCrop);
        refresh();
    });
    refresh();
}

QString AvatarCropEditor::zoomText() const
{
    return zoomLabel(_geometry.zoom());
}

// Every path that changes the geometry has to end here, or the slider and the label keep the old
// zoom. The extra viewport update costs little, as Qt merges pending updates into one paint.
void AvatarCropEditor::refresh()
{
    _slider->setValue(_geometry.zoom());
    _slider->setToolTip(zoomText());
    _slider->setAccessibleDescription(zoomText());
    _zoomLabel->setText(zoomText());
    _viewport->update();
}

namespace {

// kWideScreen is also the limit used in the dialog's constructor and in viewportSideFor, so the
// sheet and the sizes computed there switch at the same width.
VantrelDialog::Options cropDialogOptions()
{
    return {.title = QStringLiteral("调整头像"),
            .key = QStringLiteral("avatar-crop-dialog"),
            .width = kDialogMaxWidth - 2 * kPadding,
            .scrolls = true,
            .sheetBelowWidth = kWideScreen,
            .sheetHeight = kSheetHeightShare};
}

} // namespace

AvatarCropDialog::AvatarCropDialog(const AvatarEditableSource &source, const AvatarCropSpec &initial, QWidget *parent)
    : VantrelDialog(cropDialogOptions(), parent)
{
    setModal(true);
    const QWidget *window = parent ? parent->window() : nullptr;
    const QScreen *screen = window && window->screen() ? window->screen() : QApplication::primaryScreen();
    // The parent's window decides the size, not the screen it is on. Without a parent the screen's
    // free area is used, and without a screen a fixed size.
    const QSize screenSize = window ? window->size() : (screen ? screen->availableSize() : QSize(1280, 800));
    const bool wide = screenSize.width() >= kWideScreen;
    const int dialogWidth = wide ? std::min(kDialogMaxWidth, screenSize.width() - 2 * kDialogScreenMargin)
                                 : screenSize.width();
    // What is left between the paddings: 520 - 48 = 472 in a wide window, 390 - 48 = 342 in one
    // 390 wide.
    const int side = AvatarCropEditor::viewportSideFor(screenSize, dialogWidth - 2 * kPadding);
    _editor = new AvatarCropEditor(source, initial, side, card());
    bodyLayout()->addWidget(_editor);

    auto *close = addIconAction({.icon = VantrelIcon::close, .label = QStringLiteral("取消调整"),
                                 .key = QStringLiteral("avatar-crop-close")});
    auto *cancel = addAction({.text = QStringLiteral("取消"), .kind = VantrelButton::Kind::quiet,
                              .key = QStringLiteral("avatar-crop-cancel")});
    auto *confirm = addAction({.text = QStringLiteral("使用此头像"), .kind = VantrelButton::Kind::primary,
                               .icon = VantrelIcon::check, .key = QStringLiteral("avatar-crop-confirm")});
    connect(close, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(confirm, &QAbstractButton::clicked, this, [this] {
        // Stored before accept(), because finishing the dialog is what makes the waiting coroutine
        // read chosen(). The close and cancel buttons reject without writing it.
        _chosen = _editor->geometry().cropSpec();
        accept();
    });
    confirm->setFocus();
}

// The crop and the source are taken by value so that they live in the coroutine's frame; context
// is used only before the first suspension.
QCoro::Task<std::optional<AvatarCropSpec>> showAvatarCropEditor(QWidget *context, AvatarCropSpec initial,
                                                                AvatarEditableSource source,
                                                                std::function<void(AvatarCropDialog *)> opened)
{
    auto *dialog = new AvatarCropDialog(source, initial, context ? context->window() : nullptr);
    // Closed with its parent window: nothing was chosen.
    auto choosing = openForAnswer(dialog, [dialog](int) { return dialog->chosen(); }, std::optional<AvatarCropSpec>());
    // Called once the answer is already being waited for and before this coroutine suspends, so
    // the callback can operate the dialog directly.
    if (opened) {
        opened(dialog);
    }
    auto chosen = co_await std::move(choosing);
    co_return chosen;
}
