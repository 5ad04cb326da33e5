/*
 * Passes one byte-sized level between the stored values and an edit field.
 */
#include "app/dialogs/ThresholdDlg.h"

#include <algorithm>

CThresholdDlg::CThresholdDlg(QWidget* parent) : CCommandDlg(QStringLiteral("Threshold"), parent)
{
    AddEdit(IDC_LEVEL, QStringLiteral("Level [0 ... 255]"));
}

// Clamped before the cast, so -5 becomes 0 instead of wrapping to 251.
void CThresholdDlg::Load(const DialogValues& values) { m_nLevel = uint8_t(std::clamp(values.field[0], 0, 255)); }

DialogValues CThresholdDlg::Values() const { return {0, {m_nLevel}}; }

void CThresholdDlg::DoDataExchange(CDataExchange& dx) { DDX_Text(dx, IDC_LEVEL, m_nLevel); }
