// The "Opacity" dialog: the level of the alpha channel, 0..255.
#pragma once

#include <cstdint>

#include "app/dialogs/CommandDlg.h"

class COpacityDlg : public CCommandDlg {
    Q_OBJECT
public:
    enum { IDD = 150, IDC_LEVEL = 1000 };

    explicit COpacityDlg(QWidget* parent = nullptr);
    void Load(const DialogValues& values) override;
    DialogValues Values() const override;

    uint8_t m_nLevel = 255;

protected:
    void DoDataExchange(CDataExchange& dx) override;
};
