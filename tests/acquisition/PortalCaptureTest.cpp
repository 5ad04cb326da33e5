// Capture through the desktop portal, against a stand-in portal on a private session bus of the
// test's own: the Screenshot call and its options, the Response signal on the request object,
// and every way the portal can give no picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

#include "acquisition/PortalCapture.h"
#include "core/Limits.h"

namespace {

// Answers the Capture dialog once it shows (the command asks the portal for its version first,
// in an event loop of its own).
void AnswerCaptureDialog(const std::function<void(CCaptureDlg*)>& answer)
{
    // The command blocks in the dialog's event loop, so the answer is armed beforehand. The timer
    // lives on the heap because it must outlast this function.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        auto* dialog = qobject_cast<CCaptureDlg*>(QApplication::activeModalWidget());
        // The cast gives null both when no modal widget is up and when it is of another type;
        // either way the next tick looks again.
        if (dialog == nullptr)
            return;
        // Stopped before answering, so that an event loop run inside `answer` cannot fire it a
        // second time.
        timer->stop();
        // Deleted later, not here: the timer's connection owns the lambda that is running, and
        // `answer` with it.
        timer->deleteLater();
        answer(dialog);
    });
    timer->start(20);
}

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");

// What the stand-in portal does with a Screenshot call.
struct PortalScript {
    // The case table below fills this struct by position, so the order of the fields matters.
    uint version = 2;      // 0: no Screenshot interface
    bool answer = true;    // send the Response signal
    // Looked at before `answer`: a script that leaves sends no Response, whatever `answer` says.
    bool leave = false;    // give the name up instead of answering
    uint code = 0;         // the Response's code
    QString uri;           // its "uri" result
};

// Receives each message to the registered path as raw D-Bus and answers it from `script`, which is
// read at the time of the call, so a test can change it between requests. `calls` adds up, while
// the option fields hold what the latest Screenshot call sent.
class FakePortal : public QDBusVirtualObject {
public:
    PortalScript script;
    int calls = 0;
    bool interactive = false;
    bool modal = false;
    QString token;

    QString introspect(const QString&) const override { return {}; }

    // Returning true means a reply was sent here; false leaves the message to Qt, which answers it
    // with a D-Bus error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // Giving up the name needs a non-const connection; the copy stands for the same one.
        QDBusConnection bus = connection;
        if (message.member() == QLatin1String("Get")) {
            // Properties.Get carries the interface and the property name. The interface alone is
            // checked, and the version goes back wrapped in a QDBusVariant because Get returns a
            // variant. A missing argument reads as an empty string and ends in the error reply.
            const QStringList args{message.arguments().value(0).toString(), message.arguments().value(1).toString()};
            if (script.version == 0 || args[0] != QLatin1String("org.freedesktop.portal.Screenshot"))
                bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"), {}));
            else
                bus.send(message.createReply(QVariant::fromValue(QDBusVariant(script.version))));
            return true;
        }
        if (message.member() != QLatin1String("Screenshot"))
            return false;
        // Version queries have returned above, so this counts Screenshot calls alone and a test
        // can tell that none was made.
        calls++;
        // Argument 0 is the parent window, argument 1 the options. The map arrives still
        // marshalled, so it needs qdbus_cast; an option that was not sent reads as false or empty.
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(1));
        interactive = options.value(QStringLiteral("interactive")).toBool();
        modal = options.value(QStringLiteral("modal")).toBool();
        token = options.value(QStringLiteral("handle_token")).toString();
        // The request path is built from the caller's unique name and token, as portals do:
        // ":1.42" loses its colon and becomes "1_42", giving ".../request/1_42/<token>". A caller
        // can work out the same path and listen there before it calls.
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString request = kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
        // The reply goes out before the signal, and one connection keeps its order, so the caller
        // learns the request path first.
        bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        // The call has already been answered here, so the caller is left waiting on a request
        // whose portal has lost its name.
        if (script.leave) {
            bus.unregisterService(kService);
            return true;
        }
        // Without the signal the request stays pending, and the caller's own time limit has to end
        // the wait.
        if (script.answer) {
            QDBusMessage response = QDBusMessage::createTargetedSignal(
                message.service(), request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
            // The uri is sent with every code, so a refusal can arrive together with a readable
            // picture.
            response << script.code << QVariantMap{{QStringLiteral("uri"), script.uri}};
            bus.send(response);
        }
        return true;
    }
};

