// Minimal stand-ins for the leaf components (recent-file list, toolbar images, menu style,
// client-area title, printing, lock keys, How-to and About boxes) that another branch provides
// under app/. The build uses them only while those files are absent; they go with the merge.
#pragma once

#include <vector>
#include <QDialog>
#include <QIcon>
#include <QProxyStyle>
#include <QRect>
#include <QString>
#include <QStringList>

class CDibImage;
class QPainter;

class CRecentFileList {
public:
    void Add(const QString& path);
    void Remove(int index);
    QStringList Entries() const { return m_entries; }
    bool Load() { return true; }
    bool Save() { return true; }

private:
    QStringList m_entries;
};

struct ToolbarButton {
    int commandId; // 0 = separator
};
std::vector<ToolbarButton> ToolbarLayout();
QIcon CommandIcon(int commandId);

class CMenuStyle : public QProxyStyle {
public:
    enum Look { Default, XP };
    void SetLook(Look look) { m_look = look; }
    Look GetLook() const { return m_look; }

private:
    Look m_look = XP;
};
void ShadeDialogButtons(QDialog* dialog);

void PaintClientBackground(QPainter& p, const QRect& clientRect);

QRect PrintedRect(const CDibImage& image, int printerDpiX, int printerDpiY);
void PrintImage(QPainter& p, const CDibImage& image, int printerDpiX, int printerDpiY);

struct LockKeyState {
    bool caps, num, scroll;
};
LockKeyState QueryLockKeys();

class CHowToDlg : public QDialog {
public:
    explicit CHowToDlg(QWidget* parent = nullptr);
};

class CAboutDlg : public QDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
