/*
 * Renders one finance document as a column: balances, totals and charts on top, then the search
 * heading, the user ranking and the pricing note. The heading is built once, while the other parts
 * are built anew and swapped in. New data rebuilds all three of them; typing in the search field
 * or asking for more users rebuilds just the ranking from the stored query and count. A click on a
 * user card passes that user's id to the callback given at construction.
 */
#include "features/ops/presentation/ai_finance/finance_dashboard.h"

#include "design/theme/vantrel_theme.h"
#include "design/widgets/replace_later.h"
#include "design/widgets/vantrel_progress_line.h"
#include "features/ops/presentation/ai_finance/finance_charts.h"
#include "features/ops/presentation/ops_agent/agent_views.h"
#include "features/ops/presentation/views/ops_controls.h"
#include "features/ops/presentation/views/ops_icons.h"
#include "features/ops/presentation/views/ops_shared_views.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Shared by the balance and summary cards, so they line up in columns when the row wraps.
constexpr int kCardWidth = 300;
constexpr int kGap = 12;
constexpr int kUserBarHeight = 4;
constexpr QRgb kTrack = 0xFFE3EAF1;

const QString kNote = QStringLiteral(
    "余额来自供应商；费用按当前官方费率换算，属于估算，不代表逐笔账单。失败任务已有Token消耗仍计入，系统费用单独列出。");

// Called for a status other than "ok". A status not listed here falls through to the general
// message, so the card never lacks an explanation.
QString balanceProblem(const QString &status)
{
    if (status == u"not_configured")
        return QStringLiteral("未配置余额账户");
    if (status == u"unsupported")
        return QStringLiteral("该供应商暂不支持余额查询");
    if (status == u"auth_failed")
        return QStringLiteral("余额认证失败");
    return QStringLiteral("余额暂时无法读取");
}

