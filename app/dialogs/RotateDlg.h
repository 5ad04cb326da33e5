// The "Rotate" dialog: the angle in degrees, a 32-bit float.
#pragma once

#include <cstdint>

#include "app/dialogs/CommandDlg.h"

class CRotateDlg : public CCommandDlg {
    Q_OBJECT
public:
    enum { IDD = 132, IDC_ANGLE = 1000 };

    explicit CRotateDlg(QWidget* parent = nullptr);
    void Load(const DialogValues& values) override;
    DialogValues Values() const override;

    float m_fAngle = 12.345f;

protected:
    void DoDataExchange(CDataExchange& dx) override;
};
