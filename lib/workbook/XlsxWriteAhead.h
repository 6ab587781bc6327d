// Quillmark — writing ahead: rows given as done go into the file on a thread of their own while
// later rows are still being added. Internal to lib/workbook/: included by its own .cpp files only.
#pragma once

#include "workbook/XlsxSheetWriter.h"

#include <condition_variable>
#include <filesystem>
#include <thread>

namespace qm::platform {

// A writer fed from the book on a thread of its own, in batches of rows collected under the
// book's lock and written without it.
class XlsxBook::Ahead {
public:
    Ahead(Impl &book, const std::filesystem::path &file) : d(book), writer(book, file) {}

    ~Ahead() { stop(); }

    void start();
    // Called with the book's lock held.
    void allow(int rows);
    // The thread ends after its current batch; what it wrote stays in the writer.
    void stop();
    bool failed() const { return m_failed; }
    // Stops the thread; when what it wrote is what the finished book shows, writes the rest of
    // the book after it and closes `file`. False: the file is to be written anew.
    bool finish(const std::filesystem::path &file);

    Impl &d;
    Writer writer;

private:
    void run();

    std::thread m_thread;
    std::condition_variable m_wake;
    int m_ready = 0;  // rows below may be written; guarded by the book's lock
    bool m_stop = false;
    bool m_failed = false;
};

}  // namespace qm::platform
