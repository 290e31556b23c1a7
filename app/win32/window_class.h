#pragma once
// Registering the program's window classes: a Unicode (W) class where the program's texts go through the W
// calls, an ANSI (A) one otherwise, with the same arrow cursor and, where given, the same background.
#include <windows.h>

#include <type_traits>

namespace qm::win32 {

/// Registers the class `name` (a wchar_t name registers a W class, a char name an A class) whose windows run
/// `proc`; `background` may be null (the window paints all of itself).
template <typename Char>
bool RegisterWindowClass(HINSTANCE instance, WNDPROC proc, const Char* name, HBRUSH background = nullptr) {
  using Class = std::conditional_t<std::is_same_v<Char, wchar_t>, WNDCLASSEXW, WNDCLASSEXA>;
  Class window{};
  window.cbSize = sizeof window;
  window.lpfnWndProc = proc;
  window.hInstance = instance;
  window.hCursor = LoadCursor(nullptr, IDC_ARROW);
  window.hbrBackground = background;
  window.lpszClassName = name;
  if constexpr (std::is_same_v<Char, wchar_t>) {
    return RegisterClassExW(&window) != 0;
  } else {
    return RegisterClassExA(&window) != 0;
  }
}

}  // namespace qm::win32
