/*
 * verinfo.c --
 *
 *	A Windows-side reader of version information, for the Wine tests:
 *	"verinfo file.exe" prints what the system's version API finds in the
 *	file, one "Key=Value" line per string of the English (US) Unicode
 *	string table, then "Fixed=file product" with the fixed part's version
 *	numbers. Exit code 1 when the file has no version information.
 */

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

static const wchar_t *const keys[] = {
    L"CompanyName",    L"FileDescription",  L"FileVersion", L"InternalName",
    L"LegalCopyright", L"OriginalFilename", L"ProductName", L"ProductVersion",
};

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: verinfo file.exe\n");
        return 2;
    }
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(argv[1], &handle);
    if (size == 0) {
        printf("no version information (error %lu)\n", GetLastError());
        return 1;
    }
    void *data = malloc(size);
    if (data == NULL || !GetFileVersionInfoW(argv[1], 0, size, data)) {
        printf("cannot read the version information (error %lu)\n",
               GetLastError());
        return 1;
    }
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; i++) {
        wchar_t path[128];
        wchar_t *value;
        UINT length;
        swprintf(path, 128, L"\\StringFileInfo\\040904B0\\%ls", keys[i]);
        if (VerQueryValueW(data, path, (void **)&value, &length)
            && length > 0) {
            char utf8[1024];
            WideCharToMultiByte(CP_UTF8, 0, value, -1, utf8, sizeof utf8, NULL,
                                NULL);
            printf("%ls=%s\n", keys[i], utf8);
        }
    }
    VS_FIXEDFILEINFO *fixed;
    UINT length;
    if (VerQueryValueW(data, L"\\", (void **)&fixed, &length)
        && length >= sizeof *fixed) {
        printf("Fixed=%u.%u.%u.%u %u.%u.%u.%u\n",
               HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
               HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS),
               HIWORD(fixed->dwProductVersionMS),
               LOWORD(fixed->dwProductVersionMS),
               HIWORD(fixed->dwProductVersionLS),
               LOWORD(fixed->dwProductVersionLS));
    }
    free(data);
    return 0;
}
