// What the main frame asks of the program around it: opening files (dropped, or arriving in a
// watched folder), the document template, and what documents ask too (new documents for
// pasted, scanned and captured pictures, the running number of their titles).
#pragma once

#include <optional>
#include <QString>

#include "app/document/DocumentHost.h"
#include "formats/DlrSuggestions.h"

class CDocument;
class CMultiDocTemplate;

class CFrameHost : public CDocumentHost {
public:
    // Opens a file as a document; null when it cannot be opened.
    virtual CDocument* OpenDocumentFile(const QString& path) = 0;
    // The same, reading a DLR picture with these values instead of asking for them.
    virtual CDocument* OpenDocumentFile(const QString& path, const DlrParams& raw) = 0;
    // The values last accepted in the "DL Image Parameter" dialog in this run.
    virtual const std::optional<DlrParams>& LastRawParams() const = 0;
    virtual CMultiDocTemplate* DocTemplate() const = 0;
};
