// The operation core: every threaded command of the table through the worker, the monitor's
// messages, the undo step, the busy state and what the user-interface thread may see while busy,
// cancel, two documents at once, and closing a busy document.
#include <gtest/gtest.h>

#include <string>

#include "OperationTestUtil.h"
#include "processing/ImageCommands.h"

namespace {

using namespace optest;
using Id = ImageCommandId;

constexpr uint32_t kUnknownCommand = 12345;

struct SourceCase {
    const char* name;
    int32_t width;
    int32_t height;
    uint32_t bpp;
    bool alpha;
};

const SourceCase kSources[] = {
    {"1bpp", 37, 21, 1, false},
    {"4bpp", 29, 18, 4, false},
    {"8bpp", 31, 23, 8, false},
    {"24bpp_alpha", 33, 19, 24, true},
};

// The "Blur" row's call, as the worker makes it.
void Blur(CDibImage& image) { FindImageCommand(Id::Blur)->apply(image, {}); }

class OperationCoreTest : public ::testing::Test {
protected:
    UiQueue ui;
};

TEST_F(OperationCoreTest, EveryThreadedCommandGivesTheImageOfItsDirectCall)
{
    const auto rows = ThreadedCommands();
    ASSERT_GE(rows.size(), 20u);
    uint32_t seed = 1;
    for (const SourceCase& source : kSources) {
        for (const ImageCommand* row : rows) {
            SCOPED_TRACE(std::string(row->menuText) + " on " + source.name);
            auto image = MakeImage(source.width, source.height, source.bpp, seed++, source.alpha);
            CommandParams params;
            ASSERT_TRUE(DefaultParams(*row, *image, params));
            auto expected = CopyOf(*image);
            row->apply(*expected, params);
            auto original = CopyOf(*image);

            TestDocument doc(ui, std::move(image));
            ASSERT_TRUE(doc.Core().Start(uint32_t(row->id), params));
            ASSERT_TRUE(doc.WaitQuiet());

            ASSERT_NE(doc.Core().Image(), nullptr);
            EXPECT_TRUE(SameImage(*doc.Core().Image(), *expected));
            ASSERT_EQ(doc.undo.size(), 1u);
            EXPECT_TRUE(SameImage(*doc.undo[0], *original));
            // The undo state is the picture from before itself: no command wrote into it, also
            // not one that was handed the picture's own buffers, and the result has its own.
            ASSERT_EQ(doc.kept.size(), 1u);
            EXPECT_TRUE(SameImage(*doc.kept[0], *original));
            EXPECT_NE(doc.Core().Image()->GetDib(), doc.kept[0]->GetDib());
            EXPECT_EQ(doc.Core().Image()->info.ghostOf, nullptr);
            EXPECT_FALSE(doc.grammar.Fault());
            EXPECT_EQ(doc.grammar.CompleteRuns(), 1);
            EXPECT_EQ(doc.Core().Image()->info.progress, 100);
            EXPECT_EQ(doc.Core().Image()->info.escape, 0);
            EXPECT_GE(doc.Core().Elapsed(), 0.0f);
        }
    }
}

// The commands that build their result aside, also with parameters that take another path: quarter
// and half turns (in place), a turn by nothing and a resample to the same size (no change). The
// result is the direct call's, with buffers of its own, and the picture from before is untouched.
TEST_F(OperationCoreTest, CommandsOnThePicturesOwnBuffersLeaveItUntouched)
{
    struct ParamCase {
        Id id;
        CommandParams params;
    };
    const ParamCase cases[] = {
        {Id::Rotate, {90000, 0, 0}},  {Id::Rotate, {180000, 0, 0}}, {Id::Rotate, {-90000, 0, 0}},
        {Id::Rotate, {0, 0, 0}},      {Id::Rotate, {360000, 0, 0}}, {Id::Rotate, {45000, 0, 0}},
        {Id::Resample, {0, 0, 1}},    {Id::Resample, {10, 7, 1}},   {Id::Resample, {60, 40, 0}},
        {Id::GrayScale, {}},          {Id::Dilate, {}},
    };
    uint32_t seed = 40;
    for (const SourceCase& source : kSources) {
        for (const ParamCase& c : cases) {
            CommandParams params = c.params;
            // Resample {0, 0}: the picture's own size.
            if (c.id == Id::Resample && params.p1 == 0)
                params = {source.width, source.height, 1};
            SCOPED_TRACE(std::string(FindImageCommand(c.id)->menuText) + " " + std::to_string(params.p1) + " on " +
                         source.name);
            auto image = MakeImage(source.width, source.height, source.bpp, seed++, source.alpha);
            auto expected = CopyOf(*image);
            FindImageCommand(c.id)->apply(*expected, params);
            auto original = CopyOf(*image);
            TestDocument doc(ui, std::move(image));
            ASSERT_TRUE(doc.Core().Start(uint32_t(c.id), params));
            ASSERT_TRUE(doc.WaitQuiet());
            ASSERT_NE(doc.Core().Image(), nullptr);
            EXPECT_TRUE(SameImage(*doc.Core().Image(), *expected));
            EXPECT_EQ(doc.Core().Image()->info.ghostOf, nullptr);
            ASSERT_EQ(doc.kept.size(), 1u);
            EXPECT_TRUE(SameImage(*doc.kept[0], *original));
            EXPECT_NE(doc.Core().Image()->GetDib(), doc.kept[0]->GetDib());
            // Undo and redo exchange the two, and each frees its own buffers (ASan would tell).
            doc.kept.clear();
        }
    }
}

// Ids that are no threaded command run nothing, but the run still takes its undo step and reports.
TEST_F(OperationCoreTest, IdsThatAreNoThreadedCommandLeaveTheImage)
{
    const uint32_t ids[] = {uint32_t(Id::EllipseTransform), uint32_t(Id::PseudoColors), uint32_t(Id::Opacity),
                            uint32_t(Id::SplitRgb), uint32_t(Id::Options), kUnknownCommand};
    for (uint32_t id : ids) {
        SCOPED_TRACE(id);
        auto image = MakeImage(25, 16, 8, id);
        auto original = CopyOf(*image);
        TestDocument doc(ui, std::move(image));
        ASSERT_TRUE(doc.Core().Start(id, CommandParams{200, 1, 1}));
        ASSERT_TRUE(doc.WaitQuiet());
        EXPECT_TRUE(SameImage(*doc.Core().Image(), *original));
        EXPECT_EQ(doc.undo.size(), 1u);
        EXPECT_EQ(doc.grammar.CompleteRuns(), 1);
    }
}

// A long operation: several percentages, never falling, then 100, then Changed, all handled on
// the user-interface thread.
TEST_F(OperationCoreTest, MessagesArriveInOrderOnTheUserInterfaceThread)
{
    TestDocument doc(ui, MakeBlankImage(900, 700, 24));
    ASSERT_TRUE(doc.Core().Start(uint32_t(Id::Blur), {}));
    ASSERT_TRUE(doc.WaitQuiet());

    ASSERT_GE(doc.messages.size(), 3u);
    std::string values;
    for (const Message& m : doc.messages)
        values += (m.message == OperationMessage::Changed ? "C" : std::to_string(m.value)) + " ";
    EXPECT_FALSE(doc.grammar.Fault()) << values;
    EXPECT_EQ(doc.grammar.CompleteRuns(), 1);
    EXPECT_EQ(doc.messages.back().message, OperationMessage::Changed);
    const Message& hundred = doc.messages[doc.messages.size() - 2];
    EXPECT_EQ(hundred.message, OperationMessage::Progress);
    EXPECT_EQ(hundred.value, 100);
    EXPECT_EQ(doc.messages.front().message, OperationMessage::Progress);
    EXPECT_EQ(doc.offThreadDeliveries, 0);
    EXPECT_EQ(doc.changedWhileBusy, 0);
}

// While busy the user-interface thread gets no image to touch, only the copy taken at the start;
// a second start, an exchange of the image and a settings edit wait for the end.
TEST_F(OperationCoreTest, WhileBusyOnlyTheShownCopyIsReachable)
{
    auto image = MakeImage(40, 30, 24, 9);
    auto original = CopyOf(*image);
    auto expected = CopyOf(*image);
    expected->Mirror();
    TestDocument doc(ui, std::move(image));
    doc.HoldUndo();
    ASSERT_TRUE(doc.Core().Start(uint32_t(Id::Mirror), {}));
    ASSERT_TRUE(doc.WaitUndoEntered());

    EXPECT_TRUE(doc.Core().IsBusy());
    EXPECT_EQ(doc.Core().Image(), nullptr);
    ASSERT_NE(doc.Core().ShownImage(), nullptr);
    EXPECT_TRUE(SameImage(*doc.Core().ShownImage(), *original));
    EXPECT_FALSE(doc.Core().Start(uint32_t(Id::Flip), {}));
    std::unique_ptr<CDibImage> other = MakeImage(5, 5, 8, 1);
    EXPECT_FALSE(doc.Core().ExchangeImage(other));
    EXPECT_NE(other, nullptr);
    EXPECT_FALSE(doc.Core().ApplyWhenIdle([](CDibImage& img) { img.info.jpegQuality = 33; }));
    // The copy stays while the operation runs, whoever asks for it to go.
    const CDibImage* shown = doc.Core().ShownImage();
    doc.Core().ReleaseSnapshot();
    EXPECT_EQ(doc.Core().ShownImage(), shown);
    EXPECT_TRUE(SameImage(*shown, *original));

    doc.ReleaseUndo();
    ASSERT_TRUE(doc.WaitQuiet());
    ASSERT_NE(doc.Core().Image(), nullptr);
    EXPECT_EQ(doc.Core().ShownImage(), doc.Core().Image());
    doc.Core().ReleaseSnapshot();
    EXPECT_EQ(doc.Core().ShownImage(), doc.Core().Image());
    EXPECT_TRUE(SameImage(*doc.Core().Image(), *expected));
    EXPECT_EQ(doc.Core().Image()->info.jpegQuality, 33);
    EXPECT_TRUE(doc.Core().ApplyWhenIdle([](CDibImage& img) { img.info.jpegQuality = 44; }));
    EXPECT_EQ(doc.Core().Image()->info.jpegQuality, 44);
    EXPECT_TRUE(doc.Core().ExchangeImage(other));
    EXPECT_TRUE(SameImage(*other, *expected));
}

// The command runs on a copy: the picture from before is what the views show while busy and,
// unchanged, the undo state itself (no copy of its own). One that the undo states do not take
// stays until the user-interface thread lets it go.
TEST_F(OperationCoreTest, ThePictureFromBeforeBecomesTheUndoState)
{
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "too large to keep");
        auto image = MakeImage(40, 30, 24, 5, true);
        auto original = CopyOf(*image);
        auto expected = CopyOf(*image);
        Blur(*expected);
        const CDibImage* before = image.get();
        TestDocument doc(ui, std::move(image));
        doc.keepUndo = keep;
        const int liveBefore = TrackedImage::live;
        doc.HoldUndo();
        ASSERT_TRUE(doc.Core().Start(uint32_t(Id::Blur), {}));
        ASSERT_TRUE(doc.WaitUndoEntered());
        EXPECT_EQ(doc.Core().ShownImage(), before);
        doc.ReleaseUndo();
        ASSERT_TRUE(doc.WaitQuiet());

