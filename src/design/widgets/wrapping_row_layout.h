#pragma once

// WrappingRowLayout: lays its items out left to right and wraps them onto further rows, `spacing`
// apart both ways; its height follows the width it is given. Rows start at the left, or are
// centred in the width (setCentred).
//
//   auto *chips = new WrappingRowLayout(8);
//   row->setLayout(chips);
//   chips->addWidget(chip);

#include <QLayout>
#include <QList>

class WrappingRowLayout final : public QLayout {
public:
    explicit WrappingRowLayout(int spacing);
    ~WrappingRowLayout() override;

    void addItem(QLayoutItem *item) override;
    [[nodiscard]] int count() const override;
    [[nodiscard]] QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    [[nodiscard]] Qt::Orientations expandingDirections() const override;
    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;
    void setCentred(bool centred) { _centred = centred; }
    // The gap between rows when it differs from the one between items.
    void setRowSpacing(int spacing) { _rowSpacing = spacing; }

private:
    int arrange(const QRect &rect, bool place) const;

    QList<QLayoutItem *> _items;
    int _spacing;
    bool _centred = false;
    int _rowSpacing = -1;
};