// One bus daemon and one client connection serve the whole suite, while each test gets its own
// portal connection, script and picture folder. Nothing owns the portal's name until a test calls
// Serve(), which lets a test begin without a portal.
class PortalCaptureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A bus that starts no services: the system's real portal must not answer for the
        // stand-in.
        s_config = new QTemporaryDir;
        const QString config = s_config->filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        // Closing flushes the text, so the daemon started next reads a complete configuration.
        file.close();
        s_bus = new QProcess;
        // --nofork keeps the daemon the direct child that terminate() later reaches;
        // --print-address=1 sends the address to standard output, where readLine() finds it.
        s_bus->start(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")),
                     {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(s_bus->waitForStarted(10000)) << "dbus-daemon did not start";
        // Output may come in pieces, so this waits for a whole line, at most ten seconds for each
        // piece.
        while (!s_bus->canReadLine())
            ASSERT_TRUE(s_bus->waitForReadyRead(10000)) << "dbus-daemon gave no address";
        s_address = QString::fromUtf8(s_bus->readLine().trimmed());
    }

    static void TearDownTestSuite()
    {
        // Qt keeps a named connection until told otherwise, so the shared client is dropped before
        // its bus ends.
        QDBusConnection::disconnectFromBus(QStringLiteral("portal-client"));
        s_bus->terminate();
        s_bus->waitForFinished(5000);
        // Deleting a QProcess kills a daemon that has not ended within the five seconds.
        delete s_bus;
        s_bus = nullptr;
        delete s_config;
        s_config = nullptr;
    }

    void SetUp() override
    {
        // The address stays empty when the suite's setup stopped early; the test then ends here
        // instead of trying to connect.
        ASSERT_FALSE(s_address.isEmpty());
        // Connecting under a name already in use returns the existing connection, so the serial
        // number gives each test a new one.
        m_portalBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(s_address, QStringLiteral("portal-%1").arg(++s_serial)));
        ASSERT_TRUE(m_portalBus->isConnected());
        ASSERT_TRUE(m_dir.isValid());
    }

    void TearDown() override
    {
        if (m_registered) {
            m_portalBus->unregisterObject(kPath);
            m_portalBus->unregisterService(kService);
        }
        // The name is copied first because disconnectFromBus() needs it after the test's own
        // reference is gone.
        const QString name = m_portalBus->name();
        m_portalBus.reset();
        QDBusConnection::disconnectFromBus(name);
    }

    void Serve()
    {
        // The object goes up before the name, so a client that sees the name appear finds
        // something to answer it.
        ASSERT_TRUE(m_portalBus->registerVirtualObject(kPath, &m_portal));
        ASSERT_TRUE(m_portalBus->registerService(kService));
        m_registered = true;
    }

    // The fixed name makes every call after the first return the same connection.
    static QDBusConnection Client() { return QDBusConnection::connectToBus(s_address, QStringLiteral("portal-client")); }

    // A small picture the stand-in portal names; its pixels as the grab should hold them.
    QString Picture(int width, int height, std::vector<uint32_t>* pixels = nullptr)
    {
        QImage picture(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                // Columns, rows and channels differ, so a flip or a channel swap shows: pixel (4,
                // 2) is red 160, green 120, blue 160. qRgb keeps the low 8 bits, so in a wider
                // picture x = 7 gives red 280, stored as 24.
                const QRgb value = qRgb(x * 40, y * 60, 200 - x * 10);
                picture.setPixel(x, y, value);
                // The top byte is dropped because qRgb sets it to 0xFF and the comparison is of
                // colours alone.
                if (pixels)
                    pixels->push_back(value & 0x00FFFFFFu);
            }
        // PNG is lossless, so the pixels read back can be compared exactly. A second picture in
        // the same test replaces this one.
        const QString path = m_dir.filePath(QStringLiteral("shot.png"));
        EXPECT_TRUE(picture.save(path));
        return path;
    }

    static QString Uri(const QString& path) { return QUrl::fromLocalFile(path).toString(); }

    static inline QTemporaryDir* s_config = nullptr;
    static inline QProcess* s_bus = nullptr;
    static inline QString s_address;
    static inline int s_serial = 0;
    std::unique_ptr<QDBusConnection> m_portalBus;
    FakePortal m_portal;
    bool m_registered = false;
    QTemporaryDir m_dir;
};