        ASSERT_NE(doc.Core().Image(), nullptr);
        EXPECT_NE(doc.Core().Image(), before);
        EXPECT_TRUE(SameImage(*doc.Core().Image(), *expected));
        if (keep) {
            ASSERT_EQ(doc.kept.size(), 1u);
            EXPECT_EQ(doc.kept[0].get(), before);
            EXPECT_TRUE(SameImage(*doc.kept[0], *original));
        } else {
            EXPECT_TRUE(doc.kept.empty());
            // Not yet freed: a view may still be painting it.
            EXPECT_EQ(TrackedImage::live, liveBefore + 1); // the test hook's copy
            doc.undo.clear();
            EXPECT_EQ(TrackedImage::live, liveBefore);
            doc.Core().ReleaseSnapshot();
            EXPECT_EQ(TrackedImage::live, liveBefore - 1);
        }
    }
}

TEST_F(OperationCoreTest, StartNeedsAValidImage)
{
    TestDocument empty(ui, nullptr);
    EXPECT_FALSE(empty.Core().Start(uint32_t(Id::Mirror), {}));
    EXPECT_EQ(empty.Core().ShownImage(), nullptr);
    EXPECT_FALSE(empty.Core().ApplyWhenIdle([](CDibImage&) {}));

    TestDocument invalid(ui, std::make_unique<CDibImage>());
    EXPECT_FALSE(invalid.Core().Start(uint32_t(Id::Mirror), {}));
    EXPECT_FALSE(invalid.Core().IsBusy());
    EXPECT_TRUE(invalid.undo.empty());
}

