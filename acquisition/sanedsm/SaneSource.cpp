/*
 * Answers the program's TWAIN calls for one open SANE device, and runs the source window and its
 * scans. m_state keeps the order of calls: 4 is open, 5 enabled with the window shown, 6 a scan
 * waiting to be transferred, 7 a picture handed over. Enable, ScanEnded, NativeTransfer and
 * PendingTransfers move it along, and Disable returns it to 4. A scan works on its own thread, but
 * its end is queued to the window's thread, so the worker never touches m_state or m_result. Calls
 * to the broker are made under SaneMutex, except the cancel of a running scan.
 */
#include "SaneSource.h"

#include <QApplication>
#include <QMetaObject>
#include <QTimer>

#include <cmath>
#include <cstring>
#include <mutex>

#include "../TwainBridge.h"
#include "SourceWindow.h"

namespace {

// Translates a failed open into a TWAIN condition code. Statuses without a close match, a lost
// helper among them, become a general operation error.
TW_UINT16 OpenCondition(SANE_Status status)
{
    switch (status) {
    case SANE_STATUS_DEVICE_BUSY:
        return TWCC_MAXCONNECTIONS;
    case SANE_STATUS_INVAL:
        return TWCC_NODS;
    case SANE_STATUS_NO_MEM:
        return TWCC_LOWMEMORY;
    default:
        return TWCC_OPERATIONERROR;
    }
}

// A one-value container for the program, which frees it.
TW_HANDLE OneValue(TW_UINT16 itemType, TW_UINT32 item)
{
    TW_HANDLE block = TwainBlockAllocate(sizeof(TW_ONEVALUE));
    // A failed allocation is passed on as null, which Capability reports as low memory.
    if (block != nullptr) {
        const TW_ONEVALUE one{itemType, item};
        std::memcpy(TwainBlockData(block), &one, sizeof(one));
    }
    return block;
}

QString DeviceTitle(const SaneDevice& device)
{
    return QString::fromStdString(DescribeDevice(device));
}

} // namespace

std::unique_ptr<CSaneSource> CSaneSource::Open(const SaneDevice& device, const TW_IDENTITY& identity,
                                               TW_UINT16& condition)
{
    SaneHandleId handle = 0;
    SANE_Status status;
    {
        // The lock covers the broker call alone; the source object is built after it is released.
        std::lock_guard<std::mutex> lock(SaneMutex());
        status = CSaneBroker::Instance().Open(device.name, handle);
    }
    if (status != SANE_STATUS_GOOD) {
        condition = OpenCondition(status);
        return nullptr;
    }
    condition = TWCC_SUCCESS;
    return std::unique_ptr<CSaneSource>(new CSaneSource(device, identity, handle));
}

CSaneSource::CSaneSource(const SaneDevice& device, const TW_IDENTITY& identity, SaneHandleId handle)
    : m_device(device), m_identity(identity), m_handle(handle)
{
}

CSaneSource::~CSaneSource()
{
    // Must come before the lock: Disable waits for the scan's worker, which holds SaneMutex while
    // it scans, so the other order would deadlock. When the source is not enabled, Disable merely
    // fails and changes nothing but the condition.
    Disable();
    std::lock_guard<std::mutex> lock(SaneMutex());
    CSaneBroker::Instance().Close(m_handle);
}

// Reading the condition clears it, so a second call in a row gets TWCC_SUCCESS.
TW_UINT16 CSaneSource::TakeCondition()
{
    const TW_UINT16 condition = m_condition;
    m_condition = TWCC_SUCCESS;
    return condition;
}

// Keeps the reason for TakeCondition and gives back the return code, so that a caller can refuse
// in one statement.
TW_UINT16 CSaneSource::Fail(TW_UINT16 condition)
{
    m_condition = condition;
    return TWRC_FAILURE;
}