TEST_F(PortalCaptureTest, ThePicturesPixelsBecomeTheGrabAndTheOptionsAreThoseAskedFor)
{
    Serve();
    std::vector<uint32_t> expected;
    m_portal.script.uri = Uri(Picture(5, 3, &expected));
    const CPortalCapture portal(Client());
    EXPECT_EQ(portal.Version(), 2u);
    // Both rounds use the same portal object, so the second also shows that a finished request
    // does not hinder the next.
    for (const bool interactive : {false, true}) {
        ScreenGrab grab;
        QString message;
        ASSERT_EQ(portal.Take(interactive, grab, message, 10000), PortalStatus::Captured) << message.toStdString();
        EXPECT_EQ(m_portal.interactive, interactive);
        EXPECT_TRUE(m_portal.modal);
        EXPECT_FALSE(m_portal.token.isEmpty());
        EXPECT_EQ(grab.width, 5);
        EXPECT_EQ(grab.height, 3);
        std::vector<uint32_t> got;
        for (const uint32_t pixel : grab.pixels)
            got.push_back(pixel & 0x00FFFFFFu);
        EXPECT_EQ(got, expected);
    }
    EXPECT_EQ(m_portal.calls, 2);
}

// Every answer that brings no picture: the user is told why and the grab stays empty.
TEST_F(PortalCaptureTest, AnswersWithoutAPictureLeaveTheGrabEmptyWithTheReason)
{
    Serve();
    const QString picture = Picture(20, 20);
    struct Case {
        const char* name;
        PortalScript script;
        uint64_t maxPixels;
        PortalStatus status;
        QString message;
    };
    // The cancelled, refused and unanswered cases name a readable picture, so the outcome cannot
    // come from a bad uri. In the last case 20 x 20 = 400 pixels exceed the cap of 399 by one.
    const Case cases[] = {
        {"cancelled", {2, true, false, 1, Uri(picture)}, 0, PortalStatus::Cancelled, kPortalCancelledText},
        {"refused", {2, true, false, 2, Uri(picture)}, 0, PortalStatus::Refused, kPortalRefusedText},
        {"an unknown code", {2, true, false, 7, Uri(picture)}, 0, PortalStatus::Refused, kPortalRefusedText},
        {"no answer", {2, false, false, 0, Uri(picture)}, 0, PortalStatus::Refused, kPortalRefusedText},
        {"no uri", {2, true, false, 0, QString()}, 0, PortalStatus::NoPicture, kPortalNoPictureText},
        {"not a file", {2, true, false, 0, QStringLiteral("http://localhost/shot.png")}, 0, PortalStatus::NoPicture,
         kPortalNoPictureText},
        {"a missing file", {2, true, false, 0, Uri(m_dir.filePath(QStringLiteral("gone.png")))}, 0,
         PortalStatus::NoPicture, kPortalNoPictureText},
        {"larger than the pixel cap", {2, true, false, 0, Uri(picture)}, 399, PortalStatus::NoPicture, QString()},
    };
    // The cap is shared by the whole process, so it is put back after each case.
    const uint64_t cap = MaxPixels();
    const CPortalCapture portal(Client());
    for (const Case& c : cases) {
        m_portal.script = c.script;
        if (c.maxPixels != 0)
            SetMaxPixels(c.maxPixels);
        ScreenGrab grab;
        // The grab starts with stale contents, so the checks below prove that Take() clears it
        // instead of leaving it alone.
        grab.width = 1;
        grab.pixels.assign(1, 0);
        QString message;
        // The half second is what ends the "no answer" case.
        EXPECT_EQ(portal.Take(false, grab, message, 500), c.status) << c.name;
        // The refusal names the size and the cap in force.
        const QString expected = c.maxPixels != 0 ? QString::fromStdString(PixelCapMessage(20, 20)) : c.message;
        // Restored only after PixelCapMessage() has built its text, which depends on the cap.
        SetMaxPixels(cap);
        EXPECT_EQ(message, expected) << c.name;
        EXPECT_EQ(grab.width, 0) << c.name;
        EXPECT_TRUE(grab.pixels.empty()) << c.name;
    }
}

