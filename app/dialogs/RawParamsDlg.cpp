/*
 * Finds the size and header length of a headerless picture with the help of a live preview.
 * SetFile builds the extra panels and starts a worker thread, which loads the file and hands it
 * back through OnLoaded; that asks for the first preview and suggestions. Later changes to the
 * fields restart a timer, whose timeout sends the parsed values to the worker, and OnPreview shows
 * the answer if its generation is still current. A mutex guards the waiting requests, the loaded
 * file is shared as const, and the widgets are touched only on the dialog's thread.
 */
#include "app/dialogs/RawParamsDlg.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <QCheckBox>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The box the preview is scaled into.
constexpr int kPreviewWidth = 384;
constexpr int kPreviewHeight = 240;

// An 8-bit gray picture as a QImage, top row first.
QImage ToQImage(const CDibImage& image)
{
    const int32_t width = image.GetWidth();
    const int32_t height = image.GetHeight();
    if (width <= 0 || height <= 0)
        return {};
    QImage out(width, height, QImage::Format_Grayscale8);
    // QImage is null when its memory cannot be allocated.
    if (out.isNull())
        return {};
    // The source holds its bottom row first: with 256 rows, y = 0 copies row 255. Rows are copied
    // one by one, width bytes each, because QImage pads its scan lines to 4 bytes.
    for (int32_t y = 0; y < height; y++)
        std::memcpy(out.scanLine(y), image.RowAddress(height - 1 - y), size_t(width));
    return out;
}

QString PreviewNoteOf(const CDlrSuggestions& file, const DlrParams& params)
{
    if (params.width == 0 || params.height == 0)
        return QStringLiteral("%1 × %2: an empty picture.").arg(params.width).arg(params.height);
    QString note = QStringLiteral("%1 × %2").arg(params.width).arg(params.height);
    const int32_t missing = file.MissingRows(params);
    if (missing > 0)
        note += QStringLiteral(": the file ends early, %1 of %2 rows missing.").arg(missing).arg(params.height);
    else
        note += QStringLiteral(": the file fills every row.");
    // Rows are padded to a multiple of 4 bytes: a width of 510 takes 512, so 256 rows need 131072
    // bytes after the pixel offset. The sum is made in 64 bits so that it cannot overflow.
    const uint64_t needed = uint64_t(file.PixelOffset(params)) + uint64_t((params.width + 3) & ~3) * uint64_t(params.height);
    // Both tests are needed: a file no longer than the sample is held whole, even if the chosen
    // size asks for more than it has.
    if (needed > CDlrSuggestions::kSampleBytes && file.FileLength() > CDlrSuggestions::kSampleBytes)
        note += QStringLiteral(" The preview shows the first megabyte.");
    return note;
}

QString SuggestionText(const DlrSuggestion& s)
{
    const QString size = QStringLiteral("%1 × %2").arg(s.width).arg(s.height);
    switch (s.kind) {
    case DlrSuggestion::LastUsed:
        return s.missingRows > 0 ? QStringLiteral("%1   last used (%2 rows missing)").arg(size).arg(s.missingRows)
                                 : QStringLiteral("%1   last used").arg(size);
    case DlrSuggestion::Default: return QStringLiteral("%1   default, fits exactly").arg(size);
    case DlrSuggestion::Camera: return QStringLiteral("%1   camera size, fits exactly").arg(size);
    case DlrSuggestion::ShortFile:
        return QStringLiteral("%1   file cut short, %2 rows missing").arg(size).arg(s.missingRows);
    case DlrSuggestion::EvenRows:
        // A negative rowDifference marks an exact fit; otherwise it is printed with one decimal,
        // so 3.24 reads "3.2".
        return s.rowDifference < 0 ? QStringLiteral("%1   fits exactly").arg(size)
                                   : QStringLiteral("%1   rows differ by %2").arg(size).arg(s.rowDifference, 0, 'f', 1);
    }
    return size;
}

// Whole-text decimal number within [minimum, maximum].
bool ParseField(const QLineEdit* edit, int64_t minimum, int64_t maximum, int64_t& value)
{
    // A null edit leaves ok false. toLongLong also refuses empty text, trailing letters as in
    // "12a" and numbers beyond 64 bits. The value is overwritten even on failure, so callers must
    // test the result first.
    bool ok = false;
    value = edit ? edit->text().trimmed().toLongLong(&ok) : 0;
    return ok && value >= minimum && value <= maximum;
}

// Starts at UserRole to keep clear of the roles Qt itself uses for text, icon and so on.
enum ItemRole { WidthRole = Qt::UserRole, HeightRole, KindRole };

} // namespace

