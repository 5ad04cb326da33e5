// The "Options" dialog: JPEG quality and the resolution of the image.
#pragma once

#include <cstdint>

#include "app/dialogs/CommandDlg.h"

class COptionsDlg : public CCommandDlg {
    Q_OBJECT
public:
    enum { IDD = 145, IDC_QUALITY = 1000, IDC_XDPI = 1001, IDC_YDPI = 1002 };

    explicit COptionsDlg(QWidget* parent = nullptr);
    void Load(const DialogValues& values) override;
    DialogValues Values() const override;

    uint8_t m_nQuality = 90;
    int32_t m_nXDpi = 0;
    uint32_t m_nYDpi = 0;

protected:
    void DoDataExchange(CDataExchange& dx) override;
};
