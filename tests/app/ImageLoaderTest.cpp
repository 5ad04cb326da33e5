// The loader's reading of the command line's files ahead: the documents that open them get the
// same pictures, messages and formats as a read of their own; DLR pictures, files changed since
// and files not named are read when they open. A large picture opens from a preview of its top
// rows (the document loading), which the whole picture replaces before any command runs (loaded).
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>

#include "AppTestUtil.h"
#include "TestUtil.h"
#include "app/commands/CommandIds.h"
#include "app/document/ImageLoader.h"
#include "core/Limits.h"
#include "formats/FormatRegistry.h"

using namespace apptest;
using testutil::SamePixels;

namespace {

// Starts the loader's read-ahead over the paths as main would hand them over (argv[0] first).
void StartOver(CImageLoader& loader, std::vector<std::string> args)
{
    args.insert(args.begin(), "lumacrest");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    loader.Start(int(args.size()), argv.data());
}

} // namespace

// Holds the read-ahead worker once it has decoded `at` top rows, until opened (or 10 s).
class CRowGate {
public:
    void HoldAt(CImageLoader& loader, int32_t at)
    {
        m_at = at;
        loader.SetRowsHookForTests([this](int32_t rows) { Pass(rows); });
    }
    void Open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

    // True once the worker waits at the gate (within 10 s).
    bool WaitUntilHeld()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_held; });
    }

private:
    void Pass(int32_t rows)
    {
        if (rows < m_at)
            return;
        std::unique_lock lock(m_mutex);
        m_held = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_open; });
    }

    int32_t m_at = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    bool m_held = false;
};

class ImageLoaderTest : public AppTest {
protected:
    CImageLoader& Loader() { return m_app->Loader(); }
    void TearDown() override
    {
        m_gate.Open();
        Loader().Finish();
        Loader().SetRowsHookForTests(nullptr);
        Loader().WantPreviews(0);
        AppTest::TearDown();
    }
    std::string Local(const QString& path) const { return path.toLocal8Bit().toStdString(); }

    // A picture that decodes from its top (PNG), its preview wanted after 32 rows, the worker
    // held after 64 until the gate opens; the document opened on it.
    CLumacrestDoc* OpenHeldPicture(const QString& path)
    {
        Loader().WantPreviews(32);
        m_gate.HoldAt(Loader(), 64);
        StartOver(Loader(), {Local(path)});
        return Open(path);
    }

    CRowGate m_gate;
};

namespace {

bool SameTopRows(const CDibImage& a, const CDibImage& b, int32_t rows)
{
    for (int32_t y = a.GetHeight() - rows; y < a.GetHeight(); y++)
        if (std::memcmp(a.RowAddress(y), b.RowAddress(y), a.info.rowBytes) != 0)
            return false;
    return true;
}

} // namespace

TEST_F(ImageLoaderTest, NamedPicturesAreTakenOnceAndEqualAReadOfTheirOwn)
{
    struct Case {
        const char* name;
        uint32_t code;
    };
    const Case cases[] = {{"a.jpg", IMAGE_FORMAT_JPG}, {"b.png", IMAGE_FORMAT_PNG}, {"c.bmp", IMAGE_FORMAT_BMP}};
    std::vector<std::string> paths;
    for (const Case& c : cases)
        paths.push_back(Local(WriteImage(c.name, *Ramp(37, 23), c.code)));
    StartOver(Loader(), paths);
    for (size_t i = 0; i < paths.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        CDibImage own(IMAGE_FORMAT_BMP);
        uint32_t usedCode = 0;
        ASSERT_TRUE(DecodeFile(own, paths[i].c_str(), cases[i].code, usedCode));
        LoadResult ahead;
        ASSERT_TRUE(Loader().Take(paths[i], cases[i].code, ahead));
        EXPECT_TRUE(SamePixels(*ahead.image, own));
        EXPECT_EQ(ahead.usedCode, cases[i].code);
        EXPECT_LE(ahead.counterStart, ahead.counterEnd);
        LoadResult again;
        EXPECT_FALSE(Loader().Take(paths[i], cases[i].code, again));
    }
}

