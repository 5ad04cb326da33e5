// Modal dialogs with data exchange: controls are made by id with a label, members are moved
// into and out of them by DoDataExchange, and range checks refuse a value with the standard
// prompt ("Please enter an integer between %1 and %2."), keeping the dialog open. A parameter
// dialog is a constructor that adds its controls and a DoDataExchange of a few lines.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>
#include <QDialog>

#include "MessageBox.h"

class QCheckBox;
class QDialogButtonBox;
class QFormLayout;
class QLayout;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class CDialog;

// One pass of data exchange: into the controls (save false) or out of them with validation.
class CDataExchange {
public:
    CDataExchange(CDialog* dialog, bool saveAndValidate) : m_pDlg(dialog), m_bSaveAndValidate(saveAndValidate) {}

    // The control of an id, remembered for the range check that follows.
    QWidget* PrepareCtrl(int id);
    // Refuses the last prepared control's value: shows the prompt, focuses the control; every
    // later exchange of this pass does nothing.
    void Fail(const QString& prompt);
    bool Failed() const { return m_bFailed; }

    CDialog* m_pDlg;
    bool m_bSaveAndValidate;

private:
    QWidget* m_pLastControl = nullptr;
    bool m_bFailed = false;
};

// Edit fields: decimal text; a text that is not a number of the type is refused.
void DDX_Text(CDataExchange& dx, int id, int32_t& value);
void DDX_Text(CDataExchange& dx, int id, uint32_t& value);
// A byte: an integer 0..255, otherwise "Please enter an integer between 0 and 255.".
void DDX_Text(CDataExchange& dx, int id, uint8_t& value);
// A 32-bit float, shown with up to 6 significant digits.
void DDX_Text(CDataExchange& dx, int id, float& value);
void DDX_Text(CDataExchange& dx, int id, QString& value);
void DDX_Check(CDataExchange& dx, int id, bool& value);
// The index of the checked button in a radio group made by AddRadioGroup (-1 none).
void DDX_Radio(CDataExchange& dx, int firstId, int& index);

// Range checks of the value just exchanged (only when saving).
void DDV_MinMaxInt(CDataExchange& dx, int32_t value, int32_t minimum, int32_t maximum);
void DDV_MinMaxUInt(CDataExchange& dx, uint32_t value, uint32_t minimum, uint32_t maximum);
void DDV_MinMaxByte(CDataExchange& dx, uint8_t value, uint8_t minimum, uint8_t maximum);

class CDialog : public QDialog {
    Q_OBJECT
public:
    explicit CDialog(const QString& caption, QWidget* parent = nullptr);

    // Fills the controls from the members, runs the dialog; IDOK or IDCANCEL.
    int DoModal();
    // Moves data into the controls (save false) or out of them with validation; false when a
    // value was refused.
    bool UpdateData(bool saveAndValidate = true);
    QWidget* GetDlgItem(int id) const;

    void accept() override;

protected:
    virtual void DoDataExchange(CDataExchange& dx);

    QLineEdit* AddEdit(int id, const QString& label);
    QCheckBox* AddCheck(int id, const QString& label);
    // Radio buttons with consecutive ids from firstId, in a titled group box.
    void AddRadioGroup(int firstId, const QString& title, const std::vector<QString>& labels);
    // A push button at the right of an edit made by AddEdit.
    QPushButton* AddButtonBeside(int editId, int id, const QString& text);
    // A layout below the fields, above the OK and Cancel buttons.
    void AddBelow(QLayout* layout);

private:
    // The keyboard starts in the first field (a radio group: its checked button), with an edit's
    // text selected so typing replaces it; OK and Cancel come last in the tab order.
    void FocusFirstField();

    QVBoxLayout* m_pOuter;
    QFormLayout* m_pForm;
    QDialogButtonBox* m_pButtons;
    std::map<int, QWidget*> m_controls;
    std::map<int, std::vector<int>> m_radioGroups;

    friend void DDX_Radio(CDataExchange&, int, int&);
};