// One thread per dialog: reads the file once (length, first megabyte, last line end), then
// decodes the latest preview asked for and computes suggestions. Results reach the dialog as
// queued calls; the dialog joins the thread before it goes, so none arrives afterwards.
class CDlrPreviewWorker {
public:
    // The thread starts in the body, when all members are constructed, because Run uses them at
    // once.
    CDlrPreviewWorker(const QString& path, CRawParamsDlg* dialog) : m_path(QFile::encodeName(path)), m_dialog(dialog)
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~CDlrPreviewWorker()
    {
        {
            // Set under the mutex so that Run cannot miss it between testing its condition and
            // going to sleep.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        // Atomic and apart from m_quit: Load gets its address, and Run reads it without the mutex.
        m_stop = true;
        m_wake.notify_all();
        // Blocks until the job in hand ends, since m_quit is tested only between jobs.
        m_thread.join();
    }

    void RequestPreview(uint64_t generation, const DlrParams& params)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // There is one slot, so a new request replaces one the worker has not yet taken, and sizes
        // passed over while typing are never decoded.
        m_preview = std::make_pair(generation, params);
        m_wake.notify_all();
    }
    void RequestSuggestions(const DlrParams& header, const std::optional<DlrParams>& lastUsed)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_suggest = std::make_pair(header, lastUsed);
        m_wake.notify_all();
    }

private:
    template <typename Call> void Post(Call call)
    {
        // Called on the worker thread; Qt runs the call later on the dialog's own thread, where
        // widgets may be used.
        QMetaObject::invokeMethod(m_dialog, std::move(call), Qt::QueuedConnection);
    }

    void Run()
    {
        auto file = std::make_shared<CDlrSuggestions>();
        // After a failed load the thread ends. Nothing is asked of it later, because the dialog's
        // m_file stays null and its request methods return early.
        if (!file->Load(m_path.constData(), &m_stop)) {
            Post([dialog = m_dialog] { dialog->OnLoadFailed(); });
            return;
        }
        if (m_stop)
            return;
        // From here on both threads hold the same object and read it without the mutex, which
        // works only as long as it is never changed.
        std::shared_ptr<const CDlrSuggestions> loaded = file;
        Post([dialog = m_dialog, loaded] { dialog->OnLoaded(loaded); });
        for (;;) {
            std::optional<std::pair<uint64_t, DlrParams>> preview;
            std::optional<std::pair<DlrParams, std::optional<DlrParams>>> suggest;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                // The condition covers wake-ups without cause and requests that came in before the
                // wait began.
                m_wake.wait(lock, [this] { return m_quit || m_preview || m_suggest; });
                if (m_quit)
                    return;
                // Swapping with an empty optional takes the request and clears the slot in one
                // step. The lock ends with this block, so the dialog can post new requests while a
                // decode runs.
                preview.swap(m_preview);
                suggest.swap(m_suggest);
            }
            if (preview)
                DecodePreview(*loaded, preview->first, preview->second);
            if (suggest) {
                std::vector<DlrSuggestion> list = loaded->Suggest(suggest->first, suggest->second);
                // The lambda is mutable so that the list can be moved out of it instead of copied.
                Post([dialog = m_dialog, list = std::move(list)]() mutable { dialog->OnSuggestions(std::move(list)); });
            }
        }
    }

    void DecodePreview(const CDlrSuggestions& file, uint64_t generation, const DlrParams& params)
    {
        CDibImage image;
        QImage picture;
        QString note;
        // On failure the picture stays null and the note carries the reader's error text;
        // OnPreview then shows "No picture" above it.
        if (file.DecodePreview(params, image)) {
            picture = ToQImage(image);
            note = PreviewNoteOf(file, params);
        } else {
            note = QString::fromLocal8Bit(image.GetLastError());
        }
        Post([dialog = m_dialog, generation, picture, note] { dialog->OnPreview(generation, picture, note); });
    }

    QByteArray m_path;
    // Not owned: the dialog owns this worker and destroys it first.
    CRawParamsDlg* m_dialog;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_quit = false;
    std::atomic<bool> m_stop{false};
    // Both request slots are guarded by m_mutex and empty when nothing waits.
    std::optional<std::pair<uint64_t, DlrParams>> m_preview;
    std::optional<std::pair<DlrParams, std::optional<DlrParams>>> m_suggest;
    std::thread m_thread;
};