// A stop request made before the worker reaches the operation stops it at its first row: the
// partial result replaces the image, the undo step holds the picture before, and the request
// does not outlive its operation.
TEST_F(OperationCoreTest, CancelStopsTheOperationAndEndsWithIt)
{
    auto image = MakeImage(120, 90, 24, 3);
    auto original = CopyOf(*image);
    auto full = CopyOf(*image);
    Blur(*full);
    auto stopped = CopyOf(*image);
    stopped->info.escape = 1;
    Blur(*stopped);
    ASSERT_FALSE(SameImage(*stopped, *full));

    TestDocument doc(ui, std::move(image));
    ASSERT_TRUE(doc.RunStoppedAtOnce(uint32_t(Id::Blur), {}));

    EXPECT_TRUE(SameImage(*doc.Core().Image(), *stopped));
    ASSERT_EQ(doc.undo.size(), 1u);
    EXPECT_TRUE(SameImage(*doc.undo[0], *original));
    EXPECT_EQ(doc.Core().Image()->info.escape, 0);
    EXPECT_FALSE(doc.grammar.Fault());
    EXPECT_EQ(doc.grammar.CompleteRuns(), 1);

    // Idle: a stop request has nothing to stop and is not kept for the next operation.
    doc.Core().Cancel();
    EXPECT_EQ(doc.Core().Image()->info.escape, 0);
    ASSERT_TRUE(doc.Core().Start(uint32_t(Id::Blur), {}));
    ASSERT_TRUE(doc.WaitQuiet());
    auto twice = CopyOf(*stopped);
    Blur(*twice);
    EXPECT_TRUE(SameImage(*doc.Core().Image(), *twice));
    EXPECT_EQ(doc.undo.size(), 2u);
}

