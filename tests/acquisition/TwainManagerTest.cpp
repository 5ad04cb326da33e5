// The TWAIN manager against a scripted source manager (FakeSourceManager): loading, selecting,
// acquiring with the image count rule, the transfer loop, source events and the closing order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FakeSourceManager.h"
#include "acquisition/TwainManager.h"
#include "core/DibImage.h"

namespace {

// What the main frame does with the hooks, recorded.
class CTestManager : public CTwainManager {
public:
    // Built without arguments, the manager has the fake library as its one candidate, so a test
    // that passes no list runs against the scripted source manager.
    explicit CTestManager(std::vector<std::string> candidates = {LUMACREST_FAKE_DSM_PATH})
        : m_candidates(std::move(candidates))
    {
    }
    // The unloading has to happen in this destructor. Once the base destructor runs, the overrides
    // below no longer apply and the recording vectors are gone, so a hook called during the close
    // would not reach them.
    ~CTestManager() override { UnloadSourceManager(); }

    std::vector<std::string> GetSourceManagerCandidates() const override { return m_candidates; }
    void ShowMessage(const char* text) override { messages.emplace_back(text); }
    bool ShouldCloseSource() override { return closeOnRequest; }
    int ShouldTransfer(const TW_IMAGEINFO& info) override
    {
        infos.push_back(info);
        // Answers are used up in order, one per call, and a picture beyond the end of the list is
        // transferred. With {kTransferImage, kCancelAllImages} the first picture is copied and the
        // second call cancels.
        return next < decisions.size() ? decisions[next++] : kTransferImage;
    }
    void CopyImage(TW_HANDLE handle, const TW_IMAGEINFO&) override
    {
        // The picture is decoded during the callback into an image of its own. It is stored even
        // if decoding fails, so the number of images equals the number of copies made, and the
        // failed expectation marks the test.
        auto image = std::make_unique<CDibImage>();
        EXPECT_TRUE(CreateImageFromNativeTransfer(*image, handle));
        images.push_back(std::move(image));
    }

