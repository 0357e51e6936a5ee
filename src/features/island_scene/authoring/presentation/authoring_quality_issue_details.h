#pragma once

// AuthoringQualityIssueDetails: inside a job card, the picture advice the service recorded for
// the job, loaded on request. Its loading, loaded and failed states live in the controller, so
// they survive the card.
//
//   auto *details = new AuthoringQualityIssueDetails(controller, jobId, card);

#include <QString>
#include <QWidget>

#include <memory>

class AuthoringContinuityController;

class AuthoringQualityIssueDetails final : public QWidget {
    Q_OBJECT

public:
    AuthoringQualityIssueDetails(std::shared_ptr<AuthoringContinuityController> controller, QString jobId,
                                 QWidget *parent = nullptr);
};
