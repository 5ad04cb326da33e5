// The "Resample" dialog: the scale factor and the "Fast" box (nearest neighbour).
#pragma once

#include <cstdint>

#include "app/dialogs/CommandDlg.h"

class CResampleDlg : public CCommandDlg {
    Q_OBJECT
public:
    enum { IDD = 139, IDC_FACTOR = 1000, IDC_FAST = 1002 };

    explicit CResampleDlg(QWidget* parent = nullptr);
    void Load(const DialogValues& values) override;
    DialogValues Values() const override;

    float m_fFactor = 2;
    bool m_bFast = true;

protected:
    void DoDataExchange(CDataExchange& dx) override;
};
