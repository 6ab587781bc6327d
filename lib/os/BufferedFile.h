// Quillmark — a file written from front to back and read back in order, through a buffer, by the
// system's own calls, so that a failure carries the system's error number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace qm::platform {

class BufferedFile {
public:
    // Creates `file` for writing, or empties it. Throws FileError (FileOp::Write) naming it.
    static BufferedFile create(const std::filesystem::path &file);
    // A new file without a name in the system's temporary folder, to be written and then read
    // back; it is gone once closed, also when the process ends. Throws FileError
    // (FileOp::Write) naming that folder.
    static BufferedFile scratch();

    // Standard output, to be written (a pipe, say); failures name "-". Closing it leaves the
    // process's standard output open.
    static BufferedFile standardOutput();
    // Takes over an open handle (a descriptor on POSIX systems, a HANDLE on Windows) of a file
    // to write and read back; failures name `shownAs`.
    static BufferedFile adopt(std::intptr_t handle, std::filesystem::path shownAs) { return BufferedFile(handle, std::move(shownAs)); }

    // Closes the file; errors are lost here, close() reports them.
    ~BufferedFile();
    BufferedFile(const BufferedFile &) = delete;
    BufferedFile &operator=(const BufferedFile &) = delete;
    BufferedFile(BufferedFile &&other) noexcept
        : m_handle(std::exchange(other.m_handle, kClosed)), m_path(std::move(other.m_path)),
          m_buffer(std::move(other.m_buffer)), m_readAt(other.m_readAt), m_reading(other.m_reading)
    {
    }

    // Appends bytes (before any rewind). Throws FileError (FileOp::Write) naming path().
    void write(std::string_view bytes);
    // Writes what is buffered, then reads from the start. Throws FileError naming path().
    void rewind();
    // Reads exactly `size` bytes after a rewind; false when the file ends first. Throws
    // FileError (FileOp::Read) naming path().
    bool read(char *data, std::size_t size);
    // Writes what is buffered and closes the file. Throws FileError (FileOp::Write) naming
    // path(); the file is closed either way.
    void close();

    // The file, or the folder of a scratch file.
    const std::filesystem::path &path() const { return m_path; }

private:
    using Handle = std::intptr_t;  // a descriptor on POSIX systems, a HANDLE on Windows
    static constexpr Handle kClosed = -1;

    BufferedFile(Handle handle, std::filesystem::path path) : m_handle(handle), m_path(std::move(path)) {}
    // Writes the buffered bytes out; 0, or the system's error number.
    int flush();

    // The system's calls, one backend per system: 0 on success, else the system's error number.
    static int writeAll(Handle handle, const char *data, std::size_t size);
    static int readSome(Handle handle, char *data, std::size_t size, std::size_t &got);
    static int seekStart(Handle handle);
    static int closeHandle(Handle handle);

    Handle m_handle;
    std::filesystem::path m_path;
    std::string m_buffer;      // bytes not yet written; after rewind(), bytes read ahead
    std::size_t m_readAt = 0;  // after rewind(): the first unread byte of m_buffer
    bool m_reading = false;
};

}  // namespace qm::platform
