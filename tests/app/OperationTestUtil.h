// Helpers of the image-command tests: short monitor pauses, running a command through its
// action as the menu does, waiting for a document's operation to end.
#pragma once

#include <chrono>
#include <thread>
#include <QAction>
#include <QElapsedTimer>
#include <QLineEdit>

#include "AppTestUtil.h"
#include "app/commands/CommandIds.h"
#include "processing/ImageCommands.h"

namespace apptest {

class CommandTest : public AppTest {
protected:
    void SetUp() override
    {
        m_savedTimings = CLumacrestDoc::GetOperationTimings();
        OperationTimings timings;
        timings.progressPause = std::chrono::milliseconds(20);
        timings.changedPause = std::chrono::milliseconds(60);
        CLumacrestDoc::SetOperationTimings(timings);
        AppTest::SetUp();
    }
    void TearDown() override
    {
        AppTest::TearDown();
        CLumacrestDoc::SetOperationTimings(m_savedTimings);
    }

    // A new document holding the image.
    CLumacrestDoc* NewDoc(std::unique_ptr<CDibImage> image, const QString& title = QStringLiteral("t"))
    {
        CLumacrestDoc* doc = m_app->NewImageDocument(std::move(image), [title] { return title; });
        Flush();
        return doc;
    }
    // Triggers the command's action after its update, as a menu does.
    void Trigger(int id)
    {
        Commands()->UpdateCommand(id);
        Commands()->Action(id)->trigger();
    }
    // Runs events until the document's worker and monitor have ended; the pane-2 texts seen on
    // the way. False after the time limit.
    bool WaitIdle(CLumacrestDoc* doc, std::vector<QString>* paneTexts = nullptr, int limitMs = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        while (doc->IsBusy() || doc->IsReporting()) {
            QCoreApplication::processEvents();
            if (paneTexts && (paneTexts->empty() || paneTexts->back() != Frame()->GetPaneText(PANE_TIME)))
                paneTexts->push_back(Frame()->GetPaneText(PANE_TIME));
            if (timer.elapsed() > limitMs)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Flush();
        if (paneTexts && (paneTexts->empty() || paneTexts->back() != Frame()->GetPaneText(PANE_TIME)))
            paneTexts->push_back(Frame()->GetPaneText(PANE_TIME));
        return true;
    }

    OperationTimings m_savedTimings;
};

inline QLineEdit* EditOf(QDialog* dialog, int id) { return dialog->findChild<QLineEdit*>(QString::number(id)); }

} // namespace apptest
