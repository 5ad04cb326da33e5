// The "How to use Lumacrest" box: a read-only text about the Dramlock pictures and an OK button.
#pragma once

#include <QDialog>

class QPlainTextEdit;

class CHowToDlg : public QDialog {
    Q_OBJECT
public:
    // The most the text field holds.
    static constexpr int kTextLimit = 1024;

    explicit CHowToDlg(QWidget* parent = nullptr);

    static QString HowToText();
    QPlainTextEdit* TextField() const { return m_pText; }

private:
    QPlainTextEdit* m_pText;
};
