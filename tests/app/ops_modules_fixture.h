#pragma once

// The whole-client fixture of the console's operations modules: opens the console through the
// island home's account menu as a given user, selects positions as a person does (the side list
// or the dropdown), finds shown widgets, types, and answers the platform's dialogs.

#include "features/ops/ops_agent/agent_controller.h"
#include "features/ops/ops_agent/agent_providers.h"
#include "features/ops/presentation/ops_agent/agent_tab.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/ops/presentation/pages/ops_console_page.h"
#include "features/ops/presentation/views/ops_navigation_layout.h"
#include "features/ops/topology/presentation/controllers/topology_controller.h"
#include "features/ops/topology/providers/topology_providers.h"
#include "design/hud/vantrel_secondary_menu.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

namespace vantrel::test {

inline const QString kConsoleIsland = QStringLiteral("isl_qingshi_0007");

class OpsModulesServiceTest : public vantrel::test::AppServiceTest {
protected:
    // Signs in with the token, lands on the console users' island and opens the console from the
    // account menu with clicks.
    OpsConsolePage *openConsole(const char *token, QSize size = QSize(1280, 800))
    {
        startAs(token, size);
        return openFromAccountMenu();
    }

    // From the ready home of the console users' island, through its account menu.
    OpsConsolePage *openFromAccountMenu()
    {
        IslandHomePage *home = readyHome(kConsoleIsland);
        if (!home)
            return nullptr;
        auto *account = home->findChild<VantrelSecondaryMenuButton *>(QStringLiteral("account-help-menu-button"));
        if (!account)
            return nullptr;
        settle(400);
        QTest::mouseClick(account->button(), Qt::LeftButton);
        VantrelSecondaryMenuRow *entry = nullptr;
        waitUntil([&] {
            for (auto *row : window->findChildren<VantrelSecondaryMenuRow *>()) {
                if (row->item().label == QStringLiteral("后台") && row->isVisible())
                    entry = row;
            }
            return entry != nullptr;
        });
        if (!entry)
            return nullptr;
        QTest::mouseClick(entry, Qt::LeftButton);
        if (!settlesAt(QStringLiteral("/ops")))
            return nullptr;
        OpsConsolePage *page = nullptr;
        waitUntil([&] { return (page = window->findChild<OpsConsolePage *>()) != nullptr && page->isVisible(); });
        // The console's first load settles (it may start over once as the session settles), so
        // that a position chosen next is not reset under the test.
        const auto loaded = [&] {
            auto *progress = page ? page->findChild<QWidget *>(QStringLiteral("ops-console-progress")) : nullptr;
            return progress && !progress->isVisible();
        };
        waitUntil(loaded, 10000);
        settle(300);
        waitUntil(loaded, 10000);
        return page;
    }

    void select(OpsConsolePage *page, int position)
    {
        OpsNavigationLayout *navigation = page->navigation();
        ASSERT_NE(navigation, nullptr);
        if (navigation->showsSideList()) {
            auto *item = navigation->findChild<QWidget *>(QStringLiteral("ops-nav-item-%1").arg(position));
            ASSERT_NE(item, nullptr) << position;
            QTest::mouseClick(item, Qt::LeftButton);
        } else {
            auto *dropdown = navigation->findChild<QComboBox *>(QStringLiteral("ops-nav-dropdown"));
            ASSERT_NE(dropdown, nullptr);
            const int row = dropdown->findData(position);
            ASSERT_GE(row, 0) << position;
            dropdown->setCurrentIndex(row);
            emit dropdown->activated(row);
        }
        EXPECT_TRUE(waitUntil([&] { return navigation->selected() == position; }));
        settle(150);
    }

    template <typename T = QWidget>
    T *visible(const QString &name, QWidget *within = nullptr)
    {
        T *found = nullptr;
        waitUntil([&] {
            for (T *widget : (within ? within : window.get())->findChildren<T *>(name)) {
                if (widget->isVisible())
                    found = widget;
            }
            return found != nullptr;
        });
        return found;
    }

    void click(const QString &name, QWidget *within = nullptr)
    {
        auto *button = visible<QAbstractButton>(name, within);
        ASSERT_NE(button, nullptr) << name.toStdString();
        ASSERT_TRUE(waitUntil([&] { return button->isEnabled(); })) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // A dialog is a window of its own: its picture beside the window's.
    void shotOf(QWidget *widget, const QString &name)
    {
        settle(150);
        widget->grab().save(vantrel::test::outputDir(QStringLiteral("screens")) + u'/' + name);
    }

    // Types into a one-line or a multi-line field; a line feed is the Enter key.
    void typeInto(QWidget *edit, const QString &text)
    {
        edit->setFocus();
        for (const QChar c : text) {
            if (c == u'\n') {
                QTest::keyClick(edit, Qt::Key_Return);
                continue;
            }
            if (c.unicode() < 0x80) {
                QTest::keyClick(edit, c.toLatin1());
                continue;
            }
            QInputMethodEvent commit;
            commit.setCommitString(QString(c));
            QCoreApplication::sendEvent(edit, &commit);
        }
    }

    std::shared_ptr<TopologyController> topology() { return container->read(topologyControllerProvider.handle()); }

    std::shared_ptr<AgentController> agent() { return container->read(agentControllerProvider.handle()); }

    // Opens the agent position and waits for the first refresh to land.
    OpsAgentTab *openAgent(OpsConsolePage *page, int position)
    {
        select(page, position);
        auto *tab = visible<OpsAgentTab>(QStringLiteral("ops-agent-tab"));
        if (!tab)
            return nullptr;
        waitUntil([&] {
            const AgentState &state = agent()->state();
            return state.status.data && state.incidents.data && state.policy.data && state.maintenance.data;
        }, 10000);
        return tab;
    }

    QString labelText(const QString &name)
    {
        auto *label = visible<QLabel>(name);
        return label ? label->text() : QString();
    }

    nlohmann::json requestsTo(const char *method, const QString &path)
    {
        return service().requests(QString::fromLatin1(method), path);
    }

    // Answers the save dialog with the path once it shows.
    void answerSaveDialog(const QString &path)
    {
        QFileDialog *dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            dialog = window->findChild<QFileDialog *>(QStringLiteral("agent-report-save-dialog"));
            if (!dialog) {
                for (QWidget *top : QApplication::topLevelWidgets()) {
                    if (auto *d = qobject_cast<QFileDialog *>(top); d && d->isVisible())
                        dialog = d;
                }
            }
            return dialog != nullptr && dialog->isVisible();
        }));
        // The replace confirmation is the platform dialog's own; the test answers for the operator.
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
        // Typed into the name field: selectFile() leaves a focused field as it is when the file does
        // not exist yet, and the dialog would save under its suggested name.
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(path);
        ASSERT_EQ(dialog->selectedFiles(), QStringList{path});
        static_cast<QDialog *>(dialog)->accept();
    }

    QDialog *reasonDialog()
    {
        QDialog *found = nullptr;
        waitUntil([&] {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                if (auto *d = qobject_cast<QDialog *>(top);
                    d && d->isVisible() && d->objectName() == QStringLiteral("agent-reason-dialog"))
                    found = d;
            }
            return found != nullptr;
        });
        return found;
    }
};


} // namespace vantrel::test
