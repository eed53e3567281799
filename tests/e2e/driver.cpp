/*
 * End-to-end driver of the round-trip programs, run inside Wine:
 *
 *   e2e_driver BIN_DIR WORK_DIR SHOT_DIR
 *
 * BIN_DIR holds vandrelTest.exe, VandrelTestGui.exe, vandrel.dll and
 * inspector.dll. Every case runs a program in a fresh folder of WORK_DIR that
 * holds its own copies of the program and (unless the case says otherwise)
 * vandrel.dll, and drives the real windows through the Win32 API: message
 * boxes are found by class "#32770" and caption "sample.dat", their text is
 * read from the static control 0xFFFF and their OK button is pressed.
 *
 * Screenshots: the driver creates SHOT_DIR\NAME.request and waits for
 * SHOT_DIR\NAME.done, which the calling script writes after saving the
 * screen as NAME.png.
 *
 * Every wait is bounded. Prints one line per check; exits with 1 when any
 * check failed.
 *
 *   e2e_driver --round-trip RUN_DIR SHOT_DIR
 *
 * runs vandrelTest.exe once in RUN_DIR for scripts/roundtrip.sh and keeps
 * what its box showed (ShowRoundTrip).
 */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "sample_key.h"
#include "vandrel.h"

static const char nativeProgram[] = "vandrelTest.exe";
static const char windowProgram[] = "VandrelTestGui.exe";
static const char libraryName[] = "vandrel.dll";
static const char inspectorName[] = "inspector.dll";

static const DWORD boxTimeout = 20000;     // a box that should appear
static const DWORD exitTimeout = 20000;    // a process that should end
static const DWORD quietPeriod = 1500;     // how long "nothing happens" is watched

static std::string binDir, workRoot, shotDir;
static std::string currentCase;
static int failureCount;

typedef CodecResult(VR_CALL *EncodeFileFunction)(CodecMode, int32_t, int32_t, int32_t,
                                                 const char *, const char *);
static EncodeFileFunction encodeFile;  // the library's own encode, for reference containers

// ---------------------------------------------------------------- reporting

static std::string Printable(const std::string &bytes)
{
    std::string text = "\"";
    for (unsigned char c : bytes) {
        char escaped[8];
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
            text += (char)c;
        else {
            snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    return text + "\"";
}

static bool Check(bool ok, const std::string &what)
{
    printf("%s %s: %s\n", ok ? "ok  " : "FAIL", currentCase.c_str(), what.c_str());
    fflush(stdout);
    if (!ok)
        ++failureCount;
    return ok;
}

static bool CheckEqual(const std::string &actual, const std::string &expected, const std::string &what)
{
    if (actual == expected)
        return Check(true, what);
    return Check(false, what + ": got " + Printable(actual) + ", expected " + Printable(expected));
}

static bool CheckNumber(long long actual, long long expected, const std::string &what)
{
    char detail[96];
    snprintf(detail, sizeof detail, " (got %lld, expected %lld)", actual, expected);
    return Check(actual == expected, actual == expected ? what : what + detail);
}

// ---------------------------------------------------------------- files

static std::string Join(const std::string &dir, const std::string &name)
{
    return dir + "\\" + name;
}

static bool ReadBytes(const std::string &path, std::string *bytes)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (file == NULL)
        return false;
    bytes->clear();
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes->append(chunk, got);
    fclose(file);
    return true;
}

static bool WriteBytes(const std::string &path, const std::string &bytes)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (file == NULL)
        return false;
    const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return fclose(file) == 0 && written;
}

static bool Exists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The container that the library itself makes of text under SampleKey.
static std::string ReferenceContainer(const std::string &text)
{
    const std::string source = Join(workRoot, "reference.txt");
    const std::string encoded = Join(workRoot, "reference.dat");
    std::string container;
    if (!WriteBytes(source, text) ||
        encodeFile(ModeCompressScramble, SampleKey.seed, SampleKey.multiplier,
                   SampleKey.increment, encoded.c_str(), source.c_str()) != 1 ||
        !ReadBytes(encoded, &container))
        return "(the library could not encode the reference)";
    return container;
}

static std::string BigEndian32(uint32_t value)
{
    const char bytes[4] = {(char)(value >> 24), (char)(value >> 16), (char)(value >> 8), (char)value};
    return std::string(bytes, 4);
}

// "sample.dat" holds the scrambled container of text, as the library makes it.
static void CheckContainer(const std::string &dir, const std::string &text)
{
    std::string container;
    if (!Check(ReadBytes(Join(dir, "sample.dat"), &container), "sample.dat exists"))
        return;
    const std::string header = BigEndian32((uint32_t)text.size()) + BigEndian32(12) + BigEndian32(4);
    CheckEqual(container.substr(0, 12), header, "sample.dat opens with the plain container header");
    Check(container == ReferenceContainer(text),
          "sample.dat is the library's scrambled container of sample.txt under SampleKey");
}

