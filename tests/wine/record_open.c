/* Quillmark tests: stands in for the program Windows opens .xlsx files with. Registered as
 * `record_open.exe LOG "%1"`, it writes the path it was asked to open into LOG (UTF-8, written
 * whole under a temporary name, then renamed into place) and ends. */


#include <windows.h>

#include <wchar.h>

int wmain(int argc, wchar_t **argv)
{
    if (argc != 3)
        return 2;
    char path[4 * MAX_PATH * 4];
    const int n = WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, path, (int)sizeof path, NULL, NULL);
    if (n <= 0)
        return 3;
    wchar_t temp[MAX_PATH * 4];
    if (_snwprintf(temp, MAX_PATH * 4, L"%ls.new", argv[1]) < 0)
        return 4;
    HANDLE file = CreateFileW(temp, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 5;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, path, (DWORD)(n - 1), &written, NULL);
    CloseHandle(file);
    if (!ok || !MoveFileExW(temp, argv[1], MOVEFILE_REPLACE_EXISTING))
        return 6;
    return 0;
}
