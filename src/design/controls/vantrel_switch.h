#pragma once

// VantrelSwitch: an on/off switch, 44 × 26 inside a 48-high touch target: a pill track (accent
// blue when on, pale grey-blue when off) with a white thumb that slides over 160 ms (at once
// under reduced motion). It is a checkable button: `toggled(bool)` reports the user's change;
// setChecked from code moves the thumb too. For a labelled setting put it as the trailing part
// of a VantrelListRow, whose press toggles it.
//
//   auto *allow = new VantrelSwitch(QStringLiteral("share-link-allow-connection"), this);
//   allow->setChecked(link.allowsConnection());
//   connect(allow, &QAbstractButton::toggled, this, [this](bool on) { … });

#include <QAbstractButton>
#include <QVariantAnimation>

class VantrelSwitch final : public QAbstractButton {
    Q_OBJECT

public:
    explicit VantrelSwitch(const QString &key = {}, QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override { return {52, 48}; }
    // 0 at the off end .. 1 at the on end, as drawn now.
    [[nodiscard]] double thumbPosition() const { return _position; }
    [[nodiscard]] QColor trackColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void checkStateSet() override;
    bool hitButton(const QPoint &pos) const override;

private:
    void follow(bool animate);

    double _position = 0;
    QVariantAnimation _slide;
};
