// An open SANE device seen as a TWAIN source: its capabilities, its window while enabled, the
// scan on a worker thread, and the native transfer of the scanned picture.
//
// States (the standard's numbers): 4 open; 5 enabled, window up; 6 a picture (or a failed scan)
// is announced with MSG_XFERREADY and waits for the program; 7 the picture was handed over and
// waits for MSG_ENDXFER.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../Twain.h"
#include "SaneBroker.h"
#include "SaneDevices.h"
#include "SaneScan.h"

class QWidget;
class CSourceWindow;

class CSaneSource {
public:
    // Opens the device; null with the condition code set when it cannot be opened.
    static std::unique_ptr<CSaneSource> Open(const SaneDevice& device, const TW_IDENTITY& identity,
                                             TW_UINT16& condition);
    ~CSaneSource();
    CSaneSource(const CSaneSource&) = delete;
    CSaneSource& operator=(const CSaneSource&) = delete;

    const TW_IDENTITY& Identity() const { return m_identity; }
    // The condition code of the last failed call, cleared when read.
    TW_UINT16 TakeCondition();

    // One call of the program to this source (everything but DAT_IDENTITY and DAT_PARENT).
    TW_UINT16 Call(TW_UINT32 group, TW_UINT16 dataType, TW_UINT16 message, TW_MEMREF data, QWidget* parent);

    int State() const { return m_state; }
    CSourceWindow* Window() const { return m_window.get(); }

private:
    CSaneSource(const SaneDevice& device, const TW_IDENTITY& identity, SaneHandleId handle);

    TW_UINT16 Fail(TW_UINT16 condition);
    TW_UINT16 Capability(TW_UINT16 message, TW_CAPABILITY* capability);
    TW_UINT16 Enable(TW_USERINTERFACE* ui, QWidget* parent);
    TW_UINT16 Disable();
    TW_UINT16 ProcessEvent(TW_EVENT* event);
    TW_UINT16 ImageInfo(TW_IMAGEINFO* info);
    TW_UINT16 NativeTransfer(TW_HANDLE* handle);
    TW_UINT16 PendingTransfers(TW_UINT16 message, TW_PENDINGXFERS* pending);

    void FillOptions();
    void ChooseMode(const std::string& mode);
    void StartScan(const std::string& mode, int dpi);
    void CancelScan();
    void ScanEnded();
    void StopScan();

    SaneDevice m_device;
    TW_IDENTITY m_identity;
    SaneHandleId m_handle;
    TW_UINT16 m_condition = TWCC_SUCCESS;
    int m_state = 4;
    TW_INT16 m_xferCount = -1;
    std::unique_ptr<CSourceWindow> m_window;
    std::unique_ptr<CSaneScan> m_scan;
    class QTimer* m_progressTimer = nullptr;
    SaneScanResult m_result;
};