// A stop request that comes after the operation has ended, while the worker still hands the
// picture from before to its undo state, has nothing to stop: it is not left on the result.
TEST_F(OperationCoreTest, AStopRequestAtTheVeryEndIsNotLeftOnTheResult)
{
    auto image = MakeImage(30, 20, 24, 31);
    auto expected = CopyOf(*image);
    expected->Mirror();
    TestDocument doc(ui, std::move(image));
    doc.HoldKeep(true);
    ASSERT_TRUE(doc.Core().Start(uint32_t(Id::Mirror), {}));
    ASSERT_TRUE(doc.WaitKeepEntered());
    EXPECT_TRUE(doc.Core().IsBusy());
    doc.Core().Cancel();
    doc.HoldKeep(false);
    ASSERT_TRUE(doc.WaitQuiet());
    ASSERT_NE(doc.Core().Image(), nullptr);
    EXPECT_EQ(doc.Core().Image()->info.escape, 0);
    EXPECT_TRUE(SameImage(*doc.Core().Image(), *expected));
    ASSERT_TRUE(doc.Core().Start(uint32_t(Id::Mirror), {}));
    ASSERT_TRUE(doc.WaitQuiet());
    expected->Mirror();
    EXPECT_TRUE(SameImage(*doc.Core().Image(), *expected));
}

// Both documents busy at once, each with its own result, undo step and messages.
TEST_F(OperationCoreTest, TwoDocumentsRunAtTheSameTime)
{
    auto first = MakeImage(300, 200, 24, 21);
    auto second = MakeImage(250, 180, 8, 22);
    auto firstExpected = CopyOf(*first);
    firstExpected->Erode(2);
    auto secondExpected = CopyOf(*second);
    secondExpected->Rotate(RotateAngle(12345));

    TestDocument a(ui, std::move(first));
    TestDocument b(ui, std::move(second));
    a.HoldUndo();
    b.HoldUndo();
    ASSERT_TRUE(a.Core().Start(uint32_t(Id::Erode), {}));
    ASSERT_TRUE(b.Core().Start(uint32_t(Id::Rotate), {12345, 0, 0}));
    ASSERT_TRUE(a.WaitUndoEntered());
    ASSERT_TRUE(b.WaitUndoEntered());
    EXPECT_TRUE(a.Core().IsBusy());
    EXPECT_TRUE(b.Core().IsBusy());
    a.ReleaseUndo();
    b.ReleaseUndo();
    ASSERT_TRUE(ui.RunUntil([&] {
        return !a.Core().IsBusy() && !a.Core().IsReporting() && !b.Core().IsBusy() && !b.Core().IsReporting();
    }));

    EXPECT_TRUE(SameImage(*a.Core().Image(), *firstExpected));
    EXPECT_TRUE(SameImage(*b.Core().Image(), *secondExpected));
    for (TestDocument* doc : {&a, &b}) {
        EXPECT_EQ(doc->undo.size(), 1u);
        EXPECT_FALSE(doc->grammar.Fault());
        EXPECT_EQ(doc->grammar.CompleteRuns(), 1);
    }
}

