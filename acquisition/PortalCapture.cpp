/*
 * Takes a screenshot through the desktop portal over D-Bus and turns the file it names into a
 * ScreenGrab. RunPortalCaptureCommand reads the portal's version, offers the entries that version
 * supports, waits for the dialog to leave the screen and then calls Take. Take subscribes to the
 * answer, sends the request, waits in a local event loop and passes the file to
 * GrabFromPictureFile. The waits are nested event loops without user input, so the program goes on
 * repainting while the calling function stays blocked.
 */
#include "PortalCapture.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QImage>
#include <QImageReader>
#include <QMessageBox>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "core/Limits.h"

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

// A bus call answered while the program's events run, so a portal (or a test's stand-in) served
// from this thread can answer; the bus's own timeout ends the wait.
QDBusMessage CallAndWait(const QDBusConnection& bus, const QDBusMessage& call, int timeoutMs)
{
    QDBusPendingCall pending = bus.asyncCall(call, timeoutMs);
    if (!pending.isFinished()) {
        QDBusPendingCallWatcher watcher(pending);
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // A timeout or bus failure also arrives here, as an error message, so callers check the type
    // before they read the arguments.
    return pending.reply();
}

// Lets the compositor take the Capture dialog off the screen before the screenshot.
void LetTheScreenSettle()
{
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

// Receives the portal's Response signal for one request.
class CPortalResponse : public QObject {
    Q_OBJECT
public:
    bool answered = false;
    // Starts at the value Take counts as refused, so an object that never got an answer does not
    // look like success.
    uint code = 2;
    QVariantMap results;

signals:
    void Done();

public slots:
    void OnResponse(uint response, const QVariantMap& values)
    {
        // Take may listen on two paths with this one object; the first answer stands and a later
        // one changes nothing.
        if (answered)
            return;
        // The fields are filled before Done is emitted, because Done ends the loop after which
        // Take reads them.
        answered = true;
        code = response;
        results = values;
        emit Done();
    }
};

std::vector<CaptureWindowEntry> PortalCaptureEntries(uint32_t portalVersion)
{
    std::vector<CaptureWindowEntry> entries{{kPortalDesktopEntry, kDesktopEntryTitle}};
    // Version 1 yields one entry, version 2 or later yields two.
    if (portalVersion >= 2)
        entries.push_back({kPortalChooseEntry, kPortalChooseEntryTitle});
    return entries;
}

bool GrabFromPictureFile(const QString& path, ScreenGrab& grab, QString& message)
{
    grab = ScreenGrab{};
    QImageReader reader(path);
    // Asks for the size without decoding the pixels. A format that cannot tell its size gives an
    // invalid one, which the check below rejects.
    const QSize size = reader.size();
    if (!reader.canRead() || size.width() < 1 || size.height() < 1) {
        message = QString::fromUtf8(kPortalNoPictureText);
        return false;
    }
    if (!PixelCapAllows(size.width(), size.height())) {
        message = QString::fromStdString(PixelCapMessage(size.width(), size.height()));
        return false;
    }
    // Format_RGB32 makes each pixel one 32-bit value, which the row copy below relies on.
    const QImage picture = reader.read().convertToFormat(QImage::Format_RGB32);
    // A failed read leaves a null image. The size must also match the one the pixel cap was
    // checked against.
    if (picture.isNull() || picture.size() != size) {
        message = QString::fromUtf8(kPortalNoPictureText);
        return false;
    }
    grab.width = picture.width();
    grab.height = picture.height();
    grab.pixels.resize(size_t(grab.width) * size_t(grab.height));
    // Copied row by row, since constScanLine finds each row whatever the image's stride, while the
    // grab has no gaps: at width 1920, row 2 starts at index 3840.
    for (int32_t y = 0; y < grab.height; y++) {
        const auto* row = reinterpret_cast<const uint32_t*>(picture.constScanLine(y));
        std::copy(row, row + grab.width, grab.pixels.begin() + ptrdiff_t(y) * grab.width);
    }
    return true;
}

CPortalCapture::CPortalCapture(const QDBusConnection& bus) : m_bus(bus) {}

uint32_t CPortalCapture::Version() const
{
    if (!m_bus.isConnected())
        return 0;
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << kScreenshotInterface << QStringLiteral("version");
    const QDBusMessage reply = CallAndWait(m_bus, call, 25000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return 0;
    bool ok = false;
    // Properties.Get wraps the value in a variant, so it is unwrapped before the conversion. A
    // value that is no number gives 0, the same as no portal.
    const uint version = qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toUInt(&ok);
    return ok ? version : 0;
}

PortalStatus CPortalCapture::Take(bool interactive, ScreenGrab& grab, QString& message, int timeoutMs) const
{
    grab = ScreenGrab{};
    if (!m_bus.isConnected()) {
        message = QString::fromUtf8(kPortalMissingText);
        return PortalStatus::NoPortal;
    }
    // The portal answers on a request object whose path it makes from our bus name and a token
    // of ours; listening there before asking means no answer can come too early.
    static std::atomic<unsigned> nextToken{1};
    // The counter gives each request its own token, so a late answer to an earlier request goes to
    // a different path.
    const QString token = QStringLiteral("lumacrest%1").arg(nextToken++);
    // The path uses the unique bus name without its colon and with dots as underscores: ":1.42"
    // and token "lumacrest1" end in "request/1_42/lumacrest1".
    QString sender = m_bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString expectedPath = kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;

    CPortalResponse response;
    QEventLoop loop;
    QObject::connect(&response, &CPortalResponse::Done, &loop, &QEventLoop::quit);
    // Connecting needs a non-const object and this method is const; the copy refers to the same
    // bus connection.
    QDBusConnection bus = m_bus;
    const char* slot = SLOT(OnResponse(uint, QVariantMap));
    bus.connect(kPortalService, expectedPath, kRequestInterface, QStringLiteral("Response"), &response, slot);
    // A portal that goes away, even right after its reply, ends the wait.
    bool gone = false;
    QDBusServiceWatcher watcher(kPortalService, bus, QDBusServiceWatcher::WatchForUnregistration);
    // The flag is needed besides the quit: while CallAndWait runs its own loop, this one has not
    // started and a quit would be lost.
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &loop, [&] {
        gone = true;
        loop.quit();
    });

    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kScreenshotInterface,
                                                       QStringLiteral("Screenshot"));
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("modal"), true);
    options.insert(QStringLiteral("interactive"), interactive);
    call << QString() << options;
    const QDBusMessage reply = CallAndWait(bus, call, 25000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        bus.disconnect(kPortalService, expectedPath, kRequestInterface, QStringLiteral("Response"), &response, slot);
        const QString error = reply.errorName();
        // These four errors mean that the service, object, interface or method is not there.
        // Others, such as a timeout of the call, count as a refusal.
        const bool missing = error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
                             error == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface") ||
                             error == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
                             error == QLatin1String("org.freedesktop.DBus.Error.UnknownObject");
        message = QString::fromUtf8(missing ? kPortalMissingText : kPortalRefusedText);
        return missing ? PortalStatus::NoPortal : PortalStatus::Refused;
    }
    // An older portal may answer on a path of its own making.
    const QString handle = reply.arguments().isEmpty() ? QString()
                                                       : qvariant_cast<QDBusObjectPath>(reply.arguments().first()).path();
    // Equal paths are already being listened to, so the second connection is made, and later
    // removed, only when they differ.
    const bool otherPath = !handle.isEmpty() && handle != expectedPath;
    if (otherPath)
        bus.connect(kPortalService, handle, kRequestInterface, QStringLiteral("Response"), &response, slot);

    // The answer may have come during CallAndWait, when Done had no running loop to end. Entering
    // the loop then would wait for the timeout, or without end when timeoutMs is 0.
    if (!response.answered && !gone) {
        // A portal that never answers ends the wait after the time allowed.
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        // A timer that is not started never fires, so with 0 only an answer or the portal's
        // disappearance ends the wait.
        if (timeoutMs > 0)
            timer.start(timeoutMs);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    bus.disconnect(kPortalService, expectedPath, kRequestInterface, QStringLiteral("Response"), &response, slot);
    if (otherPath)
        bus.disconnect(kPortalService, handle, kRequestInterface, QStringLiteral("Response"), &response, slot);

    // A timeout, a vanished portal and an explicit code 2 all end here.
    if (!response.answered || response.code == 2) {
        message = QString::fromUtf8(kPortalRefusedText);
        return PortalStatus::Refused;
    }
    if (response.code == 1) {
        message = QString::fromUtf8(kPortalCancelledText);
        return PortalStatus::Cancelled;
    }
    if (response.code != 0) {
        message = QString::fromUtf8(kPortalRefusedText);
        return PortalStatus::Refused;
    }
    const QUrl uri(response.results.value(QStringLiteral("uri")).toString());
    // An answer without a "uri" gives an empty URL, which is not a local file and so ends here
    // too.
    if (!uri.isLocalFile()) {
        message = QString::fromUtf8(kPortalNoPictureText);
        return PortalStatus::NoPicture;
    }
    // On failure GrabFromPictureFile has already set the message, which may be the pixel cap's
    // text.
    return GrabFromPictureFile(uri.toLocalFile(), grab, message) ? PortalStatus::Captured : PortalStatus::NoPicture;
}

CaptureOutcome RunPortalCaptureCommand(QWidget* mainWindow, ScreenGrab& grab, ButtonBoxFactory makeButtons,
                                       const std::function<void(const QString&)>& showMessage,
                                       const QDBusConnection& bus)
{
    grab = ScreenGrab{};
    auto tell = [&](const QString& text) {
        if (showMessage)
            showMessage(text);
        else
            QMessageBox::information(mainWindow, QStringLiteral("Capture"), text);
    };
    const CPortalCapture portal(bus);
    const uint32_t version = portal.Version();
    // Checked before the dialog opens, so the user is not asked to choose something that cannot be
    // captured.
    if (version == 0) {
        tell(QString::fromUtf8(kPortalMissingText));
        return CaptureOutcome::PortalFailed;
    }
    CCaptureDlg dialog(PortalCaptureEntries(version), mainWindow, makeButtons);
    if (dialog.exec() != QDialog::Accepted || dialog.m_hWnd == 0)
        return CaptureOutcome::Cancelled;
    LetTheScreenSettle();
    const bool interactive = dialog.m_hWnd == kPortalChooseEntry;
    QString message;
    // Ten minutes when the user has to pick an area in the portal's dialog, one minute for the
    // whole screen.
    const PortalStatus status = portal.Take(interactive, grab, message, interactive ? 600000 : 60000);
    if (status == PortalStatus::Captured)
        return CaptureOutcome::Captured;
    // A cancel in the portal's own dialog also comes here and is reported as PortalFailed with its
    // message, whereas cancelling the Capture dialog above returns Cancelled silently.
    tell(message);
    return CaptureOutcome::PortalFailed;
}

#include "PortalCapture.moc"
