// The "Colorize" dialog: hue and saturation, 0..255 each.
#pragma once

#include <cstdint>

#include "app/dialogs/CommandDlg.h"

class CColorizeDlg : public CCommandDlg {
    Q_OBJECT
public:
    enum { IDD = 149, IDC_HUE = 1000, IDC_SATURATION = 1001 };

    explicit CColorizeDlg(QWidget* parent = nullptr);
    void Load(const DialogValues& values) override;
    DialogValues Values() const override;

    uint8_t m_nHue = 12;
    uint8_t m_nSaturation = 50;

protected:
    void DoDataExchange(CDataExchange& dx) override;
};
