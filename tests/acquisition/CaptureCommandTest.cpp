// The Capture command where there is no X11 session (Qt's offscreen platform here).
#include <gtest/gtest.h>

#include <QWidget>

#include "acquisition/CaptureDlg.h"

TEST(CaptureCommand, WithoutX11TheUserIsToldThatCaptureNeedsAnX11Session)
{
    QWidget main;
    ScreenGrab grab;
    grab.width = 5;
    grab.pixels.assign(5, 0);
    QString told;
    EXPECT_EQ(RunCaptureCommand(&main, grab, nullptr, [&](const QString& text) { told = text; }), CaptureOutcome::NoX11);
    EXPECT_EQ(told, QStringLiteral("Capturing a window needs an X11 session."));
    EXPECT_EQ(grab.width, 0);
    EXPECT_TRUE(grab.pixels.empty());
    EXPECT_FALSE(CaptureSessionAvailable());
}
