// An X server of a test's own (Xvfb), for the parts of the program that talk to X directly.
#pragma once

#ifdef LUMACREST_HAVE_X11

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <X11/Xlib.h>

// An X server of the test's own, on a free display number it reports itself.
class XvfbServer {
public:
    bool Start()
    {
        const QString program = QStandardPaths::findExecutable("Xvfb");
        if (program.isEmpty())
            return false;
        m_process.start(program, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "320x240x24"});
        if (!m_process.waitForStarted(10000))
            return false;
        QByteArray number;
        while (!number.contains('\n') && m_process.waitForReadyRead(10000))
            number += m_process.readAllStandardOutput();
        if (!number.contains('\n'))
            return false;
        m_name = ":" + number.trimmed();
        m_display = XOpenDisplay(m_name.constData());
        return m_display != nullptr;
    }
    ~XvfbServer()
    {
        if (m_display != nullptr)
            XCloseDisplay(m_display);
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(5000);
        }
    }
    Display* display() const { return m_display; }
    const QByteArray& name() const { return m_name; }

private:
    QProcess m_process;
    QByteArray m_name;
    Display* m_display = nullptr;
};

#endif
