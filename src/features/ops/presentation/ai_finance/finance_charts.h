#pragma once

// The finance dashboard's charts: the daily trend card with its painter, the purposes card, and
// the row that puts them side by side (2 : 1) from 900 px and one above the other below.

#include "features/ops/ai_finance/finance_models.h"

#include <QColor>
#include <QWidget>

class QBoxLayout;

class FinanceTrendPainter final : public QWidget {
    Q_OBJECT

public:
    FinanceTrendPainter(QList<FinancePoint> points, QColor color, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<FinancePoint> _points;
    QColor _color;
};

// "每日费用趋势（人民币估算）": the chart 90 high, then the first day, "最高 …" and the last day.
[[nodiscard]] QWidget *financeTrend(const QList<FinancePoint> &points, QWidget *parent);
// "费用构成": one row per purpose with its cost and a bar against the largest purpose.
[[nodiscard]] QWidget *financePurposes(const QList<FinancePoint> &points, QWidget *parent);
// The purpose's name: 生成, 评估, 修复, 系统探针 or 其他.
[[nodiscard]] QString financePurposeName(const QString &code);

class FinanceChartsRow final : public QWidget {
    Q_OBJECT

public:
    static constexpr int sideBySideFrom = 900;

    FinanceChartsRow(QWidget *trend, QWidget *purposes, QWidget *parent = nullptr);
    [[nodiscard]] bool sideBySide() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QBoxLayout *_layout;
    QWidget *_trend;
    QWidget *_purposes;
};

// A bordered card with a 16 px inset whose column the caller fills; named `key`.
[[nodiscard]] QWidget *financeCard(const QString &key, QWidget *parent);
