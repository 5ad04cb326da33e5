// The program's own source manager over SANE, driven through the TWAIN manager and the event
// filter as the main frame drives it, with SANE's test backend configured in a folder of the
// test's own. Pictures are compared with what scanimage writes for the same device settings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QFile>

#include <csignal>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AppTestUtil.h"
#include "ScreenshotUtil.h"
#include "acquisition/TwainEventFilter.h"
#include "acquisition/TwainManager.h"
#include "core/DibImage.h"

namespace {

// A picture as rows of 0xRRGGBB, top row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

// Reads the PNM that scanimage writes: P4 (a set bit is black), P5 and P6 with 8 or 16 bits.
bool ParsePnm(const QByteArray& bytes, Picture& picture)
{
    size_t at = 0;
    auto token = [&]() {
        std::string text;
        while (at < size_t(bytes.size())) {
            const char c = bytes[qsizetype(at)];
            if (c == '#') {
                while (at < size_t(bytes.size()) && bytes[qsizetype(at)] != '\n')
                    at++;
            } else if (isspace(static_cast<unsigned char>(c))) {
                at++;
                if (!text.empty())
                    return text;
                continue;
            } else {
                text += c;
                at++;
                continue;
            }
        }
        return text;
    };
    const std::string kind = token();
    picture.width = std::stoi(token());
    picture.height = std::stoi(token());
    const int maxValue = kind == "P4" ? 1 : std::stoi(token());
    const int sampleBytes = maxValue > 255 ? 2 : 1;
    const int channels = kind == "P6" ? 3 : 1;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.constData()) + at;
    const size_t available = size_t(bytes.size()) - at;
    const size_t rowBytes = kind == "P4" ? size_t(picture.width + 7) / 8 : size_t(picture.width) * channels * sampleBytes;
    if (available < rowBytes * size_t(picture.height))
        return false;
    picture.pixels.clear();
    for (int y = 0; y < picture.height; y++) {
        const uint8_t* row = data + size_t(y) * rowBytes;
        for (int x = 0; x < picture.width; x++) {
            if (kind == "P4") {
                picture.pixels.push_back((row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 0xFFFFFF);
                continue;
            }
            uint32_t rgb = 0;
            for (int c = 0; c < 3; c++) {
                const int sample = channels == 3 ? c : 0;
                const uint8_t value = row[(size_t(x) * channels + sample) * sampleBytes]; // high byte first
                rgb = rgb << 8 | value;
            }
            picture.pixels.push_back(rgb);
        }
    }
    return true;
}

Picture FromImage(const CDibImage& image)
{
    Picture picture;
    picture.width = image.GetWidth();
    picture.height = image.GetHeight();
    for (int y = picture.height - 1; y >= 0; y--) {
        for (int x = 0; x < picture.width; x++) {
            const RGBQUAD c = image.GetPixelColor(x, y);
            picture.pixels.push_back(uint32_t(c.rgbRed) << 16 | uint32_t(c.rgbGreen) << 8 | c.rgbBlue);
        }
    }
    return picture;
}

// The colours along the top row and how far each reaches.
std::vector<std::pair<uint32_t, int>> Runs(const Picture& picture)
{
    std::vector<std::pair<uint32_t, int>> runs;
    for (int x = 0; x < picture.width; x++) {
        if (runs.empty() || runs.back().first != picture.pixels[size_t(x)])
            runs.push_back({picture.pixels[size_t(x)], 0});
        runs.back().second++;
    }
    return runs;
}

QString RunsOf(const Picture& picture)
{
    QStringList texts;
    for (const auto& [colour, length] : Runs(picture))
        texts << QStringLiteral("%1 x %2").arg(colour, 6, 16, QLatin1Char('0')).arg(length);
    return texts.join(QStringLiteral(", "));
}

// Bars of equal width (the last one may be cut) in the order black, blue, green, cyan, red,
// magenta, yellow, white: red, green and blue as the bits of the bar's number.
bool BinaryColourBars(const Picture& picture)
{
    const std::vector<std::pair<uint32_t, int>> runs = Runs(picture);
    if (runs.size() < 4)
        return false;
    for (size_t i = 0; i < runs.size(); i++) {
        const uint32_t bar = uint32_t(i % 8);
        const uint32_t colour = (bar & 4 ? 0xFF0000u : 0) | (bar & 2 ? 0x00FF00u : 0) | (bar & 1 ? 0x0000FFu : 0);
        if (runs[i].first != colour || (i + 1 < runs.size() && runs[i].second != runs[0].second))
            return false;
    }
    return true;
}

class CSaneManager : public CTwainManager {
public:
    ~CSaneManager() override { UnloadSourceManager(); }
    std::vector<std::string> GetSourceManagerCandidates() const override { return {LUMACREST_SANE_DSM_PATH}; }
    void CopyImage(TW_HANDLE handle, const TW_IMAGEINFO& info) override
    {
        auto image = std::make_unique<CDibImage>();
        EXPECT_TRUE(CreateImageFromNativeTransfer(*image, handle));
        images.push_back(std::move(image));
        infos.push_back(info);
    }
    std::vector<std::unique_ptr<CDibImage>> images;
    std::vector<TW_IMAGEINFO> infos;
};

struct Settings {
    const char* mode = "Gray";
    int depth = 8;
    bool threePass = false;
    bool handScanner = false;
    const char* readStatus = "Default";
    bool slow = false;
    // The backend offers its select descriptor.
    bool selectFd = false;
    // 200 x 200 mm instead of 40 x 30: slow, its scan takes most of a minute.
    bool large = false;
};

class SaneSourceManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Config().isValid());
        m_main.resize(640, 480);
        m_main.show();
    }
    void TearDown() override
    {
        m_filter.reset();
        m_manager.reset();
    }

    // SANE reads SANE_CONFIG_DIR once per process, so every test of the run shares one folder,
    // rewritten for each configuration (SANE rereads the files at each start).
    static const QTemporaryDir& Config()
    {
        static QTemporaryDir* folder = [] {
            auto* made = new QTemporaryDir;
            qputenv("SANE_CONFIG_DIR", made->path().toLocal8Bit());
            return made;
        }();
        return *folder;
    }

    // SANE's test backend with two devices and these settings; a 40 x 30 mm picture unless large.
    void Configure(const Settings& s)
    {
        ASSERT_TRUE(WriteAll(Config().filePath(QStringLiteral("dll.conf")), "test\n"));
        const QString conf = QStringLiteral(
            "number_of_devices 2\nmode %1\ndepth %2\nthree-pass %3\nhand-scanner %4\nthree-pass-order RGB\n"
            "test-picture \"Color pattern\"\nresolution 50\ntl_x 0.0\ntl_y 0.0\nbr_x %8\nbr_y %9\n"
            "read-status-code \"%5\"\nread-limit %6\nread-limit-size 64\nread-delay %6\n"
            "read-delay-duration 20000\nselect-fd %7\n")
            .arg(QString::fromLatin1(s.mode))
            .arg(s.depth)
            .arg(s.threePass ? "true" : "false", s.handScanner ? "true" : "false", QString::fromLatin1(s.readStatus),
                 s.slow ? "true" : "false", s.selectFd ? "true" : "false", s.large ? "200.0" : "40.0",
                 s.large ? "200.0" : "30.0");
        ASSERT_TRUE(WriteAll(Config().filePath(QStringLiteral("test.conf")), conf.toLatin1()));
    }

    void Start()
    {
        m_manager = std::make_unique<CSaneManager>();
        m_filter = std::make_unique<CTwainEventFilter>(*m_manager);
        ASSERT_TRUE(m_manager->InitTwainManager(&m_main));
        ASSERT_TRUE(m_manager->IsManagerOpen());
    }

    // The SANE helper the source manager started: the child of this process of that name.
    static pid_t HelperPid()
    {
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const pid_t pid = pid_t(entry.toInt(&number));
            if (!number)
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // pid (comm) state ppid ...
            const QByteArray text = stat.readAll();
            const qsizetype close = text.lastIndexOf(')');
            const qsizetype open = text.indexOf('(');
            if (open < 0 || close < open)
                continue;
            const QList<QByteArray> fields = text.mid(close + 2).split(' ');
            if (text.mid(open + 1, close - open - 1).startsWith("lumacrest-sane") && fields.size() > 1 &&
                fields[1].toInt() == getpid())
                return pid;
        }
        return -1;
    }

    QDialog* SourceWindow() const { return m_main.findChild<QDialog*>(QStringLiteral("sourceWindow")); }

    template <typename T> T* Control(const char* name) const
    {
        QDialog* window = SourceWindow();
        return window != nullptr ? window->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }

    QString Status() const
    {
        QLabel* label = Control<QLabel>("status");
        return label != nullptr ? label->text() : QString();
    }

    void Choose(const char* comboName, const QString& text)
    {
        QComboBox* combo = Control<QComboBox>(comboName);
        ASSERT_NE(combo, nullptr);
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
        emit combo->textActivated(text);
    }

    void ClickScan()
    {
        QPushButton* scan = Control<QPushButton>("scan");
        ASSERT_NE(scan, nullptr);
        ASSERT_TRUE(scan->isEnabled());
        QTest::mouseClick(scan, Qt::LeftButton);
    }

    // What scanimage makes of the device with these settings.
    Picture Reference(const char* mode, int dpi)
    {
        QProcess process;
        process.start(QStringLiteral(LUMACREST_SCANIMAGE),
                      {QStringLiteral("-d"), QStringLiteral("test:0"), QStringLiteral("--format=pnm"),
                       QStringLiteral("--mode"), QString::fromLatin1(mode), QStringLiteral("--resolution"),
                       QString::number(dpi)});
        EXPECT_TRUE(process.waitForFinished(60000));
        Picture picture;
        EXPECT_TRUE(ParsePnm(process.readAllStandardOutput(), picture)) << process.readAllStandardError().toStdString();
        return picture;
    }

    QWidget m_main;
    std::unique_ptr<CSaneManager> m_manager;
    std::unique_ptr<CTwainEventFilter> m_filter;
};

