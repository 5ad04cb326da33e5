// What a document asks of the program around it, as plain calls the application fills in: new
// documents for the pictures it makes, the running number of generated titles, a file name to
// save to, the loader that reads files and the browser of the picture's folder. The document never reaches for the application.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <QString>

class CDibImage;
class CImageLoader;
class CLumacrestDoc;
class CPictureBrowser;

struct DocumentHost {
    // A new empty document that receives the image, then the title (computed only when the
    // document exists, so a running number is taken only then); null when none could be made.
    std::function<CLumacrestDoc*(std::unique_ptr<CDibImage> image, const std::function<QString()>& title)>
        newImageDocument;
    // The next running number of generated titles ("Copy 3 of ...", "Clipboard Image 4").
    std::function<int32_t()> takeImageNumber;
    // The Save dialog: name is the proposed name in and the chosen one out; false on Cancel.
    std::function<bool(QString& name, uint32_t format)> promptForSaveName;
    CImageLoader* loader = nullptr;
    // Steps a document through the pictures of its folder (Next, Previous, First, Last).
    CPictureBrowser* browser = nullptr;
};
