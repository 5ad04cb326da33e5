#include "app/dialogs/CommandDlg.h"

#include "app/dialogs/ColorizeDlg.h"
#include "app/dialogs/DecreaseBppDlg.h"
#include "app/dialogs/DitherDlg.h"
#include "app/dialogs/IncreaseBppDlg.h"
#include "app/dialogs/OpacityDlg.h"
#include "app/dialogs/OptionsDlg.h"
#include "app/dialogs/ResampleDlg.h"
#include "app/dialogs/RotateDlg.h"
#include "app/dialogs/ThresholdDlg.h"

std::unique_ptr<CCommandDlg> CCommandDlg::Create(uint32_t dialog, QWidget* parent)
{
    switch (dialog) {
    case CRotateDlg::IDD: return std::make_unique<CRotateDlg>(parent);
    case CResampleDlg::IDD: return std::make_unique<CResampleDlg>(parent);
    case CDecreaseBppDlg::IDD: return std::make_unique<CDecreaseBppDlg>(parent);
    case CIncreaseBppDlg::IDD: return std::make_unique<CIncreaseBppDlg>(parent);
    case COptionsDlg::IDD: return std::make_unique<COptionsDlg>(parent);
    case CDitherDlg::IDD: return std::make_unique<CDitherDlg>(parent);
    case CThresholdDlg::IDD: return std::make_unique<CThresholdDlg>(parent);
    case CColorizeDlg::IDD: return std::make_unique<CColorizeDlg>(parent);
    case COpacityDlg::IDD: return std::make_unique<COpacityDlg>(parent);
    default: return nullptr;
    }
}

bool RunCommandDialog(uint32_t dialog, const DialogValues& initial, DialogValues& values, QWidget* parent)
{
    std::unique_ptr<CCommandDlg> dlg = CCommandDlg::Create(dialog, parent);
    if (!dlg)
        return false;
    dlg->Load(initial);
    if (dlg->DoModal() != IDOK)
        return false;
    values = dlg->Values();
    return true;
}
