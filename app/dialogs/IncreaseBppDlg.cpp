/*
 * Converts a target depth to a radio index in Load and back in Values, with DoDataExchange between
 * index and buttons.
 */
#include "app/dialogs/IncreaseBppDlg.h"

CIncreaseBppDlg::CIncreaseBppDlg(QWidget* parent) : CCommandDlg(QStringLiteral("Increase Bpp"), parent)
{
    AddRadioGroup(IDC_BPP4, QStringLiteral("Bpp"), {QStringLiteral("4"), QStringLiteral("8"), QStringLiteral("24")});
}

void CIncreaseBppDlg::Load(const DialogValues& values)
{
    // Depths other than 4 and 8 pick index 2, so a stored 1 returns as 24.
    m_nBpp = values.field[0] == 4 ? 0 : values.field[0] == 8 ? 1 : 2;
}

DialogValues CIncreaseBppDlg::Values() const { return {0, {m_nBpp == 0 ? 4 : m_nBpp == 1 ? 8 : 24}}; }

void CIncreaseBppDlg::DoDataExchange(CDataExchange& dx) { DDX_Radio(dx, IDC_BPP4, m_nBpp); }
