/*
 * Awaits a dialog through openForAnswer, with a reader that returns the code unchanged.
 */
#include "design/controls/dialog_answer.h"

QCoro::Task<int> openForResult(QDialog *dialog)
{
    auto answering = openForAnswer(dialog, [](int code) { return code; }, int(QDialog::Rejected));
    const int code = co_await std::move(answering);
    co_return code;
}
