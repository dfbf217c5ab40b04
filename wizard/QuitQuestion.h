// What the two quit questions share: "继续" (BitBtn1) closes the question and
// the run goes on; the quit button (BitBtn2) sets the modal result OK and
// closes the window that asked and the background window, which ends the
// program. Each question keeps its own layout, texts and window style.
#pragma once
#include "ui/form.h"

#include <functional>

namespace wizard {

enum QuitControl { QuitImage1 = 100, QuitLabel3, QuitBitBtn1, QuitBitBtn2 };

class QuitQuestion : public ui::Form {
 public:
  // The window that quitting closes besides the background window. Set once
  // by the entry after every window exists.
  void Connect(ui::Form& owner) { owner_ = &owner; }
  // What must be done before quitting ends the program (a running worker's
  // rollback), set by the window that asks for the one question it opens.
  void SetBeforeQuit(std::function<void()> fn) { beforeQuit_ = std::move(fn); }

 protected:
  void Click(int id) override;

 private:
  void BitBtn1Click();
  void BitBtn2Click();

  ui::Form* owner_ = nullptr;
  std::function<void()> beforeQuit_;
};

}  // namespace wizard
