// Quillmark — workbooks built in memory, written into the workbook cache when the application is
// released, and handed on one by one.
#include "handoff/WorkbookFileApp.h"

#include "cache/WorkbookCache.h"
#include "os/UserDirs.h"
#include "workbook/XlsxBook.h"

#include <ctime>
#include <system_error>
#include <vector>

namespace qm::platform {

namespace {

// Shares its book's state with the application's list, so a caller may drop this handle and the
// book is still written at Disconnect().
class Workbook final : public ExcelWorkbook {
public:
    explicit Workbook(std::shared_ptr<XlsxBookState> state) : m_state(std::move(state)) {}
    std::shared_ptr<ExcelWorksheet> ActiveSheet() override { return xlsxWorksheet(m_state); }

private:
    std::shared_ptr<XlsxBookState> m_state;
};

class Application final : public ExcelApplication, public std::enable_shared_from_this<Application> {
public:
    Application(SpreadsheetOptions options, WorkbookHandOff handOff)
        : m_options(std::move(options)), m_handOff(std::move(handOff))
    {
    }

    void setVisible(bool) override {}

    std::shared_ptr<ExcelWorkbooks> Workbooks() override
    {
        // Holds the application strongly, so Add() still works after the caller has let go of its
        // own pointer to it.
        struct Books final : ExcelWorkbooks {
            std::shared_ptr<Application> app;
            std::shared_ptr<ExcelWorkbook> Add() override { return app->add(); }
        };
        auto books = std::make_shared<Books>();
        books->app = shared_from_this();
        return books;
    }

    void Disconnect() override
    {
        if (m_disconnected)
            return;
        // Set before any work: when a save or hand-off below throws, a second Disconnect() does
        // nothing, and the remaining books stay unwritten.
        m_disconnected = true;
        for (const auto &state : m_books)
            state->closed = true;
        // Without books the cache folder is not even looked up.
        if (m_books.empty())
            return;

        WorkbookCache cache(std::filesystem::absolute(m_options.folder.empty() ? userCacheDir() : m_options.folder),
                            m_options.now ? m_options.now : std::time(nullptr));
        // Each book is saved, recorded and handed on before the next is begun: if the second of
        // three fails to save, the first is already handed on and the third gets no file.
        for (const auto &state : m_books) {
            const std::filesystem::path file = cache.newFile();
            try {
                state->book.save(file);
            } catch (...) {
                // The overload with an error code does not throw on a failed removal, so the
                // caller sees the error from save().
                std::error_code ignored;
                std::filesystem::remove(file, ignored);
                throw;
            }
            // Recorded before the hand-off, so that anything the user saves into it shows.
            cache.recordWritten(file);
            // Listed before the hand-off, so the caller learns of the file even when handing it on
            // throws.
            if (m_options.written)
                m_options.written->push_back(file);
            if (m_options.handOff && m_handOff)
                m_handOff(file);
        }
    }

private:
    std::shared_ptr<ExcelWorkbook> add()
    {
        // The list is written only once, so a book added later would never reach a file.
        if (m_disconnected)
            throw ExcelError("the application has been disconnected");
        m_books.push_back(std::make_shared<XlsxBookState>());
        return std::make_shared<Workbook>(m_books.back());
    }

    SpreadsheetOptions m_options;
    WorkbookHandOff m_handOff;
    std::vector<std::shared_ptr<XlsxBookState>> m_books;
    bool m_disconnected = false;
};

}  // namespace

std::shared_ptr<ExcelApplication> workbookFileApplication(const SpreadsheetOptions &options,
                                                          WorkbookHandOff handOff)
{
    return std::make_shared<Application>(options, std::move(handOff));
}

}  // namespace qm::platform
