#include "features/account_profile/presentation/avatar_crop_editor.h"

#include "design/controls/dialog_answer.h"
#include "design/theme/vantrel_theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QLineF>
#include <QNativeGestureEvent>
#include <QTouchEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kPadding = 24;
constexpr int kDialogMaxWidth = 520;
constexpr int kDialogScreenMargin = 24;
constexpr int kWideScreen = 600;
constexpr double kSheetHeightShare = 0.96;
constexpr int kSliderSteps = 30; // 1.0 to 4.0 in steps of 0.1
constexpr double kMaskOpacity = 0.48;
constexpr double kOutlineOpacity = 0.34;
constexpr QRgb kFallbackScrim = 0xFF000000;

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
    setAttribute(Qt::WA_AcceptTouchEvents);
    setCursor(Qt::OpenHandCursor);
    setFixedSize(_side, _side);
}

void AvatarCropViewport::setSide(int side)
{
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
    painter.fillRect(box, QColor::fromRgba(scheme.surfaceContainerHighest.value_or(scheme.surface)));

    const double s = _geometry.scale(_side);
    const QPointF center = _geometry.center();
    const QRectF target(_side / 2.0 - center.x() * s, _side / 2.0 - center.y() * s, _geometry.sourceWidth() * s,
                        _geometry.sourceHeight() * s);
    painter.drawImage(target, _preview);

    QPainterPath mask;
    mask.setFillRule(Qt::OddEvenFill);
    mask.addRect(box);
    const QRectF circle = box.adjusted(1, 1, -1, -1);
    mask.addEllipse(circle);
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
    _geometry.beginGesture();
    _dragFrom = event->position();
    setCursor(Qt::ClosedHandCursor);
    event->accept();
}

void AvatarCropViewport::mouseMoveEvent(QMouseEvent *event)
{
    if (!_dragFrom) {
        return;
    }
    const QPointF position = event->position();
    _geometry.updateGesture(position - *_dragFrom, 1.0, position, _side);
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
    if (vertical == 0) {
        event->ignore();
        return;
    }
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
        if (point.state() != QEventPoint::Released) {
            down.append(point.position());
        }
    }
    event->accept();
    if (event->type() == QEvent::TouchEnd || event->type() == QEvent::TouchCancel || down.isEmpty()) {
        _touchFocal.reset();
        return;
    }
    QPointF focal;
    for (const QPointF &p : down) {
        focal += p;
    }
    focal /= down.size();
    const double spread = down.size() >= 2 ? QLineF(down[0], down[1]).length() : 0;
    if (changedSet || !_touchFocal) {
        _geometry.beginGesture();
        _touchFocal = focal;
        _touchSpread = spread;
        return;
    }
    const double scale = _touchSpread > 0 && spread > 0 ? spread / _touchSpread : 1.0;
    _geometry.updateGesture(focal - *_touchFocal, scale, focal, _side);
    _touchFocal = focal;
    update();
    emit geometryChanged();
}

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
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(12);

    auto *titleRow = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("调整头像"), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    title->setFont(titleFont);
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("avatar-crop-close"));
    close->setText(QStringLiteral("✕"));
    close->setToolTip(QStringLiteral("取消调整"));
    close->setAccessibleName(QStringLiteral("取消调整"));
    close->setAutoRaise(true);
    titleRow->addWidget(title, 1);
    titleRow->addWidget(close);
    column->addLayout(titleRow);

    auto *hint = new QLabel(QStringLiteral("拖动图片调整位置，缩放到你喜欢的构图。"), this);
    hint->setWordWrap(true);
    QPalette hintPalette = hint->palette();
    hintPalette.setColor(QPalette::WindowText,
                         QColor::fromRgba(VantrelTheme::of(this)->colorScheme.onSurfaceVariant.value_or(0xFF5F6368)));
    hint->setPalette(hintPalette);
    column->addWidget(hint);

    _viewport = new AvatarCropViewport(_geometry, QImage::fromData(source.previewPng), this);
    _viewport->setSide(viewportSide);
    column->addWidget(_viewport, 0, Qt::AlignHCenter);

    auto *zoomRow = new QHBoxLayout;
    auto *zoomOut = new QLabel(QStringLiteral("－"), this);
    zoomOut->setAccessibleName(QStringLiteral("缩小"));
    auto *zoomIn = new QLabel(QStringLiteral("＋"), this);
    zoomIn->setAccessibleName(QStringLiteral("放大"));
    _slider = new QSlider(Qt::Horizontal, this);
    _slider->setObjectName(QStringLiteral("avatar-crop-zoom"));
    _slider->setRange(10, 10 + kSliderSteps);
    _slider->setSingleStep(1);
    _slider->setPageStep(1);
    auto *reset = new QToolButton(this);
    reset->setObjectName(QStringLiteral("avatar-crop-reset"));
    reset->setText(QStringLiteral("↺"));
    reset->setToolTip(QStringLiteral("重置构图"));
    reset->setAccessibleName(QStringLiteral("重置构图"));
    zoomRow->addWidget(zoomOut);
    zoomRow->addWidget(_slider, 1);
    zoomRow->addWidget(zoomIn);
    zoomRow->addWidget(reset);
    column->addLayout(zoomRow);

    _zoomLabel = new QLabel(this);
    _zoomLabel->setObjectName(QStringLiteral("avatar-crop-zoom-value"));
    _zoomLabel->setAlignment(Qt::AlignHCenter);
    column->addWidget(_zoomLabel);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("avatar-crop-cancel"));
    cancel->setFlat(true);
    auto *confirm = new QPushButton(QStringLiteral("✓ 使用此头像"), this);
    confirm->setObjectName(QStringLiteral("avatar-crop-confirm"));
    confirm->setDefault(true);
    actions->addWidget(cancel);
    actions->addWidget(confirm);
    column->addLayout(actions);

    connect(_viewport, &AvatarCropViewport::geometryChanged, this, &AvatarCropEditor::refresh);
    connect(_slider, &QSlider::valueChanged, this, [this](int value) {
        _geometry.setZoom(value / 10.0);
        refresh();
    });
    connect(reset, &QToolButton::clicked, this, [this] {
        _geometry.applySpec(_source.initialCrop);
        refresh();
    });
    connect(close, &QToolButton::clicked, this, [this] { emit finished(std::nullopt); });
    connect(cancel, &QPushButton::clicked, this, [this] { emit finished(std::nullopt); });
    connect(confirm, &QPushButton::clicked, this, [this] { emit finished(_geometry.cropSpec()); });
    refresh();
}

