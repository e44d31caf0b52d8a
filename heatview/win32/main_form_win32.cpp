// heatview on Windows: the main window, its seven-segment display and the
// taskbar title in plain Win32 and GDI, over the same toolkit-free core and
// worker as every other build.
#include <windows.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/command_line.h"
#include "core/main_form_logic.h"
#include "core/segment_display.h"
#include "core/temperature_display.h"
#include "worker/form_worker.h"

namespace heatview {
namespace {

constexpr wchar_t ApplicationClass[] = L"TApplication";
constexpr wchar_t FormClass[] = L"TForm1";
constexpr wchar_t DisplayClass[] = L"TJvSegmentedLEDDisplay";
constexpr DWORD FormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
// A worker's call queued for the main thread; lParam owns a std::function.
constexpr UINT WmRunQueued = WM_APP + 1;

std::wstring Wide(const std::string& utf8) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring text(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, text.data(), size);
  text.resize(text.size() - 1);
  return text;
}

std::string Utf8(const std::wstring& wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), size, nullptr, nullptr);
  text.resize(text.size() - 1);
  return text;
}

COLORREF Colour(std::uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// The user's decimal separator, as the locale settings give it.
std::string UserDecimalSeparator() {
  wchar_t separator[8] = {};
  if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator, 8) <= 0) return ".";
  return Utf8(separator);
}

// The taskbar text before the first value (see the core's rule), by the system's case rules.
std::wstring DefaultApplicationTitle() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return Wide(heatview::DefaultApplicationTitle(Utf8(path), FolderSeparators, [](const std::string& text) {
    std::wstring wide = Wide(text);
    CharLowerBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    return Utf8(wide);
  }));
}

}  // namespace

// The display: four digits painted from the core's segment polygons.
struct TSegmentedLEDDisplay {
  HWND Handle = nullptr;
  std::string Text = "    ";
  std::string Separator = ".";
  COLORREF SegmentLitColor = Colour(clMaroon);
  COLORREF SegmentUnlitColor = GetSysColor(COLOR_SCROLLBAR);

  void SetText(const std::string& text, COLORREF lit) {
    if (text == Text && lit == SegmentLitColor) return;
    Text = text;
    SegmentLitColor = lit;
    InvalidateRect(Handle, nullptr, FALSE);
  }

  void Paint(HDC dc) const {
    RECT all{0, 0, DisplayWidth, DisplayHeight};
    FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
    const DisplayLights lights = LayOutDisplayText(Text, Separator);
    HBRUSH lit = CreateSolidBrush(SegmentLitColor);
    HBRUSH unlit = CreateSolidBrush(SegmentUnlitColor);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    HGDIOBJ oldBrush = SelectObject(dc, lit);
    for (int digit = 0; digit < DisplayDigits; ++digit) {
      const int left = DigitLeft(digit);
      for (int segment = 0; segment < SegmentCount; ++segment) {
        POINT points[6];
        for (int i = 0; i < 6; ++i) {
          points[i] = {left + SegmentPolygons[segment][i].X, SegmentPolygons[segment][i].Y};
        }
        SelectObject(dc, (lights[digit].Segments & (1u << segment)) != 0 ? lit : unlit);
        Polygon(dc, points, 6);
      }
      POINT dot[4];
      for (int i = 0; i < 4; ++i) dot[i] = {left + DecimalPointPolygon[i].X, DecimalPointPolygon[i].Y};
      SelectObject(dc, lights[digit].Point ? lit : unlit);
      Polygon(dc, dot, 4);
    }
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(lit);
    DeleteObject(unlit);
  }
};

struct TForm1 {
  HWND Application = nullptr;  // owns the taskbar button, whose text is the application title
  HWND Handle = nullptr;
  TSegmentedLEDDisplay LED;
  std::unique_ptr<TKalorThread> FWorker;
  DisplayState FLastShown;
  std::vector<std::string> FArguments;
  SensorPort FPort;

  void FormCreate() {
    HWND window = Handle;
    FormStart start = StartFormWorker(
        FPort, FArguments, [this](const ShownReading& shown) { ShowTemperature(shown.Average); },
        // Posted to the window; a call still queued when the window goes is dropped with the queue.
        [window](std::function<void()> call) {
          auto* queued = new std::function<void()>(std::move(call));
          if (!PostMessageW(window, WmRunQueued, 0, reinterpret_cast<LPARAM>(queued))) delete queued;
        },
        TKalorThread::Timing{});
    if (!start.RoundingSet) OutputDebugStringW(L"heatview: rounding mode not set\n");
    FWorker = std::move(start.Worker);
  }

  void FormClose() {
    CloseFormWorker(
        FWorker, FPort,
        [this] {
          ShowWindow(Handle, SW_HIDE);
          ShowWindow(Application, SW_HIDE);
        },
        [] { ExitProcess(EXIT_FAILURE); });
  }

  void ShowTemperature(double value) {
    const auto change = heatview::ShowTemperature(FLastShown, value, LED.Separator);
    if (!change) return;
    SetWindowTextW(Application, Wide(change->Title).c_str());
    LED.SetText(change->Text, Colour(change->LitColour));
  }
};

TForm1* Form1 = nullptr;

