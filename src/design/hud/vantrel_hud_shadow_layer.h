#pragma once

// VantrelHudShadowLayer: the soft shadows of HUD surfaces that float over a scene, painted by one
// layer that lies between the scene and the HUD and lets every pointer event through. A HUD
// whose input region is cut to its pieces (a mask) cannot paint their shadows itself without
// clipping them square or taking the scene's input around them; this layer paints them whole.
// Each shadow is the HUD surface shadow (blurred once per piece size, cached) of a rounded
// rectangle of radius 24, begun on a worker as soon as a piece takes a new size.
//
//   auto *shadows = new VantrelHudShadowLayer(homeWidget);
//   shadows->stackUnder(hud);
//   shadows->setPieces({topBar.geometry(), rail.geometry()});
//   surface->setCastsShadow(false);   // the layer paints it

#include <QHash>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QWidget>

#include <memory>

namespace async {
template <typename T>
class PoolValue;
}

class VantrelHudShadowLayer final : public QWidget {
    Q_OBJECT

public:
    explicit VantrelHudShadowLayer(QWidget *parent = nullptr);

    void setPieces(const QList<QRectF> &pieces);
    [[nodiscard]] const QList<QRectF> &pieces() const { return _pieces; }
    // How far a piece's shadow reaches beyond it, on each side (the blur and its offset).
    [[nodiscard]] static QMargins reach();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    [[nodiscard]] const QImage &shadowFor(QSize size);

    QList<QRectF> _pieces;
    QHash<quint64, QImage> _images; // by piece size
    QHash<quint64, std::shared_ptr<async::PoolValue<QImage>>> _making; // for the pieces' sizes not made yet
};
