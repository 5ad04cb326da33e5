#include "app/document/ImageCommandRunner.h"

#include <array>
#include <memory>
#include <QApplication>

#include "app/commands/CommandIds.h"
#include "app/dialogs/CommandDlg.h"
#include "app/dialogs/OptionsDlg.h"
#include "app/document/DocumentHost.h"
#include "app/document/LumacrestDoc.h"
#include "app/document/UndoMemory.h"
#include "app/framework/CmdTarget.h"
#include "core/DibImage.h"
#include "processing/ImageCommands.h"

CImageCommandRunner::CImageCommandRunner(CLumacrestDoc& doc) : QObject(&doc), m_doc(doc)
{
    for (const ImageCommand& row : ImageCommands())
        doc.OnPictureCommand(int(row.id), [this, &row] { Run(row); },
                             [this, &row](CCmdUI& ui) { ui.Enable(Enabled(row)); });
}

bool CImageCommandRunner::Enabled(const ImageCommand& row) const
{
    if (row.enable == EnableRule::Always)
        return true;
    // An overview shown while the picture is read is no picture to work on.
    return !m_doc.IsBusy() && !m_doc.ShowsOverview() && IsEnabled(row, m_doc.GetImage());
}

void CImageCommandRunner::Run(const ImageCommand& row)
{
    if (!Enabled(row))
        return;
    if (row.MakesImages())
        OnSplit(row);
    else if (row.picksPoint)
        m_doc.m_bPickTransparency = true; // the view's next left click on the picture
    else if (row.threaded)
        StartOperation(row);
    else if (row.enable == EnableRule::Always)
        OnOptions(row);
    else
        RunOnUiThread(row);
}

bool CImageCommandRunner::AskValues(const ImageCommand& row, const CDibImage& image, DialogValues& values)
{
    const DialogValues initial = row.initialValues ? row.initialValues(image) : DialogValues{};
    return RunCommandDialog(row.dialog, initial, values, m_doc.DialogParent());
}

void CImageCommandRunner::SendHint(const ImageCommand& row)
{
    // The size pane follows a command that changed the size or depth (Crop, Pseudo Colors, ...).
    if (row.hint == UpdateHint::Repaint)
        m_doc.ImageChanged(0);
    else if (row.hint == UpdateHint::Refit)
        m_doc.ImageChanged(WM_IMAGE_CHANGED);
}

void CImageCommandRunner::StartOperation(const ImageCommand& row)
{
    DialogValues values;
    if (row.dialog != 0 && (!m_doc.GetImage() || !AskValues(row, *m_doc.GetImage(), values)))
        return;
    const CDibImage* image = m_doc.GetImage();
    CommandParams params;
    if (!image || !ComputeParams(row, values, *image, params))
        return;
    m_doc.StartOperation(uint32_t(row.id), params);
}

void CImageCommandRunner::RunOnUiThread(const ImageCommand& row)
{
    if (!m_doc.GetImage())
        return;
    // Opacity takes its undo step before its dialog, so also when the dialog is cancelled.
    if (row.undo == UndoStep::BeforeDialog)
        m_doc.PushUndo();
    DialogValues values;
    const bool accepted = row.dialog == 0 || AskValues(row, *m_doc.GetImage(), values);
    CDibImage* image = m_doc.GetImage();
    CommandParams params;
    if (accepted && image && ComputeParams(row, values, *image, params)) {
        if (row.undo == UndoStep::BeforeApply)
            m_doc.PushUndo();
        QApplication::setOverrideCursor(Qt::WaitCursor);
        row.apply(*image, params);
        QApplication::restoreOverrideCursor();
    }
    if (accepted || row.undo == UndoStep::BeforeDialog)
        SendHint(row);
}

// "Options...": enabled also while busy; the edit waits for a running operation to end. The
// undo memory is the program's: it holds from now on, for every document, and is kept in the
// profile when changed; this document's states follow at once when it is idle.
void CImageCommandRunner::OnOptions(const ImageCommand& row)
{
    const CDibImage* shown = m_doc.ShownImage();
    if (!shown || !shown->IsValid())
        return;
    COptionsDlg dlg(m_doc.DialogParent());
    dlg.Load(row.initialValues ? row.initialValues(*shown) : DialogValues{});
    const uint32_t undoMemory = undomemory::Megabytes();
    dlg.m_nUndoMemory = undoMemory;
    if (dlg.DoModal() != IDOK)
        return;
    if (dlg.m_nUndoMemory != undoMemory) {
        undomemory::Store(dlg.m_nUndoMemory);
        m_doc.TrimUndo();
    }
    // An operation may have ended while the dialog was open, its result in the picture's place.
    shown = m_doc.ShownImage();
    if (!shown)
        return;
    CommandParams params;
    if (!ComputeParams(row, dlg.Values(), *shown, params))
        return;
    m_doc.Operations().ApplyWhenIdle([apply = row.apply, params](CDibImage& image) { apply(image, params); });
    SendHint(row);
}

// Three new documents, titled with the next running numbers and this document's title.
void CImageCommandRunner::OnSplit(const ImageCommand& row)
{
    CDibImage* source = m_doc.GetImage();
    if (!source)
        return;
    std::array<std::unique_ptr<CDibImage>, 3> channels;
    for (auto& channel : channels)
        channel = std::make_unique<CDibImage>();
    if (!row.split(*source, *channels[0], *channels[1], *channels[2]))
        return;
    const DocumentHost* host = m_doc.Host();
    if (!host)
        return;
    const QByteArray title = m_doc.GetTitle().toUtf8();
    for (size_t i = 0; i < channels.size(); i++) {
        const char* format = row.titleFormats[i];
        host->newImageDocument(std::move(channels[i]), [host, format, title] {
            return QString::asprintf(format, host->takeImageNumber(), title.constData());
        });
    }
}