CRawParamsDlg::CRawParamsDlg(QWidget* parent) : CDialog(QStringLiteral("DL Image Parameter"), parent)
{
    AddEdit(IDC_XSIZE, QStringLiteral("&X Size"));
    AddEdit(IDC_YSIZE, QStringLiteral("&Y Size"));
    AddCheck(IDC_SKIP_HEADER, QStringLiteral("&Remove Heading Garbage"));
    AddEdit(IDC_MAX_HEADER, QStringLiteral("Max Header Len:"));
    // Single shot, so a burst of changes ends in one request, 30 ms after the last of them.
    m_previewTimer.setSingleShot(true);
    m_previewTimer.setInterval(kPreviewDelayMs);
    connect(&m_previewTimer, &QTimer::timeout, this, &CRawParamsDlg::RequestPreview);
}

bool CRawParamsDlg::Ask(const QString& path, const std::optional<DlrParams>& lastUsed, DlrParams& params,
                        QWidget* parent)
{
    CRawParamsDlg dlg(parent);
    dlg.SetFile(path);
    dlg.SetLastUsed(lastUsed);
    // The caller's params are written only on OK and keep their old contents after a cancel.
    if (dlg.DoModal() != IDOK)
        return false;
    params = dlg.Params();
    return true;
}

// The worker goes first: no result is posted to a dialog being destroyed.
CRawParamsDlg::~CRawParamsDlg() { m_worker.reset(); }

void CRawParamsDlg::DoDataExchange(CDataExchange& dx)
{
    // FieldParams repeats these ranges; change both together, or the preview and the OK button
    // would disagree on which values are valid.
    DDX_Text(dx, IDC_XSIZE, m_nXSize);
    DDV_MinMaxInt(dx, m_nXSize, 0, 1024);
    DDX_Text(dx, IDC_YSIZE, m_nYSize);
    DDV_MinMaxInt(dx, m_nYSize, 0, 1024);
    DDX_Check(dx, IDC_SKIP_HEADER, m_bSkipHeader);
    DDX_Text(dx, IDC_MAX_HEADER, m_nMaxHeader);
    DDV_MinMaxUInt(dx, m_nMaxHeader, 0, 1048576);
}

void CRawParamsDlg::SetFile(const QString& path)
{
    // A second call is ignored, since it would build the panels twice and replace the running
    // worker.
    if (m_worker || path.isEmpty())
        return;
    BuildExtras();
    // The file may be loaded before this assignment is done, but the result is queued to this
    // thread, so m_worker is set when OnLoaded runs.
    m_worker = std::make_unique<CDlrPreviewWorker>(path, this);
}

void CRawParamsDlg::BuildExtras()
{
    auto* preview = new QGroupBox(QStringLiteral("Preview"), this);
    auto* previewLayout = new QVBoxLayout(preview);
    m_pPreview = new QLabel(QStringLiteral("Reading the file..."), preview);
    m_pPreview->setObjectName(QStringLiteral("preview"));
    m_pPreview->setFixedSize(kPreviewWidth, kPreviewHeight);
    m_pPreview->setAlignment(Qt::AlignCenter);
    m_pPreview->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_pPreviewNote = new QLabel(preview);
    m_pPreviewNote->setObjectName(QStringLiteral("previewNote"));
    m_pPreviewNote->setWordWrap(true);
    m_pPreviewNote->setMaximumWidth(kPreviewWidth);
    previewLayout->addWidget(m_pPreview);
    previewLayout->addWidget(m_pPreviewNote);
    previewLayout->addStretch();

    auto* sizes = new QGroupBox(QStringLiteral("Sizes from the file length"), this);
    auto* sizesLayout = new QVBoxLayout(sizes);
    m_pSuggest = new QPushButton(QStringLiteral("Suggest"), sizes);
    m_pSuggest->setObjectName(QStringLiteral("suggest"));
    // Otherwise the Enter key in a dialog could press this button instead of OK.
    m_pSuggest->setAutoDefault(false);
    // Disabled until OnLoaded, since suggestions need the loaded file.
    m_pSuggest->setEnabled(false);
    m_pSuggestions = new QListWidget(sizes);
    m_pSuggestions->setObjectName(QStringLiteral("suggestions"));
    m_pSuggestions->setMinimumWidth(260);
    m_pSizesNote = new QLabel(sizes);
    m_pSizesNote->setObjectName(QStringLiteral("sizesNote"));
    auto* top = new QHBoxLayout;
    top->addWidget(m_pSuggest);
    top->addWidget(m_pSizesNote, 1);
    sizesLayout->addLayout(top);
    sizesLayout->addWidget(m_pSuggestions);

    auto* header = new QGroupBox(QStringLiteral("Header removed"), this);
    auto* headerLayout = new QVBoxLayout(header);
    m_pHeader = new QPlainTextEdit(header);
    m_pHeader->setObjectName(QStringLiteral("header"));
    m_pHeader->setReadOnly(true);
    m_pHeader->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_pHeader->setFixedHeight(m_pHeader->fontMetrics().lineSpacing() * 4 + 12);
    m_pHeaderNote = new QLabel(header);
    m_pHeaderNote->setObjectName(QStringLiteral("headerNote"));
    m_pHeaderNote->setWordWrap(true);
    headerLayout->addWidget(m_pHeader);
    headerLayout->addWidget(m_pHeaderNote);

    auto* grid = new QGridLayout;
    grid->addWidget(preview, 0, 0, 2, 1);
    grid->addWidget(sizes, 0, 1);
    grid->addWidget(header, 1, 1);
    AddBelow(grid);

    connect(m_pSuggest, &QPushButton::clicked, this, &CRawParamsDlg::OnSuggest);
    connect(m_pSuggestions, &QListWidget::itemClicked, this, &CRawParamsDlg::OnSuggestionChosen);
    // A click only fills the fields; activating a row, as with Enter, fills them and then accepts
    // the dialog.
    connect(m_pSuggestions, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        OnSuggestionChosen(item);
        accept();
    });
    // Connected only here, after the panels exist: RequestPreview writes to the preview note
    // without a null test, and a dialog with no file never starts the timer.
    for (int id : {IDC_XSIZE, IDC_YSIZE, IDC_MAX_HEADER})
        if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(id)))
            connect(edit, &QLineEdit::textChanged, this, &CRawParamsDlg::SchedulePreview);
    if (auto* box = qobject_cast<QCheckBox*>(GetDlgItem(IDC_SKIP_HEADER)))
        connect(box, &QCheckBox::toggled, this, &CRawParamsDlg::SchedulePreview);
}