TEST_F(ImageLoaderTest, OtherFilesFormatsAndChangedFilesAreLeftToTheDocument)
{
    const std::string named = Local(WriteImage("named.bmp", *Ramp(8, 8), IMAGE_FORMAT_BMP));
    const std::string other = Local(WriteImage("other.bmp", *Ramp(8, 8), IMAGE_FORMAT_BMP));
    const std::string changed = Local(WriteImage("changed.bmp", *Ramp(8, 8), IMAGE_FORMAT_BMP));
    const std::string raw = Local(WriteBytes("camera.dlr", std::vector<uint8_t>(512 * 256, 9)));
    // The cap the argument sets is the program's from then on.
    const uint64_t capBefore = MaxPixels();
    struct RestoreCap {
        uint64_t cap;
        ~RestoreCap() { SetMaxPixels(cap); }
    } restore{capBefore};
    StartOver(Loader(), {"--max-pixels", "1000000", named, changed, raw, "/no/such/file.png"});
    EXPECT_EQ(MaxPixels(), 1000000u);
    LoadResult r;
    EXPECT_FALSE(Loader().Take(other, IMAGE_FORMAT_BMP, r));
    EXPECT_FALSE(Loader().Take(named, IMAGE_FORMAT_PNG, r));
    EXPECT_FALSE(Loader().Take(raw, IMAGE_FORMAT_RAW, r));
    // Rewritten with other pixels and another modification time after the start.
    WriteImage("changed.bmp", *Ramp(9, 9), IMAGE_FORMAT_BMP);
    struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, changed.c_str(), times, 0), 0);
    EXPECT_FALSE(Loader().Take(changed, IMAGE_FORMAT_BMP, r));
    EXPECT_TRUE(Loader().Take(named, IMAGE_FORMAT_BMP, r));
}

TEST_F(ImageLoaderTest, DocumentsOpenThePictureReadAheadWithTheSameMessages)
{
    const QString good = WriteImage("good.png", *Ramp(30, 20), IMAGE_FORMAT_PNG);
    const QString bad = WriteBytes("bad.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1});
    // The message a read of its own gives for the broken file.
    CDibImage own(IMAGE_FORMAT_BMP);
    uint32_t usedCode = 0;
    ASSERT_FALSE(DecodeFile(own, Local(bad).c_str(), IMAGE_FORMAT_JPG, usedCode));
    StartOver(Loader(), {Local(good), Local(bad)});

    CLumacrestDoc* doc = Open(good);
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(SamePixels(*doc->GetImage(), *Ramp(30, 20)));
    EXPECT_GE(doc->m_fElapsed, 0.0f);
    EXPECT_EQ(doc->GetImage()->info.formatCode, uint32_t(IMAGE_FORMAT_PNG));

    ModalScript script({AnswerMessage(QMessageBox::Ok)});
    EXPECT_EQ(Open(bad), nullptr);
    ASSERT_EQ(script.m_messages.size(), 1u);
    EXPECT_EQ(script.m_messages[0], QString::fromLocal8Bit(own.GetLastError()));
    EXPECT_EQ(Docs().size(), 1u);
}

TEST_F(ImageLoaderTest, ALargePictureShowsItsTopRowsFirstThenTheWholePicture)
{
    const std::unique_ptr<CDibImage> picture(testutil::MakeRandom(120, 300, 24, 5));
    const QString path = WriteImage("large.png", *picture, IMAGE_FORMAT_PNG);
    CLumacrestDoc* doc = OpenHeldPicture(path);
    ASSERT_NE(doc, nullptr);
    const CDibImage* preview = doc->GetImage();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->GetWidth(), 120);
    EXPECT_EQ(preview->GetHeight(), 300);
    EXPECT_TRUE(SameTopRows(*preview, *picture, 32));
    EXPECT_FALSE(SamePixels(*preview, *picture)) << "the rows below are still to come";
    EXPECT_EQ(doc->GetLoadState(), CLumacrestDoc::LoadState::Loading);
    EXPECT_EQ(Frame()->GetPaneText(PANE_TIME), QString()) << "no read time before the read has ended";

    m_gate.Open();
    EXPECT_TRUE(QTest::qWaitFor([&] { return doc->GetImage() && SamePixels(*doc->GetImage(), *picture); }, 10000));
    EXPECT_EQ(doc->GetLoadState(), CLumacrestDoc::LoadState::Loaded);
    EXPECT_GT(doc->m_fElapsed, 0.0f);
    EXPECT_EQ(Frame()->GetPaneText(PANE_TIME), QString::asprintf("Time (s): %.3f", double(doc->m_fElapsed)));
    EXPECT_EQ(doc->GetImage()->info.formatCode, uint32_t(IMAGE_FORMAT_PNG));
}

