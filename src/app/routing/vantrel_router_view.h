#pragma once

#include "core/routing/vantrel_router.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

// Shows the top page of a router's stack, building each page once per page key. A new top page
// enters with its route's transition while the page it replaces leaves; pages below the top stay
// built but hidden until they are popped back to.
class VantrelRouterView final : public QWidget {
    Q_OBJECT
public:
    explicit VantrelRouterView(VantrelRouter &router, QWidget *parent = nullptr);

    [[nodiscard]] QWidget *currentPage() const;
    // The running transition's durations; none when the last change was immediate or has ended.
    [[nodiscard]] bool isTransitioning() const;
    [[nodiscard]] int transitionInMs() const { return _inMs; }
    [[nodiscard]] int transitionOutMs() const { return _outMs; }

signals:
    // After the shown page changed (its entrance may still be animating).
    void pageChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void sync();
    void transition(QWidget *from, QWidget *to, VantrelRouteMotion motion);

    QPointer<VantrelRouter> _router;
    QHash<QString, QPointer<QWidget>> _pages;
    QString _topKey;
    QPointer<QWidget> _overlay;
    int _inMs = 0;
    int _outMs = 0;
};