TEST_F(SaneSourceManagerTest, AScanBecomesAnImageLikeScanimagesPicture)
{
    struct Case {
        const char* name;
        Settings settings;
        const char* chosenMode; // picked in the source window
        int dpi;
        int bpp;
        // scanimage writes no 1-bit colour (0 here): the backend draws it as bars of the eight
        // colours in binary order, black, blue, green, cyan, red, ...
        int referenceDepth;
    };
    const Case cases[] = {
        {"8-bit gray", {"Color", 8}, "Gray", 50, 8, 8},
        {"colour at 75 dpi", {"Gray", 8}, "Color", 75, 24, 8},
        {"1-bit gray", {"Color", 1}, "Gray", 50, 1, 1},
        {"16-bit colour", {"Gray", 16}, "Color", 50, 24, 16},
        {"16-bit gray", {"Gray", 16}, "Gray", 50, 8, 16},
        {"three-pass colour", {"Gray", 8, true}, "Color", 50, 24, 8},
        {"1-bit colour", {"Gray", 1}, "Color", 50, 24, 0},
        {"hand scanner, height unknown", {"Gray", 8, false, true}, "Gray", 50, 8, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Configure(c.settings);
        Start();
        ASSERT_TRUE(m_manager->Acquire(-1));
        ASSERT_NE(SourceWindow(), nullptr);
        EXPECT_TRUE(SourceWindow()->isVisible());
        EXPECT_EQ(Control<QComboBox>("mode")->currentText(), QString::fromLatin1(c.settings.mode));
        Choose("mode", QString::fromLatin1(c.chosenMode));
        Choose("resolution", QStringLiteral("%1 dpi").arg(c.dpi));
        ClickScan();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m_manager->images.empty(); }, 60000)) << Status().toStdString();
        ASSERT_EQ(m_manager->images.size(), 1u);
        const CDibImage& image = *m_manager->images[0];
        EXPECT_EQ(image.GetBpp(), c.bpp);
        EXPECT_EQ(image.info.xDpi, c.dpi);
        EXPECT_EQ(m_manager->infos[0].ImageWidth, image.GetWidth());
        EXPECT_EQ(m_manager->infos[0].ImageLength, image.GetHeight());

        const Picture got = FromImage(image);
        if (c.referenceDepth == 0) {
            EXPECT_TRUE(BinaryColourBars(got)) << "top row: " << RunsOf(got).toStdString();
        } else {
            // The same device settings through scanimage.
            Settings reference = c.settings;
            reference.depth = c.referenceDepth;
            Configure(reference);
            const Picture expected = Reference(c.chosenMode, c.dpi);
            ASSERT_EQ(got.width, expected.width);
            ASSERT_EQ(got.height, expected.height);
            size_t differences = 0;
            for (size_t i = 0; i < got.pixels.size(); i++)
                differences += got.pixels[i] != expected.pixels[i];
            EXPECT_EQ(differences, 0u);
        }
        std::set<uint32_t> colours(got.pixels.begin(), got.pixels.end());
        EXPECT_GT(colours.size(), 1u); // the pattern, not a blank page

        // "Close" asks the program to close the source; the program does.
        QTest::mouseClick(Control<QPushButton>("close"), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m_manager->IsSourceOpenNow(); }, 5000));
        EXPECT_EQ(SourceWindow(), nullptr);
        m_filter.reset();
        m_manager.reset();
    }
}

