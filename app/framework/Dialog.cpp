/*
 * Moves dialog values between members and controls, and decides whether OK may close the dialog.
 * DoModal loads the controls with UpdateData(false), places the focus and runs the event loop; OK
 * arrives in accept, which saves with UpdateData(true) and closes only when nothing was refused.
 * Both directions go through the same DoDataExchange, where every DDX function looks up its
 * control by id and the CDataExchange remembers it, so that a DDV check called right after can
 * point at the offending field. The first refusal ends the pass for the exchanges that follow.
 */
#include "Dialog.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/style/MenuStyle.h"

namespace {

QLineEdit* EditOf(CDataExchange& dx, int id) { return qobject_cast<QLineEdit*>(dx.PrepareCtrl(id)); }

// Whole-text decimal integer with blanks around it allowed; false for anything else.
bool ParseInteger(const QString& text, int64_t& value)
{
    const QByteArray bytes = text.trimmed().toLatin1();
    if (bytes.isEmpty())
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(bytes.constData(), &end, 10);
    // An unmoved end means no digits were read, as for "-"; a character left over refuses "12a"
    // and "1.5".
    if (errno == ERANGE || end == bytes.constData() || *end != '\0')
        return false;
    value = v;
    return true;
}

QString RangePrompt(int64_t minimum, int64_t maximum)
{
    return QStringLiteral("Please enter an integer between %1 and %2.").arg(minimum).arg(maximum);
}

// The frame of a numeric edit: loading shows show(value); saving stores what parse reads from
// the text into value, or refuses the text with prompt and leaves value as it was.
template <typename T, typename Show, typename Parse>
void ExchangeNumber(CDataExchange& dx, int id, T& value, Show show, Parse parse, const QString& prompt)
{
    QLineEdit* edit = EditOf(dx, id);
    // A control that is absent or not an edit is skipped without a prompt, and value stays as it
    // was.
    if (dx.Failed() || !edit)
        return;
    if (!dx.m_bSaveAndValidate) {
        edit->setText(show(value));
        return;
    }
    if (!parse(edit->text(), value))
        dx.Fail(prompt);
}

// An integer edit of type T: a whole decimal number from lowest up to T's largest value. A
// negative number that lowest lets an unsigned type take becomes its largest value, which is
// out of every range of it: the range check that follows names the range.
template <typename T> void ExchangeInteger(CDataExchange& dx, int id, T& value, int64_t lowest, const QString& prompt)
{
    const auto show = [](T v) { return QString::number(v); };
    const auto parse = [lowest](const QString& text, T& out) {
        int64_t v = 0;
        if (!ParseInteger(text, v) || v < lowest || v > int64_t(std::numeric_limits<T>::max()))
            return false;
        // For example, "-5" in a uint32_t edit is stored as 4294967295, so a check against 1..100
        // then refuses it.
        out = std::is_unsigned_v<T> && v < 0 ? std::numeric_limits<T>::max() : T(v);
        return true;
    };
    ExchangeNumber(dx, id, value, show, parse, prompt);
}

// Range checks of the three integer types.
template <typename T> void CheckRange(CDataExchange& dx, T value, T minimum, T maximum)
{
    // Both limits are allowed values. The number is already in its member when this refuses it;
    // only the closing of the dialog is prevented.
    if (dx.m_bSaveAndValidate && !dx.Failed() && (value < minimum || value > maximum))
        dx.Fail(RangePrompt(minimum, maximum));
}

} // namespace

QWidget* CDataExchange::PrepareCtrl(int id)
{
    // An unknown id leaves null here, so a later Fail shows its prompt without moving the focus.
    m_pLastControl = m_pDlg->GetDlgItem(id);
    return m_pLastControl;
}

void CDataExchange::Fail(const QString& prompt)
{
    // One pass shows at most one prompt, and the focus stays with the first refused field.
    if (m_bFailed)
        return;
    m_bFailed = true;
    AfxMessageBox(prompt);
    if (m_pLastControl) {
        m_pLastControl->setFocus();
        if (auto* edit = qobject_cast<QLineEdit*>(m_pLastControl))
            edit->selectAll();
    }
}

void DDX_Text(CDataExchange& dx, int id, int32_t& value)
{
    ExchangeInteger(dx, id, value, std::numeric_limits<int32_t>::min(), QStringLiteral("Please enter an integer."));
}

void DDX_Text(CDataExchange& dx, int id, uint32_t& value)
{
    // The lowest limit lets negative numbers through the parser, so it takes a DDV_MinMaxUInt with
    // a maximum below 4294967295 to refuse them.
    ExchangeInteger(dx, id, value, std::numeric_limits<int64_t>::min(),
                    QStringLiteral("Please enter a positive integer."));
}

void DDX_Text(CDataExchange& dx, int id, uint8_t& value) { ExchangeInteger(dx, id, value, 0, RangePrompt(0, 255)); }

