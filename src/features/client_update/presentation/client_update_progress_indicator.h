#pragma once

#include "features/client_update/domain/client_update_state.h"

#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;

// "正在获取更新", "正在下载更新", "正在下载 N%", "正在校验安装包", "正在安装并重启".
[[nodiscard]] QString clientUpdateProgressLabel(const ClientUpdateProgress &progress);

// The label in the small body style over a rounded linear bar: the fraction, or indeterminate.
class ClientUpdateProgressIndicator final : public QWidget {
    Q_OBJECT
public:
    explicit ClientUpdateProgressIndicator(QWidget *parent = nullptr);
    void setProgress(const ClientUpdateProgress &progress);

private:
    QLabel *_label;
    QProgressBar *_bar;
};
