// The "Dither" dialog: Floyd-Steinberg error diffusion or ordered dither.
#pragma once

#include <cstdint>

#include "app/dialogs/CommandDlg.h"

class CDitherDlg : public CCommandDlg {
    Q_OBJECT
public:
    enum { IDD = 147, IDC_FLOYD_STEINBERG = 1003, IDC_ORDERED = 1004 };

    explicit CDitherDlg(QWidget* parent = nullptr);
    void Load(const DialogValues& values) override;
    DialogValues Values() const override;

    int m_nMethod = 0; // radio index

protected:
    void DoDataExchange(CDataExchange& dx) override;
};
