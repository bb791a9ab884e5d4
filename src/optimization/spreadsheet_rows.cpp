#include "optimization/spreadsheet_rows.h"

#include <array>
#include <cstring>

namespace pellonex::optimization {
namespace {

// Byte classes, looked up per byte.
enum : unsigned char {
  kSpace = 1,
  kNameStart = 2,
  kNameChar = 4,
  kAnyNameStart = 8,
  kAnyNameChar = 16,
  kTextStop = 32
};

constexpr std::array<unsigned char, 256> kClasses = [] {
  std::array<unsigned char, 256> classes{};
  // White space as the XML reader counts it.
  for (unsigned char c : {' ', '\t', '\r', '\n'}) classes[c] |= kSpace;
  // Names of the plain form: ASCII letters, digits and "_:-.", not starting
  // with a digit, "-" or "."; the XML reader also takes every byte of a
  // multi-byte character.
  for (int c = 0; c < 256; ++c) {
    const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    const bool part = start || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (start) classes[c] |= kNameStart | kAnyNameStart;
    if (part) classes[c] |= kNameChar | kAnyNameChar;
    if (c >= 0x80) classes[c] |= kAnyNameStart | kAnyNameChar;
  }
  // What ends a plain text: the start of markup, and the bytes the XML
  // reader rewrites (a reference, a carriage return) or stops at (NUL).
  for (unsigned char c : {'<', '&', '\r', '\0'}) classes[c] |= kTextStop;
  return classes;
}();

inline bool is(char c, unsigned char cls) { return kClasses[static_cast<unsigned char>(c)] & cls; }

// Whether `name`'s part after its last ":" is `local`.
inline bool has_local_name(std::string_view name, std::string_view local) {
  if (name.size() < local.size()) return false;
  const size_t at = name.size() - local.size();
  for (size_t i = 0; i < local.size(); ++i)
    if (name[at + i] != local[i]) return false;
  return at == 0 || name[at - 1] == ':';
}

enum class Tag { other, open, empty };

// The plain texts of a row, read byte by byte.
class PlainRow {
 public:
  PlainRow(std::string_view text, size_t pos)
      : begin_(text.data()), p_(text.data() + pos), end_(text.data() + text.size()) {}

  size_t pos() const { return static_cast<size_t>(p_ - begin_); }
  const char* cursor() const { return p_; }
  bool at(char c) const { return p_ < end_ && *p_ == c; }
  bool at(char a, char b) const { return end_ - p_ >= 2 && p_[0] == a && p_[1] == b; }
  void skip_spaces() {
    while (p_ < end_ && is(*p_, kSpace)) ++p_;
  }

  std::string_view name() {
    const char* start = p_;
    if (p_ < end_ && is(*p_, kNameStart))
      while (++p_ < end_ && is(*p_, kNameChar)) {
      }
    return {start, static_cast<size_t>(p_ - start)};
  }

  // The start tag at the cursor (its "<") of an element whose local name is
  // `local`: its name, then attributes, each after white space, with a
  // quoted value free of "<", "&" and NUL; then ">" or "/>".
  Tag start_tag(std::string_view local, std::string_view& tag_name) {
    ++p_;
    tag_name = name();
    if (!has_local_name(tag_name, local)) return Tag::other;
    for (;;) {
      const char* before = p_;
      skip_spaces();
      if (at('>')) {
        ++p_;
        return Tag::open;
      }
      if (at('/', '>')) {
        p_ += 2;
        return Tag::empty;
      }
      if (p_ == before || name().empty()) return Tag::other;
      skip_spaces();
      if (!at('=')) return Tag::other;
      ++p_;
      skip_spaces();
      if (!at('"') && !at('\'')) return Tag::other;
      const char quote = *p_++;
      for (; p_ < end_ && *p_ != quote; ++p_)
        if (*p_ == '<' || *p_ == '&' || *p_ == '\0') return Tag::other;
      if (p_ == end_) return Tag::other;
      ++p_;
    }
  }

  // "</name>", white space allowed before the ">".
  bool end_tag(std::string_view name) {
    if (!at('<', '/') || static_cast<size_t>(end_ - p_) < name.size() + 2) return false;
    p_ += 2;
    for (char c : name)
      if (*p_++ != c) return false;
    skip_spaces();
    if (!at('>')) return false;
    ++p_;
    return true;
  }

