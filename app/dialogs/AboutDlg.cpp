#include "app/dialogs/AboutDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QtGlobal>

#include "app/style/MenuStyle.h"
#include "app/style/ToolbarImages.h"

#ifndef LUMACREST_VERSION
#define LUMACREST_VERSION "1.1.0"
#endif

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Lumacrest"));
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    icon->setPixmap(ApplicationIcon().pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    auto* version = new QLabel(VersionText(), this);
    version->setObjectName(QStringLiteral("aboutVersion"));
    QFont bold = version->font();
    bold.setBold(true);
    version->setFont(bold);
    auto* about = new QLabel(QStringLiteral(
        "Dramlock Image Viewer 1.1\n\n"
        "Shows the gray pictures of the Dramlock packet-radio node's camera, and opens, edits "
        "and converts BMP, GIF, JPEG, PNG, ICO, TIFF, TGA, PCX, WebP, AVIF and HEIF images.\n\n"
        "Built with Qt %1.").arg(QString::fromLatin1(qVersion())), this);
    about->setObjectName(QStringLiteral("aboutText"));
    about->setWordWrap(true);
    about->setFixedWidth(300);

    auto* texts = new QVBoxLayout;
    texts->addWidget(version);
    texts->addWidget(about);
    texts->addStretch();
    auto* body = new QHBoxLayout;
    body->addWidget(icon);
    body->addSpacing(12);
    body->addLayout(texts, 1);

    QDialogButtonBox* buttons = CreateShadedButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString CAboutDlg::VersionText()
{
    return QStringLiteral("Lumacrest Version %1").arg(QStringLiteral(LUMACREST_VERSION));
}
