/*
 * VandrelTestGui: a main window with one push button, the run button
 * (control 1000), whose every click runs one round trip through vandrel.dll
 * (run_button.cpp). Closing the window ends the program.
 *
 * All texts are narrow strings for the narrow (A) functions; the Japanese
 * ones are code page 932 bytes. The manifest (VandrelTestGui.manifest.in)
 * asks for version 6 of the common controls, which gives the button the
 * themed look; no common-controls function is called.
 */
#include <windows.h>

#include <stdlib.h>

#include "run_button.h"

// The one font the program makes; only the run button is given it.
static HFONT buttonFont;
// Solid brush of the button-face colour as it stood at start; both classes' background.
static HBRUSH backgroundBrush;

static const int runButtonId = 1000;
// "ＭＳ Ｐゴシック", a Japanese face that comes with the platform (code page 932).
static const char buttonFaceName[] =
    "\x82\x6C\x82\x72\x20\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E";
// "実行", run (code page 932).
static const char runButtonCaption[] = "\x8E\xC0\x8D\x73";

static void ReleaseGdiObjects()
{
    DeleteObject(buttonFont);
    // Both classes still name this brush, but no window of theirs paints
    // again (the only main window is going, no "NORMALDLG" window exists)
    // and the classes are never unregistered, so nothing else would free it.
    DeleteObject(backgroundBrush);
}

static void OnMainWindowDestroy()
{
    ReleaseGdiObjects();
    PostQuitMessage(0);
}

// Creates the run button and gives it buttonFont. Its handle is not kept:
// the button is found again by its id. Creation goes on even without it.
static LRESULT OnMainWindowCreate(HWND window)
{
    CreateWindowExA(0, "BUTTON", runButtonCaption, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON,
                    88, 103, 88, 21, window, (HMENU)(INT_PTR)runButtonId,
                    GetModuleHandleA(NULL), NULL);
    SendMessageA(GetDlgItem(window, runButtonId), WM_SETFONT, (WPARAM)buttonFont, 0);
    return 0;
}

// Closes without asking: the window is destroyed at once.
static LRESULT OnMainWindowClose(HWND window)
{
    DestroyWindow(window);
    return 0;
}

// Only the run button's click notification does anything; every command,
// whatever its id or code, is answered with 0 and gets no default handling.
static LRESULT OnMainWindowCommand(WPARAM wParam)
{
    if (LOWORD(wParam) == runButtonId && HIWORD(wParam) == BN_CLICKED)
        OnRunButtonClick();
    return 0;
}

static LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY) {
        OnMainWindowDestroy();
        return 0;
    }
    if (message == WM_CREATE)
        return OnMainWindowCreate(window);
    if (message == WM_CLOSE)
        return OnMainWindowClose(window);
    if (message == WM_COMMAND)
        return OnMainWindowCommand(wParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

// The procedure that class "NORMAL0" names: the class's entry point,
// kept apart from the main window's handling behind it.
static LRESULT CALLBACK MainClassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return MainWindowProc(window, message, wParam, lParam);
}

// Class "NORMALDLG" is registered, but no window of it is ever made; a
// class must still name a procedure, and the default handling is all that
// a window with nothing of its own to do needs.
static LRESULT CALLBACK DialogClassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

static ATOM RegisterWindowClass(const char *className, WNDPROC windowProc)
{
    WNDCLASSEXA windowClass;
    ZeroMemory(&windowClass, sizeof windowClass);
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
    windowClass.lpfnWndProc = windowProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.hIcon = LoadIconA(NULL, IDI_APPLICATION);
    windowClass.hCursor = LoadCursorA(NULL, IDC_ARROW);
    windowClass.hbrBackground = backgroundBrush;
    windowClass.lpszMenuName = NULL;
    windowClass.lpszClassName = className;
    windowClass.hIconSm = LoadIconA(NULL, IDI_WINLOGO);
    return RegisterClassExA(&windowClass);
}

// The program's own start, after the runtime's. It never returns: the
// program ends here with exit code 0, whatever code the quit message carries.
[[noreturn]] static void RunMainWindow()
{
    buttonFont = CreateFontA(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET,
                             OUT_STROKE_PRECIS, CLIP_STROKE_PRECIS, DRAFT_QUALITY,
                             FF_SWISS | DEFAULT_PITCH, buttonFaceName);
    backgroundBrush = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    RegisterWindowClass("NORMALDLG", DialogClassProc);
    RegisterWindowClass("NORMAL0", MainClassProc);

    // WM_CREATE makes the run button within this call, so buttonFont must
    // exist by now. WS_VISIBLE shows the window; no ShowWindow is needed.
    const HWND mainWindow = CreateWindowExA(
        0, "NORMAL0", "VandrelTestGui", WS_VISIBLE | WS_OVERLAPPEDWINDOW,
        CW_USEDEFAULT, CW_USEDEFAULT, 272, 279, NULL, NULL, GetModuleHandleA(NULL), NULL);

    // Only the main window's destruction posts the quit message, so without
    // a main window (its class could not be registered, or it could not be
    // created) the loop would never end: the program ends at once instead.
    if (mainWindow != NULL) {
        MSG message;
        for (;;) {
            const BOOL fetched = GetMessageA(&message, NULL, 0, 0);
            if (fetched == 0 || fetched == -1)
                break;  // the quit message, or a failed fetch
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    // exit, not a return of the quit message's code to WinMain: the exit code
    // is 0 on every way out, and the runtime's own end runs here.
    exit(0);
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    RunMainWindow();
}