TEST_F(SaneSourceManagerTest, SelectSourceListsTheDevicesAndTheChoiceIsOpened)
{
    Configure({});
    Start();
    QStringList listed;
    bool sawDialog = false;
    // The dialog is modal: look at it from inside its own event loop.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || dialog->objectName() != QStringLiteral("selectSourceDialog"))
            return;
        auto* list = dialog->findChild<QListWidget*>(QStringLiteral("sources"));
        if (list == nullptr || list->count() < 2)
            return;
        poll.stop();
        sawDialog = true;
        for (int i = 0; i < list->count(); i++)
            listed << list->item(i)->text();
        SaveScreenshot(QStringLiteral("select-source"), dialog->grab().toImage());
        list->setCurrentRow(1);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("select")), Qt::LeftButton);
    });
    poll.start(20);
    EXPECT_TRUE(m_manager->SelectSource());
    EXPECT_TRUE(sawDialog);
    EXPECT_EQ(listed, (QStringList{QStringLiteral("Noname frontend-tester (test:0)"),
                                    QStringLiteral("Noname frontend-tester (test:1)")}));
    EXPECT_STREQ(m_manager->SourceIdentity().ProductName, "test:1");

    ASSERT_TRUE(m_manager->Acquire(-1));
    ASSERT_NE(SourceWindow(), nullptr);
    EXPECT_TRUE(SourceWindow()->windowTitle().contains(QStringLiteral("test:1")));
    SaveScreenshot(QStringLiteral("source-window"), SourceWindow()->grab().toImage());

    // A cancelled choice keeps the one made before.
    m_manager->CloseSource();
    QTimer::singleShot(0, [] {
        QTimer* retry = new QTimer;
        QObject::connect(retry, &QTimer::timeout, [retry] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                retry->deleteLater();
                qobject_cast<QDialog*>(modal)->reject();
            }
        });
        retry->start(20);
    });
    EXPECT_TRUE(m_manager->SelectSource());
    EXPECT_TRUE(m_manager->Acquire(-1));
    EXPECT_TRUE(SourceWindow()->windowTitle().contains(QStringLiteral("test:1")));
}