// One ranked user: a tap selects the user.
class FinanceUserCard final : public QAbstractButton {
public:
    FinanceUserCard(const FinanceUser &user, double maximum, QWidget *parent) : QAbstractButton(parent)
    {
        const auto theme = VantrelTheme::of(parent);
        setObjectName(QStringLiteral("finance-user-") + user.userId);
        setCursor(Qt::PointingHandCursor);
        // The button has no text of its own, as the name is drawn by a child label, so assistive
        // tools need it set here.
        setAccessibleName(user.displayName);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(14, 10, 14, 10);
        layout->setSpacing(4);
        auto *head = new QHBoxLayout;
        // The name takes the stretch and gives way first, while the cost keeps its natural width
        // at the right.
        head->addWidget(opsText(user.displayName, theme->textTheme.titleSmall, this, 1), 1);
        VantrelTextStyle cost = theme->textTheme.titleSmall;
        cost.color = theme->colorScheme.primary;
        head->addWidget(opsText(financeCostText(user.cost), cost, this, 1));
        layout->addLayout(head);
        layout->addWidget(opsText(user.email.value_or(QStringLiteral("无邮箱")) + QStringLiteral(" · ")
                                      + QString::number(user.cost.calls) + QStringLiteral("次调用 · ")
                                      + QString::number(user.cost.unknownCalls) + QStringLiteral("次待核算"),
                                  theme->textTheme.bodySmall, this, 1));
        auto *bar = new VantrelProgressLine({QColor::fromRgba(theme->colorScheme.primary), QColor::fromRgba(kTrack), true}, this);
        bar->setFixedHeight(kUserBarHeight);
        // The maximum comes from the caller, so the bars of different cards share one scale.
        bar->setValue(financeShare(user.cost.upper, maximum));
        layout->addWidget(bar);
        // Lets clicks on the labels and the bar land on the button itself. It has to run after the
        // last child is made, since later children would not be covered.
        for (QWidget *child : findChildren<QWidget *>())
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    // QAbstractButton draws nothing itself, so the card's background and border come from here.
    void paintEvent(QPaintEvent *) override
    {
        const auto theme = VantrelTheme::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor border = QColor::fromRgba(theme->colorScheme.outlineVariant.value_or(theme->colorScheme.outline));
        painter.setPen(QPen(underMouse() ? QColor::fromRgba(theme->colorScheme.primary) : border, 1));
        painter.setBrush(QColor::fromRgba(theme->colorScheme.surface));
        // A pen 1 wide is centred on its path, so the half-pixel inset keeps the whole stroke
        // inside. For a width of 300 the path runs from 0.5 to 299.5 and the stroke fills 0 to
        // 300.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
    void enterEvent(QEnterEvent *event) override
    {
        // The border colour depends on the hover, so entering and leaving both ask for a repaint;
        // the paint itself comes later from the event loop.
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override
    {
        update();
        QAbstractButton::leaveEvent(event);
    }
};

} // namespace

FinanceDashboard::FinanceDashboard(FinanceData data, std::function<void(const QString &)> onSelectUser, QWidget *parent)
    : QWidget(parent), _data(std::move(data)), _onSelectUser(std::move(onSelectUser)), _layout(new QVBoxLayout(this)),
      _search(new OpsTextField(QStringLiteral("查找用户、邮箱或ID"), QStringLiteral("finance-user-search"), this))
{
    setObjectName(QStringLiteral("finance-dashboard"));
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(kGap);
    const auto theme = VantrelTheme::of(parent);
    _top = new QWidget(this);
    _layout->addWidget(_top);
    auto *heading = new QWidget(this);
    auto *headingRow = new QHBoxLayout(heading);
    headingRow->setContentsMargins(0, 0, 0, 0);
    auto *searchIcon = new QLabel(heading);
    searchIcon->setPixmap(opsIcon(OpsIconName::search, QColor::fromRgba(theme->colorScheme.primary), 20).pixmap(20, 20));
    headingRow->addWidget(opsText(QStringLiteral("用户费用排行"), theme->textTheme.titleMedium, heading, 1));
    headingRow->addStretch(1);
    headingRow->addWidget(searchIcon, 0, Qt::AlignBottom);
    _search->setMinimumWidth(260);
    headingRow->addWidget(_search);
    _layout->addWidget(heading);
    _ranking = new QWidget(this);
    _layout->addWidget(_ranking);
    _note = new QWidget(this);
    _layout->addWidget(_note);
    // A new query starts again at the first page, whatever had been expanded before. The field
    // sits outside the ranking, so rebuilding on each keystroke does not destroy the field being
    // typed in.
    connect(_search->edit(), &QLineEdit::textChanged, this, [this](const QString &text) {
        _query = text;
        _shown = pageSize;
        rebuildRanking();
    });
    rebuildTop();
    rebuildRanking();
}

void FinanceDashboard::setData(FinanceData data)
{
    // The finance panel calls this on every controller change while it has a document, for example
    // when a refresh starts. Equal data must leave the widgets alone, or they would be rebuilt
    // without need.
    if (data == _data)
        return;
    // The query and the shown count are left as they are, so a refresh keeps the user's place in
    // the ranking.
    _data = std::move(data);
    rebuildTop();
    rebuildRanking();
}

QWidget *FinanceDashboard::balanceCard(const FinanceBalance &balance, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    QWidget *card = financeCard(QStringLiteral("finance-balance"), parent);
    card->setFixedWidth(kCardWidth);
    auto *layout = card->layout();
    layout->addWidget(opsText(balance.label, theme->textTheme.titleSmall, card, 1));
    // An account can hold several currencies: each amount gets its own figure and detail line, and
    // they are never added up. With "ok" and no amounts, just the label and the check time appear.
    if (balance.status == u"ok") {
        VantrelTextStyle figure = theme->textTheme.headlineSmall;
        figure.weight = 700;
        figure.color = theme->colorScheme.primary;
        for (const BalanceAmount &amount : balance.amounts) {
            QLabel *total = opsText(financeMoney(amount.total, amount.currency), figure, card, 1);
            total->setObjectName(QStringLiteral("finance-balance-total"));
            layout->addWidget(total);
            layout->addWidget(opsText(amount.currency + QStringLiteral(" 实际余额 · 充值 ")
                                          + financeMoney(amount.toppedUp, amount.currency) + QStringLiteral(" / 赠送 ")
                                          + financeMoney(amount.granted, amount.currency),
                                      theme->textTheme.bodySmall, card));
        }
    } else {
        VantrelTextStyle error = theme->textTheme.bodyMedium;
        error.color = theme->colorScheme.error;
        QLabel *problem = opsText(balanceProblem(balance.status), error, card);
        problem->setObjectName(QStringLiteral("finance-balance-problem"));
        layout->addWidget(problem);
    }
    // Added after both branches, so a failed query also shows when it was made.
    layout->addWidget(opsText(QStringLiteral("查询于 ") + balance.checkedAt.localText(), theme->textTheme.bodySmall, card, 1));
    return card;
}

QWidget *FinanceDashboard::summary(const QString &title, const FinanceCost &cost, const QString &key, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    QWidget *card = financeCard(key, parent);
    card->setFixedWidth(kCardWidth);
    auto *layout = card->layout();
    layout->addWidget(opsText(title, theme->textTheme.titleSmall, card, 1));
    VantrelTextStyle figure = theme->textTheme.headlineSmall;
    figure.weight = 700;
    QLabel *value = opsText(financeCostText(cost), figure, card);
    // Derived from the card's key, so the figure can be found separately: finance-summary-total
    // gives finance-summary-total-value.
    value->setObjectName(key + QStringLiteral("-value"));
    layout->addWidget(value);
    // Prints the document's counts as they come. With 8 priced calls, 10 calls and 2 unknown ones
    // it reads "8/10 次可换算 · 2 次待核算".
    layout->addWidget(opsText(QString::number(cost.pricedCalls) + u'/' + QString::number(cost.calls)
                                  + QStringLiteral(" 次可换算 · ") + QString::number(cost.unknownCalls)
                                  + QStringLiteral(" 次待核算"),
                              theme->textTheme.bodySmall, card));
    return card;
}

void FinanceDashboard::rebuildTop()
{
    const auto theme = VantrelTheme::of(this);
    // The new column is filled completely before it replaces the old one, so the layout never
    // receives a half-built top.
    QWidget *top = opsColumn(this, kGap);
    auto *layout = top->layout();
    layout->addWidget(opsText(QStringLiteral("费用统计于 ") + _data.serverTime.localText(), theme->textTheme.bodySmall, top, 1));
    QList<QWidget *> cards;
    for (const FinanceBalance &balance : _data.balances)
        cards << balanceCard(balance, top);
    // The three summaries follow the balances even when there are none, so the row is not empty.
    cards << summary(QStringLiteral("已记录费用估算"), _data.total, QStringLiteral("finance-summary-total"), top)
          << summary(QStringLiteral("用户费用估算"), _data.userTotal, QStringLiteral("finance-summary-users"), top)
          << summary(QStringLiteral("系统 / 未归属费用"), _data.system, QStringLiteral("finance-summary-system"), top);
    layout->addWidget(opsWrapRow(cards, kGap, top));
    // These calls are missing from the amounts above, so the warning appears from the first one
    // and is left out at 0.
    if (_data.total.unknownCalls >= 1) {
        VantrelTextStyle error = theme->textTheme.bodyMedium;
        error.color = theme->colorScheme.error;
        QLabel *warning = opsText(QString::number(_data.total.unknownCalls)
                                      + QStringLiteral(" 次缺少完整Token或未定价，未计入金额小计。"),
                                  error, top);
        warning->setObjectName(QStringLiteral("finance-unknown-calls"));
        layout->addWidget(warning);
    }
    layout->addWidget(opsText(kNote, theme->textTheme.bodyMedium, top));
    layout->addWidget(new FinanceChartsRow(financeTrend(_data.daily, top), financePurposes(_data.purposes, top), top));
    replaceLater(_layout, _top, top);

    // Rebuilt together with the top because its text contains the document's checkedOn value.
    QWidget *note = agentCollapsible(
        QStringLiteral("计价说明与记录范围"),
        {QStringLiteral("人民币费用依据DeepSeek当前公开费率（核对日 ") + _data.checkedOn
         + QStringLiteral("），区分输入缓存命中/未命中、输出及峰谷时段。缓存或时段不完整时显示金额区间。未记录Token的历史费用无法补算；此余额也可能包含Vantrel之外的消费。不同Key对应余额不相加，不进行汇率转换。")},
        QStringLiteral("finance-pricing-note"), this);
    replaceLater(_layout, _note, note);
}

void FinanceDashboard::rebuildRanking()
{
    QWidget *ranking = opsColumn(this, 8);
    ranking->setObjectName(QStringLiteral("finance-ranking"));
    auto *layout = ranking->layout();
    const QList<FinanceUser> matching = financeMatchingUsers(_data.users, _query);
    // Taken over all users, not just the matches, so a bar keeps its meaning while filtering. If
    // the highest upper is 50 and the search leaves one user with 10, that bar is still measured
    // against 50.
    const double maximum = financeMaximumUpper(_data.users);
    // The count can exceed the matches. With _shown at 50, 30 matches give 30 cards and no button;
    // 70 matches give 50 cards and a button for the remaining 20.
    const qsizetype shown = std::min<qsizetype>(_shown, matching.size());
    for (qsizetype i = 0; i < shown; ++i) {
        auto *card = new FinanceUserCard(matching[i], maximum, ranking);
        // The id is copied into the handler, because the list of matches ends with this function
        // while the card lives on.
        connect(card, &QAbstractButton::clicked, this, [this, id = matching[i].userId] {
            // Calling an empty std::function would throw, so a dashboard made without a callback
            // ignores the click.
            if (_onSelectUser)
                _onSelectUser(id);
        });
        layout->addWidget(card);
    }
    if (matching.size() > shown) {
        QPushButton *more = opsButton(QStringLiteral("继续显示（剩余 ") + QString::number(matching.size() - shown)
                                          + QStringLiteral(" 位）"),
                                      OpsButtonKind::text, std::nullopt, ranking);
        more->setObjectName(QStringLiteral("finance-ranking-more"));
        // The button belongs to the ranking that its own click replaces, so the old widget has to
        // outlive this handler; deleting it right here would destroy the sender during its signal.
        connect(more, &QPushButton::clicked, this, [this] {
            _shown += pageSize;
            rebuildRanking();
        });
        layout->addWidget(more);
    }
    replaceLater(_layout, _ranking, ranking);
}