TW_UINT16 CSaneSource::Call(TW_UINT32 group, TW_UINT16 dataType, TW_UINT16 message, TW_MEMREF data, QWidget* parent)
{
    // Refused here once, so the handlers below can use their argument without a null check.
    if (data == nullptr)
        return Fail(TWCC_BADVALUE);
    if (group == DG_CONTROL) {
        switch (dataType) {
        case DAT_CAPABILITY:
            return Capability(message, static_cast<TW_CAPABILITY*>(data));
        case DAT_USERINTERFACE:
            if (message == MSG_ENABLEDS)
                return Enable(static_cast<TW_USERINTERFACE*>(data), parent);
            if (message == MSG_DISABLEDS)
                return Disable();
            break;
        case DAT_EVENT:
            if (message == MSG_PROCESSEVENT)
                return ProcessEvent(static_cast<TW_EVENT*>(data));
            break;
        case DAT_PENDINGXFERS:
            return PendingTransfers(message, static_cast<TW_PENDINGXFERS*>(data));
        default:
            break;
        }
    } else if (group == DG_IMAGE) {
        if (dataType == DAT_IMAGEINFO && message == MSG_GET)
            return ImageInfo(static_cast<TW_IMAGEINFO*>(data));
        if (dataType == DAT_IMAGENATIVEXFER && message == MSG_GET)
            return NativeTransfer(static_cast<TW_HANDLE*>(data));
    }
    // Reached by any combination of group, data type and message that was not handled above.
    return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 CSaneSource::Capability(TW_UINT16 message, TW_CAPABILITY* cap)
{
    const TW_UINT16 which = cap->Cap;
    // The source knows two capabilities: the number of transfers and the transfer mechanism, which
    // is fixed to native.
    if (which != CAP_XFERCOUNT && which != ICAP_XFERMECH)
        return Fail(TWCC_CAPUNSUPPORTED);
    switch (message) {
    case MSG_GET:
    case MSG_GETCURRENT:
    case MSG_GETDEFAULT:
    case MSG_RESET: {
        // A reset is allowed only before the source is enabled. It then answers like a get, with
        // the value after the reset; the mechanism has just one value, so there is nothing to
        // restore for it.
        if (message == MSG_RESET) {
            if (m_state != 4)
                return Fail(TWCC_SEQERROR);
            if (which == CAP_XFERCOUNT)
                m_xferCount = -1;
        }
        const bool count = which == CAP_XFERCOUNT;
        // -1 is TWAIN's way to say that any number of pictures is welcome. It travels in the
        // container as the 16-bit pattern 65535.
        const TW_INT16 value = message == MSG_GETDEFAULT ? -1 : m_xferCount;
        cap->ConType = TWON_ONEVALUE;
        cap->hContainer = count ? OneValue(TWTY_INT16, TW_UINT16(value)) : OneValue(TWTY_UINT16, TWSX_NATIVE);
        return cap->hContainer != nullptr ? TWRC_SUCCESS : Fail(TWCC_LOWMEMORY);
    }
    case MSG_SET: {
        if (m_state != 4)
            return Fail(TWCC_SEQERROR);
        // The size is checked before the copy, so that a block too small for a TW_ONEVALUE is not
        // read past its end.
        if (cap->ConType != TWON_ONEVALUE || TwainBlockSize(cap->hContainer) < sizeof(TW_ONEVALUE))
            return Fail(TWCC_BADVALUE);
        TW_ONEVALUE one;
        std::memcpy(&one, TwainBlockData(cap->hContainer), sizeof(one));
        if (which == ICAP_XFERMECH)
            return one.Item == TWSX_NATIVE ? TWRC_SUCCESS : Fail(TWCC_BADVALUE);
        if (one.ItemType != TWTY_INT16 && one.ItemType != TWTY_UINT16)
            return Fail(TWCC_BADVALUE);
        // Narrowing to 16 bits brings the sign back: an Item of 65535 becomes -1, which is
        // accepted, while 65534 becomes -2 and is refused, as is 0.
        const TW_INT16 value = TW_INT16(TW_UINT16(one.Item));
        if (value == 0 || value < -1)
            return Fail(TWCC_BADVALUE);
        m_xferCount = value;
        return TWRC_SUCCESS;
    }
    default:
        return Fail(TWCC_CAPBADOPERATION);
    }
}

TW_UINT16 CSaneSource::Enable(TW_USERINTERFACE* ui, QWidget* parent)
{
    if (m_state != 4)
        return Fail(TWCC_SEQERROR);
    // Widgets need a QApplication; with a plain QCoreApplication, or none, the window could not be
    // created.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return Fail(TWCC_BUMMER);
    // The parent window named in the TWAIN call goes before the one handed in by the caller.
    QWidget* owner = ui->hParent != nullptr ? static_cast<QWidget*>(ui->hParent) : parent;
    m_window = std::make_unique<CSourceWindow>(DeviceTitle(m_device), owner);
    CSourceWindow* window = m_window.get();
    // The window is also the context of these connections, so they end with it and no handler runs
    // after Disable has destroyed it.
    QObject::connect(window, &CSourceWindow::modeChosen, window,
                     [this](const QString& mode) { ChooseMode(mode.toStdString()); });
    QObject::connect(window, &CSourceWindow::scanRequested, window,
                     [this](const QString& mode, int dpi) { StartScan(mode.toStdString(), dpi); });
    QObject::connect(window, &CSourceWindow::cancelRequested, window, [this] { CancelScan(); });
    // Closing is only a request: the window stays until the program answers with MSG_DISABLEDS.
    QObject::connect(window, &CSourceWindow::closeRequested, window,
                     [window] { window->PostToProgram(MSG_CLOSEDSREQ); });
    // A child of the window and deleted with it, which is why Disable just forgets the pointer. It
    // polls the scan's progress ten times a second.
    m_progressTimer = new QTimer(window);
    m_progressTimer->setInterval(100);
    QObject::connect(m_progressTimer, &QTimer::timeout, window, [this] {
        if (m_scan && m_window)
            m_window->SetProgress(m_scan->Progress());
    });
    FillOptions();
    window->show();
    window->raise();
    window->activateWindow();
    // Tells the program that the window is not modal.
    ui->ModalUI = 0;
    m_state = 5;
    return TWRC_SUCCESS;
}

// The order matters. The scan goes first, because its worker's callback uses a plain pointer to
// the window, and StopScan still needs the timer that dies with the window.
TW_UINT16 CSaneSource::Disable()
{
    if (m_state < 5)
        return Fail(TWCC_SEQERROR);
    // A picture still waiting is dropped with the window.
    StopScan();
    m_progressTimer = nullptr;
    m_window.reset();
    m_result = SaneScanResult{};
    m_state = 4;
    return TWRC_SUCCESS;
}

// Picks out of the program's event loop the events the source posted to its own window. The
// record's size is checked before its other fields are read, and the event type before the cast to
// CSourceEvent. Anything else is left to the program with TWRC_NOTDSEVENT.
TW_UINT16 CSaneSource::ProcessEvent(TW_EVENT* event)
{
    event->TWMessage = MSG_NULL;
    const auto* record = static_cast<const TwainEventRecord*>(event->pEvent);
    if (m_window == nullptr || record == nullptr || record->structSize < sizeof(TwainEventRecord) ||
        record->receiver != static_cast<QObject*>(m_window.get()) || record->type != int32_t(CSourceEvent::Type()) ||
        record->event == nullptr)
        return TWRC_NOTDSEVENT;
    const auto* posted = static_cast<const CSourceEvent*>(static_cast<const QEvent*>(record->event));
    const TW_UINT16 message = posted->Message();
    // A transfer announcement that a reset or a disable has overtaken is dropped.
    if (message != MSG_XFERREADY || m_state == 6)
        event->TWMessage = message;
    // A dropped announcement still counts as the source's own event; the program just sees
    // MSG_NULL.
    return TWRC_DSEVENT;
}

TW_UINT16 CSaneSource::ImageInfo(TW_IMAGEINFO* info)
{
    // Still answered after the transfer, since NativeTransfer gives up the pixels but keeps the
    // info.
    if (m_state != 6 && m_state != 7)
        return Fail(TWCC_SEQERROR);
    *info = m_result.info;
    return TWRC_SUCCESS;
}

TW_UINT16 CSaneSource::NativeTransfer(TW_HANDLE* handle)
{
    *handle = nullptr;
    if (m_state != 6)
        return Fail(TWCC_SEQERROR);
    // A failed scan is announced like a picture and fails here. The state stays 6 until the
    // program ends the transfer or disables the source.
    if (m_result.outcome != SaneScanResult::Done)
        return Fail(TWCC_OPERATIONERROR);
    TW_HANDLE block = TwainBlockAllocate(m_result.dib.size());
    if (block == nullptr)
        return Fail(TWCC_LOWMEMORY);
    std::memcpy(TwainBlockData(block), m_result.dib.data(), m_result.dib.size());
    // Swapping with an empty vector frees the memory at once, where clear() would keep it; a large
    // picture is then not held twice.
    std::vector<uint8_t>().swap(m_result.dib);
    *handle = block;
    // State 7 refuses a second transfer of the same picture.
    m_state = 7;
    return TWRC_XFERDONE;
}

TW_UINT16 CSaneSource::PendingTransfers(TW_UINT16 message, TW_PENDINGXFERS* pending)
{
    const bool waiting = m_state == 6 || m_state == 7;
    switch (message) {
    case MSG_GET:
        pending->Count = waiting ? 1 : 0;
        return TWRC_SUCCESS;
    case MSG_ENDXFER:
    case MSG_RESET:
        // Also allowed in state 6, where it discards a picture that was never transferred.
        if (!waiting)
            return Fail(TWCC_SEQERROR);
        // One picture per scan: after it nothing is pending and the window may scan again.
        pending->Count = 0;
        m_result = SaneScanResult{};
        m_state = 5;
        if (m_window)
            m_window->SetScanAllowed(true);
        return TWRC_SUCCESS;
    default:
        return Fail(TWCC_BADPROTOCOL);
    }
}

void CSaneSource::FillOptions()
{
    SaneOptionValues options;
    {
        // Released before the window is updated, so the lock is held no longer than the device
        // call.
        std::lock_guard<std::mutex> lock(SaneMutex());
        CSaneBroker::Instance().Options(m_handle, options);
    }
    QStringList modeList;
    for (const std::string& m : options.modes)
        modeList << QString::fromStdString(m);
    m_window->SetModes(modeList, QString::fromStdString(options.mode));
    // The window works in whole dots per inch, so a device at 299.7 shows 300.
    m_window->SetResolutions(QVector<int>(options.resolutions.begin(), options.resolutions.end()),
                             int(std::lround(options.resolution)));
}

void CSaneSource::ChooseMode(const std::string& mode)
{
    // A running scan holds SaneMutex, so going on would block the user interface until the scan
    // ended.
    if (m_state != 5 || m_scan)
        return;
    {
        std::lock_guard<std::mutex> lock(SaneMutex());
        CSaneBroker::Instance().SetMode(m_handle, mode);
    }
    // The resolutions a device offers may depend on the mode: the one chosen is kept if it can be.
    const int chosen = m_window->Resolution();
    if (chosen > 0) {
        // Locked in a block of its own, because FillOptions takes the same lock again and a
        // std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> lock(SaneMutex());
        CSaneBroker::Instance().SetResolution(m_handle, chosen);
    }
    FillOptions();
}

void CSaneSource::StartScan(const std::string& mode, int dpi)
{
    if (m_state != 5 || m_scan)
        return;
    double actualDpi = 0;
    {
        std::lock_guard<std::mutex> lock(SaneMutex());
        CSaneBroker& broker = CSaneBroker::Instance();
        SaneOptionValues options;
        broker.Options(m_handle, options);
        // The mode is written only when it differs from the device's current one.
        if (!mode.empty() && options.mode != mode)
            broker.SetMode(m_handle, mode);
        if (dpi > 0)
            broker.SetResolution(m_handle, dpi);
        // Read again after the changes, as the device may have settled on another resolution than
        // the one asked for; the picture is labelled with the real one.
        broker.Options(m_handle, options);
        actualDpi = options.resolution;
    }
    CSourceWindow* window = m_window.get();
    window->ShowScanning(true);
    window->SetStatus(QStringLiteral("Scanning..."));
    // The callback runs on the worker, so it only queues ScanEnded for the window's thread. With
    // the window as context, the queued call is dropped if the window is destroyed first.
    m_scan = std::make_unique<CSaneScan>(m_handle, actualDpi, [this, window] {
        QMetaObject::invokeMethod(window, [this] { ScanEnded(); }, Qt::QueuedConnection);
    });
    m_progressTimer->start();
}

void CSaneSource::CancelScan()
{
    if (!m_scan)
        return;
    m_window->SetStatus(QStringLiteral("Cancelling..."));
    // Does not wait: the window shows the cancel as done when ScanEnded arrives.
    m_scan->Cancel();
}

void CSaneSource::StopScan()
{
    if (m_progressTimer != nullptr)
        m_progressTimer->stop();
    // Destroying the scan cancels it if it still runs and joins its worker, so this can block for
    // a while.
    m_scan.reset();
}

void CSaneSource::ScanEnded()
{
    // A queued call may arrive after StopScan has already removed the scan.
    if (!m_scan || !m_window)
        return;
    // Taken before StopScan, which destroys the scan and its result with it.
    SaneScanResult result = m_scan->TakeResult();
    StopScan();
    m_window->ShowScanning(false);
    const QString message = QString::fromStdString(result.message);
    switch (result.outcome) {
    case SaneScanResult::Done:
        m_window->SetProgress(100);
        m_window->SetStatus(QStringLiteral("Scanned %1 x %2 pixels.").arg(result.info.ImageWidth).arg(result.info.ImageLength));
        break;
    case SaneScanResult::Cancelled:
        m_window->SetProgress(0);
        m_window->SetStatus(QStringLiteral("Scan cancelled."));
        // Nothing is announced to the program: the state stays 5 and the user may scan again.
        return;
    case SaneScanResult::NoDocuments:
        m_window->SetProgress(0);
        m_window->SetStatus(QStringLiteral("Nothing to scan: %1.").arg(message));
        return;
    case SaneScanResult::Failed:
        m_window->SetProgress(0);
        m_window->SetStatus(QStringLiteral("Scan failed: %1.").arg(message));
        break;
    }
    // A finished picture, or a failed scan, is announced; a failed one then fails its transfer.
    m_result = std::move(result);
    // Set before the message is posted, because ProcessEvent passes MSG_XFERREADY on only in state
    // 6. Scanning stays barred until PendingTransfers ends the transfer.
    m_state = 6;
    m_window->SetScanAllowed(false);
    m_window->PostToProgram(MSG_XFERREADY);
}
