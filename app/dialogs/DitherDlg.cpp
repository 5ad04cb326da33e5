/*
 * Maps one stored number to a two-button radio group and back; a number other than 1, such as 7,
 * becomes index 0, Floyd-Steinberg.
 */
#include "app/dialogs/DitherDlg.h"

CDitherDlg::CDitherDlg(QWidget* parent) : CCommandDlg(QStringLiteral("Dither"), parent)
{
    AddRadioGroup(IDC_FLOYD_STEINBERG, QString(),
                  {QStringLiteral("Floyd-Steinberg error diffusion"), QStringLiteral("Ordered dither")});
}

void CDitherDlg::Load(const DialogValues& values) { m_nMethod = values.field[0] == 1 ? 1 : 0; }

DialogValues CDitherDlg::Values() const { return {0, {m_nMethod == 1 ? 1 : 0}}; }

void CDitherDlg::DoDataExchange(CDataExchange& dx) { DDX_Radio(dx, IDC_FLOYD_STEINBERG, m_nMethod); }
