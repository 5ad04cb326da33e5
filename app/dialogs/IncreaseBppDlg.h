// The "Increase Bpp" dialog: 4, 8 or 24 bits.
#pragma once

#include <cstdint>

#include "app/dialogs/CommandDlg.h"

class CIncreaseBppDlg : public CCommandDlg {
    Q_OBJECT
public:
    // The radio ids run in the order of the button labels; the group is added and exchanged
    // through the first one.
    enum { IDD = 144, IDC_BPP4 = 1003, IDC_BPP8 = 1004, IDC_BPP24 = 1005 };

    explicit CIncreaseBppDlg(QWidget* parent = nullptr);
    void Load(const DialogValues& values) override;
    DialogValues Values() const override;

    // Starts at 24 bits until Load replaces it.
    int m_nBpp = 2; // radio index: "4", "8", "24"

protected:
    void DoDataExchange(CDataExchange& dx) override;
};
