#include "features/content_rooms/presentation/chat_image_viewer.h"

#include "base/async/outcome.h"
#include "design/shell/vantrel_message_bar.h"
#include "features/content_rooms/data/content_room_file_saver.h"
#include "features/content_rooms/presentation/chat_icons.h"
#include "features/content_rooms/presentation/chat_message_parts.h"
#include "features/content_rooms/presentation/content_room_file_dialogs.h"

#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QWheelEvent>

namespace {

constexpr int kButton = 44;
constexpr double kMinZoom = 0.75;
constexpr double kMaxZoom = 5.0;

QToolButton *roundButton(ChatIcon icon, const QString &tooltip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(chatIcon(icon, Qt::white, 22));
    button->setIconSize(QSize(22, 22));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setFixedSize(kButton, kButton);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { background: rgba(20, 30, 40, 200); border: none; border-radius: 22px; }"
                                         "QToolButton:hover { background: rgba(40, 60, 80, 220); }"
                                         "QToolButton:disabled { background: rgba(20, 30, 40, 120); }"));
    return button;
}

} // namespace

ChatImageViewer::ChatImageViewer(Inputs inputs, QWidget *parent)
    : QDialog(parent, Qt::FramelessWindowHint), _inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("chat-image-viewer"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("聊天图片大图"));
    _close = roundButton(ChatIcon::close, QStringLiteral("关闭"), this);
    _close->setObjectName(QStringLiteral("chat-image-viewer-close"));
    _save = roundButton(ChatIcon::download, QStringLiteral("保存图片"), this);
    _save->setObjectName(QStringLiteral("chat-image-viewer-save"));
    _saving = new ChatSpinner(20, this);
    _saving->hide();
    connect(_close, &QToolButton::clicked, this, &QDialog::reject);
    connect(_save, &QToolButton::clicked, this, [this] { (void)save(); });
    if (!_inputs.chooseSavePath) {
        QPointer<ChatImageViewer> self(this);
        _inputs.chooseSavePath = [self](QString name) -> QCoro::Task<std::optional<QString>> {
            if (!self) {
                co_return std::nullopt;
            }
            co_return co_await chooseImageSavePath(self, std::move(name));
        };
    }
    (void)load();
}

ChatImageViewer::~ChatImageViewer()
{
    if (_token) {
        _token->cancel(QStringLiteral("image-viewer-closed"));
    }
}

void ChatImageViewer::done(int result)
{
    if (_token) {
        _token->cancel(QStringLiteral("image-viewer-closed")); // the save removes its partial file
    }
    QDialog::done(result);
}

QCoro::Task<void> ChatImageViewer::load()
{
    QPointer<ChatImageViewer> self(this);
    if (!_inputs.loadImage) {
        _failed = true;
        co_return;
    }
    const auto loadImage = _inputs.loadImage;
    const QString key = QStringLiteral("viewer:") + _inputs.fileName;
    const QString url = _inputs.url;
    const QImage picture = co_await loadImage(key, url, QSize(2560, 2560));
    if (!self) {
        co_return;
    }
    _picture = picture;
    _failed = picture.isNull();
    update();
}

QCoro::Task<void> ChatImageViewer::save()
{
    if (_token || !_inputs.saver) {
        co_return;
    }
    QPointer<ChatImageViewer> self(this);
    const auto token = ContentRoomDownloadToken::create();
    _token = token;
    _save->setEnabled(false);
    _saving->show();
    const auto saver = _inputs.saver;
    const auto saved = co_await async::attempt(
        saver->saveHttpsFile(token, _inputs.fileName, _inputs.url, _inputs.chooseSavePath));
    if (!self) {
        co_return; // closed meanwhile: nothing to tell
    }
    if (saved.succeeded() && saved.value()) {
        VantrelMessageBar::show(parentWidget() ? parentWidget() : this, QStringLiteral("图片已保存。"));
    } else if (saved.failed()) {
        VantrelMessageBar::show(parentWidget() ? parentWidget() : this, QStringLiteral("图片暂时无法保存，请重新打开后重试。"));
    }
    if (_token == token) {
        _token.reset();
    }
    _save->setEnabled(true);
    _saving->hide();
}

QRectF ChatImageViewer::pictureBox() const
{
    const QSizeF area(width() * 0.9, height() * 0.84);
    if (_picture.isNull()) {
        return QRectF(QPointF((width() - 240) / 2.0, (height() - 160) / 2.0), QSizeF(240, 160));
    }
    const QSizeF fitted = QSizeF(_picture.size()).scaled(area, Qt::KeepAspectRatio) * _zoom;
    return QRectF(QPointF((width() - fitted.width()) / 2.0, (height() - fitted.height()) / 2.0), fitted);
}

void ChatImageViewer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(6, 12, 18, 225));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = pictureBox();
    if (!_picture.isNull()) {
        painter.drawImage(box, _picture);
    } else if (_failed) {
        paintChatIcon(painter, ChatIcon::hiddenPicture, QRectF(box.center().x() - 18, box.center().y() - 30, 36, 36),
                      QColor(220, 230, 240));
        painter.setPen(QColor(220, 230, 240));
        painter.drawText(QRectF(box.left(), box.center().y() + 12, box.width(), 24), Qt::AlignCenter,
                         QStringLiteral("媒体暂时无法读取"));
    }
}

void ChatImageViewer::mouseReleaseEvent(QMouseEvent *event)
{
    // The picture absorbs taps; the backdrop closes the viewer.
    if (event->button() == Qt::LeftButton && !pictureBox().contains(event->position())) {
        reject();
        return;
    }
    QDialog::mouseReleaseEvent(event);
}

void ChatImageViewer::wheelEvent(QWheelEvent *event)
{
    const double steps = event->angleDelta().y() / 120.0;
    _zoom = std::clamp(_zoom * std::pow(1.15, steps), kMinZoom, kMaxZoom);
    update();
}

void ChatImageViewer::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    _close->move(width() - 24 - kButton, 24);
    _save->move(width() - 24 - 2 * kButton - 12, 24);
    _saving->move(_save->x() + (kButton - _saving->width()) / 2, _save->y() + (kButton - _saving->height()) / 2);
    _saving->raise();
}

void showChatImageViewer(QWidget *context, ChatImageViewer::Inputs inputs)
{
    QWidget *window = context ? context->window() : nullptr;
    auto *viewer = new ChatImageViewer(std::move(inputs), window);
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->setModal(true);
    if (window) {
        viewer->setGeometry(window->geometry());
    }
    viewer->open();
}
