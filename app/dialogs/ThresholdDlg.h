// The "Threshold" dialog: the level, 0..255.
#pragma once

#include <cstdint>

#include "app/dialogs/CommandDlg.h"

// Adds one byte-sized level, starting at 128, to the command dialog it derives from, with its own
// Load, Values and control exchange.
class CThresholdDlg : public CCommandDlg {
    Q_OBJECT
public:
    enum { IDD = 148, IDC_LEVEL = 1000 };

    explicit CThresholdDlg(QWidget* parent = nullptr);
    void Load(const DialogValues& values) override;
    DialogValues Values() const override;

    uint8_t m_nLevel = 128;

protected:
    void DoDataExchange(CDataExchange& dx) override;
};
