#pragma once

// VantrelChoice: a labelled drop-down field in the HUD's look: the label above (label-medium,
// muted), a rounded glass box (radius 14, hairline border) showing the chosen entry's text cut
// with an ellipsis, or the hint in the muted ink while nothing is chosen. Entries are (value,
// text) pairs; `chosen(value)` reports the user's choice only, never setEntries or setValue.
//
//   auto *device = new VantrelChoice({.label = QStringLiteral("麦克风设备"), .key = QStringLiteral("voice-input-device")}, this);
//   device->setEntries({{id, label}}, selectedId, QStringLiteral("选择麦克风"));
//   connect(device, &VantrelChoice::chosen, this, [this](const QString &id) { select(id); });

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>
#include <utility>

class QComboBox;

class VantrelChoice final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        QString label;
        QString key; // the drop-down's object name
    };
    using Entry = std::pair<QString, QString>; // value, text

    explicit VantrelChoice(Options options, QWidget *parent = nullptr);

    // Replaces the entries; `value` is shown when some entry has it, else the hint.
    void setEntries(const QList<Entry> &entries, const std::optional<QString> &value, const QString &hint);
    [[nodiscard]] std::optional<QString> value() const;
    [[nodiscard]] QString hint() const { return _hint; }
    [[nodiscard]] QComboBox *comboBox() const { return _box; }
    // Chooses the entry with this value as the user would.
    void choose(const QString &value);

signals:
    void chosen(const QString &value);

private:
    QComboBox *_box = nullptr;
    QString _hint;
    bool _filling = false;
};
