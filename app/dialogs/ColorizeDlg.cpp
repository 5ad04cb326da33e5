#include "app/dialogs/ColorizeDlg.h"

#include <algorithm>

CColorizeDlg::CColorizeDlg(QWidget* parent) : CCommandDlg(QStringLiteral("Colorize"), parent)
{
    AddEdit(IDC_HUE, QStringLiteral("Hue:"));
    AddEdit(IDC_SATURATION, QStringLiteral("Saturation:"));
}

void CColorizeDlg::Load(const DialogValues& values)
{
    m_nHue = uint8_t(std::clamp(values.field[0], 0, 255));
    m_nSaturation = uint8_t(std::clamp(values.field[1], 0, 255));
}

DialogValues CColorizeDlg::Values() const { return {0, {m_nHue, m_nSaturation}}; }

void CColorizeDlg::DoDataExchange(CDataExchange& dx)
{
    DDX_Text(dx, IDC_HUE, m_nHue);
    DDX_Text(dx, IDC_SATURATION, m_nSaturation);
}
