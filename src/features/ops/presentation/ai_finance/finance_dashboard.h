#pragma once

// FinanceDashboard: what the AI finance panel shows for a loaded document: the balances, three
// cost summaries, the unpriced-calls warning, the note, the charts, the searchable user ranking
// (20 at a time; a tap opens the user in the AI usage panel) and the pricing note. The search
// text and the number shown survive a new document (setData); a reset makes a new dashboard.

#include "features/ops/ai_finance/finance_models.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class OpsTextField;
class QVBoxLayout;

class FinanceDashboard final : public QWidget {
    Q_OBJECT

public:
    static constexpr int pageSize = 20;

    FinanceDashboard(FinanceData data, std::function<void(const QString &userId)> onSelectUser,
                     QWidget *parent = nullptr);

    void setData(FinanceData data);
    [[nodiscard]] const QString &query() const { return _query; }
    [[nodiscard]] int shown() const { return _shown; }

private:
    void rebuildTop();
    void rebuildRanking();
    QWidget *balanceCard(const FinanceBalance &balance, QWidget *parent);
    QWidget *summary(const QString &title, const FinanceCost &cost, const QString &key, QWidget *parent);

    FinanceData _data;
    std::function<void(const QString &)> _onSelectUser;
    QString _query;
    int _shown = pageSize;
    QVBoxLayout *_layout;
    OpsTextField *_search;
    QPointer<QWidget> _top;
    QPointer<QWidget> _ranking;
    QPointer<QWidget> _note;
};
