/* Looks at heatview's windows from another program, as the taskbar would:
     win_window_probe title    the application window's text (the taskbar button), UTF-8
     win_window_probe caption  the main window's caption, UTF-8
     win_window_probe close    asks the main window to close (WM_CLOSE)
   Exit status 1 when the window is not there. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

static int print_text(HWND window) {
  wchar_t text[256];
  char utf8[1024];
  const int length = GetWindowTextW(window, text, 256);
  WideCharToMultiByte(CP_UTF8, 0, text, length + 1, utf8, sizeof utf8, NULL, NULL);
  printf("%s\n", utf8);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: win_window_probe title|caption|close\n");
    return 2;
  }
  HWND application = FindWindowW(L"TApplication", NULL);
  HWND form = FindWindowW(L"TForm1", NULL);
  if (strcmp(argv[1], "title") == 0) return application ? print_text(application) : 1;
  if (strcmp(argv[1], "caption") == 0) return form ? print_text(form) : 1;
  if (strcmp(argv[1], "close") == 0) return form && PostMessageW(form, WM_CLOSE, 0, 0) ? 0 : 1;
  return 2;
}
