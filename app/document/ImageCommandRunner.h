// Runs the rows of the engine's image-command table on a document: the row's dialog over the
// program's window, its parameters, its undo step, then the image method on the user-interface
// thread or on the document's worker, and the update it asks for. The splits make three new
// documents through the document's host; "Set Transparency" arms the pick of the next click.
// It registers every row on the document it is made for and lives as long as the document.
#pragma once

#include <QObject>

struct CommandParams;
struct DialogValues;
struct ImageCommand;
class CDibImage;
class CLumacrestDoc;

class CImageCommandRunner : public QObject {
    Q_OBJECT
public:
    // A child of the document: the document deletes it.
    explicit CImageCommandRunner(CLumacrestDoc& doc);

    // The row's enable rule on the document's picture; never while busy, but "Options...".
    bool Enabled(const ImageCommand& row) const;
    // Runs the row when it is enabled.
    void Run(const ImageCommand& row);

private:
    void StartOperation(const ImageCommand& row);
    void RunOnUiThread(const ImageCommand& row);
    void OnOptions(const ImageCommand& row);
    void OnSplit(const ImageCommand& row);
    // The row's dialog preloaded from the image; false on Cancel.
    bool AskValues(const ImageCommand& row, const CDibImage& image, DialogValues& values);
    void SendHint(const ImageCommand& row);

    CLumacrestDoc& m_doc;
};