namespace {

LRESULT CALLBACK ApplicationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE && Form1 != nullptr) {
    // Closing from the taskbar closes the form.
    PostMessageW(Form1->Handle, WM_CLOSE, 0, 0);
    return 0;
  }
  if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_RESTORE && Form1 != nullptr) {
    DefWindowProcW(window, message, wParam, lParam);
    ShowWindow(Form1->Handle, SW_SHOW);
    SetForegroundWindow(Form1->Handle);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK DisplayProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    if (Form1 != nullptr) Form1->LED.Paint(dc);
    EndPaint(window, &paint);
    return 0;
  }
  if (message == WM_ERASEBKGND) return 1;  // Paint fills every pixel
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WmRunQueued: {
      std::unique_ptr<std::function<void()>> call(reinterpret_cast<std::function<void()>*>(lParam));
      (*call)();
      return 0;
    }
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_MINIMIZE && Form1 != nullptr) {
        // The taskbar button is the application window's: minimise that, and
        // the form, which it owns, goes with it.
        ShowWindow(Form1->Application, SW_MINIMIZE);
        return 0;
      }
      break;
    case WM_CLOSE:
      if (Form1 != nullptr) Form1->FormClose();
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterClasses(HINSTANCE instance) {
  WNDCLASSW application{};
  application.lpfnWndProc = ApplicationProc;
  application.hInstance = instance;
  application.lpszClassName = ApplicationClass;
  application.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));

  WNDCLASSW form{};
  form.lpfnWndProc = FormProc;
  form.hInstance = instance;
  form.lpszClassName = FormClass;
  form.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  form.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  form.hIcon = application.hIcon;

  WNDCLASSW display{};
  display.lpfnWndProc = DisplayProc;
  display.hInstance = instance;
  display.lpszClassName = DisplayClass;
  display.hCursor = form.hCursor;

  return RegisterClassW(&application) != 0 && RegisterClassW(&form) != 0 && RegisterClassW(&display) != 0;
}

}  // namespace
}  // namespace heatview

namespace heatview {
namespace {

// A program of the window subsystem has no console to write to: help, the
// version and a command line that cannot be used are shown in a box.
int ShowInstead(const StartPlan& plan) {
  std::string text;
  switch (plan.Do) {
    case CommandLine::Action::Help: text = HelpText(DefaultPortName); break;
    case CommandLine::Action::Version: text = "heatview " HEATVIEW_VERSION; break;
    case CommandLine::Action::Usage: text = plan.ShowUsageLine ? plan.Problem + "\n" + UsageLine() : plan.Problem; break;
    case CommandLine::Action::Run: break;
  }
  const bool refused = plan.Do == CommandLine::Action::Usage;
  MessageBoxW(nullptr, Wide(text).c_str(), L"heatview", refused ? MB_ICONERROR : MB_ICONINFORMATION);
  return refused ? UsageExitStatus : EXIT_SUCCESS;
}

// The application window (zero-sized but visible, so that its text is what
// the taskbar button shows, apart from the form's caption), the form and its
// display. False when a window could not be made.
bool CreateFormWindows(TForm1& form, HINSTANCE instance) {
  form.Application = CreateWindowExW(0, ApplicationClass, DefaultApplicationTitle().c_str(),
                                     WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                                     FormOpensAt.X, FormOpensAt.Y, 0, 0, nullptr, nullptr, instance, nullptr);
  RECT frame{0, 0, FormClientSize.Width, FormClientSize.Height};
  AdjustWindowRectEx(&frame, FormStyle, FALSE, 0);
  form.Handle = CreateWindowExW(0, FormClass, Wide(FormCaption).c_str(), FormStyle, FormOpensAt.X, FormOpensAt.Y,
                                frame.right - frame.left, frame.bottom - frame.top, form.Application, nullptr,
                                instance, nullptr);
  if (form.Application == nullptr || form.Handle == nullptr) return false;
  form.LED.Handle = CreateWindowExW(0, DisplayClass, L"", WS_CHILD | WS_VISIBLE, DisplayAt.X, DisplayAt.Y,
                                    DisplayWidth, DisplayHeight, form.Handle, nullptr, instance, nullptr);
  return true;
}

void RunMessageLoop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // Calls the worker queued after the close are dropped with their memory.
  while (PeekMessageW(&message, nullptr, WmRunQueued, WmRunQueued, PM_REMOVE)) {
    delete reinterpret_cast<std::function<void()>*>(message.lParam);
  }
}

}  // namespace
}  // namespace heatview

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  using namespace heatview;
  if (!RegisterClasses(instance)) return EXIT_FAILURE;
  // The first operand names the port, in the form the system gives its ports;
  // the second, if any, the sensor to read among several.
  const StartPlan plan = PlanStart(std::vector<std::string>(__argv + 1, __argv + __argc));
  if (plan.Do != CommandLine::Action::Run) return ShowInstead(plan);

  TForm1 form;
  Form1 = &form;
  form.FArguments = plan.Operands;
  form.FPort = WirelinkPort(plan.Sensor);
  form.LED.Separator = UserDecimalSeparator();
  if (!CreateFormWindows(form, instance)) return EXIT_FAILURE;

  form.FormCreate();
  ShowWindow(form.Application, SW_SHOWNOACTIVATE);
  ShowWindow(form.Handle, show);
  UpdateWindow(form.Handle);
  RunMessageLoop();
  Form1 = nullptr;
  DestroyWindow(form.Application);
  return EXIT_SUCCESS;
}