// A fresh folder with its own copy of program and, when asked, of the library.
static std::string MakeCaseFolder(const char *program, bool withLibrary)
{
    const std::string dir = Join(workRoot, currentCase);
    CreateDirectoryA(dir.c_str(), NULL);
    Check(CopyFileA(Join(binDir, program).c_str(), Join(dir, program).c_str(), FALSE) &&
              (!withLibrary ||
               CopyFileA(Join(binDir, libraryName).c_str(), Join(dir, libraryName).c_str(), FALSE)),
          std::string("folder holds ") + program + (withLibrary ? " and vandrel.dll" : " alone"));
    return dir;
}

// Keeps path open for reading while denying writers, so that the program's
// open for writing fails even for root (a read-only attribute would not).
static HANDLE HoldAgainstWriters(const std::string &path)
{
    return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, NULL);
}

// ---------------------------------------------------------------- processes

struct Process {
    PROCESS_INFORMATION info;
    bool running;
};

static Process Start(const std::string &dir, const char *program, const std::string &arguments)
{
    const std::string path = Join(dir, program);
    std::string commandLine = "\"" + path + "\"";
    if (!arguments.empty())
        commandLine += " " + arguments;
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    Process process;
    memset(&process, 0, sizeof process);
    // On a busy host Wine has refused the very first start in a fresh
    // prefix now and then; a refused start is tried again before it counts.
    DWORD error = 0;
    for (int attempt = 0; attempt < 5 && !process.running; attempt++) {
        if (attempt > 0)
            Sleep(1000);
        process.running = CreateProcessA(path.c_str(), line.data(), NULL, NULL, FALSE, 0, NULL,
                                         dir.c_str(), &startup, &process.info) != 0;
        error = process.running ? 0 : GetLastError();
    }
    char detail[64];
    snprintf(detail, sizeof detail, " (error %lu)", (unsigned long)error);
    Check(process.running,
          std::string("started ") + program + (arguments.empty() ? "" : " " + arguments) + (process.running ? "" : detail));
    if (process.running) {
        // The driver is built with the programs, so a program of the other
        // architecture means the run is not testing the build it names.
        BOOL programIsWow64 = FALSE, driverIsWow64 = FALSE;
        IsWow64Process(process.info.hProcess, &programIsWow64);
        IsWow64Process(GetCurrentProcess(), &driverIsWow64);
        Check(programIsWow64 == driverIsWow64,
              std::string(program) + " runs as a " + (sizeof(void *) == 4 ? "32" : "64") + "-bit process");
    }
    return process;
}

// The exit code, or STILL_ACTIVE after the process had to be ended.
static DWORD WaitForExit(Process &process, DWORD timeout)
{
    if (!process.running)
        return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(process.info.hProcess, timeout) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.info.hProcess, &code);
    else {
        TerminateProcess(process.info.hProcess, 1);
        WaitForSingleObject(process.info.hProcess, 5000);
        code = STILL_ACTIVE;
    }
    CloseHandle(process.info.hThread);
    CloseHandle(process.info.hProcess);
    process.running = false;
    return code;
}

static void CheckExitCode(Process &process, DWORD expected, const std::string &what)
{
    const DWORD code = WaitForExit(process, exitTimeout);
    char detail[64];
    snprintf(detail, sizeof detail, " (exit code 0x%lX)", (unsigned long)code);
    Check(code == expected, what + (code == expected ? "" : detail));
}

static bool Running(const Process &process)
{
    return process.running && WaitForSingleObject(process.info.hProcess, 0) == WAIT_TIMEOUT;
}

// ---------------------------------------------------------------- windows

static std::string ClassOf(HWND window)
{
    char name[256] = "";
    GetClassNameA(window, name, sizeof name);
    return name;
}

static std::string TextOf(HWND window)
{
    const int length = GetWindowTextLengthA(window);
    std::string text(length + 2, '\0');
    text.resize(GetWindowTextA(window, &text[0], length + 2));
    return text;
}

struct WindowSearch {
    DWORD processId;
    const char *className;  // NULL: any
    const char *caption;    // NULL: any
    std::vector<HWND> found;
};

static BOOL CALLBACK CollectWindow(HWND window, LPARAM parameter)
{
    WindowSearch *search = (WindowSearch *)parameter;
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && (search->className == NULL || ClassOf(window) == search->className) &&
        (search->caption == NULL || TextOf(window) == search->caption))
        search->found.push_back(window);
    return TRUE;
}

static std::vector<HWND> TopLevelWindows(const Process &process, const char *className, const char *caption)
{
    WindowSearch search = {process.info.dwProcessId, className, caption, {}};
    EnumWindows(CollectWindow, (LPARAM)&search);
    return search.found;
}

