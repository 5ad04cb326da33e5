// The source manager's "Select Source" dialog: the SANE devices of the machine, searched on a
// worker thread so the dialog is up at once even when network scanners take seconds to answer.
#pragma once

#include <QDialog>

#include <thread>
#include <vector>

#include "SaneDevices.h"

class QLabel;
class QListWidget;
class QPushButton;

class CSelectSourceDlg : public QDialog {
    Q_OBJECT
public:
    // `preferred` names the device to select first when it is found (may be empty).
    CSelectSourceDlg(const std::string& preferred, QWidget* parent);
    // Waits for a search still running.
    ~CSelectSourceDlg() override;

    // Whether the search has ended, the devices it found, and the one chosen (after OK).
    bool Searched() const { return m_bSearched; }
    const std::vector<SaneDevice>& Devices() const { return m_devices; }
    const SaneDevice* Chosen() const;

private:
    void ShowDevices(std::vector<SaneDevice> devices);

    std::string m_preferred;
    std::vector<SaneDevice> m_devices;
    bool m_bSearched = false;
    QListWidget* m_list;
    QLabel* m_status;
    QPushButton* m_select;
    std::thread m_search;
};
