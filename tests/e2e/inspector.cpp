/*
 * Loaded by the end-to-end driver into a running VandrelTestGui: reads what
 * only code inside that process can see (the run button's font, the two
 * window classes and their brush, whether version 6 of the common controls
 * drives the button) and writes it as "key value" lines to the file named
 * like this DLL with ".txt" in place of ".dll". The driver compares.
 *
 * The work runs on a thread of its own, started from DllMain and run once
 * the loader is done, so it can send messages to the program's main thread.
 */
#include <windows.h>

#include <stdio.h>
#include <string.h>

static FILE *output;

static void Report(const char *key, long long value)
{
    fprintf(output, "%s %lld\n", key, value);
}

static bool InModule(const void *address, HMODULE module)
{
    if (module == NULL)
        return false;
    const BYTE *base = (const BYTE *)module;
    const IMAGE_NT_HEADERS *headers =
        (const IMAGE_NT_HEADERS *)(base + ((const IMAGE_DOS_HEADER *)base)->e_lfanew);
    return (const BYTE *)address >= base && (const BYTE *)address < base + headers->OptionalHeader.SizeOfImage;
}

static void ReportFont(HWND button)
{
    const HFONT font = (HFONT)SendMessageA(button, WM_GETFONT, 0, 0);
    LOGFONTA logFont;
    Report("font_exists", font != NULL && GetObjectA(font, sizeof logFont, &logFont) == sizeof logFont);
    if (font == NULL)
        return;
    Report("font_height", logFont.lfHeight);
    Report("font_width", logFont.lfWidth);
    Report("font_escapement", logFont.lfEscapement);
    Report("font_orientation", logFont.lfOrientation);
    Report("font_weight", logFont.lfWeight);
    Report("font_italic", logFont.lfItalic);
    Report("font_underline", logFont.lfUnderline);
    Report("font_strike_out", logFont.lfStrikeOut);
    Report("font_charset", logFont.lfCharSet);
    Report("font_out_precision", logFont.lfOutPrecision);
    Report("font_clip_precision", logFont.lfClipPrecision);
    Report("font_quality", logFont.lfQuality);
    Report("font_pitch_and_family", logFont.lfPitchAndFamily);
    fprintf(output, "font_face ");
    for (const char *c = logFont.lfFaceName; *c != 0; ++c)
        fprintf(output, "%02X", (unsigned char)*c);
    fprintf(output, "\n");
}

// prefix_registered, prefix_style, ...: the class as registered.
static void ReportClass(const char *name, const char *prefix, HBRUSH mainBrush, WNDPROC *procedure)
{
    const HMODULE program = GetModuleHandleA(NULL);
    WNDCLASSEXA windowClass;
    memset(&windowClass, 0, sizeof windowClass);
    windowClass.cbSize = sizeof windowClass;
    const bool registered = GetClassInfoExA(program, name, &windowClass) != 0;
    char key[64];
    const struct { const char *field; long long value; } fields[] = {
        {"registered", registered},
        {"style", (long long)windowClass.style},
        {"class_extra", windowClass.cbClsExtra},
        {"window_extra", windowClass.cbWndExtra},
        {"instance_is_program", windowClass.hInstance == program},
        {"icon_is_application", windowClass.hIcon == LoadIconA(NULL, IDI_APPLICATION)},
        {"cursor_is_arrow", windowClass.hCursor == LoadCursorA(NULL, IDC_ARROW)},
        {"background_is_main_brush", windowClass.hbrBackground == mainBrush},
        {"menu_is_null", windowClass.lpszMenuName == NULL},
        {"small_icon_is_winlogo", windowClass.hIconSm == LoadIconA(NULL, IDI_WINLOGO)},
        {"procedure_in_program", InModule((const void *)windowClass.lpfnWndProc, program)},
    };
    for (const auto &field : fields) {
        snprintf(key, sizeof key, "%s_%s", prefix, field.field);
        Report(key, field.value);
    }
    *procedure = windowClass.lpfnWndProc;
}

static void ReportBrush(HBRUSH brush)
{
    LOGBRUSH logBrush;
    const bool exists = brush != NULL && GetObjectA(brush, sizeof logBrush, &logBrush) == sizeof logBrush;
    Report("brush_exists", exists);
    if (!exists)
        return;
    Report("brush_style", logBrush.lbStyle);
    Report("brush_is_button_face", logBrush.lbColor == GetSysColor(COLOR_BTNFACE));
}

static DWORD WINAPI Inspect(void *module)
{
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA((HMODULE)module, path, sizeof path);
    if (length < 4 || length >= sizeof path)
        FreeLibraryAndExitThread((HMODULE)module, 1);
    strcpy(path + length - 4, ".txt");
    output = fopen(path, "w");
    if (output == NULL)
        FreeLibraryAndExitThread((HMODULE)module, 1);

    HWND mainWindow = FindWindowA("NORMAL0", "VandrelTestGui");
    DWORD owner = 0;
    if (mainWindow != NULL)
        GetWindowThreadProcessId(mainWindow, &owner);
    Report("main_window_found", mainWindow != NULL && owner == GetCurrentProcessId());
    const HWND button = GetDlgItem(mainWindow, 1000);
    Report("button_found", button != NULL);
    if (button != NULL) {
        ReportFont(button);
        // Version 6 of the common controls, asked for by the manifest, puts
        // the button's procedure in comctl32 instead of user32.
        // (The W query: the class is a Unicode one, for which the A query
        // gives a translating handle in place of the address.)
        const void *buttonProcedure = (const void *)GetClassLongPtrW(button, GCLP_WNDPROC);
        Report("button_from_common_controls",
               InModule(buttonProcedure, GetModuleHandleA("comctl32.dll")));
    }
    const HBRUSH mainBrush = (HBRUSH)GetClassLongPtrA(mainWindow, GCLP_HBRBACKGROUND);
    ReportBrush(mainBrush);
    WNDPROC dialogProcedure = NULL, mainProcedure = NULL;
    ReportClass("NORMALDLG", "dialog_class", mainBrush, &dialogProcedure);
    ReportClass("NORMAL0", "main_class", mainBrush, &mainProcedure);
    Report("class_procedures_differ", dialogProcedure != mainProcedure);
    fprintf(output, "end 1\n");
    fclose(output);
    FreeLibraryAndExitThread((HMODULE)module, 0);
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        const HANDLE thread = CreateThread(NULL, 0, Inspect, module, 0, NULL);
        if (thread != NULL)
            CloseHandle(thread);
    }
    return TRUE;
}
