#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class AvatarImageController;
class QPainter;
struct VantrelColorScheme;
class QTimer;

enum class AvatarFrameStyle { none, overlap };

// "AvatarFrameStyle.none" and so on.
[[nodiscard]] QString toString(AvatarFrameStyle style);

// The one circular avatar of a person: bytes handed over directly (a freshly cropped avatar), the
// cached image of the person's media id, a loading state while it loads, or the generated
// low-poly default with the person's initials. It asks the controller to load when shown and
// whenever what it shows changes, and repaints when the controller notifies.
//
//   auto *avatar = new VantrelUserAvatar({.seed = member.id, .label = member.displayName,
//                                         .radius = 16, .avatarMediaId = member.avatarMediaId,
//                                         .controller = controller}, parent);
class VantrelUserAvatar final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        QString seed;
        QString label;
        double radius = 20;
        std::optional<QString> avatarMediaId;
        std::optional<QString> islandId;
        std::shared_ptr<AvatarImageController> controller;
        std::optional<QByteArray> imageBytes;
        bool forceDefault = false;
        AvatarFrameStyle frameStyle = AvatarFrameStyle::none;
    };

    enum class Content { image, loading, defaultAvatar };

    explicit VantrelUserAvatar(Options options, QWidget *parent = nullptr);
    ~VantrelUserAvatar() override;

    void apply(Options options);
    [[nodiscard]] const Options &options() const { return _options; }

    // What the next paint shows, and its key ("user-avatar-image-<id>", "user-avatar-loading-<id>",
    // "user-avatar-default-<seed>").
    [[nodiscard]] Content content() const;
    [[nodiscard]] QString contentKey() const;

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void requestLoad();
    void connectController();
    // What to draw and the picture for it (null unless image).
    [[nodiscard]] Content shown(QImage *picture) const;
    [[nodiscard]] int decodeWidth() const;
    // Given bytes, decoded here with the pixel guard (they are the user's own, small, picture).
    [[nodiscard]] const QImage &decodedBytes(const QByteArray &bytes) const;
    // The picture at the widget's size, scaled once per picture and size.
    [[nodiscard]] const QImage &scaledForDrawing(const QImage &picture) const;
    // The default face on its disc, painted once per look, size and pixel ratio: a HUD avatar
    // over the island is repainted with every frame of the scene below it.
    [[nodiscard]] const QImage &defaultFace(QRgb fill, const QFont &font, qreal pixelRatio);
    void paintRing(QPainter &painter, const VantrelColorScheme &colors, const QRectF &area) const;
    void updateAccessibility();

    Options _options;
    QMetaObject::Connection _controllerConnection;
    QTimer *_spinner = nullptr;
    int _spinnerAngle = 0;
    mutable QByteArray _decodedFrom;
    mutable QImage _decoded;
    mutable bool _decodeFailed = false;
    mutable qint64 _scaledFrom = 0;
    mutable int _scaledWidth = 0;
    mutable QImage _scaled;
    QString _defaultFaceKey;
    QImage _defaultFace;
};
