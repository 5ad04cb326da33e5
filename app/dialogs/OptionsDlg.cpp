/*
 * Moves JPEG quality and two resolutions between stored values and edit fields; the undo memory
 * goes only between its field and the public member.
 */
#include "app/dialogs/OptionsDlg.h"

#include <algorithm>

COptionsDlg::COptionsDlg(QWidget* parent) : CCommandDlg(QStringLiteral("Options"), parent)
{
    AddEdit(IDC_QUALITY, QStringLiteral("JPEG quality [0 ... 100]"));
    AddEdit(IDC_XDPI, QStringLiteral("X resolution [DPI]"));
    AddEdit(IDC_YDPI, QStringLiteral("Y resolution [DPI]"));
    AddEdit(IDC_UNDO_MEMORY, QStringLiteral("Undo memory [MB]"));
}

// Values: JPEG quality, x and y resolution.
void COptionsDlg::Load(const DialogValues& values)
{
    // Clamped so the cast cannot wrap; the limit of 100 is applied in DoDataExchange.
    m_nQuality = uint8_t(std::clamp(values.field[0], 0, 255));
    m_nXDpi = values.field[1];
    // A negative number becomes 0; cast directly, -1 would turn into 4294967295.
    m_nYDpi = uint32_t(std::max(values.field[2], 0));
}

DialogValues COptionsDlg::Values() const { return {0, {m_nQuality, m_nXDpi, int32_t(m_nYDpi)}}; }

void COptionsDlg::DoDataExchange(CDataExchange& dx)
{
    // Each range check directly follows the exchange of its own field.
    DDX_Text(dx, IDC_QUALITY, m_nQuality);
    DDV_MinMaxByte(dx, m_nQuality, 0, 100);
    DDX_Text(dx, IDC_XDPI, m_nXDpi);
    DDV_MinMaxInt(dx, m_nXDpi, 0, 10000);
    DDX_Text(dx, IDC_YDPI, m_nYDpi);
    DDV_MinMaxUInt(dx, m_nYDpi, 0, 10000);
    DDX_Text(dx, IDC_UNDO_MEMORY, m_nUndoMemory);
    DDV_MinMaxUInt(dx, m_nUndoMemory, 0, kMaxUndoMegabytes);
}
