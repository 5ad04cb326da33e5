// The malformed-file suite through the program: every crafted file is opened as a document (the
// raw-parameter dialog filled in as its manifest line says, the question about further pages
// answered), and pasted blocks go through Paste. A refusal shows exactly its message and leaves
// no document; a documented partial picture becomes a document holding exactly that picture;
// the program stays up for the next file.
#include <QClipboard>
#include <QCheckBox>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QRegularExpression>

#include "AppTestUtil.h"
#include "app/commands/CommandIds.h"
#include "malformed/MalformedCases.h"

using namespace apptest;

namespace {

const std::string kSuite = LUMACREST_MALFORMED_DIR;
// Files of more pages are opened at their first page only (Cancel to "Read all?").
constexpr int32_t kMaxPages = 32;

// Extensions by the suite's folder, so the document picks the reader the case names.
QString ExtensionOf(const malformed::Case& c)
{
    static const char* const kExtensions[] = {"bmp", "gif", "jpg", "png", "ico", "tif", "tga", "pcx", "dlr", "webp", "avif", "heic"};
    const int32_t code = malformed::CodeOf(c.file);
    return code >= 0 && code < int32_t(std::size(kExtensions)) ? kExtensions[code] : QString();
}

std::string Describe(const CDibImage* image)
{
    if (image == nullptr || !image->IsValid())
        return "no image";
    return "image " + std::to_string(image->GetWidth()) + "x" + std::to_string(image->GetHeight()) + "x" +
           std::to_string(image->GetBpp()) + " " + malformed::PixelHash(*image);
}

void SetEdit(QDialog* dialog, int id, int value)
{
    if (auto* edit = dialog->findChild<QLineEdit*>(QString::number(id)))
        edit->setText(QString::number(value));
}

// The raw dialog filled in with the case's parameters.
ModalScript::Step RawParams(const malformed::Case& c)
{
    return OnDialog("DL Image Parameter", [c](QDialog* dialog) {
        SetEdit(dialog, 1003, c.rawWidth);
        SetEdit(dialog, 1004, c.rawHeight);
        if (auto* box = dialog->findChild<QCheckBox*>("1005"))
            box->setChecked(c.rawSkip);
        SetEdit(dialog, 1006, int(c.rawMax));
        ClickButton(dialog, "IDOK");
    });
}

// Answers every message box: the question about further pages with OK when the case reads a
// further page of a file of at most kMaxPages, otherwise with Cancel; every other box with OK.
ModalScript::Step AnswerBoxes(int32_t frame)
{
    return [frame](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box)
            return false;
        const QRegularExpressionMatch pages = QRegularExpression("^File with (\\d+) images").match(box->text());
        const bool readAll = pages.hasMatch() && frame > 0 && pages.captured(1).toInt() <= kMaxPages;
        const bool hasCancel = box->button(QMessageBox::Cancel) != nullptr;
        box->button(readAll || !hasCancel ? QMessageBox::Ok : QMessageBox::Cancel)->click();
        return true;
    };
}

// A pasted block as the clipboard holds it: a bitmap file whose pixels follow the colour table.
QByteArray AsBitmapFile(const std::vector<uint8_t>& dib)
{
    QByteArray file("BM", 2);
    const uint32_t size = uint32_t(dib.size() + 14);
    for (int i = 0; i < 4; i++)
        file.append(char(size >> (8 * i)));
    file.append(QByteArray(8, '\0')); // reserved, and an offset of 0: the pixels follow
    file.append(reinterpret_cast<const char*>(dib.data()), qsizetype(dib.size()));
    return file;
}

} // namespace

