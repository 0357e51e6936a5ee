#pragma once

#include <QObject>

// What the authoring coordinator uses of the continuity controller of assisted authoring: its
// failure, its foreground flag and its end. The authoring feature implements it.
class AuthoringContinuityWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The controller's failure is `forbidden`.
    [[nodiscard]] virtual bool hasForbiddenFailure() const = 0;
    virtual void setForeground(bool foreground) = 0;
    virtual void dispose() = 0;

signals:
    void failureChanged();
};
