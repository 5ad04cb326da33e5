/*
 * Carries one angle between the stored number and an edit field, with no range check.
 */
#include "app/dialogs/RotateDlg.h"

CRotateDlg::CRotateDlg(QWidget* parent) : CCommandDlg(QStringLiteral("Rotate"), parent)
{
    AddEdit(IDC_ANGLE, QStringLiteral("Angle [degrees]"));
}

// Narrowing to float rounds: 0.1 returns slightly changed.
void CRotateDlg::Load(const DialogValues& values) { m_fAngle = float(values.number); }

DialogValues CRotateDlg::Values() const { return {double(m_fAngle), {}}; }

void CRotateDlg::DoDataExchange(CDataExchange& dx) { DDX_Text(dx, IDC_ANGLE, m_fAngle); }
