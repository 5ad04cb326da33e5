// Offers every event of the program's event loop to the enabled TWAIN source, as the main frame
// must while a source is enabled: installed on the application object, it fills a
// TwainEventRecord from each event and lets CTwainManager::ProcessMessage decide; an event the
// source claims goes no further.
#pragma once

#include <QObject>

class CTwainManager;

class CTwainEventFilter : public QObject {
    Q_OBJECT
public:
    // Installs itself on the application object; removed again when destroyed.
    explicit CTwainEventFilter(CTwainManager& manager, QObject* parent = nullptr);
    ~CTwainEventFilter() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CTwainManager& m_manager;
    // Set while an event is with the source, so events sent meanwhile (a transfer makes new
    // windows) take their ordinary way.
    bool m_bOffering = false;
};
