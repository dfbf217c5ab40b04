#include "wizard/QuitQuestion.h"
#include "ui/app.h"

namespace wizard {

void QuitQuestion::Click(int id) {
  if (id == QuitBitBtn1) BitBtn1Click();
  else if (id == QuitBitBtn2) BitBtn2Click();
}

void QuitQuestion::BitBtn1Click() { Close(); }

void QuitQuestion::BitBtn2Click() {
  SetModalResult(ui::ModalResult::OK);
  if (beforeQuit_) {
    Hide();  // the owner's page shows what happens before the end
    std::function<void()> fn = std::move(beforeQuit_);
    beforeQuit_ = nullptr;
    fn();
  }
  owner_->Close();
  ui::Application::Get().MainForm()->Close();
}

}  // namespace wizard