    std::vector<std::string> messages;
    std::vector<std::unique_ptr<CDibImage>> images;
    std::vector<TW_IMAGEINFO> infos;
    std::vector<int> decisions;
    // Index of the first entry of decisions not yet handed out.
    size_t next = 0;
    // The answer given when the source asks to be closed; false keeps it open and enabled.
    bool closeOnRequest = true;

private:
    std::vector<std::string> m_candidates;
};

// Its value is not used: the tests pass its address, which gives the manager a window that is not
// null.
int g_window = 0; // stands for the main window

// The part of a logged call that sequence checks compare. Results and capability items are left
// out and are checked on the FakeCall itself where they matter.
struct Step {
    uint16_t dataType;
    uint16_t message;
};

// EXPECT_EQ on two vectors of Step compares their elements with this.
bool operator==(const Step& a, const Step& b)
{
    return a.dataType == b.dataType && a.message == b.message;
}

// GoogleTest finds this by the argument's type and prints a differing sequence as DAT and MSG
// numbers instead of raw bytes.
void PrintTo(const Step& step, std::ostream* out)
{
    *out << "(DAT " << step.dataType << ", MSG " << step.message << ")";
}

// The calls logged since `from`, without the status requests.
std::vector<Step> Steps(size_t from = 0)
{
    // `from` is a log size noted before the action under test. Leaving out DAT_STATUS keeps an
    // expected sequence independent of whether the manager looked up a condition code in between.
    std::vector<Step> steps;
    const std::vector<FakeCall>& calls = FakeDsmCalls();
    for (size_t i = from; i < calls.size(); i++) {
        if (calls[i].dataType != DAT_STATUS)
            steps.push_back({calls[i].dataType, calls[i].message});
    }
    return steps;
}

// Counts over the whole log, which begins anew at FakeDsmReset, so the numbers hold for the
// current case and include the calls made while opening.
size_t CountCalls(uint16_t dataType, uint16_t message)
{
    size_t n = 0;
    for (const FakeCall& call : FakeDsmCalls())
        n += call.dataType == dataType && call.message == message;
    return n;
}

const FakeCall* LastCall(uint16_t dataType, uint16_t message)
{
    // The result points into the log itself, so it should be read before further calls make the
    // log grow. Comparing before the decrement lets the unsigned index stop at 0, and an empty log
    // gives null.
    const std::vector<FakeCall>& calls = FakeDsmCalls();
    for (size_t i = calls.size(); i-- > 0;) {
        if (calls[i].dataType == dataType && calls[i].message == message)
            return &calls[i];
    }
    return nullptr;
}

// Delivers the source's announcement through the program's event path.
bool Deliver(CTwainManager& manager, uint16_t message)
{
    // The fake fills in the record and ProcessMessage gets it as the program's event loop would
    // pass it. False means that either no event could be posted or the manager did not take it as
    // the source's.
    TwainEventRecord record;
    if (!FakeDsmPostEvent(message, record))
        return false;
    return manager.ProcessMessage(&record);
}

// The manager is constructed unloaded, and a test calls Start once its script is ready. Tests that
// loop over cases make a local manager for each case, which hides this one.
class TwainManagerTest : public ::testing::Test {
protected:
    void Start(const FakeScript& script = {})
    {
        // The reset comes before the opening because the script already decides how the opening
        // goes, and the opening calls belong in the new log.
        FakeDsmReset(script);
        ASSERT_TRUE(manager.InitTwainManager(&g_window));
        ASSERT_TRUE(manager.IsManagerOpen());
    }
    CTestManager manager;
};

TEST(TwainLoading, LibrariesAreTriedInOrderAndOnlyAFailureOfAllIsReported)
{
    struct Case {
        const char* name;
        std::vector<std::string> candidates;
        bool loaded;
    };
    // libm.so.6 can be loaded but has no DSM_Entry, so it shows that loading alone does not make a
    // library acceptable. In the first case both candidates are named, and the check on
    // LoadedLibrary proves that the earlier one wins.
    const Case cases[] = {
        {"the first that loads", {LUMACREST_FAKE_DSM_PATH, LUMACREST_SANE_DSM_PATH}, true},
        {"past a missing file", {"/nonexistent/libdsm.so", LUMACREST_FAKE_DSM_PATH}, true},
        {"past a library without DSM_Entry", {"libm.so.6", LUMACREST_FAKE_DSM_PATH}, true},
        {"none loads", {"/nonexistent/libdsm.so", "libm.so.6"}, false},
        {"nothing to try", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDsmReset({});
        CTestManager manager(c.candidates);
        EXPECT_EQ(manager.InitTwainManager(&g_window), c.loaded);
        EXPECT_EQ(manager.IsLoaded(), c.loaded);
        EXPECT_EQ(manager.IsManagerOpen(), c.loaded);
        if (c.loaded) {
            EXPECT_EQ(manager.LoadedLibrary(), LUMACREST_FAKE_DSM_PATH);
            // A candidate that was passed over leaves no message when a later one loads, as in the
            // second and third case.
            EXPECT_TRUE(manager.messages.empty());
            EXPECT_STREQ(manager.AppIdentity().ProductName, "Twain Test");
            EXPECT_EQ(manager.AppIdentity().Id, 7u); // given by the source manager on open
        } else {
            // One message for the whole attempt, however many candidates failed: two in "none
            // loads" and none at all in "nothing to try".
            ASSERT_EQ(manager.messages.size(), 1u);
            EXPECT_EQ(manager.messages[0], "Unable to load Twain Driver.");
            // The commands then do nothing, every call failing.
            EXPECT_FALSE(manager.SelectSource());
            EXPECT_FALSE(manager.Acquire(-1));
            EXPECT_EQ(manager.LastResult(), TWRC_FAILURE);
        }
    }
}

TEST(TwainLoading, EnvironmentChoiceComesFirstThenTheProgramsOwnManager)
{
    const char* old = std::getenv("LUMACREST_TWAIN_DSM");
    // The text is copied before setenv, which may invalidate what getenv returned. Afterwards
    // `old` is only compared with null, to tell a variable that was unset from one that was empty.
    const std::string saved = old != nullptr ? old : "";
    setenv("LUMACREST_TWAIN_DSM", LUMACREST_FAKE_DSM_PATH, 1);
    const std::vector<std::string> chosen = CTwainManager::DefaultSourceManagerCandidates();
    unsetenv("LUMACREST_TWAIN_DSM");
    const std::vector<std::string> plain = CTwainManager::DefaultSourceManagerCandidates();
    if (old != nullptr)
        setenv("LUMACREST_TWAIN_DSM", saved.c_str(), 1);

    // The variable adds one entry at the front and does not replace the built-in list, so the
    // other candidates remain as a fallback.
    ASSERT_EQ(chosen.size(), plain.size() + 1);
    EXPECT_EQ(chosen.front(), LUMACREST_FAKE_DSM_PATH);
    ASSERT_GE(plain.size(), 3u);
    // Only the end of the path is looked for, since the directory in front of it depends on where
    // the test program lies.
    EXPECT_NE(plain[0].find("/liblumacrest_twain_dsm.so"), std::string::npos); // beside the program
    EXPECT_NE(plain[1].find("/../lib/lumacrest/liblumacrest_twain_dsm.so"), std::string::npos);
    EXPECT_EQ(plain.back(), LUMACREST_SANE_DSM_PATH);

    // A manager with the default list loads the library the variable names.
    setenv("LUMACREST_TWAIN_DSM", LUMACREST_FAKE_DSM_PATH, 1);
    FakeDsmReset({});
    {
        // The plain class is used because CTestManager replaces the candidate list. The variable
        // has to stay set until InitTwainManager has run, and the inner scope closes the manager
        // before the environment is put back.
        CTwainManager manager;
        EXPECT_TRUE(manager.InitTwainManager(&g_window));
        EXPECT_EQ(manager.LoadedLibrary(), LUMACREST_FAKE_DSM_PATH);
    }
    if (old != nullptr)
        setenv("LUMACREST_TWAIN_DSM", saved.c_str(), 1);
    else
        unsetenv("LUMACREST_TWAIN_DSM");
}

TEST(TwainLoading, WithoutAWindowOrWithAManagerThatWillNotOpen)
{
    FakeDsmReset({});
    CTestManager noWindow;
    // A null window is refused with nothing loaded, although the candidate itself would load.
    EXPECT_FALSE(noWindow.LoadSourceManager(nullptr));
    EXPECT_FALSE(noWindow.IsLoaded());

    FakeScript script;
    script.openDsmFails = true;
    FakeDsmReset(script);
    CTestManager closed;
    // Loaded but not open: no message, and the commands fail silently.
    EXPECT_TRUE(closed.InitTwainManager(&g_window));
    EXPECT_TRUE(closed.IsLoaded());
    EXPECT_FALSE(closed.IsManagerOpen());
    EXPECT_TRUE(closed.messages.empty());
    // The condition code of the failed open stays in the manager, so a caller can still find the
    // reason although no message was shown.
    EXPECT_EQ(closed.Status().ConditionCode, TWCC_BUMMER);
    EXPECT_FALSE(closed.Acquire(-1));
    EXPECT_EQ(FakeDsmOpenSource(), 0u);
}

TEST_F(TwainManagerTest, AcquireWithoutSelectingOpensTheDefaultSource)
{
    FakeScript script;
    // Sources are scripted by index and identified by Id: index 0 is 101 and index 1 is 102, the
    // Id expected below.
    script.defaultSource = 1;
    Start(script);
    // Noted after Start, so the calls that opened the source manager stay out of the comparison.
    const size_t from = FakeDsmCalls().size();
    ASSERT_TRUE(manager.Acquire(-1));
    const std::vector<Step> expected = {{DAT_IDENTITY, MSG_GETDEFAULT},
                                        {DAT_IDENTITY, MSG_OPENDS},
                                        {DAT_CAPABILITY, MSG_SET},
                                        {DAT_USERINTERFACE, MSG_ENABLEDS}};
    EXPECT_EQ(Steps(from), expected);
    EXPECT_EQ(FakeDsmOpenSource(), 102u);
    EXPECT_EQ(manager.OpenSourceIdentity().Id, 102u);
    EXPECT_TRUE(manager.IsSourceEnabled());
    EXPECT_FALSE(manager.ModalUI());
    const FakeCall* count = LastCall(DAT_CAPABILITY, MSG_SET);
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->itemType, TWTY_INT16);
    // The count -1 travels as a 16-bit value in a wider item, so it arrives as 0xFFFF and is not
    // sign-extended to 0xFFFFFFFF. ImageCount gives it back as -1.
    EXPECT_EQ(count->item, 0xFFFFu);
    EXPECT_EQ(manager.ImageCount(), -1);
}

TEST_F(TwainManagerTest, TheChosenSourceIsOpenedAndACancelledChoiceChangesNothing)
{
    struct Case {
        const char* name;
        std::vector<int> choices; // what each Select Source answers in turn (-1: cancelled)
        uint32_t opened;
    };
    // Index 1 is source 102 and index 0 is 101. A cancelled choice keeps what was there before:
    // the default 101 in the second case, the earlier pick 102 in the third.
    const Case cases[] = {
        {"chosen", {1}, 102u},
        {"cancelled the first time: the default", {-1}, 101u},
        {"chosen, then cancelled", {1, -1}, 102u},
        {"chosen twice", {1, 0}, 101u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDsmReset({});
        CTestManager manager;
        ASSERT_TRUE(manager.InitTwainManager(&g_window));
        for (int choice : c.choices) {
            FakeDsmSetUserSelects(choice);
            // Cancelling is not a failure, so SelectSource returns true for -1 as well.
            EXPECT_TRUE(manager.SelectSource());
        }
        // The default is asked for only before the first choice.
        EXPECT_EQ(CountCalls(DAT_IDENTITY, MSG_GETDEFAULT), 1u);
        EXPECT_EQ(CountCalls(DAT_IDENTITY, MSG_USERSELECT), c.choices.size());
        ASSERT_TRUE(manager.Acquire(-1));
        EXPECT_EQ(FakeDsmOpenSource(), c.opened);
        // Acquire uses the identity that SelectSource already fetched or changed; asking for the
        // default again here would overwrite the user's choice.
        EXPECT_EQ(CountCalls(DAT_IDENTITY, MSG_GETDEFAULT), 1u);
    }
}

TEST_F(TwainManagerTest, ChoosingAnotherSourceWhileOneIsOpenTakesEffectAtTheNextOpen)
{
    Start();
    ASSERT_TRUE(manager.Acquire(-1));
    ASSERT_EQ(FakeDsmOpenSource(), 101u);
    ASSERT_TRUE(manager.SelectSource()); // picks 102 for next time
    // The chosen source and the open one are kept apart. SourceIdentity already names 102 while
    // 101 is still open, so events and the close must go by the open identity and not by the
    // choice.
    EXPECT_EQ(manager.SourceIdentity().Id, 102u);
    // Events and the close still reach the source that is open.
    EXPECT_TRUE(Deliver(manager, MSG_CLOSEDSREQ));
    EXPECT_EQ(FakeDsmOpenSource(), 0u);
    EXPECT_FALSE(manager.IsSourceOpenNow());
    ASSERT_TRUE(manager.Acquire(-1));
    EXPECT_EQ(FakeDsmOpenSource(), 102u);
}

TEST_F(TwainManagerTest, ARefusedAnyCountIsReplacedByTheSourcesOwnCount)
{
    FakeScript script;
    script.refuseAnyCount = true;
    script.ownCount = 5;
    Start(script);
    const size_t from = FakeDsmCalls().size();
    ASSERT_TRUE(manager.Acquire(-1));
    // The raw log is compared here and not Steps, because the status request after the refusal is
    // one of the calls to be checked.
    const std::vector<FakeCall> calls(FakeDsmCalls().begin() + long(from), FakeDsmCalls().end());
    // The seven are MSG_GETDEFAULT at index 0 and the six listed below. The assertion also guards
    // the fixed indexes that follow.
    ASSERT_EQ(calls.size(), 7u);
    // OPENDS, SET -1 refused, its status, GET, SET the own count again, ENABLEDS.
    EXPECT_EQ(calls[1].message, MSG_OPENDS);
    EXPECT_EQ(calls[2].dataType, DAT_CAPABILITY);
    EXPECT_EQ(calls[2].result, TWRC_CHECKSTATUS);
    EXPECT_EQ(calls[2].itemType, TWTY_INT16);
    EXPECT_EQ(calls[3].dataType, DAT_STATUS);
    EXPECT_EQ(calls[4].message, MSG_GET);
    EXPECT_EQ(calls[4].dataType, DAT_CAPABILITY);
    EXPECT_EQ(calls[5].message, MSG_SET);
    // The source's own count goes back as TWTY_UINT16, not as the TWTY_INT16 that carried the -1.
    EXPECT_EQ(calls[5].itemType, TWTY_UINT16);
    EXPECT_EQ(calls[5].item, 5u);
    EXPECT_EQ(calls[5].result, TWRC_SUCCESS);
    EXPECT_EQ(calls[6].message, MSG_ENABLEDS);
    EXPECT_EQ(manager.ImageCount(), 5);
    // The status still shows the refused -1 although later calls succeeded: a success does not
    // clear it. Read it together with a failed call, not as the present state.
    EXPECT_EQ(manager.Status().ConditionCode, TWCC_BADVALUE);
    EXPECT_TRUE(manager.IsSourceEnabled());
}

TEST_F(TwainManagerTest, TransferLoop)
{
    // `images` is how many pictures the source offers, `failImage` the index of the one whose
    // transfer fails (-1 for none), and `resets` how often the remaining pictures are thrown away
    // with MSG_RESET.
    struct Case {
        const char* name;
        int images;
        int failImage;
        std::vector<int> decisions;
        std::vector<int> delivered; // the fake pictures that became images, in order
        size_t resets;
    };
    // Skipping drops one picture and the loop goes on: of three, 1 and 2 arrive and nothing is
    // reset. Cancelling or a failure ends the loop with one reset: when picture 1 of three fails,
    // 0 has arrived and 2 is not delivered.
    const Case cases[] = {
        {"one picture", 1, -1, {}, {0}, 0},
        {"three pictures in one go, in order", 3, -1, {}, {0, 1, 2}, 0},
        {"a failing transfer cancels the rest", 3, 1, {}, {0}, 1},
        {"the first transfer failing", 2, 0, {}, {}, 1},
        {"a skipped picture", 3, -1, {kSkipImage, kTransferImage, kTransferImage}, {1, 2}, 0},
        {"cancelling all", 3, -1, {kTransferImage, kCancelAllImages}, {0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeScript script;
        script.images = c.images;
        script.failImage = c.failImage;
        FakeDsmReset(script);
        CTestManager manager;
        manager.decisions = c.decisions;
        ASSERT_TRUE(manager.InitTwainManager(&g_window));
        ASSERT_TRUE(manager.Acquire(-1));
        // A single MSG_XFERREADY runs the whole loop. The pictures have been delivered by the time
        // ProcessMessage returns, so they can be checked right away.
        EXPECT_TRUE(Deliver(manager, MSG_XFERREADY));
        ASSERT_EQ(manager.images.size(), c.delivered.size());
        for (size_t i = 0; i < c.delivered.size(); i++) {
            const CDibImage& image = *manager.images[i];
            // The fake makes picture n 3 + n pixels wide with a red value of its own, so picture 2
            // is 5 wide. Size and colour thus prove which picture arrived, and in which order.
            EXPECT_EQ(image.GetWidth(), 3 + c.delivered[i]);
            EXPECT_EQ(image.GetHeight(), 2);
            EXPECT_EQ(image.GetBpp(), 24);
            EXPECT_EQ(image.info.xDpi, 300);
            EXPECT_EQ(image.GetPixelColor(0, 0).rgbRed, FakePictureRed(c.delivered[i]));
        }
        EXPECT_EQ(CountCalls(DAT_PENDINGXFERS, MSG_RESET), c.resets);
        if (c.failImage >= 0) {
            // The failure was looked into; nothing was asked after the reset.
            EXPECT_EQ(manager.Status().ConditionCode, TWCC_OPERATIONERROR);
            EXPECT_EQ(FakeDsmCalls().back().message, MSG_RESET);
        }
        // Back in the enabled state, ready for the next scan.
        EXPECT_TRUE(manager.IsSourceEnabled());
        EXPECT_TRUE(FakeDsmEnabled());
    }
}

TEST_F(TwainManagerTest, EventsGoToTheSourceOnlyWhileItIsEnabled)
{
    Start();
    TwainEventRecord foreign;
    foreign.type = 12; // a paint event of some window
    const size_t before = FakeDsmCalls().size();
    EXPECT_FALSE(manager.ProcessMessage(&foreign));
    // Before a source is enabled the event is not even offered to the source manager, so the log
    // has not grown.
    EXPECT_EQ(FakeDsmCalls().size(), before);

    ASSERT_TRUE(manager.Acquire(-1));
    EXPECT_FALSE(manager.ProcessMessage(&foreign));
    EXPECT_EQ(FakeDsmCalls().back().message, MSG_PROCESSEVENT);
    // Once enabled, the source is asked and declines. ProcessMessage then returns false, which
    // tells the program to handle the event itself.
    EXPECT_EQ(FakeDsmCalls().back().result, TWRC_NOTDSEVENT);
    EXPECT_TRUE(manager.images.empty());
}

TEST_F(TwainManagerTest, ACloseRequestClosesTheSourceUnlessTheProgramSaysNo)
{
    Start();
    ASSERT_TRUE(manager.Acquire(-1));
    manager.closeOnRequest = false;
    // The request was the source's own event, so it counts as handled even though the program
    // refuses to close.
    EXPECT_TRUE(Deliver(manager, MSG_CLOSEDSREQ));
    EXPECT_TRUE(manager.IsSourceEnabled());

    manager.closeOnRequest = true;
    const size_t from = FakeDsmCalls().size();
    EXPECT_TRUE(Deliver(manager, MSG_CLOSEDSREQ));
    // The source must be disabled before it is closed, and the source manager stays open, so a
    // later Acquire needs no new InitTwainManager.
    const std::vector<Step> expected = {
        {DAT_EVENT, MSG_PROCESSEVENT}, {DAT_USERINTERFACE, MSG_DISABLEDS}, {DAT_IDENTITY, MSG_CLOSEDS}};
    EXPECT_EQ(Steps(from), expected);
    EXPECT_FALSE(manager.IsSourceOpenNow());
    EXPECT_TRUE(manager.IsManagerOpen());
    // The next Acquire opens the same source again.
    EXPECT_TRUE(manager.Acquire(-1));
    EXPECT_EQ(FakeDsmOpenSource(), 101u);
}

TEST_F(TwainManagerTest, ClosingTheMainWindowWhileTheSourceWindowIsUpClosesInOrder)
{
    Start();
    ASSERT_TRUE(manager.Acquire(-1));
    const size_t from = FakeDsmCalls().size();
    EXPECT_TRUE(manager.CloseSourceManager());
    // The closing undoes the opening in reverse: the source's window, the source, then the source
    // manager.
    const std::vector<Step> expected = {
        {DAT_USERINTERFACE, MSG_DISABLEDS}, {DAT_IDENTITY, MSG_CLOSEDS}, {DAT_PARENT, MSG_CLOSEDSM}};
    EXPECT_EQ(Steps(from), expected);
    for (const FakeCall& call : FakeDsmCalls())
        EXPECT_NE(call.result, TWRC_FAILURE) << "DAT " << call.dataType << " MSG " << call.message;
    EXPECT_FALSE(manager.IsManagerOpen());
    EXPECT_FALSE(manager.IsSourceEnabled());
    EXPECT_TRUE(manager.IsLoaded()); // unloaded when the manager goes
    EXPECT_FALSE(manager.Acquire(-1));

    // Destroying a manager with its source up closes everything the same way.
    FakeDsmReset({});
    {
        CTestManager other;
        ASSERT_TRUE(other.InitTwainManager(&g_window));
        ASSERT_TRUE(other.Acquire(-1));
    }
    // Only the tail is compared, since the log also holds this manager's opening calls. The three
    // calls come from the destructor and can still be read after it has unloaded the library.
    EXPECT_EQ(Steps(FakeDsmCalls().size() - 3), expected);
}

TEST(TwainNativeTransfer, BlocksAreReadWithinTheirSize)
{
    CDibImage source(5, 3, 8, 0);
    source.SetGrayPalette();
    // The pixel in the last column and row is marked, so reading it back shows that the block was
    // used to its far corner.
    source.SetPixelIndex(4, 2, 200);
    const std::vector<uint8_t> dib = source.CopyToHandle();
    if (dib.size() <= sizeof(BITMAPINFOHEADER))
        FAIL() << "no packed DIB to hand over";

    TW_HANDLE good = TwainBlockAllocate(dib.size());
    std::memcpy(TwainBlockData(good), dib.data(), dib.size());
    // One byte short. A DIB pads the 5-byte rows to 8, so the lost byte holds no pixel, yet the
    // block must be refused because its size does not cover the image.
    TW_HANDLE cut = TwainBlockAllocate(dib.size() - 1);
    std::memcpy(TwainBlockData(cut), dib.data(), dib.size() - 1);
    // Ordinary zeroed memory that did not come from TwainBlockAllocate; it has to be recognised as
    // no block at all.
    std::vector<uint8_t> notABlock(dib.size() + 64, 0);

    CDibImage image;
    EXPECT_TRUE(CreateImageFromNativeTransfer(image, good));
    EXPECT_EQ(image.GetWidth(), 5);
    EXPECT_EQ(image.GetPixelIndex(4, 2), 200);
    EXPECT_FALSE(CreateImageFromNativeTransfer(image, cut));
    // The same object held the good picture a moment ago, so a failed read also discards the
    // earlier contents.
    EXPECT_FALSE(image.IsValid());
    EXPECT_FALSE(CreateImageFromNativeTransfer(image, notABlock.data()));
    EXPECT_FALSE(CreateImageFromNativeTransfer(image, nullptr));
    // One byte above the limit gives null and no block, so there is nothing to free for it.
    EXPECT_EQ(TwainBlockAllocate(kTwainBlockMaxSize + 1), nullptr);
    TwainBlockFree(good);
    TwainBlockFree(cut);
    TwainBlockFree(nullptr);
}

} // namespace