void DDX_Text(CDataExchange& dx, int id, float& value)
{
    // Six digits show 0.1f as 0.1 instead of its longer binary value. Larger numbers are rounded:
    // 1234567 appears as 1.23457e+06 and is read back as 1234570.
    const auto show = [](float v) { return QString::asprintf("%.*g", 6, double(v)); };
    const auto parse = [](const QString& text, float& out) {
        const QByteArray bytes = text.trimmed().toLatin1();
        char* end = nullptr;
        const double v = bytes.isEmpty() ? 0.0 : std::strtod(bytes.constData(), &end);
        // The empty test comes first because end is still null then. strtod accepts "inf" and
        // "nan" and returns infinity on overflow, hence the finite test; the size test refuses
        // 1e39 before the narrowing to float, which would be undefined for it.
        if (bytes.isEmpty() || *end != '\0' || !std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max())
            return false;
        out = float(v);
        return true;
    };
    ExchangeNumber(dx, id, value, show, parse, QStringLiteral("Please enter a number."));
}

void DDX_Text(CDataExchange& dx, int id, QString& value)
{
    QLineEdit* edit = EditOf(dx, id);
    if (dx.Failed() || !edit)
        return;
    if (dx.m_bSaveAndValidate)
        value = edit->text();
    else
        edit->setText(value);
}

void DDX_Check(CDataExchange& dx, int id, bool& value)
{
    auto* box = qobject_cast<QCheckBox*>(dx.PrepareCtrl(id));
    if (dx.Failed() || !box)
        return;
    if (dx.m_bSaveAndValidate)
        value = box->isChecked();
    else
        box->setChecked(value);
}

void DDX_Radio(CDataExchange& dx, int firstId, int& index)
{
    // Makes the first button the control that a later refusal focuses.
    dx.PrepareCtrl(firstId);
    if (dx.Failed())
        return;
    auto it = dx.m_pDlg->m_radioGroups.find(firstId);
    if (it == dx.m_pDlg->m_radioGroups.end())
        return;
    const std::vector<int>& ids = it->second;
    // Stays -1 when the loop finds no checked button.
    if (dx.m_bSaveAndValidate)
        index = -1;
    for (size_t i = 0; i < ids.size(); i++) {
        auto* button = qobject_cast<QRadioButton*>(dx.m_pDlg->GetDlgItem(ids[i]));
        if (!button)
            continue;
        if (dx.m_bSaveAndValidate) {
            if (button->isChecked())
                index = int(i);
        } else {
            button->setChecked(int(i) == index);
        }
    }
}

void DDV_MinMaxInt(CDataExchange& dx, int32_t value, int32_t minimum, int32_t maximum)
{
    CheckRange(dx, value, minimum, maximum);
}

void DDV_MinMaxUInt(CDataExchange& dx, uint32_t value, uint32_t minimum, uint32_t maximum)
{
    CheckRange(dx, value, minimum, maximum);
}

void DDV_MinMaxByte(CDataExchange& dx, uint8_t value, uint8_t minimum, uint8_t maximum)
{
    CheckRange(dx, value, minimum, maximum);
}

CDialog::CDialog(const QString& caption, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(caption);
    m_pOuter = new QVBoxLayout(this);
    m_pForm = new QFormLayout;
    m_pOuter->addLayout(m_pForm);
    m_pButtons = CreateShadedButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    for (QAbstractButton* button : m_pButtons->buttons()) {
        const bool ok = m_pButtons->buttonRole(button) == QDialogButtonBox::AcceptRole;
        button->setObjectName(ok ? QStringLiteral("IDOK") : QStringLiteral("IDCANCEL"));
    }
    m_pOuter->addWidget(m_pButtons);
    // accept is virtual, so OK reaches the validating override below, while Cancel goes to reject
    // and exchanges nothing.
    connect(m_pButtons, &QDialogButtonBox::accepted, this, &CDialog::accept);
    connect(m_pButtons, &QDialogButtonBox::rejected, this, &CDialog::reject);
}

namespace {

// The control of a form row that takes the keyboard: the widget itself, or in a group box the
// checked radio button (else its first control).
QWidget* FocusTarget(QWidget* widget)
{
    if (widget == nullptr || !widget->isEnabled())
        return nullptr;
    if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        QWidget* first = nullptr;
        for (QAbstractButton* button : group->findChildren<QAbstractButton*>()) {
            if (button->isChecked())
                return button;
            if (first == nullptr && button->isEnabled())
                first = button;
        }
        // Null for a group without an enabled button, which lets the search go on to the next row.
        return first;
    }
    return (widget->focusPolicy() & Qt::TabFocus) ? widget : nullptr;
}

// The same for a form cell, which may hold a layout (an edit with a button beside it).
QWidget* FocusTargetIn(QLayoutItem* item)
{
    if (item == nullptr)
        return nullptr;
    if (QLayout* layout = item->layout()) {
        // Cells are searched in layout order, so in a row made by AddButtonBeside the edit is
        // found before its button.
        for (int i = 0; i < layout->count(); i++)
            if (QWidget* target = FocusTargetIn(layout->itemAt(i)))
                return target;
        return nullptr;
    }
    return FocusTarget(item->widget());
}

} // namespace