  // Text up to the next "<", none when it holds a byte the XML reader would
  // rewrite.
  std::optional<std::string_view> text() {
    const char* start = p_;
    while (p_ < end_ && !is(*p_, kTextStop)) ++p_;
    if (!at('<')) return std::nullopt;
    return std::string_view(start, static_cast<size_t>(p_ - start));
  }

  // The value of the cell whose start tag is at the cursor. The XML reader
  // drops a text of white space alone, which reads as the empty value
  // either way. `in_data` tells whether the value is the text of a Data
  // element.
  bool cell(std::vector<std::string_view>& cells, bool& in_data) {
    in_data = false;
    std::string_view cell_name;
    const Tag tag = start_tag("Cell", cell_name);
    if (tag == Tag::other) return false;
    if (tag == Tag::empty) {
      cells.emplace_back();
      return true;
    }
    const char* content = p_;
    skip_spaces();
    if (!at('<')) {  // a text of the cell's own
      p_ = content;
      auto value = text();
      if (!value) return false;
      cells.push_back(*value);
      return end_tag(cell_name);
    }
    if (at('<', '/')) {
      cells.emplace_back(content, static_cast<size_t>(p_ - content));
      return end_tag(cell_name);
    }
    std::string_view data_name;
    const Tag data = start_tag("Data", data_name);
    if (data == Tag::other) return false;
    if (data == Tag::empty) {
      cells.emplace_back();
    } else {
      auto value = text();
      if (!value || !end_tag(data_name)) return false;
      cells.push_back(*value);
      in_data = true;
    }
    skip_spaces();
    return end_tag(cell_name);
  }

 private:
  const char* begin_;
  const char* p_;
  const char* end_;
};

// The rows of one document. The terminal writes every row with the same
// markup around different values, so the markup of the last row read byte
// by byte whose every cell holds a Data text is kept: a row made of the same
// markup pieces around values free of the bytes that end a plain text is
// read the same way, and takes one comparison per cell. The markup is a
// copy: the text it came from is gone by the time the next piece is read.
class RowReader {
 public:
  std::optional<size_t> read(std::string_view text, size_t at, std::vector<std::string_view>& cells) {
    if (auto end = read_shaped(text, at, cells)) return end;
    return read_in_full(text, at, cells);
  }

 private:
  std::optional<size_t> read_shaped(std::string_view text, size_t at, std::vector<std::string_view>& cells) const {
    if (markup_.empty()) return std::nullopt;
    cells.clear();
    const char* p = text.data() + at;
    const char* end = text.data() + text.size();
    auto markup_at = [&](std::string_view piece) {
      if (static_cast<size_t>(end - p) < piece.size() || std::memcmp(p, piece.data(), piece.size()) != 0) return false;
      p += piece.size();
      return true;
    };
    if (!markup_at(markup_.front())) return std::nullopt;
    for (size_t i = 1; i < markup_.size(); ++i) {
      const char* value = p;
      while (p < end && !is(*p, kTextStop)) ++p;
      cells.emplace_back(value, static_cast<size_t>(p - value));
      if (!markup_at(markup_[i])) return std::nullopt;
    }
    return static_cast<size_t>(p - text.data());
  }

  std::optional<size_t> read_in_full(std::string_view text, size_t at, std::vector<std::string_view>& cells) {
    cells.clear();
    PlainRow row(text, at);
    std::vector<std::string> markup;
    bool every_cell_in_data = true;
    const char* markup_start = row.cursor();
    std::string_view row_name;
    const Tag tag = row.start_tag("Row", row_name);
    if (tag == Tag::other) return std::nullopt;
    if (tag == Tag::empty) return row.pos();
    for (;;) {
      row.skip_spaces();
      if (row.at('<', '/')) {
        if (!row.end_tag(row_name)) return std::nullopt;
        break;
      }
      bool in_data = false;
      if (!row.at('<') || !row.cell(cells, in_data)) return std::nullopt;
      if (!in_data) {
        every_cell_in_data = false;
        continue;
      }
      const std::string_view value = cells.back();
      markup.emplace_back(markup_start, static_cast<size_t>(value.data() - markup_start));
      markup_start = value.data() + value.size();
    }
    if (every_cell_in_data && !cells.empty()) {
      markup.emplace_back(markup_start, static_cast<size_t>(row.cursor() - markup_start));
      markup_ = std::move(markup);
    }
    return row.pos();
  }

