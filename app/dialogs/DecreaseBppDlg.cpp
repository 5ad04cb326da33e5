/*
 * Translates between the command's stored values and three controls: Load turns a bit depth into a
 * radio index, DoDataExchange moves the indexes and the check to and from the controls, and Values
 * turns the index back into a depth.
 */
#include "app/dialogs/DecreaseBppDlg.h"

CDecreaseBppDlg::CDecreaseBppDlg(QWidget* parent) : CCommandDlg(QStringLiteral("Decrease Bpp"), parent)
{
    AddRadioGroup(IDC_BPP1, QStringLiteral("Bpp"), {QStringLiteral("1"), QStringLiteral("4"), QStringLiteral("8")});
    AddRadioGroup(IDC_STANDARD, QStringLiteral("Palette"), {QStringLiteral("Standard"), QStringLiteral("Optimized")});
    AddCheck(IDC_ERROR_DIFFUSION, QStringLiteral(" Error Diffusion"));
}

// Values: bits (1, 4, 8), palette kind (1 optimized, 0 standard), error diffusion.
void CDecreaseBppDlg::Load(const DialogValues& values)
{
    // A depth other than 8 or 4 selects index 0, so a stored 24 comes back from Values as 1.
    m_nBpp = values.field[0] == 8 ? 2 : values.field[0] == 4 ? 1 : 0;
    m_nPalette = values.field[1] == 1 ? 1 : 0;
    m_bErrorDiffusion = values.field[2] != 0;
}

DialogValues CDecreaseBppDlg::Values() const
{
    return {0, {m_nBpp == 2 ? 8 : m_nBpp == 1 ? 4 : 1, m_nPalette == 1 ? 1 : 0, m_bErrorDiffusion ? 1 : 0}};
}

void CDecreaseBppDlg::DoDataExchange(CDataExchange& dx)
{
    DDX_Radio(dx, IDC_BPP1, m_nBpp);
    DDX_Radio(dx, IDC_STANDARD, m_nPalette);
    DDX_Check(dx, IDC_ERROR_DIFFUSION, m_bErrorDiffusion);
}