TEST_F(PortalCaptureTest, APortalThatGoesAwayWhileAskedEndsTheWaitAsARefusal)
{
    Serve();
    m_portal.script.leave = true;
    ScreenGrab grab;
    QString message;
    // No time limit: only the portal's going away can end the wait.
    EXPECT_EQ(CPortalCapture(Client()).Take(false, grab, message, 0), PortalStatus::Refused);
    EXPECT_EQ(message, kPortalRefusedText);
    // The portal has already given its name up, so TearDown() is told to skip its cleanup and the
    // object is removed here.
    m_registered = false;
    m_portalBus->unregisterObject(kPath);
}

TEST_F(PortalCaptureTest, WithoutAPortalTheCommandSaysSoAndShowsNoDialog)
{
    const CPortalCapture portal(Client());
    EXPECT_EQ(portal.Version(), 0u);
    ScreenGrab grab;
    QString message;
    EXPECT_EQ(portal.Take(false, grab, message, 500), PortalStatus::NoPortal);
    EXPECT_EQ(message, kPortalMissingText);

    // A portal without the Screenshot interface is no portal for capture either.
    m_portal.script.version = 0;
    Serve();
    QString told;
    QWidget main;
    // No dialog answer is armed: the command must return by itself after the version query.
    EXPECT_EQ(RunPortalCaptureCommand(&main, grab, nullptr, [&](const QString& text) { told = text; }, Client()),
              CaptureOutcome::PortalFailed);
    EXPECT_EQ(told, kPortalMissingText);
    EXPECT_EQ(m_portal.calls, 0);
    EXPECT_TRUE(grab.pixels.empty());
}

TEST_F(PortalCaptureTest, TheDialogOffersTheChoiceFromVersionTwoOn)
{
    EXPECT_EQ(PortalCaptureEntries(1).size(), 1u);
    const std::vector<CaptureWindowEntry> entries = PortalCaptureEntries(2);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].title, "Desktop");
    EXPECT_EQ(entries[1].title, "Choose a window or area...");
    // The window values are what tells the two entries apart, so they must be distinct and not 0.
    EXPECT_NE(entries[0].window, entries[1].window);
    EXPECT_NE(entries[0].window, 0u);
    EXPECT_NE(entries[1].window, 0u);
}

// The whole command: the dialog lists the portal's entries; the chosen one decides whether the
// portal is asked for an interactive screenshot; the picture comes back as the grab.
TEST_F(PortalCaptureTest, TheCommandAsksForTheChosenEntryAndGrabsThePicture)
{
    Serve();
    m_portal.script.uri = Uri(Picture(4, 2));
    for (const int row : {0, 1}) {
        QStringList listed;
        // Armed before the command, which returns only after the dialog closes; the captured
        // locals are still alive when the answer runs.
        AnswerCaptureDialog([&](CCaptureDlg* dialog) {
            for (int i = 0; i < dialog->List()->count(); i++)
                listed << dialog->List()->item(i)->text();
            dialog->List()->setCurrentRow(row);
            dialog->accept();
        });
        QWidget main;
        ScreenGrab grab;
        QString told;
        EXPECT_EQ(RunPortalCaptureCommand(&main, grab, nullptr, [&](const QString& text) { told = text; }, Client()),
                  CaptureOutcome::Captured) << told.toStdString();
        EXPECT_EQ(listed, (QStringList{QStringLiteral("Desktop"), QStringLiteral("Choose a window or area...")}));
        // Row 0, the desktop, asks for a plain screenshot; row 1 asks for an interactive one.
        EXPECT_EQ(m_portal.interactive, row == 1);
        EXPECT_EQ(grab.width, 4);
        EXPECT_EQ(grab.height, 2);
    }
}

TEST_F(PortalCaptureTest, ARefusalIsToldAndGivesNoPicture)
{
    Serve();
    // The uri stays empty as well, yet the text expected is the refusal's, so the code is judged
    // before the uri.
    m_portal.script.code = 2;
    AnswerCaptureDialog([](CCaptureDlg* dialog) { dialog->accept(); });
    QWidget main;
    ScreenGrab grab;
    QString told;
    EXPECT_EQ(RunPortalCaptureCommand(&main, grab, nullptr, [&](const QString& text) { told = text; }, Client()),
              CaptureOutcome::PortalFailed);
    EXPECT_EQ(told, kPortalRefusedText);
    EXPECT_TRUE(grab.pixels.empty());
}

} // namespace
