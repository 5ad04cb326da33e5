// Reading the command line's files ahead: the documents that open them get the same pictures,
// messages and formats as a read of their own; DLR pictures, files changed since and files not
// named are read by the document itself.
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>

#include "AppTestUtil.h"
#include "TestUtil.h"
#include "app/ReadAhead.h"
#include "core/Limits.h"
#include "formats/FormatRegistry.h"

using namespace apptest;
using testutil::SamePixels;

namespace {

// Starts the read-ahead over the paths as main would hand them over (argv[0] first).
void StartOver(std::vector<std::string> args)
{
    args.insert(args.begin(), "lumacrest");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    CReadAhead::Start(int(args.size()), argv.data());
}

} // namespace

class ReadAheadTest : public AppTest {
protected:
    void TearDown() override
    {
        CReadAhead::Finish();
        AppTest::TearDown();
    }
    std::string Local(const QString& path) const { return path.toLocal8Bit().toStdString(); }
};

TEST_F(ReadAheadTest, NamedPicturesAreTakenOnceAndEqualAReadOfTheirOwn)
{
    struct Case {
        const char* name;
        uint32_t code;
    };
    const Case cases[] = {{"a.jpg", IMAGE_FORMAT_JPG}, {"b.png", IMAGE_FORMAT_PNG}, {"c.bmp", IMAGE_FORMAT_BMP}};
    std::vector<std::string> paths;
    for (const Case& c : cases)
        paths.push_back(Local(WriteImage(c.name, *Ramp(37, 23), c.code)));
    StartOver(paths);
    for (size_t i = 0; i < paths.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        CDibImage own(IMAGE_FORMAT_BMP);
        uint32_t usedCode = 0;
        ASSERT_TRUE(DecodeFile(own, paths[i].c_str(), cases[i].code, usedCode));
        ReadAheadResult ahead;
        ASSERT_TRUE(CReadAhead::Take(paths[i], cases[i].code, ahead));
        EXPECT_TRUE(SamePixels(*ahead.image, own));
        EXPECT_EQ(ahead.usedCode, cases[i].code);
        EXPECT_LE(ahead.counterStart, ahead.counterEnd);
        ReadAheadResult again;
        EXPECT_FALSE(CReadAhead::Take(paths[i], cases[i].code, again));
    }
}

TEST_F(ReadAheadTest, OtherFilesFormatsAndChangedFilesAreLeftToTheDocument)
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
    StartOver({"--max-pixels", "1000000", named, changed, raw, "/no/such/file.png"});
    EXPECT_EQ(MaxPixels(), 1000000u);
    ReadAheadResult r;
    EXPECT_FALSE(CReadAhead::Take(other, IMAGE_FORMAT_BMP, r));
    EXPECT_FALSE(CReadAhead::Take(named, IMAGE_FORMAT_PNG, r));
    EXPECT_FALSE(CReadAhead::Take(raw, IMAGE_FORMAT_RAW, r));
    // Rewritten with other pixels and another modification time after the start.
    WriteImage("changed.bmp", *Ramp(9, 9), IMAGE_FORMAT_BMP);
    struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, changed.c_str(), times, 0), 0);
    EXPECT_FALSE(CReadAhead::Take(changed, IMAGE_FORMAT_BMP, r));
    EXPECT_TRUE(CReadAhead::Take(named, IMAGE_FORMAT_BMP, r));
}

TEST_F(ReadAheadTest, DocumentsOpenThePictureReadAheadWithTheSameMessages)
{
    const QString good = WriteImage("good.png", *Ramp(30, 20), IMAGE_FORMAT_PNG);
    const QString bad = WriteBytes("bad.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1});
    // The message a read of its own gives for the broken file.
    CDibImage own(IMAGE_FORMAT_BMP);
    uint32_t usedCode = 0;
    ASSERT_FALSE(DecodeFile(own, Local(bad).c_str(), IMAGE_FORMAT_JPG, usedCode));
    StartOver({Local(good), Local(bad)});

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