TEST_F(SaneSourceManagerTest, AScanRunsOffTheUserInterfaceThreadAndCanBeCancelled)
{
    Settings slow;
    slow.slow = true;
    Configure(slow);
    Start();
    ASSERT_TRUE(m_manager->Acquire(-1));
    ClickScan();
    QProgressBar* progress = Control<QProgressBar>("progress");
    // The event loop keeps running while the device delivers: the bar moves.
    ASSERT_TRUE(QTest::qWaitFor([&] { return progress->value() > 0; }, 30000));
    EXPECT_FALSE(Control<QPushButton>("scan")->isEnabled());
    QPushButton* cancel = Control<QPushButton>("cancel");
    ASSERT_TRUE(cancel->isEnabled());
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Status() == QStringLiteral("Scan cancelled."); }, 30000))
        << Status().toStdString();
    EXPECT_TRUE(m_manager->images.empty());
    EXPECT_TRUE(Control<QPushButton>("scan")->isEnabled());
    EXPECT_TRUE(m_manager->IsSourceEnabled());

    // Closing the main window in the middle of a scan: the scan stops, everything closes.
    ClickScan();
    ASSERT_TRUE(QTest::qWaitFor([&] { return progress->value() > 0; }, 30000));
    EXPECT_TRUE(m_manager->CloseSourceManager());
    EXPECT_FALSE(m_manager->IsManagerOpen());
    EXPECT_EQ(SourceWindow(), nullptr);
    EXPECT_TRUE(m_manager->images.empty());
}

