#pragma once

// VantrelSectionHeading: the heading of a section inside a panel or dialog: the title in
// title-small semi-bold dark slate, an optional caption under it (body-small, muted, wrapping in
// balanced lines) and an optional trailing action at the right of the title (a refresh button).
//
//   auto *heading = new VantrelSectionHeading({.title = QStringLiteral("邀请朋友访问这座岛"),
//                                              .caption = QStringLiteral("访客先预览，再确认进入。")}, this);
//   heading->setTrailing(refreshButton);

#include <QWidget>

class QHBoxLayout;
class VantrelText;

class VantrelSectionHeading final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        QString title;
        QString caption;
        QString key;
        bool large = false; // title-medium, for the first heading of a page
    };

    explicit VantrelSectionHeading(Options options, QWidget *parent = nullptr);

    // Takes ownership; replaces the previous action.
    void setTrailing(QWidget *part);
    [[nodiscard]] QWidget *trailing() const { return _trailing; }
    void setCaption(const QString &caption);
    [[nodiscard]] QString title() const;

private:
    QHBoxLayout *_top = nullptr;
    VantrelText *_title = nullptr;
    VantrelText *_caption = nullptr;
    QWidget *_trailing = nullptr;
};
