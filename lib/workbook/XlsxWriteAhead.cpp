// Quillmark — writing ahead: the book's finished rows written on a thread of their own, kept at
// save() when the finished book shows them the same.
#include "workbook/XlsxWriteAhead.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace qm::platform {

namespace {
namespace tuning {
// Rows collected under the book's lock in one go, then written without it: the thread adding
// rows waits at most one batch's collecting for the lock, and the lock is not taken row by row.
constexpr int kBatch = 256;
}  // namespace tuning
}  // namespace

void XlsxBook::Ahead::start()
{
    writer.takeFrame(true);
    m_thread = std::thread([this] { run(); });
}

void XlsxBook::Ahead::allow(int rows)
{
    m_ready = std::max(m_ready, rows);
    m_wake.notify_one();
}

void XlsxBook::Ahead::stop()
{
    {
        std::lock_guard lock(d.lock);
        m_stop = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void XlsxBook::Ahead::run()
{
    try {
        writer.open();
        std::vector<Writer::Row> batch(tuning::kBatch);
        std::unique_lock lock(d.lock);
        std::uint64_t seen = d.generation;
        for (;;) {
            m_wake.wait(lock, [&] { return m_stop || d.aheadStale || d.aheadWritten < m_ready; });
            if (m_stop || d.aheadStale)
                return;
            if (seen != d.generation) {
                writer.restart();
                seen = d.generation;
            }
            const int from = d.aheadWritten;
            const int to = std::min(m_ready, from + tuning::kBatch);
            for (int row = from; row < to; ++row)
                writer.collect(row, batch[std::size_t(row - from)]);
            d.aheadWritten = to;
            lock.unlock();
            for (int row = from; row < to; ++row)
                writer.write(batch[std::size_t(row - from)]);
            lock.lock();
        }
    } catch (...) {
        // The file is written again at the end, where a failure is reported.
        std::lock_guard lock(d.lock);
        m_failed = true;
        d.aheadStale = true;
    }
}

bool XlsxBook::Ahead::finish(const std::filesystem::path &file)
{
    stop();
    Writer finished(d, file);
    finished.takeFrame(false);
    const bool usable = !d.aheadStale && !m_failed && writer.file() == file && writer.framesAlike(finished)
                        && writer.firstName() == finished.firstName()
                        && (!d.autofilter || d.autofilter->row1 + 1 >= d.aheadWritten);
    if (!usable)
        return false;
    writer.extendTo(finished.rowEnd());
    writer.restart();
    writer.writeSheetSettings();
    writer.writeColumnWidths();
    writer.writeRows(d.aheadWritten);
    writer.writeLaterSheets();
    writer.close();
    return true;
}

void XlsxBook::writeAhead(const std::filesystem::path &file)
{
    d->ahead.reset();
    {
        std::lock_guard lock(d->lock);
        d->aheadWritten = 0;
        d->aheadStale = false;
        d->aheadFont = d->fonts.empty() ? std::string() : d->fonts.back().second;
        d->ahead = std::make_unique<Ahead>(*d, file);
        d->ahead->start();
        d->aheadOn = true;
        // The columns the thread writes, as its frame has them.
        d->aheadCols = d->ahead->writer.columns();
    }
}

void XlsxBook::rowsDone(int rows)
{
    std::lock_guard lock(d->lock);
    if (d->ahead)
        d->ahead->allow(rows);
}

bool XlsxBook::aheadStale() const
{
    std::lock_guard lock(d->lock);
    return d->ahead && d->aheadStale;
}

int XlsxBook::rowsWrittenAhead() const
{
    std::lock_guard lock(d->lock);
    return d->ahead ? d->aheadWritten : 0;
}

}  // namespace qm::platform
