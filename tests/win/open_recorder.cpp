// Quillmark — the tests' stand-in for the program associated with .xlsx: appends the file it is
// given, and whether it could open that file alone for reading and writing, to a record file.
// Usage: open_recorder RECORD FILE
#include <windows.h>

#include <shellapi.h>

#include <string>

int main()
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc != 3)
        return 2;
    // Alone, as a spreadsheet program that saves in place would: nothing may still hold it.
    const HANDLE book = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const bool opened = book != INVALID_HANDLE_VALUE;
    if (opened)
        CloseHandle(book);
    std::wstring line = std::wstring(argv[2]) + (opened ? L"\topened\n" : L"\tbusy\n");
    const int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), int(line.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.data(), int(line.size()), utf8.data(), size, nullptr, nullptr);
    const HANDLE record = CreateFileW(argv[1], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (record == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    WriteFile(record, utf8.data(), DWORD(utf8.size()), &written, nullptr);
    CloseHandle(record);
    return 0;
}
