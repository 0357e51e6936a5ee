#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class PendingAuthDestinationStore;

// Wraps a routed page: once the page has been painted at a location, a pending destination equal
// to that location is forgotten. The location is the matched one (the path without query).
class PendingAuthDestinationArrival final : public QWidget {
    Q_OBJECT
public:
    PendingAuthDestinationArrival(std::shared_ptr<PendingAuthDestinationStore> store, QString location,
                                  QWidget *content, QWidget *parent = nullptr);

    void setLocation(const QString &location);
    void setStore(std::shared_ptr<PendingAuthDestinationStore> store);
    [[nodiscard]] QWidget *content() const { return _content; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void scheduleArrival();

    std::shared_ptr<PendingAuthDestinationStore> _store;
    QString _location;
    QString _scheduledLocation;
    bool _awaitingFrame = false;
    QWidget *_content;
};
