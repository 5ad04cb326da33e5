// What the main frame asks of the program around it, as plain calls the application fills in:
// opening files (dropped, or arriving in a watched folder), the document template, and what
// documents ask too (new documents for pasted, scanned and captured pictures, the running
// number of their titles).
#pragma once

#include <functional>
#include <optional>
#include <QString>

#include "app/document/DocumentHost.h"
#include "formats/DlrSuggestions.h"

class CDocument;
class CMultiDocTemplate;

struct FrameHost : DocumentHost {
    // Opens a file as a document; null when it cannot be opened.
    std::function<CDocument*(const QString& path)> openFile;
    // The same, reading a DLR picture with these values instead of asking for them.
    std::function<CDocument*(const QString& path, const DlrParams& raw)> openFileWith;
    // The values last accepted in the "DL Image Parameter" dialog in this run.
    std::function<std::optional<DlrParams>()> lastRawParams;
    CMultiDocTemplate* docTemplate = nullptr;
};
