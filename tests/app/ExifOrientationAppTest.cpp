// A JPEG picture with an Exif orientation opens upright and unmodified, whether the document
// reads it or takes it read ahead from the command line; one that is turned shows no preview of
// its stored top rows (they would stand at the wrong edge).
#include <atomic>
#include <string>
#include <vector>

#include <QTest>

#include "AppTestUtil.h"
#include "ExifTestUtil.h"
#include "TestUtil.h"
#include "app/commands/CommandIds.h"
#include "app/document/ImageLoader.h"

using namespace apptest;
using exiftest::Corners;

class ExifOrientationApp : public AppTest {
protected:
    void TearDown() override
    {
        Loader().Finish();
        Loader().SetRowsHookForTests(nullptr);
        Loader().WantPreviews(0);
        AppTest::TearDown();
    }
    CImageLoader& Loader() { return m_app->Loader(); }

    // A stored width x height picture with coloured corners, as JPEG with the orientation.
    QString WriteTurned(const QString& name, int32_t width, int32_t height, int orientation)
    {
        std::vector<uint8_t> jpeg =
            testutil::EncodeToBytes(*exiftest::CornerPicture(width, height), IMAGE_FORMAT_JPG);
        if (orientation != 1)
            jpeg = exiftest::WithSegment(jpeg, exiftest::OrientationBlock(uint32_t(orientation)));
        return WriteBytes(name, jpeg);
    }
    // The loader's read-ahead over one path, as main hands it over.
    void ReadAhead(const QString& path)
    {
        std::string program = "lumacrest", file = path.toLocal8Bit().toStdString();
        char* argv[] = {program.data(), file.data(), nullptr};
        Loader().Start(2, argv);
    }
    // The one document closes without asking to save.
    void ExpectClosesWithoutQuestion()
    {
        ModalScript script({AnswerMessage(QMessageBox::No)});
        EXPECT_TRUE(Run(ID_FILE_CLOSE));
        EXPECT_TRUE(script.m_messages.empty()) << script.m_messages[0].toStdString();
        EXPECT_TRUE(Docs().empty());
    }
};

TEST_F(ExifOrientationApp, OpensUprightAndUnmodifiedReadNowOrReadAhead)
{
    // Stored 16 x 32 with orientation 6 (to be turned clockwise): upright 32 x 16, the stored
    // bottom left corner at the top left.
    const std::vector<std::string> upright = {"blue", "red", "yellow", "green"};
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "read ahead" : "read now");
        const QString path = WriteTurned(ahead ? "ahead.jpg" : "now.jpg", 16, 32, 6);
        if (ahead)
            ReadAhead(path);
        CLumacrestDoc* doc = Open(path);
        ASSERT_NE(doc, nullptr);
        ASSERT_NE(doc->GetImage(), nullptr);
        EXPECT_EQ(doc->GetImage()->GetWidth(), 32);
        EXPECT_EQ(doc->GetImage()->GetHeight(), 16);
        EXPECT_EQ(Corners(*doc->GetImage()), upright);
        EXPECT_EQ(doc->GetImage()->info.formatCode, uint32_t(IMAGE_FORMAT_JPG));
        EXPECT_FALSE(doc->IsModified());
        EXPECT_FALSE(Enabled(ID_EDIT_UNDO)) << "turning upright is no step to undo";
        ExpectClosesWithoutQuestion();
        Loader().Finish();
    }
}

TEST_F(ExifOrientationApp, ATurnedPictureReadAheadShowsNoPreviewOfItsStoredRows)
{
    for (const int orientation : {1, 3}) {
        SCOPED_TRACE(orientation);
        std::atomic<int> reported{0};
        Loader().SetRowsHookForTests([&reported](int32_t) { reported++; });
        Loader().WantPreviews(32);
        const QString path = WriteTurned(QString("tall%1.jpg").arg(orientation), 64, 256, orientation);
        ReadAhead(path);
        CLumacrestDoc* doc = Open(path);
        ASSERT_NE(doc, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return doc->GetLoadState() == CLumacrestDoc::LoadState::Loaded; }, 10000));
        Loader().Finish();
        // The plain picture reports its rows as they come; the turned one none.
        if (orientation == 1) {
            EXPECT_GT(reported, 0);
            EXPECT_EQ(Corners(*doc->GetImage()), (std::vector<std::string>{"red", "green", "blue", "yellow"}));
        } else {
            EXPECT_EQ(reported, 0);
            EXPECT_EQ(Corners(*doc->GetImage()), (std::vector<std::string>{"yellow", "blue", "green", "red"}));
        }
        EXPECT_FALSE(doc->IsModified());
        Loader().SetRowsHookForTests(nullptr);
        ExpectClosesWithoutQuestion();
    }
}