QString AvatarCropEditor::zoomText() const
{
    return zoomLabel(_geometry.zoom());
}

void AvatarCropEditor::refresh()
{
    const QSignalBlocker blocker(_slider);
    _slider->setValue(static_cast<int>(std::lround(_geometry.zoom() * 10)));
    _slider->setToolTip(zoomText());
    _slider->setAccessibleDescription(zoomText());
    _zoomLabel->setText(zoomText());
    _viewport->update();
}

AvatarCropDialog::AvatarCropDialog(const AvatarEditableSource &source, const AvatarCropSpec &initial, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("avatar-crop-dialog"));
    setModal(true);
    setWindowTitle(QStringLiteral("调整头像"));
    const QWidget *window = parent ? parent->window() : nullptr;
    const QScreen *screen = window && window->screen() ? window->screen() : QApplication::primaryScreen();
    const QSize screenSize = window ? window->size() : (screen ? screen->availableSize() : QSize(1280, 800));
    const bool wide = screenSize.width() >= kWideScreen;
    const int dialogWidth = wide ? std::min(kDialogMaxWidth, screenSize.width() - 2 * kDialogScreenMargin)
                                 : screenSize.width();
    const int side = AvatarCropEditor::viewportSideFor(screenSize, dialogWidth - 2 * kPadding);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    _editor = new AvatarCropEditor(source, initial, side);
    scroll->setWidget(_editor);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    if (wide) {
        resize(dialogWidth, std::min(_editor->sizeHint().height() + 4, screenSize.height() - 2 * kDialogScreenMargin));
    } else {
        // The bottom sheet: the full width, 96 % of the height, anchored to the bottom.
        setWindowFlag(Qt::FramelessWindowHint);
        const int height = static_cast<int>(screenSize.height() * kSheetHeightShare);
        resize(screenSize.width(), height);
        if (window) {
            move(window->mapToGlobal(QPoint(0, screenSize.height() - height)));
        }
    }
    connect(_editor, &AvatarCropEditor::finished, this, [this](std::optional<AvatarCropSpec> spec) {
        _chosen = spec;
        if (spec) {
            accept();
        } else {
            reject();
        }
    });
}

QCoro::Task<std::optional<AvatarCropSpec>> showAvatarCropEditor(QWidget *context, AvatarCropSpec initial,
                                                                AvatarEditableSource source,
                                                                std::function<void(AvatarCropDialog *)> opened)
{
    auto *dialog = new AvatarCropDialog(source, initial, context ? context->window() : nullptr);
    // Closed with its parent window: nothing was chosen.
    auto choosing = openForAnswer(dialog, [dialog](int) { return dialog->chosen(); }, std::optional<AvatarCropSpec>());
    if (opened) {
        opened(dialog);
    }
    auto chosen = co_await std::move(choosing);
    co_return chosen;
}