// Every window of the process, top-level or not.
static std::vector<HWND> AllWindows(const Process &process)
{
    WindowSearch search = {process.info.dwProcessId, NULL, NULL, {}};
    EnumWindows(CollectWindow, (LPARAM)&search);
    const std::vector<HWND> topLevel = search.found;
    for (HWND window : topLevel)
        EnumChildWindows(window, CollectWindow, (LPARAM)&search);
    return search.found;
}

static std::vector<HWND> Boxes(const Process &process)
{
    std::vector<HWND> boxes;
    for (HWND box : TopLevelWindows(process, "#32770", "sample.dat"))
        if (IsWindowVisible(box))
            boxes.push_back(box);
    return boxes;
}

static bool Contains(const std::vector<HWND> &windows, HWND window)
{
    for (HWND w : windows)
        if (w == window)
            return true;
    return false;
}

// A box of the process that is not among known, or NULL after timeout.
static HWND WaitForNewBox(const Process &process, const std::vector<HWND> &known, DWORD timeout)
{
    const ULONGLONG end = GetTickCount64() + timeout;
    do {
        for (HWND box : Boxes(process))
            if (!Contains(known, box))
                return box;
        if (!Running(process))
            return NULL;
        Sleep(50);
    } while (GetTickCount64() < end);
    return NULL;
}

static bool WaitUntilGone(HWND window, DWORD timeout)
{
    const ULONGLONG end = GetTickCount64() + timeout;
    while (IsWindow(window)) {
        if (GetTickCount64() >= end)
            return false;
        Sleep(50);
    }
    return true;
}

static void PressOk(HWND box)
{
    PostMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    Check(WaitUntilGone(box, 10000), "OK closes the box");
}

// Ends every box the process still shows, so that a failed case leaves no
// program waiting behind it.
static void CloseBoxes(const Process &process)
{
    for (int round = 0; round < 8 && Running(process); ++round) {
        const std::vector<HWND> boxes = Boxes(process);
        if (boxes.empty())
            return;
        for (HWND box : boxes)
            PostMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
        Sleep(300);
    }
}

// The box is the program's message box for text: no owner, one OK button,
// no icon, and text as its message.
static void CheckBox(HWND box, const std::string &text)
{
    Check(GetWindow(box, GW_OWNER) == NULL, "the box has no owner window");
    const HWND ok = GetDlgItem(box, IDOK);
    Check(ok != NULL && IsWindowVisible(ok), "the box has an OK button");
    bool otherButton = false;
    for (int id : {IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO})
        otherButton = otherButton || IsWindowVisible(GetDlgItem(box, id));
    Check(!otherButton, "the box has no other button");
    // Wine's box keeps its icon control (0x440) even without an icon: it
    // must hold none.
    const HWND icon = GetDlgItem(box, 0x0440);
    DWORD_PTR iconHandle = 0;
    Check(icon == NULL || !IsWindowVisible(icon) ||
              (SendMessageTimeoutA(icon, STM_GETICON, 0, 0, SMTO_NORMAL, 5000, &iconHandle) && iconHandle == 0),
          "the box shows no icon");
    const HWND message = GetDlgItem(box, 0xFFFF);
    Check(message != NULL, "the box has its message control");
    CheckEqual(TextOf(message), text, "the box shows the text");
}

// Watches for quietPeriod, or until the process ends: no box may appear.
static void CheckNoBox(const Process &process, const std::vector<HWND> &known, const std::string &what)
{
    const HWND box = WaitForNewBox(process, known, quietPeriod);
    Check(box == NULL, what);
    if (box != NULL)
        PostMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
}

// Asks the calling script for a screenshot: of the whole screen, or of the
// window's rectangle (written into the request as WIDTHxHEIGHT+X+Y).
static void Screenshot(const std::string &name, HWND window)
{
    const std::string done = Join(shotDir, name + ".done");
    DeleteFileA(done.c_str());
    std::string geometry;
    RECT rect;
    if (window != NULL && GetWindowRect(window, &rect)) {
        char text[64];
        snprintf(text, sizeof text, "%ldx%ld+%ld+%ld", rect.right - rect.left, rect.bottom - rect.top,
                 rect.left, rect.top);
        geometry = text;
    }
    WriteBytes(Join(shotDir, name + ".request"), geometry);
    const ULONGLONG end = GetTickCount64() + 30000;
    while (!Exists(done) && GetTickCount64() < end)
        Sleep(100);
    Check(Exists(done), "screenshot " + name + ".png saved");
}

// ---------------------------------------------------------------- texts

struct TextCase {
    const char *name;
    std::string source;  // the bytes of "sample.txt"
    std::string shown;   // the text the box must show
};

static std::string LongText()
{
    std::string text;
    for (int line = 1; line <= 300; ++line)
        text += "Line " + std::to_string(line) + " of a text that repeats itself, so the window finds matches.\r\n";
    return text;
}

