/*
 * Asks for the size and header handling of a headerless picture and carries the answers between
 * the controls and the members. Each range check directly follows its field's transfer, so it
 * tests the value just exchanged.
 */
#include "RawParamsDlg.h"

CRawParamsDlg::CRawParamsDlg(QWidget* parent) : CDialog(QStringLiteral("DL Image Parameter"), parent)
{
    AddEdit(IDC_XSIZE, QStringLiteral("&X Size"));
    AddEdit(IDC_YSIZE, QStringLiteral("&Y Size"));
    AddCheck(IDC_SKIP_HEADER, QStringLiteral("&Remove Heading Garbage"));
    AddEdit(IDC_MAX_HEADER, QStringLiteral("Max Header Len:"));
}

void CRawParamsDlg::DoDataExchange(CDataExchange& dx)
{
    DDX_Text(dx, IDC_XSIZE, m_nXSize);
    DDV_MinMaxInt(dx, m_nXSize, 0, 1024);
    DDX_Text(dx, IDC_YSIZE, m_nYSize);
    DDV_MinMaxInt(dx, m_nYSize, 0, 1024);
    DDX_Check(dx, IDC_SKIP_HEADER, m_bSkipHeader);
    DDX_Text(dx, IDC_MAX_HEADER, m_nMaxHeader);
    DDV_MinMaxUInt(dx, m_nMaxHeader, 0, 1048576);
}
