// The application object: one user-interface thread, one main form, and a
// message loop that every modal run shares. A request to end (Terminate)
// takes effect when a loop next looks for messages; closing the main form
// makes that request.
#pragma once
#include <windows.h>
#include <string>

namespace ui {

class Form;

class Application {
 public:
  static Application& Get();

  // Common controls and COM (OLE) for the user-interface thread.
  void Initialize();
  void SetMainForm(Form* form) { main_ = form; }
  Form* MainForm() const { return main_; }

  // Shows the main form, then handles messages until the end is requested.
  void Run();
  void Terminate();
  bool Terminated() const { return terminated_; }
  // Waits for and handles one message; a WM_QUIT marks the end.
  void HandleMessage();
  // For a loop that ends on a condition of its own (no main form): waits
  // until a message arrives or timeoutMs has passed, then dispatches what is
  // queued. A WM_QUIT ends nothing here.
  static void DispatchMessagesWithin(DWORD timeoutMs);

  // The program file's name up to its first dot, first letter kept and the
  // rest in lower case: the title of untitled message dialogs.
  std::string Title() const;

 private:
  Form* main_ = nullptr;
  bool terminated_ = false;
};

}  // namespace ui