void CDialog::FocusFirstField()
{
    QWidget* first = nullptr;
    for (int row = 0; row < m_pForm->rowCount() && first == nullptr; row++) {
        // AddEdit fills the field column, while AddCheck and AddRadioGroup add rows that span both
        // columns, so each row is asked for both roles.
        for (auto role : {QFormLayout::FieldRole, QFormLayout::SpanningRole}) {
            if (QWidget* target = FocusTargetIn(m_pForm->itemAt(row, role))) {
                first = target;
                break;
            }
        }
    }
    // The buttons were made first; move them behind the last control of the chain.
    QWidget* last = nullptr;
    // The focus chain is a ring, so the walk ends when it comes back to the dialog. What remains
    // in last is the final tab stop outside the button box.
    for (QWidget* w = nextInFocusChain(); w != this; w = w->nextInFocusChain())
        if ((w->focusPolicy() & Qt::TabFocus) && !m_pButtons->isAncestorOf(w))
            last = w;
    if (last != nullptr)
        for (QAbstractButton* button : m_pButtons->buttons()) {
            QWidget::setTabOrder(last, button);
            // Each button goes behind the one before it, so edits A and B are followed by the
            // buttons in their own order.
            last = button;
        }
    if (first == nullptr)
        return;
    first->setFocus(Qt::TabFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(first))
        edit->selectAll();
}

int CDialog::DoModal()
{
    // Loading comes before focusing, because setting an edit's text afterwards would drop the
    // selection made there.
    UpdateData(false);
    FocusFirstField();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

bool CDialog::UpdateData(bool saveAndValidate)
{
    // Each pass gets a fresh exchange object, so an earlier refusal does not block the next
    // attempt.
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(dx);
    return !dx.Failed();
}

QWidget* CDialog::GetDlgItem(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void CDialog::accept()
{
    // Fields exchanged before a refused one have already been written to their members, even if
    // the user then cancels. Callers should therefore use the members only after IDOK.
    if (UpdateData(true))
        QDialog::accept();
}

void CDialog::DoDataExchange(CDataExchange&) {}

QLineEdit* CDialog::AddEdit(int id, const QString& label)
{
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::number(id));
    auto* text = new QLabel(label, this);
    // With a buddy set, a mnemonic in the label moves the focus to the edit.
    text->setBuddy(edit);
    m_pForm->addRow(text, edit);
    m_controls[id] = edit;
    return edit;
}

QCheckBox* CDialog::AddCheck(int id, const QString& label)
{
    auto* box = new QCheckBox(label, this);
    box->setObjectName(QString::number(id));
    m_pForm->addRow(box);
    m_controls[id] = box;
    return box;
}

void CDialog::AddRadioGroup(int firstId, const QString& title, const std::vector<QString>& labels)
{
    auto* group = new QGroupBox(title, this);
    auto* layout = new QVBoxLayout(group);
    std::vector<int> ids;
    for (size_t i = 0; i < labels.size(); i++) {
        // The ids must be free for the whole run: three labels from 1010 take 1010, 1011 and 1012,
        // and an id already in m_controls would be replaced. DDX_Radio index 2 is then button
        // 1012.
        const int id = firstId + int(i);
        auto* button = new QRadioButton(labels[i], group);
        button->setObjectName(QString::number(id));
        layout->addWidget(button);
        m_controls[id] = button;
        ids.push_back(id);
    }
    m_radioGroups[firstId] = ids;
    m_pForm->addRow(group);
}

QPushButton* CDialog::AddButtonBeside(int editId, int id, const QString& text)
{
    QWidget* edit = GetDlgItem(editId);
    int row = -1;
    QFormLayout::ItemRole role = QFormLayout::FieldRole;
    if (edit)
        m_pForm->getWidgetPosition(edit, &row, &role);
    // The edit must sit directly in the form. An unknown id gives null, and so does a second call
    // for the same edit, which by then lies in a nested layout.
    if (row < 0)
        return nullptr;
    auto* button = new QPushButton(text, this);
    button->setObjectName(QString::number(id));
    // Push buttons in a QDialog are auto-default, so without this Enter could press this button
    // instead of OK.
    button->setAutoDefault(false);
    // takeRow removes the row but keeps its widgets alive, unlike removeRow. The two layout items
    // now belong to this function; deleting them leaves the label and edit intact, but the label
    // must be fetched first.
    const QFormLayout::TakeRowResult taken = m_pForm->takeRow(row);
    auto* line = new QHBoxLayout;
    line->addWidget(edit);
    line->addWidget(button);
    QWidget* label = taken.labelItem ? taken.labelItem->widget() : nullptr;
    delete taken.labelItem;
    delete taken.fieldItem;
    m_pForm->insertRow(row, label, line);
    m_controls[id] = button;
    return button;
}

// Inserting at the button box's current index keeps several added layouts in the order of their
// calls.
void CDialog::AddBelow(QLayout* layout) { m_pOuter->insertLayout(m_pOuter->indexOf(m_pButtons), layout); }
