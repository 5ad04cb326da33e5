// The "Decrease Bpp" dialog: 1, 4 or 8 bits, the standard or an optimized palette, error diffusion.
#pragma once

#include <cstdint>

#include "app/dialogs/CommandDlg.h"

class CDecreaseBppDlg : public CCommandDlg {
    Q_OBJECT
public:
    enum { IDD = 143, IDC_ERROR_DIFFUSION = 1002, IDC_BPP1 = 1003, IDC_BPP4 = 1004, IDC_BPP8 = 1005,
           IDC_STANDARD = 1006, IDC_OPTIMIZED = 1007 };

    explicit CDecreaseBppDlg(QWidget* parent = nullptr);
    void Load(const DialogValues& values) override;
    DialogValues Values() const override;

    int m_nBpp = 1;     // radio index: "1", "4", "8"
    int m_nPalette = 1; // radio index: "Standard", "Optimized"
    bool m_bErrorDiffusion = false;

protected:
    void DoDataExchange(CDataExchange& dx) override;
};
