// The "DL Image Parameter" dialog: the size and header handling of a headerless DLR picture.
#pragma once

#include <cstdint>

#include "framework/Dialog.h"

class CRawParamsDlg : public CDialog {
    Q_OBJECT
public:
    enum { IDD = 151, IDC_XSIZE = 1003, IDC_YSIZE = 1004, IDC_SKIP_HEADER = 1005, IDC_MAX_HEADER = 1006 };

    explicit CRawParamsDlg(QWidget* parent = nullptr);

    int32_t m_nXSize = 512;
    int32_t m_nYSize = 256;
    bool m_bSkipHeader = true;
    uint32_t m_nMaxHeader = 1024;

protected:
    void DoDataExchange(CDataExchange& dx) override;
};