// The monitor reports for a moment after the worker has ended; a new operation may start then,
// and both runs finish with their own Changed.
TEST_F(OperationCoreTest, StartWhileThePreviousMonitorStillReports)
{
    auto image = MakeImage(17, 11, 24, 8);
    auto expected = CopyOf(*image);
    expected->Mirror();
    expected->Mirror();
    TestDocument doc(ui, std::move(image));
    ASSERT_TRUE(doc.Core().Start(uint32_t(Id::Mirror), {}));
    // Without pumping, the monitor stays waiting for its first message to be handled.
    while (doc.Core().IsBusy())
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(doc.Core().IsReporting());
    ASSERT_TRUE(doc.Core().Start(uint32_t(Id::Mirror), {}));
    ASSERT_TRUE(doc.WaitQuiet());

    EXPECT_TRUE(SameImage(*doc.Core().Image(), *expected));
    EXPECT_EQ(doc.undo.size(), 2u);
    int changed = 0;
    for (const Message& m : doc.messages)
        changed += m.message == OperationMessage::Changed;
    EXPECT_EQ(changed, 2);
}

// Closing while the monitor waits for the user-interface thread (which is busy closing) and the
// worker runs a long operation: escape stops the operation, the wait is released, both threads
// end, no message is handled afterwards, and the image is freed. The close may wait a whole
// minute per thread, so only a deadlock (never a slow, loaded or instrumented machine) fails it.
TEST_F(OperationCoreTest, CloseWhileBusyStopsTheOperationWithoutDeadlock)
{
    const int liveBefore = TrackedImage::live;
    {
        TestDocument doc(ui, MakeBlankImage(2000, 1500, 24), {1ms, 1ms, 60s});
        ASSERT_TRUE(doc.Core().Start(uint32_t(Id::Blur), {}));
        ASSERT_TRUE(ui.RunUntil([&] { return !doc.messages.empty(); }));
        // The monitor's next message is queued and not handled: this thread closes instead.
        ASSERT_TRUE(ui.WaitQueued());
        EXPECT_TRUE(doc.Core().IsBusy());
        EXPECT_TRUE(doc.Close());
        EXPECT_FALSE(doc.Core().IsBusy());
        EXPECT_EQ(doc.Core().Image(), nullptr);
        EXPECT_EQ(doc.Core().ShownImage(), nullptr);
        EXPECT_FALSE(doc.Core().Start(uint32_t(Id::Mirror), {}));
        EXPECT_TRUE(doc.Close());
        ui.RunFor(5ms);
        EXPECT_EQ(doc.deliveriesAfterClose, 0);
        EXPECT_EQ(doc.undo.size(), 1u);
    }
    EXPECT_TRUE(ui.RunUntil([&] { return TrackedImage::live == liveBefore; }));
}

// A worker that outlives the close (an operation that does not test escape, no wait allowed)
// keeps the image alive and frees it when it ends; no hook runs after the close.
TEST_F(OperationCoreTest, WorkerOutlivingTheCloseKeepsAndThenFreesTheImage)
{
    const int liveBefore = TrackedImage::live;
    int undoSteps = 0;
    {
        TestDocument doc(ui, MakeBlankImage(3000, 2000, 24), {1ms, 1ms, 0ms});
        ASSERT_TRUE(doc.Core().Start(uint32_t(Id::Negative), {}));
        // The first message comes once the operation is under way.
        ASSERT_TRUE(ui.RunUntil([&] { return !doc.messages.empty() || !doc.Core().IsBusy(); }));
        doc.Close();
        undoSteps = int(doc.undo.size());
        ui.RunFor(2ms);
        EXPECT_EQ(doc.deliveriesAfterClose, 0);
    }
    EXPECT_LE(undoSteps, 1);
    EXPECT_TRUE(ui.RunUntil([&] { return TrackedImage::live == liveBefore; }));
}

// A held prepareUndo: the close waits for it (it may be writing the document's undo states) even
// when no wait is allowed for the threads, and the worker then runs nothing more.
TEST_F(OperationCoreTest, CloseWaitsForAnUndoStepUnderWay)
{
    auto image = MakeImage(64, 48, 8, 12);
    TestDocument doc(ui, std::move(image), {1ms, 1ms, 0ms});
    doc.HoldUndo();
    ASSERT_TRUE(doc.Core().Start(uint32_t(Id::Blur), {}));
    ASSERT_TRUE(doc.WaitUndoEntered());
    std::thread release([&] {
        std::this_thread::sleep_for(50ms);
        doc.ReleaseUndo();
    });
    doc.Close();
    EXPECT_EQ(doc.undo.size(), 1u);
    release.join();
    ui.RunFor(5ms);
    EXPECT_TRUE(doc.messages.empty());
}