std::optional<DlrParams> CRawParamsDlg::FieldParams() const
{
    int64_t width = 0, height = 0, maxHeader = 0;
    // Reads the widgets themselves and leaves the members alone, so a half-typed number just
    // yields nothing. A control that is not found fails the parse as well.
    if (!ParseField(qobject_cast<QLineEdit*>(GetDlgItem(IDC_XSIZE)), 0, 1024, width) ||
        !ParseField(qobject_cast<QLineEdit*>(GetDlgItem(IDC_YSIZE)), 0, 1024, height) ||
        !ParseField(qobject_cast<QLineEdit*>(GetDlgItem(IDC_MAX_HEADER)), 0, 1048576, maxHeader))
        return std::nullopt;
    const auto* box = qobject_cast<QCheckBox*>(GetDlgItem(IDC_SKIP_HEADER));
    return DlrParams{int32_t(width), int32_t(height), box && box->isChecked(), uint32_t(maxHeader)};
}

void CRawParamsDlg::SchedulePreview()
{
    // Each keystroke restarts the short timer; the decode runs on the worker, so typing never
    // waits for it.
    m_previewTimer.start();
}

void CRawParamsDlg::RequestPreview()
{
    // The timer can fire while the file is still loading; that request is dropped, and OnLoaded
    // makes one itself.
    if (!m_file || !m_worker)
        return;
    // Comes before the field test because ShowHeader can also work with default parameters.
    ShowHeader();
    const std::optional<DlrParams> params = FieldParams();
    if (!params) {
        m_pPreviewNote->setText(QStringLiteral("Enter sizes from 0 to 1024 and a maximum header length "
                                               "from 0 to 1048576 to see the picture."));
        return;
    }
    // Raising the number first makes answers still on their way outdated.
    m_worker->RequestPreview(++m_generation, *params);
}

void CRawParamsDlg::OnLoaded(std::shared_ptr<const CDlrSuggestions> file)
{
    // Stored first, because both requests below return at once while m_file is null.
    m_file = std::move(file);
    m_pSuggest->setEnabled(true);
    RequestPreview();
    OnSuggest();
}

void CRawParamsDlg::OnLoadFailed()
{
    m_pPreview->setText(QStringLiteral("The file cannot be read."));
}