TEST_F(ImageLoaderTest, ACommandOnAPreviewRunsOnTheWholePicture)
{
    const std::unique_ptr<CDibImage> picture(testutil::MakeRandom(90, 200, 24, 6));
    CLumacrestDoc* doc = OpenHeldPicture(WriteImage("copied.png", *picture, IMAGE_FORMAT_PNG));
    ASSERT_NE(doc, nullptr);
    ASSERT_FALSE(SamePixels(*doc->GetImage(), *picture));
    // The command waits for the rest, which the worker reads once let go.
    std::thread letGo([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        m_gate.Open();
    });
    EXPECT_TRUE(Run(ID_EDIT_COPY));
    letGo.join();
    EXPECT_TRUE(SamePixels(*doc->GetImage(), *picture));
    const QImage copied = qvariant_cast<QImage>(QGuiApplication::clipboard()->mimeData()->imageData());
    ASSERT_EQ(copied.size(), QSize(90, 200));
    const RGBQUAD bottomRight = picture->GetPixelColor(89, 0);
    EXPECT_EQ(QColor(copied.pixel(89, 199)), QColor(bottomRight.rgbRed, bottomRight.rgbGreen, bottomRight.rgbBlue));
}

TEST_F(ImageLoaderTest, APreviewClosedBeforeTheRestArrivesIsLetGo)
{
    const std::unique_ptr<CDibImage> picture(testutil::MakeRandom(90, 200, 24, 8));
    CLumacrestDoc* doc = OpenHeldPicture(WriteImage("closed.png", *picture, IMAGE_FORMAT_PNG));
    ASSERT_NE(doc, nullptr);
    doc->OnCloseDocument();
    Flush();
    m_gate.Open();
    // The worker finishes on its own and tells nobody; the program goes on.
    Loader().Finish();
    Flush();
    EXPECT_TRUE(Docs().empty());
}

TEST_F(ImageLoaderTest, APictureDamagedBelowThePreviewFailsWithTheReadersMessage)
{
    const std::unique_ptr<CDibImage> picture(testutil::MakeRandom(120, 300, 24, 9));
    std::vector<uint8_t> bytes = testutil::EncodeToBytes(*picture, IMAGE_FORMAT_PNG);
    ASSERT_GT(bytes.size(), 1000u);
    // A spoiled byte late in the compressed rows: the first rows still decode.
    bytes[bytes.size() * 9 / 10] ^= 0xFF;
    const QString path = WriteBytes("damaged.png", bytes);
    CDibImage own(IMAGE_FORMAT_BMP);
    uint32_t usedCode = 0;
    ASSERT_FALSE(DecodeFile(own, Local(path).c_str(), IMAGE_FORMAT_PNG, usedCode));

    ModalScript script({AnswerMessage(QMessageBox::Ok)});
    CLumacrestDoc* doc = OpenHeldPicture(path);
    ASSERT_NE(doc, nullptr);
    // Closed once the failure is known; meanwhile it says it failed and has no picture.
    bool failedFirst = false;
    QObject::connect(doc, &CLumacrestDoc::PictureChanged, doc, [&] {
        failedFirst = doc->GetLoadState() == CLumacrestDoc::LoadState::Failed && !doc->HasImage();
    });
    m_gate.Open();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Docs().empty(); }, 10000));
    EXPECT_TRUE(failedFirst);
    ASSERT_EQ(script.m_messages.size(), 1u);
    EXPECT_EQ(script.m_messages[0], QString::fromLocal8Bit(own.GetLastError()));
}