  // The markup before the first value, between each two, and after the last.
  std::vector<std::string> markup_;
};

}  // namespace

struct PlainRows::Rows : RowReader {};

std::optional<size_t> read_plain_row(std::string_view text, size_t at, std::vector<std::string_view>& cells) {
  return RowReader().read(text, at, cells);
}

PlainRows::PlainRows(Row row) : row_(std::move(row)), rows_(std::make_unique<Rows>()) {}
PlainRows::~PlainRows() = default;

std::optional<size_t> PlainRows::read(std::string_view text, bool last) {
  size_t kept = 0;  // the text before this is in `outside_` or a row
  // The construct at `pos` does not end within the text: when more text
  // follows, it is read again from its start with that text after it.
  std::optional<size_t> unfinished_at;
  auto unfinished = [&](size_t pos) {
    if (!last) unfinished_at = pos;
    return !last;
  };
  // Each construct ends where the XML reader ends it, so a "<Row" inside a
  // comment, a processing instruction, a CDATA section or a quoted
  // attribute value is never taken for a row.
  auto skip_past = [&](size_t& pos, std::string_view end) {
    pos = text.find(end, pos);
    if (pos == std::string_view::npos) return false;
    pos += end.size();
    return true;
  };
  auto step = [&](size_t& pos) -> bool {
    const size_t start = pos;
    const std::string_view rest = text.substr(pos);
    // Enough to tell the constructs apart, "<![CDATA[" the longest opening.
    if (rest.size() < 9 && !last) return unfinished(start);
    if (rest.size() < 2) return false;
    if (rest[1] == '/') {
      return skip_past(pos, ">") || unfinished(start);
    } else if (rest[1] == '?') {
      pos += 2;
      return skip_past(pos, "?>") || unfinished(start);
    } else if (rest.substr(0, 4) == "<!--") {
      pos += 4;
      return skip_past(pos, "-->") || unfinished(start);
    } else if (rest.substr(0, 9) == "<![CDATA[") {
      pos += 9;
      return skip_past(pos, "]]>") || unfinished(start);
    } else if (is(rest[1], kAnyNameStart)) {
      size_t name_end = 1;
      while (name_end < rest.size() && is(rest[name_end], kAnyNameChar)) ++name_end;
      if (name_end == rest.size()) return unfinished(start);
      const std::string_view name = rest.substr(1, name_end - 1);
      if (has_local_name(name, "Row")) {
        const auto end = rows_->read(text, pos, cells_);
        if (!end) {
          // A row is read only when it lies whole in the text, so one that
          // does not read may go on past its end. A plain row holds no "<"
          // but in the tags of its cells, so it ends at the first end tag
          // of its name, or with its start tag when that is empty: when the
          // text holds neither to its ">", more text may complete the row.
          // One taken for whole too early fails all the same, and sends the
          // document to the XML reader, which gives the same passes.
          if (last) return false;
          const size_t close = rest.find('>', name_end);
          if (close == std::string_view::npos) return unfinished(start);
          if (rest[close - 1] == '/') return false;
          const size_t end_tag = rest.find(std::string("</").append(name), name_end);
          if (end_tag == std::string_view::npos || rest.find('>', end_tag) == std::string_view::npos)
            return unfinished(start);
          return false;
        }
        outside_.append(text.substr(kept, pos - kept));
        row_(read_ + pos, cells_);
        kept = pos = *end;
        return true;
      }
      // Any other start tag ends at the first ">" outside its quoted values.
      for (pos += name_end; pos < text.size() && text[pos] != '>'; ++pos) {
        if (text[pos] != '"' && text[pos] != '\'') continue;
        pos = text.find(text[pos], pos + 1);
        if (pos == std::string_view::npos) return unfinished(start);
      }
      if (pos == text.size()) return unfinished(start);
      ++pos;
      return true;
    }
    return false;  // a document type declaration, or no markup the reader knows
  };
  size_t pos = 0;
  while ((pos = text.find('<', pos)) != std::string_view::npos) {
    if (!step(pos)) return std::nullopt;
    if (unfinished_at) {
      outside_.append(text.substr(kept, *unfinished_at - kept));
      read_ += *unfinished_at;
      return *unfinished_at;
    }
  }
  outside_.append(text.substr(kept));
  if (last && outside_.find('\0') != std::string::npos) return std::nullopt;
  read_ += text.size();
  return text.size();
}

}  // namespace pellonex::optimization
