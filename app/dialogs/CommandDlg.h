// The parameter dialogs of the image commands share this base: the command handler loads the
// values its row computes from the image, shows the dialog, and after OK reads the values back
// for the row's computeParams.
#pragma once

#include <cstdint>
#include <memory>

#include "app/framework/Dialog.h"
#include "processing/ImageCommands.h"

class CCommandDlg : public CDialog {
    Q_OBJECT
public:
    using CDialog::CDialog;

    // The dialog of a resource number (132, 139, 143 ... 150), or null.
    static std::unique_ptr<CCommandDlg> Create(uint32_t dialog, QWidget* parent = nullptr);

    // Sets the members from the values (before DoModal) and reads them back (after OK).
    virtual void Load(const DialogValues& values) = 0;
    virtual DialogValues Values() const = 0;
};

// Runs the dialog of a resource number preloaded with initial; the values on OK, false on Cancel
// or for an unknown number.
bool RunCommandDialog(uint32_t dialog, const DialogValues& initial, DialogValues& values, QWidget* parent);
