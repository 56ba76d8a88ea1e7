#pragma once

#include <any>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <tl/expected.hpp>

namespace tarnwick {

/// A failure passed upwards as a value. Its text is what the user reads;
/// wrapping prefixes the text ("cannot read config: ...") and keeps the
/// cause's code and detail inspectable.
class Error {
 public:
  explicit Error(std::string text, std::error_code code = {}) : text_(std::move(text)), code_(code) {}

  template <class Detail>
  static Error withDetail(std::string text, Detail detail) {
    Error e(std::move(text));
    e.detail_ = std::move(detail);
    return e;
  }

  /// "prefix: text", with the same code and detail.
  [[nodiscard]] Error wrap(std::string_view prefix) const {
    Error e = *this;
    e.text_ = std::string(prefix) + ": " + text_;
    return e;
  }

  /// The same error, marked as already shown to the user in the command's own words, so
  /// that the top level does not print it a second time.
  [[nodiscard]] Error shown() const {
    Error e = *this;
    e.shown_ = true;
    return e;
  }
  [[nodiscard]] bool wasShown() const { return shown_; }

  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] std::error_code code() const { return code_; }

  /// The typed detail this error carries (for example a service refusal), or null.
  template <class Detail>
  [[nodiscard]] const Detail* as() const {
    return std::any_cast<Detail>(&detail_);
  }

 private:
  std::string text_;
  std::error_code code_;
  std::any detail_;
  bool shown_ = false;
};

template <class T>
using Result = tl::expected<T, Error>;
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> fail(std::string text, std::error_code code = {}) {
  return tl::unexpected<Error>(Error(std::move(text), code));
}
inline tl::unexpected<Error> fail(Error e) { return tl::unexpected<Error>(std::move(e)); }

}  // namespace tarnwick