TEST_F(ImageLoaderTest, APreviewTooShortForTheWindowNowAskingIsPassedOverForTheWholePicture)
{
    const std::unique_ptr<CDibImage> picture(testutil::MakeRandom(100, 300, 24, 10));
    const QString path = WriteImage("grown.png", *picture, IMAGE_FORMAT_PNG);
    // Asked for before the window existed; the window then came out taller than that.
    Loader().WantPreviews(32);
    m_gate.HoldAt(Loader(), 64);
    StartOver(Loader(), {Local(path)});
    ASSERT_TRUE(m_gate.WaitUntilHeld()) << "the preview for the first height is made by now";
    Loader().WantPreviews(200);
    std::thread letGo([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        m_gate.Open();
    });
    CLumacrestDoc* doc = Open(path);
    letGo.join();
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(SamePixels(*doc->GetImage(), *picture)) << "a preview would leave the window's lower rows black";
}

TEST_F(ImageLoaderTest, NeighboursReadAheadAreHandedOverWholeAndOnlyTheAskedAreKept)
{
    const QString a = WriteImage("n1.png", *Ramp(21, 7), IMAGE_FORMAT_PNG);
    const QString b = WriteImage("n2.bmp", *Ramp(22, 7), IMAGE_FORMAT_BMP);
    const QString c = WriteImage("n3.png", *Ramp(23, 7), IMAGE_FORMAT_PNG);
    const QString raw = WriteBytes("n4.dlr", std::vector<uint8_t>(64, 9));
    const QString damaged = WriteBytes("n5.bmp", {'B', 'M', 1, 2, 3});
    Loader().ReadAhead({Local(a), Local(b), Local(raw)});
    // A DLR picture is never read ahead; the others are, in order.
    EXPECT_EQ(Loader().AheadPaths(), std::vector<std::string>({Local(a), Local(b)}));
    LoadResult got;
    Loader().LoadWhole(Local(a), IMAGE_FORMAT_PNG, std::make_unique<CDibImage>(), got);
    ASSERT_TRUE(got.image && got.image->IsValid());
    CDibImage own;
    ASSERT_TRUE(own.Decode(a.toLocal8Bit().constData(), IMAGE_FORMAT_PNG));
    EXPECT_TRUE(SamePixels(*got.image, own));
    // Taken: no longer held.
    EXPECT_EQ(Loader().AheadPaths(), std::vector<std::string>({Local(b)}));
    // A new set replaces the old one: b goes, c comes.
    Loader().ReadAhead({Local(c), Local(damaged)});
    EXPECT_EQ(Loader().AheadPaths(), std::vector<std::string>({Local(c), Local(damaged)}));
    // A damaged file read ahead gives its reader's message, as a read of its own would.
    LoadResult bad;
    Loader().LoadWhole(Local(damaged), IMAGE_FORMAT_BMP, std::make_unique<CDibImage>(), bad);
    ASSERT_TRUE(bad.image);
    EXPECT_FALSE(bad.image->IsValid());
    CDibImage ownBad;
    EXPECT_FALSE(ownBad.Decode(damaged.toLocal8Bit().constData(), IMAGE_FORMAT_BMP));
    EXPECT_STREQ(bad.image->GetLastError(), ownBad.GetLastError());
    // A file changed after it was read ahead is read again.
    LoadResult changed;
    WriteImage("n3.png", *Ramp(31, 7), IMAGE_FORMAT_PNG);
    Loader().LoadWhole(Local(c), IMAGE_FORMAT_PNG, std::make_unique<CDibImage>(), changed);
    ASSERT_TRUE(changed.image && changed.image->IsValid());
    EXPECT_EQ(changed.image->GetWidth(), 31);
    // A file not asked is read now.
    LoadResult now;
    Loader().LoadWhole(Local(b), IMAGE_FORMAT_BMP, std::make_unique<CDibImage>(), now);
    ASSERT_TRUE(now.image && now.image->IsValid());
    EXPECT_EQ(now.image->GetWidth(), 22);
    Loader().ReadAhead({});
    EXPECT_TRUE(Loader().AheadPaths().empty());
}