static std::vector<TextCase> TextCases()
{
    const std::string zeroInside("before\0after", 12);
    // Code page 932: a two-byte kana, three one-byte kana, and two kanji.
    const std::string aboveAscii = "caf\x82\xA0 \xB1\xB2\xB3 \x93\xFA\x96\x7B!";
    return {
        {"short", "Hello, vandrel!\r\nA second line.", "Hello, vandrel!\r\nA second line."},
        {"zero-byte", zeroInside, "before"},
        {"above-127", aboveAscii, aboveAscii},
        {"long", LongText(), LongText()},
    };
}

// ---------------------------------------------------------------- native program

// One run that must show exactly one box with shown, then end with 0.
static void RunNativeWithBox(const TextCase &text, const std::string &arguments, const char *screenshot)
{
    const std::string dir = MakeCaseFolder(nativeProgram, true);
    WriteBytes(Join(dir, "sample.txt"), text.source);
    Process process = Start(dir, nativeProgram, arguments);
    const HWND box = WaitForNewBox(process, {}, boxTimeout);
    if (Check(box != NULL, "a box captioned \"sample.dat\" opens")) {
        CheckBox(box, text.shown);
        if (screenshot != NULL)
            Screenshot(screenshot, NULL);
        PressOk(box);
    }
    CheckNoBox(process, {}, "no further box opens");
    CloseBoxes(process);
    CheckExitCode(process, 0, "ends with exit code 0");
    CheckContainer(dir, text.source);
}

// One run that must show nothing and end with 0.
static Process RunNativeQuietly(const std::string &dir)
{
    Process process = Start(dir, nativeProgram, "");
    CheckNoBox(process, {}, "no box opens");
    CloseBoxes(process);
    CheckExitCode(process, 0, "ends with exit code 0");
    return process;
}

static void TestNativeProgram()
{
    for (const TextCase &text : TextCases()) {
        currentCase = std::string("native ") + text.name;
        RunNativeWithBox(text, "", text.name == std::string("short") ? "native-box" : NULL);
    }

    currentCase = "native arguments";
    RunNativeWithBox(TextCases()[0], "extra \"words here\" /x -y", NULL);

    currentCase = "native missing sample.txt";
    {
        const std::string dir = MakeCaseFolder(nativeProgram, true);
        RunNativeQuietly(dir);
        std::string container;
        Check(ReadBytes(Join(dir, "sample.dat"), &container) && container.empty(),
              "sample.dat exists and is empty");
    }

    currentCase = "native empty sample.txt";
    {
        const std::string dir = MakeCaseFolder(nativeProgram, true);
        WriteBytes(Join(dir, "sample.txt"), "");
        RunNativeQuietly(dir);
        CheckContainer(dir, "");
    }

    currentCase = "native sample.dat not writable";
    {
        const std::string dir = MakeCaseFolder(nativeProgram, true);
        const std::string earlier = "earlier content of sample.dat";
        WriteBytes(Join(dir, "sample.txt"), "new text");
        WriteBytes(Join(dir, "sample.dat"), earlier);
        const HANDLE hold = HoldAgainstWriters(Join(dir, "sample.dat"));
        Check(hold != INVALID_HANDLE_VALUE, "sample.dat held open against writers");
        RunNativeQuietly(dir);
        CloseHandle(hold);
        std::string after;
        ReadBytes(Join(dir, "sample.dat"), &after);
        CheckEqual(after, earlier, "sample.dat is unchanged");
    }

    currentCase = "native without vandrel.dll";
    {
        const std::string dir = MakeCaseFolder(nativeProgram, false);
        WriteBytes(Join(dir, "sample.txt"), "text");
        Process process = Start(dir, nativeProgram, "");
        CheckNoBox(process, {}, "no box opens");
        CloseBoxes(process);
        CheckExitCode(process, 0xC0000135, "the loader refuses to start it (DLL not found)");
        Check(!Exists(Join(dir, "sample.dat")), "sample.dat is not created");
    }
}

// ---------------------------------------------------------------- windowed program

struct MainWindow {
    HWND window;
    HWND button;
};

static MainWindow StartWindow(Process &process)
{
    // The window counts as open once it is visible with its button and the
    // program waits for input: before that a click could be lost.
    MainWindow main = {NULL, NULL};
    const ULONGLONG end = GetTickCount64() + boxTimeout;
    while (main.window == NULL && Running(process) && GetTickCount64() < end) {
        const std::vector<HWND> found = TopLevelWindows(process, "NORMAL0", "VandrelTestGui");
        if (!found.empty() && IsWindowVisible(found[0]) && GetDlgItem(found[0], 1000) != NULL)
            main.window = found[0];
        else
            Sleep(50);
    }
    if (main.window != NULL)
        WaitForInputIdle(process.info.hProcess, 5000);
    Check(main.window != NULL, "the main window opens with control 1000");
    main.button = GetDlgItem(main.window, 1000);
    return main;
}