TEST_F(SaneSourceManagerTest, ADeviceFailingMidScanEndsTheTransferAndTheSourceStaysUsable)
{
    Settings failing;
    failing.readStatus = "SANE_STATUS_IO_ERROR";
    // The read fails at once, while the backend's reader thread may still be setting up; the
    // backend ends that thread asynchronously when the scan is cancelled, which can leave a lock
    // of the allocator or the loader taken: in the helper's process, never in the program's.
    failing.selectFd = true;
    Configure(failing);
    Start();
    ASSERT_TRUE(m_manager->Acquire(-1));
    ClickScan();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Status().startsWith(QStringLiteral("Scan failed")); }, 30000))
        << Status().toStdString();
    // The announced transfer failed and was reset: the program made no image.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Control<QPushButton>("scan")->isEnabled(); }, 5000));
    EXPECT_TRUE(m_manager->images.empty());
    EXPECT_EQ(m_manager->Status().ConditionCode, TWCC_OPERATIONERROR);
    EXPECT_EQ(m_manager->LastResult(), TWRC_SUCCESS); // the reset
    EXPECT_TRUE(m_manager->IsSourceEnabled());
}

TEST_F(SaneSourceManagerTest, ADriverThatCrashesOrHangsMidScanEndsTheScanAndTheSourceStaysUsable)
{
    struct Case {
        const char* name;
        int signal;         // sent to the helper while the device delivers
        bool cancel;        // the user then presses Cancel
        const char* status; // what the source window then says
    };
    const Case cases[] = {
        {"crash", SIGKILL, false, "Scan failed: The scanner driver stopped working."},
        {"hang, then Cancel", SIGSTOP, true, "Scan cancelled."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Long enough that the helper is still scanning when it is signalled.
        Settings slow;
        slow.slow = true;
        slow.large = true;
        Configure(slow);
        Start();
        ASSERT_TRUE(m_manager->Acquire(-1));
        ClickScan();
        QProgressBar* progress = Control<QProgressBar>("progress");
        ASSERT_TRUE(QTest::qWaitFor([&] { return progress->value() > 0; }, 30000));
        const pid_t helper = HelperPid();
        ASSERT_GT(helper, 0);
        ASSERT_EQ(kill(helper, c.signal), 0);
        if (c.cancel)
            QTest::mouseClick(Control<QPushButton>("cancel"), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Status() == QString::fromLatin1(c.status); }, 30000))
            << Status().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Control<QPushButton>("scan")->isEnabled(); }, 5000));
        EXPECT_TRUE(m_manager->images.empty());
        EXPECT_TRUE(m_manager->IsSourceEnabled());

        // A new helper takes over the open device: the next scan makes the picture.
        Configure({});
        ClickScan();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m_manager->images.empty(); }, 30000)) << Status().toStdString();
        EXPECT_NE(HelperPid(), helper);
        EXPECT_GT(m_manager->images[0]->GetWidth(), 0);
        EXPECT_TRUE(m_manager->CloseSourceManager());
        EXPECT_EQ(HelperPid(), -1); // the helper ends with the source manager
        m_filter.reset();
        m_manager.reset();
    }
}

TEST_F(SaneSourceManagerTest, ClosingTheMainWindowWithTheSourceWindowUpClosesEverything)
{
    Configure({});
    Start();
    ASSERT_TRUE(m_manager->Acquire(-1));
    ASSERT_NE(SourceWindow(), nullptr);
    EXPECT_TRUE(m_manager->CloseSourceManager());
    EXPECT_EQ(SourceWindow(), nullptr);
    EXPECT_FALSE(m_manager->IsSourceOpenNow());
    EXPECT_FALSE(m_manager->IsManagerOpen());
    // The manager opens again later (SANE was shut down and starts afresh).
    m_manager.reset();
    Start();
    EXPECT_TRUE(m_manager->Acquire(-1));
}

} // namespace
