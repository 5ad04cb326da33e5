/*
 * Passes one byte-sized level between the stored values and an edit field.
 */
#include "app/dialogs/OpacityDlg.h"

#include <algorithm>

COpacityDlg::COpacityDlg(QWidget* parent) : CCommandDlg(QStringLiteral("Opacity"), parent)
{
    AddEdit(IDC_LEVEL, QStringLiteral("Level [0 ... 255]"));
}

// The clamp comes before the narrowing: 300 becomes 255, not 44.
void COpacityDlg::Load(const DialogValues& values) { m_nLevel = uint8_t(std::clamp(values.field[0], 0, 255)); }

DialogValues COpacityDlg::Values() const { return {0, {m_nLevel}}; }

void COpacityDlg::DoDataExchange(CDataExchange& dx) { DDX_Text(dx, IDC_LEVEL, m_nLevel); }
