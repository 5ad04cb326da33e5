// Helpers of the desktop program's tests: an application fixture with a private configuration
// folder, image files written through the engine, and a script that drives modal dialogs
// without blocking.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "app/LumacrestApp.h"
#include "app/document/ImageLoader.h"
#include "app/document/LumacrestDoc.h"
#include "app/view/LumacrestView.h"
#include "app/frame/MainFrame.h"
#include "core/DibImage.h"
#include "app/framework/CommandManager.h"
#include "app/framework/MdiChildWnd.h"

inline QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Sets an environment variable for the lifetime of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    QByteArray m_old;
    bool m_had;
};

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace apptest {

// Runs deferred deletions and pending events.
inline void Flush()
{
    for (int i = 0; i < 3; i++) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// Runs events until the condition holds or 5 seconds have passed; whether it holds (for what a
// worker thread or the file-system watcher brings).
inline bool EventuallyTrue(const std::function<bool()>& condition)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > 5000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Runs events until none of the documents has a save under way (saves run on each document's
// worker), then flushes, which shows the message of a failed save. False after 30 seconds.
inline bool WaitForSaves(const std::vector<CLumacrestDoc*>& docs)
{
    QElapsedTimer clock;
    clock.start();
    auto saving = [&] {
        for (CLumacrestDoc* doc : docs)
            if (doc->IsSaving() || doc->IsReporting())
                return true;
        return false;
    };
    while (saving()) {
        if (clock.elapsed() > 30000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    Flush();
    return true;
}

// Acts on modal widgets as they appear, one step each, in order. A step returns false when the
// widget is not the one it waits for. Widgets still open after the time-out are rejected, so a
// test that goes wrong fails instead of hanging.
class ModalScript {
public:
    using Step = std::function<bool(QWidget*)>;

    explicit ModalScript(std::vector<Step> steps) : m_steps(std::move(steps))
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
        m_timer.start();
    }
    ~ModalScript() { m_timer.stop(); }
    bool Done() const { return m_next == m_steps.size(); }
    // Texts of the message boxes met on the way.
    std::vector<QString> m_messages;

private:
    void Tick()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (!w)
            return;
        if (++m_ticks > 2000) {
            if (auto* dialog = qobject_cast<QDialog*>(w))
                dialog->reject();
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(w); box && m_seen != box) {
            m_seen = box;
            m_messages.push_back(box->text());
        }
        if (m_next >= m_steps.size() || m_pending)
            return;
        // The step runs from a timer of its own: a timer does not fire again while its own
        // handler runs, and a step may open a nested modal widget the next step must reach.
        const size_t index = m_next++;
        m_pending = true;
        QPointer<QWidget> target(w);
        QTimer::singleShot(0, [this, index, target] {
            m_pending = false;
            if (!target || !m_steps[index](target))
                m_next = index;
        });
    }

    std::vector<Step> m_steps;
    size_t m_next = 0;
    int m_ticks = 0;
    bool m_pending = false;
    QWidget* m_seen = nullptr;
    QTimer m_timer;
};

// Steps: answer a message box with OK or Cancel.
inline ModalScript::Step AnswerMessage(QMessageBox::StandardButton button)
{
    return [button](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box)
            return false;
        box->button(button)->click();
        return true;
    };
}

// A dialog of the given title: run the action on it.
inline ModalScript::Step OnDialog(const QString& title, std::function<void(QDialog*)> action)
{
    return [title, action](QWidget* w) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (!dialog || qobject_cast<QMessageBox*>(w) || dialog->windowTitle() != title)
            return false;
        action(dialog);
        return true;
    };
}

inline void ClickButton(QDialog* dialog, const char* name)
{
    if (auto* button = dialog->findChild<QPushButton*>(QLatin1String(name)))
        button->click();
}

class AppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_config.isValid());
        ASSERT_TRUE(m_files.isValid());
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        m_app = std::make_unique<CLumacrestApp>();
        ASSERT_TRUE(m_app->InitInstance({}, true));
        // Files open as before, read at once whatever their size: the tests of reads in the
        // background ask for them with sizes of their own.
        m_app->Loader().ReadLargeInBackground(0);
        Frame()->resize(1000, 800);
        Flush();
    }
    void TearDown() override
    {
        m_app.reset();
        Flush();
    }

    CMainFrame* Frame() const { return m_app->MainFrame(); }
    CCommandManager* Commands() const { return m_app->Commands(); }
    std::vector<CLumacrestDoc*> Docs() const { return m_app->Documents(); }
    CLumacrestView* ViewOf(CDocument* doc) const { return static_cast<CLumacrestView*>(doc->GetFirstView()); }
    QString FilePath(const QString& name) const { return m_files.filePath(name); }

    // Writes an image file in a format code; the path.
    QString WriteImage(const QString& name, CDibImage& image, uint32_t code)
    {
        const QString path = FilePath(name);
        EXPECT_TRUE(image.Encode(path.toLocal8Bit().constData(), code)) << image.GetLastError();
        return path;
    }
    QString WriteBytes(const QString& name, const std::vector<uint8_t>& bytes)
    {
        const QString path = FilePath(name);
        FILE* f = std::fopen(path.toLocal8Bit().constData(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return path;
    }

    // Opens a file through the application; the new document or null.
    CLumacrestDoc* Open(const QString& path)
    {
        CDocument* doc = m_app->OpenDocumentFile(path);
        Flush();
        return static_cast<CLumacrestDoc*>(doc);
    }
    // Opens a file of three frames, frame k one colour with red 40 k, answering OK to reading
    // them all: one document per frame, in order, each of the format code.
    void ExpectOneDocumentPerFrame(const QString& path, uint32_t code)
    {
        ModalScript script({AnswerMessage(QMessageBox::Ok)});
        ASSERT_NE(Open(path), nullptr);
        ASSERT_EQ(script.m_messages.size(), 1u);
        EXPECT_EQ(script.m_messages[0], "File with 3 images. Read all?");
        ASSERT_EQ(Docs().size(), 3u);
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(Docs()[size_t(k)]->GetImage()->GetPixelColor(1, 1).rgbRed, 40 * k) << k;
        EXPECT_EQ(Docs()[0]->GetImage()->info.formatCode, code);
    }
    bool Run(int id)
    {
        const bool ran = Commands()->Execute(id);
        Flush();
        return ran;
    }
    bool Enabled(int id) { return Commands()->UpdateCommand(id); }

    // The main frame loads the tests' scripted source manager, never the one over SANE.
    ScopedEnv m_twainDsm{"LUMACREST_TWAIN_DSM", LUMACREST_FAKE_DSM_PATH};
    QTemporaryDir m_config;
    QTemporaryDir m_files;
    std::unique_ptr<CLumacrestApp> m_app;
};

// A 24-bit image whose pixel (x, y from the top) has red x, green y, blue 7.
inline std::unique_ptr<CDibImage> Ramp(int32_t width, int32_t height)
{
    auto image = std::make_unique<CDibImage>(width, height, 24, IMAGE_FORMAT_BMP);
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            image->SetPixelColor(x, height - y - 1, RGBQUAD{7, uint8_t(y), uint8_t(x), 0});
    return image;
}

} // namespace apptest
