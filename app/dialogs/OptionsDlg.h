// The "Options" dialog: JPEG quality and the resolution of the image, and the undo memory of
// the program (the megabytes each document's undo and redo states may hold together).
#pragma once

#include <cstdint>

#include "app/dialogs/CommandDlg.h"

class COptionsDlg : public CCommandDlg {
    Q_OBJECT
public:
    enum { IDD = 145, IDC_QUALITY = 1000, IDC_XDPI = 1001, IDC_YDPI = 1002, IDC_UNDO_MEMORY = 1003 };
    // The largest undo memory the field takes: 16 TiB.
    static constexpr uint32_t kMaxUndoMegabytes = 16u * 1024u * 1024u;

    explicit COptionsDlg(QWidget* parent = nullptr);
    void Load(const DialogValues& values) override;
    DialogValues Values() const override;

    uint8_t m_nQuality = 90;
    int32_t m_nXDpi = 0;
    uint32_t m_nYDpi = 0;
    // Not among the values: the caller sets and reads it.
    uint32_t m_nUndoMemory = 0;

protected:
    void DoDataExchange(CDataExchange& dx) override;
};
