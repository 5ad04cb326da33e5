/*
 * Lists the scanning devices for the user to pick one, filling the list from a search that runs
 * beside the dialog. The constructor builds the widgets and starts the thread, which touches no
 * widget and passes its result to ShowDevices through the dialog's event queue. The members are
 * therefore used on the dialog's own thread only and need no lock. Chosen is meaningful once the
 * dialog has been accepted.
 */
#include "SelectSourceDlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>

CSelectSourceDlg::CSelectSourceDlg(const std::string& preferred, QWidget* parent)
    : QDialog(parent), m_preferred(preferred)
{
    setObjectName(QStringLiteral("selectSourceDialog"));
    setWindowTitle(QStringLiteral("Select Source"));
    auto* label = new QLabel(QStringLiteral("&Sources:"), this);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("sources"));
    m_list->setMinimumSize(360, 140);
    label->setBuddy(m_list);
    m_status = new QLabel(QStringLiteral("Searching for scanners and cameras..."), this);
    m_status->setObjectName(QStringLiteral("status"));

    auto* buttons = new QDialogButtonBox(this);
    m_select = buttons->addButton(QStringLiteral("Select"), QDialogButtonBox::AcceptRole);
    m_select->setObjectName(QStringLiteral("select"));
    m_select->setDefault(true);
    // Stays disabled until ShowDevices has something to select.
    m_select->setEnabled(false);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_list);
    layout->addWidget(m_status);
    layout->addWidget(buttons);

    // Started last, when the widgets that ShowDevices fills exist.
    m_search = std::thread([this] {
        std::vector<SaneDevice> devices = FindSaneDevices();
        // The lambda is mutable because a captured vector would otherwise be const and get copied
        // instead of moved.
        QMetaObject::invokeMethod(this, [this, devices = std::move(devices)]() mutable { ShowDevices(std::move(devices)); },
                                  Qt::QueuedConnection);
    });
}

CSelectSourceDlg::~CSelectSourceDlg()
{
    // The thread uses this object, and destroying a joinable std::thread ends the process. After
    // an early Cancel the destructor therefore blocks until the search returns; a result still
    // queued is then dropped with the dialog.
    if (m_search.joinable())
        m_search.join();
}

void CSelectSourceDlg::ShowDevices(std::vector<SaneDevice> devices)
{
    m_devices = std::move(devices);
    m_bSearched = true;
    m_list->clear();
    // The first row is selected when the preferred device is not among those found.
    int selected = 0;
    for (size_t i = 0; i < m_devices.size(); i++) {
        m_list->addItem(QString::fromStdString(DescribeDevice(m_devices[i])));
        if (m_devices[i].name == m_preferred)
            selected = int(i);
    }
    if (m_devices.empty()) {
        m_status->setText(QStringLiteral("No scanners or cameras were found."));
        // Select stays disabled, leaving Cancel as the way out, yet the search counts as finished.
        return;
    }
    m_list->setCurrentRow(selected);
    m_status->setText(QStringLiteral("%1 found.").arg(m_devices.size() == 1 ? QStringLiteral("One source")
                                                                            : QStringLiteral("%1 sources").arg(m_devices.size())));
    m_select->setEnabled(true);
    m_list->setFocus();
}

const SaneDevice* CSelectSourceDlg::Chosen() const
{
    const int row = m_list->currentRow();
    // The result is checked as well as the row, since a row is already current before the user
    // decides. Rows match m_devices by index, so the list must not be sorted. The pointer is valid
    // as long as the dialog.
    if (result() != QDialog::Accepted || row < 0 || size_t(row) >= m_devices.size())
        return nullptr;
    return &m_devices[size_t(row)];
}
