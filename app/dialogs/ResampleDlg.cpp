/*
 * Passes a scale factor and a flag between the stored values, the members and the controls.
 */
#include "app/dialogs/ResampleDlg.h"

CResampleDlg::CResampleDlg(QWidget* parent) : CCommandDlg(QStringLiteral("Resample"), parent)
{
    AddEdit(IDC_FACTOR, QStringLiteral("Factor"));
    AddCheck(IDC_FAST, QStringLiteral("Fast"));
}

void CResampleDlg::Load(const DialogValues& values)
{
    // The factor is stored as a double but held as a float, so 1.1 returns as about 1.10000002.
    m_fFactor = float(values.number);
    m_bFast = values.field[0] != 0;
}

DialogValues CResampleDlg::Values() const { return {double(m_fFactor), {m_bFast ? 1 : 0}}; }

void CResampleDlg::DoDataExchange(CDataExchange& dx)
{
    DDX_Text(dx, IDC_FACTOR, m_fFactor);
    DDX_Check(dx, IDC_FAST, m_bFast);
}
