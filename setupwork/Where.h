// Where a run is, for the line that says where it stopped: a path or a
// key. A step names its place for as long as it runs (Where::At); when the
// step ends the place before it is back, unless an error is leaving the
// step: then its place stays, so that the error's line names the step that
// raised it.
#pragma once
#include <exception>
#include <string>
#include <utility>

namespace setupwork {

class Where {
 public:
  explicit Where(std::string place) : place_(std::move(place)) {}
  Where(const Where&) = delete;
  Where& operator=(const Where&) = delete;

  const std::string& Place() const { return place_; }
  // The run moves on to a place that holds until the next one (a package,
  // a loose file), within the step that is open.
  void MoveTo(std::string place) { place_ = std::move(place); }

  class At {
   public:
    At(Where& where, std::string place)
        : where_(where), before_(std::move(where.place_)), errors_(std::uncaught_exceptions()) {
      where_.place_ = std::move(place);
    }
    ~At() {
      if (std::uncaught_exceptions() == errors_) where_.place_ = std::move(before_);
    }
    At(const At&) = delete;
    At& operator=(const At&) = delete;

   private:
    Where& where_;
    std::string before_;
    const int errors_;  // the errors already leaving when the step began
  };

 private:
  std::string place_;
};

}  // namespace setupwork
