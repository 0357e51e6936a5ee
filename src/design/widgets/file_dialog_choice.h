#pragma once

// chosenFileOf: opens a file dialog window-modally (it deletes itself once closed) and completes
// with the first selected file, or none when it was cancelled or destroyed unanswered.
//
//   auto *dialog = new QFileDialog(context->window());
//   dialog->setFileMode(QFileDialog::ExistingFile);
//   const std::optional<QString> path = co_await chosenFileOf(dialog);

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QFileDialog;

[[nodiscard]] QCoro::Task<std::optional<QString>> chosenFileOf(QFileDialog *dialog);