static Process StartWindowProgram(const std::string &dir, MainWindow *main)
{
    Process process = Start(dir, windowProgram, "");
    *main = StartWindow(process);
    return process;
}

// Presses the run button; the box that opens must show shown.
static void Click(const Process &process, const MainWindow &main, const std::string &shown, const char *screenshot)
{
    const std::vector<HWND> before = Boxes(process);
    PostMessageA(main.button, BM_CLICK, 0, 0);
    const HWND box = WaitForNewBox(process, before, boxTimeout);
    if (Check(box != NULL, "a click opens a box captioned \"sample.dat\"")) {
        CheckBox(box, shown);
        if (screenshot != NULL)
            Screenshot(screenshot, NULL);
        PressOk(box);
    }
}

static void CloseWindow(Process &process, const MainWindow &main)
{
    PostMessageA(main.window, WM_CLOSE, 0, 0);
    Check(WaitUntilGone(main.window, 10000), "WM_CLOSE destroys the main window");
    CloseBoxes(process);
    CheckExitCode(process, 0, "the process ends with exit code 0");
}

static void CheckButtonPlace(const MainWindow &main, const std::string &when)
{
    RECT rect = {0, 0, 0, 0};
    GetWindowRect(main.button, &rect);
    POINT topLeft = {rect.left, rect.top};
    ScreenToClient(main.window, &topLeft);
    char place[96];
    snprintf(place, sizeof place, " (at %ld,%ld, %ld by %ld)", topLeft.x, topLeft.y,
             rect.right - rect.left, rect.bottom - rect.top);
    const bool ok = topLeft.x == 88 && topLeft.y == 103 && rect.right - rect.left == 88 &&
                    rect.bottom - rect.top == 21;
    Check(ok, "the button is at 88,103, 88 by 21 " + when + (ok ? "" : place));
}

