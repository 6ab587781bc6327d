/* Quillmark tests — the program Windows opens .xlsx files with, while a window test runs:
 * "sheet_standin LOG ARG..." writes each ARG, one per line in UTF-8, to the file LOG. The lines
 * go to a file beside it first and are renamed into place, so a reader sees all of them or none. */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

int wmain(int argc, wchar_t **argv)
{
    if (argc < 2)
        return 2;
    wchar_t temp[32768];
    if (swprintf(temp, sizeof temp / sizeof *temp, L"%ls.new", argv[1]) < 0)
        return 3;
    FILE *out = _wfopen(temp, L"wb");
    if (!out)
        return 3;
    for (int i = 2; i < argc; ++i) {
        char line[32768];
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, line, sizeof line, NULL, NULL);
        if (n <= 0 || fprintf(out, "%s\n", line) < 0) {
            fclose(out);
            return 4;
        }
    }
    if (fclose(out) != 0 || !MoveFileExW(temp, argv[1], MOVEFILE_REPLACE_EXISTING))
        return 5;
    return 0;
}