class MalformedDocument : public AppTest {
protected:
    // Opens the case's file through the document; the text of the first message box (empty
    // when none) and what the case's document holds.
    void OpenCase(const malformed::Case& c, QString& message, std::string& outcome)
    {
        const QString path = FilePath(QStringLiteral("case%1.%2").arg(c.line).arg(ExtensionOf(c)));
        ASSERT_TRUE(QFile::copy(QString::fromStdString(kSuite + "/" + c.file), path));
        std::vector<ModalScript::Step> steps;
        if (malformed::CodeOf(c.file) == IMAGE_FORMAT_RAW)
            steps.push_back(RawParams(c));
        for (int i = 0; i < 4; i++)
            steps.push_back(AnswerBoxes(c.frame));
        ModalScript script(steps);
        CLumacrestDoc* doc = Open(path);
        message = script.m_messages.empty() ? QString() : script.m_messages.front();
        if (doc == nullptr) {
            outcome = "no document";
            return;
        }
        // A further page is the document titled "name (page + 1)".
        if (c.frame > 0) {
            const QString title = QStringLiteral("%1 (%2)").arg(QFileInfo(path).fileName()).arg(c.frame + 1);
            doc = nullptr;
            for (CLumacrestDoc* d : Docs())
                if (d->GetTitle() == title)
                    doc = d;
        }
        outcome = doc ? Describe(doc->ShownImage()) : "no such page";
    }

    void CloseAll()
    {
        Run(ID_WINDOW_CLOSE_ALL);
        ASSERT_TRUE(Docs().empty());
    }
};

TEST_F(MalformedDocument, EveryCraftedFileGivesItsMessageOrItsPicture)
{
    std::string error;
    const std::vector<malformed::Case> cases = malformed::ReadManifest(kSuite + "/manifest.txt", error);
    ASSERT_EQ(error, "");
    ASSERT_GT(cases.size(), 100u);
    int opened = 0;
    for (const malformed::Case& c : cases) {
        if (malformed::IsDib(c))
            continue;
        SCOPED_TRACE(c.file + " (manifest line " + std::to_string(c.line) + ")");
        QString message;
        std::string outcome;
        OpenCase(c, message, outcome);
        if (c.frame == 0) {
            if (c.expectImage) {
                EXPECT_EQ(outcome, malformed::Expected(c));
            } else {
                EXPECT_EQ(outcome, "no document");
                EXPECT_EQ(message.toStdString(), c.message);
            }
        } else if (c.frame >= kMaxPages) {
            EXPECT_EQ(outcome, "no such page"); // the first page stands alone
        } else if (c.expectImage) {
            EXPECT_EQ(outcome, malformed::Expected(c));
        } else {
            // A page that cannot be read gives no message: its document holds no picture, or
            // the file has fewer pages than the question offers.
            EXPECT_NE(outcome.rfind("image", 0), 0u) << outcome;
        }
        CloseAll();
        opened++;
    }
    EXPECT_GT(opened, 90);
}

TEST_F(MalformedDocument, EveryCraftedBlockPastesOrIsRefusedSilently)
{
    std::string error;
    const std::vector<malformed::Case> cases = malformed::ReadManifest(kSuite + "/manifest.txt", error);
    ASSERT_EQ(error, "");
    int pasted = 0;
    for (const malformed::Case& c : cases) {
        if (!malformed::IsDib(c))
            continue;
        SCOPED_TRACE(c.file + " (manifest line " + std::to_string(c.line) + ")");
        auto* mime = new QMimeData;
        mime->setData("image/bmp", AsBitmapFile(malformed::ReadFile(kSuite + "/" + c.file)));
        QGuiApplication::clipboard()->setMimeData(mime);
        Flush();
        ModalScript script({});
        ASSERT_TRUE(Run(ID_EDIT_PASTE));
        EXPECT_TRUE(script.m_messages.empty());
        ASSERT_EQ(Docs().size(), 1u);
        EXPECT_EQ(Describe(Docs()[0]->ShownImage()), c.expectImage ? malformed::Expected(c) : "no image");
        CloseAll();
        pasted++;
    }
    EXPECT_GT(pasted, 15);
}