static std::map<std::string, std::string> Inspect(const Process &process, const std::string &dir)
{
    std::map<std::string, std::string> values;
    const std::string hook = Join(dir, inspectorName);
    const std::string report = Join(dir, "inspector.txt");
    CopyFileA(Join(binDir, inspectorName).c_str(), hook.c_str(), FALSE);
    void *remotePath = VirtualAllocEx(process.info.hProcess, NULL, hook.size() + 1,
                                      MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    const LPTHREAD_START_ROUTINE loadLibrary = (LPTHREAD_START_ROUTINE)(void (*)())GetProcAddress(
        GetModuleHandleA("kernel32.dll"), "LoadLibraryA");
    HANDLE thread = NULL;
    if (remotePath != NULL &&
        WriteProcessMemory(process.info.hProcess, remotePath, hook.c_str(), hook.size() + 1, NULL))
        thread = CreateRemoteThread(process.info.hProcess, NULL, 0, loadLibrary, remotePath, 0, NULL);
    if (!Check(thread != NULL, "inspector loaded into the program"))
        return values;
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);

    std::string text;
    const ULONGLONG end = GetTickCount64() + 10000;
    while ((!ReadBytes(report, &text) || text.find("end 1\n") == std::string::npos) && GetTickCount64() < end)
        Sleep(100);
    size_t start = 0;
    while (start < text.size()) {
        size_t stop = text.find('\n', start);
        if (stop == std::string::npos)
            stop = text.size();
        std::string line = text.substr(start, stop - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t space = line.find(' ');
        if (space != std::string::npos)
            values[line.substr(0, space)] = line.substr(space + 1);
        start = stop + 1;
    }
    Check(values.count("end") == 1, "inspector reported");
    return values;
}

static void TestWindowStructure()
{
    currentCase = "window structure";
    const std::string dir = MakeCaseFolder(windowProgram, true);
    WriteBytes(Join(dir, "sample.txt"), "structure");
    MainWindow main;
    Process process = StartWindowProgram(dir, &main);
    if (main.window == NULL) {
        WaitForExit(process, 0);
        return;
    }

    const LONG style = GetWindowLongA(main.window, GWL_STYLE);
    Check((style & (WS_OVERLAPPEDWINDOW | WS_VISIBLE)) == (WS_OVERLAPPEDWINDOW | WS_VISIBLE) &&
              !(style & WS_CHILD),
          "the main window is a visible overlapped window with caption, menu, frame and boxes");
    RECT outer;
    GetWindowRect(main.window, &outer);
    CheckNumber(outer.right - outer.left, 272, "the main window is 272 wide");
    CheckNumber(outer.bottom - outer.top, 279, "the main window is 279 high");
    Check(GetWindow(main.window, GW_OWNER) == NULL && GetParent(main.window) == NULL,
          "the main window has no owner or parent");

    std::vector<HWND> all = AllWindows(process);
    bool dialogClassWindow = false;
    int children = 0;
    for (HWND window : all) {
        dialogClassWindow = dialogClassWindow || ClassOf(window) == "NORMALDLG";
        children += GetParent(window) == main.window;
    }
    Check(!dialogClassWindow && FindWindowA("NORMALDLG", NULL) == NULL, "no window of class NORMALDLG exists");
    CheckNumber(children, 1, "the main window has one child");

    if (Check(main.button != NULL, "control 1000 exists")) {
        Check(_stricmp(ClassOf(main.button).c_str(), "Button") == 0, "control 1000 is a button");
        CheckEqual(TextOf(main.button), "\x8E\xC0\x8D\x73", "the button's caption is the code page 932 text");
        const LONG buttonStyle = GetWindowLongA(main.button, GWL_STYLE);
        Check((buttonStyle & (WS_CHILD | WS_VISIBLE)) == (WS_CHILD | WS_VISIBLE) &&
                  (buttonStyle & BS_TYPEMASK) == BS_PUSHBUTTON && !(buttonStyle & WS_TABSTOP),
              "the button is a visible child push button without a tab stop");
        CheckButtonPlace(main, "when the window opens");
    }

    std::map<std::string, std::string> inside = Inspect(process, dir);
    const std::pair<const char *, const char *> expected[] = {
        {"main_window_found", "1"},
        {"button_found", "1"},
        {"font_exists", "1"},
        {"font_height", "-12"},
        {"font_width", "0"},
        {"font_escapement", "0"},
        {"font_orientation", "0"},
        {"font_weight", "400"},
        {"font_italic", "0"},
        {"font_underline", "0"},
        {"font_strike_out", "0"},
        {"font_charset", "128"},
        {"font_out_precision", "3"},
        {"font_clip_precision", "2"},
        {"font_quality", "1"},
        {"font_pitch_and_family", "32"},
        {"font_face", "826C827220826F83538356836283"
                      "4E"},
        {"button_from_common_controls", "1"},
        {"brush_exists", "1"},
        {"brush_style", "0"},
        {"brush_is_button_face", "1"},
        {"class_procedures_differ", "1"},
    };
    for (const auto &item : expected)
        CheckEqual(inside[item.first], item.second, std::string("inside: ") + item.first);
    const std::pair<const char *, const char *> classFields[] = {
        {"registered", "1"}, {"style", "11"}, {"class_extra", "0"}, {"window_extra", "0"},
        {"instance_is_program", "1"}, {"icon_is_application", "1"}, {"cursor_is_arrow", "1"},
        {"background_is_main_brush", "1"}, {"menu_is_null", "1"}, {"small_icon_is_winlogo", "1"},
        {"procedure_in_program", "1"},
    };
    for (const char *prefix : {"dialog_class_", "main_class_"})
        for (const auto &field : classFields) {
            const std::string key = std::string(prefix) + field.first;
            CheckEqual(inside[key], field.second, "inside: " + key);
        }

    Screenshot("window", NULL);

    // Commands other than the run button's click notification do nothing:
    // no round trip runs (sample.dat stays absent) and the result is 0.
    const std::pair<WORD, WORD> commands[] = {
        {1000, 1}, {1000, 0x8000}, {1000, 0xFFFF}, {1001, 0}, {0, 0}, {IDOK, 0}, {IDCANCEL, 0},
    };
    for (const auto &command : commands) {
        DWORD_PTR result = 1;
        const LRESULT answered = SendMessageTimeoutA(main.window, WM_COMMAND, MAKEWPARAM(command.first, command.second),
                                                     0, SMTO_NORMAL, 5000, &result);
        char what[96];
        snprintf(what, sizeof what, "WM_COMMAND id %u code 0x%X returns 0 at once", command.first, command.second);
        Check(answered != 0 && result == 0, what);
    }
    CheckNoBox(process, {}, "those commands open no box");
    Check(!Exists(Join(dir, "sample.dat")), "those commands run no round trip");

    // The click notification itself works whoever sends it; lParam is not read.
    {
        const std::vector<HWND> before = Boxes(process);
        PostMessageA(main.window, WM_COMMAND, MAKEWPARAM(1000, BN_CLICKED), 0);
        const HWND box = WaitForNewBox(process, before, boxTimeout);
        if (Check(box != NULL, "WM_COMMAND id 1000 code 0 without a control runs the round trip")) {
            CheckEqual(TextOf(GetDlgItem(box, 0xFFFF)), "structure", "its box shows the text");
            PressOk(box);
        }
    }

    // Resizing, maximising and minimising leave the button where it was.
    SetWindowPos(main.window, NULL, 0, 0, 600, 500, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Sleep(300);
    GetWindowRect(main.window, &outer);
    Check(outer.right - outer.left == 600 && outer.bottom - outer.top == 500, "the main window was resized");
    CheckButtonPlace(main, "after resizing");
    ShowWindow(main.window, SW_MAXIMIZE);
    Sleep(300);
    Check(IsZoomed(main.window), "the main window was maximised");
    CheckButtonPlace(main, "after maximising");
    ShowWindow(main.window, SW_MINIMIZE);
    Sleep(300);
    Check(IsIconic(main.window), "the main window was minimised");
    ShowWindow(main.window, SW_RESTORE);
    Sleep(300);
    CheckButtonPlace(main, "after minimising and restoring");

    CloseWindow(process, main);
}

static void TestWindowClicks()
{
    currentCase = "window clicks";
    const std::string dir = MakeCaseFolder(windowProgram, true);
    MainWindow main;
    Process process = StartWindowProgram(dir, &main);
    if (main.window == NULL) {
        WaitForExit(process, 0);
        return;
    }
    // Each click is a round trip of its own: sample.txt changes between
    // clicks, and the same text twice shows the same box twice.
    std::vector<TextCase> texts = TextCases();
    texts.insert(texts.begin() + 1, texts[0]);
    texts.push_back({"empty", "", ""});
    for (const TextCase &text : texts) {
        currentCase = std::string("window click ") + text.name;
        WriteBytes(Join(dir, "sample.txt"), text.source);
        Click(process, main, text.shown, text.name == std::string("above-127") ? "window-box" : NULL);
        CheckContainer(dir, text.source);
    }

    // Closing through the system menu's close command goes through WM_CLOSE too.
    currentCase = "window close from the system menu";
    PostMessageA(main.window, WM_SYSCOMMAND, SC_CLOSE, 0);
    Check(WaitUntilGone(main.window, 10000), "the main window is destroyed");
    CloseBoxes(process);
    CheckExitCode(process, 0, "the process ends with exit code 0");
}

static void TestWindowFileProblems()
{
    currentCase = "window sample.dat not writable";
    {
        const std::string dir = MakeCaseFolder(windowProgram, true);
        MainWindow main;
        Process process = StartWindowProgram(dir, &main);
        WriteBytes(Join(dir, "sample.txt"), "the earlier text");
        Click(process, main, "the earlier text", NULL);
        std::string earlier;
        ReadBytes(Join(dir, "sample.dat"), &earlier);
        WriteBytes(Join(dir, "sample.txt"), "a later text");
        const HANDLE hold = HoldAgainstWriters(Join(dir, "sample.dat"));
        Check(hold != INVALID_HANDLE_VALUE, "sample.dat held open against writers");
        Click(process, main, "the earlier text", NULL);
        CloseHandle(hold);
        std::string after;
        ReadBytes(Join(dir, "sample.dat"), &after);
        Check(after == earlier, "sample.dat is unchanged");
        CloseWindow(process, main);
    }

    currentCase = "window sample.dat cannot be opened";
    {
        const std::string dir = MakeCaseFolder(windowProgram, true);
        WriteBytes(Join(dir, "sample.txt"), "text");
        CreateDirectoryA(Join(dir, "sample.dat").c_str(), NULL);  // neither read nor written as a file
        MainWindow main;
        Process process = StartWindowProgram(dir, &main);
        Click(process, main, "", NULL);
        CloseWindow(process, main);
    }

    // A header that claims 2^31 - 1 bytes (the capacity wraps negative) or -1
    // bytes (capacity 0) gives no buffer: the click still ends in an empty box.
    currentCase = "window length without a buffer";
    {
        const std::string dir = MakeCaseFolder(windowProgram, true);
        WriteBytes(Join(dir, "sample.txt"), "text");
        MainWindow main;
        Process process = StartWindowProgram(dir, &main);
        for (uint32_t length : {0x7FFFFFFFu, 0xFFFFFFFFu}) {
            WriteBytes(Join(dir, "sample.dat"), BigEndian32(length) + BigEndian32(12) + BigEndian32(4));
            const HANDLE hold = HoldAgainstWriters(Join(dir, "sample.dat"));
            Click(process, main, "", NULL);
            CloseHandle(hold);
        }
        Check(Running(process), "the program is still running");
        CloseWindow(process, main);
    }
}

static void TestWindowLifetime()
{
    currentCase = "window nested boxes";
    {
        const std::string dir = MakeCaseFolder(windowProgram, true);
        WriteBytes(Join(dir, "sample.txt"), "nested");
        MainWindow main;
        Process process = StartWindowProgram(dir, &main);
        PostMessageA(main.button, BM_CLICK, 0, 0);
        const HWND first = WaitForNewBox(process, {}, boxTimeout);
        Check(first != NULL, "the first click opens a box");
        Check(IsWindowEnabled(main.window), "the main window stays enabled while the box is open");
        PostMessageA(main.button, BM_CLICK, 0, 0);
        const HWND second = WaitForNewBox(process, {first}, boxTimeout);
        if (Check(second != NULL, "a second click while the box is open opens a second box")) {
            CheckEqual(TextOf(GetDlgItem(second, 0xFFFF)), "nested", "the second box shows the text");
            CheckNumber((long long)Boxes(process).size(), 2, "two boxes are open");
            PressOk(second);
        }
        Check(IsWindow(first), "the first box stays open after the second closes");
        if (first != NULL) {
            CheckEqual(TextOf(GetDlgItem(first, 0xFFFF)), "nested", "the first box still shows its text");
            PressOk(first);
        }
        CloseWindow(process, main);
    }

    currentCase = "window closed while a box is open";
    {
        const std::string dir = MakeCaseFolder(windowProgram, true);
        WriteBytes(Join(dir, "sample.txt"), "still here");
        MainWindow main;
        Process process = StartWindowProgram(dir, &main);
        PostMessageA(main.button, BM_CLICK, 0, 0);
        const HWND box = WaitForNewBox(process, {}, boxTimeout);
        Check(box != NULL, "a click opens a box");
        // The destroyed window posts the quit message; the box's own modal
        // loop takes it, ends the box and passes it on, so the handler
        // returns and frees its buffer and the program ends.
        PostMessageA(main.window, WM_CLOSE, 0, 0);
        Check(WaitUntilGone(main.window, 10000), "WM_CLOSE destroys the main window while the box is open");
        Check(box == NULL || WaitUntilGone(box, 10000), "the quit message ends the open box");
        CloseBoxes(process);
        CheckExitCode(process, 0, "the process ends with exit code 0");
    }

    currentCase = "window quit message with another code";
    {
        const std::string dir = MakeCaseFolder(windowProgram, true);
        MainWindow main;
        Process process = StartWindowProgram(dir, &main);
        PostThreadMessageA(process.info.dwThreadId, WM_QUIT, 7, 0);
        CheckExitCode(process, 0, "the process ends with exit code 0, not the quit message's 7");
    }

    currentCase = "window without vandrel.dll";
    {
        const std::string dir = MakeCaseFolder(windowProgram, false);
        WriteBytes(Join(dir, "sample.txt"), "text");
        Process process = Start(dir, windowProgram, "");
        Sleep(quietPeriod);
        Check(TopLevelWindows(process, "NORMAL0", NULL).empty(), "no window opens");
        CheckExitCode(process, 0xC0000135, "the loader refuses to start it (DLL not found)");
        Check(!Exists(Join(dir, "sample.dat")), "sample.dat is not created");
    }
}

// The round trip for a user (scripts/roundtrip.sh): runs vandrelTest.exe in
// dir, saves the text of its box as dir\box.txt and a screenshot of the box
// as box.png, presses OK and waits for the end. 0 when all of that happened.
static int ShowRoundTrip(const std::string &dir)
{
    currentCase = "round trip";
    Process process = Start(dir, nativeProgram, "");
    const HWND box = WaitForNewBox(process, {}, boxTimeout);
    if (Check(box != NULL, "a box captioned \"sample.dat\" opens")) {
        WriteBytes(Join(dir, "box.txt"), TextOf(GetDlgItem(box, 0xFFFF)));
        Screenshot("box", box);
        PressOk(box);
    }
    CloseBoxes(process);
    CheckExitCode(process, 0, "ends with exit code 0");
    return failureCount == 0 ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "--round-trip") == 0) {
        shotDir = argv[3];
        return ShowRoundTrip(argv[2]);
    }
    if (argc != 4) {
        fprintf(stderr, "usage: e2e_driver BIN_DIR WORK_DIR SHOT_DIR\n"
                        "       e2e_driver --round-trip RUN_DIR SHOT_DIR\n");
        return 2;
    }
    binDir = argv[1];
    workRoot = argv[2];
    shotDir = argv[3];
    // Nothing here may stop on a dialog of its own.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);

    const HMODULE library = LoadLibraryA(Join(binDir, libraryName).c_str());
    encodeFile = (EncodeFileFunction)(void (*)())GetProcAddress(library, "vrEncodeFile");
    if (encodeFile == NULL) {
        fprintf(stderr, "e2e_driver: cannot load vrEncodeFile from %s\n", Join(binDir, libraryName).c_str());
        return 2;
    }

    printf("e2e: the %s build\n", sizeof(void *) == 4 ? "i686 (32-bit)" : "x86_64 (64-bit)");
    TestNativeProgram();
    TestWindowStructure();
    TestWindowClicks();
    TestWindowFileProblems();
    TestWindowLifetime();

    printf("e2e: %d failed check%s\n", failureCount, failureCount == 1 ? "" : "s");
    return failureCount == 0 ? 0 : 1;
}
