#include "support/last_lines.h"

#include "support/error.h"
#include "support/fs.h"
#include "support/text.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

namespace pellonex {
namespace {

// The file came out shorter than it was when opened: its writer cut it.
// The reading starts again on the file as it then stands.
struct Shrunk {};

// Where a log's text lies in its bytes, and what its units look like.
struct Layout {
  std::uint64_t begin = 0;  // after a mark that is not part of the text
  std::uint64_t end = 0;    // after the last whole unit
  bool odd_byte = false;    // a UTF-16 file's byte after its last unit: U+FFFD ends the text
  size_t unit = 1;          // 2 for UTF-16
  bool little_endian = true;

  bool empty() const { return begin == end && !odd_byte; }
  bool line_feed(const char* u) const {
    if (unit == 1) return *u == '\n';
    return little_endian ? u[0] == '\n' && u[1] == 0 : u[0] == 0 && u[1] == '\n';
  }
  std::string decode(std::string&& bytes) const {
    if (unit == 1) return std::move(bytes);
    return little_endian ? utf16le_lossy(bytes) : utf16be_lossy(bytes);
  }
};

void read_exactly(const OpenFile& file, std::uint64_t offset, char* data, size_t length) {
  if (file.read_at(offset, data, length) != length) throw Shrunk{};
}

// The number of lines of the whole text, read through from its start; none
// when UTF-8 text is not valid.
std::optional<std::uint64_t> count_lines(const OpenFile& file, const Layout& layout, size_t piece) {
  std::unique_ptr<char[]> buffer(new char[piece]);
  std::uint64_t feeds = 0;
  bool ends_with_feed = false;
  Utf8Pieces utf8;
  for (std::uint64_t at = layout.begin; at < layout.end;) {
    const size_t length = static_cast<size_t>(std::min<std::uint64_t>(piece, layout.end - at));
    const char* data = buffer.get();
    read_exactly(file, at, buffer.get(), length);
    at += length;
    if (layout.unit == 1) {
      feeds += static_cast<std::uint64_t>(std::count(data, data + length, '\n'));
      if (!utf8.add({data, length})) return std::nullopt;
    } else {
      // Pieces hold whole units: the text starts on a unit and pieces are a
      // whole number of them; a line feed's 0x0A is the first byte of its
      // unit in little-endian order, the second in big-endian.
      const size_t in_unit = layout.little_endian ? 0 : 1;
      const char* end = data + length;
      for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)))); ++p)
        if (size_t(p - data) % 2 == in_unit && layout.line_feed(p - in_unit)) ++feeds;
    }
    ends_with_feed = layout.line_feed(data + length - layout.unit);
  }
  if (layout.unit == 1 && !utf8.finish()) return std::nullopt;
  if (layout.empty()) return 0;
  return feeds + (layout.odd_byte || !ends_with_feed ? 1 : 0);
}

// The lines of the text from the last back, each given to `take` until it
// answers false.
template <typename Take>
void lines_from_the_end(const OpenFile& file, const Layout& layout, size_t piece, Take&& take) {
  if (layout.empty()) return;
  std::unique_ptr<char[]> buffer(new char[piece]);
  std::vector<std::string> parts;  // the bytes of the line being gathered, its last part first
  bool ended = false;              // by a line feed
  std::uint64_t before = layout.end;  // the bytes before this one are still to be read
  if (layout.odd_byte) {
    parts.emplace_back(1, '\0');
    read_exactly(file, layout.end, parts.back().data(), 1);
  } else {
    // A final line feed ends the last line and starts none.
    read_exactly(file, layout.end - layout.unit, buffer.get(), layout.unit);
    if (layout.line_feed(buffer.get())) {
      before -= layout.unit;
      ended = true;
    }
  }
  auto line_done = [&] {
    std::string bytes;
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) bytes += *part;
    parts.clear();
    std::string line = layout.decode(std::move(bytes));
    if (ended && !line.empty() && line.back() == '\r') line.pop_back();
    return take(std::move(line));
  };
  while (before > layout.begin) {
    const size_t length = static_cast<size_t>(std::min<std::uint64_t>(piece, before - layout.begin));
    before -= length;
    const char* data = buffer.get();
    read_exactly(file, before, buffer.get(), length);
    size_t line_end = length;
    for (size_t at = length; at >= layout.unit; at -= layout.unit) {
      if (!layout.line_feed(data + at - layout.unit)) continue;
      parts.emplace_back(data + at, line_end - at);
      if (!line_done()) return;
      ended = true;
      line_end = at - layout.unit;
    }
    parts.emplace_back(data, line_end);
  }
  line_done();
}

std::optional<LastLines> read_once(const std::string& path, LogText text, const LastLinesRequest& request) {
  const OpenFile file(path);
  Layout layout;
  layout.end = file.size();
  if (text == LogText::by_mark) {
    std::string head(static_cast<size_t>(std::min<std::uint64_t>(3, file.size())), '\0');
    read_exactly(file, 0, head.data(), head.size());
    const TextEncoding encoding = bom_encoding(head);
    if (encoding == TextEncoding::utf16le || encoding == TextEncoding::utf16be) {
      layout.unit = 2;
      layout.little_endian = encoding == TextEncoding::utf16le;
      layout.begin = 2;
      layout.odd_byte = (layout.end - layout.begin) % 2 != 0;
      layout.end -= layout.odd_byte ? 1 : 0;
    } else if (encoding == TextEncoding::utf8_bom) {
      layout.begin = 3;
    }
  }
  // Pieces of whole units.
  const size_t piece = std::max(request.piece, layout.unit) / layout.unit * layout.unit;

  const auto total = count_lines(file, layout, piece);
  if (!total) {
    if (text == LogText::utf8) throw Error("stream did not contain valid UTF-8");
    return std::nullopt;
  }
  LastLines tail;
  tail.total_lines = *total;
  if (request.count == 0) return tail;
  lines_from_the_end(file, layout, piece, [&](std::string&& line) {
    if (request.lower_filter && !contains(to_lower(line), *request.lower_filter)) return true;
    tail.lines.push_back(std::move(line));
    return tail.lines.size() < request.count;
  });
  std::reverse(tail.lines.begin(), tail.lines.end());
  return tail;
}

}  // namespace

std::optional<LastLines> read_last_lines(const std::string& path, LogText text, const LastLinesRequest& request) {
  // A writer that cuts its log while it is read (one that starts it again)
  // gets a few more readings before the read gives up.
  constexpr int kReadings = 3;
  for (int reading = 1;; ++reading) {
    try {
      return read_once(path, text, request);
    } catch (const Shrunk&) {
      if (reading == kReadings) fail("{} changed while it was being read", path);
    }
  }
}

}  // namespace pellonex
