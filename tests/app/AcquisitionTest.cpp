// The main frame's side of acquisition: its commands, the documents made from the images a
// source delivers (through the tests' scripted source manager), the message when no source
// manager loads, and the closing order.
#include <QCoreApplication>
#include <QEvent>

#include "AppTestUtil.h"
#include "FakeSourceManager.h"
#include "acquisition/CaptureDlg.h"
#include "app/commands/CommandIds.h"

using namespace apptest;

namespace {

size_t CountCalls(uint16_t dataType, uint16_t message)
{
    size_t n = 0;
    for (const FakeCall& call : FakeDsmCalls())
        n += call.dataType == dataType && call.message == message;
    return n;
}

class AcquisitionTest : public AppTest {
protected:
    void SetUp() override
    {
        FakeDsmReset(FakeScript{});
        AppTest::SetUp();
    }
    // Starts the program over with the source manager following `script`.
    void Restart(const FakeScript& script)
    {
        m_app.reset();
        Flush();
        FakeDsmReset(script);
        m_app = std::make_unique<CLumacrestApp>();
        ASSERT_TRUE(m_app->InitInstance({}, false));
        Flush();
    }
    // The source announces its images; the event reaches the main frame's TWAIN side.
    bool Deliver(uint16_t message)
    {
        TwainEventRecord record;
        if (!FakeDsmPostEvent(message, record))
            return false;
        const bool claimed = Frame()->ProcessMessage(&record);
        Flush();
        return claimed;
    }
    std::vector<QString> Titles() const
    {
        std::vector<QString> titles;
        for (CLumacrestDoc* doc : Docs())
            titles.push_back(doc->GetTitle());
        return titles;
    }
};

TEST_F(AcquisitionTest, TheMainFrameLoadsTheSourceManagerAndTheCommandsAreEnabled)
{
    EXPECT_EQ(Frame()->LoadedLibrary(), std::string(LUMACREST_FAKE_DSM_PATH));
    EXPECT_TRUE(Frame()->IsManagerOpen());
    EXPECT_EQ(Frame()->ParentWindow(), static_cast<QWidget*>(Frame()));
    for (int id : {ID_SELECT_SOURCE, ID_ACQUIRE, ID_CAPTURE})
        EXPECT_TRUE(Enabled(id)) << id;
}

TEST_F(AcquisitionTest, AShownMainFrameLoadsTheSourceManagerOnlyAfterItsFirstPaint)
{
    m_app.reset();
    Flush();
    FakeDsmReset(FakeScript{});
    m_app = std::make_unique<CLumacrestApp>();
    ASSERT_TRUE(m_app->InitInstance({}, true));
    // Made and shown, not yet painted: the library and its helper wait.
    EXPECT_TRUE(Frame()->LoadedLibrary().empty());
    EXPECT_FALSE(Frame()->IsManagerOpen());
    Flush();
    EXPECT_EQ(Frame()->LoadedLibrary(), std::string(LUMACREST_FAKE_DSM_PATH));
    EXPECT_TRUE(Frame()->IsManagerOpen());
    // Asking again changes nothing.
    const size_t calls = FakeDsmCalls().size();
    Frame()->LoadTwainNow();
    EXPECT_EQ(FakeDsmCalls().size(), calls);
}

TEST_F(AcquisitionTest, AcquiredImagesBecomeDocumentsWithTheNextRunningNumbers)
{
    FakeScript script;
    script.images = 3;
    Restart(script);
    m_app->m_nNextImageNumber = 5;

    ASSERT_TRUE(Run(ID_ACQUIRE));
    // No source chosen before: the default one is opened and enabled with its window.
    EXPECT_EQ(FakeDsmOpenSource(), 101u);
    ASSERT_TRUE(FakeDsmEnabled());
    ASSERT_TRUE(Deliver(MSG_XFERREADY));

    EXPECT_EQ(Titles(), (std::vector<QString>{"Acquired Image 5", "Acquired Image 6", "Acquired Image 7"}));
    EXPECT_EQ(m_app->m_nNextImageNumber, 8);
    const std::vector<CLumacrestDoc*> docs = Docs();
    for (size_t i = 0; i < docs.size(); i++) {
        const CDibImage* image = docs[i]->GetImage();
        ASSERT_NE(image, nullptr) << i;
        EXPECT_EQ(image->GetWidth(), int32_t(3 + i)) << i;
        EXPECT_EQ(image->GetHeight(), 2) << i;
        EXPECT_EQ(image->GetPixelColor(0, 0).rgbRed, FakePictureRed(int(i))) << i;
    }
    // The last document is the active one.
    EXPECT_EQ(m_app->ActiveDocument(), docs.back());
    EXPECT_EQ(Frame()->windowTitle(), QStringLiteral("Lumacrest - Acquired Image 7"));
}

TEST_F(AcquisitionTest, SelectSourceChoosesTheSourceTheNextAcquireOpens)
{
    FakeScript script;
    script.userSelects = 1;
    Restart(script);
    ASSERT_TRUE(Run(ID_SELECT_SOURCE));
    EXPECT_TRUE(Frame()->IsSourceSelected());
    EXPECT_EQ(Frame()->SourceIdentity().Id, 102u);
    ASSERT_TRUE(Run(ID_ACQUIRE));
    EXPECT_EQ(FakeDsmOpenSource(), 102u);
}

TEST_F(AcquisitionTest, EventsOfTheProgramAreOfferedToTheEnabledSourceOnly)
{
    const auto postAndCount = [this] {
        const size_t before = CountCalls(DAT_EVENT, MSG_PROCESSEVENT);
        QCoreApplication::postEvent(Frame(), new QEvent(QEvent::User));
        Flush();
        return CountCalls(DAT_EVENT, MSG_PROCESSEVENT) - before;
    };
    EXPECT_EQ(postAndCount(), 0u);
    ASSERT_TRUE(Run(ID_ACQUIRE));
    ASSERT_TRUE(FakeDsmEnabled());
    EXPECT_GT(postAndCount(), 0u);
}

TEST_F(AcquisitionTest, ClosingTheMainWindowClosesTheSourceAndTheManagerFirst)
{
    ASSERT_TRUE(Run(ID_ACQUIRE));
    ASSERT_TRUE(Deliver(MSG_XFERREADY));
    ASSERT_EQ(Docs().size(), 1u);
    ASSERT_TRUE(FakeDsmEnabled());

    Frame()->close();
    Flush();
    EXPECT_EQ(FakeDsmOpenSource(), 0u);
    EXPECT_FALSE(Frame()->IsManagerOpen());
    EXPECT_EQ(CountCalls(DAT_USERINTERFACE, MSG_DISABLEDS), 1u);
    EXPECT_EQ(CountCalls(DAT_IDENTITY, MSG_CLOSEDS), 1u);
    EXPECT_EQ(CountCalls(DAT_PARENT, MSG_CLOSEDSM), 1u);
    EXPECT_TRUE(Docs().empty());
}

TEST_F(AcquisitionTest, WithoutASourceManagerTheMessageIsAnOkBoxAndTheCommandsDoNothing)
{
    // The program's own source manager in the build tree is always a candidate, so a start
    // without any cannot be arranged here: the manager is unloaded instead.
    Frame()->UnloadSourceManager();
    ModalScript script({AnswerMessage(QMessageBox::Ok)});
    Frame()->ShowMessage(kUnableToLoadTwainDriver);
    Flush();
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(script.m_messages, (std::vector<QString>{"Unable to load Twain Driver."}));

    const size_t calls = FakeDsmCalls().size();
    EXPECT_TRUE(Run(ID_SELECT_SOURCE));
    EXPECT_TRUE(Run(ID_ACQUIRE));
    EXPECT_EQ(FakeDsmCalls().size(), calls);
    EXPECT_TRUE(Docs().empty());
}

// Capturing itself needs an X server (the acquisition tests run it under Xvfb); without X11 the
// command tells the user so and makes no document.
TEST_F(AcquisitionTest, CaptureWithoutX11SaysSoAndMakesNoDocument)
{
    if (CaptureSessionAvailable())
        GTEST_SKIP() << "runs on a platform without X11";
    ModalScript script({AnswerMessage(QMessageBox::Ok)});
    ASSERT_TRUE(Run(ID_CAPTURE));
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(script.m_messages, (std::vector<QString>{kCaptureNeedsX11}));
    EXPECT_TRUE(Docs().empty());
}

} // namespace
