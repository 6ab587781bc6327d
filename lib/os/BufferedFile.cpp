// Quillmark — the buffer of a BufferedFile; the system's calls are in bufferedfile_posix.cpp and
// bufferedfile_win.cpp.
#include "os/BufferedFile.h"

#include "os/FileError.h"

#include <algorithm>
#include <cstring>

namespace qm::platform {

namespace {
constexpr std::size_t kBufferBytes = std::size_t(1) << 16;
}

BufferedFile::~BufferedFile()
{
    // Bytes still buffered are not written here, so a writer must call close() to keep them. A
    // moved-from or closed object holds kClosed and is skipped.
    if (m_handle != kClosed)
        closeHandle(m_handle);
}

void BufferedFile::write(std::string_view bytes)
{
    m_buffer.append(bytes);
    // The buffer goes out whole, not in fixed blocks: 65,000 bytes held plus 1,000 new ones make
    // one write of 66,000.
    if (m_buffer.size() >= kBufferBytes)
        if (const int error = flush())
            throw FileError(FileOp::Write, m_path, error);
}

int BufferedFile::flush()
{
    // After rewind() the buffer holds bytes read ahead, which must not be written back.
    if (m_reading || m_buffer.empty())
        return 0;
    const int error = writeAll(m_handle, m_buffer.data(), m_buffer.size());
    // Emptied on failure too, so that a later close() does not send the same bytes again.
    m_buffer.clear();
    return error;
}

void BufferedFile::rewind()
{
    if (const int error = flush())
        throw FileError(FileOp::Write, m_path, error);
    if (const int error = seekStart(m_handle))
        throw FileError(FileOp::Read, m_path, error);
    // On a second rewind() flush() leaves the read-ahead bytes in place; they are dropped here.
    m_buffer.clear();
    m_readAt = 0;
    m_reading = true;
}

bool BufferedFile::read(char *data, std::size_t size)
{
    while (size > 0) {
        if (m_readAt == m_buffer.size()) {
            m_buffer.resize(kBufferBytes);
            std::size_t got = 0;
            const int error = readSome(m_handle, m_buffer.data(), m_buffer.size(), got);
            m_buffer.resize(got);
            m_readAt = 0;
            if (error)
                throw FileError(FileOp::Read, m_path, error);
            // Bytes copied before the end was met stay in the caller's buffer.
            if (got == 0)
                return false;
        }
        const std::size_t n = std::min(size, m_buffer.size() - m_readAt);
        std::memcpy(data, m_buffer.data() + m_readAt, n);
        m_readAt += n;
        data += n;
        size -= n;
    }
    return true;
}

void BufferedFile::close()
{
    const int error = flush();
    const int closeError = closeHandle(m_handle);
    // Set before the throw, so that the destructor does not close the handle twice.
    m_handle = kClosed;
    if (error || closeError)
        throw FileError(FileOp::Write, m_path, error ? error : closeError);
}

}  // namespace qm::platform