void CRawParamsDlg::OnPreview(uint64_t generation, QImage image, QString note)
{
    // An answer to an older request is dropped: a newer one is on its way.
    if (generation != m_generation)
        return;
    // Kept at full size for PreviewImage; the label gets a scaled copy.
    m_preview = image;
    m_pPreviewNote->setText(note);
    if (image.isNull()) {
        m_pPreview->setPixmap(QPixmap());
        m_pPreview->setText(QStringLiteral("No picture"));
        return;
    }
    const QSize box = m_pPreview->contentsRect().size();
    // A 512 × 256 picture is wider than the box and is shrunk with smoothing; a 64 × 32 one is
    // enlarged without it, so its pixels stay visible as sharp blocks.
    const bool shrink = image.width() > box.width() || image.height() > box.height();
    m_pPreview->setPixmap(QPixmap::fromImage(image.scaled(box, Qt::KeepAspectRatio,
                                                          shrink ? Qt::SmoothTransformation : Qt::FastTransformation)));
}

void CRawParamsDlg::OnSuggest()
{
    if (!m_file || !m_worker)
        return;
    // If one field does not parse, a default DlrParams stands in for all four values.
    const DlrParams header = FieldParams().value_or(DlrParams{});
    m_pSizesNote->setText(QStringLiteral("%1 bytes after the header").arg(m_file->PixelBytes(header)));
    m_worker->RequestSuggestions(header, m_lastUsed);
}

void CRawParamsDlg::OnSuggestions(std::vector<DlrSuggestion> list)
{
    m_pSuggestions->clear();
    for (const DlrSuggestion& s : list) {
        // Passing the list to the constructor appends the item and makes the list its owner;
        // clear() above deletes the old ones.
        auto* item = new QListWidgetItem(SuggestionText(s), m_pSuggestions);
        item->setData(WidthRole, s.width);
        item->setData(HeightRole, s.height);
        item->setData(KindRole, int(s.kind));
    }
    if (list.empty())
        new QListWidgetItem(QStringLiteral("No size fits this file's length."), m_pSuggestions);
}

void CRawParamsDlg::OnSuggestionChosen(QListWidgetItem* item)
{
    // The row shown for an empty list carries no width, so choosing it leaves the fields as they
    // are.
    if (!item || !item->data(WidthRole).isValid())
        return;
    auto setText = [this](int id, qlonglong value) {
        if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(id)))
            edit->setText(QString::number(value));
    };
    // Each changed text restarts the preview timer, so filling several fields still gives one
    // request.
    setText(IDC_XSIZE, item->data(WidthRole).toLongLong());
    setText(IDC_YSIZE, item->data(HeightRole).toLongLong());
    // The last used values bring their header settings along.
    if (item->data(KindRole).toInt() == DlrSuggestion::LastUsed && m_lastUsed) {
        if (auto* box = qobject_cast<QCheckBox*>(GetDlgItem(IDC_SKIP_HEADER)))
            box->setChecked(m_lastUsed->skipHeader);
        setText(IDC_MAX_HEADER, m_lastUsed->maxHeader);
    }
}

void CRawParamsDlg::ShowHeader()
{
    if (!m_file || !m_pHeader)
        return;
    const std::optional<DlrParams> params = FieldParams();
    const DlrParams p = params.value_or(DlrParams{});
    const uint32_t offset = m_file->PixelOffset(p);
    const QString text = QString::fromLatin1(m_file->HeaderText(p).c_str());
    // Setting the text again would reset scroll position and selection, so it is done only on a
    // change.
    if (m_pHeader->toPlainText() != text)
        m_pHeader->setPlainText(text);
    // An offset of 0 has three explanations, tested in turn: the box is off, the file has no CR
    // LF, or the last one lies too far in, such as at byte 5000 with a maximum of 1024.
    QString note;
    if (offset > 0)
        note = QStringLiteral("The header ends at byte %1; the pixels start there.").arg(offset);
    else if (!p.skipHeader)
        note = QStringLiteral("Nothing removed: \"Remove Heading Garbage\" is off.");
    else if (m_file->LastLineEnd() == 0)
        note = QStringLiteral("Nothing removed: the file has no CR LF line end.");
    else
        note = QStringLiteral("Nothing removed: the last CR LF of the file ends at byte %1, not before %2.")
                   .arg(m_file->LastLineEnd())
                   .arg(p.maxHeader);
    m_pHeaderNote->setText(note);
}

// This and the two getters below return an empty string until SetFile has built the labels.
QString CRawParamsDlg::PreviewNote() const { return m_pPreviewNote ? m_pPreviewNote->text() : QString(); }

QString CRawParamsDlg::HeaderText() const { return m_pHeader ? m_pHeader->toPlainText() : QString(); }

QString CRawParamsDlg::HeaderNote() const { return m_pHeaderNote ? m_pHeaderNote->text() : QString(); }
