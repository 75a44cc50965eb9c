// Going through a text line by line, which git's output, its small files and the helpers'
// input all ask for: one splitter, so that every reader agrees on what a last line is.
#pragma once

#include <string_view>

namespace tessork::util {

/// Whether a carriage return at a line's end goes with its ending: git writes "\n" alone, but
/// a file or a helper's input written on another system may end its lines with "\r\n".
enum class LineEnd { Lf, CrLf };

/// The lines of `text` as views into it, each without its line feed (and with `CrLf`, without
/// one carriage return at its end, also on a last line that has no line feed). A last piece
/// without a line feed is a line and a final line feed adds none: "" has no lines, "a\n" one,
/// "a\n\nb" three.
class Lines {
 public:
  struct End {};

  class Iterator {
   public:
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    Iterator(std::string_view text, LineEnd end) : rest_(text), end_(end) { step(); }

    std::string_view operator*() const { return line_; }
    Iterator& operator++() {
      step();
      return *this;
    }
    void operator++(int) { step(); }
    bool operator==(End) const { return done_; }

   private:
    void step() {
      if (rest_.empty()) {
        done_ = true;
        return;
      }
      const std::size_t nl = rest_.find('\n');
      line_ = rest_.substr(0, nl);
      rest_ = nl == std::string_view::npos ? std::string_view() : rest_.substr(nl + 1);
      if (end_ == LineEnd::CrLf && line_.ends_with('\r')) line_.remove_suffix(1);
    }

    std::string_view rest_;
    std::string_view line_;
    LineEnd end_ = LineEnd::Lf;
    bool done_ = false;
  };

  Lines(std::string_view text, LineEnd end) : text_(text), end_(end) {}
  Iterator begin() const { return {text_, end_}; }
  End end() const { return {}; }

 private:
  std::string_view text_;
  LineEnd end_;
};

/// `for (std::string_view line : util::lines(text))`; the text must outlive the loop.
inline Lines lines(std::string_view text, LineEnd end = LineEnd::Lf) {
  return {text, end};
}

}  // namespace tessork::util
