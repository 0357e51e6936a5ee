/*
 * Declares the providers behind the report dialogs as extern constants, so every including file
 * refers to the same objects and a container hands out shared pointers through them.
 */
#pragma once

#include "base/providers/provider.h"
#include "features/reports/controllers/report_feedback_controller.h"
#include "features/reports/domain/reports_repository.h"

#include <memory>

// A forward declaration is enough, since only a shared_ptr to the type is named here.
class ReportsRemoteDataSource;

extern const providers::Provider<std::shared_ptr<ReportsRemoteDataSource>> reportsRemoteDataSourceProvider;
extern const providers::Provider<std::shared_ptr<ReportsRepository>> reportsRepositoryProvider;
// One controller for every report dialog, for the container's lifetime.
extern const providers::Provider<std::shared_ptr<ReportFeedbackController>> reportFeedbackControllerProvider;