// A stop request to an operation that does not test escape: it runs to its end, and the
// closing messages come only then, so the view refits to the finished image.
TEST_F(OperationCoreTest, ChangedWaitsForAStoppedOperationThatRunsOn)
{
    auto image = MakeBlankImage(1500, 1000, 24);
    auto expected = CopyOf(*image);
    expected->Negative();
    TestDocument doc(ui, std::move(image));
    ASSERT_TRUE(doc.RunStoppedAtOnce(uint32_t(Id::Negative), {}));
    EXPECT_TRUE(SameImage(*doc.Core().Image(), *expected));
    EXPECT_EQ(doc.grammar.CompleteRuns(), 1);
    EXPECT_EQ(doc.changedWhileBusy, 0);
}

TEST_F(OperationCoreTest, WithoutASenderTheMessagesAreSkipped)
{
    auto image = MakeImage(30, 20, 24, 14);
    auto expected = CopyOf(*image);
    expected->Flip();
    int pushes = 0;
    COperationCore core({[&](const CDibImage&) {
                             pushes++;
                             return false;
                         },
                         nullptr, nullptr},
                        FastTimings());
    core.ExchangeImage(image);
    ASSERT_TRUE(core.Start(uint32_t(Id::Flip), {}));
    ASSERT_TRUE(ui.RunUntil([&] { return !core.IsBusy() && !core.IsReporting(); }));
    EXPECT_TRUE(SameImage(*core.Image(), *expected));
    EXPECT_EQ(pushes, 1);
}

} // namespace

// A task that only reads the image (a save): no undo step and no copy, so the shown image is the
// image itself while it runs; its progress is reported as an operation's; Cancel reaches it; and
// Close, even with no wait allowed, waits for it to end after asking it to stop.
TEST_F(OperationCoreTest, AReadingTaskRunsWithoutUndoOrCopyAndCloseWaitsForIt)
{
    const int liveBefore = TrackedImage::live;
    {
        TestDocument doc(ui, MakeImage(40, 30, 24, 5));
        CDibImage* image = doc.Core().Image();
        std::atomic<bool> sawEscape{false};
        auto task = [&](CDibImage& target) {
            EXPECT_EQ(&target, image);
            target.info.progress = 50;
            while (target.info.escape == 0)
                std::this_thread::sleep_for(1ms);
            sawEscape = target.info.escape != 0;
        };
        ASSERT_TRUE(doc.Core().StartReading(task));
        EXPECT_TRUE(doc.Core().IsBusy());
        EXPECT_EQ(doc.Core().Image(), nullptr);
        EXPECT_EQ(doc.Core().ShownImage(), image);
        EXPECT_FALSE(doc.Core().StartReading(task));
        EXPECT_FALSE(doc.Core().Start(uint32_t(Id::Mirror), {}));
        ASSERT_TRUE(ui.RunUntil([&] { return !doc.messages.empty() && doc.messages.back().value == 50; }));
        doc.Core().Cancel();
        ASSERT_TRUE(doc.WaitQuiet());
        EXPECT_TRUE(sawEscape);
        EXPECT_TRUE(doc.undo.empty());
        EXPECT_FALSE(doc.grammar.Fault());
        EXPECT_EQ(doc.grammar.CompleteRuns(), 1);
        EXPECT_EQ(doc.Core().Image(), image);
        EXPECT_EQ(image->info.escape, 0); // the request ended with its task

        // Closing with no wait allowed still waits for a reading task, which it asks to stop.
        TestDocument closing(ui, MakeImage(40, 30, 24, 6), {1ms, 1ms, 0ms});
        std::atomic<bool> ended{false};
        ASSERT_TRUE(closing.Core().StartReading([&](CDibImage& target) {
            while (target.info.escape == 0)
                std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(20ms);
            ended = true;
        }));
        EXPECT_TRUE(closing.Close());
        EXPECT_TRUE(ended);
        EXPECT_FALSE(closing.Core().IsBusy());
    }
    EXPECT_TRUE(ui.RunUntil([&] { return TrackedImage::live == liveBefore; }));
}
