// The "DL Image Parameter" dialog: the size and header handling of a headerless DLR picture.
// Below the four fields, for the file being opened: a live preview decoded by the reader, the
// sizes the file's length suggests (the values last accepted in this run first) and the header
// text that the skip removes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <QImage>
#include <QTimer>

#include "app/framework/Dialog.h"
#include "formats/DlrSuggestions.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class CDlrPreviewWorker;

class CRawParamsDlg : public CDialog {
    Q_OBJECT
public:
    enum { IDD = 151, IDC_XSIZE = 1003, IDC_YSIZE = 1004, IDC_SKIP_HEADER = 1005, IDC_MAX_HEADER = 1006 };
    // Longest pause between a change of a field and the preview's update request.
    static constexpr int kPreviewDelayMs = 30;

    explicit CRawParamsDlg(QWidget* parent = nullptr);
    ~CRawParamsDlg() override;

    // The file the preview and the suggestions read (before DoModal); without one the dialog
    // shows the four fields only.
    void SetFile(const QString& path);
    // The values accepted last in this run, offered first among the suggestions.
    void SetLastUsed(const std::optional<DlrParams>& params) { m_lastUsed = params; }
    DlrParams Params() const { return {m_nXSize, m_nYSize, m_bSkipHeader, m_nMaxHeader}; }
    // Runs the dialog for a file; the values on OK, false on Cancel.
    static bool Ask(const QString& path, const std::optional<DlrParams>& lastUsed, DlrParams& params,
                    QWidget* parent);

    // For tests and the screenshot: the preview shown (null before the first one arrives), the
    // note under it, the header text and its end, the suggestion list.
    const QImage& PreviewImage() const { return m_preview; }
    QString PreviewNote() const;
    QString HeaderText() const;
    QString HeaderNote() const;
    QListWidget* Suggestions() const { return m_pSuggestions; }
    // Asks for suggestions for the header settings now in the fields.
    void OnSuggest();

    int32_t m_nXSize = 512;
    int32_t m_nYSize = 256;
    bool m_bSkipHeader = true;
    uint32_t m_nMaxHeader = 1024;

protected:
    void DoDataExchange(CDataExchange& dx) override;

private:
    friend class CDlrPreviewWorker;
    void BuildExtras();
    // The fields' values as typed, or nothing when one is not a number in its range.
    std::optional<DlrParams> FieldParams() const;
    void SchedulePreview();
    void RequestPreview();
    void OnLoaded(std::shared_ptr<const CDlrSuggestions> file);
    void OnLoadFailed();
    void OnPreview(uint64_t generation, QImage image, QString note);
    void OnSuggestions(std::vector<DlrSuggestion> list);
    void ShowHeader();
    void OnSuggestionChosen(QListWidgetItem* item);

    std::optional<DlrParams> m_lastUsed;
    std::unique_ptr<CDlrPreviewWorker> m_worker;
    std::shared_ptr<const CDlrSuggestions> m_file;
    QTimer m_previewTimer;
    uint64_t m_generation = 0;
    QImage m_preview;
    QLabel* m_pPreview = nullptr;
    QLabel* m_pPreviewNote = nullptr;
    QPushButton* m_pSuggest = nullptr;
    QLabel* m_pSizesNote = nullptr;
    QListWidget* m_pSuggestions = nullptr;
    QPlainTextEdit* m_pHeader = nullptr;
    QLabel* m_pHeaderNote = nullptr;
};
