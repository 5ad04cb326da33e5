// What a document asks of the program around it: new documents for the pictures it makes, the
// running number of generated titles, a file name to save to, and the loader that reads files.
// The application answers; the document never reaches for it otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <QString>

class CDibImage;
class CImageLoader;
class CLumacrestDoc;

class CDocumentHost {
public:
    virtual ~CDocumentHost() = default;

    // A new empty document that receives the image, then the title (computed only when the
    // document exists, so a running number is taken only then); null when none could be made.
    virtual CLumacrestDoc* NewImageDocument(std::unique_ptr<CDibImage> image,
                                            const std::function<QString()>& title) = 0;
    // The next running number of generated titles ("Copy 3 of ...", "Clipboard Image 4").
    virtual int32_t TakeImageNumber() = 0;
    // The Save dialog: name is the proposed name in and the chosen one out; false on Cancel.
    virtual bool PromptForSaveName(QString& name, uint32_t format) = 0;
    virtual CImageLoader& Loader() = 0;
};
