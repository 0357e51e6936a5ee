#pragma once

#include <QString>
#include <QWidget>

enum class ShareLinkEntryMode { autoEnter, preview };

// The page of one share code: "/join/:code" enters at once, "/join/:code/preview" previews.
class ShareLinkAcceptPage final : public QWidget {
    Q_OBJECT
public:
    ShareLinkAcceptPage(QString shareCode, ShareLinkEntryMode mode, QWidget *parent = nullptr);

    [[nodiscard]] const QString &shareCode() const { return _shareCode; }
    [[nodiscard]] ShareLinkEntryMode mode() const { return _mode; }

private:
    QString _shareCode;
    ShareLinkEntryMode _mode;
};
